// Options and sub-commands, one convention for every tool: getopt_long's rules (options
// and operands in any order, --name VALUE or --name=VALUE, "--" ends the options),
// --help (-h) on every command, printing its usage to standard output, and --version on
// every tool, printing "PROGRAM VERSION" (version.h).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "files.h"

struct OptionSpec {
    const char* name;         // the long name, without "--"
    char short_name;          // 0 when there is none
    bool takes_value;
    bool repeatable = false;  // else giving it twice is bad usage
};

struct Options {
    std::vector<std::pair<std::string, std::string>> given;  // command-line order; "" for a flag
    std::vector<std::string> operands;
    bool help = false;

    // The value of an option given once, or null.
    const std::string* value(const char* name) const;
    // Every value of a repeatable option, in order.
    std::vector<std::string> values(const char* name) const;
    bool has(const char* name) const;
};

// The files the given options name, those that are given, each as an input whose role
// is "--NAME": for a command's declare_files (files.h).
std::vector<InputFile> option_inputs(const Options& options, std::initializer_list<const char*> names);

// A whole decimal number from min to max, and nothing else (no blanks, no sign but '-'):
// the value of an option such as --mode or --port.
bool parse_number(const std::string& text, long min, long max, long* value);

// A plain decimal number, and nothing else: an optional sign, digits with an optional
// fraction ("6", "-1.5", ".5"), an optional exponent ("2e3"); finite. No blanks, no
// hexadecimal, no inf or nan. The one parser of every option that takes a decimal (a gain,
// a frequency, a Q) and of the studio's fields of such numbers.
bool parse_decimal(const std::string& text, double* value);

// "LOW-HIGH": two plain decimals (parse_decimal) parted by '-', LOW at most HIGH ("1.5-1.8",
// "-2-2", "1e-3-2e-3"). *low and *high are left as they were when text is not such.
bool parse_decimal_range(const std::string& text, double* low, double* high);

// A task mode: a whole decimal number from 0 to 255, the range of the host's mode byte.
// The one parser of every --mode and of the studio's mode fields.
bool parse_mode(const std::string& text, uint8_t* mode);

// Parses argv[1] to argv[argc - 1] (argv[0] is the command's name). False, with a
// message in error, on an unknown option, a missing value or a repeated option.
bool parse_options(int argc, char** argv, const std::vector<OptionSpec>& specs, Options* options,
                   std::string* error);

// One command of a tool, or the whole of a tool without sub-commands. run returns the
// exit status (exit_codes.h).
struct Command {
    const char* name;
    const char* usage;  // printed for --help, and after a usage error
    std::vector<OptionSpec> options;
    int (*run)(const Options& options);
};

// A tool's main: names the program for messages, lets a write past the file-size limit
// fail as a write rather than kill the program (so its temporary file is removed),
// parses the options and runs the command. Every usage error (from the options or from
// run, through usage_error) prints the message and the command's usage on standard
// error, status 2; --help prints the usage on standard output, --version the program's
// name and the tools' version, each with status 0. The status is the
// command's, passed through finish_standard_output (files.h): standard output that could
// not be written ends it with 4.
int run_single_command(const char* program, const Command& command, int argc, char** argv);

// The same for a tool whose first argument names one of commands; usage lists them.
// --help and --version are taken in that first argument's place.
int run_sub_command(const char* program, const char* usage, const std::vector<Command>& commands,
                    int argc, char** argv);

// "PROGRAM: message", then usage, on standard error; kExitUsage. The one way a command
// says it was called wrong.
int usage_error(const char* usage, const std::string& message);
