// Points read from text in columns: the tokenizer and the header rules that a measured
// response (measurement.h) and an impedance curve (impedance.h) share, each reader
// naming its value's column and checking its values.
//
//   - lines starting with '*', '#' or ';' are comments, anywhere; blank lines are skipped
//     (so FRD and ZMA files, and the text exports of measurement programs, whose header
//     block is such comments, read as they are);
//   - fields are parted by blanks, tabs or a comma (with blanks around it or not);
//   - without a header row: frequency in Hz, the value, and optionally phase in degrees
//     (two or three fields);
//   - with a header row (the first line that is not a comment, when its first field is
//     not a number): each field names a column, read in any case, with anything in
//     brackets dropped ("Freq(Hz)" is "freq"). The frequency is the column named
//     frequency, freq, hz or f; the value the first of the reader's names; phase, when
//     named phase, is read and kept; every other column is passed over.
// Refused, as "LABEL:LINE: message": a field that is not a number (NaN and infinities
// included), a value the reader refuses, a missing column, a frequency at or below 0 Hz,
// a frequency that is not above the line before it (unsorted or repeated), a phase on
// some lines only, a file without two points. A UTF-8 byte-order mark and CR line ends
// are accepted.
#pragma once

#include <string>
#include <string_view>
#include <vector>

struct ColumnRules {
    const char* value_word;                // "magnitude", "impedance": names the column in messages
    const char* value_unit;                // "dB": what the value's column holds, without a header
    const char* value_phrase;              // "a dB value": what a point needs beside its frequency
    std::vector<const char*> value_names;  // the header names of the value's column, first match wins
    // "" when the value (its field as written) is sound, else why not.
    std::string (*value_fault)(double value, std::string_view field);
};

struct ColumnPoints {
    std::vector<double> frequency;  // Hz, rising
    std::vector<double> value;
    std::vector<double> phase;      // degrees; empty when the file has none
};

// The points of text. False, with *points unspecified, and "label:LINE: message" in error.
bool read_column_points(std::string_view text, const std::string& label, const ColumnRules& rules,
                        ColumnPoints* points, std::string* error);
