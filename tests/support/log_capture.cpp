/*
 * Turns the shared record from captured_log() into values that tests can compare. The three
 * readers walk it from front to back, format the entries they want and return copies, so their
 * results outlive clear_logs(), which empties the record for both channels at once.
 */
#include "log_capture.h"

#include <dirent.h>

#include <gtest/gtest.h>

void PrintTo(const AndroidLogLine& line, std::ostream* out) {
    *out << "{" << line.priority << (line.has_tag ? ", tagged, " : ", ")
         << testing::PrintToString(line.text) << "}";
}

std::vector<AndroidLogLine> android_log_lines() {
    std::vector<AndroidLogLine> lines;
    for (const LogLine& line : captured_log()) {
        if (line.channel == LogChannel::kAndroid) lines.push_back({line.priority, line.tagged, formatted_text(line)});
    }
    return lines;
}

std::vector<std::string> host_log_lines() {
    std::vector<std::string> lines;
    for (const LogLine& line : captured_log()) {
        if (line.channel == LogChannel::kHost) lines.push_back(formatted_text(line));
    }
    return lines;
}

std::vector<std::string> all_log_lines() {
    std::vector<std::string> lines;
    for (const LogLine& line : captured_log()) {
        lines.push_back(line.channel == LogChannel::kAndroid
                            ? "android:" + std::to_string(line.priority) + ":" + formatted_text(line)
                            : "host:" + formatted_text(line));
    }
    return lines;
}

void clear_logs() { captured_log().clear(); }

// Both shorthands expect an untagged line, so a tagged one compares unequal even when priority and
// text match.
AndroidLogLine log_error(const std::string& text) { return {6, false, text}; }
AndroidLogLine log_debug(const std::string& text) { return {3, false, text}; }

// Returns -1 when the directory can't be opened. With just 0, 1 and 2 open, the loop counts six
// entries and the result is 3.
int open_fd_count() {
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr) return -1;
    int count = 0;
    while (readdir(dir) != nullptr) ++count;
    closedir(dir);
    return count - 3;  // ".", ".." and the directory's own descriptor
}
