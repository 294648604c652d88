// The whole-file diff of two tuning files: every mode of both, the sections one has and
// the other lacks, and each variable whose words differ between the blocks of a mode,
// with both values in units; the equaliser's protective bands that changed; as text, or
// as Markdown that a review comment shows as it is.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "lint.h"

struct VariableChange {
    std::string name;
    std::string old_value;  // in units, as decode writes them; "" where the mode has no section
    std::string new_value;
};

enum class ModeChange {
    kSame,     // both files have the section, and the blocks are word for word the same
    kChanged,  // both have it; the variables are those whose words differ
    kAdded,    // only the new file has it; the variables are those its block sets apart from the defaults
    kRemoved,  // only the old file has it; likewise
};

struct ModeDiff {
    uint64_t mode;
    ModeChange change;
    std::vector<VariableChange> variables;  // in table order
};

struct FileDiff {
    std::vector<ModeDiff> modes;  // mode 0 to the last section either file keeps
    bool differ() const;
};

// The diff of the sections the plug-in keeps of each read (a read that fails keeps those
// before its fault).
FileDiff diff_tuning_reads(const TuningRead& old_read, const TuningRead& new_read);

// "the same", "2 variables differ", "only in NEW: added": what changed in a mode, with the
// files named as given.
std::string mode_change_text(const ModeDiff& mode, const std::string& old_name, const std::string& new_name);

// "--- OLD", "+++ NEW", then for every mode "@@ mode N: what changed" and its variables as
// "-NAME = value" and "+NAME = value", as diff FILE1 FILE2 --mode N prints them.
std::string file_diff_text(const FileDiff& diff, const std::string& old_name, const std::string& new_name);

// The same as Markdown: a table of the modes, then for each mode that differs a table of
// its variables with both values.
std::string file_diff_markdown(const FileDiff& diff, const std::string& old_name, const std::string& new_name);

// An equaliser band that is protective in either file (filter_design.h) whose section in
// the cascade is not the same: its words changed, or it left or joined the bands in use.
struct BandChange {
    uint64_t mode;
    int band;
    std::string old_section;  // its design or coefficients, or "not in use (EQ_NBANDS = N)"
    std::string new_section;
};

// Every such band of the modes both reads keep, by mode and band.
std::vector<BandChange> protective_band_changes(const TuningRead& old_read, const TuningRead& new_read);

// text as a Markdown table cell holds it as it is: its pipes escaped, its line feeds blanks.
std::string markdown_text(const std::string& text);

// The same as a code span, fenced by more backticks than any run inside it.
std::string markdown_code(const std::string& text);
