/*
 * Builds the JSON that describes a mode's speaker for the page, and marks single variables with
 * their declared meaning. Both entry points first look for the profile that plays the mode;
 * without one, the first gives null and the second changes nothing. Declared words are read from
 * the block at the offsets of the model's variable map.
 */
#include "studio_speaker.h"

#include <cstdio>
#include <cstdlib>

#include "model.h"
#include "response.h"
#include "speaker_prediction.h"
#include "studio_replies.h"

namespace {

using json = nlohmann::json;

// Values to four significant digits: the page draws, it does not compute.
json series(const std::vector<double>& values) {
    // Printing to four digits and reading back keeps the reply short: 12.3456 becomes "12.35" and
    // is sent as 12.35.
    json out = json::array();
    for (const double v : values) {
        char text[32];
        snprintf(text, sizeof(text), "%.4g", v);
        out.push_back(strtod(text, nullptr));
    }
    return out;
}

}  // namespace

json studio_speaker_json(const ModeBlock& block, uint64_t mode, const std::string& path, const RuleOptions& rules,
                         const std::vector<Finding>& findings) {
    const SpeakerProfile* profile = profile_for_mode(rules.speakers, static_cast<int64_t>(mode));
    // The nullptr becomes a JSON null, which the page can tell from an object.
    if (profile == nullptr) return nullptr;
    const std::vector<SectionWords> cascade = sections_in_use(block.bytes.data());
    json speaker_findings = json::array(), declared = json::array();
    for (const Finding& finding : findings) {
        if (uses_speaker(finding)) speaker_findings.push_back(finding_line(path, finding));
    }
    for (const DeclaredMeaning& meaning : profile->meanings) {
        // The variables a profile declares must be names in the map, since at() has no fallback.
        const int32_t word = word_at(block.bytes.data(), model_variable_map().at(meaning.variable).offset);
        declared.push_back({{"variable", meaning.variable}, {"text", declared_value_text(meaning, word)}});
    }
    // Curves and noise figures come from the same cascade and profile, and the curves use the grid
    // sent as "frequencies", so their values match it index by index.
    const SpeakerCurves curves = speaker_curves(cascade, *profile, display_grid());
    const NoiseFigures noise = pink_noise_figures(cascade, *profile);
    return {{"frequencies", display_grid().hz},
            {"profile", profile->path},
            {"caveat", kSpeakerCaveat},
            {"level_dbfs", profile->level_dbfs},
            {"peak_v", level_peak_volts(*profile)},
            {"xmax_mm", profile->xmax_mm},
            {"power_rating_w", profile->power_w},
            {"excursion_mm", series(curves.excursion_mm)},
            {"flat_excursion_mm", series(curves.flat_excursion_mm)},
            {"power_w", series(curves.power_w)},
            {"flat_power_w", series(curves.flat_power_w)},
            {"pink_noise",
             {{"rms_v", noise.rms_volts},
              {"rms_excursion_mm", noise.rms_excursion_mm},
              {"flat_rms_excursion_mm", noise.flat_rms_excursion_mm},
              {"power_w", noise.power_w},
              {"flat_power_w", noise.flat_power_w}}},
            {"findings", speaker_findings},
            {"declared", declared}};
}

void studio_declare(json* variable, const uint8_t* block, uint64_t mode, const RuleOptions& rules) {
    const SpeakerProfile* profile = profile_for_mode(rules.speakers, static_cast<int64_t>(mode));
    // The variable must hold a string "name": the conversion throws on anything else.
    const std::string name = (*variable)["name"];
    const DeclaredMeaning* meaning = profile ? declared_meaning(*profile, name) : nullptr;
    if (meaning == nullptr) return;
    const int32_t word = word_at(block, model_variable_map().at(name).offset);
    (*variable)["declared"] = {{"text", declared_value_text(*meaning, word)}, {"profile", profile->path}};
}
