// Generated tuning files for the benchmarks: the same sections and values written in the
// plug-in's own syntax and in inih's.
#pragma once

#include <cstddef>
#include <string>

struct TuningText {
    std::string native;  // "[N]", "NAME,v1,v2,...", "[END]"
    std::string ini;     // "[N]", "NAME = v1,v2,..."
    size_t sections = 0;
    size_t records = 0;
};

// About target_size bytes of native text (within one line). Every section but the last
// sets each variable of the table once, in table order, as a full tuning section does;
// values are the built-in defaults, their fractional ones varied per section so that
// digits differ from line to line. Deterministic.
TuningText make_tuning_text(size_t target_size);
