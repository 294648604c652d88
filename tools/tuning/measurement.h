// Measured frequency responses, as measurement programs write them, and their resampling
// onto the tools' log-frequency grid.
//
// Accepted text: a table of points as columns.h reads it, of frequency in Hz, magnitude
// in dB and optionally phase in degrees. The magnitude is the column named first of raw,
// spl, magnitude, mag, db, level, gain, amplitude (so "frequency,raw,smoothed" takes raw),
// or else the column in dB; a magnitude beyond +-1000 dB is refused.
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
