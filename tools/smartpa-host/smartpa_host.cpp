// smartpa-host: the command-line stand-in for the audio framework. Loads the plug-in,
// binds it, loads a signed tuning file and prints the parameter block of one mode, and
// says in plain words why when the plug-in refuses or passes something over.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "captured_log.h"
#include "device_reads.h"
#include "encoding.h"
#include "exit_codes.h"
#include "files.h"
#include "kelv_harness.h"
#include "layer_settings.h"
#include "messages.h"
#include "options.h"
#include "plugin_file.h"
#include "plugin_log.h"
#include "provenance.h"
#include "refusal.h"
#include "param_block.h"
#include "lint.h"
#include "rule_options.h"
#include "rules.h"
#include "units.h"

namespace {

// The block size of 1896 and the exit statuses are typed out here by hand, so a change to
// PARAM_BLOCK_SIZE or to the exit codes has to be repeated in this text.
// SMARTPA_PLUGIN_DIR_FROM_BIN is joined in by the compiler and must be a string literal.
const char kUsageText[] =
    "usage: smartpa-host [options] TUNING_FILE\n"
    "\n"
    "Loads the plug-in the way the audio framework does, loads TUNING_FILE (its\n"
    "signature TUNING_FILE.sig beside it) and prints the parameter block of one mode.\n"
    "\n"
    "  --mode N            task mode whose section is applied (default 0)\n"
    "  --plugin PATH       plug-in library (default: libaudiosmartpavyn.so beside this\n"
    "                      program, or where it is installed, " SMARTPA_PLUGIN_DIR_FROM_BIN " from it); a\n"
    "                      file is checked before it is loaded (a regular file, an ELF\n"
    "                      library of this machine, whole), a name without '/' is\n"
    "                      found by the loader and checked once loaded\n"
    "  --properties FILE   system properties for the Linux layer (sets SMARTPA_PROPERTIES)\n"
    "  --nvram-dir DIR     NVRAM records for the Linux layer (sets SMARTPA_NVRAM_DIR)\n"
    "  --mixer FILE        a stand-in for card 0's mixer controls, for the Linux layer\n"
    "                      (sets SMARTPA_MIXER)\n"
    "  --explain           for every variable, where its value came from: the default, a\n"
    "                      line of the section, the NVRAM record, the mixer, or the rule for\n"
    "                      an uncalibrated amplifier, and what it replaced\n"
    "  --json              print the block as JSON (with --explain, each variable's source)\n"
    "  --raw FILE          also write the 1896 bytes of the block to FILE, which must be\n"
    "                      none of the files it reads\n"
    "  --verbose           also print the plug-in's Android log lines, DEBUG and up\n"
    "  --speaker PROFILE   judge the section applied with the speaker a profile\n"
    "                      describes, as smartpa-tune lint does (as often as there are\n"
    "                      speakers; --excursion-budget DB and --power-budget DB as\n"
    "                      there), and show each word its [meaning] declares in its unit\n"
    "  --help              this text\n"
    "  --version           the program's name and version\n"
    "\n"
    "Exit status: 0 the block of the mode was delivered; 2 bad usage; 3 TUNING_FILE, the\n"
    "properties or mixer file, the NVRAM folder or a PROFILE cannot be read or is wrong\n"
    "(or TUNING_FILE changed while the plug-in loaded it, with --explain); 4 the block\n"
    "cannot be written to FILE or to standard output; 5 the tuning file was refused; 6 its\n"
    "read fails; 7 it has no section for the mode; 8 the plug-in cannot be loaded (or is no\n"
    "plug-in this program can load), refused a call, or reports a block of another size\n"
    "than 1896 bytes.\n";

constexpr char kPluginName[] = "libaudiosmartpavyn.so";

std::string program_folder() {
    char resolved[4096];
    // readlink adds no terminating null, so the string is built from the length it returns. On
    // failure, or for an empty result, "." is used in place of the program's path.
    const ssize_t n = readlink("/proc/self/exe", resolved, sizeof(resolved) - 1);
    return folder_of(n > 0 ? std::string(resolved, static_cast<size_t>(n)) : std::string("."));
}

// The plug-in of this program's own build: beside it in the build folder, or where the
// installation puts it; "" when neither holds one.
std::string own_plugin_path(std::vector<std::string>* looked_in) {
    const std::string folder = program_folder();
    for (const std::string& candidate :
         {folder + "/" + kPluginName, folder + "/" SMARTPA_PLUGIN_DIR_FROM_BIN "/" + kPluginName}) {
        // Recorded before the test, so a search that finds nothing leaves both candidates in
        // looked_in; run_host takes elements 0 and 1 from it for its message.
        looked_in->push_back(candidate);
        if (access(candidate.c_str(), F_OK) == 0) return candidate;
    }
    return "";
}

// What the host reads: the tuning file and its signature, the plug-in, and the Linux
// layers' property file and NVRAM records; --raw must be none of them.
int declare_host_files(const Options& options, const std::string& tuning_path, const std::string& plugin_path) {
    std::vector<InputFile> inputs = {{"TUNING_FILE", tuning_path},
                                     {"TUNING_FILE.sig", tuning_path + ".sig"},
                                     {options.has("plugin") ? "--plugin" : "the plug-in", plugin_path}};
    for (InputFile& input : option_inputs(options, {"properties", "mixer"})) inputs.push_back(std::move(input));
    for (InputFile& input : speaker_inputs(options)) inputs.push_back(std::move(input));
    // A folder that cannot be opened adds no inputs and is passed over here without an error.
    if (const std::string* folder = options.value("nvram-dir")) {
        // Each record is the file named after its LID: any file there may be read.
        if (DIR* dir = opendir(folder->c_str())) {
            for (const dirent* entry; (entry = readdir(dir)) != nullptr;) {
                const std::string name = entry->d_name;
                if (name != "." && name != "..") inputs.push_back({"--nvram-dir", *folder + "/" + name});
            }
            closedir(dir);
        }
    }
    const std::string* raw = options.value("raw");
    // Called even without --raw, with an empty output path. A nonzero result is the exit status
    // that run_host returns.
    return declare_files(inputs, {raw != nullptr ? *raw : ""});
}

// Tells which encodings also have their words shown as fractions. kLog2Level is one of them, so
// the JSON carries both "scaled" and "decibels" for it, while print_table tests for that encoding
// first and prints decibels alone.
bool has_scaled_value(Encoding encoding) {
    return encoding == Encoding::kFraction || encoding == Encoding::kFilterSection ||
           encoding == Encoding::kLog2Level || encoding == Encoding::kPair64;
}

// sources: one per variable, or empty when not asked for; speaker, the profile of the
// mode, whose declared meanings are shown.
void print_table(const uint8_t* block, const std::vector<Source>& sources, uint64_t mode,
                 const SpeakerProfile* speaker) {
    // The widths here must match those of the rows below. The last numeric column is 14 characters
    // wide, which a level fills as 11 for the number and 3 for " dB".
    print_output("%-28s %6s %12s %10s %14s%s\n", "variable", "offset", "decimal", "hex", "scaled or dB",
                 sources.empty() ? "" : "  source");
    for (size_t i = 0; i < variable_table.size(); ++i) {
        const VariableTableEntry& entry = variable_table[i];
        const Encoding encoding = encoding_of(entry);
        for (uint64_t k = 0; k < entry.mapping.count; ++k) {
            // The elements of an array variable are consecutive 4-byte words: an entry at offset
            // 100 with a count of 3 gives rows for 100, 104 and 108, named [0] to [2].
            const uint64_t offset = entry.mapping.offset + 4 * k;
            const int32_t value = word_at(block, offset);
            std::string name = entry.name;
            if (entry.mapping.count > 1) name += "[" + std::to_string(k) + "]";
            print_output("%-28s %6" PRIu64 " %12" PRId32 " 0x%08" PRIX32, name.c_str(), offset, value,
                         static_cast<uint32_t>(value));
            if (encoding == Encoding::kLog2Level) {
                print_output(" %11.4f dB", decibels_of_log2_level(value));
            } else if (has_scaled_value(encoding)) {
                print_output(" %14.8f", fraction_of(value));
            } else if (!sources.empty()) {
                // Fills the empty column, so that the sources line up on rows that have no scaled
                // value.
                print_output(" %14s", "");
            }
            // sources runs parallel to variable_table and is indexed by variable, not by word, so
            // each element of an array shows the same source.
            if (!sources.empty()) print_output("  %s", source_text(sources[i], mode).c_str());
            if (const DeclaredMeaning* meaning = speaker ? declared_meaning(*speaker, entry.name) : nullptr) {
                print_output("  %s, as %s declares it", declared_value_text(*meaning, value).c_str(),
                             speaker->path.c_str());
            }
            print_output("\n");
        }
    }
}

// The keys "scaled", "decibels", "source" and "declared" appear only where they apply, so a reader
// of the JSON must test for them. As in print_table, sources must be empty or hold one entry per
// variable, and speaker may be null.
nlohmann::json block_json(const uint8_t* block, uint64_t mode, const std::vector<Source>& sources,
                          const SpeakerProfile* speaker) {
    nlohmann::json variables = nlohmann::json::array();
    for (size_t i = 0; i < variable_table.size(); ++i) {
        const VariableTableEntry& entry = variable_table[i];
        const Encoding encoding = encoding_of(entry);
        nlohmann::json values = nlohmann::json::array(), hex = nlohmann::json::array(),
                       scaled = nlohmann::json::array();
        for (uint64_t k = 0; k < entry.mapping.count; ++k) {
            const int32_t word = word_at(block, entry.mapping.offset + 4 * k);
            values.push_back(word);
            hex.push_back(format_text("0x%08" PRIX32, static_cast<uint32_t>(word)));
            // Filled whatever the encoding is, and kept below only where has_scaled_value allows
            // it.
            scaled.push_back(fraction_of(word));
        }
        nlohmann::json variable = {{"name", entry.name},
                                   {"offset", entry.mapping.offset},
                                   {"encoding", encoding_name(encoding)},
                                   {"values", values},
                                   {"hex", hex}};
        if (has_scaled_value(encoding)) variable["scaled"] = scaled;
        if (encoding == Encoding::kLog2Level) {
            nlohmann::json decibels = nlohmann::json::array();
            // Walks the JSON array built above, converting each element back to the int32_t it was
            // made from.
            for (const int32_t word : values) decibels.push_back(decibels_of_log2_level(word));
            variable["decibels"] = decibels;
        }
        if (!sources.empty()) variable["source"] = source_json(sources[i], mode);
        if (const DeclaredMeaning* meaning = speaker ? declared_meaning(*speaker, entry.name) : nullptr) {
            variable["declared"] = {{"value", declared_value(*meaning, word_at(block, entry.mapping.offset))},
                                    {"unit", meaning->unit},
                                    {"profile", speaker->path}};
        }
        variables.push_back(variable);
    }
    return {{"mode", mode}, {"size", PARAM_BLOCK_SIZE}, {"variables", variables}};
}

// "Android log: "A", then "B"": the lines that show a refusal.
std::string quoted_lines(const std::vector<std::string>& lines) {
    std::string text;
    // The separator carries the opening quote, so an empty list gives empty text with no stray
    // quotes.
    for (const std::string& line : lines) text += (text.empty() ? "\"" : ", then \"") + line + "\"";
    return text;
}

// A note on standard error when the NVRAM service did not come up: the plug-in waited
// and fell back, which a block alone does not show. table_library: the name the
// plug-in's build opens the NVRAM table library by.
void tell_nvram_wait(const std::vector<LogLine>& lines, const std::string& table_library) {
    if (find_plugin_line(lines, PluginLine::kNvramNotReady) == nullptr) return;
    // The value told comes from the captured log and not from the block, so this can run without
    // the block at hand. When the log yields no value, the second note is used.
    if (int32_t calibration = 0; calibration_value(lines, &calibration)) {
        print_error("note: the NVRAM service was not ready (vendor.service.nvram_init is neither "
                    "Ready nor Pre_Ready): the plug-in waited a second and used the default "
                    "calibration value of %s, %d (0x%08X)",
                    table_library.c_str(), calibration, static_cast<uint32_t>(calibration));
    } else {
        print_error("note: the NVRAM service was not ready (vendor.service.nvram_init is neither "
                    "Ready nor Pre_Ready): the plug-in waited a second, found no default "
                    "calibration value in %s, and CALIB_DCR is -1",
                    table_library.c_str());
    }
}

// Each error of the rules of meaning in the section the plug-in applied, on standard
// error as lint tells it: the plug-in takes such a block as any other.
// With a speaker profile, the findings of the rules that use it too.
void tell_errors_of_meaning(const std::string& path, const ModeBlock& applied, uint64_t mode,
                            const RuleOptions& rule_options) {
    // error_lines gets no rule options, so what depends on a speaker profile is not judged here
    // but in the loop below.
    for (const std::string& line : error_lines(path, applied, mode)) fprintf(stderr, "%s\n", line.c_str());
    if (rule_options.speakers.empty()) return;
    // Findings that use no speaker are dropped, because the errors among them were already printed
    // by the loop above.
    for (const Finding& finding : check_mode_block(applied, mode, rule_options)) {
        if (uses_speaker(finding)) fprintf(stderr, "%s\n", finding_line(path, finding).c_str());
    }
}

// What the notes and --explain say of a tuning file's bytes: lint's counts and the
// mode's block, kept without the bytes or their sections.
struct TuningFacts {
    LintReport lint;
    ModeBlock applied;  // the defaults with the mode's section, as the tools build it
    bool has_mode = false;
};

// The facts of the tuning file at path, and its identity as read. The bytes are read and
// let go before the plug-in reads its own copy: a 10 MB file is not held twice at once.
bool read_tuning_facts(const std::string& path, uint8_t mode, TuningFacts* facts, FileIdentity* identity,
                       std::string* error) {
    std::string bytes;
    // The identity is taken along with the bytes; run_host compares it with a fresh stat after the
    // load to learn whether the plug-in can have parsed the same content.
    if (!read_tuning_file(path, &bytes, error, identity)) return false;
    TuningRead read = read_tuning_text(bytes, LintDetail::kCounts, mode);
    std::string no_section;  // the plug-in's own refusal tells it
    // A file without a section for the mode is no failure here: has_mode becomes false and the
    // function still returns true, so that the plug-in gets to answer first.
    facts->has_mode = mode_block_of(read, mode, &facts->applied, &no_section);
    facts->lint = std::move(read.lint);
    return true;
}

// Runs in a fixed sequence: the options, this tool's own read of the tuning file, opening the
// plug-in, the load, the block, then the notes and the output. The return values of the plug-in's
// calls tell only part of the result: a refused signature, a failed parse and a missing section
// are recognised by lines in the captured log, so those tests must follow the call that logs them.
int run_host(const Options& options) {
    if (options.operands.size() != 1) return usage_error(kUsageText, "one TUNING_FILE is needed");
    const std::string& tuning_path = options.operands[0];
    uint8_t mode = 0;
    // Without the option mode stays 0. It is a uint8_t, so parse_mode has to reject 256 and above
    // instead of letting them wrap.
    if (const std::string* text = options.value("mode"); text != nullptr && !parse_mode(*text, &mode)) {
        return usage_error(kUsageText, "--mode takes a number from 0 to 255");
    }
    std::vector<std::string> looked_in;
    const std::string own_plugin = own_plugin_path(&looked_in);
    // Finding no plug-in of its own matters only when none was named. The search is made in either
    // case, because own_plugin is compared with plugin_path further down.
    if (!options.has("plugin") && own_plugin.empty()) {
        return fail(kExitPlugin, "no plug-in at %s nor at %s; name one with --plugin PATH", looked_in[0].c_str(),
                    looked_in[1].c_str());
    }
    const std::string plugin_path = options.has("plugin") ? *options.value("plugin") : own_plugin;
    // Comes well before the --raw file is written, so a --raw path that is also an input ends the
    // run while that input is still intact.
    if (const int status = declare_host_files(options, tuning_path, plugin_path)) return status;
    // Has to precede the opening of the plug-in: it sets where the Linux layer finds its
    // properties, NVRAM records and mixer controls.
    if (const int status = apply_layer_settings(options)) return status;
    RuleOptions rule_options;
    int status = kExitOk;
    // On failure read_rule_options has put the exit status to return into status.
    if (!read_rule_options(options, kUsageText, &rule_options, &status)) return status;
    const SpeakerProfile* speaker = profile_for_mode(rule_options.speakers, mode);
    // The plug-in's root key is known here only when it is this build's plug-in.
    const std::string foreign_plugin = same_file(plugin_path, own_plugin) ? "" : plugin_path;

    // The bytes the notes and --explain describe, read once, before the plug-in reads them.
    std::string error;
    FileIdentity read_identity;
    TuningFacts facts;
    if (!read_tuning_facts(tuning_path, mode, &facts, &read_identity, &error)) {
        return fail(kExitInput, "%s", error.c_str());
    }
    // Set before the plug-in is opened, so that it already applies to what is logged while the
    // library loads.
    set_log_echo({true, options.has("verbose")});

    KelvPlugin plugin;
    if (kelv_plugin_open(plugin_path.c_str(), &plugin, &error) != 0) {
        // A name without a slash is looked up by the loader, which can settle on a file elsewhere.
        // The message adds that file only when one is known and it differs from what was asked
        // for.
        const std::string found = plugin.file.empty() || plugin.file == plugin_path
                                      ? "" : " (the loader found " + plugin.file + ")";
        return fail(kExitPlugin, "cannot load the plug-in %s%s: %s", plugin_path.c_str(), found.c_str(),
                    error.c_str());
    }
    // Closes the plug-in on each of the many returns below. It is created only after a successful
    // open, so the failure path above does not go through it.
    struct Closer {
        KelvPlugin* plugin;
        ~Closer() { kelv_plugin_close(plugin); }
    } closer{&plugin};

    std::string lib_version, kelv_version;
    if (kelv_get_lib_version(plugin, &lib_version) != 0 ||
        kelv_get_kelv_version(plugin, &kelv_version) != 0) {
        return fail(kExitPlugin, "the plug-in does not report its versions");
    }
    print_error("plug-in %s, version %s, interface %s", plugin_path.c_str(), lib_version.c_str(),
                kelv_version.c_str());
    if (!plugin.unchecked.empty()) print_error("note: %s: %s", plugin.file.c_str(), plugin.unchecked.c_str());
    // What a plug-in of another build enforces, which this tool's own settings do not say,
    // and the NVRAM table library its build names.
    PluginBuildSettings settings;
    // An empty string means that the settings were read. Otherwise the default library name is
    // used, so that the calibration messages and block_sources still have one to work with.
    const std::string settings_fault = read_plugin_build_settings(plugin.file, &settings);
    const std::string table_library = settings_fault.empty() ? settings.nvram_table_library
                                                             : kDefaultNvramTableLibrary;
    // Told only for a plug-in the user named; even then a failed read is reported and the run goes
    // on.
    if (options.has("plugin")) {
        print_error("build settings of %s: %s", plugin.file.c_str(),
                    settings_fault.empty() ? build_settings_summary(settings).c_str()
                                           : ("none read: " + settings_fault).c_str());
    }

    // Zero says only that the arguments were accepted. Whether the signature held and the file
    // parsed is found in the log below.
    if (kelv_load_param(plugin, tuning_path.c_str(), capture_host_log) != 0) {
        return fail(kExitPlugin, "the plug-in refused the load arguments");
    }
    // The plug-in parsed the bytes read above only if the file was neither replaced nor
    // rewritten in between.
    struct stat now;
    // A file that can no longer be examined counts as changed. From here on, this flag decides
    // whether facts may be used to describe what the plug-in loaded.
    const bool unchanged = stat(tuning_path.c_str(), &now) == 0 && identity_of(now) == read_identity;
    if (!unchanged) {
        print_error("note: %s changed while the plug-in loaded it: what this tool says of its lines "
                    "describes the bytes it read before the load, which the plug-in may not have parsed",
                    tuning_path.c_str());
    }
    // A reference and not a copy: lines logged by the later size and block calls appear in it as
    // well, which the test for kApplyFail depends on.
    const std::vector<LogLine>& log = captured_log();
    // Tested before the parse failure, so that a log holding both lines ends with kExitRefused.
    if (find_plugin_line(log, PluginLine::kSigCheckFail) != nullptr) {
        const Refusal refusal = explain_refusal(tuning_path, log, foreign_plugin);
        print_error("the plug-in refused %s: %s", tuning_path.c_str(), refusal.cause.c_str());
        print_error("next: %s", refusal.next_step.c_str());
        return fail(kExitRefused, "(Android log: %s)", quoted_lines(refusal.error_lines).c_str());
    }
    const LintReport& lint = facts.lint;
    if (find_plugin_line(log, PluginLine::kParseFail) != nullptr) {
        for (const LintMessage& message : lint.messages) {
            // Prints the first message whose verdict is a failed read, then stops. For a changed
            // file none is printed, since its line number would belong to other bytes.
            if (message.verdict != LintVerdict::kReadFails || !unchanged) continue;
            print_error("%s:%llu: %s", tuning_path.c_str(), static_cast<unsigned long long>(message.line),
                        message.text.c_str());
            break;
        }
        return fail(kExitReadFails,
                    "%s is not a well-formed tuning file; only the sections before the fault "
                    "were loaded (host log: \"[smartpa_param]parse file Fail\")",
                    tuning_path.c_str());
    }

    uint32_t size = 0;
    if (kelv_query_param_buf_size(plugin, mode, &size, capture_host_log) != 0) {
        return fail(kExitPlugin, "the plug-in refused the size query");
    }
    // Every word printed is read at its offset in the block's layout.
    if (size != PARAM_BLOCK_SIZE) {
        // Checked before the buffer is made, because print_table and block_json take their offsets
        // from variable_table and not from the reported size.
        return fail(kExitPlugin, "the plug-in reports a block of %u bytes, not the %u of the block's layout",
                    size, PARAM_BLOCK_SIZE);
    }
    std::vector<uint8_t> block(size);
    // buf borrows the storage of block, so block must not be resized while buf is in use. Its size
    // goes in as the room available and is compared with the layout again after the call, as the
    // plug-in can change it.
    data_buf_t buf{size, 0, block.data()};
    if (kelv_get_param_block(plugin, mode, &buf, capture_host_log) != 0) {
        return fail(kExitPlugin, "the plug-in delivered no block (see its Android log with --verbose)");
    }
    if (buf.size != PARAM_BLOCK_SIZE) {
        return fail(kExitPlugin, "the plug-in delivered %u bytes, not the %u of the block's layout", buf.size,
                    PARAM_BLOCK_SIZE);
    }
    // The call succeeds even when no section was applied, and this log line is the sign of it.
    // Without the test the block would be printed as if the mode had a section.
    if (find_plugin_line(log, PluginLine::kApplyFail) != nullptr) {
        // The section count comes from the bytes read before the load, so it is quoted only for an
        // unchanged file. Sections are numbered from 0: a count of 3 reads "sections 0 to 2".
        const std::string has = !unchanged           ? "it changed while it was loaded"
                                : lint.sections == 0 ? "it has no section at all"
                                : lint.sections == 1 ? "it has section 0 only"
                                                     : "it has sections 0 to " + std::to_string(lint.sections - 1);
        return fail(kExitNoSection, "%s has no section for mode %u: %s (host log: \"[smartpa_param]apply param fail\")",
                    tuning_path.c_str(), mode, has.c_str());
    }
    const ModeBlock& applied = facts.applied;
    // Both parts are needed: applied matches what the plug-in parsed only if the file is
    // unchanged, and it contains the mode's section only if has_mode is set. When either fails,
    // the notes below are left out.
    const bool have_applied = unchanged && facts.has_mode;
    if (have_applied) {
        const std::string note = passed_over_note(tuning_path, lint, mode);
        if (!note.empty()) print_error("note: %s", note.c_str());
        tell_errors_of_meaning(tuning_path, applied, mode, rule_options);
    }
    tell_nvram_wait(log, table_library);
    // Takes the folder of the file that was really loaded, since plugin_path may be a bare name
    // without a folder.
    const int64_t lid = calibration_lid(folder_of(plugin.file), table_library);
    print_error("calibration value: %s", calibration_summary(log, lid, table_library).c_str());

    // Written before the table or the JSON, so a failed write ends the run with no block on
    // standard output. It also comes before the --explain test, so the file can exist although the
    // run then ends with kExitInput.
    if (const std::string* raw_path = options.value("raw")) {
        const std::string_view bytes(reinterpret_cast<const char*>(block.data()), buf.size);
        if (const int status = write_output(raw_path, bytes)) return status;
    }
    // Stays empty without --explain, which print_table and block_json take as a request to leave
    // the sources out.
    std::vector<Source> sources;
    if (options.has("explain")) {
        // An explanation drawn from other bytes could point to the wrong lines, so it is refused
        // outright, where the notes above are merely skipped.
        if (!have_applied) {
            return fail(kExitInput, "cannot explain the block: %s changed while the plug-in loaded it",
                        tuning_path.c_str());
        }
        // Uses the log of both the load and the block call, so it has to come after
        // kelv_get_param_block.
        sources = block_sources(applied, mode, log, lid, table_library);
    }
    if (options.has("json")) {
        print_output("%s\n", block_json(block.data(), mode, sources, speaker).dump(2).c_str());
    } else {
        print_table(block.data(), sources, mode, speaker);
    }
    return kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
    // The last field of each option tells whether it takes a value: true for mode, plugin and raw,
    // false for the plain switches. The layer options are listed one by one, so another entry in
    // kLayerOptions would have to be added here before this program accepts it.
    const Command host = {"smartpa-host",
                          kUsageText,
                          speaker_option_specs({{"mode", 0, true},
                                                {"plugin", 0, true},
                                                kLayerOptions[0],
                                                kLayerOptions[1],
                                                kLayerOptions[2],
                                                {"explain", 0, false},
                                                {"json", 0, false},
                                                {"raw", 0, true},
                                                {"verbose", 0, false}}),
                          run_host};
    return run_single_command("smartpa-host", host, argc, argv);
}
