#include "messages.h"

#include <cstdio>

namespace {
const char* g_program_name = "smartpa";
}

std::string vformat_text(const char* format, va_list args) {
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
    return "smartpa-sign sign --user-key " + shell_word(user_key) + " --cert " + shell_word(cert) + " " +
           (options.empty() ? "" : options + " ") + shell_word(path);
}

std::string sign_command(const std::string& path, const std::string& options) {
    return sign_command_with(path, "USER.pem", "USER.cert", options);
}

namespace {

// The length of the valid UTF-8 sequence at text[at], or 0 when there is none.
size_t utf8_sequence(const std::string& text, size_t at) {
    const auto byte = [&text](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    const size_t length = lead >= 0xF0 && lead <= 0xF4 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 && lead < 0xE0 ? 2 : 0;
    if (length == 0 || text.size() - at < length) return 0;
    for (size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) return 0;
    }
    // No overlong forms, no surrogates, nothing past U+10FFFF.
    const unsigned char second = byte(at + 1);
    if ((lead == 0xE0 && second < 0xA0) || (lead == 0xED && second >= 0xA0) || (lead == 0xF0 && second < 0x90) ||
        (lead == 0xF4 && second >= 0x90)) {
        return 0;
    }
    return length;
}

}  // namespace

std::string json_string(const std::string& text) {
    std::string quoted = "\"";
    for (size_t at = 0; at < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[at]);
        if (c >= 0x80) {
            const size_t length = utf8_sequence(text, at);
            quoted += length > 0 ? text.substr(at, length) : "\\ufffd";
            at += length > 0 ? length : 1;
            continue;
        }
        if (c == '"' || c == '\\') {
            quoted += '\\';
            quoted += static_cast<char>(c);
        } else if (c == '\n') {
            quoted += "\\n";
        } else if (c == '\t') {
            quoted += "\\t";
        } else if (c < 0x20 || c == 0x7F) {
            quoted += format_text("\\u%04x", c);
        } else {
            quoted += static_cast<char>(c);
        }
        ++at;
    }
    return quoted + "\"";
}
