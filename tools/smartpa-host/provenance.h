// Where each variable of a delivered block came from: the built-in default, a line of the
// applied section, the NVRAM record, the mixer, or the rule for an uncalibrated
// amplifier; and what each of those replaced. Read from the file the plug-in parsed and
// the lines the plug-in logged while it built the block.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "captured_log.h"
#include "units.h"

struct Source {
    enum class Kind {
        kDefault,           // the built-in default (T0 and CHIP_REV: why the mixer gave none)
        kSection,           // section, line of the tuning file
        kNvram,             // the calibration record of NVRAM (lid, when known)
        kNvramDefault,      // the NVRAM table library's default value; why says why
        kNoCalibration,     // no value could be had: the word is -1; why says why
        kMixer,             // control's reading (T0 is the reading plus 22)
        kUncalibratedRule,  // the value set for an amplifier whose calibration value is 0
    };
    Kind kind = Kind::kDefault;
    uint64_t section = 0;
    uint64_t line = 0;
    int64_t lid = -1;
    std::string control;
    int64_t reading = 0;
    std::string why;
    std::string table_library;  // kNvramDefault, kNoCalibration: the NVRAM table library's name
    // What this source replaced: a line of the section (overrode_line > 0), else the default.
    bool overrides = false;
    uint64_t overrode_line = 0;
};

// One source per entry of variable_table, in its order. applied: the defaults with the
// mode's section, as the tools build it from the file (its record lines); lines: what the
// plug-in logged during the load and the block; lid: the calibration record's LID, or -1;
// table_library: the name the plug-in's build opens the NVRAM table library by.
std::vector<Source> block_sources(const ModeBlock& applied, uint64_t mode, const std::vector<LogLine>& lines,
                                  int64_t lid, const std::string& table_library);

// "section 1, line 19", "NVRAM record (LID 46), over the default", ...
std::string source_text(const Source& source, uint64_t mode);

// The same as a JSON object: {"kind": "section", "section": 1, "line": 19}, ...
nlohmann::json source_json(const Source& source, uint64_t mode);
