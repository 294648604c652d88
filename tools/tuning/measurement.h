// Measured frequency responses, as measurement programs write them, and their resampling
// onto the tools' log-frequency grid.
//
// The text is read by the rules of columns.h, the magnitude in dB: the column named raw,
// spl, magnitude, mag, db, level, gain or amplitude (the first of them; so
// "frequency,raw,smoothed" takes raw), and a magnitude beyond +-1000 dB is refused.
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
