/*
 * Reads a text table of frequency, value and optional phase into parallel vectors, stopping at the
 * first line that breaks a rule. read_column_points drives the rest: it passes over comments and
 * preamble, and at the first numeric line fixes the separator and, if a header row came before,
 * the column positions. From then on each line is split, converted, checked against the bounds and
 * the point before it, and appended. The fields are views into the caller's text, so that text has
 * to stay alive while they are used.
 */
#include "columns.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "text_scan.h"

namespace {

// The order is a priority: column_of looks for the first name in all columns before it tries the
// second.
const std::vector<std::string> kFrequencyNames = {"frequency", "freq", "hz", "f"};
const std::vector<std::string> kPhaseNames = {"phase"};

std::string shown(std::string_view field) {
    return field.empty() ? "an empty field" : "'" + std::string(field.substr(0, 40)) + "'";
}

// The line shortened for a message.
std::string quoted_line(std::string_view line) {
    return "'" + std::string(line.substr(0, 60)) + (line.size() > 60 ? "...'" : "'");
}

std::string listed(const std::vector<std::string>& names) {
    std::string out;
    // Three names give "a, b or c", two give "a or b", and one stands alone.
    for (size_t k = 0; k < names.size(); ++k) out += (k == 0 ? "" : k + 1 == names.size() ? " or " : ", ") + names[k];
    return out;
}

// The header's columns, or what they lack.
std::string header_columns(const std::vector<std::string_view>& header, const PointValue& value,
                           TableColumns* columns) {
    // column_of lowers the header's text but not the unit it is given, so the unit has to arrive
    // in lower case.
    const std::string unit = lower(value.unit);
    // The frequency's unit has to be exactly "hz", while the value and the phase accept a longer
    // unit: "dB SPL" becomes "dbspl", which starts with "db", and "degrees" starts with "deg".
    columns->frequency = column_of(header, kFrequencyNames, "hz", false);
    columns->value = column_of(header, value.names, unit.c_str(), true);
    columns->phase = column_of(header, kPhaseNames, "deg", true);
    // A missing frequency is reported before a missing value. A missing phase is no error: its
    // column stays -1, which later means that no phase is read.
    if (columns->frequency < 0) return "names no frequency column (frequency, freq, hz or f, or a column in Hz)";
    if (columns->value < 0) {
        return std::string("names no ") + value.what + " column (" + listed(value.names) + ", or a column in " +
               value.unit + ")";
    }
    return "";
}

}  // namespace

// --- a table's fields and its header row ---

Separator separator_of(std::string_view line) {
    // The semicolon is tested first because such a line may hold commas inside its numbers:
    // "20;85,3" is two fields, not "20;85" and "3". A tab likewise outranks a comma.
    if (line.find(';') != std::string_view::npos) return Separator::kSemicolon;
    if (line.find('\t') != std::string_view::npos) return Separator::kTab;
    if (line.find(',') != std::string_view::npos) return Separator::kComma;
    return Separator::kBlanks;
}

std::vector<std::string_view> table_fields(std::string_view line, Separator separator) {
    std::vector<std::string_view> fields;
    auto blank = [](char c) { return c == ' ' || c == '\t'; };
    const char part = separator == Separator::kSemicolon ? ';'
                      : separator == Separator::kComma   ? ','
                      : separator == Separator::kTab && line.find('\t') != std::string_view::npos ? '\t'
                                                                                                 : '\0';
    if (part == '\0') {
        for (size_t i = 0; i < line.size();) {
            while (i < line.size() && blank(line[i])) ++i;
            const size_t start = i;
            while (i < line.size() && !blank(line[i])) ++i;
            if (i > start) fields.push_back(line.substr(start, i - start));
        }
        return fields;
    }
    // Each field between two separators, blanks around it trimmed and an empty one kept, so
    // that it is refused rather than shifting the columns.
    for (size_t start = 0;;) {
        // With no further separator find gives npos, which min turns into the line's end, so the
        // last field needs no special case. After a trailing separator start equals the line's
        // size, which substr allows, and one more empty field comes out: "20,85," gives three.
        const size_t end = std::min(line.find(part, start), line.size());
        std::string_view field = line.substr(start, end - start);
        while (!field.empty() && blank(field.front())) field.remove_prefix(1);
        while (!field.empty() && blank(field.back())) field.remove_suffix(1);
        fields.push_back(field);
        if (end == line.size()) break;
        start = end + 1;
    }
    return fields;
}

std::vector<std::string_view> header_fields(std::string_view line) {
    const Separator separator = separator_of(line);
    std::vector<std::string_view> fields = table_fields(line, separator);
    if (separator != Separator::kBlanks) return fields;
    // Parted by blanks: a unit in brackets belongs to the name before it ("SPL (dB)"), and
    // so does everything up to the bracket that closes it ("Level [dB SPL]").
    std::vector<std::string_view> joined;
    int open = 0;
    for (const std::string_view field : fields) {
        // front() needs a field that is not empty, which holds because splitting at blanks yields
        // only runs of non-blanks.
        const bool unit = field.front() == '(' || field.front() == '[';
        if (!joined.empty() && (open > 0 || unit)) {
            const char* begin = joined.back().data();
            // Both views point into the same line, so the joined one can run from the start of the
            // earlier field to the end of this one, blanks between included. In "Level [dB SPL]
            // Phase", "[dB" joins "Level" and leaves one bracket open, "SPL]" joins and closes it,
            // and "Phase" starts a new field.
            joined.back() = std::string_view(begin, field.data() + field.size() - begin);
        } else {
            joined.push_back(field);
        }
        for (const char c : field) open += c == '(' || c == '[' ? 1 : c == ')' || c == ']' ? -1 : 0;
        // A stray closing bracket must not cancel an opening one in a later field.
        if (open < 0) open = 0;
    }
    return joined;
}

bool table_number(std::string_view field, Separator separator, double* value) {
    // Only a lone comma in a field without a point is taken as decimal: "85,3" becomes "85.3",
    // while "1.234,5" and "1,234,5" go on unaltered, since the role of their commas is unclear.
    if (separator == Separator::kSemicolon && field.find(',') != std::string_view::npos &&
        field.find(',') == field.rfind(',') && field.find('.') == std::string_view::npos) {
        std::string point(field);
        point[point.find(',')] = '.';
        return finite_number(point, value);
    }
    return finite_number(field, value);
}

int column_of(const std::vector<std::string_view>& header, const std::vector<std::string>& names, const char* unit,
              bool unit_prefix) {
    // A name, in lower case: its letters and digits outside brackets and before a '/'; the
    // unit: the letters inside its first brackets, or after the '/'.
    auto split = [](std::string_view field, std::string* name, std::string* unit_of) {
        int depth = 0;
        // unit_done is set when the first brackets close, so a later pair adds nothing: "SPL (dB)
        // (avg)" gives the name "spl" and the unit "db". In "f / Hz" the slash ends the name and
        // starts the unit.
        bool after_slash = false, in_unit = false, unit_done = false;
        for (const char c : field) {
            const char low = lower(c);
            const bool letter = (low >= 'a' && low <= 'z') || (low >= '0' && low <= '9');
            if (c == '(' || c == '[') {
                ++depth;
                in_unit = !unit_done;
            } else if ((c == ')' || c == ']') && depth > 0) {
                if (--depth == 0 && in_unit) in_unit = false, unit_done = true;
            } else if (c == '/' && depth == 0) {
                after_slash = true;
                in_unit = !unit_done;
            } else if (letter && in_unit) {
                *unit_of += low;
            } else if (letter && depth == 0 && !after_slash) {
                *name += low;
            }
        }
    };
    // Names are the outer loop, so an earlier name wins even if its column stands further right.
    for (const std::string& wanted : names) {
        for (size_t k = 0; k < header.size(); ++k) {
            std::string name, unit_of;
            split(header[k], &name, &unit_of);
            if (name == wanted) return static_cast<int>(k);
        }
    }
    // Units are tried only after every name has failed in every column, so a named column wins
    // over an earlier one that merely has the right unit.
    for (size_t k = 0; k < header.size(); ++k) {
        std::string name, unit_of;
        split(header[k], &name, &unit_of);
        if (unit_prefix ? unit_of.rfind(unit, 0) == 0 && !unit_of.empty() : unit_of == unit) return static_cast<int>(k);
    }
    return -1;
}

// Points gather in a local and are moved to the caller only after the last check. The separator
// and the columns are settled once, at the first numeric line, and hold for the rest of the text.
bool read_column_points(std::string_view text, const std::string& label, const PointValue& value,
                        ColumnPoints* points, std::string* error) {
    ColumnPoints out;
    TableColumns columns;
    bool header_seen = false;
    Separator separator = Separator::kBlanks;
    // Skipped lines are counted too, so a message gives the line's place in the whole text.
    // Counting starts at 1, which leaves 0 in header_line to mean that there is no header row.
    size_t line_number = 0;
    size_t header_line = 0;  // the last line of text before the first point
    std::string_view header;
    auto refuse_at = [&](size_t line, const std::string& message) {
        *error = label + ":" + std::to_string(line) + ": " + message;
        return false;
    };
    // line_number is captured by reference, so the message carries its value at the time of the
    // call.
    auto refuse = [&](const std::string& message) { return refuse_at(line_number, message); };
    for (const std::string_view line : text_lines(text)) {
        ++line_number;
        const size_t first = line.find_first_not_of(" \t");
        if (first == std::string_view::npos) continue;
        const char lead = line[first];
        if (lead == '*' || lead == '#' || lead == ';') continue;
        // Tested before the preamble rule, which would otherwise pass over this line as text
        // because it starts with a letter.
        if (std::string_view rest; keyword_line(line, "GraphicEQ", &rest)) {
            return refuse("a GraphicEQ line is an equaliser's gains, not a measured response; a target curve "
                          "takes it (--target)");
        }
        // A leading comma counts as numeric so that a row with an empty first field is refused as
        // a bad point instead of vanishing into the preamble. Only the first character is judged,
        // and text after the first point is not skipped: it goes on to the field checks.
        const bool numeric = (lead >= '0' && lead <= '9') || lead == '+' || lead == '-' || lead == '.' || lead == ',';
        if (out.frequency.empty() && !header_seen && !numeric) {
            // A preamble of text, the header row its last line.
            header_line = line_number;
            header = line;
            continue;
        }
        // This runs once: the first numeric line either returns with an error or leaves a point
        // behind, which makes the condition false from then on.
        if (out.frequency.empty() && !header_seen) {
            separator = separator_of(line);
            if (header_line != 0) {
                const std::vector<std::string_view> names = header_fields(header);
                if (const std::string lacks = header_columns(names, value, &columns); !lacks.empty()) {
                    return refuse_at(header_line, "the header row " + quoted_line(header) + ", the last line of "
                                                  "text above the first point, " + lacks);
                }
                header_seen = true;
            }
        }
        const std::vector<std::string_view> fields = table_fields(line, separator);
        if (!header_seen && fields.size() > 3) {
            return refuse(std::to_string(fields.size()) + " fields: without a header row a line holds frequency, " +
                          value.unit + " and phase at most");
        }
        // The highest column used decides how many fields a row needs. With frequency, value and
        // phase at 0, 2 and 1 that is 3; without a header row the defaults 0, 1 and -1 give 2.
        // Extra fields to the right are ignored when there is a header. The indexing below relies
        // on this check.
        const int needed = std::max({columns.frequency, columns.value, columns.phase}) + 1;
        if (static_cast<int>(fields.size()) < std::max(needed, 2)) {
            return refuse(std::to_string(fields.size()) + (fields.size() == 1 ? " field" : " fields") +
                          ": a point needs " + (header_seen ? std::to_string(needed) + " fields here"
                                                            : "a frequency and " + std::string(value.phrase)));
        }
        double frequency, reading, phase = 0;
        const bool has_phase = header_seen ? columns.phase >= 0 : fields.size() == 3;
        const int phase_at = header_seen ? columns.phase : 2;
        const std::string_view frequency_text = fields[columns.frequency], value_text = fields[columns.value];
        // The hint is added only if the refused field holds a comma, as "85,3" does in a line
        // parted by tabs.
        const char* decimal_comma = separator == Separator::kSemicolon
                                        ? ""
                                        : " (a decimal comma is read where fields are parted by ';')";
        auto not_number = [&](const char* what, std::string_view field) {
            return refuse(std::string(what) + " " + shown(field) + " is not a finite number" +
                          (field.find(',') != std::string_view::npos ? decimal_comma : ""));
        };
        if (!table_number(frequency_text, separator, &frequency)) return not_number("frequency", frequency_text);
        if (!table_number(value_text, separator, &reading)) return not_number(value.what, value_text);
        if (!((value.above_lowest ? reading > value.lowest : reading >= value.lowest) && reading <= value.highest)) {
            char bounds[64];
            // %g writes at most 13 characters for a double, so both bounds and the words around
            // them fit in 64 bytes.
            snprintf(bounds, sizeof(bounds), " lies outside %g to %g ", value.lowest, value.highest);
            return refuse(std::string(value.what) + " " + std::string(value_text) + " " + value.unit + bounds + value.unit);
        }
        if (has_phase && !table_number(fields[phase_at], separator, &phase)) return not_number("phase", fields[phase_at]);
        if (!(frequency > 0)) return refuse("frequency " + std::string(frequency_text) + " Hz is not above 0");
        // Equal frequencies fail as well as falling ones, so the vector is strictly rising.
        if (!out.frequency.empty() && !(frequency > out.frequency.back())) {
            return refuse("frequency " + std::string(frequency_text) +
                          " Hz is not above the one before it: the points must rise in frequency, each once");
        }
        // The phase vector is either empty or as long as the others, and its state tells what the
        // earlier lines did. "20 85 10" followed by "25 84" is refused here. With a header row
        // has_phase is the same for every line, so this cannot fire.
        if (!out.frequency.empty() && has_phase != !out.phase.empty()) {
            return refuse("a phase on some lines and not on others");
        }
        out.frequency.push_back(frequency);
        out.value.push_back(reading);
        if (has_phase) out.phase.push_back(phase);
    }
    if (out.frequency.size() < 2) {
        if (line_number == 0) line_number = 1;
        return refuse(out.frequency.empty() ? "no measured point in the file"
                                            : std::string("one measured point: ") + value.curve + " needs two at least");
    }
    *points = std::move(out);
    return true;
}
