// Measured frequency responses, as measurement programs write them, and their resampling
// onto the tools' log-frequency grid.
//
// Accepted text, one point a line:
//   - lines starting with '*', '#' or ';' are comments, anywhere; blank lines are skipped
//     (so FRD and ZMA files, and the text exports of measurement programs, whose header
//     block is such comments, read as they are);
//   - fields are parted by blanks, tabs or a comma (with blanks around it or not);
//   - without a header row: frequency in Hz, magnitude in dB, and optionally phase in
//     degrees (two or three fields);
//   - with a header row (the first line that is not a comment, when its first field is
//     not a number): each field names a column, read in any case, with anything in
//     brackets dropped ("Freq(Hz)" is "freq"). The frequency is the column named
//     frequency, freq, hz or f; the magnitude the first of raw, spl, magnitude, mag, db,
//     level, gain, amplitude (so "frequency,raw,smoothed" takes raw); phase, when named
//     phase, is read and kept; every other column is passed over.
// Refused, as "LABEL:LINE: message": a field that is not a number (NaN and infinities
// included), a magnitude beyond +-1000 dB, a missing column, a frequency at or below 0 Hz, a frequency that is not
// above the line before it (unsorted or repeated), a file without two points. A UTF-8
// byte-order mark and CR line ends are accepted.
#pragma once

#include <string>
#include <string_view>
#include <vector>

struct Measurement {
    std::vector<double> frequency;  // Hz, rising
    std::vector<double> db;
    std::vector<double> phase;      // degrees; empty when the file has none
};

// The points of text. False, with *measurement unspecified, and "label:LINE: message"
// in error.
bool parse_measurement(std::string_view text, const std::string& label, Measurement* measurement,
                       std::string* error);

// The measurement's dB at each grid frequency (rising, log-spaced): the mean of the
// points within half a grid step either side on the log axis where there are two or
// more (so a dense, noisy file is smoothed rather than sampled), else the straight line
// between its neighbours on a log axis. NaN outside the measured span.
std::vector<double> resample_db(const Measurement& measurement, const std::vector<double>& grid);
