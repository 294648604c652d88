/*
 * Works out from captured log lines where the calibration value came from and why a mixer read
 * failed, and puts both into words. The source is classified first, then the logged value is read,
 * and the summary joins the two. The lines passed in are the evidence for all of this except the
 * record's LID, which is read directly from the table library.
 */
#include "device_reads.h"

#include <dlfcn.h>

#include <cstdlib>
#include <cstring>

#include "messages.h"
#include "plugin_log.h"

// Looks for failures from the earliest step onward and stops at the first match. A log with none
// of these lines leaves the kind at its initial kRecord, so success is inferred from the absence
// of failures.
CalibrationSource calibration_source(const std::vector<LogLine>& lines, const std::string& table_library) {
    using Kind = CalibrationSource::Kind;
    CalibrationSource source;
    source.table_library = table_library;
    std::vector<std::string> dlopen_fail;
    // The match fills dlopen_fail with the fields of the line; the second one is the loader's
    // message used below.
    if (plugin_logged(lines, PluginLine::kNvramDlopenFail, &dlopen_fail)) {
        source.kind = Kind::kNone;
        // The loader's own words name the library, under whichever name the build gave it.
        source.why = "the NVRAM table library cannot be loaded: " + dlopen_fail[1];
    } else if (plugin_logged(lines, PluginLine::kNvramLidMissing)) {
        source.kind = Kind::kNone;
        source.why = table_library + " has no calibration LID";
    } else if (plugin_logged(lines, PluginLine::kNvramNotReady) ||
               plugin_logged(lines, PluginLine::kNvramSizeMismatch)) {
        // Both failures lead to the table's default unless the log also says that there is none.
        source.kind = plugin_logged(lines, PluginLine::kNvramDefaultMissing) ? Kind::kNone : Kind::kTableDefault;
        source.why = plugin_logged(lines, PluginLine::kNvramNotReady)
                         ? "the NVRAM service was not ready"
                         : "the NVRAM record is missing, unreadable or longer than 4 bytes";
        if (source.kind == Kind::kNone) source.why += ", and " + table_library + " has no default value";
    }
    return source;
}

// A negative lid means the number is unknown and is left out of the text.
std::string calibration_source_text(const CalibrationSource& source, int64_t lid) {
    switch (source.kind) {
        case CalibrationSource::Kind::kRecord:
            return lid >= 0 ? format_text("NVRAM record (LID %lld)", static_cast<long long>(lid))
                            : "NVRAM record";
        case CalibrationSource::Kind::kTableDefault:
            return source.table_library + " default (" + source.why + ")";
        case CalibrationSource::Kind::kNone:
            break;
    }
    return "no calibration value, -1 (" + source.why + ")";
}

// Leaves *value untouched when it returns false, which calibration_summary relies on.
bool calibration_value(const std::vector<LogLine>& lines, int32_t* value) {
    std::vector<std::string> fields;
    if (!plugin_logged(lines, PluginLine::kCalibDcr, &fields)) return false;
    *value = static_cast<int32_t>(strtoll(fields[0].c_str(), nullptr, 10));
    return true;
}

std::string calibration_summary(const std::vector<LogLine>& lines, int64_t lid, const std::string& table_library) {
    const CalibrationSource source = calibration_source(lines, table_library);
    if (source.kind == CalibrationSource::Kind::kNone) return "none, so CALIB_DCR is -1 (" + source.why + ")";
    // Stays -1 if no value was logged, and the text then shows -1 (0xFFFFFFFF).
    int32_t value = -1;
    calibration_value(lines, &value);
    std::string text = format_text("%d (0x%08X), from the %s", value, static_cast<uint32_t>(value),
                                   calibration_source_text(source, lid).c_str());
    if (plugin_logged(lines, PluginLine::kAmpNotCalibrated)) {
        text +=
            ": the amplifier is not calibrated, so the uncalibrated-amplifier rule set VOLUME and "
            "PRO_GAIN_SWITCH, and CALIB_DCR kept the value applied before it";
    }
    return text;
}

int64_t calibration_lid(const std::string& folder, const std::string& table_library) {
    // A name with a '/' would be a path; the plug-in's dlopen takes the name as a name.
    void* table = table_library.find('/') == std::string::npos
                      ? dlopen((folder + "/" + table_library).c_str(), RTLD_NOW | RTLD_LOCAL)
                      : nullptr;
    // Reached when the copy in the folder fails to load as well as when the name is a path.
    if (table == nullptr) table = dlopen(table_library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (table == nullptr) return -1;
    const void* lid = dlsym(table, "iAP_CFG_CUSTOM_FILE_SMARTPA_CALIB_LID");
    int32_t value = -1;
    // The symbol is data inside the library, so its four bytes are copied out before dlclose can
    // unmap them. Without the symbol, value stays -1.
    if (lid != nullptr) memcpy(&value, lid, sizeof(value));
    dlclose(table);
    return value;
}

// Call it once the read is known to have failed: it does not detect success, and the last message
// is the answer whenever neither failure line was logged.
std::string mixer_failure(const std::vector<LogLine>& lines, const std::string& control) {
    if (plugin_logged(lines, PluginLine::kMixerOpenFail)) return "sound card 0 has no mixer";
    if (plugin_logged(lines, PluginLine::kMixerCtlOpenFail)) return "the mixer has no control " + control;
    return "the mixer's control " + control + " could not be read";
}
