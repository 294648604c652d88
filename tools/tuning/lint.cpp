/*
 * Turns the events of the plug-in's own reader into a report on a tuning file. One read feeds an
 * observer that notes where records and section ends lie and, when a report is wanted, passes each
 * event to a state that follows the open section and words its messages. Once the read is over,
 * the messages are sorted by line and the totals filled in. Unknown names are matched against the
 * variable table by a bounded edit distance, with cheap length and character count tests before
 * it. The text helpers at the end quote, trim and count for the messages.
 */
#include "lint.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>

#include "model.h"
#include "param_block.h"
#include "parse_events.h"
#include "parser.h"
#include "text_scan.h"

namespace {

using Event = ParseEvent;
using Kind = ParseEvent::Kind;

bool is_name_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

// The match is exact, including case and white space, which is why callers try trimmed and
// upper-case forms separately.
bool is_known(std::string_view name) { return model_variable_map().find(name) != model_variable_map().end(); }

// What white space is in text, for a message.
std::string white_space_in(std::string_view text) {
    // A single kind is named only when the other two are absent, so a blank followed by a tab
    // gives the general phrase, as does a vertical tab alone.
    const bool cr = text.find('\r') != std::string_view::npos;
    const bool tab = text.find('\t') != std::string_view::npos;
    const bool blank = text.find(' ') != std::string_view::npos;
    if (cr && !tab && !blank) return "a carriage return";
    if (tab && !cr && !blank) return "a tab";
    if (blank && !cr && !tab) return "a blank";
    return "white space";
}

// The tests run from the most specific cause to the least, and the first that fits words the
// message. name is the part of line before the comma, so a name shorter than its line means that a
// comma was there. The suggestion search comes last because it is the costly one.
std::string unknown_name_message(std::string_view line, std::string_view name, bool suggest) {
    const bool has_comma = name.size() < line.size();
    const std::string ignored = ": the line is ignored";
    if (name.empty()) return "a record line without a name before its comma" + ignored;
    if (trimmed(name).empty()) {
        return "a line of only " + white_space_in(name) +
               " is not empty: it is read as a record line with no known name" + ignored;
    }
    size_t ident_size = 0;
    while (ident_size < name.size() && is_name_char(name[ident_size])) ++ident_size;
    const std::string_view ident = name.substr(0, ident_size);
    // For a known NAME, the line "NAME 5" has no comma, so name is the whole line and the leading
    // identifier is what identifies the record.
    if (!has_comma && is_known(ident)) {
        return "no comma after the name " + std::string(ident) +
               ": a record line is NAME,value,... and this one carries no values" + ignored;
    }
    const std::string_view bare = trimmed(name);
    // The name was not blank, so bare has at least one character here and in the front() calls
    // below. With white space at both ends, the leading part is the one described.
    if (bare.size() != name.size() && is_known(bare)) {
        const bool before = !name.empty() && is_space(name.front());
        const std::string_view space =
            before ? name.substr(0, name.find(bare)) : name.substr(name.find(bare) + bare.size());
        return "the name " + quoted(name) + " holds " + white_space_in(space) +
               (before ? " before it" : has_comma ? " before the comma" : " at the end") +
               ": names are taken exactly, so it is not " + std::string(bare) + ignored;
    }
    if (bare.front() == '#' || bare.front() == ';' || bare.substr(0, 2) == "//") {
        return "free text " + quoted(name) + " (the file has no comment syntax)" + ignored;
    }
    if (is_known(upper(name))) {
        return "unknown name " + quoted(name) + " (names are case-sensitive; did you mean " +
               upper(name) + "?)" + ignored;
    }
    const std::string nearest = suggest ? nearest_variable_name(name) : "";
    if (!nearest.empty()) {
        return "unknown name " + quoted(name) + " (did you mean " + nearest + "?)" + ignored;
    }
    return "unknown name " + quoted(name) + ignored;
}

// Words the message for a field whose number is followed by other text, with a hint at the likely
// cause. Hexadecimal is tested before fractions because a field such as 0x1e also holds an "e".
std::string partly_read_message(const Event& event) {
    std::string_view field = event.field;
    size_t i = 0;
    while (i < field.size() && is_space(field[i])) ++i;
    std::string_view digits_on = field.substr(i);
    if (!digits_on.empty() && (digits_on.front() == '+' || digits_on.front() == '-')) {
        digits_on.remove_prefix(1);
    }
    std::string hint;
    if (digits_on.substr(0, 2) == "0x" || digits_on.substr(0, 2) == "0X") {
        hint = " (hexadecimal is not read: write the number in decimal)";
    } else if (field.find('.') != std::string_view::npos ||
               field.find_first_of("eE") != std::string_view::npos) {
        hint = " (values are whole numbers: a fraction carries 24 fraction bits, so 0.5 is "
               "8388608; smartpa-tune encode writes them)";
    } else {
        // end is the first character that can't belong to a number, and next the first one after
        // the white space there. In "12 34" they are 2 and 3, and the digit at 3 suggests a lost
        // comma; in "12;34" both are 2, so no hint is given.
        const size_t end = field.find_first_not_of("+-0123456789", i);
        const size_t next = end == std::string_view::npos
                                ? end
                                : field.find_first_not_of(" \t\v\f\r", end);
        if (next != std::string_view::npos && next > end && field[next] >= '0' &&
            field[next] <= '9') {
            hint = " (a comma missing between two values?)";
        }
    }
    return "field " + std::to_string(event.field_index) + " of " + std::string(event.name) +
           ", " + quoted(field) + ", is read as " + std::to_string(event.value) +
           ": the text after the number is ignored" + hint;
}

// complete is a count while the message gives indexes: 3 complete sections are "sections 0 to 2".
// Zero needs its own case, since subtracting 1 from it would wrap.
std::string kept_sections(uint64_t complete) {
    if (complete == 0) return "the plug-in keeps no section";
    if (complete == 1) return "the plug-in keeps section 0 only";
    return "the plug-in keeps sections 0 to " + std::to_string(complete - 1);
}

// The kinds that by themselves mean something is passed over. An accepted record is left out
// although it may override an earlier one, because on_event has to see it to track which words are
// set.
bool passes_over(Kind kind) {
    return kind == Kind::kUnknownName || kind == Kind::kWrongCount || kind == Kind::kFieldWithoutNumber ||
           kind == Kind::kFieldOutOfRange || kind == Kind::kFieldPartlyRead;
}

// What lint remembers between events. Events must arrive in file order: opening a section sets its
// index, sizes its counter and forgets the previous section's words, and the events that follow
// are charged to it until it closes. The names kept here are views, so the bytes read must stay
// alive as long as this state is used.
struct LintState {
    LintDetail detail = LintDetail::kSuggestions;
    LintReport report;
    uint64_t line_count = 0;
    uint64_t section_line = 0;  // header line of the section being read
    int64_t section = -1;       // the section being read, or -1 between sections
    struct Seen {
        uint64_t line = 0;       // 0: no record of this section sets the word
        std::string_view name;  // into the bytes read, which outlive the read
    };
    // By word, the last record of the section being read that sets it; and the words set,
    // so that a section of a few records clears a few slots.
    std::vector<Seen> set_in_section = std::vector<Seen>(PARAM_BLOCK_SIZE / 4);
    // Lists each word once, at its first setting in the section, and so names the slots to reset
    // when the next one opens.
    std::vector<uint64_t> words_set;

    // Something in the section being read is passed over, or the read ends.
    void tally(LintVerdict verdict) {
        // passed_over was resized when the section opened, so the index is in range. Between
        // sections the verdict still rises, but no section is charged.
        if (verdict == LintVerdict::kIgnored && section >= 0) ++report.passed_over[static_cast<size_t>(section)];
        // Relies on the order of the enum's values: a later ignored line can't lower a failed
        // read.
        report.verdict = std::max(report.verdict, verdict);
    }

    // Messages go through tally too, so the verdict and counts agree with those of a read that
    // makes no such messages.
    void add(uint64_t line, std::string text, LintVerdict verdict) {
        tally(verdict);
        const int64_t in = verdict == LintVerdict::kIgnored ? section : -1;
        report.messages.push_back({line, std::move(text), verdict, in});
    }

    // The read ends at this event's line.
    void fails(const Event& event, uint64_t at_line, const std::string& why) {
        // The faulty section's index equals the number of complete sections before it, which is
        // what kept_sections takes.
        std::string text = why + ": the read fails; " + kept_sections(event.section_index);
        if (event.line_number + 1 == line_count) {
            text += ", and line " + std::to_string(line_count) + " is not read";
        } else if (event.line_number < line_count) {
            text += ", and lines " + std::to_string(event.line_number + 1) + " to " +
                    std::to_string(line_count) + " are not read";
        }
        add(at_line, text, LintVerdict::kReadFails);
    }

    void on_event(const Event& event) {
        // Counts the event and returns before any text is built. Faults that end the read aren't
        // among these kinds, so they get their message even at this level.
        if (detail == LintDetail::kCounts && passes_over(event.kind)) {
            tally(LintVerdict::kIgnored);
            return;
        }
        const uint64_t at = event.line_number;
        // Most events are accepted records: their name is copied only into a message.
        const std::string_view name = event.name;
        switch (event.kind) {
            case Kind::kSectionOpened:
                section_line = at;
                section = static_cast<int64_t>(event.section_index);
                // Keeps the earlier sections' counts and gives the new one a zero, which tally
                // needs before the first event inside it.
                report.passed_over.resize(event.section_index + 1);
                // The same word may be set in several sections without conflict, so what the
                // previous section set must be forgotten here.
                for (const uint64_t word : words_set) set_in_section[word] = Seen{};
                words_set.clear();
                break;
            // Text after this point belongs to no section and must not be charged to the one just
            // closed.
            case Kind::kSectionClosed: section = -1; break;
            case Kind::kRecordAccepted: {
                // Offsets are in bytes and words are four bytes wide, so offset 12 is word 3.
                // Comparing words rather than names also catches two variables that share one.
                const uint64_t word = event.mapping->offset / 4;
                Seen& seen = set_in_section[word];
                // Lines count from 1, so 0 can mark an unused slot.
                if (seen.line == 0) {
                    words_set.push_back(word);
                } else if (detail == LintDetail::kCounts) {
                    tally(LintVerdict::kIgnored);
                } else {
                    const std::string where = "line " + std::to_string(at) + " of section " +
                                              std::to_string(event.section_index);
                    if (seen.name == name) {
                        // The message is placed at the earlier line, the one that loses its
                        // effect, and names the later one.
                        add(seen.line,
                            std::string(name) + " is set again at " + where +
                                ": the later line wins and this one has no effect",
                            LintVerdict::kIgnored);
                    } else {
                        add(seen.line,
                            std::string(seen.name) + " here and " + std::string(name) + " at " + where +
                                " both set word " + std::to_string(word) +
                                ": the later line wins and this one has no effect",
                            LintVerdict::kIgnored);
                    }
                }
                seen = {at, name};
                break;
            }
            case Kind::kUnknownName:
                add(at, unknown_name_message(event.line, event.name, detail == LintDetail::kSuggestions),
                    LintVerdict::kIgnored);
                break;
            case Kind::kWrongCount:
                add(at,
                    std::string(name) + " takes " + count_of(event.expected_count, "value", "values") +
                        ", got " + std::to_string(event.value_count) + ": the line is ignored",
                    LintVerdict::kIgnored);
                break;
            case Kind::kFieldWithoutNumber:
                add(at,
                    "field " + std::to_string(event.field_index) + " of " + std::string(name) + ", " +
                        quoted(event.field) + ", has no number and is passed over",
                    LintVerdict::kIgnored);
                break;
            case Kind::kFieldOutOfRange:
                add(at,
                    "field " + std::to_string(event.field_index) + " of " + std::string(name) + ", " +
                        quoted(event.field) +
                        ", lies outside -2147483648 ... 4294967295 and is passed over",
                    LintVerdict::kIgnored);
                break;
            case Kind::kFieldPartlyRead:
                add(at, partly_read_message(event), LintVerdict::kIgnored);
                break;
            case Kind::kTextBetweenSections: {
                const std::string_view line = event.line;
                // Without a comma, find gives npos and this is the whole line. Testing both this
                // and the leading identifier recognises "NAME,1" and "NAME 1" alike as records
                // outside a section.
                const std::string_view before_comma = line.substr(0, line.find(','));
                size_t ident_size = 0;
                while (ident_size < line.size() && is_name_char(line[ident_size])) ++ident_size;
                std::string why;
                if (trimmed(line).empty()) {
                    why = "a line of only " + white_space_in(line) +
                          " between sections is not empty";
                } else if (is_known(before_comma) || is_known(line.substr(0, ident_size))) {
                    why = "a record line outside any section (a header [" +
                          std::to_string(event.section_index) + "] missing, or an [END] too early?)";
                } else {
                    why = "text between sections: " + quoted(line);
                }
                fails(event, at, why);
                break;
            }
            case Kind::kHeaderOutOfOrder: {
                const std::string expected = "section " + std::to_string(event.section_index);
                std::string why;
                // Tested before the number, so that a stray end line gets its own explanation
                // rather than that of a misnumbered header.
                if (upper(trimmed(event.header_text)).substr(0, 3) == "END") {
                    why = "an [END] outside any section: read as a header, it opens section 0 "
                          "where " + expected + " is expected";
                } else if (!event.header_in_range) {
                    why = "section header " + quoted(event.line) + ": its number is beyond any "
                          "section, where " + expected + " is expected";
                } else {
                    why = "sections out of order: the header " + quoted(event.line) +
                          " opens section " + std::to_string(event.header_number) + " where " +
                          expected + " is expected (sections count from 0 in file order)";
                }
                fails(event, at, why);
                break;
            }
            case Kind::kBracketInBody: {
                const std::string_view line = trimmed(event.line);
                std::string why;
                // Catches end lines that are indented or in lower case, such as " [end]", which
                // the reader did not take as the end of the section.
                if (upper(line).substr(0, 4) == "[END") {
                    why = "not an end line: " + quoted(event.line) +
                          " (an end line starts with [END], in upper case, at the start of the line)";
                } else if (event.has_header_shape && line.front() == '[') {
                    why = "section " + std::to_string(event.section_index) + " (opened at line " +
                          std::to_string(section_line) + ") has no [END] before this header line";
                } else {
                    why = "a bracket in a body line";
                }
                fails(event, at, why);
                break;
            }
            case Kind::kInputEndsInSection: {
                const uint64_t section = event.section_index;
                // The copy moves the event to the last line so that fails adds no remark about
                // unread lines. The message itself is placed at the section's header, and the line
                // where the input ended is given in its text.
                Event at_end = event;
                at_end.line_number = line_count;  // nothing follows
                fails(at_end, section_line,
                      "section " + std::to_string(section) + " has no [END]: the file ends inside it, "
                      "at line " + std::to_string(event.line_number));
                break;
            }
        }
    }
};

// A last line without a line feed still counts: "a\nb" and "a\nb\n" both have 2 lines, and empty
// input has none.
uint64_t count_lines(std::string_view bytes) {
    if (bytes.empty()) return 0;
    const uint64_t feeds = static_cast<uint64_t>(std::count(bytes.begin(), bytes.end(), '\n'));
    return bytes.back() == '\n' ? feeds : feeds + 1;
}

}  // namespace

// The observer does both jobs in a single pass: it collects places for the sections asked for and
// feeds lint unless the detail is kNone. Either can be switched off without affecting the sections
// returned.
TuningRead read_tuning_text(std::string_view bytes, LintDetail detail, uint64_t places_of) {
    TuningRead read;
    const bool with_lint = detail != LintDetail::kNone;
    LintState state;
    state.detail = detail;
    state.line_count = count_lines(bytes);
    const ParseObserver observer = [&](const Event& event) {
        const uint64_t section = event.section_index;
        if (event.kind == Kind::kRecordAccepted && (places_of == kEverySection || places_of == section)) {
            // Sections skipped on the way get the current end of the list as their start, which
            // makes them empty. If section 0 has 3 records, section 1 none, and section 2 gets its
            // first, entries 1 and 2 both become 3. Sections after the last recorded one get no
            // entry.
            if (read.first_place.size() <= section) read.first_place.resize(section + 1, read.record_places.size());
            read.record_places.push_back({event.line_number, event.mapping->offset});
        }
        // Unlike the records, end lines are kept for every closed section even when places_of
        // names just one, so the list can be indexed by section.
        if (places_of != kNoSection && event.kind == Kind::kSectionClosed) read.end_lines.push_back(event.line_number);
        if (with_lint) state.on_event(event);
    };
    read.read_complete = inspectBuffer(bytes.data(), bytes.size(), model_variable_map(), read.sections, &observer);
    if (!with_lint) return read;
    // A failed read has already said why there is no section, so this is for files that read
    // through and hold none, the empty file included.
    if (read.sections.empty() && state.report.verdict != LintVerdict::kReadFails) {
        state.add(1,
                  "no section at all: the plug-in will have no section for any mode, and every "
                  "block is built without the defaults (a section is [N], its lines, then [END])",
                  LintVerdict::kIgnored);
    }
    // Overridden records and unended sections are reported at lines before the event that revealed
    // them, so messages can arrive out of order. The stable sort keeps the order of arrival within
    // a line.
    std::stable_sort(state.report.messages.begin(), state.report.messages.end(),
                     [](const LintMessage& a, const LintMessage& b) { return a.line < b.line; });
    // Filled in before the report is moved out below.
    state.report.sections = read.sections.size();
    for (const Parser::ObjectRecord& section : read.sections) state.report.records += section.records.size();
    read.lint = std::move(state.report);
    return read;
}

size_t edit_distance(std::string_view a, std::string_view b, size_t cap, uint64_t* cells) {
    // Stands for any distance beyond cap; cells are clamped to it, so adding 1 to a cell can't
    // grow without bound.
    const size_t over = cap + 1;
    if (std::max(a.size(), b.size()) - std::min(a.size(), b.size()) > cap) return over;
    // Optimal string alignment (Levenshtein plus swaps of two neighbours), worked out only
    // within cap of the diagonal: any alignment that leaves that band costs more than cap.
    // Three rows in turn: the one being worked out and the two above it, on the stack for
    // a variable's name. A row is read only within the band of the row below it and the
    // cells beside that band, which are written first.
    const size_t width = b.size() + 2;
    // A row needs b.size() + 2 cells: column 0, one for each character, and one beyond the last
    // for the marker beside the band. Texts b of up to 62 characters therefore need no heap.
    size_t on_stack[3 * 64];
    std::vector<size_t> on_heap(width > 64 ? 3 * width : 0);
    size_t* const cells_of_rows = width > 64 ? on_heap.data() : on_stack;
    size_t* rows[3] = {cells_of_rows, cells_of_rows + width, cells_of_rows + 2 * width};
    // Turning an empty text into the first j characters of b takes j insertions.
    const size_t first_row_end = std::min(b.size(), cap);
    for (size_t j = 0; j <= first_row_end; ++j) rows[0][j] = j;
    rows[0][first_row_end + 1] = over;
    size_t above_least = 0;  // the least cell of the row above
    for (size_t i = 1; i <= a.size(); ++i) {
        // The rows rotate by i modulo 3. Row i + 1 has the same remainder as row i - 2, so i = 4
        // uses slots 1, 0 and 2, and no subtraction wraps at i = 1.
        size_t* const row = rows[i % 3];
        const size_t* const above = rows[(i - 1) % 3];
        const size_t* const two_above = rows[(i + 1) % 3];
        // With cap 2, row 5 covers columns 3 to 7, cut off at the end of b. The length test above
        // keeps the final cell inside the band.
        const size_t first = i > cap ? i - cap : 1;
        const size_t last = std::min(b.size(), i + cap);
        // The cells beside the band are read as beyond cap (the first column is i).
        row[first - 1] = first == 1 ? std::min(i, over) : over;
        size_t least = row[first - 1];
        for (size_t j = first; j <= last; ++j) {
            const size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
            // In order: drop a character of a, insert one of b, or match or substitute.
            size_t d = std::min({above[j] + 1, row[j - 1] + 1, above[j - 1] + cost});
            // A swap of neighbours costs one edit from two rows up, so "AB" and "BA" are 1 apart
            // rather than 2.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
                d = std::min(d, two_above[j - 2] + 1);
            }
            row[j] = std::min(d, over);
            least = std::min(least, row[j]);
        }
        // The next row's band reaches one column further and reads this cell, which would
        // otherwise hold a value left from three rows ago.
        row[last + 1] = over;
        if (cells != nullptr) *cells += last + 1 - first;
        // Every cell comes from the two rows above it, so once both are beyond cap, all
        // that follow are too.
        if (least == over && above_least == over) return over;
        above_least = least;
    }
    return rows[a.size() % 3][b.size()];
}

namespace {

// How often each character comes in a text, by its low six bits (characters that share
// them are counted together, which only weakens the bound they give). An edit changes
// the counts by at most 2 in all, so two texts whose counts differ by more than 2 * cap
// are more than cap edits apart.
using CharacterCounts = std::array<int32_t, 64>;

// Only the low six bits pick the slot, so 'A' (65) goes to slot 1 and 'a' (97) to slot 33.
CharacterCounts character_counts(std::string_view text) {
    CharacterCounts counts{};
    for (const char c : text) ++counts[static_cast<unsigned char>(c) & 63];
    return counts;
}

// Sums the differences slot by slot. "AB" and "AC" are 2 apart, one for the B and one for the C,
// though a single substitution joins them.
uint32_t counts_apart(const CharacterCounts& a, const CharacterCounts& b) {
    uint32_t apart = 0;
    for (size_t k = 0; k < a.size(); ++k) apart += static_cast<uint32_t>(std::abs(a[k] - b[k]));
    return apart;
}

// The table's names as the search looks at them, worked out once.
struct SearchedNames {
    std::vector<CharacterCounts> counts;  // in table order
    size_t longest = 0;
};

// Built on the first call and shared by later ones. Entry k of counts belongs to entry k of
// variable_table, and the search below depends on that pairing.
const SearchedNames& searched_names() {
    static const SearchedNames names = [] {
        SearchedNames all;
        for (const VariableTableEntry& entry : variable_table) {
            all.counts.push_back(character_counts(entry.name));
            all.longest = std::max(all.longest, entry.name.size());
        }
        return all;
    }();
    return names;
}

}  // namespace

// Scans the table once, tightening the allowed distance with each better match. The result is
// empty when nothing lies within the limit, and among equally near names the first in table order
// wins.
std::string nearest_variable_name(std::string_view name, uint64_t* cells) {
    // Names are long and alike (MBDRC_THRES0, MBDRC_THRES1): a few edits at most.
    const size_t limit = name.size() <= 4 ? 1 : name.size() <= 10 ? 2 : 3;
    const SearchedNames& names = searched_names();
    // A name whose length alone is too far from every variable's is near none.
    if (name.size() > names.longest + limit) return "";
    // The comparison ignores the case of the name given; the length limits above used its original
    // size.
    const std::string wanted = upper(name);
    const CharacterCounts wanted_counts = character_counts(wanted);
    const VariableTableEntry* best = nullptr;
    size_t best_distance = limit + 1;
    // Stopping at distance 0 also keeps best_distance - 1 below from wrapping.
    for (size_t k = 0; k < variable_table.size() && best_distance > 0; ++k) {
        const VariableTableEntry& entry = variable_table[k];
        // A name cut short comes first: SBDRC_THRES0 is SBDRC_THRES0_0 before MBDRC_THRES0.
        const bool cut_short = entry.name.size() > wanted.size() &&
                               entry.name.size() <= wanted.size() + 2 &&
                               entry.name.compare(0, wanted.size(), wanted) == 0;
        // Only a strictly nearer name is of use now: after a match at distance 2, the rest are
        // searched with a cap of 1.
        const size_t cap = best_distance - 1;
        size_t distance = 0;
        // A name that lacks just its last one or two characters keeps distance 0, which beats the
        // other candidates and ends the search.
        if (!cut_short) {
            const size_t lengths_apart = std::max(entry.name.size(), wanted.size()) -
                                         std::min(entry.name.size(), wanted.size());
            // The length test comes first as the cheaper one. With a cap of 1, character counts
            // that differ by more than 2 rule the name out without an alignment.
            if (lengths_apart > cap || counts_apart(wanted_counts, names.counts[k]) > 2 * cap) continue;
            distance = edit_distance(wanted, entry.name, cap, cells);
        }
        if (distance < best_distance) {
            best_distance = distance;
            best = &entry;
        }
    }
    return best != nullptr ? best->name : "";
}

// The result is a view into the caller's bytes, valid only as long as they are. Text of only white
// space gives an empty view.
std::string_view trimmed(std::string_view text) {
    while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
    return text;
}

std::string count_of(uint64_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

namespace {

// The length of the well-formed UTF-8 character (RFC 3629) that starts at text[at], or 0
// where none does: a stray byte, an overlong form, a surrogate, beyond U+10FFFF.
size_t utf8_character_size(std::string_view text, size_t at) {
    const unsigned char lead = static_cast<unsigned char>(text[at]);
    if (lead < 0x80) return 1;
    size_t size = 0;
    unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
    // 0xC0 and 0xC1 are left out because they could start only overlong forms; like stray
    // continuation bytes, they reach the final branch.
    if (lead >= 0xC2 && lead <= 0xDF) {
        size = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        size = 3;
        // The tighter second byte ranges rule out overlong forms after 0xE0 and 0xF0, surrogates
        // after 0xED, and values beyond U+10FFFF after 0xF4. For example, ED A0 80 is refused
        // because A0 is above 9F.
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        size = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    // A character cut off by the end of the text is not well formed, and the loop below must not
    // read past it.
    if (text.size() - at < size) return 0;
    for (size_t k = 1; k < size; ++k) {
        const unsigned char c = static_cast<unsigned char>(text[at + k]);
        if (c < (k == 1 ? low : 0x80) || c > (k == 1 ? high : 0xBF)) return 0;
    }
    return size;
}

}  // namespace

// Bytes that are not UTF-8 are escaped as control bytes are, so that a message on a
// binary file is still text that an editor or a terminal shows.
std::string quoted(std::string_view text) {
    std::string out = "'";
    for (size_t at = 0; at < text.size(); ++at) {
        const char c = text[at];
        const unsigned char u = static_cast<unsigned char>(c);
        // Multi-byte characters are copied whole. Size 1 (ASCII) and size 0 (not UTF-8) go on to
        // the switch, which escapes where needed.
        if (const size_t size = utf8_character_size(text, at); size > 1) {
            out.append(text, at, size);
            // The loop's own increment adds the last step.
            at += size - 1;
            continue;
        }
        switch (c) {
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\'': out += "\\'"; break;
            // The backslash is escaped too, so that an escape in the output can't be confused with
            // the same characters in the input.
            case '\\': out += "\\\\"; break;
            default:
                // Takes in DEL and the bytes that start no valid character: 0xff is written as
                // \xff. The four characters and the terminator fit in the buffer.
                if (u < 0x20 || u >= 0x7f) {
                    char escape[8];
                    snprintf(escape, sizeof(escape), "\\x%02x", u);
                    out += escape;
                } else {
                    out += c;
                }
        }
    }
    return out + "'";
}

LintReport lint_tuning_text(std::string_view bytes) {
    return read_tuning_text(bytes, LintDetail::kSuggestions, kNoSection).lint;
}

std::string passed_over_note(const std::string& path, const LintReport& report, uint64_t index) {
    // An index beyond the list is a section the read never opened, and it counts as nothing passed
    // over.
    const uint64_t count = index < report.passed_over.size() ? report.passed_over[index] : 0;
    if (count == 0) return "";
    return "section " + std::to_string(index) + " of " + path + " has " +
           count_of(count, "line or value", "lines or values") +
           " that the plug-in passes over; smartpa-tune lint " + path + " lists them";
}
