// The speaker profile's parts that need no TOML: which profile plays a mode, and the
// meanings it declares.
#include "speaker_profile.h"

#include <algorithm>

#include "messages.h"

// The first match in the list wins, so order matters if two profiles overlap; profiles_fault finds
// such overlaps. The pointer leads into the caller's vector and holds only while that is
// unchanged.
const SpeakerProfile* profile_for_mode(const std::vector<SpeakerProfile>& profiles, int64_t mode) {
    for (const SpeakerProfile& profile : profiles) {
        const bool plays = profile.modes.empty() ||
                           std::find(profile.modes.begin(), profile.modes.end(), mode) != profile.modes.end();
        if (plays) return &profile;
    }
    return nullptr;
}

std::string profiles_fault(const std::vector<SpeakerProfile>& profiles) {
    for (size_t a = 0; a < profiles.size(); ++a) {
        // Starting at a + 1 compares each pair once and no profile with itself.
        for (size_t b = a + 1; b < profiles.size(); ++b) {
            const SpeakerProfile &one = profiles[a], &other = profiles[b];
            // An empty list plays every mode, so it clashes with whatever the other profile plays;
            // "some mode" is said when only one list is empty.
            if (one.modes.empty() || other.modes.empty()) {
                return one.path + " and " + other.path + " both play " +
                       (one.modes.empty() && other.modes.empty() ? "every mode" : "some mode") +
                       ": give each its modes = [...]";
            }
            for (const int mode : one.modes) {
                if (std::find(other.modes.begin(), other.modes.end(), mode) != other.modes.end()) {
                    return one.path + " and " + other.path + " both play mode " + std::to_string(mode);
                }
            }
        }
    }
    return "";
}

const DeclaredMeaning* declared_meaning(const SpeakerProfile& profile, const std::string& variable) {
    for (const DeclaredMeaning& meaning : profile.meanings) {
        if (meaning.variable == variable) return &meaning;
    }
    return nullptr;
}

double declared_value(const DeclaredMeaning& meaning, int32_t word) {
    // Every encoding but kFraction reads as the plain integer, which a double holds exactly.
    return meaning.encoding == Encoding::kFraction ? fraction_of(word) : static_cast<double>(word);
}

std::string declared_value_text(const DeclaredMeaning& meaning, int32_t word) {
    // Six significant digits at most: 1.6071234 mm prints as 1.60712 mm.
    return format_text("%.6g", declared_value(meaning, word)) + " " + meaning.unit;
}
