// What the plug-in's NVRAM and mixer reads gave, told from the lines it logged: where
// the calibration value came from, and why the mixer gave no value. smartpa-host and
// the device self-test say it in the same words.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "captured_log.h"

// The NVRAM table library's name unless the plug-in's build gives another.
inline constexpr char kDefaultNvramTableLibrary[] = "libcustom_nvram.so";

struct CalibrationSource {
    enum class Kind {
        kRecord,        // the NVRAM calibration record
        kTableDefault,  // the NVRAM table library's default value; why says why
        kNone,          // no value could be had: CALIB_DCR is -1; why says why
    };
    Kind kind = Kind::kRecord;
    std::string why;
    std::string table_library = kDefaultNvramTableLibrary;  // the name the plug-in opens it by
};

// table_library: the name the plug-in opens the table library by (its build settings').
CalibrationSource calibration_source(const std::vector<LogLine>& lines,
                                     const std::string& table_library = kDefaultNvramTableLibrary);

// "NVRAM record (LID 46)", "libcustom_nvram.so default (the NVRAM service was not
// ready)", "no calibration value, -1 (...)". lid: the record's LID, or -1 when unknown.
std::string calibration_source_text(const CalibrationSource& source, int64_t lid);

// One line on the value itself and its source: "27262976 (0x01A00000), from the NVRAM
// record (LID 46)", with what a value of 0 did to the block; "none, so CALIB_DCR is -1
// (...)" when there is no value.
std::string calibration_summary(const std::vector<LogLine>& lines, int64_t lid,
                                const std::string& table_library = kDefaultNvramTableLibrary);

// The calibration value the NVRAM read logged ("calib_dcr = N"); false when it logged none.
bool calibration_value(const std::vector<LogLine>& lines, int32_t* value);

// The LID of the calibration record, from the NVRAM table library the plug-in in folder
// finds: table_library beside it, else on the loader's search path; -1 when it cannot be had.
int64_t calibration_lid(const std::string& folder, const std::string& table_library = kDefaultNvramTableLibrary);

// Why the mixer gave no value for control (Chip_Rev is read only after T0_SEL).
std::string mixer_failure(const std::vector<LogLine>& lines, const std::string& control);
