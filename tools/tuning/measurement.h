// Measured frequency responses, as measurement programs write them, and their resampling
// onto the tools' log-frequency grid.
//
// Accepted text, one point a line:
//   - lines starting with '*', '#' or ';' are comments, anywhere; blank lines are skipped
//     (so FRD and ZMA files, and the text exports of measurement programs, whose header
//     block is such comments, read as they are);
//   - fields are parted by one separator, the first of ';', a tab or ',' that the first
//     point holds, else by blanks; blanks around a field are dropped. Where it is ';', a
//     number may be written with a decimal comma ("85,3"); nowhere else;
//   - without a header row: frequency in Hz, magnitude in dB, and optionally phase in
//     degrees (two or three fields);
//   - lines of text before the first point (a line whose first character is not a digit,
//     a sign, a point or a comma) are a preamble, passed over, and the last of them is the
//     header row. Its fields are parted by its own separator (the same rule), each naming
//     a column in any case (header_fields, column_of): the frequency is the column named
//     frequency, freq, hz or f; the magnitude the first of raw, spl, magnitude, mag, db,
//     level, gain, amplitude (so "frequency,raw,smoothed" takes raw); phase, when named
//     phase, is read and kept; a column named none of them is taken by its unit (Hz, dB
//     or deg) where no column is named; every other column is passed over.
// Refused, as "LABEL:LINE: message": a header row that names no frequency or no magnitude
// column (at the header's line, quoting it), a field that is not a number (NaN and
// infinities included), a magnitude beyond +-1000 dB, a missing column, a frequency at or
// below 0 Hz, a frequency that is not above the line before it (unsorted or repeated), a
// GraphicEQ line (an equaliser's gains: a target curve, target.h), a file without two
// points. A UTF-8 byte-order mark and CR line ends are accepted.
#pragma once

#include <string>
#include <string_view>
#include <vector>

struct Measurement {
    std::vector<double> frequency;  // Hz, rising
    std::vector<double> db;
    std::vector<double> phase;      // degrees; empty when the file has none
};

// --- the fields of a table and its header row: what every reader of a table of points
// (frequency, a value, a phase) shares ---

enum class Separator { kBlanks, kTab, kComma, kSemicolon };

// The separator of a line: ';', a tab or ',', the first of them it holds, else blanks.
Separator separator_of(std::string_view line);

// The fields of a line of points: between two separators (blanks around each dropped, an
// empty one kept), or, for kBlanks and a line of kTab without a tab, the runs of
// non-blanks.
std::vector<std::string_view> table_fields(std::string_view line, Separator separator);

// The fields of a header row, by the line's own separator; parted by blanks, a unit in
// brackets stays with the name before it ("Frequency (Hz) SPL (dB)" is two fields).
std::vector<std::string_view> header_fields(std::string_view line);

// A field as a finite number (finite_number in text_scan.h), with a decimal comma where
// separator is kSemicolon.
bool table_number(std::string_view field, Separator separator, double* value);

// The column of a header row named one of names (in their order; a name is the field's
// letters and digits, in lower case, outside brackets and before a '/': "Freq. [Hz]" and
// "f / Hz" are "freq" and "f"), or else the first whose unit (in its first brackets, or
// after the '/', letters only, in lower case) is unit, or starts with it when unit_prefix
// ("dB SPL"); -1 when none is.
int column_of(const std::vector<std::string_view>& header, const std::vector<std::string>& names, const char* unit,
              bool unit_prefix);

// The columns of a table of points: by default frequency, value and phase in that order.
struct TableColumns {
    int frequency = 0, magnitude = 1, phase = -1;
};

// What a table of points holds beside its frequency and phase: a measurement's magnitude
// in dB, or another reader's value (an impedance in ohms).
struct PointValue {
    const char* what;                // "magnitude", as messages name it
    const char* unit;                // "dB": in messages, and the unit (in any case) that names its column
    std::vector<std::string> names;  // the names of its column, the first found taken
    double lowest, highest;          // the values it may take
};

// The points of a table as parse_measurement reads them (the comments, the separators,
// the preamble and its header row, the refusals above), its value column named as value
// says and within its bounds. parse_measurement is this with a magnitude of raw, spl, ...
// amplitude, in dB, within +-1000 dB.
bool parse_point_table(std::string_view text, const std::string& label, const PointValue& value,
                       Measurement* table, std::string* error);

// The points of text. False, with *measurement unspecified, and "label:LINE: message"
// in error.
bool parse_measurement(std::string_view text, const std::string& label, Measurement* measurement,
                       std::string* error);

// The measurement's dB at each grid frequency (rising, log-spaced): the mean of the
// points within half a grid step either side on the log axis where there are two or
// more (so a dense, noisy file is smoothed rather than sampled), else the straight line
// between its neighbours on a log axis. NaN outside the measured span.
std::vector<double> resample_db(const Measurement& measurement, const std::vector<double>& grid);
