/*
 * Works out which input supplied each variable of a parameter block, and renders the answer as
 * text or JSON. block_sources starts from the line of the applied section that set a word, then
 * replaces that source where the plug-in's log shows that the NVRAM, the mixer or the uncalibrated
 * rule decided the value, and over records what was displaced. source_text and source_json format
 * one such Source. They must be given the same mode as block_sources, because a Source keeps the
 * number of the displaced line but not its section.
 */
#include "provenance.h"

#include <cstddef>
#include <cstdlib>

#include "device_reads.h"
#include "messages.h"
#include "plugin_log.h"
#include "param_block.h"

namespace {

using Kind = Source::Kind;

// Byte offsets of the words that something other than the tuning file can decide; block_sources
// compares each table entry with them.
constexpr uint64_t kVolume = offsetof(ParamBlock, VOLUME);
constexpr uint64_t kCalibDcr = offsetof(ParamBlock, CALIB_DCR);
constexpr uint64_t kT0 = offsetof(ParamBlock, T0);
constexpr uint64_t kProGainSwitch = offsetof(ParamBlock, PRO_GAIN_SWITCH);
constexpr uint64_t kChipRev = offsetof(ParamBlock, CHIP_REV);

// Where the calibration value came from, by the NVRAM read's lines.
Source nvram_source(const std::vector<LogLine>& lines, int64_t lid, const std::string& table_library) {
    // Indexed by CalibrationSource::Kind, so the entries must keep that enum's order.
    // calibration_of holds the reverse mapping and has to change along with it.
    static const Kind kKinds[] = {Kind::kNvram, Kind::kNvramDefault, Kind::kNoCalibration};
    const CalibrationSource calibration = calibration_source(lines, table_library);
    Source source;
    source.kind = kKinds[static_cast<int>(calibration.kind)];
    source.why = calibration.why;
    source.table_library = table_library;
    if (source.kind == Kind::kNvram) source.lid = lid;
    return source;
}

// The calibration source that source tells, for its text.
CalibrationSource calibration_of(const Source& source) {
    CalibrationSource calibration;
    // Every kind other than the first two becomes kNone, so this is meaningful only for the three
    // calibration kinds, the ones source_text passes.
    calibration.kind = source.kind == Kind::kNvram          ? CalibrationSource::Kind::kRecord
                       : source.kind == Kind::kNvramDefault ? CalibrationSource::Kind::kTableDefault
                                                            : CalibrationSource::Kind::kNone;
    calibration.why = source.why;
    if (!source.table_library.empty()) calibration.table_library = source.table_library;
    return calibration;
}

// The applied file's source of the word at offset: its line in the section, or the default.
Source applied_source(const ModeBlock& applied, uint64_t mode, uint64_t offset) {
    Source source;
    // A word the section does not set has no entry here, and the fresh Source, whose kind is
    // kDefault, is returned.
    const auto found = applied.line_of_offset.find(offset);
    if (found != applied.line_of_offset.end()) {
        source.kind = Kind::kSection;
        source.section = mode;
        source.line = found->second;
    }
    return source;
}

// source, noting that it replaced what the file gave at offset.
Source over(Source source, const ModeBlock& applied, uint64_t offset) {
    const auto found = applied.line_of_offset.find(offset);
    source.overrides = true;
    source.overrode_line = found != applied.line_of_offset.end() ? found->second : 0;
    return source;
}

}  // namespace

std::vector<Source> block_sources(const ModeBlock& applied, uint64_t mode, const std::vector<LogLine>& lines,
                                  int64_t lid, const std::string& table_library) {
    const bool uncalibrated = plugin_logged(lines, PluginLine::kAmpNotCalibrated);
    std::vector<std::string> t0_fields, chip_rev_fields;
    const bool t0_read = plugin_logged(lines, PluginLine::kT0Coeff, &t0_fields);
    const bool chip_rev_read = plugin_logged(lines, PluginLine::kChipRev, &chip_rev_fields);

    std::vector<Source> sources;
    for (const VariableTableEntry& entry : variable_table) {
        const uint64_t offset = entry.mapping.offset;
        Source source = applied_source(applied, mode, offset);
        // An amplifier logged as uncalibrated turns the cases around: CALIB_DCR keeps its section
        // line or default, and VOLUME and PRO_GAIN_SWITCH are credited to the rule instead.
        if (offset == kCalibDcr && !uncalibrated) {
            source = over(nvram_source(lines, lid, table_library), applied, offset);
        } else if ((offset == kVolume || offset == kProGainSwitch) && uncalibrated) {
            Source rule;
            rule.kind = Kind::kUncalibratedRule;
            source = over(rule, applied, offset);
        } else if (offset == kT0 || offset == kChipRev) {
            // Always the plug-in's built-in words, which hold the mixer's readings once read.
            Source built_in;
            const bool read = offset == kT0 ? t0_read : chip_rev_read;
            // When T0 was not read, CHIP_REV is explained by the failure of T0_SEL too; Chip_Rev
            // is named only if T0 came through.
            if (!read) built_in.why = mixer_failure(lines, offset == kT0 || !t0_read ? "T0_SEL" : "Chip_Rev");
            if (read) {
                built_in.kind = Kind::kMixer;
                built_in.control = offset == kT0 ? "T0_SEL" : "Chip_Rev";
                // The first field of the logged line is the reading, in decimal, so both log
                // patterns must capture at least one field.
                built_in.reading = strtoll((offset == kT0 ? t0_fields : chip_rev_fields)[0].c_str(), nullptr, 10);
            }
            source = source.kind == Kind::kSection || read ? over(built_in, applied, offset) : built_in;
        }
        sources.push_back(source);
    }
    return sources;
}

std::string source_text(const Source& source, uint64_t mode) {
    std::string text;
    switch (source.kind) {
        case Kind::kDefault: text = source.why.empty() ? "default" : "default (" + source.why + ")"; break;
        case Kind::kSection: text = format_text("section %llu, line %llu", static_cast<unsigned long long>(source.section),
                                                static_cast<unsigned long long>(source.line)); break;
        case Kind::kNvram:
        case Kind::kNvramDefault:
        case Kind::kNoCalibration: text = calibration_source_text(calibration_of(source), source.lid); break;
        case Kind::kMixer:
            // The reading is shown as the mixer gave it, so T0 spells out the addition: a reading
            // of 3 gives "mixer T0_SEL = 3, plus 22".
            text = format_text("mixer %s = %lld%s", source.control.c_str(), static_cast<long long>(source.reading),
                               source.control == "T0_SEL" ? ", plus 22" : "");
            break;
        case Kind::kUncalibratedRule: text = "uncalibrated-amplifier rule (calibration value 0)"; break;
    }
    if (source.overrides) {
        text += source.overrode_line > 0
                    ? format_text(", over section %llu, line %llu", static_cast<unsigned long long>(mode),
                                  static_cast<unsigned long long>(source.overrode_line))
                    : ", over the default";
    }
    return text;
}

nlohmann::json source_json(const Source& source, uint64_t mode) {
    // Indexed by Source::Kind: a new kind needs its name at the same position, or the lookup gives
    // a wrong name or runs past the end.
    static const char* const kKinds[] = {"default", "section", "nvram", "nvram-default",
                                         "no-calibration", "mixer", "uncalibrated-rule"};
    nlohmann::json json = {{"kind", kKinds[static_cast<int>(source.kind)]}};
    switch (source.kind) {
        case Kind::kSection:
            json["section"] = source.section;
            json["line"] = source.line;
            break;
        case Kind::kNvram:
            // An unknown LID is -1, and the key is then left out instead of being written as -1.
            if (source.lid >= 0) json["lid"] = source.lid;
            break;
        case Kind::kDefault:
        case Kind::kNvramDefault:
        case Kind::kNoCalibration:
            if (!source.why.empty()) json["why"] = source.why;
            break;
        case Kind::kMixer:
            json["control"] = source.control;
            json["reading"] = source.reading;
            break;
        default: break;
    }
    if (source.overrides) {
        json["overrode"] = source.overrode_line > 0
                               ? nlohmann::json{{"kind", "section"}, {"section", mode}, {"line", source.overrode_line}}
                               : nlohmann::json{{"kind", "default"}};
    }
    return json;
}
