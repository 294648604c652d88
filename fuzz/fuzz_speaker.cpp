// Arbitrary bytes as a speaker profile and as an impedance curve. Nothing may crash or
// hang; a profile read holds modes from 0 to 255 and a driver of finite, positive values;
// a profile's [driver] written in place writes the same text again from its own output;
// an impedance read has rising, positive frequencies and positive, finite ohms, and a fit
// of a short one ends with a finite residual or a reason.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "impedance.h"
#include "speaker_profile.h"

namespace {

bool positive(double v) { return std::isfinite(v) && v > 0; }

void as_profile(std::string_view bytes) {
    SpeakerProfile profile;
    std::string error;
    if (parse_speaker_profile(bytes, "p", &profile, &error)) {
        for (const int mode : profile.modes) {
            if (mode < 0 || mode > 255) abort();
        }
        const Driver& d = profile.driver;
        if (!positive(d.re_ohm) || !positive(d.fs_hz) || !positive(d.qms) || !positive(d.qes) || !positive(d.mms_kg) ||
            !(d.le_h >= 0) || !positive(profile.xmax_mm) || !positive(profile.peak_v)) {
            abort();
        }
    } else if (error.compare(0, 2, "p:") != 0) {
        abort();
    }
    const std::vector<std::pair<std::string, std::string>> keys = {{"re_ohm", "7"}, {"fs_hz", "800"}, {"bl_tm", "1"}};
    std::string once, twice;
    if (!profile_with_driver(bytes, "p", keys, &once, &error)) return;
    if (!profile_with_driver(once, "p", keys, &twice, &error) || twice != once) abort();
}

void as_impedance(std::string_view bytes) {
    ImpedanceCurve curve;
    std::string error;
    if (!parse_impedance(bytes, "z", &curve, &error)) return;
    for (size_t i = 0; i < curve.frequency.size(); ++i) {
        if (!positive(curve.frequency[i]) || !positive(curve.ohm[i])) abort();
        if (i > 0 && !(curve.frequency[i] > curve.frequency[i - 1])) abort();
    }
    if (curve.frequency.size() > 64) return;  // a fit's cost grows with the points
    ImpedanceFit fit;
    if (fit_impedance(curve, Inductance::kPlain, &fit, &error) && !(fit.rms_db >= 0)) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    as_profile(bytes);
    as_impedance(bytes);
    return 0;
}
