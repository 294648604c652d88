/*
 * Collects Android and host log lines into one list, in the order they arrive. Both entry points
 * format the text, pass it through line_of() to split off the trailing line feeds, print it if
 * g_echo asks for that, and then append it. The echo setting affects printing only, so lines are
 * kept either way.
 */
#include "captured_log.h"

#include <cstdarg>
#include <cstdio>

#include "messages.h"

namespace {

LogEcho g_echo;

LogLine line_of(LogChannel channel, int priority, bool tagged, const std::string& formatted) {
    // "abc\n\n" gives end 3 and two line feeds; a feed inside the text stays. If nothing else is
    // found, npos + 1 wraps to 0.
    const size_t end = formatted.find_last_not_of('\n') + 1;  // 0 when all are line feeds
    return {channel, priority, formatted.substr(0, end), formatted.size() - end, tagged};
}

}  // namespace

std::vector<LogLine>& captured_log() {
    static std::vector<LogLine> lines;
    return lines;
}

std::string formatted_text(const LogLine& line) { return line.text + std::string(line.line_feeds, '\n'); }

void set_log_echo(LogEcho echo) { g_echo = echo; }

void capture_host_log(const char* format, ...) {
    va_list args;
    va_start(args, format);
    const LogLine line = line_of(LogChannel::kHost, 0, false, vformat_text(format, args));
    va_end(args);
    if (g_echo.host) fprintf(stderr, "[host log] %s\n", line.text.c_str());
    captured_log().push_back(line);
}

extern "C" __attribute__((visibility("default"), format(printf, 3, 4))) int __android_log_print(
    int priority, const char* tag, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const LogLine line = line_of(LogChannel::kAndroid, priority, tag != nullptr, vformat_text(format, args));
    va_end(args);
    if (g_echo.android) {
        fprintf(stderr, "[android %c] %s\n", priority >= 6 ? 'E' : priority >= 4 ? 'I' : 'D',
                line.text.c_str());
    }
    captured_log().push_back(line);
    return 1;
}
