/*
 * Turns the text of a measured response into rising frequency, dB and optional phase columns, then
 * averages or interpolates the dB onto a grid. parse_measurement splits each line with fields_of,
 * lets the first line that is not a comment name the columns, and checks each point before storing
 * it. resample_db relies on what those checks establish: strictly rising positive frequencies, and
 * a dB value for each. The parsed result reaches the caller once the whole text has passed.
 */
#include "measurement.h"

#include <algorithm>
#include <cmath>

#include "portable_math.h"
#include "text_scan.h"

namespace {

// No response is a thousand decibels from anything: a bound that keeps sums finite.
constexpr double kLargestDecibels = 1000;

// Names are lower case because column_name lowers the header's letters before they are compared.
// The order is the order of preference.
const char* const kFrequencyNames[] = {"frequency", "freq", "hz", "f"};
const char* const kMagnitudeNames[] = {"raw", "spl", "magnitude", "mag", "db", "level", "gain", "amplitude"};

// Fields parted by blanks, tabs or one comma; an empty field between two commas is kept
// as empty, so that it is refused rather than shifting the columns.
std::vector<std::string_view> fields_of(std::string_view line) {
    // A pass starts on a field character or a comma, never on a blank, so it always moves on. "20
    // , 3" gives two fields, and "20,,3" gives three with an empty one in the middle.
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
            // The loop ends here without another pass, so without this push "20,3," would count as
            // two fields instead of three.
            if (i == line.size()) fields.push_back({});  // a trailing comma: an empty last field
        }
    }
    return fields;
}

std::string column_name(std::string_view field) {
    std::string name;
    // Nesting depth, with round and square brackets counted alike. A closing bracket that nothing
    // opened is kept in the name, which then matches no known column.
    int depth = 0;
    for (const char c : field) {
        if (c == '(' || c == '[') ++depth;
        else if ((c == ')' || c == ']') && depth > 0) --depth;
        else if (depth == 0 && c != ' ' && c != '"' && c != '\'')
            name += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    }
    return name;
}

// The names form the outer loop, so the preferred name wins over the leftmost column: in
// "freq,db,spl" the magnitude is column 2, since spl comes before db in the list. Gives -1 when
// nothing matches.
template <size_t N>
int column_named(const std::vector<std::string_view>& header, const char* const (&names)[N]) {
    for (const char* name : names) {
        for (size_t k = 0; k < header.size(); ++k) {
            if (column_name(header[k]) == name) return static_cast<int>(k);
        }
    }
    return -1;
}

std::string shown(std::string_view field) {
    // Cut to 40 bytes so that a very long field does not swamp the message.
    return field.empty() ? "an empty field" : "'" + std::string(field.substr(0, 40)) + "'";
}

}  // namespace

bool parse_measurement(std::string_view text, const std::string& label, Measurement* measurement,
                       std::string* error) {
    Measurement out;
    // Columns for text without a header row; a header row replaces all three. -1 means there is no
    // such column.
    int frequency_column = 0, magnitude_column = 1, phase_column = -1;
    bool header_seen = false, any_line = false;
    size_t line_number = 0;
    auto refuse = [&](const std::string& message) {
        *error = label + ":" + std::to_string(line_number) + ": " + message;
        return false;
    };
    for (const std::string_view line : text_lines(text)) {
        ++line_number;
        const std::vector<std::string_view> fields = fields_of(line);
        if (fields.empty()) continue;
        // An empty first field, from a line that starts with a comma, has no first character to
        // read, so a comma stands in for it.
        const char lead = fields[0].empty() ? ',' : fields[0][0];
        if (lead == '*' || lead == '#' || lead == ';') continue;
        double value;
        // any_line limits the header to the first line that is not a comment. A later line of
        // words is read as a point and refused, and so is a first line that opens with some other
        // sign, such as "-x".
        if (!any_line && !finite_number(fields[0], &value) && !fields[0].empty() &&
            ((lead >= 'A' && lead <= 'Z') || (lead >= 'a' && lead <= 'z') || lead == '"')) {
            frequency_column = column_named(fields, kFrequencyNames);
            magnitude_column = column_named(fields, kMagnitudeNames);
            phase_column = column_named(fields, {"phase"});
            if (frequency_column < 0) {
                return refuse("the header row names no frequency column (frequency, freq, hz or f)");
            }
            if (magnitude_column < 0) {
                return refuse("the header row names no magnitude column (raw, spl, magnitude, mag, db, level, "
                              "gain or amplitude)");
            }
            header_seen = any_line = true;
            continue;
        }
        any_line = true;
        if (!header_seen && fields.size() > 3) {
            return refuse(std::to_string(fields.size()) +
                          " fields: without a header row a line holds frequency, dB and phase at most");
        }
        // One more than the highest column used: "freq,spl,x,phase" needs 4 fields, while without
        // a header it is 2. This check keeps the indexing below in range; further columns under a
        // header are not looked at.
        const int needed = std::max({frequency_column, magnitude_column, phase_column}) + 1;
        if (static_cast<int>(fields.size()) < std::max(needed, 2)) {
            return refuse(std::to_string(fields.size()) + (fields.size() == 1 ? " field" : " fields") +
                          ": a point needs " + (header_seen ? std::to_string(needed) + " fields here"
                                                            : std::string("a frequency and a dB value")));
        }
        double frequency, db, phase = 0;
        // Under a header the named column decides; without one, a third field is the phase.
        const bool has_phase = header_seen ? phase_column >= 0 : fields.size() == 3;
        const int phase_at = header_seen ? phase_column : 2;
        if (!finite_number(fields[frequency_column], &frequency)) {
            return refuse("frequency " + shown(fields[frequency_column]) + " is not a finite number");
        }
        if (!finite_number(fields[magnitude_column], &db)) {
            return refuse("magnitude " + shown(fields[magnitude_column]) + " is not a finite number");
        }
        if (!(std::fabs(db) <= kLargestDecibels)) {
            return refuse("magnitude " + std::string(fields[magnitude_column]) + " dB lies beyond +-1000 dB");
        }
        if (has_phase && !finite_number(fields[phase_at], &phase)) {
            return refuse("phase " + shown(fields[phase_at]) + " is not a finite number");
        }
        if (!(frequency > 0)) return refuse("frequency " + std::string(fields[frequency_column]) + " Hz is not above 0");
        // Equal neighbours would make resample_db divide by the log of 1, which is zero.
        if (!out.frequency.empty() && !(frequency > out.frequency.back())) {
            return refuse("frequency " + std::string(fields[frequency_column]) +
                          " Hz is not above the one before it: the points must rise in frequency, each once");
        }
        // The first point settles whether the response has phase, so phase ends up either empty or
        // as long as frequency.
        if (!out.frequency.empty() && has_phase != !out.phase.empty()) {
            return refuse("a phase on some lines and not on others");
        }
        out.frequency.push_back(frequency);
        out.db.push_back(db);
        if (has_phase) out.phase.push_back(phase);
    }
    if (out.frequency.size() < 2) {
        if (line_number == 0) line_number = 1;
        return refuse(out.frequency.empty() ? "no measured point in the file"
                                            : "one measured point: a response needs two at least");
    }
    *measurement = std::move(out);
    return true;
}

std::vector<double> resample_db(const Measurement& m, const std::vector<double>& grid) {
    // Grid points that the loop skips keep this NaN.
    std::vector<double> out(grid.size(), NAN);
    const size_t n = m.frequency.size();
    if (n < 2 || grid.empty()) return out;
    // Both cursors move only forward, which is why the grid has to rise; the points are then
    // walked about once, not again for each grid frequency.
    size_t next = 0;   // the first point at or above the grid frequency
    size_t first = 0;  // the first point of the grid point's cell
    for (size_t g = 0; g < grid.size(); ++g) {
        const double f = grid[g];
        if (f < m.frequency.front() || f > m.frequency.back()) continue;
        // The cell of a grid point: halfway to its neighbours on the log axis.
        const double below = g > 0 ? std::sqrt(grid[g - 1] * f) : f;
        // The upper edge is left out of the cell and is the next cell's lower edge, so no point
        // counts twice. On a grid of 100, 200, 400 the cell of 200 runs from about 141.4 to 282.8.
        // The first and last grid points have half a cell each.
        const double above = g + 1 < grid.size() ? std::sqrt(f * grid[g + 1]) : f;
        while (first < n && m.frequency[first] < below) ++first;
        double sum = 0;
        size_t count = 0;
        for (size_t k = first; k < n && m.frequency[k] < above; ++k) {
            sum += m.db[k];
            ++count;
        }
        if (count >= 2) {
            out[g] = sum / static_cast<double>(count);
            continue;
        }
        while (next < n && m.frequency[next] < f) ++next;
        // next is in range because f is not above the last frequency. It is 0 only when f equals
        // the first one, which is caught here, so next - 1 below is valid.
        if (m.frequency[next] == f) {
            out[g] = m.db[next];
            continue;
        }
        const double f0 = m.frequency[next - 1], f1 = m.frequency[next];
        // The share of the way on the log axis: from 0 dB at 100 Hz to 6 dB at 400 Hz, 200 Hz
        // gives t = 0.5 and so 3 dB.
        const double t = portable_log(f / f0) / portable_log(f1 / f0);
        out[g] = m.db[next - 1] + t * (m.db[next] - m.db[next - 1]);
    }
    return out;
}
