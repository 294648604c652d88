// smartpa-selftest: run on the device, it checks the installed plug-in the way the audio
// framework uses it. It loads the plug-in by name with dlopen and binds it, asks both
// versions, loads a tuning file, then asks the block size and the block of one mode, and
// says in plain words how each step went, with the lines the plug-in wrote to the host's
// callback and its log, the build settings the plug-in's file records, where the
// calibration value came from, whether the mixer was read, and the block's words that
// come from the device. It needs neither a crypto library nor the tools' model of the
// block: a refusal is told from the plug-in's own ERROR line.
#include <cerrno>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "captured_log.h"
#include "device_reads.h"
#include "exit_codes.h"
#include "files.h"
#include "kelv_harness.h"
#include "layer_settings.h"
#include "messages.h"
#include "options.h"
#include "param_block.h"
#include "plugin_file.h"
#include "plugin_log.h"
#include "plugin_refusal.h"
#include "shortest_decimal.h"

namespace {

// The exit status list restates the codes run_selftest hands to Report::fail and the precedence
// that fail and is_finding give them, so a new outcome has to be written into this text as well as
// into the code.
const char kUsageText[] =
    "usage: smartpa-selftest [--plugin PATH] [--mode N] [--r0-range LOW-HIGH] [--json]\n"
    "                        [--properties FILE] [--nvram-dir DIR] [--mixer FILE] TUNING_FILE\n"
    "\n"
    "Loads the plug-in as the audio framework does, loads TUNING_FILE (its signature\n"
    "TUNING_FILE.sig beside it), asks for the block size and the block of one mode and\n"
    "says how each step went, with the plug-in's lines, the build settings its file\n"
    "records, the calibration value's source, the mixer's reading and the block's\n"
    "CALIB_DCR, T0, CHIP_REV and VOLUME.\n"
    "\n"
    "  --plugin PATH        the plug-in (default: libaudiosmartpavyn.so, found as the\n"
    "                       framework finds it, on the loader's search path); a file (a\n"
    "                       PATH with '/') is checked before it is loaded, a name once the\n"
    "                       loader has found it\n"
    "  --mode N             task mode whose block is asked for (default 0)\n"
    "  --r0-range LOW-HIGH  the calibration value the NVRAM record must hold, in CALIB_DCR's\n"
    "                       encoding as smartpa-tune decode prints it (a fraction with 24\n"
    "                       fraction bits: 1.5-1.75); the range is the integrator's, no\n"
    "                       meaning of the value is assumed\n"
    "  --json               print the report as one JSON object\n"
    "  --properties FILE    on Linux: system properties (sets SMARTPA_PROPERTIES)\n"
    "  --nvram-dir DIR      on Linux: NVRAM records (sets SMARTPA_NVRAM_DIR)\n"
    "  --mixer FILE         on Linux: a stand-in for card 0's mixer controls (sets\n"
    "                       SMARTPA_MIXER)\n"
    "  --help               this text\n"
    "  --version            the program's name and version\n"
    "\n"
    "Exit status: 0 the block of the mode was delivered with the NVRAM record's\n"
    "calibration value and the mixer's T0 and CHIP_REV; 1 it was delivered, but the\n"
    "calibration value is not the record's (the table library's default, or none);\n"
    "2 bad usage; 3 the properties or mixer file or the NVRAM folder cannot be read;\n"
    "5 the tuning file was refused; 6 its read fails; 7 it has no section for the mode;\n"
    "8 the plug-in cannot be loaded, does not bind, or answers a call wrongly; 9 the\n"
    "mixer could not be read (T0 or CHIP_REV is the built-in value); 10 the NVRAM record\n"
    "holds 0: the amplifier is not calibrated; 11 the calibration value lies outside\n"
    "--r0-range. Of 1, 9, 10 and 11 the first the report tells is the status; any other\n"
    "outranks them.\n";

// Held against the plug-in's answer by exact string equality; a mismatch marks the run as failed
// but does not end it.
constexpr char kInterfaceVersion[] = "KELV_1.9.0";
// Division by a power of two keeps every 32-bit word exact in a double: 25165824 (0x01800000) is
// exactly 1.5.
constexpr double kFractionScale = 16777216.0;  // 2^24: 0x01000000 is 1.0

// Each variable's encoding by name, as the block's layout gives it: --r0-range is read in
// CALIB_DCR's.
namespace encoding_of_variable {
// Each entry of the .def list becomes a constexpr string named after the variable and holding the
// spelling of its encoding. The namespace keeps short names such as T0 out of the scope around it.
#define SMARTPA_VARIABLE(name, count, encoding, ...) constexpr std::string_view name = #encoding;
#include "param_variables.def"
}  // namespace encoding_of_variable
// Stops the build when the layout gives CALIB_DCR another encoding; otherwise judge_calibration
// would go on comparing on the 2^24 scale and give wrong verdicts with no sign of it.
static_assert(encoding_of_variable::CALIB_DCR == "kFraction",
              "--r0-range reads CALIB_DCR as a fraction with 24 fraction bits");

// A fraction as smartpa-tune decode prints it.
std::string fraction_text(int32_t word) {
    // The second argument is the round-trip test a decimal has to pass: scaled by 2^24 and
    // rounded, it must give the same word again. For 25165824 the text 1.5 passes, since 1.5 *
    // 16777216 is that word.
    return shortest_decimal(word / kFractionScale,
                            [word](double x) { return std::nearbyint(x * kFractionScale) == word; });
}

char priority_letter(int priority) {
    // Android's scale runs upward with severity, so fatal (7) shares the E of error (6), and
    // verbose (2) shares the D of debug (3).
    return priority >= 6 ? 'E' : priority == 5 ? 'W' : priority == 4 ? 'I' : 'D';
}

// Gives a JSON array, "[]" for no lines. The priority is read for Android lines alone; a host line
// carries null there, so both kinds have the same members.
std::string lines_json(const std::vector<LogLine>& lines) {
    std::string text;
    for (const LogLine& line : lines) {
        // Text that is still empty marks the first element, which is the one without a comma
        // before it.
        text += std::string(text.empty() ? "" : ", ") + "{\"channel\": " +
                (line.channel == LogChannel::kHost ? "\"host\", \"priority\": null"
                                                   : "\"android\", \"priority\": \"" +
                                                         std::string(1, priority_letter(line.priority)) + "\"") +
                ", \"text\": " + json_string(line.text) + "}";
    }
    return "[" + text + "]";
}

std::string strings_json(const std::vector<std::string>& texts) {
    std::string text;
    // The comma depends on the text gathered so far and not on the item, so an empty item, which
    // still adds its quotes, is separated like the others.
    for (const std::string& item : texts) text += (text.empty() ? "" : ", ") + json_string(item);
    return "[" + text + "]";
}

// The caller must make sure that four bytes exist at offset. run_selftest does so by going on only
// with a block of exactly PARAM_BLOCK_SIZE bytes and by taking its offsets from ParamBlock.
int32_t word(const std::vector<uint8_t>& block, size_t offset) {
    int32_t value;
    // A copy instead of a pointer cast, because the bytes hold no int32_t object; the word is read
    // in the device's own byte order.
    memcpy(&value, block.data() + offset, sizeof(value));
    return value;
}

// True when the plug-in wrote a handler of its own into the slot.
template <typename Handler>
bool bound(Handler handler, int slot) {
    // The handlers have different function types, so they are brought to one pointer type for the
    // comparison, the conversion that dlsym relies on too.
    const void* address = reinterpret_cast<const void*>(handler);
    // A slot counts as unbound in two cases: it is null, or it still holds the harness's sentinel
    // for that slot number. The number passed must therefore be the handler's own slot.
    return address != nullptr && address != kelv_host_sentinel(slot);
}

bool is_finding(int status) {
    // These are the outcomes in which a block did arrive but its calibration value or mixer words
    // are not as wanted. Report::fail lets any other status replace them, so a new code of this
    // kind must be added here.
    return status == kExitFindings || status == kExitMixer || status == kExitUncalibrated ||
           status == kExitOutOfRange;
}

// The report: each step as it goes (text), or gathered into one object (--json). The run's
// status is that of the first step that failed, a finding giving way to a failure.
struct Report {
    explicit Report(bool json) : json(json) {}
    bool in_json() const { return json; }

    // Claims the log lines captured since the previous step, so it has to be called after the
    // plug-in calls it describes and before the next ones; a call made too late would hand its
    // lines to the wrong step.
    void step(const char* name, bool ok, const std::string& detail, const std::vector<std::string>& notes = {}) {
        const std::vector<LogLine>& captured = captured_log();
        // With seen at 3 and five lines captured, this step gets the lines at index 3 and 4, and
        // seen moves on to 5.
        const std::vector<LogLine> lines(captured.begin() + static_cast<std::ptrdiff_t>(seen), captured.end());
        seen = captured.size();
        // In JSON mode nothing is printed here: the step is added to the text that finish() puts
        // out as one object.
        if (json) {
            steps += std::string(steps.empty() ? "" : ", ") + "{\"name\": " + json_string(name) +
                     ", \"ok\": " + (ok ? "true" : "false") + ", \"detail\": " + json_string(detail) +
                     ", \"notes\": " + strings_json(notes) + ", \"lines\": " + lines_json(lines) + "}";
            return;
        }
        printf("%s: %s, %s\n", name, ok ? "ok" : "FAILED", detail.c_str());
        for (const std::string& note : notes) printf("    %s\n", note.c_str());
        for (const LogLine& line : lines) {
            if (line.channel == LogChannel::kHost) {
                printf("    host callback: %s\n", line.text.c_str());
            } else {
                printf("    android log %c: %s\n", priority_letter(line.priority), line.text.c_str());
            }
        }
    }
    // A line of its own in the text (label: text), a member of the object in JSON.
    void fact(const char* label, const std::string& text, const char* name, const std::string& value) {
        // Only one pair of arguments is used in each mode, so a caller may leave value empty when
        // the report is text, as the calibration fact does.
        if (json) {
            member(name, value);
        } else {
            printf("%s: %s\n", label, text.c_str());
        }
    }
    // A member of the object in JSON, value its JSON text; nothing in the text.
    void member(const char* name, const std::string& value) {
        // The name is quoted here but the value goes in as it stands, so callers pass strings
        // through json_string first. Members appear after "steps", in the order of the calls.
        if (json) fields.push_back(json_string(name) + ": " + value);
    }
    // Only records the outcome; it neither prints nor ends the run, so a caller that cannot go on
    // returns finish() itself.
    void fail(int code, const std::string& why) {
        // The first code stays, with one exception: a failure replaces a finding. After 1, a 9
        // changes nothing; after 1, an 8 takes over; after 5, a 1 is ignored. The reason text
        // moves together with the code.
        if (status == kExitOk || (is_finding(status) && !is_finding(code))) {
            status = code;
            result = why;
        }
    }
    // Once a Report exists, run_selftest has to leave through here on every path: in JSON mode
    // this is the only place that prints, and in text mode it writes the closing result line.
    int finish() {
        if (json) {
            std::string text = "{\"steps\": [" + steps + "]";
            for (const std::string& field : fields) text += ", " + field;
            text += ", \"result\": " + json_string(result) + ", \"status\": " + std::to_string(status) + "}";
            print_output("%s\n", text.c_str());
        } else {
            printf("result: %s (exit status %d)\n", result.c_str(), status);
        }
        return status;
    }

private:
    bool json;
    int status = kExitOk;
    // Stands as the closing line only when no call of fail() has replaced it.
    std::string result = "the plug-in works as the audio framework uses it";
    size_t seen = 0;                  // captured lines already given to a step
    // The step objects joined by commas, without the brackets, which finish() adds.
    std::string steps;
    std::vector<std::string> fields;  // the JSON object's members, "\"name\": value"
};

std::string settings_json(const PluginBuildSettings& settings) {
    // The string members use a bare %s because json_string brings the quotes. The temporaries
    // behind the c_str() pointers live until the whole call has returned, so the pointers hold
    // while the text is formatted.
    return format_text("{\"product\": %s, \"min_security_version\": %u, \"min_key_version\": %u, "
                       "\"allow_unscoped\": %s, \"require_payload_digest\": %s, \"root_key_sha256\": %s, "
                       "\"nvram_table_library\": %s}",
                       json_string(settings.product).c_str(), settings.min_security_version,
                       settings.min_key_version, settings.allow_unscoped ? "true" : "false",
                       settings.require_payload_digest ? "true" : "false",
                       json_string(settings.root_key_sha256).c_str(),
                       json_string(settings.nvram_table_library).c_str());
}

// What the NVRAM read gave, held to the range when one is given.
struct Calibration {
    CalibrationSource source;
    // To be tested before value is used: 0 cannot stand for "none found", since it is also what
    // the record of an uncalibrated amplifier holds.
    bool has_value = false;
    int32_t value = 0;
    bool not_calibrated = false;  // the record holds 0
    const char* verdict = "";     // "within", "below", "above", or "" when not held to a range
};

// Works from the captured lines alone and never from the block. The caller passes just the lines
// of the block call, so that the verdict belongs to that block.
Calibration judge_calibration(const std::vector<LogLine>& lines, const std::string& table_library,
                              bool ranged, double low, double high) {
    Calibration calibration;
    calibration.source = calibration_source(lines, table_library);
    calibration.has_value = calibration_value(lines, &calibration.value);
    // A value counts as the amplifier's own only if the lines both name the record as its source
    // and give the value. A table default is neither called uncalibrated nor held to the range.
    const bool from_record = calibration.source.kind == CalibrationSource::Kind::kRecord && calibration.has_value;
    calibration.not_calibrated = from_record && plugin_logged(lines, PluginLine::kAmpNotCalibrated);
    // An uncalibrated record skips the range, so that it is reported as such and not as "below".
    if (ranged && from_record && !calibration.not_calibrated) {
        const double fraction = calibration.value / kFractionScale;
        // Both ends belong to the range. With 1.5-1.75, the words 25165824 (1.5) and 29360128
        // (1.75) are "within", while 29360129 is "above".
        calibration.verdict = fraction < low ? "below" : fraction > high ? "above" : "within";
    }
    return calibration;
}

// Goes through the framework's calls in order and returns early only where the next step would
// have nothing to work on. A wrong version, a refused tuning file or a missing section is recorded
// and the run goes on, so the report still shows what the plug-in delivers in that state.
int run_selftest(const Options& options) {
    if (options.operands.size() != 1) {
        return usage_error(kUsageText, "smartpa-selftest takes one TUNING_FILE");
    }
    const std::string& tuning_path = options.operands[0];
    // The limit of 255 matters because the mode is narrowed to uint8_t in the calls below: 256
    // would turn into mode 0 there.
    long mode = 0;
    if (const std::string* text = options.value("mode");
        text != nullptr && !parse_number(*text, 0, 255, &mode)) {
        return usage_error(kUsageText, "--mode takes a number from 0 to 255");
    }
    // Low and high mean something only while range is not null; that pointer, not the numbers,
    // tells whether a range was given.
    double low = 0, high = 0;
    const std::string* range = options.value("r0-range");
    if (range != nullptr && !parse_decimal_range(*range, &low, &high)) {
        return usage_error(kUsageText, "--r0-range takes LOW-HIGH, two plain decimals, LOW at most HIGH: 1.5-1.75");
    }
    // Comes before the plug-in is opened, so that the properties, NVRAM folder and mixer file
    // named on the command line are in force for whatever the plug-in reads. A nonzero status ends
    // the run before a report is begun.
    if (const int status = apply_layer_settings(options)) return status;
    // The default has no '/', which is what makes dlopen search the loader's path for it.
    const std::string plugin_path =
        options.has("plugin") ? *options.value("plugin") : "libaudiosmartpavyn.so";
    Report run(options.has("json"));

    KelvPlugin plugin;
    std::string error;
    // Four kinds of result are told apart: -2 when dlopen fails, -ENOEXEC when the file is
    // refused, 0 for success, and any other value for a library that loaded but could not be
    // bound. The last is dealt with only after the build settings are reported.
    const int opened = kelv_plugin_open(plugin_path.c_str(), &plugin, &error);
    // Recorded before the result is looked at, so that the JSON names the requested plug-in even
    // when loading fails; "file" is null when no path was found.
    run.member("plugin", "{\"requested\": " + json_string(plugin_path) + ", \"file\": " +
                             (plugin.file.empty() ? "null" : json_string(plugin.file)) + "}");
    if (opened == -2) {
        run.step("load the plug-in", false, "dlopen(\"" + plugin_path + "\") failed: " + error);
        run.fail(kExitPlugin,
                 "the plug-in cannot be loaded: install it on the vendor library path, with its libraries");
        return run.finish();
    }
    // When the refused file is the very path that was asked for, it was turned down before
    // loading; otherwise the loader had already found and loaded it by name, and the detail says
    // so.
    if (opened == -ENOEXEC) {
        run.step("load the plug-in", false,
                 plugin.file == plugin_path
                     ? plugin_path + " is not loaded: " + error
                     : "dlopen(\"" + plugin_path + "\") loaded " + plugin.file + ", which is refused: " + error);
        run.fail(kExitPlugin, "the file is no plug-in this program can load");
        return run.finish();
    }
    // Also reached when binding failed, since the library itself did load. Text in unchecked
    // becomes a note and does not fail the step.
    run.step("load the plug-in", true, "dlopen(\"" + plugin_path + "\") loaded " + plugin.file,
             plugin.unchecked.empty() ? std::vector<std::string>{} : std::vector<std::string>{"note: " + plugin.unchecked});
    // Closes the plug-in on every return from here on. It is declared after plugin and so is
    // destroyed first, while the structure it points to still exists.
    struct Closer {
        KelvPlugin* plugin;
        ~Closer() { kelv_plugin_close(plugin); }
    } closer{&plugin};

    // What the build enforces, from the file itself: no log of the build is needed.
    PluginBuildSettings settings;
    // An empty string means success. The path is the one the loader resolved, not the name asked
    // for. Unreadable settings are shown as a fact and leave the exit status alone.
    const std::string settings_fault = read_plugin_build_settings(plugin.file, &settings);
    const bool have_settings = settings_fault.empty();
    run.fact("build settings",
             have_settings ? build_settings_summary(settings) : "none read from " + plugin.file + ": " + settings_fault,
             "build_settings", have_settings ? settings_json(settings) : "null");
    // Without settings the default library name stands in, so the source of the calibration value
    // can still be looked for.
    const std::string table_library = have_settings ? settings.nvram_table_library : kDefaultNvramTableLibrary;

    if (opened != 0) {
        run.step("bind", false, error);
        run.fail(kExitPlugin, "the library is not the plug-in: it has no dynamic_link_kelv_assign_lib_fp");
        return run.finish();
    }
    const kelv_lib_api_t& api = plugin.api;
    // These five slots are the plug-in's to fill, and the numbers must match the position of each
    // handler, because bound() compares with the sentinel of that slot.
    const bool slots_bound = bound(api.get_lib_version, 0) && bound(api.load_param, 24) &&
                             bound(api.query_param_buf_size_by_custom_info, 25) &&
                             bound(api.parsing_param_file_by_custom_info, 26) &&
                             bound(api.get_kelv_version, 29);
    // The opposite test: here the slots must not have changed, as the host's own functions live in
    // them.
    const bool host_slots_kept = kelv_plugin_host_slots_untouched(plugin);
    run.step(
        "bind", slots_bound && host_slots_kept,
        !slots_bound ? "dynamic_link_kelv_assign_lib_fp left one of the slots 0, 24, 25, 26 and 29 empty"
        : !host_slots_kept
            ? "dynamic_link_kelv_assign_lib_fp wrote slots that belong to the host"
            : "dynamic_link_kelv_assign_lib_fp filled slots 0, 24, 25, 26 and 29 and left the host's alone");
    // Ends the run because the later steps call through these slots, and an unfilled one holds no
    // handler of the plug-in.
    if (!slots_bound || !host_slots_kept) {
        run.fail(kExitPlugin, "the plug-in does not bind as the framework expects");
        return run.finish();
    }

    std::string lib_version, kelv_version;
    const int lib_rc = kelv_get_lib_version(plugin, &lib_version);
    const int kelv_rc = kelv_get_kelv_version(plugin, &kelv_version);
    // The interface version must match exactly, while the library's own version is only shown. The
    // interface text is compared only after both queries returned 0.
    const bool versions_ok = lib_rc == 0 && kelv_rc == 0 && kelv_version == kInterfaceVersion;
    run.step(
        "versions", versions_ok,
        lib_rc != 0 || kelv_rc != 0
            ? format_text("the version queries returned %d (library) and %d (interface)", lib_rc, kelv_rc)
            : "library " + lib_version + ", interface " + kelv_version +
                  (versions_ok ? "" : std::string(", not the framework's ") + kInterfaceVersion));
    // The run goes on, but kExitPlugin is no finding, so it stays the exit status whatever the
    // later steps report.
    if (!versions_ok) {
        run.fail(kExitPlugin,
                 "the plug-in does not speak the framework's interface " + std::string(kInterfaceVersion));
    }

    // The return code covers only the arguments. Whether the file was accepted is told by the
    // lines the plug-in logs, so a 0 here still leads to the checks for a refusal and a failed
    // read.
    const int load_rc = kelv_load_param(plugin, tuning_path.c_str(), capture_host_log);
    // Has to remain a reference to the growing log: the block and mixer steps below look in it for
    // lines that are written later.
    const std::vector<LogLine>& log = captured_log();
    if (load_rc != 0) {
        run.step("load the tuning file", false, format_text("the plug-in refused the call with %d", load_rc));
        run.fail(kExitPlugin, "the plug-in refused the load's arguments");
    } else if (find_plugin_line(log, PluginLine::kSigCheckFail) != nullptr) {
        // With no settings read, the key digest is passed as an empty string.
        const Refusal refusal = describe_refusal(tuning_path, log, have_settings ? settings.root_key_sha256 : "");
        run.step("load the tuning file", false, "refused: " + refusal.cause, {"next: " + refusal.next_step});
        // No return here: the size and the block are still asked for, and a later kExitNoSection
        // or calibration finding cannot displace this status.
        run.fail(kExitRefused,
                 "the tuning file is refused: until a load passes, every block is all zero but for the "
                 "device's words");
    } else if (find_plugin_line(log, PluginLine::kParseFail) != nullptr) {
        run.step("load the tuning file", false,
                 tuning_path + " verified, but its read fails: only the sections before the fault are kept");
        run.fail(kExitReadFails, "the tuning file is not well formed: smartpa-tune lint lists its faults");
    } else {
        run.step("load the tuning file", true,
                 tuning_path + " verified and read (the parser's record lines are on standard error)");
    }

    // Asked after the load, as the framework asks it for each task.
    uint32_t size = 0;
    const int size_rc =
        kelv_query_param_buf_size(plugin, static_cast<uint8_t>(mode), &size, capture_host_log);
    // Exact equality is needed, not just enough room, since the words are later read at the
    // offsets of ParamBlock.
    const bool size_ok = size_rc == 0 && size == PARAM_BLOCK_SIZE;
    run.step(
        "block size", size_ok,
        size_rc != 0
            ? format_text("the query returned %d", size_rc)
            : format_text("%u bytes%s", size,
                          size_ok ? "" : format_text(", not the algorithm's %u", PARAM_BLOCK_SIZE).c_str()));
    // Nothing further can be done with another size: the buffer is allocated from it, and word()
    // would read at offsets that may lie outside it.
    if (!size_ok) {
        run.fail(kExitPlugin, "the plug-in does not report the block size of the algorithm");
        return run.finish();
    }

    // Starts out all zero and owns the memory; buf only points into it, so the vector must not be
    // resized while buf is in use.
    std::vector<uint8_t> block(size);
    data_buf_t buf{size, 0, block.data()};
    // Taken right before the call to separate its lines from the load's. With 12 lines before and
    // 17 after, block_lines holds the last five.
    const size_t before_block = log.size();
    const int block_rc = kelv_get_param_block(plugin, static_cast<uint8_t>(mode), &buf, capture_host_log);
    const std::vector<LogLine> block_lines(log.begin() + static_cast<std::ptrdiff_t>(before_block),
                                           log.end());
    // A return of 0 is not enough; the delivered size must also be the full block before any word
    // is read from it.
    if (block_rc != 0 || buf.size != PARAM_BLOCK_SIZE) {
        run.step("block", false,
                 format_text("the plug-in returned %d and delivered %u bytes", block_rc, buf.size));
        run.fail(kExitPlugin, "the plug-in delivered no block");
        return run.finish();
    }
    // Searches only the lines of this call. There are three outcomes: applied, an explicit failure
    // to apply because the section is missing, or neither line, which the detail puts down to the
    // refused file.
    const bool applied = find_plugin_line(block_lines, PluginLine::kApplyOk) != nullptr;
    run.step("block", applied,
             applied ? format_text("%u bytes, section %ld of the tuning file applied over the defaults",
                                   buf.size, mode)
             : find_plugin_line(block_lines, PluginLine::kApplyFail) != nullptr
                 ? format_text("%u bytes, but the tuning file has no section %ld: no defaults, no section",
                               buf.size, mode)
                 : format_text("%u bytes, nothing applied since the tuning file was refused", buf.size));
    // After a refused load the status is already kExitRefused, and fail() keeps it, so this
    // message shows only when the load itself passed.
    if (!applied) run.fail(kExitNoSection, format_text("the tuning file has no section for mode %ld", mode));

    // The NVRAM table library lies beside the plug-in, or on the same search path.
    const int64_t lid = calibration_lid(folder_of(plugin.file), table_library);
    const Calibration calibration = judge_calibration(block_lines, table_library, range != nullptr, low, high);
    std::string summary = calibration_summary(block_lines, lid, table_library);
    if (range != nullptr) {
        // An empty verdict means the value was not compared, so the summary says why instead of
        // showing a number that is not the amplifier's.
        summary += *calibration.verdict != '\0'
                       ? format_text("; %s on the 24-fraction-bit scale, %s --r0-range %s",
                                     fraction_text(calibration.value).c_str(), calibration.verdict, range->c_str())
                       : std::string("; not held to --r0-range: it is not the amplifier's own value");
    }
    // Indexed by the number of CalibrationSource::Kind, so the order must follow that enum, and a
    // new kind needs its name here.
    static const char* const kSourceNames[] = {"record", "table-default", "none"};
    const auto calibration_json = [&] {
        // Seventeen significant digits are enough to give back the exact double, so a reader of
        // the JSON gets the same limits that were used for the verdict.
        return format_text(
            "{\"source\": \"%s\", \"value\": %s, \"lid\": %s, \"table_library\": %s, \"why\": %s, "
            "\"not_calibrated\": %s, \"r0_range\": %s, \"summary\": %s}",
            kSourceNames[static_cast<int>(calibration.source.kind)],
            calibration.has_value ? std::to_string(calibration.value).c_str() : "null",
            lid >= 0 ? std::to_string(lid).c_str() : "null", json_string(table_library).c_str(),
            json_string(calibration.source.why).c_str(), calibration.not_calibrated ? "true" : "false",
            range == nullptr ? "null"
                             : format_text("{\"low\": %.17g, \"high\": %.17g, \"verdict\": %s}", low, high,
                                           *calibration.verdict != '\0' ? json_string(calibration.verdict).c_str()
                                                                        : "null")
                                   .c_str(),
            json_string(summary).c_str());
    };
    // Its JSON is built for --json alone.
    run.fact("calibration value", summary, "calibration", run.in_json() ? calibration_json() : "");
    // The branches exclude each other, so the calibration adds at most one finding. The source is
    // settled first, because the uncalibrated and range results have meaning only for a value from
    // the record.
    if (calibration.source.kind == CalibrationSource::Kind::kNone) {
        run.fail(kExitFindings, "the block was delivered, but without a calibration value: CALIB_DCR is -1");
    } else if (calibration.source.kind != CalibrationSource::Kind::kRecord) {
        run.fail(kExitFindings,
                 "the block was delivered, but its calibration value is not the NVRAM record's");
    } else if (calibration.not_calibrated) {
        run.fail(kExitUncalibrated,
                 "the block was delivered, but the NVRAM record holds 0: the amplifier is not calibrated");
    } else if (strcmp(calibration.verdict, "within") != 0 && *calibration.verdict != '\0') {
        // An empty verdict, meaning no range or no comparison, must not count as out of range,
        // hence the second test.
        run.fail(kExitOutOfRange, format_text("the block was delivered, but its calibration value, %s, lies %s "
                                              "--r0-range %s",
                                              fraction_text(calibration.value).c_str(), calibration.verdict,
                                              range->c_str()));
    }

    // The mixer is read once, by the first load that passes or else by this block.
    std::vector<std::string> t0_reading, chip_reading;
    // Searches the whole log and not block_lines, because the reading may have been logged during
    // the load. Element 0 of each list is used below only where its flag is true.
    const bool t0_read = plugin_logged(log, PluginLine::kT0Coeff, &t0_reading);
    const bool chip_read = plugin_logged(log, PluginLine::kChipRev, &chip_reading);
    // Chip_Rev is read only after T0_SEL: the first control not read is the one that failed.
    const std::string failure = t0_read && chip_read ? "" : mixer_failure(log, t0_read ? "Chip_Rev" : "T0_SEL");
    // The initial values of ParamBlock are the built-in ones, so the messages take the numbers
    // from here and follow any change to the layout.
    const ParamBlock built_in{};
    run.step("mixer", t0_read && chip_read,
             t0_read && chip_read
                 ? "card 0's T0_SEL reads " + t0_reading[0] + " and its Chip_Rev " + chip_reading[0]
             : t0_read ? "card 0's T0_SEL reads " + t0_reading[0] + ", but " + failure +
                             format_text(": CHIP_REV keeps its built-in value %d", built_in.CHIP_REV)
                       : failure + format_text(": T0 and CHIP_REV keep their built-in values %d and %d",
                                               built_in.T0, built_in.CHIP_REV));
    // The readings go in without quotes, as JSON numbers, just as the plug-in logged them.
    run.member("mixer", format_text("{\"t0_sel\": %s, \"chip_rev\": %s}", t0_read ? t0_reading[0].c_str() : "null",
                                    chip_read ? chip_reading[0].c_str() : "null"));
    if (!t0_read || !chip_read) {
        // Being a finding, this gives way to a calibration finding recorded just before: 1
        // followed by 9 leaves the status at 1.
        run.fail(kExitMixer, "the block was delivered, but the mixer could not be read: T0 or CHIP_REV is the "
                             "built-in value, not the amplifier's");
    }

    // One row of the closing table: the value as it stands in the block, beside a text telling
    // where it came from.
    struct Word {
        const char* name;
        int32_t value;
        std::string source;
    };
    const int32_t volume = word(block, offsetof(ParamBlock, VOLUME));
    // The values are taken from the block and not worked out from the readings, so the two can be
    // compared: a T0_SEL of 8 should stand beside a T0 of 30. A VOLUME word of 16777216 shows as
    // 1.00.
    const Word words[] = {
        {"CALIB_DCR", word(block, offsetof(ParamBlock, CALIB_DCR)),
         calibration.not_calibrated ? "as applied: the amplifier is not calibrated"
                                    : calibration_source_text(calibration.source, lid)},
        {"T0", word(block, offsetof(ParamBlock, T0)),
         t0_read ? "mixer T0_SEL = " + t0_reading[0] + ", plus 22" : "built-in value (" + failure + ")"},
        {"CHIP_REV", word(block, offsetof(ParamBlock, CHIP_REV)),
         chip_read ? "mixer Chip_Rev = " + chip_reading[0] : "built-in value (" + failure + ")"},
        {"VOLUME", volume,
         format_text("%.2f on the 2^-24 scale, %s", volume / kFractionScale,
                     calibration.not_calibrated ? "set by the uncalibrated-amplifier rule"
                     : applied                  ? "from the section or the defaults"
                                                : "nothing applied")},
    };
    std::string words_json;
    if (!run.in_json()) printf("the block's words from the device:\n");
    for (const Word& w : words) {
        if (run.in_json()) {
            // The cast gives %X the unsigned type it expects, so a CALIB_DCR of -1 appears as
            // 0xFFFFFFFF. The names need no escaping, being plain identifiers.
            words_json += format_text("%s\"%s\": {\"value\": %d, \"hex\": \"0x%08X\", \"source\": %s}",
                                      words_json.empty() ? "" : ", ", w.name, w.value,
                                      static_cast<uint32_t>(w.value), json_string(w.source).c_str());
        } else {
            // The widths fit the longest entries: CALIB_DCR has nine characters, and -2147483648
            // has eleven.
            printf("  %-9s = %11d (0x%08X)  %s\n", w.name, w.value, static_cast<uint32_t>(w.value),
                   w.source.c_str());
        }
    }
    run.member("words", "{" + words_json + "}");
    return run.finish();
}

}  // namespace

// The buffering is set before anything else because setvbuf has to come before the first output on
// the stream.
int main(int argc, char** argv) {
    // Each line reaches the screen as it is written, in order with the parser's lines.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    // The names must match those run_selftest looks up with value() and has(). The flag at the end
    // of an entry tells whether the option takes a value, which json alone of these four does not.
    const Command selftest = {"smartpa-selftest",
                              kUsageText,
                              {{"mode", 0, true},
                               {"plugin", 0, true},
                               {"r0-range", 0, true},
                               {"json", 0, false},
                               kLayerOptions[0],
                               kLayerOptions[1],
                               kLayerOptions[2]},
                              run_selftest};
    // The status that run_selftest returns through Report::finish becomes the exit status of the
    // program.
    return run_single_command("smartpa-selftest", selftest, argc, argv);
}
