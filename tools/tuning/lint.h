// smartpa-tune lint: what the plug-in takes from a tuning file, and every line it passes
// over or that ends its read, told by the plug-in's own reader as it reads.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "parser.h"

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
    std::vector<uint64_t> passed_over;  // by section the read opened, the lines or values it passes over
    uint64_t sections = 0;              // complete sections, as the plug-in keeps them
    uint64_t records = 0;               // records in those sections
};

// How much of lint's report a read makes. Every level has the verdict, the counts and the
// message of a fault that ends the read; a message costs its text, and the nearest known
// name of an unknown one a search of the table, so each is made only where it is shown.
enum class LintDetail {
    kNone,         // no report
    kCounts,       // no message of a line or value passed over, only how many in each section
    kMessages,     // every message, an unknown name's without the nearest known name
    kSuggestions,  // every message, an unknown name's with the nearest known name when one is close
};

// "section N of PATH has K lines or values the plug-in passes over; smartpa-tune lint
// PATH lists them", for the report of the file at path; "" when nothing in section N is
// passed over.
std::string passed_over_note(const std::string& path, const LintReport& report, uint64_t index);

// Where a record of a section came from, and where its values go in the block.
struct RecordPlace {
    uint64_t line;    // of the tuning file, from 1
    uint64_t offset;  // of the variable it sets
};

// One read of a tuning file's bytes, as the plug-in reads a file whose signature holds.
struct TuningRead {
    LintReport lint;                             // empty with LintDetail::kNone
    std::vector<Parser::ObjectRecord> sections;  // the complete sections the plug-in keeps
    // The places of the records of the sections asked for, in file order; section K's
    // start at first_place[K] and end where section K + 1's start (or at the end).
    std::vector<RecordPlace> record_places;
    std::vector<size_t> first_place;
    std::vector<uint64_t> end_lines;  // per section, the line of its end, when places are asked for
    bool read_complete = false;       // else the read fails after sections
};

// For read_tuning_text: the records' places of every section, or of none (no file holds
// so many sections).
constexpr uint64_t kEverySection = UINT64_MAX;
constexpr uint64_t kNoSection = UINT64_MAX - 1;

// Reads bytes once for lint's report, to the detail asked for, and the sections that
// build each mode's block (mode_block_of in units.h), with the places of the records of
// section places_of, or of every section.
TuningRead read_tuning_text(std::string_view bytes, LintDetail detail, uint64_t places_of = kEverySection);

// Lint's report of bytes, every message with its suggestions, without the record lines.
LintReport lint_tuning_text(std::string_view bytes);

// The variable name nearest to name when one is close (a few edits for its length), or "".
// A name whose length is more than those few edits from every variable's is near none,
// and costs no comparison; nor does a variable whose length or count of each character
// alone is further from name's than the nearest found so far. cells, when not null, grows
// by the edit_distance cells worked out.
std::string nearest_variable_name(std::string_view name, uint64_t* cells = nullptr);

// Edits (insertions, deletions, substitutions, swaps of neighbours) from a to b when they
// are at most cap, else cap + 1. Works out at most 2 * cap + 1 cells a character of a,
// none when the lengths differ by more than cap, and stops at the first two rows beyond
// cap; cells, when not null, grows by the number worked out. cap is below SIZE_MAX.
size_t edit_distance(std::string_view a, std::string_view b, size_t cap, uint64_t* cells = nullptr);

// text without the white space at its ends.
std::string_view trimmed(std::string_view text);

// "1 value", "3 values": n and the noun for it.
std::string count_of(uint64_t n, const char* one, const char* many);

// text with control characters, quotes and bytes that are not UTF-8 written as C escapes,
// inside single quotes.
std::string quoted(std::string_view text);
