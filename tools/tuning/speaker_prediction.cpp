/*
 * Turns a cascade and a speaker profile into excursion and power, for sines and for pink noise.
 * The driver's response per volt is worked out first, on a grid; the cascade's gain on that same
 * grid then scales it, linearly for excursion and squared for power, beside a flat figure with
 * gain 1. Values are matched by index, so a transfer passed in must come from the same profile and
 * grid. The sine curves then feed the ranking of worst points.
 */
#include "speaker_prediction.h"

#include <cmath>
#include <algorithm>
#include <complex>

#include "portable_math.h"

namespace {

constexpr double kNoiseLowest = 20, kNoiseHighest = 20000;

// |H| of the cascade at each point; 0 where it passes nothing.
std::vector<double> cascade_gain(const std::vector<SectionWords>& cascade, const FrequencyGrid& grid) {
    std::vector<double> gain = cascade_db(cascade, grid);
    // 20 dB gives 10 and -20 dB gives 0.1. A value that is not finite becomes 0 instead of
    // spreading through the sums.
    for (double& g : gain) g = std::isfinite(g) ? portable_exp(g / 20 * portable_log(10.0)) : 0;
    return gain;
}

}  // namespace

double level_peak_volts(const SpeakerProfile& profile) {
    // With peak_v 8, a level of -20 dBFS gives 0.8 V.
    return profile.peak_v * std::pow(10.0, profile.level_dbfs / 20);
}

DriverTransfer driver_transfer(const SpeakerProfile& profile, const FrequencyGrid& grid) {
    DriverTransfer t;
    for (const double f : grid.hz) {
        t.excursion_mm_per_volt.push_back(1000 * std::abs(excursion_per_volt(profile.driver, f)));
        const double current = std::abs(current_per_volt(profile.driver, f));
        t.watts_per_volt_squared.push_back(profile.driver.re_ohm * current * current / 2);
    }
    return t;
}

const FrequencyGrid& noise_grid() {
    static const FrequencyGrid grid = [] {
        std::vector<double> hz;
        for (const double f : check_grid().hz) {
            // The upper bound is excluded so that the 20 kHz end appended below is there once,
            // even when the check grid has it.
            if (f >= kNoiseLowest && f < kNoiseHighest) hz.push_back(f);
        }
        hz.push_back(kNoiseHighest);
        return FrequencyGrid(hz);
    }();
    return grid;
}

SpeakerCurves speaker_curves(const std::vector<SectionWords>& cascade, const SpeakerProfile& profile,
                             const FrequencyGrid& grid) {
    return speaker_curves(cascade, profile, grid, driver_transfer(profile, grid));
}

SpeakerCurves speaker_curves(const std::vector<SectionWords>& cascade, const SpeakerProfile& profile,
                             const FrequencyGrid& grid, const DriverTransfer& t) {
    const std::vector<double> gain = cascade_gain(cascade, grid);
    const double volts = level_peak_volts(profile);
    SpeakerCurves c;
    for (size_t i = 0; i < grid.size(); ++i) {
        c.flat_excursion_mm.push_back(volts * t.excursion_mm_per_volt[i]);
        c.excursion_mm.push_back(volts * gain[i] * t.excursion_mm_per_volt[i]);
        c.flat_power_w.push_back(volts * volts * t.watts_per_volt_squared[i]);
        c.power_w.push_back(volts * volts * gain[i] * gain[i] * t.watts_per_volt_squared[i]);
    }
    return c;
}

NoiseFigures pink_noise_figures(const std::vector<SectionWords>& cascade, const SpeakerProfile& profile) {
    return pink_noise_figures(cascade, profile, driver_transfer(profile, noise_grid()));
}

NoiseFigures pink_noise_figures(const std::vector<SectionWords>& cascade, const SpeakerProfile& profile,
                                const DriverTransfer& t) {
    const FrequencyGrid& grid = noise_grid();
    const std::vector<double> gain = cascade_gain(cascade, grid);
    // Equal power on ln f: a density of rms^2 / ln(20000 / 20) on ln f. A sine's peak
    // figures per volt are an RMS voltage's RMS figures per volt.
    NoiseFigures n;
    n.rms_volts = level_peak_volts(profile) / 2;
    // For 4 V RMS this is 16 / ln 1000, about 2.32 V^2 per unit of ln f.
    const double density = n.rms_volts * n.rms_volts / std::log(kNoiseHighest / kNoiseLowest);
    double x2 = 0, flat_x2 = 0, p = 0, flat_p = 0;
    for (size_t i = 0; i + 1 < grid.size(); ++i) {
        // Half the interval's width in ln f, since the trapezoid rule gives each end half the
        // weight; an octave gives ln 2 / 2, about 0.347.
        const double width = std::log(grid.hz[i + 1] / grid.hz[i]) / 2;
        for (const size_t k : {i, i + 1}) {
            const double g2 = gain[k] * gain[k], x = t.excursion_mm_per_volt[k];
            // A peak's watts per volt squared, twice over, are an RMS volt's.
            const double w = 2 * t.watts_per_volt_squared[k];
            flat_x2 += width * x * x;
            x2 += width * g2 * x * x;
            flat_p += width * w;
            p += width * g2 * w;
        }
    }
    n.rms_excursion_mm = std::sqrt(density * x2);
    n.flat_rms_excursion_mm = std::sqrt(density * flat_x2);
    n.power_w = density * p;
    n.flat_power_w = density * flat_p;
    return n;
}

std::vector<WorstPoint> worst_points(const SpeakerCurves& c, const FrequencyGrid& grid, size_t count) {
    const size_t n = grid.size();
    std::vector<double> over(n);
    // Voltage and driver cancel in this ratio, leaving the cascade's gain at the point; 1 is 0 dB.
    for (size_t i = 0; i < n; ++i) over[i] = c.excursion_mm[i] / c.flat_excursion_mm[i];
    std::vector<WorstPoint> points;
    for (size_t i = 0; i < n; ++i) {
        // A missing neighbour counts as lower, so the grid's ends can qualify. The test is strict
        // on the left only: ratios 1.2, 1.5, 1.5, 1.1 give one point, the first 1.5.
        const bool left = i == 0 || over[i] > over[i - 1], right = i + 1 == n || over[i] >= over[i + 1];
        if (left && right && over[i] > 1) {
            points.push_back({grid.hz[i], c.excursion_mm[i], c.flat_excursion_mm[i], c.power_w[i], c.flat_power_w[i]});
        }
    }
    // Stable, so points with equal ratios stay in grid order.
    std::stable_sort(points.begin(), points.end(), [](const WorstPoint& a, const WorstPoint& b) {
        return a.excursion_mm / a.flat_excursion_mm > b.excursion_mm / b.flat_excursion_mm;
    });
    if (points.size() > count) points.resize(count);
    return points;
}
