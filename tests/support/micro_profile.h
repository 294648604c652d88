// A small speaker's profile, for the tests that judge a tuning against a speaker.
#pragma once

#include <string>

// A microspeaker resonating at 800 Hz, with a plain coil, as a profile's text: limits are
// the lines of its [limits] table, extra what follows its [amplifier] table. At 8 V its
// flat cone passes a 0.35 mm Xmax from 20 Hz to about 2 kHz.
inline std::string micro_profile(const std::string& extra = "",
                                 const std::string& limits = "xmax_mm = 0.35\npower_w = 1.0\n") {
    return "[driver]\nre_ohm = 7.0\nle_mh = 0.05\nfs_hz = 800\nqms = 2.5\nqes = 1.1\nbl_tm = 0.8\n[limits]\n" + limits +
           "[amplifier]\npeak_v = 8.0\n" + extra;
}
