// smartpa-selftest: run on the device, it checks the installed plug-in the way the audio
// framework uses it. It loads the plug-in by name with dlopen and binds it, asks both
// versions and the block size, loads a tuning file and asks for the block of one mode,
// and says in plain words how each step went, with the lines the plug-in wrote to the
// host's callback and its log, where the calibration value came from, and the block's
// words that come from the device.
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "captured_log.h"
#include "device_reads.h"
#include "exit_codes.h"
#include "files.h"
#include "kelv_harness.h"
#include "messages.h"
#include "options.h"
#include "param_block.h"
#include "plugin_log.h"

namespace {

const char kUsageText[] =
    "usage: smartpa-selftest [--plugin PATH] [--mode N] TUNING_FILE\n"
    "\n"
    "Loads the plug-in as the audio framework does, loads TUNING_FILE (its signature\n"
    "TUNING_FILE.sig beside it), asks for the block of one mode and says how each step\n"
    "went, with the plug-in's lines, the calibration value's source and the block's\n"
    "CALIB_DCR, T0, CHIP_REV and VOLUME.\n"
    "\n"
    "  --plugin PATH   the plug-in (default: libaudiosmartpavyn.so, found as the\n"
    "                  framework finds it, on the loader's search path); a file (a\n"
    "                  PATH with '/') is checked before it is loaded, a name once the\n"
    "                  loader has found it\n"
    "  --mode N        task mode whose block is asked for (default 0)\n"
    "  --help          this text\n"
    "  --version       the program's name and version\n"
    "\n"
    "Exit status: 0 the block of the mode was delivered with the NVRAM record's\n"
    "calibration value; 1 it was delivered, but the calibration value is not the\n"
    "record's; 2 bad usage; 5 the tuning file was refused; 6 its read fails; 7 it has no\n"
    "section for the mode; 8 the plug-in cannot be loaded, does not bind, or answers a\n"
    "call wrongly.\n";

constexpr char kInterfaceVersion[] = "KELV_1.9.0";

// Prints the plug-in's lines captured since *seen, indented under the step they belong to.
void print_new_lines(size_t* seen) {
    const std::vector<LogLine>& lines = captured_log();
    for (; *seen < lines.size(); ++*seen) {
        const LogLine& line = lines[*seen];
        if (line.channel == LogChannel::kHost) {
            printf("    host callback: %s\n", line.text.c_str());
        } else {
            const char priority = line.priority >= 6   ? 'E'
                                  : line.priority == 5 ? 'W'
                                  : line.priority == 4 ? 'I'
                                                       : 'D';
            printf("    android log %c: %s\n", priority, line.text.c_str());
        }
    }
}

int32_t word(const std::vector<uint8_t>& block, size_t offset) {
    int32_t value;
    memcpy(&value, block.data() + offset, sizeof(value));
    return value;
}

void print_word(const char* name, int32_t value, const std::string& source) {
    printf("  %-9s = %11d (0x%08X)  %s\n", name, value, static_cast<uint32_t>(value), source.c_str());
}

// True when the plug-in wrote a handler of its own into the slot.
template <typename Handler>
bool bound(Handler handler, int slot) {
    const void* address = reinterpret_cast<const void*>(handler);
    return address != nullptr && address != kelv_host_sentinel(slot);
}

// Where T0 or CHIP_REV came from: the mixer's reading, or the built-in value and why.
std::string mixer_source(const std::vector<LogLine>& lines, PluginLine read_line, const char* control) {
    std::vector<std::string> reading;
    if (find_plugin_line(lines, read_line, &reading) != nullptr) {
        return format_text("mixer %s = %s%s", control, reading[0].c_str(),
                           read_line == PluginLine::kT0Coeff ? ", plus 22" : "");
    }
    const bool t0_read = find_plugin_line(lines, PluginLine::kT0Coeff) != nullptr;
    return "built-in value (" + mixer_failure(lines, t0_read ? control : "T0_SEL") + ")";
}

// The step's outcome; the run's status is that of the first step that did not go well.
struct Run {
    int status = kExitOk;
    std::string result = "the plug-in works as the audio framework uses it";

    void step(const char* name, bool ok, const std::string& detail) {
        printf("%s: %s, %s\n", name, ok ? "ok" : "FAILED", detail.c_str());
    }
    void fail(int code, const std::string& why) {
        if (status == kExitOk || (status == kExitFindings && code != kExitFindings)) {
            status = code;
            result = why;
        }
    }
};

int finish(const Run& run) {
    printf("result: %s (exit status %d)\n", run.result.c_str(), run.status);
    return run.status;
}

int run_selftest(const Options& options) {
    if (options.operands.size() != 1) {
        return usage_error(kUsageText, "smartpa-selftest takes one TUNING_FILE");
    }
    const std::string& tuning_path = options.operands[0];
    long mode = 0;
    if (const std::string* text = options.value("mode");
        text != nullptr && !parse_number(*text, 0, 255, &mode)) {
        return usage_error(kUsageText, "--mode takes a number from 0 to 255");
    }
    const std::string plugin_path =
        options.has("plugin") ? *options.value("plugin") : "libaudiosmartpavyn.so";
    Run run;
    size_t seen = 0;

    KelvPlugin plugin;
    std::string error;
    const int opened = kelv_plugin_open(plugin_path.c_str(), &plugin, &error);
    if (opened == -2) {
        run.step("load the plug-in", false, "dlopen(\"" + plugin_path + "\") failed: " + error);
        run.fail(kExitPlugin,
                 "the plug-in cannot be loaded: install it on the vendor library path, with its libraries");
        return finish(run);
    }
    if (opened == -ENOEXEC) {
        run.step("load the plug-in", false,
                 plugin.file == plugin_path
                     ? plugin_path + " is not loaded: " + error
                     : "dlopen(\"" + plugin_path + "\") loaded " + plugin.file + ", which is refused: " + error);
        run.fail(kExitPlugin, "the file is no plug-in this program can load");
        return finish(run);
    }
    run.step("load the plug-in", true, "dlopen(\"" + plugin_path + "\") loaded " + plugin.file);
    if (!plugin.unchecked.empty()) printf("    note: %s\n", plugin.unchecked.c_str());
    struct Closer {
        KelvPlugin* plugin;
        ~Closer() { kelv_plugin_close(plugin); }
    } closer{&plugin};
    if (opened != 0) {
        run.step("bind", false, error);
        run.fail(kExitPlugin, "the library is not the plug-in: it has no dynamic_link_kelv_assign_lib_fp");
        return finish(run);
    }
    const kelv_lib_api_t& api = plugin.api;
    const bool slots_bound = bound(api.get_lib_version, 0) && bound(api.load_param, 24) &&
                             bound(api.query_param_buf_size_by_custom_info, 25) &&
                             bound(api.parsing_param_file_by_custom_info, 26) &&
                             bound(api.get_kelv_version, 29);
    const bool host_slots_kept = kelv_plugin_host_slots_untouched(plugin);
    run.step(
        "bind", slots_bound && host_slots_kept,
        !slots_bound ? "dynamic_link_kelv_assign_lib_fp left one of the slots 0, 24, 25, 26 and 29 empty"
        : !host_slots_kept
            ? "dynamic_link_kelv_assign_lib_fp wrote slots that belong to the host"
            : "dynamic_link_kelv_assign_lib_fp filled slots 0, 24, 25, 26 and 29 and left the host's alone");
    if (!slots_bound || !host_slots_kept) {
        run.fail(kExitPlugin, "the plug-in does not bind as the framework expects");
        return finish(run);
    }

    std::string lib_version, kelv_version;
    const int lib_rc = kelv_get_lib_version(plugin, &lib_version);
    const int kelv_rc = kelv_get_kelv_version(plugin, &kelv_version);
    const bool versions_ok = lib_rc == 0 && kelv_rc == 0 && kelv_version == kInterfaceVersion;
    run.step(
        "versions", versions_ok,
        lib_rc != 0 || kelv_rc != 0
            ? format_text("the version queries returned %d (library) and %d (interface)", lib_rc, kelv_rc)
            : "library " + lib_version + ", interface " + kelv_version +
                  (versions_ok ? "" : std::string(", not the framework's ") + kInterfaceVersion));
    if (!versions_ok) {
        run.fail(kExitPlugin,
                 "the plug-in does not speak the framework's interface " + std::string(kInterfaceVersion));
    }

    const int load_rc = kelv_load_param(plugin, tuning_path.c_str(), capture_host_log);
    const std::vector<LogLine>& log = captured_log();
    if (load_rc != 0) {
        run.step("load the tuning file", false, format_text("the plug-in refused the call with %d", load_rc));
        run.fail(kExitPlugin, "the plug-in refused the load's arguments");
    } else if (find_plugin_line(log, PluginLine::kSigCheckFail) != nullptr) {
        run.step(
            "load the tuning file", false,
            tuning_path + " refused: its signature check failed, for the reason of the ERROR line below "
                          "(docs/android.md, \"Log lines in logcat\", says what it means and what to do)");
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
    print_new_lines(&seen);

    uint32_t size = 0;
    const int size_rc =
        kelv_query_param_buf_size(plugin, static_cast<uint8_t>(mode), &size, capture_host_log);
    const bool size_ok = size_rc == 0 && size == PARAM_BLOCK_SIZE;
    run.step(
        "block size", size_ok,
        size_rc != 0
            ? format_text("the query returned %d", size_rc)
            : format_text("%u bytes%s", size,
                          size_ok ? "" : format_text(", not the algorithm's %u", PARAM_BLOCK_SIZE).c_str()));
    print_new_lines(&seen);
    if (!size_ok) {
        run.fail(kExitPlugin, "the plug-in does not report the block size of the algorithm");
        return finish(run);
    }

    std::vector<uint8_t> block(size);
    data_buf_t buf{size, 0, block.data()};
    const size_t before_block = log.size();
    const int block_rc = kelv_get_param_block(plugin, static_cast<uint8_t>(mode), &buf, capture_host_log);
    const std::vector<LogLine> block_lines(log.begin() + static_cast<std::ptrdiff_t>(before_block),
                                           log.end());
    if (block_rc != 0 || buf.size != PARAM_BLOCK_SIZE) {
        run.step("block", false,
                 format_text("the plug-in returned %d and delivered %u bytes", block_rc, buf.size));
        print_new_lines(&seen);
        run.fail(kExitPlugin, "the plug-in delivered no block");
        return finish(run);
    }
    const bool applied = find_plugin_line(block_lines, PluginLine::kApplyOk) != nullptr;
    run.step("block", applied,
             applied ? format_text("%u bytes, section %ld of the tuning file applied over the defaults",
                                   buf.size, mode)
             : find_plugin_line(block_lines, PluginLine::kApplyFail) != nullptr
                 ? format_text("%u bytes, but the tuning file has no section %ld: no defaults, no section",
                               buf.size, mode)
                 : format_text("%u bytes, nothing applied since the tuning file was refused", buf.size));
    print_new_lines(&seen);
    if (!applied) run.fail(kExitNoSection, format_text("the tuning file has no section for mode %ld", mode));

    // The NVRAM table library lies beside the plug-in, on the same search path.
    const int64_t lid = calibration_lid(folder_of(plugin.file));
    const CalibrationSource calibration = calibration_source(block_lines);
    printf("calibration value: %s\n", calibration_summary(block_lines, lid).c_str());
    if (calibration.kind == CalibrationSource::Kind::kNone) {
        run.fail(kExitFindings, "the block was delivered, but without a calibration value: CALIB_DCR is -1");
    } else if (calibration.kind != CalibrationSource::Kind::kRecord) {
        run.fail(kExitFindings,
                 "the block was delivered, but its calibration value is not the NVRAM record's");
    }
    const bool uncalibrated = find_plugin_line(block_lines, PluginLine::kAmpNotCalibrated) != nullptr;
    printf("the block's words from the device:\n");
    print_word("CALIB_DCR", word(block, offsetof(ParamBlock, CALIB_DCR)),
               uncalibrated ? "as applied: the amplifier is not calibrated"
                            : calibration_source_text(calibration, lid));
    // The mixer is read once, by the first load that passes or else by this block.
    print_word("T0", word(block, offsetof(ParamBlock, T0)),
               mixer_source(log, PluginLine::kT0Coeff, "T0_SEL"));
    print_word("CHIP_REV", word(block, offsetof(ParamBlock, CHIP_REV)),
               mixer_source(log, PluginLine::kChipRev, "Chip_Rev"));
    const int32_t volume = word(block, offsetof(ParamBlock, VOLUME));
    print_word("VOLUME", volume,
               format_text("%.2f on the 2^-24 scale, %s", volume / 16777216.0,
                           uncalibrated ? "set by the uncalibrated-amplifier rule"
                           : applied    ? "from the section or the defaults"
                                        : "nothing applied"));
    return finish(run);
}

}  // namespace

int main(int argc, char** argv) {
    // Each line reaches the screen as it is written, in order with the parser's lines.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    const Command selftest = {
        "smartpa-selftest", kUsageText, {{"mode", 0, true}, {"plugin", 0, true}}, run_selftest};
    return run_single_command("smartpa-selftest", selftest, argc, argv);
}
