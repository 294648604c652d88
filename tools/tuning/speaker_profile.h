// The speaker profile: what an integrator states about the speaker a tuning protects, a
// TOML file (read with toml++) whose every key carries its unit:
//
//   modes = [0, 2]      # optional: the modes this speaker plays; default every mode
//   [driver]            # small-signal parameters, in the box or baffle it is used in
//   re_ohm = 7.0        # voice-coil resistance
//   le_mh = 0.05        # voice-coil inductance (with l2_mh and r2_ohm: the lossy model)
//   l2_mh = 0.1         # optional, with r2_ohm: L2 parallel to R2, in series with Le
//   r2_ohm = 4.0
//   fs_hz = 800         # resonance
//   qms = 2.5
//   qes = 1.1
//   bl_tm = 0.8         # force factor; or mms_g, the moving mass (either gives the other)
//   [limits]
//   xmax_mm = 0.35      # one-way peak excursion the speaker is rated for
//   power_w = 1.0       # rated power, for pink noise of crest factor 2
//   coil_max_c = 120    # optional: the voice coil's highest temperature
//   [amplifier]
//   peak_v = 8.0        # peak output voltage at digital full scale
//   [drive]
//   level_dbfs = 0      # optional: the level that is judged (default 0 dBFS)
//   [meaning]           # optional: what a word of the block is, in physical terms
//   MAX_EXC = { unit = "mm", encoding = "fraction" }
//   MAX_TEMPERATURE = { unit = "C" }
//
// Refused, as "FILE:LINE: message": text that is not TOML, an unknown table or key, a
// value of the wrong type, a number that is not finite or lies outside its key's range,
// a missing value that a judgement needs (every [driver] value, bl_tm or mms_g but not
// both, l2_mh and r2_ohm together or neither, xmax_mm, power_w, peak_v), modes outside
// 0 to 255 or given twice, a meaning for a name that is no one-word variable of the
// block, a unit or an encoding not known, or a temperature limit declared while
// coil_max_c is not given.
//
// The TOML reading and writing are in speaker_profile_toml.cpp, the rest in
// speaker_profile.cpp: a build without toml++ (the device tree's smartpa-sign) links
// speaker_profile_without_toml.cpp instead, which refuses every profile and says why.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "encoding.h"
#include "speaker_model.h"

// What the integrator declares a word of the block to be.
struct DeclaredMeaning {
    std::string variable;  // a one-word variable of the block
    std::string unit;      // "mm", "C", "W", "V", "A", "ohm", "Hz", "s", "ms" or "dB"
    Encoding encoding;     // how the word reads as a number in that unit: integer or fraction
    uint64_t line;         // of the profile
};

struct SpeakerProfile {
    std::string path;        // as given; messages name it
    std::vector<int> modes;  // empty: every mode
    Driver driver;
    double xmax_mm = 0;
    double power_w = 0;
    double coil_max_c = 0;   // 0 when not given
    double peak_v = 0;
    double level_dbfs = 0;
    std::vector<DeclaredMeaning> meanings;
};

// The profile in text, its messages naming label. False, with "label:LINE: message" in
// error, for what the header above refuses.
bool parse_speaker_profile(std::string_view text, const std::string& label, SpeakerProfile* profile,
                           std::string* error);

// The profile of the file at path (read as every input is: files.h). False, with the
// message in error.
bool read_speaker_profile(const std::string& path, SpeakerProfile* profile, std::string* error);

// The profile whose modes hold mode, or one without modes (every mode); null when none.
// A mode of -1 (a block on its own) is held only by a profile without modes.
const SpeakerProfile* profile_for_mode(const std::vector<SpeakerProfile>& profiles, int64_t mode);

// "" when the profiles can be given together, else why not: two of them play one mode
// (two without modes among them).
std::string profiles_fault(const std::vector<SpeakerProfile>& profiles);

// The declared meaning of variable in the profile, or null.
const DeclaredMeaning* declared_meaning(const SpeakerProfile& profile, const std::string& variable);

// "95 C", "1.607 mm": a word as the meaning declares it.
std::string declared_value_text(const DeclaredMeaning& meaning, int32_t word);
double declared_value(const DeclaredMeaning& meaning, int32_t word);

// The text of a profile with its [driver] table holding keys (name, value text), in
// order. Of existing (a profile, which must be TOML): each key's line replaced where it
// stands, its comment kept; a driver key not among keys removed; the others added after
// the table's last key; every other line kept as it was. A profile without [driver]
// gets the table at its end. False, with "label:LINE: message", for text that is not
// TOML or a [driver] that is not a table of its own lines (inline, or dotted keys).
bool profile_with_driver(std::string_view existing, const std::string& label,
                         const std::vector<std::pair<std::string, std::string>>& keys, std::string* text,
                         std::string* error);
