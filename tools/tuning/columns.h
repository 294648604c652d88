// Points read from text in columns: the tokenizer and the header rules that a measured
// response (measurement.h) and an impedance curve (impedance.h) share, each reader
// naming its value's column and the values it may take.
//
//   - lines starting with '*', '#' or ';' are comments, anywhere; blank lines are skipped
//     (so FRD and ZMA files, and the text exports of measurement programs, whose header
//     block is such comments, read as they are);
//   - fields are parted by one separator, the first of ';', a tab or ',' that the first
//     point holds, else by blanks; blanks around a field are dropped. Where it is ';', a
//     number may be written with a decimal comma ("85,3"); nowhere else;
//   - without a header row: frequency in Hz, the value, and optionally phase in degrees
//     (two or three fields);
//   - lines of text before the first point (a line whose first character is not a digit,
//     a sign, a point or a comma) are a preamble, passed over, and the last of them is the
//     header row. Its fields are parted by its own separator (the same rule), each naming
//     a column in any case (header_fields, column_of): the frequency is the column named
//     frequency, freq, hz or f; the value the first of the reader's names; phase, when
//     named phase, is read and kept; a column named none of them is taken by its unit
//     (Hz, the reader's, or deg) where no column is named; every other column is passed
//     over.
// Refused, as "LABEL:LINE: message": a header row that names no frequency or no value
// column (at the header's line, quoting it), a field that is not a number (NaN and
// infinities included), a value outside the reader's bounds, a missing column, a
// frequency at or below 0 Hz, a frequency that is not above the line before it (unsorted
// or repeated), a phase on some lines only, a GraphicEQ line (an equaliser's gains: a
// target curve, target.h), a file without two points. A UTF-8 byte-order mark and CR line
// ends are accepted.
#pragma once

#include <string>
#include <string_view>
#include <vector>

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
    int frequency = 0, value = 1, phase = -1;
};

// What a table of points holds beside its frequency and phase: a measurement's magnitude
// in dB, an impedance in ohms.
struct PointValue {
    const char* what;                // "magnitude", as messages name it
    const char* unit;                // "dB": in messages, and the unit (in any case) that names its column
    const char* phrase;              // "a dB value": what a point needs beside its frequency
    const char* curve;               // "a response": what the points make, which needs two
    std::vector<std::string> names;  // the names of its column, the first found taken
    double lowest, highest;          // the values it may take
    bool above_lowest;               // lowest itself excluded
};

struct ColumnPoints {
    std::vector<double> frequency;  // Hz, rising
    std::vector<double> value;
    std::vector<double> phase;      // degrees; empty when the file has none
};

// The points of text, its value column named and bounded as value says. False, with
// *points unspecified, and "label:LINE: message" in error.
bool read_column_points(std::string_view text, const std::string& label, const PointValue& value,
                        ColumnPoints* points, std::string* error);
