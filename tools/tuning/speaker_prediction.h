// What a mode's equaliser does to the speaker a profile describes: the cone's excursion
// and the coil's power, tuned and beside a flat cascade. The equaliser alone, if nothing
// clips: the signal at the profile's level, through the cascade of the sections in use
// (response.h), into the amplifier (peak_v at full scale) and the driver's model
// (speaker_model.h). VOLUME, the DRC gains and every other stage are not counted.
//
//   - a sine at each frequency, its peak at the level: the cone's peak excursion, and the
//     coil's power Re |I|^2 / 2 (the mean power its resistance takes);
//   - pink noise of crest factor 2 over 20 Hz to 20 kHz, its peaks at the level (so its
//     RMS is half the peak voltage), equal power in each octave: the RMS excursion and the
//     long-term power, integrated over ln f on the check grid's points in that band
//     (20 kHz added) by the trapezoid rule.
#pragma once

#include <cstdint>
#include <vector>

#include "encoding.h"
#include "response.h"
#include "speaker_profile.h"

// What every message of these figures says.
inline constexpr char kSpeakerCaveat[] =
    "the equaliser alone, if nothing clips; VOLUME, DRC gains and other stages not counted";

// The peak voltage at the profile's level: peak_v at 0 dBFS.
double level_peak_volts(const SpeakerProfile& profile);

struct SpeakerCurves {
    std::vector<double> excursion_mm, flat_excursion_mm;  // peak, for a sine at the level
    std::vector<double> power_w, flat_power_w;            // the coil's, for that sine
};

// The driver's response per volt of peak at each point of a grid: what the curves and
// figures below scale by the cascade's gain. A caller that judges many cascades for one
// profile works it out once.
struct DriverTransfer {
    std::vector<double> excursion_mm_per_volt, watts_per_volt_squared;  // for a sine's peak
};
DriverTransfer driver_transfer(const SpeakerProfile& profile, const FrequencyGrid& grid);

// The curves at each point of grid for the cascade of sections (the equaliser's in use);
// transfer, when given, is driver_transfer(profile, grid).
SpeakerCurves speaker_curves(const std::vector<SectionWords>& cascade, const SpeakerProfile& profile,
                             const FrequencyGrid& grid);
SpeakerCurves speaker_curves(const std::vector<SectionWords>& cascade, const SpeakerProfile& profile,
                             const FrequencyGrid& grid, const DriverTransfer& transfer);

struct NoiseFigures {
    double rms_volts = 0;  // at the amplifier's output, before the equaliser
    double rms_excursion_mm = 0, flat_rms_excursion_mm = 0;
    double power_w = 0, flat_power_w = 0;
};

// transfer, when given, is driver_transfer(profile, noise_grid()).
NoiseFigures pink_noise_figures(const std::vector<SectionWords>& cascade, const SpeakerProfile& profile);
NoiseFigures pink_noise_figures(const std::vector<SectionWords>& cascade, const SpeakerProfile& profile,
                                const DriverTransfer& transfer);

// The frequencies the pink noise is integrated over (see above).
const FrequencyGrid& noise_grid();

// A frequency at which the equaliser moves the cone most beyond the flat cascade.
struct WorstPoint {
    double hz;
    double excursion_mm, flat_excursion_mm;
    double power_w, flat_power_w;
};

// The points of grid where the excursion over the flat cascade's (in dB) has a local
// maximum above 0 dB, the largest first, at most count of them.
std::vector<WorstPoint> worst_points(const SpeakerCurves& curves, const FrequencyGrid& grid, size_t count);
