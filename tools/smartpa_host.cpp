// smartpa-host: the command-line stand-in for the audio framework. Loads the plug-in,
// binds it, loads a signed tuning file and prints the parameter block of one mode.
#include <getopt.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "encoding.h"
#include "kelv_host.h"
#include "smartpa_param.h"

namespace {

// Drives the plug-in through one full load and prints the block it hands back. main parses the
// options, opens the library, loads the tuning file, asks for the block's size and then fetches
// the block of one mode. A call can return 0 although the file was refused or lacks the mode, so
// the lines of both log channels are gathered in g_log, and main searches them for known messages
// after the load and after the fetch to choose the exit status. The block goes to standard output,
// logs and errors to standard error.
const char kUsageText[] =
    "usage: smartpa-host [options] TUNING_FILE\n"
    "\n"
    "Loads the plug-in the way the audio framework does, loads TUNING_FILE (its\n"
    "signature TUNING_FILE.sig beside it) and prints the parameter block of one mode.\n"
    "\n"
    "  --mode N            task mode whose section is applied (default 0)\n"
    "  --plugin PATH       plug-in library (default: libaudiosmartpavyn.so beside this program)\n"
    "  --properties FILE   system properties for the Linux layer (sets SMARTPA_PROPERTIES)\n"
    "  --nvram-dir DIR     NVRAM records for the Linux layer (sets SMARTPA_NVRAM_DIR)\n"
    "  --json              print the block as JSON\n"
    "  --raw FILE          also write the 1896 bytes of the block to FILE\n"
    "  --verbose           also print the plug-in's Android log lines, DEBUG and up\n"
    "  --help              this text\n"
    "\n"
    "Exit status: 0 when the block of the mode was delivered; 1 bad usage; 2 the plug-in\n"
    "cannot be loaded; 3 the tuning file was refused; 4 the tuning file could not be\n"
    "parsed; 5 the file has no section for the mode; 6 the block could not be written.\n";

// These numbers are the exit status promised in the usage text, so the two must change together.
// kBadUsage also covers calls whose arguments the plug-in turns down.
enum Exit { kOk = 0, kBadUsage = 1, kNoPlugin = 2, kRefused = 3, kParseFailed = 4, kNoSection = 5, kOutput = 6 };

// One message from the plug-in, kept with its channel because the same search must not match a
// line of the other one. Host lines have no priority and store 0.
struct LogLine {
    bool android;  // else the host's callback
    int priority;
    std::string text;
};

bool g_verbose = false;
// Lines stay in the order of arrival and are never cleared, which android_error_before depends on.
std::vector<LogLine> g_log;

std::string trimmed(const std::string& text) {
    // Strips newlines from the end only. For text made of newlines alone the search gives npos,
    // and npos + 1 wraps to 0, so the result is empty.
    return text.substr(0, text.find_last_not_of('\n') + 1);
}

// The callback handed to the plug-in. It prints at once, with or without --verbose, and also
// stores the untrimmed text for the searches in main.
__attribute__((format(printf, 1, 2))) void host_log(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = kelv_format_message(format, args);
    va_end(args);
    fprintf(stderr, "[host log] %s\n", trimmed(text).c_str());
    g_log.push_back({false, 0, text});
}

// The first line of a channel that starts with prefix, or "".
std::string find_line(bool android, const char* prefix) {
    for (const LogLine& line : g_log) {
        // compare with position 0 and the prefix's length tests the start of the line alone; a
        // line shorter than the prefix simply does not match.
        if (line.android == android && line.text.compare(0, strlen(prefix), prefix) == 0) {
            return trimmed(line.text);
        }
    }
    return "";
}

// The Android ERROR line logged just before the line that starts with prefix.
std::string android_error_before(const char* prefix) {
    // Walks forward and remembers the latest ERROR line, so lines of lower priority in between do
    // not hide it: ERROR a, DEBUG b, then the prefix gives a. The prefix is tested first, so the
    // matching line never reports itself. Without an earlier error the result is empty.
    std::string previous;
    for (const LogLine& line : g_log) {
        if (!line.android) continue;
        if (line.text.compare(0, strlen(prefix), prefix) == 0) return previous;
        if (line.priority >= 6) previous = trimmed(line.text);
    }
    return previous;
}

std::string default_plugin_path(const char* argv0) {
    std::string self = argv0;
    char resolved[4096];
    // readlink adds no terminating zero, which is why the length n is used to build the string. If
    // it fails, argv0 stays as the fallback.
    ssize_t n = readlink("/proc/self/exe", resolved, sizeof(resolved) - 1);
    if (n > 0) self.assign(resolved, n);
    size_t slash = self.rfind('/');
    // The library is looked for beside the program: /opt/bin/smartpa-host gives
    // /opt/bin/libaudiosmartpavyn.so. A name without a slash gives the current directory.
    return (slash == std::string::npos ? std::string(".") : self.substr(0, slash)) +
           "/libaudiosmartpavyn.so";
}

// Copies the four bytes instead of casting the pointer, so an offset needs no alignment. The word
// is read in the machine's own byte order, and the caller must keep offset + 4 within the block.
int32_t word_at(const uint8_t* block, uint64_t offset) {
    int32_t value;
    memcpy(&value, block + offset, sizeof(value));
    return value;
}

// Picks the encodings whose words also make sense as a fraction. Both printers ask it, so the
// table and the JSON show the scaled value for the same variables.
bool has_scaled_value(Encoding encoding) {
    return encoding == Encoding::kFraction || encoding == Encoding::kFilterSection ||
           encoding == Encoding::kLog2Level || encoding == Encoding::kPair64;
}

void print_table(const uint8_t* block) {
    printf("%-28s %6s %12s %10s %14s\n", "variable", "offset", "decimal", "hex", "2^-24 scale");
    for (const VariableTableEntry& entry : variable_table) {
        Encoding encoding = encoding_of(entry.name);
        for (uint64_t k = 0; k < entry.mapping.count; ++k) {
            // Words are four bytes apart: element 3 of a variable at offset 100 is read at 112.
            // Variables of one word are printed without an index.
            uint64_t offset = entry.mapping.offset + 4 * k;
            int32_t value = word_at(block, offset);
            std::string name = entry.name;
            if (entry.mapping.count > 1) name += "[" + std::to_string(k) + "]";
            printf("%-28s %6" PRIu64 " %12" PRId32 " 0x%08" PRIX32, name.c_str(), offset, value,
                   static_cast<uint32_t>(value));
            if (has_scaled_value(encoding)) printf(" %14.8f", fraction_of(value));
            printf("\n");
        }
    }
}

// Writes the JSON by hand, so names go out without escaping and must hold no quote or backslash.
// Each variable gets its words twice, as signed decimals and as hex strings; "scaled" is present
// only where has_scaled_value says so, and readers must allow for its absence.
void print_json(const uint8_t* block, int mode) {
    printf("{\n  \"mode\": %d,\n  \"size\": %u,\n  \"variables\": [\n", mode, PARAM_BLOCK_SIZE);
    for (size_t i = 0; i < variable_table.size(); ++i) {
        const VariableTableEntry& entry = variable_table[i];
        Encoding encoding = encoding_of(entry.name);
        printf("    {\"name\": \"%s\", \"offset\": %" PRIu64 ", \"encoding\": \"%s\", \"values\": [",
               entry.name.c_str(), entry.mapping.offset, encoding_name(encoding));
        for (uint64_t k = 0; k < entry.mapping.count; ++k) {
            printf("%s%" PRId32, k ? ", " : "", word_at(block, entry.mapping.offset + 4 * k));
        }
        printf("], \"hex\": [");
        for (uint64_t k = 0; k < entry.mapping.count; ++k) {
            printf("%s\"0x%08" PRIX32 "\"", k ? ", " : "",
                   static_cast<uint32_t>(word_at(block, entry.mapping.offset + 4 * k)));
        }
        printf("]");
        if (has_scaled_value(encoding)) {
            printf(", \"scaled\": [");
            for (uint64_t k = 0; k < entry.mapping.count; ++k) {
                printf("%s%.8f", k ? ", " : "", fraction_of(word_at(block, entry.mapping.offset + 4 * k)));
            }
            printf("]");
        }
        // JSON allows no comma after the last element, hence the look ahead by one.
        printf("}%s\n", i + 1 < variable_table.size() ? "," : "");
    }
    printf("  ]\n}\n");
}

int fail(int code, const std::string& message) {
    fprintf(stderr, "smartpa-host: %s\n", message.c_str());
    return code;
}

}  // namespace

// Receives the plug-in's Android log lines (this program's definition wins over liblog's).
extern "C" __attribute__((visibility("default"), format(printf, 3, 4))) int __android_log_print(int priority,
                                                                        const char* /*tag*/,
                                                                        const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = kelv_format_message(format, args);
    va_end(args);
    // Stored whether or not --verbose is set, because main decides on a refused signature from
    // these lines; the flag governs printing alone.
    g_log.push_back({true, priority, text});
    if (g_verbose) {
        // Three letters stand for the whole range: 6 and up is E, 4 and 5 are I, anything lower is
        // D.
        fprintf(stderr, "[android %c] %s\n", priority >= 6 ? 'E' : priority >= 4 ? 'I' : 'D',
                trimmed(text).c_str());
    }
    return 1;
}

int main(int argc, char** argv) {
    std::string plugin_path = default_plugin_path(argv[0]);
    std::string raw_path;
    long mode = 0;
    bool json = false;
    // Numbering starts at 1 and stays far below '?', which getopt_long returns for an unknown
    // option or a missing value, so that falls to the default case.
    enum { kOptMode = 1, kOptPlugin, kOptProperties, kOptNvram, kOptJson, kOptRaw, kOptVerbose, kOptHelp };
    const option options[] = {
        {"mode", required_argument, nullptr, kOptMode},
        {"plugin", required_argument, nullptr, kOptPlugin},
        {"properties", required_argument, nullptr, kOptProperties},
        {"nvram-dir", required_argument, nullptr, kOptNvram},
        {"json", no_argument, nullptr, kOptJson},
        {"raw", required_argument, nullptr, kOptRaw},
        {"verbose", no_argument, nullptr, kOptVerbose},
        {"help", no_argument, nullptr, kOptHelp},
        {nullptr, 0, nullptr, 0},
    };
    for (int opt; (opt = getopt_long(argc, argv, "", options, nullptr)) != -1;) {
        char* end = nullptr;
        switch (opt) {
            case kOptMode:
                mode = strtol(optarg, &end, 10);
                // The first test catches an empty argument, for which strtol would give 0 with
                // nothing left over; the second catches trailing text such as "3x". A number too
                // large for long comes back as the largest long and fails the range.
                if (*optarg == '\0' || *end != '\0' || mode < 0 || mode > 255) {
                    return fail(kBadUsage, "--mode takes a number from 0 to 255");
                }
                break;
            case kOptPlugin: plugin_path = optarg; break;
            // The environment is set while options are parsed, ahead of kelv_plugin_open, so the
            // plug-in finds these values from the moment it is loaded. An inherited value is
            // overwritten.
            case kOptProperties: setenv("SMARTPA_PROPERTIES", optarg, 1); break;
            case kOptNvram: setenv("SMARTPA_NVRAM_DIR", optarg, 1); break;
            case kOptJson: json = true; break;
            case kOptRaw: raw_path = optarg; break;
            case kOptVerbose: g_verbose = true; break;
            case kOptHelp: fputs(kUsageText, stdout); return kOk;
            default: fputs(kUsageText, stderr); return kBadUsage;
        }
    }
    // Exactly one operand must be left; getopt_long has moved it behind the options by now.
    if (optind + 1 != argc) {
        fputs(kUsageText, stderr);
        return kBadUsage;
    }
    const char* tuning_path = argv[optind];

    KelvPlugin plugin;
    std::string error;
    if (kelv_plugin_open(plugin_path.c_str(), &plugin, &error) != 0) {
        return fail(kNoPlugin, "cannot load the plug-in " + plugin_path + ": " + error);
    }
    // Closes the plug-in on each return below, early ones included. It is declared after the open
    // succeeded, so a failed open is not followed by a close.
    struct Closer {
        KelvPlugin* plugin;
        ~Closer() { kelv_plugin_close(plugin); }
    } closer{&plugin};

    std::string lib_version, kelv_version;
    if (kelv_get_lib_version(plugin, &lib_version) != 0 ||
        kelv_get_kelv_version(plugin, &kelv_version) != 0) {
        return fail(kNoPlugin, "the plug-in does not report its versions");
    }
    fprintf(stderr, "plug-in %s, version %s, interface %s\n", plugin_path.c_str(),
            lib_version.c_str(), kelv_version.c_str());

    if (kelv_load_param(plugin, tuning_path, host_log) != 0) {
        return fail(kBadUsage, "the plug-in refused the load arguments");
    }
    // A return of 0 does not mean the file was accepted, so the log is consulted. The signature is
    // checked before the parse result because a refused file should be reported as refused, and
    // the ERROR line before the refusal supplies the reason.
    std::string refused = find_line(true, "[smartpa_param]sig check fail");
    if (!refused.empty()) {
        std::string why = android_error_before("[smartpa_param]sig check fail");
        return fail(kRefused, std::string("the plug-in refused ") + tuning_path +
                                  ": its signature check failed (Android log: \"" + why +
                                  "\", then \"" + refused + "\")");
    }
    if (!find_line(false, "[smartpa_param]parse file Fail").empty()) {
        return fail(kParseFailed, std::string(tuning_path) +
                                      " is not a well-formed tuning file; only the sections "
                                      "before the fault were loaded (host log: "
                                      "\"[smartpa_param]parse file Fail\"; smartpa-tune lint "
                                      "shows the line)");
    }

    uint32_t size = 0;
    if (kelv_query_param_buf_size(plugin, static_cast<uint8_t>(mode), &size, host_log) != 0) {
        return fail(kBadUsage, "the plug-in refused the size query");
    }
    // The plug-in names the size and this program owns the memory: the vector must outlive buf,
    // which only points into it, and must not be resized between here and the printing.
    std::vector<uint8_t> block(size);
    data_buf_t buf{size, 0, block.data()};
    if (kelv_get_param_block(plugin, static_cast<uint8_t>(mode), &buf, host_log) != 0) {
        return fail(kBadUsage, "the plug-in delivered no block (see its Android log with --verbose)");
    }
    // A mode without a section also comes back as success, with the miss told through the host
    // callback. Without this test the block would be printed as if it were that mode's.
    if (!find_line(false, "[smartpa_param]apply param fail").empty()) {
        return fail(kNoSection, std::string(tuning_path) + " has no section for mode " +
                                    std::to_string(mode) +
                                    " (host log: \"[smartpa_param]apply param fail\")");
    }

    if (!raw_path.empty()) {
        FILE* out = fopen(raw_path.c_str(), "wb");
        int error = out == nullptr ? errno : 0;
        // A short write need not set errno; it is a failed write all the same.
        if (out != nullptr && fwrite(block.data(), 1, buf.size, out) != buf.size) error = errno ? errno : EIO;
        // The file is closed even after a failed write, and the first error is the one kept. The
        // close counts too, since buffered bytes may reach the disk only then.
        if (out != nullptr && fclose(out) != 0 && error == 0) error = errno ? errno : EIO;
        // The raw file is written before anything is printed, so a failure here leaves standard
        // output empty.
        if (error != 0) return fail(kOutput, "cannot write " + raw_path + ": " + strerror(error));
    }
    if (json) {
        print_json(block.data(), static_cast<int>(mode));
    } else {
        print_table(block.data());
    }
    return kOk;
}
