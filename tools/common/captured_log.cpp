#include "captured_log.h"

#include <cstdarg>
#include <cstdio>

#include "messages.h"

namespace {
LogEcho g_echo;
}

std::vector<LogLine>& captured_log() {
    static std::vector<LogLine> lines;
    return lines;
}

std::string without_line_feed(const std::string& text) {
    return text.substr(0, text.find_last_not_of('\n') + 1);
}

void set_log_echo(LogEcho echo) { g_echo = echo; }

void capture_host_log(const char* format, ...) {
    va_list args;
    va_start(args, format);
    const std::string text = without_line_feed(vformat_text(format, args));
    va_end(args);
    if (g_echo.host) fprintf(stderr, "[host log] %s\n", text.c_str());
    captured_log().push_back({LogChannel::kHost, 0, text});
}

extern "C" __attribute__((visibility("default"), format(printf, 3, 4))) int __android_log_print(
    int priority, const char* /*tag*/, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const std::string text = without_line_feed(vformat_text(format, args));
    va_end(args);
    if (g_echo.android) {
        fprintf(stderr, "[android %c] %s\n", priority >= 6 ? 'E' : priority >= 4 ? 'I' : 'D',
                text.c_str());
    }
    captured_log().push_back({LogChannel::kAndroid, priority, text});
    return 1;
}
