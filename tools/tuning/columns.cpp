#include "columns.h"

#include <algorithm>

#include "text_scan.h"

namespace {

const char* const kFrequencyNames[] = {"frequency", "freq", "hz", "f"};

// Fields parted by blanks, tabs or one comma; an empty field between two commas is kept
// as empty, so that it is refused rather than shifting the columns.
std::vector<std::string_view> fields_of(std::string_view line) {
    std::vector<std::string_view> fields;
    size_t i = 0;
    auto blank = [&](size_t k) { return k < line.size() && (line[k] == ' ' || line[k] == '\t'); };
    while (blank(i)) ++i;
    while (i < line.size()) {
        const size_t start = i;
        while (i < line.size() && line[i] != ',' && !blank(i)) ++i;
        fields.push_back(line.substr(start, i - start));
        while (blank(i)) ++i;
        if (i < line.size() && line[i] == ',') {
            ++i;
            while (blank(i)) ++i;
            if (i == line.size()) fields.push_back({});  // a trailing comma: an empty last field
        }
    }
    return fields;
}

std::string column_name(std::string_view field) {
    std::string name;
    int depth = 0;
    for (const char c : field) {
        if (c == '(' || c == '[') ++depth;
        else if ((c == ')' || c == ']') && depth > 0) --depth;
        else if (depth == 0 && c != ' ' && c != '"' && c != '\'')
            name += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    }
    return name;
}

template <typename Names>
int column_named(const std::vector<std::string_view>& header, const Names& names) {
    for (const char* name : names) {
        for (size_t k = 0; k < header.size(); ++k) {
            if (column_name(header[k]) == name) return static_cast<int>(k);
        }
    }
    return -1;
}

std::string shown(std::string_view field) {
    return field.empty() ? "an empty field" : "'" + std::string(field.substr(0, 40)) + "'";
}

std::string names_text(const std::vector<const char*>& names) {
    std::string text;
    for (size_t k = 0; k < names.size(); ++k) {
        text += (k == 0 ? "" : k + 1 == names.size() ? " or " : ", ") + std::string(names[k]);
    }
    return text;
}

}  // namespace

bool read_column_points(std::string_view text, const std::string& label, const ColumnRules& rules,
                        ColumnPoints* points, std::string* error) {
    ColumnPoints out;
    int frequency_column = 0, value_column = 1, phase_column = -1;
    bool header_seen = false, any_line = false;
    size_t line_number = 0;
    auto refuse = [&](const std::string& message) {
        *error = label + ":" + std::to_string(line_number) + ": " + message;
        return false;
    };
    const std::string word = rules.value_word;
    for (const std::string_view line : text_lines(text)) {
        ++line_number;
        const std::vector<std::string_view> fields = fields_of(line);
        if (fields.empty()) continue;
        const char lead = fields[0].empty() ? ',' : fields[0][0];
        if (lead == '*' || lead == '#' || lead == ';') continue;
        double number;
        if (!any_line && !finite_number(fields[0], &number) && !fields[0].empty() &&
            ((lead >= 'A' && lead <= 'Z') || (lead >= 'a' && lead <= 'z') || lead == '"')) {
            frequency_column = column_named(fields, kFrequencyNames);
            value_column = column_named(fields, rules.value_names);
            phase_column = column_named(fields, std::vector<const char*>{"phase"});
            if (frequency_column < 0) {
                return refuse("the header row names no frequency column (frequency, freq, hz or f)");
            }
            if (value_column < 0) {
                return refuse("the header row names no " + word + " column (" + names_text(rules.value_names) + ")");
            }
            header_seen = any_line = true;
            continue;
        }
        any_line = true;
        if (!header_seen && fields.size() > 3) {
            return refuse(std::to_string(fields.size()) + " fields: without a header row a line holds frequency, " +
                          rules.value_unit + " and phase at most");
        }
        const int needed = std::max({frequency_column, value_column, phase_column}) + 1;
        if (static_cast<int>(fields.size()) < std::max(needed, 2)) {
            return refuse(std::to_string(fields.size()) + (fields.size() == 1 ? " field" : " fields") +
                          ": a point needs " + (header_seen ? std::to_string(needed) + " fields here"
                                                            : std::string("a frequency and ") + rules.value_phrase));
        }
        double frequency, value, phase = 0;
        const bool has_phase = header_seen ? phase_column >= 0 : fields.size() == 3;
        const int phase_at = header_seen ? phase_column : 2;
        if (!finite_number(fields[frequency_column], &frequency)) {
            return refuse("frequency " + shown(fields[frequency_column]) + " is not a finite number");
        }
        if (!finite_number(fields[value_column], &value)) {
            return refuse(word + " " + shown(fields[value_column]) + " is not a finite number");
        }
        if (const std::string fault = rules.value_fault(value, fields[value_column]); !fault.empty()) {
            return refuse(fault);
        }
        if (has_phase && !finite_number(fields[phase_at], &phase)) {
            return refuse("phase " + shown(fields[phase_at]) + " is not a finite number");
        }
        if (!(frequency > 0)) return refuse("frequency " + std::string(fields[frequency_column]) + " Hz is not above 0");
        if (!out.frequency.empty() && !(frequency > out.frequency.back())) {
            return refuse("frequency " + std::string(fields[frequency_column]) +
                          " Hz is not above the one before it: the points must rise in frequency, each once");
        }
        if (!out.frequency.empty() && has_phase != !out.phase.empty()) {
            return refuse("a phase on some lines and not on others");
        }
        out.frequency.push_back(frequency);
        out.value.push_back(value);
        if (has_phase) out.phase.push_back(phase);
    }
    if (out.frequency.size() < 2) {
        if (line_number == 0) line_number = 1;
        return refuse(out.frequency.empty() ? "no measured point in the file"
                                            : "one measured point: a response needs two at least");
    }
    *points = std::move(out);
    return true;
}
