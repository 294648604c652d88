// smartpa-tune: tools for the people who write tuning files. What the plug-in takes from
// a file, read by the plug-in's own reader, shown in the units the values stand for.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "encoding.h"
#include "studio_command.h"
#include "tune_lint.h"
#include "tune_plot.h"
#include "tune_values.h"

namespace {

// The usage texts go to standard output when help is asked for and to standard error after a
// misuse. The exit statuses they promise are the values of Exit below, so text and enum have to
// change together.
const char kUsage[] =
    "usage: smartpa-tune COMMAND ARGUMENTS...   (smartpa-tune COMMAND --help for each)\n"
    "\n"
    "What the plug-in takes from a tuning file, read by the plug-in's own reader, in the\n"
    "units the values stand for.\n"
    "\n"
    "  lint FILE                      every line the plug-in passes over or that ends its read\n"
    "  decode FILE --mode N           the block of mode N: the defaults and section N, in units\n"
    "  diff FILE --mode A --mode B    what differs between the blocks of two modes\n"
    "  diff FILE1 FILE2 --mode N      ... or of two files for one mode\n"
    "  plot FILE --mode N -o OUT.svg  magnitude responses of the block's filter sections\n"
    "  encode [UNITS] [-o OUT]        tuning-file lines from values in units\n"
    "  table                          every variable's offset, count, encoding and default\n"
    "  studio FILE [--port N]         a page on this machine to tune FILE in a browser\n";

const char kLintUsage[] =
    "usage: smartpa-tune lint FILE\n"
    "\n"
    "Reads FILE as the plug-in reads a tuning file whose signature holds, and prints each\n"
    "line it would pass over or that ends its read, as FILE:LINE: message (an editor can\n"
    "jump to it): unknown names (with the nearest known name), wrong numbers of values,\n"
    "fields without a number, out of range or only partly read (0.5 reads as 0), white\n"
    "space inside a name, a name set twice in one section, VERSION and PARAM_VERSION both\n"
    "set, sections out of order, a missing [END], a bracket in a body line, text between\n"
    "sections. A summary goes to standard error.\n"
    "\n"
    "Exit status: 0 the file loads and nothing in it is passed over; 1 it loads, but lines\n"
    "or values are passed over; 2 the read fails (the plug-in keeps only the sections\n"
    "before the fault) or FILE cannot be read; 3 bad usage.\n";

const char kDecodeUsage[] =
    "usage: smartpa-tune decode FILE --mode N [-o OUT]\n"
    "\n"
    "Prints the block the plug-in builds for mode N from FILE: the built-in defaults with\n"
    "section N laid over them, as without device values (no calibration value, T0 or\n"
    "CHIP_REV from the device). One line per variable in its units, the format that\n"
    "encode reads: fractions (24 fraction bits, 16777216 is 1), levels in dB\n"
    "(2^24 * log2(10^(dB/20))), filter sections as coefficients b0, b1, b2, a1, a2 parted\n"
    "by ';', 64-bit pairs as one fraction, the date as YYYY-MM-DD, the version as its word.\n"
    "A comment gives the line of FILE that set the variable, where one did.\n"
    "\n"
    "Exit status: 0 printed; 2 FILE cannot be read or has no section N; 3 bad usage.\n";

const char kDiffUsage[] =
    "usage: smartpa-tune diff FILE --mode A --mode B\n"
    "       smartpa-tune diff FILE1 FILE2 --mode N\n"
    "       smartpa-tune diff FILE1 FILE2 --mode A --mode B   (mode A of FILE1, B of FILE2)\n"
    "\n"
    "Builds both blocks as decode does and prints, for each variable whose words differ,\n"
    "-NAME = the first block's values and +NAME = the second's, in their units.\n"
    "\n"
    "Exit status: 0 the blocks are the same; 1 they differ; 2 a file cannot be read or has\n"
    "no such section; 3 bad usage.\n";

const char kPlotUsage[] =
    "usage: smartpa-tune plot FILE --mode N -o OUT.svg [--db-range LOW:HIGH]\n"
    "\n"
    "Writes an SVG of the magnitude responses (dB over 20 Hz to 24 kHz on a log axis, at\n"
    "48 kHz) of the second-order sections in the block of mode N: the equaliser's bands and\n"
    "the cascade of its first EQ_NBANDS sections, the MBDRC sections, and every other\n"
    "section (HP_FILTER_B0, EXC_HP_FILTER_PARAM, PIL_FILT_PARAM_ and the rest). Sections of\n"
    "all zeros are listed, without a curve. Each panel's dB range follows its curves, or\n"
    "is LOW to HIGH for all with --db-range. Any browser opens the file; hovering a curve\n"
    "names it.\n"
    "\n"
    "Exit status: 0 written; 2 FILE cannot be read, has no section N, or OUT cannot be\n"
    "written; 3 bad usage.\n";

// Worked by the rules in this text: the fraction 0.5 is stored as 8388608 and -6 as -100663296,
// while the level -10 dB is 2^24 times -1.660964, stored as -27866353.
const char kEncodeUsage[] =
    "usage: smartpa-tune encode [UNITS] [-o OUT]\n"
    "\n"
    "Turns values written in their units into tuning-file lines: UNITS (standard input\n"
    "when absent or -) holds one item a line:\n"
    "\n"
    "  # a comment, to the end of any line\n"
    "  NAME = VALUE, VALUE, ...   as many values as the variable takes (a pair takes one)\n"
    "  [N]                        starts section N of the output; [END] ends it\n"
    "\n"
    "  integer   12, -3, 0x1f\n"
    "  fraction  -6, 0.5, 1.5e-3        stored as round(x * 2^24)\n"
    "  level     -10 dB (dB optional)   stored as round(2^24 * log2(10^(dB/20)))\n"
    "  filter    b0, b1, b2, a1, a2 per section as fractions, sections parted by ';' or ','\n"
    "  pair64    one fraction           written as its low and high words\n"
    "  date      2019-06-18\n"
    "  version   the whole word, 0x01120768\n"
    "\n"
    "Rounding is to the nearest integer, halves to even, as tools/design_filters.py rounds.\n"
    "smartpa-tune table lists each variable's encoding; decode prints this format. The\n"
    "lines go to OUT, or to standard output.\n"
    "\n"
    "    VOLUME = -6\n"
    "    MBDRC_THRES0 = -12 dB, -12 dB, -12 dB, -12 dB, -12 dB\n"
    "    EXC_PK_FILTER_PARAM = 1, 0, 0, 0, 0\n"
    "\n"
    "Exit status: 0 written; 1 a line of UNITS is wrong (each fault as UNITS:LINE: message\n"
    "on standard error, nothing written); 2 UNITS cannot be read or OUT written; 3 bad usage.\n";

const char kTableUsage[] =
    "usage: smartpa-tune table\n"
    "\n"
    "Prints each variable of the block: byte offset, number of words, encoding (integer,\n"
    "fraction, level, filter, pair64, date, version) and built-in default in its units.\n";

const char kStudioUsage[] =
    "usage: smartpa-tune studio FILE [--port N]\n"
    "\n"
    "Serves a page for tuning FILE in a browser: its modes, every variable grouped as the\n"
    "block groups them and in its units, the equaliser's and the MBDRC's response curves\n"
    "redrawn as a value is edited, lint findings beside their lines, a diff of two modes,\n"
    "and saving (the previous file kept as FILE~; sign FILE again afterwards). It prints\n"
    "the address to open, http://127.0.0.1:PORT/TOKEN/: it listens on this machine only,\n"
    "and answers only that address, its random token included. Without --port the system\n"
    "picks a free port. SIGINT (Ctrl-C) or SIGTERM stops it.\n"
    "\n"
    "Exit status: 0 stopped; 2 FILE cannot be read or the port cannot be had; 3 bad usage.\n";

// These numbers are the process's exit status. kFindings is an answer rather than a failure of the
// tool: lines passed over, blocks that differ, units that do not encode. kTrouble is for files
// that cannot be read, built into a block or written.
enum Exit { kOk = 0, kFindings = 1, kTrouble = 2, kBadUsage = 3 };

// Lets a unique_ptr close the file on early returns. It drops the result of fclose, which is why
// write_output closes by hand on the path where that result matters.
struct FileCloser {
    void operator()(FILE* file) const { fclose(file); }
};

int usage_error(const char* usage, const std::string& message) {
    if (!message.empty()) fprintf(stderr, "smartpa-tune: %s\n", message.c_str());
    fputs(usage, stderr);
    return kBadUsage;
}

int trouble(const std::string& message) {
    fprintf(stderr, "smartpa-tune: %s\n", message.c_str());
    return kTrouble;
}

// The union of what the commands can take. parse_arguments fills it without knowing the command,
// so the run functions have to look at the counts and decide what is too much or too little.
struct Arguments {
    std::vector<std::string> files;
    // Kept in the order given, since diff reads the first as the mode of its first block and the
    // last as that of its second. Values are 0 to 255.
    std::vector<long> modes;
    std::string output;
    bool help = false;
    bool fixed_range = false;
    double db_low = 0;
    double db_high = 0;
    // 0 is also what a missing --port leaves, and by the studio's usage text the system then picks
    // a free port.
    int port = 0;
};

// Options of every command; each command then checks for what it takes.
bool parse_arguments(int argc, char** argv, Arguments* args, std::string* error) {
    // One pass from left to right that stops at the first fault. Files and modes add up; for -o,
    // --port and --db-range the last one given wins. Fields set before a fault stay set, but main
    // does not run the command then.
    for (int i = 0; i < argc; ++i) {
        const std::string arg = argv[i];
        // Takes the next argument as the option's value, whatever it looks like. That lets
        // --db-range -30:12 through, whose value would otherwise be read as an option for its
        // leading dash.
        auto value = [&](std::string* out) {
            if (i + 1 >= argc) {
                *error = arg + " needs a value";
                return false;
            }
            *out = argv[++i];
            return true;
        };
        std::string text;
        if (arg == "--help" || arg == "-h") {
            args->help = true;
        } else if (arg == "--mode") {
            if (!value(&text)) return false;
            char* end = nullptr;
            // strtol reports overflow through errno and does not clear it on success, so it has to
            // be zero beforehand.
            errno = 0;
            const long mode = strtol(text.c_str(), &end, 10);
            // strtol returns 0 for empty text with end at the terminator, so without the empty
            // test --mode "" would pass as mode 0. The test on *end refuses trailing text: 12x
            // stops at the x.
            if (text.empty() || *end != '\0' || errno != 0 || mode < 0 || mode > 255) {
                *error = "--mode takes a number from 0 to 255";
                return false;
            }
            args->modes.push_back(mode);
        } else if (arg == "--port") {
            if (!value(&text)) return false;
            char* end = nullptr;
            errno = 0;
            const long port = strtol(text.c_str(), &end, 10);
            if (text.empty() || *end != '\0' || errno != 0 || port < 0 || port > 65535) {
                *error = "--port takes a number from 0 to 65535";
                return false;
            }
            args->port = static_cast<int>(port);
        } else if (arg == "-o" || arg == "--output") {
            if (!value(&args->output)) return false;
        } else if (arg == "--db-range") {
            if (!value(&text)) return false;
            char* end = nullptr;
            args->db_low = strtod(text.c_str(), &end);
            if (*end != ':') {
                *error = "--db-range takes LOW:HIGH, such as -30:12";
                return false;
            }
            const char* high = end + 1;
            args->db_high = strtod(high, &end);
            // end == high means that no number followed the colon, as when the value is just -30:
            // and nothing more. Writing the comparison as a negation also refuses NaN, for which
            // no ordering holds.
            if (end == high || *end != '\0' || !(args->db_low < args->db_high)) {
                *error = "--db-range takes LOW:HIGH with LOW below HIGH";
                return false;
            }
            args->fixed_range = true;
        } else if (arg.size() > 1 && arg[0] == '-') {
            *error = "unknown option " + arg;
            return false;
        } else {
            // A lone - lands here as well, since the option test wants more than one character;
            // run_encode takes it for standard input.
            args->files.push_back(arg);
        }
    }
    return true;
}

bool write_output(const std::string& path, const std::string& text, std::string* error) {
    if (path.empty()) {
        fwrite(text.data(), 1, text.size(), stdout);
        return fflush(stdout) == 0;
    }
    std::unique_ptr<FILE, FileCloser> file(fopen(path.c_str(), "we"));
    if (!file) {
        *error = "cannot write " + path + ": " + strerror(errno);
        return false;
    }
    const bool written = fwrite(text.data(), 1, text.size(), file.get()) == text.size();
    // fclose writes out what is still buffered, so a full disk may show up only here. It stands
    // first in the condition so that it runs even after a short write, and release() gives up
    // ownership so that the deleter does not close the file a second time.
    if (fclose(file.release()) != 0 || !written) {
        *error = "cannot write " + path + ": " + strerror(errno);
        return false;
    }
    return true;
}

// The block of mode from path, with a warning when the file's read fails after it.
bool load_block(const std::string& path, long mode, ModeBlock* block, std::string* error) {
    // Shared by decode, diff and plot. The reader's error is passed on as it came, while an error
    // from building the block gets the path in front, which matters when diff has two files.
    std::string bytes;
    if (!read_whole_file(path, &bytes, error)) return false;
    if (!build_mode_block(bytes, static_cast<uint64_t>(mode), block, error)) {
        *error = path + ": " + *error;
        return false;
    }
    // An incomplete read still counts as a success here, because the wanted section came before
    // the fault. The warning goes to standard error, which keeps it out of the decoded text.
    // sections counts from section 0, so a count of 3 is reported as failing after section 2.
    if (!block->read_complete) {
        fprintf(stderr,
                "smartpa-tune: warning: the read of %s fails after section %llu; the plug-in "
                "keeps the sections before the fault (smartpa-tune lint %s shows it)\n",
                path.c_str(), static_cast<unsigned long long>(block->sections - 1), path.c_str());
    }
    return true;
}

int run_lint(const Arguments& args) {
    // The comma prints the help and then yields kOk. Help is looked at before the counts, so lint
    // --help needs no FILE.
    if (args.help) return fputs(kLintUsage, stdout), kOk;
    if (args.files.size() != 1 || !args.modes.empty() || !args.output.empty()) {
        return usage_error(kLintUsage, "lint takes one FILE");
    }
    const std::string& path = args.files[0];
    std::string bytes, error;
    if (!read_whole_file(path, &bytes, &error)) return trouble(error);
    const LintReport report = lint_tuning_text(bytes);
    for (const LintMessage& message : report.messages) {
        printf("%s:%llu: %s\n", path.c_str(), static_cast<unsigned long long>(message.line),
               message.text.c_str());
    }
    // Standard output may be buffered while standard error is not, so without the flush the
    // summary could come before the findings when both go to one place.
    fflush(stdout);
    // Zero and one are taken apart first: sections - 1 names the last section, which does not
    // exist for a count of zero, and a count of one has no range to print. A count of 4 gives
    // sections 0 to 3.
    std::string loads = report.sections == 0 ? "no section loads"
                        : report.sections == 1 ? "section 0 loads"
                                               : "sections 0 to " + std::to_string(report.sections - 1) + " load";
    fprintf(stderr, "%s: %s (%llu %s); %s\n", path.c_str(), loads.c_str(),
            static_cast<unsigned long long>(report.records), report.records == 1 ? "record" : "records",
            report.verdict == LintVerdict::kClean     ? "nothing is passed over"
            : report.verdict == LintVerdict::kIgnored ? "some lines or values are passed over"
                                                      : "the read fails");
    // The verdict itself is the exit status, so the enumerators of LintVerdict have to keep the
    // values that kLintUsage promises: 0, 1 and 2, from nothing passed over to a failed read.
    return static_cast<int>(report.verdict);
}

int run_decode(const Arguments& args) {
    if (args.help) return fputs(kDecodeUsage, stdout), kOk;
    if (args.files.size() != 1 || args.modes.size() != 1) {
        return usage_error(kDecodeUsage, "decode takes one FILE and one --mode");
    }
    ModeBlock block;
    std::string error;
    if (!load_block(args.files[0], args.modes[0], &block, &error)) return trouble(error);
    // The heading starts with #, a comment to encode, so the output can be fed back to it as it
    // stands.
    const std::string text = "# " + args.files[0] + ", mode " + std::to_string(args.modes[0]) +
                             ": the defaults with section " + std::to_string(args.modes[0]) +
                             ", without device values\n" + decode_text(block);
    if (!write_output(args.output, text, &error)) return trouble(error);
    return kOk;
}

int run_diff(const Arguments& args) {
    if (args.help) return fputs(kDiffUsage, stdout), kOk;
    std::string from_file, to_file;
    long from_mode, to_mode;
    if (args.files.size() == 1 && args.modes.size() == 2) {
        from_file = to_file = args.files[0];
        from_mode = args.modes[0];
        to_mode = args.modes[1];
    } else if (args.files.size() == 2 && (args.modes.size() == 1 || args.modes.size() == 2)) {
        from_file = args.files[0];
        to_file = args.files[1];
        from_mode = args.modes[0];
        // With a single mode, front and back are the same element and both files are read for it;
        // with two, the second belongs to FILE2.
        to_mode = args.modes.back();
    } else {
        return usage_error(kDiffUsage, "diff takes FILE --mode A --mode B, or FILE1 FILE2 --mode N");
    }
    ModeBlock from, to;
    std::string error;
    if (!load_block(from_file, from_mode, &from, &error) || !load_block(to_file, to_mode, &to, &error)) {
        return trouble(error);
    }
    const std::string differences = diff_text(from, to);
    // Blocks without a difference print nothing, headings included, and leave a file named with -o
    // untouched.
    if (differences.empty()) return kOk;
    const std::string text = "--- " + from_file + " mode " + std::to_string(from_mode) + "\n+++ " +
                             to_file + " mode " + std::to_string(to_mode) + "\n" + differences;
    if (!write_output(args.output, text, &error)) return trouble(error);
    return kFindings;
}

int run_plot(const Arguments& args) {
    if (args.help) return fputs(kPlotUsage, stdout), kOk;
    if (args.files.size() != 1 || args.modes.size() != 1 || args.output.empty()) {
        return usage_error(kPlotUsage, "plot takes one FILE, one --mode and -o OUT.svg");
    }
    ModeBlock block;
    std::string error;
    if (!load_block(args.files[0], args.modes[0], &block, &error)) return trouble(error);
    PlotOptions options;
    options.title = args.files[0] + ", mode " + std::to_string(args.modes[0]) +
                    ": magnitude responses at 48 kHz";
    options.fixed_range = args.fixed_range;
    options.db_low = args.db_low;
    options.db_high = args.db_high;
    if (!write_output(args.output, plot_svg(block.bytes.data(), options), &error)) return trouble(error);
    return kOk;
}

int run_encode(const Arguments& args) {
    if (args.help) return fputs(kEncodeUsage, stdout), kOk;
    if (args.files.size() > 1 || !args.modes.empty()) {
        return usage_error(kEncodeUsage, "encode takes at most one UNITS file");
    }
    // label stands for the source in the fault messages, so it follows where the units come from:
    // the file's name, or <stdin>.
    std::string units, error, label = "<stdin>";
    if (args.files.empty() || args.files[0] == "-") {
        char chunk[65536];
        // fread returns 0 both at the end of input and on an error, so ferror afterwards tells the
        // two apart. Appending by count keeps zero bytes, at which a C string would end.
        for (size_t n; (n = fread(chunk, 1, sizeof(chunk), stdin)) > 0;) units.append(chunk, n);
        if (ferror(stdin)) return trouble("cannot read standard input");
    } else {
        label = args.files[0];
        if (!read_whole_file(label, &units, &error)) return trouble(error);
    }
    std::string tuning;
    std::vector<std::string> errors;
    // On a fault nothing is written, so an existing output file stays as it was. The lines in
    // errors are printed as they come, because encode_units was given the label to put into them.
    if (!encode_units(units, label, &tuning, &errors)) {
        for (const std::string& line : errors) fprintf(stderr, "%s\n", line.c_str());
        return kFindings;
    }
    if (!write_output(args.output, tuning, &error)) return trouble(error);
    return kOk;
}

int run_table(const Arguments& args) {
    if (args.help) return fputs(kTableUsage, stdout), kOk;
    if (!args.files.empty() || !args.modes.empty()) return usage_error(kTableUsage, "table takes no arguments");
    std::string error;
    if (!write_output(args.output, encoding_table_text(), &error)) return trouble(error);
    return kOk;
}

int run_studio_command(const Arguments& args) {
    if (args.help) return fputs(kStudioUsage, stdout), kOk;
    if (args.files.size() != 1 || !args.modes.empty() || !args.output.empty()) {
        return usage_error(kStudioUsage, "studio takes one FILE");
    }
    return run_studio(args.files[0], args.port);
}

}  // namespace

int main(int argc, char** argv) {
    // Without a command the usage goes to standard error with status 3; the same text asked for
    // below goes to standard output with status 0.
    if (argc < 2) return usage_error(kUsage, "");
    const std::string command = argv[1];
    if (command == "--help" || command == "-h" || command == "help") {
        fputs(kUsage, stdout);
        return kOk;
    }
    Arguments args;
    std::string error;
    // A row ties together a command's name, the usage shown for a fault in its options and the
    // function that runs it. A new command needs a row here and a line in kUsage.
    struct Command {
        const char* name;
        const char* usage;
        int (*run)(const Arguments&);
    };
    const Command commands[] = {
        {"lint", kLintUsage, run_lint},       {"decode", kDecodeUsage, run_decode},
        {"diff", kDiffUsage, run_diff},       {"plot", kPlotUsage, run_plot},
        {"encode", kEncodeUsage, run_encode}, {"table", kTableUsage, run_table},
        {"studio", kStudioUsage, run_studio_command},
    };
    for (const Command& c : commands) {
        if (command != c.name) continue;
        // Skips the program's name and the command. Option faults are caught here, ahead of the
        // run function, so --help followed by an unknown option ends as bad usage.
        if (!parse_arguments(argc - 2, argv + 2, &args, &error)) return usage_error(c.usage, error);
        return c.run(args);
    }
    return usage_error(kUsage, "unknown command " + command);
}
