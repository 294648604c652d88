// smartpa-host: the command-line stand-in for the audio framework. Loads the plug-in,
// binds it, loads a signed tuning file and prints the parameter block of one mode.
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "encoding.h"
#include "exit_codes.h"
#include "files.h"
#include "log_capture.h"
#include "messages.h"
#include "options.h"
#include "kelv_host.h"
#include "smartpa_param.h"

namespace {

// The exit statuses are typed out here, so a change to the kExit constants that run_host returns
// must be made in this text as well.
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
    "Exit status: 0 the block of the mode was delivered; 2 bad usage; 4 the block could\n"
    "not be written to FILE; 5 the tuning file was refused; 6 its read fails; 7 it has no\n"
    "section for the mode; 8 the plug-in cannot be loaded or refused a call.\n";

// The first line of a channel that starts with prefix, or "".
std::string find_line(LogChannel channel, const char* prefix) {
    // A line shorter than prefix compares unequal, so it needs no length test. The search covers
    // everything captured so far, not just the last call, and "" is how callers learn that the
    // line is absent.
    for (const LogLine& line : captured_log()) {
        if (line.channel == channel && line.text.compare(0, strlen(prefix), prefix) == 0) {
            return line.text;
        }
    }
    return "";
}

// The Android ERROR line logged just before the line that starts with prefix.
std::string android_error_before(const char* prefix) {
    // The prefix is tested before previous is updated, so the matching line is never returned as
    // its own cause. Priority 6 is ERROR on Android, and higher ones count too. With no such line
    // before the match the result is "".
    std::string previous;
    for (const LogLine& line : captured_log()) {
        if (line.channel != LogChannel::kAndroid) continue;
        if (line.text.compare(0, strlen(prefix), prefix) == 0) return previous;
        if (line.priority >= 6) previous = line.text;
    }
    return previous;
}

// Looks beside the executable rather than in the current directory: /opt/bin/smartpa-host gives
// /opt/bin/libaudiosmartpavyn.so. readlink writes no terminator, so the length it returns sets the
// string. If it fails, the bare name has no slash and the directory becomes ".".
std::string default_plugin_path() {
    std::string self = "smartpa-host";
    char resolved[4096];
    ssize_t n = readlink("/proc/self/exe", resolved, sizeof(resolved) - 1);
    if (n > 0) self.assign(resolved, n);
    size_t slash = self.rfind('/');
    return (slash == std::string::npos ? std::string(".") : self.substr(0, slash)) +
           "/libaudiosmartpavyn.so";
}

// Copies the bytes because a cast pointer could break alignment and aliasing rules. The word is
// read in the byte order of this machine, and the caller must keep offset + 4 within the block.
int32_t word_at(const uint8_t* block, uint64_t offset) {
    int32_t value;
    memcpy(&value, block + offset, sizeof(value));
    return value;
}

// Decides for both printers which variables get a scaled value. Counts, dates and versions are
// left out, since dividing them by 2^24 would give a meaningless number.
bool has_scaled_value(Encoding encoding) {
    return encoding == Encoding::kFraction || encoding == Encoding::kFilterSection ||
           encoding == Encoding::kLog2Level || encoding == Encoding::kPair64;
}

void print_table(const uint8_t* block) {
    printf("%-28s %6s %12s %10s %14s\n", "variable", "offset", "decimal", "hex", "2^-24 scale");
    for (const VariableTableEntry& entry : variable_table) {
        Encoding encoding = encoding_of(entry.name);
        // Words are 4 bytes apart, so element 2 of a variable at offset 100 is read at 108. The
        // index is added to the name only when there is more than one word.
        for (uint64_t k = 0; k < entry.mapping.count; ++k) {
            uint64_t offset = entry.mapping.offset + 4 * k;
            int32_t value = word_at(block, offset);
            std::string name = entry.name;
            if (entry.mapping.count > 1) name += "[" + std::to_string(k) + "]";
            printf("%-28s %6" PRIu64 " %12" PRId32 " 0x%08" PRIX32, name.c_str(), offset, value,
                   static_cast<uint32_t>(value));
            // A word of 8388608 prints as 0.50000000. A log2 level is shown as the logarithm
            // itself, not in dB: -16777216 prints as -1.00000000, half the amplitude.
            if (has_scaled_value(encoding)) printf(" %14.8f", fraction_of(value));
            printf("\n");
        }
    }
}

// The size printed is the constant PARAM_BLOCK_SIZE, not the size the plug-in reported. "values"
// and "hex" give the same words twice, signed and as bit patterns.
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
        // The "scaled" key is left out for the other encodings, so a reader of the JSON must test
        // for it.
        if (has_scaled_value(encoding)) {
            printf(", \"scaled\": [");
            for (uint64_t k = 0; k < entry.mapping.count; ++k) {
                printf("%s%.8f", k ? ", " : "", fraction_of(word_at(block, entry.mapping.offset + 4 * k)));
            }
            printf("]");
        }
        printf("}%s\n", i + 1 < variable_table.size() ? "," : "");
    }
    printf("  ]\n}\n");
}

// Drives one load from arguments to output, and each step relies on the one before. A zero return
// from the plug-in shows only that it took the call, so refusals, parse failures and missing
// sections are found by searching the captured log for fixed texts. If the plug-in words those
// lines differently, the failure goes unnoticed here.
int run_host(const Options& options) {
    if (options.operands.size() != 1) return usage_error(kUsageText, "smartpa-host takes one TUNING_FILE");
    const std::string& tuning_path = options.operands[0];
    long mode = 0;
    if (const std::string* text = options.value("mode")) {
        char* end = nullptr;
        // strtol sets errno on overflow but never clears it, so an old error would otherwise
        // reject a good number. "12x" fails because end stops at the x, and "" is tested by
        // itself. The limit of 255 keeps the later casts to uint8_t exact.
        errno = 0;
        mode = strtol(text->c_str(), &end, 10);
        if (text->empty() || *end != '\0' || errno != 0 || mode < 0 || mode > 255) {
            return usage_error(kUsageText, "--mode takes a number from 0 to 255");
        }
    }
    const std::string plugin_path =
        options.has("plugin") ? *options.value("plugin") : default_plugin_path();
    // Set before the library is opened, so that code running at load time sees them too. The last
    // argument replaces a value already in the environment.
    if (options.has("properties")) setenv("SMARTPA_PROPERTIES", options.value("properties")->c_str(), 1);
    if (options.has("nvram-dir")) setenv("SMARTPA_NVRAM_DIR", options.value("nvram-dir")->c_str(), 1);
    set_log_echo({true, options.has("verbose")});

    KelvPlugin plugin;
    std::string error;
    if (kelv_plugin_open(plugin_path.c_str(), &plugin, &error) != 0) {
        return fail(kExitPlugin, "cannot load the plug-in %s: %s", plugin_path.c_str(), error.c_str());
    }
    // Made only after the open succeeded, so each return from here on closes the plug-in once. It
    // is declared after plugin and is therefore destroyed first, while the handle it points to
    // still exists.
    struct Closer {
        KelvPlugin* plugin;
        ~Closer() { kelv_plugin_close(plugin); }
    } closer{&plugin};

    std::string lib_version, kelv_version;
    if (kelv_get_lib_version(plugin, &lib_version) != 0 ||
        kelv_get_kelv_version(plugin, &kelv_version) != 0) {
        return fail(kExitPlugin, "the plug-in does not report its versions");
    }
    // Goes to stderr so that stdout holds nothing but the table or the JSON.
    fprintf(stderr, "plug-in %s, version %s, interface %s\n", plugin_path.c_str(),
            lib_version.c_str(), kelv_version.c_str());

    if (kelv_load_param(plugin, tuning_path.c_str(), capture_host_log) != 0) {
        return fail(kExitPlugin, "the plug-in refused the load arguments");
    }
    // Asked before the later checks so that a refused file is reported as refused, together with
    // the ERROR line that came before as its reason.
    const std::string refused = find_line(LogChannel::kAndroid, "[smartpa_param]sig check fail");
    if (!refused.empty()) {
        const std::string why = android_error_before("[smartpa_param]sig check fail");
        return fail(kExitRefused,
                    "the plug-in refused %s: its signature check failed (Android log: \"%s\", "
                    "then \"%s\")",
                    tuning_path.c_str(), why.c_str(), refused.c_str());
    }
    // Sections ahead of the fault are already loaded, so the requested mode might still yield a
    // block. Stopping here keeps a partly read file from passing as a good one.
    if (!find_line(LogChannel::kHost, "[smartpa_param]parse file Fail").empty()) {
        return fail(kExitReadFails,
                    "%s is not a well-formed tuning file; only the sections before the fault "
                    "were loaded (host log: \"[smartpa_param]parse file Fail\"; smartpa-tune "
                    "lint shows the line)",
                    tuning_path.c_str());
    }

    uint32_t size = 0;
    if (kelv_query_param_buf_size(plugin, static_cast<uint8_t>(mode), &size, capture_host_log) != 0) {
        return fail(kExitPlugin, "the plug-in refused the size query");
    }
    // The plug-in's own answer sets the buffer size. buf only points into block, so block must not
    // be resized while buf is in use.
    std::vector<uint8_t> block(size);
    data_buf_t buf{size, 0, block.data()};
    if (kelv_get_param_block(plugin, static_cast<uint8_t>(mode), &buf, capture_host_log) != 0) {
        return fail(kExitPlugin, "the plug-in delivered no block (see its Android log with --verbose)");
    }
    // The call can return 0 although the file has no section for the mode. Without this test the
    // block would be printed as if the mode had been applied.
    if (!find_line(LogChannel::kHost, "[smartpa_param]apply param fail").empty()) {
        return fail(kExitNoSection,
                    "%s has no section for mode %ld (host log: \"[smartpa_param]apply param fail\")",
                    tuning_path.c_str(), mode);
    }

    // Written before anything is printed, so a failed write leaves stdout empty. The length is
    // buf.size as it stands after the call, not the size queried earlier.
    if (const std::string* raw_path = options.value("raw")) {
        const std::string_view bytes(reinterpret_cast<const char*>(block.data()), buf.size);
        if (!write_file_atomically({*raw_path, bytes}, &error)) return fail(kExitOutput, "%s", error.c_str());
    }
    if (options.has("json")) {
        print_json(block.data(), static_cast<int>(mode));
    } else {
        print_table(block.data());
    }
    return kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
    // The names must match those run_host looks up. The last field tells whether an option takes a
    // value: run_host dereferences the values of plugin, properties and nvram-dir once has() is
    // true, so theirs must stay true.
    const Command host = {"smartpa-host",
                          kUsageText,
                          {{"mode", 0, true},
                           {"plugin", 0, true},
                           {"properties", 0, true},
                           {"nvram-dir", 0, true},
                           {"json", 0, false},
                           {"raw", 0, true},
                           {"verbose", 0, false}},
                          run_host};
    return run_single_command("smartpa-host", host, argc, argv);
}
