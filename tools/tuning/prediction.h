// A measured response with a tuning's equaliser applied, set beside its target: the four
// curves that plot and the studio draw on the axes of the equaliser's cascade.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

struct Prediction {
    double measured_level = 0;      // the measurement's median over the band, in its own dB
    std::vector<double> measured;   // less measured_level, so it lies about 0 dB
    std::vector<double> predicted;  // measured + the cascade of the block's bands in use
    std::vector<double> target;     // at the level the fit sets it at, less measured_level
    std::vector<double> residual;   // predicted - target: the error a fit lowers
};

// The curves on grid (the frequencies measured_db and target_db are given at; NaN where
// they have no value, and so where either has none for residual). low_hz to high_hz is
// the band whose medians set the levels, as the fit's range does, and the target lies at
// level_db (in the measurement's dB) or, unset, at the measurement's level: the curves
// a fit with the same range and level (fit.h) works on.
Prediction predict(const uint8_t* block, const std::vector<double>& grid, const std::vector<double>& measured_db,
                   const std::vector<double>& target_db, double low_hz, double high_hz,
                   std::optional<double> level_db = std::nullopt);
