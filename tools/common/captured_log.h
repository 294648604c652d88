// What the plug-in says while a tool or a test runs it: its Android log lines (this
// library defines __android_log_print; the programs export their symbols, so the
// definition wins over liblog's for the module and for a dlopen'ed plug-in alike) and the
// lines it passes to the host's log callback. The one capture of both; not thread-safe.
#pragma once

#include <string>
#include <vector>

enum class LogChannel { kAndroid, kHost };

struct LogLine {
    LogChannel channel;
    int priority;           // Android log priority; 0 for host lines
    std::string text;       // as formatted, without the trailing line feeds
    size_t line_feeds = 0;  // how many trailing line feeds were taken off text
    bool tagged = false;    // an Android line written with a tag
};

// The line exactly as it was formatted.
std::string formatted_text(const LogLine& line);

// Every line since the start of the process (or the last clear), in order.
std::vector<LogLine>& captured_log();

// A log_callback for the plug-in's handlers.
void capture_host_log(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Which lines are also printed to standard error as they come: host lines as
// "[host log] TEXT", Android lines as "[android D|I|E] TEXT".
struct LogEcho {
    bool host = false;
    bool android = false;
};
void set_log_echo(LogEcho echo);

