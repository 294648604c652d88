// The speaker profile's reading in a build without toml++: the device tree's smartpa-sign
// (Android.bp), whose tree carries no TOML library. Every profile is refused, saying so.
#include "speaker_profile.h"

namespace {

const char kNoToml[] =
    ": this build reads no speaker profile (it has no TOML library); judge the tuning with the "
    "tools of the CMake build (smartpa-tune lint --speaker, smartpa-sign sign --speaker)";

}  // namespace

bool parse_speaker_profile(std::string_view, const std::string& label, SpeakerProfile*, std::string* error) {
    *error = label + kNoToml;
    return false;
}

bool read_speaker_profile(const std::string& path, SpeakerProfile*, std::string* error) {
    *error = path + kNoToml;
    return false;
}
