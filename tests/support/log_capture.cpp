#include "log_capture.h"

#include <dirent.h>

#include <cstdarg>
#include <cstdio>

#include <gtest/gtest.h>

#include "kelv_host.h"

extern "C" __attribute__((visibility("default"), format(printf, 3, 4))) int __android_log_print(int priority,
                                                                        const char* tag,
                                                                        const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = kelv_format_message(format, args);
    va_end(args);
    android_log_lines().push_back({priority, tag != nullptr, text});
    all_log_lines().push_back("android:" + std::to_string(priority) + ":" + text);
    return 1;
}

void PrintTo(const AndroidLogLine& line, std::ostream* out) {
    *out << "{" << line.priority << (line.has_tag ? ", tagged, " : ", ")
         << testing::PrintToString(line.text) << "}";
}

std::vector<AndroidLogLine>& android_log_lines() {
    static std::vector<AndroidLogLine> lines;
    return lines;
}

void capture_host_log(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = kelv_format_message(format, args);
    va_end(args);
    host_log_lines().push_back(text);
    all_log_lines().push_back("host:" + text);
}

std::vector<std::string>& host_log_lines() {
    static std::vector<std::string> lines;
    return lines;
}

std::vector<std::string>& all_log_lines() {
    static std::vector<std::string> lines;
    return lines;
}

void clear_logs() {
    android_log_lines().clear();
    host_log_lines().clear();
    all_log_lines().clear();
}

AndroidLogLine log_error(const std::string& text) { return {6, false, text}; }
AndroidLogLine log_debug(const std::string& text) { return {3, false, text}; }

int open_fd_count() {
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr) return -1;
    int count = 0;
    while (readdir(dir) != nullptr) ++count;
    closedir(dir);
    return count - 3;  // ".", ".." and the directory's own descriptor
}
