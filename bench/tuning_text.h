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

// The shapes of native text that scripts/bench-tools times the tools on: inputs that a
// cost growing faster than the file would show.
enum class TuningShape {
    kEveryVariable,  // make_tuning_text: every variable in every section
    kSmallSections,  // many sections of one record each, few distinct blocks among them
    kNearMissNames,  // full sections of unknown names, each one edit from a variable's
    kLongLines,      // one section of four lines of about a quarter of the file each
};

// The shape's name as scripts/bench-tools gives it ("every-variable", "small-sections",
// "near-miss-names", "long-lines"); false for any other.
bool tuning_shape_named(const std::string& name, TuningShape* shape);

// About target_size bytes of native text of shape (within one line). Deterministic.
std::string make_shape_text(TuningShape shape, size_t target_size);
