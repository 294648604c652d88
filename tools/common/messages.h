// The tools' one message formatter, and how a tool tells its user something went wrong:
// "PROGRAM: message" on standard error. printf-checked, so a wrong argument is a
// compile-time warning.
#pragma once

#include <cstdarg>
#include <string>

std::string format_text(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string vformat_text(const char* format, va_list args) __attribute__((format(printf, 1, 0)));

// The name messages start with; the option parser sets it from the tool's own name.
void set_program_name(const char* name);
const char* program_name();

// "PROGRAM: message\n" on standard error.
void print_error(const char* format, ...) __attribute__((format(printf, 1, 2)));

// print_error, then code: `return fail(kExitInput, "cannot read %s", path)`.
int fail(int code, const char* format, ...) __attribute__((format(printf, 2, 3)));

// text as one word for a POSIX shell: as it is when it holds only characters no shell
// reads specially, else in single quotes ('it'\''s'). For commands a tool suggests.
std::string shell_word(const std::string& text);

// The command that signs the tuning file at path (again), with its path shell-quoted:
// "smartpa-sign sign --user-key USER.pem --cert USER.cert [OPTIONS ]PATH"; options are
// further options as they are to be typed ("--product NAME").
std::string sign_command(const std::string& path, const std::string& options = "");

// The same with the user key and certificate at user_key and cert, shell-quoted.
std::string sign_command_with(const std::string& path, const std::string& user_key, const std::string& cert,
                              const std::string& options = "");
