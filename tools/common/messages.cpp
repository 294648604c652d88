/*
 * Formats printf-style text, prints errors under the program's name and builds shell-quoted
 * commands to suggest. The variadic functions pass their arguments on as a va_list, so print_error
 * and fail both end in vprint_error, which reads the shared name.
 */
#include "messages.h"

#include <cstdio>

namespace {
// Only the pointer is kept, so a name given to set_program_name must outlive the messages that use
// it.
const char* g_program_name = "smartpa";
}

std::string vformat_text(const char* format, va_list args) {
    // Measuring uses up a va_list, so it works on a copy and leaves args for the second pass.
    va_list copy;
    va_copy(copy, args);
    const int length = vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (length <= 0) return std::string();
    std::string text(static_cast<size_t>(length), '\0');
    vsnprintf(text.data(), text.size() + 1, format, args);
    return text;
}

std::string format_text(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = vformat_text(format, args);
    va_end(args);
    return text;
}

void set_program_name(const char* name) { g_program_name = name; }

const char* program_name() { return g_program_name; }

namespace {
void vprint_error(const char* format, va_list args) __attribute__((format(printf, 1, 0)));
void vprint_error(const char* format, va_list args) {
    fprintf(stderr, "%s: %s\n", g_program_name, vformat_text(format, args).c_str());
}
}  // namespace

void print_error(const char* format, ...) {
    va_list args;
    va_start(args, format);
    vprint_error(format, args);
    va_end(args);
}

int fail(int code, const char* format, ...) {
    va_list args;
    va_start(args, format);
    vprint_error(format, args);
    va_end(args);
    return code;
}

std::string shell_word(const std::string& text) {
    // Empty text takes the quotes too: written bare, it would vanish from the command.
    if (!text.empty() && text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                                "0123456789_./-+=:,@%") == std::string::npos) {
        return text;
    }
    std::string quoted = "'";
    for (const char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

std::string sign_command_with(const std::string& path, const std::string& user_key, const std::string& cert,
                              const std::string& options) {
    // options goes in as typed, so the caller quotes a value inside it.
    return "smartpa-sign sign --user-key " + shell_word(user_key) + " --cert " + shell_word(cert) + " " +
           (options.empty() ? "" : options + " ") + shell_word(path);
}

std::string sign_command(const std::string& path, const std::string& options) {
    return sign_command_with(path, "USER.pem", "USER.cert", options);
}
