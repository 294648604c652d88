// smartpa-tune lint: what the plug-in takes from a tuning file, and every line it passes
// over or that ends its read, told by the plug-in's own reader as it reads.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

enum class LintVerdict {
    kClean = 0,      // the file loads and nothing in it is passed over
    kIgnored = 1,    // the file loads, but lines, fields or values are passed over
    kReadFails = 2,  // the read fails: the plug-in keeps only the sections before the fault
};

struct LintMessage {
    uint64_t line;  // from 1
    std::string text;
    LintVerdict verdict;  // kIgnored: something is passed over; kReadFails: the read ends here
    int64_t section;      // for kIgnored, the section the line is in (-1 when in none)
};

struct LintReport {
    LintVerdict verdict = LintVerdict::kClean;
    std::vector<LintMessage> messages;  // in line order
    uint64_t sections = 0;              // complete sections, as the plug-in keeps them
    uint64_t records = 0;               // records in those sections
};

// "section N of PATH has K lines or values the plug-in passes over; smartpa-tune lint
// PATH lists them", for the report of the file at path; "" when nothing in section N is
// passed over.
std::string passed_over_note(const std::string& path, const LintReport& report, uint64_t index);

// Reads bytes as the plug-in reads a verified tuning file, with the variable map rebuilt.
LintReport lint_tuning_text(std::string_view bytes);

// The variable name nearest to name when one is close (a few edits for its length), or "".
std::string nearest_variable_name(std::string_view name);

// Edits (insertions, deletions, substitutions, swaps of neighbours) from a to b.
size_t edit_distance(std::string_view a, std::string_view b);

// text without the white space at its ends.
std::string_view trimmed(std::string_view text);

// "1 value", "3 values": n and the noun for it.
std::string count_of(uint64_t n, const char* one, const char* many);

// text with control characters and quotes written as C escapes, inside single quotes.
std::string quoted(std::string_view text);
