/*
 * Turns a command line into options and operands, runs the command it names and returns the exit
 * status; strict number parsers for option values sit beside this. Both entry points prepare the
 * process and go through run_command, which parses against the command's specs, then answers help
 * or version or calls run. The val that getopt_long returns leads back to its spec through
 * option_value and spec_of. The scan uses getopt's global state, so two parses must not overlap.
 */
#include "options.h"

#include <getopt.h>

#include <charconv>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "exit_codes.h"
#include "files.h"
#include "messages.h"
#include "version.h"

namespace {

// getopt_long's val for spec i: its short name, or a number above any character.
int option_value(const OptionSpec& spec, size_t i) {
    // The index keeps long-only options apart: the spec at index 2 gets 258. Registration and
    // look-up must therefore use the same specs in the same order.
    return spec.short_name != 0 ? spec.short_name : 256 + static_cast<int>(i);
}

// Undoes option_value by trying each spec in turn; null when the value belongs to none, such as
// the character of an unknown option.
const OptionSpec* spec_of(const std::vector<OptionSpec>& specs, int value) {
    for (size_t i = 0; i < specs.size(); ++i) {
        if (option_value(specs[i], i) == value) return &specs[i];
    }
    return nullptr;
}

void prepare_process(const char* program) {
    set_program_name(program);
    signal(SIGXFSZ, SIG_IGN);
}

int print_version() {
    print_output("%s %s\n", program_name(), kToolsVersion);
    return finish_standard_output(kExitOk);
}

// A tool without sub-commands takes --version among its options; a sub-command does not,
// its tool takes it in the command's place.
int run_command(const Command& command, bool takes_version, int argc, char** argv) {
    std::vector<OptionSpec> specs = command.options;
    if (takes_version) specs.push_back({"version", 0, false});
    Options options;
    std::string error;
    if (!parse_options(argc, argv, specs, &options, &error)) {
        return usage_error(command.usage, error);
    }
    // Tested only after the whole line has parsed, so an unknown option beside --help is still a
    // usage error. Help wins when --version is given too.
    if (options.help) {
        print_output("%s", command.usage);
        return finish_standard_output(kExitOk);
    }
    if (options.has("version")) return print_version();
    return finish_standard_output(command.run(options));
}

}  // namespace

bool parse_number(const std::string& text, long min, long max, long* value) {
    long number = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, number);
    // from_chars stops at the first character it cannot use, so "12x" fails on stop. Empty text
    // and a number too large for long come back as errors.
    if (error != std::errc() || stop != end || number < min || number > max) return false;
    *value = number;
    return true;
}

bool parse_decimal(const std::string& text, double* value) {
    size_t at = text.size() > 0 && (text[0] == '+' || text[0] == '-') ? 1 : 0;
    // Moves the shared cursor past a run of digits and returns how many there were.
    const auto digits = [&text, &at] {
        const size_t start = at;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
        return at - start;
    };
    size_t mantissa = digits();
    if (at < text.size() && text[at] == '.') {
        ++at;
        mantissa += digits();
    }
    // Digits on either side of the point are enough: "5." and ".5" pass, "." and "-" do not.
    if (mantissa == 0) return false;
    if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
        ++at;
        if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
        if (digits() == 0) return false;
    }
    if (at != text.size()) return false;
    // What strtod reads of text is checked above: it reads it all, a plain decimal.
    const double number = strtod(text.c_str(), nullptr);
    // An exponent that is too large, as in "1e999", passes the grammar but makes strtod return
    // infinity.
    if (!std::isfinite(number)) return false;
    *value = number;
    return true;
}

// Starting at 1 skips the sign of LOW. In "1e-3-2e-3" the dash at 2 leaves "1e", which is no
// decimal; the dash at 4 leaves 1e-3 and 2e-3.
bool parse_decimal_range(const std::string& text, double* low, double* high) {
    // Each '-' but a sign may part the two: the first that leaves two decimals does.
    for (size_t dash = text.find('-', 1); dash != std::string::npos; dash = text.find('-', dash + 1)) {
        double first = 0, second = 0;
        if (parse_decimal(text.substr(0, dash), &first) && parse_decimal(text.substr(dash + 1), &second)) {
            // The first split that parses decides: with LOW above HIGH no later dash is tried.
            if (!(first <= second)) return false;
            *low = first;
            *high = second;
            return true;
        }
    }
    return false;
}

bool parse_mode(const std::string& text, uint8_t* mode) {
    long number = 0;
    // The range test is what makes the cast to a byte lossless.
    if (!parse_number(text, 0, 255, &number)) return false;
    *mode = static_cast<uint8_t>(number);
    return true;
}

// The pointer leads into given, so it holds only while given is unchanged. For a repeated option
// it is the first value.
const std::string* Options::value(const char* name) const {
    for (const auto& [given_name, given_value] : given) {
        if (given_name == name) return &given_value;
    }
    return nullptr;
}

std::vector<std::string> Options::values(const char* name) const {
    std::vector<std::string> all;
    for (const auto& [given_name, given_value] : given) {
        if (given_name == name) all.push_back(given_value);
    }
    return all;
}

bool Options::has(const char* name) const { return value(name) != nullptr; }

// The result follows the order of names, not of the command line, and takes only the first value
// of a repeated option.
std::vector<InputFile> option_inputs(const Options& options, std::initializer_list<const char*> names) {
    std::vector<InputFile> inputs;
    for (const char* name : names) {
        if (const std::string* path = options.value(name)) inputs.push_back({std::string("--") + name, *path});
    }
    return inputs;
}

// options is filled as the scan goes, so after a false it may hold part of the command line.
bool parse_options(int argc, char** argv, const std::vector<OptionSpec>& specs, Options* options,
                   std::string* error) {
    // A leading ':' makes a missing value its own case; getopt's own messages are off.
    std::string short_options = ":h";
    std::vector<option> long_options;
    for (size_t i = 0; i < specs.size(); ++i) {
        const OptionSpec& spec = specs[i];
        long_options.push_back({spec.name, spec.takes_value ? required_argument : no_argument,
                                nullptr, option_value(spec, i)});
        if (spec.short_name != 0) {
            short_options += spec.short_name;
            if (spec.takes_value) short_options += ':';
        }
    }
    long_options.push_back({"help", no_argument, nullptr, 'h'});
    long_options.push_back({nullptr, 0, nullptr, 0});

    optind = 0;  // a fresh scan, in case an earlier one ran in this process
    opterr = 0;
    for (int got; (got = getopt_long(argc, argv, short_options.c_str(), long_options.data(),
                                     nullptr)) != -1;) {
        if (got == 'h') {
            options->help = true;
            continue;
        }
        if (got == '?' || got == ':') {
            // optopt is the val of a known option used wrongly, the character of an unknown short
            // option, or 0 for an unknown long one. A character without a spec is written from
            // optopt, since in a cluster such as -xz the word in argv would name several.
            const OptionSpec* spec = spec_of(specs, optopt);
            const std::string written =
                optopt != 0 && spec == nullptr ? std::string("-") + static_cast<char>(optopt)
                                               : std::string(argv[optind - 1]);
            // A '?' with a spec is a flag that was given =VALUE. The rest is reported as unknown
            // without its value, so --foo=1 is named --foo.
            if (got == ':') {
                *error = "option " + written + " needs a value";
            } else if (spec != nullptr) {
                *error = std::string("option --") + spec->name + " takes no value";
            } else {
                *error = "unknown option " + written.substr(0, written.find('='));
            }
            return false;
        }
        // Not null here: apart from 'h', the vals registered above come from these same specs.
        const OptionSpec* spec = spec_of(specs, got);
        if (!spec->repeatable && options->has(spec->name)) {
            *error = std::string("option --") + spec->name + " given twice";
            return false;
        }
        // Storing the spec's name lets a short form or an abbreviation count as the full option in
        // look-ups and in the test for repeats.
        options->given.emplace_back(spec->name, spec->takes_value ? optarg : "");
    }
    // getopt_long moves operands behind the options as it scans, so at its end they run from
    // optind on.
    for (int i = optind; i < argc; ++i) options->operands.push_back(argv[i]);
    return true;
}

int usage_error(const char* usage, const std::string& message) {
    // run_sub_command passes an empty message when no command was named; the usage then stands
    // alone.
    if (!message.empty()) print_error("%s", message.c_str());
    fputs(usage, stderr);
    return kExitUsage;
}

int run_single_command(const char* program, const Command& command, int argc, char** argv) {
    prepare_process(program);
    return run_command(command, true, argc, argv);
}

int run_sub_command(const char* program, const char* usage, const std::vector<Command>& commands,
                    int argc, char** argv) {
    prepare_process(program);
    if (argc < 2) return usage_error(usage, "");
    const std::string name = argv[1];
    if (name == "--help" || name == "-h" || name == "help") {
        print_output("%s", usage);
        return finish_standard_output(kExitOk);
    }
    if (name == "--version") return print_version();
    for (const Command& command : commands) {
        // Shifting by one puts the command's name in argv[0], which the option scan skips.
        if (name == command.name) return run_command(command, false, argc - 1, argv + 1);
    }
    return usage_error(usage, "unknown command '" + name + "'");
}
