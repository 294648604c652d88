// What the plug-in says on its three channels, as the tests check it: the Android log and
// the host's log_callback, both as the tools' capture (captured_log.h) records them, and
// the standard diagnostic stream (gtest's CaptureStderr).
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "captured_log.h"

struct AndroidLogLine {
    int priority;
    bool has_tag;
    std::string text;
    bool operator==(const AndroidLogLine& other) const {
        return priority == other.priority && has_tag == other.has_tag && text == other.text;
    }
};

// How gtest prints a line in a failure message.
void PrintTo(const AndroidLogLine& line, std::ostream* out);

// Lines written through __android_log_print since the last clear, in order, each exactly
// as formatted.
std::vector<AndroidLogLine> android_log_lines();

// Lines given to capture_host_log (the log_callback for the handlers), as formatted.
std::vector<std::string> host_log_lines();

// Both channels in one stream, to check the order between them: each entry is
// "android:<priority>:<text>" or "host:<text>".
std::vector<std::string> all_log_lines();

void clear_logs();

// Shorthands for expected Android lines.
AndroidLogLine log_error(const std::string& text);
AndroidLogLine log_debug(const std::string& text);

// Number of file descriptors this process has open.
int open_fd_count();
