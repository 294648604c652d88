#include "rules.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <map>

#include "encoding.h"
#include "filter_design.h"
#include "lint.h"
#include "messages.h"
#include "model.h"
#include "param_block.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

const Parser::VariableMapping& mapping_of(const char* name) { return model_variable_map().at(name); }

int32_t variable_word(const uint8_t* block, const char* name) { return word_at(block, mapping_of(name).offset); }

// The variable a section's finding names, and its index: the array and its band or
// section, the five-word variable, or the prefix of five one-word variables (its label).
void name_place(const FilterSectionPlace& place, Finding* finding) {
    const bool one_word = place.label.back() == '_';
    finding->variable = one_word ? place.label : place.variable;
    finding->index = place.equaliser_band >= 0 ? place.equaliser_band : place.mbdrc_section;
    if (one_word) {
        finding->offsets.assign(place.offsets, place.offsets + 5);
    } else {
        finding->offsets = {mapping_of(place.variable.c_str()).offset};
    }
}

const std::vector<FilterSectionPlace>& section_places() {
    static const std::vector<FilterSectionPlace> places = filter_section_places();
    return places;
}

// --- the rules ---

void check_unstable_sections(const uint8_t* block, const RuleOptions&, std::vector<Finding>* findings) {
    for (const FilterSectionPlace& place : section_places()) {
        const SectionWords words = section_words_at(block, place);
        if (section_is_stable(words)) continue;
        Finding finding{};
        name_place(place, &finding);
        finding.reason = "its poles are not strictly inside the unit circle (a1 = " +
                         format_text("%.8g", fraction_of(words[3])) + ", a2 = " +
                         format_text("%.8g", fraction_of(words[4])) +
                         "), so the section (b0 + b1 z^-1 + b2 z^-2) / (1 + a1 z^-1 + a2 z^-2) is "
                         "unstable: its output grows without bound";
        finding.action = "make |a2| < 1 and |a1| < 1 + a2, or write the section as a design, "
                         "which encode keeps stable";
        findings->push_back(finding);
    }
}

// What the layout holds for each count of bands, and why.
struct BandCount {
    const char* name;
    int64_t bound;
    std::string why;
};

std::vector<BandCount> band_counts() {
    const int64_t equaliser = equaliser_section_count();
    const int64_t mbdrc = static_cast<int64_t>(mapping_of("MBDRC_MODE_RMS").count);
    const int64_t sbdrc = static_cast<int64_t>(mapping_of("SBDRC_BAND_SKIP_0").count);
    return {
        {"EQ_NBANDS", equaliser,
         "the equaliser's layout holds " + std::to_string(equaliser) +
             " sections (EQ_BIQUAD_COEFF_0 and EQ_BIQUAD_COEFF_5, five each)"},
        {"MBDRC_NBANDS", mbdrc,
         "the MBDRC group's per-band runs (MBDRC_MODE_RMS to MBDRC_MAKEUP) hold " +
             std::to_string(mbdrc) + " words each, one a band"},
        {"SBDRC_NBANDS", sbdrc,
         "the SBDRC group repeats the MBDRC group's layout word for word: its per-band runs "
         "(SBDRC_BAND_SKIP_0 and the four words after each of SBDRC_MODE_RMS_0 to SBDRC_MAKEUP_0) hold " +
             std::to_string(sbdrc) + " words each, one a band"},
    };
}

void check_band_counts(const uint8_t* block, const RuleOptions&, std::vector<Finding>* findings) {
    static const std::vector<BandCount> counts = band_counts();
    for (const BandCount& count : counts) {
        const int32_t value = variable_word(block, count.name);
        if (value >= 0 && value <= count.bound) continue;
        Finding finding{};
        finding.variable = count.name;
        finding.index = -1;
        finding.offsets = {mapping_of(count.name).offset};
        finding.reason = std::to_string(value) + (value < 0 ? " bands: a number of bands is not negative"
                                                            : " bands, but " + count.why);
        finding.action = "set it to a number from 0 to " + std::to_string(count.bound);
        findings->push_back(finding);
    }
}

// A section's squared magnitude as a ratio of quadratics in c = cos w, the form in
// which a cascade is judged at thousands of frequencies without a sine or a cosine each:
// |H|^2 = (n0 + n1 c + n2 c^2) / (d0 + d1 c + d2 c^2).
struct PowerRatio {
    double n0, n1, n2, d0, d1, d2;

    explicit PowerRatio(const Biquad& s)
        : n0(s.b0 * s.b0 + s.b1 * s.b1 + s.b2 * s.b2 - 2 * s.b0 * s.b2),
          n1(2 * s.b1 * (s.b0 + s.b2)),
          n2(4 * s.b0 * s.b2),
          d0(1 + s.a1 * s.a1 + s.a2 * s.a2 - 2 * s.a2),
          d1(2 * s.a1 * (1 + s.a2)),
          d2(4 * s.a2) {}

    // Rounding can take a zero of the numerator just below 0.
    double at(double c) const { return std::max(0.0, n0 + c * (n1 + c * n2)) / (d0 + c * (d1 + c * d2)); }

    // Where the ratio is stationary: the roots in [-1, 1] of N'D - ND', a quadratic in c.
    void stationary_cosines(std::vector<double>* cosines) const {
        const double a = n2 * d1 - n1 * d2, b = 2 * (n2 * d0 - n0 * d2), c = n1 * d0 - n0 * d1;
        std::vector<double> roots;
        if (a == 0) {
            if (b != 0) roots.push_back(-c / b);
        } else if (const double discriminant = b * b - 4 * a * c; discriminant >= 0) {
            roots.push_back((-b + std::sqrt(discriminant)) / (2 * a));
            roots.push_back((-b - std::sqrt(discriminant)) / (2 * a));
        }
        for (const double cosine : roots) {
            if (cosine >= -1 && cosine <= 1) cosines->push_back(cosine);
        }
    }
};

double radians_of(double hertz) { return 2 * kPi * hertz / kBlockSampleRate; }
double hertz_of(double radians) { return radians * kBlockSampleRate / (2 * kPi); }

// The equaliser's cascade of its sections in use.
struct Cascade {
    std::vector<const FilterSectionPlace*> places;
    std::vector<Biquad> sections;
    std::vector<PowerRatio> powers;

    double gain_db_at_cosine(double c) const {
        double power = 1;
        for (const PowerRatio& section : powers) power *= section.at(c);
        if (std::isnormal(power)) return 10 * std::log10(power);
        // A product beyond a double's range, or a zero: section by section.
        double db = 0;
        for (const PowerRatio& section : powers) db += 10 * std::log10(section.at(c));
        return db;
    }
    double gain_db(double frequency) const { return gain_db_at_cosine(std::cos(radians_of(frequency))); }
};

// cos w of a log-spaced grid from 10 Hz to half the sampling rate, and of both ends.
const std::vector<double>& grid_cosines() {
    static const std::vector<double> cosines = [] {
        constexpr int kGrid = 2048;
        const double nyquist = kBlockSampleRate / 2;
        std::vector<double> grid = {1, -1};
        for (int i = 0; i < kGrid; ++i) grid.push_back(std::cos(radians_of(10 * std::pow(nyquist / 10, i / (kGrid - 1.0)))));
        return grid;
    }();
    return cosines;
}

// Where the cascade's gain is largest, 0 Hz to half the sampling rate, and that gain.
void cascade_peak(const Cascade& cascade, double* peak_frequency, double* peak_db) {
    const double nyquist = kBlockSampleRate / 2;
    std::vector<double> candidates = grid_cosines();
    for (const PowerRatio& section : cascade.powers) section.stationary_cosines(&candidates);
    double peak_cosine = 1;
    *peak_db = -INFINITY;
    for (const double c : candidates) {
        const double db = cascade.gain_db_at_cosine(c);
        if (db > *peak_db) {
            *peak_db = db;
            peak_cosine = c;
        }
    }
    *peak_frequency = hertz_of(std::acos(peak_cosine));
    // Close in on the peak between its neighbours on the grid: a golden-section search.
    double low = std::max(0.0, *peak_frequency / 1.01), high = std::min(nyquist, *peak_frequency * 1.01 + 0.01);
    const double ratio = (std::sqrt(5.0) - 1) / 2;
    for (int i = 0; i < 60; ++i) {
        const double x1 = high - ratio * (high - low), x2 = low + ratio * (high - low);
        if (cascade.gain_db(x1) > cascade.gain_db(x2)) {
            high = x2;
        } else {
            low = x1;
        }
    }
    const double refined = (low + high) / 2;
    if (cascade.gain_db(refined) > *peak_db) {
        *peak_db = cascade.gain_db(refined);
        *peak_frequency = refined;
    }
}

std::string frequency_text(double hertz) {
    return hertz >= 999.5 ? format_text("%.3g", hertz / 1000) + " kHz" : format_text("%.0f", hertz) + " Hz";
}

void check_equaliser_boost(const uint8_t* block, const RuleOptions& options, std::vector<Finding>* findings) {
    const int32_t bands = variable_word(block, "EQ_NBANDS");
    Cascade cascade;
    for (const FilterSectionPlace& place : section_places()) {
        if (place.equaliser_band < 0 || place.equaliser_band >= bands) continue;
        const SectionWords words = section_words_at(block, place);
        // An unstable section has no steady response to judge; its own error stands.
        if (!section_is_stable(words)) return;
        cascade.places.push_back(&place);
        cascade.sections.push_back(biquad_of(words));
        cascade.powers.emplace_back(cascade.sections.back());
    }
    if (cascade.sections.empty()) return;
    double frequency = 0, peak = 0;
    cascade_peak(cascade, &frequency, &peak);
    // To the tenth of a dB it is told in: a +12 dB design, rounded to words, is not above 12.
    if (!(peak >= options.boost_budget_db + 0.05)) return;
    // The band that gives the most there is the one to look at.
    size_t most = 0;
    for (size_t k = 1; k < cascade.sections.size(); ++k) {
        if (magnitude_db(cascade.sections[k], frequency, kBlockSampleRate) >
            magnitude_db(cascade.sections[most], frequency, kBlockSampleRate)) {
            most = k;
        }
    }
    const FilterSectionPlace& place = *cascade.places[most];
    Finding finding{};
    name_place(place, &finding);
    finding.offsets.push_back(mapping_of("EQ_NBANDS").offset);
    for (const FilterSectionPlace* other : cascade.places) {
        if (other->offsets[0] != finding.offsets[0]) finding.offsets.push_back(other->offsets[0]);
    }
    const size_t n = cascade.sections.size();
    finding.reason = "the equaliser's cascade of its " + std::to_string(n) + " section" + (n == 1 ? "" : "s") +
                     " in use (EQ_NBANDS = " + std::to_string(bands) + ") peaks at " +
                     format_text("%+.1f", peak) + " dB at " + frequency_text(frequency) +
                     ", above the boost budget of " + format_text("%.3g", options.boost_budget_db) +
                     " dB; band " + std::to_string(place.equaliser_band) + " gives " +
                     format_text("%+.1f", magnitude_db(cascade.sections[most], frequency, kBlockSampleRate)) +
                     " dB there";
    finding.action = "lower that band's gain, or give --boost-budget DB where so much boost is meant";
    findings->push_back(finding);
}

// Pairs of variables whose names differ only in a word MIN for MAX, with one encoding.
struct NamePair {
    std::string min, max;
    Encoding encoding;  // of both
};

std::vector<NamePair> min_max_pairs() {
    std::vector<NamePair> pairs;
    for (const VariableTableEntry& entry : variable_table) {
        const std::string& name = entry.name;
        // MIN as a whole word of the name, between underscores or at its ends.
        for (size_t at = name.find("MIN"); at != std::string::npos; at = name.find("MIN", at + 1)) {
            const bool starts = at == 0 || name[at - 1] == '_';
            const bool ends = at + 3 == name.size() || name[at + 3] == '_';
            if (!starts || !ends) continue;
            const std::string max = name.substr(0, at) + "MAX" + name.substr(at + 3);
            const auto found = model_variable_map().find(max);
            Encoding max_encoding;
            if (found != model_variable_map().end() && found->second.count == entry.mapping.count &&
                find_encoding(max, &max_encoding) && max_encoding == encoding_of(entry)) {
                pairs.push_back({name, max, max_encoding});
            }
        }
    }
    return pairs;
}

void check_min_above_max(const uint8_t* block, const RuleOptions&, std::vector<Finding>* findings) {
    static const std::vector<NamePair> pairs = min_max_pairs();
    for (const NamePair& pair : pairs) {
        const Parser::VariableMapping& min = mapping_of(pair.min.c_str());
        const Parser::VariableMapping& max = mapping_of(pair.max.c_str());
        const Encoding encoding = pair.encoding;
        for (uint64_t k = 0; k < min.count; ++k) {
            const int32_t low = word_at(block, min.offset + 4 * k), high = word_at(block, max.offset + 4 * k);
            if (low <= high) continue;
            const bool fraction = encoding == Encoding::kFraction;
            Finding finding{};
            finding.variable = pair.min;
            finding.index = min.count > 1 ? static_cast<int>(k) : -1;
            finding.offsets = {min.offset, max.offset};
            finding.reason = (fraction ? format_text("%.8g", fraction_of(low)) : std::to_string(low)) +
                             " is above " + pair.max + ", " +
                             (fraction ? format_text("%.8g", fraction_of(high)) : std::to_string(high)) +
                             ": by their names, MIN is the least and MAX the most of one quantity";
            finding.action = "swap them, or lower " + pair.min + " to at most " + pair.max;
            findings->push_back(finding);
        }
    }
}

}  // namespace

const char* severity_name(Severity severity) { return severity == Severity::kError ? "error" : "warning"; }

std::string finding_text(const Finding& finding) {
    std::string where = finding.variable;
    if (finding.index >= 0) {
        const char* kind = finding.variable.compare(0, 3, "EQ_") == 0                  ? " band "
                           : finding.variable.find("_BIQUAD_") != std::string::npos ? " section "
                                                                                    : " element ";
        where += kind + std::to_string(finding.index);
    }
    const std::string section = finding.section >= 0 ? "section " + std::to_string(finding.section) + ", " : "";
    return std::string(severity_name(finding.severity)) + ": " + section + where + ": " + finding.reason + "; " +
           finding.action + " (grounds: " + finding.ground + ")";
}

const std::vector<Rule>& rules() {
    static const std::vector<Rule> kRules = {
        {"unstable-section", Severity::kError,
         "the value encodings: every filter variable holds second-order sections b0, b1, b2, a1, a2 "
         "with 24 fraction bits",
         check_unstable_sections},
        {"band-count", Severity::kError, "the layout of the block", check_band_counts},
        {"equaliser-boost", Severity::kWarning,
         "the value encodings and the layout: the equaliser's sections are filter sections, EQ_NBANDS of them "
         "in use",
         check_equaliser_boost},
        {"min-above-max", Severity::kWarning, "the plain meaning of a pair of names, MIN and MAX",
         check_min_above_max},
    };
    return kRules;
}

std::vector<Finding> check_block(const uint8_t* block, const RuleOptions& options) {
    std::vector<Finding> findings;
    for (const Rule& rule : rules()) {
        const size_t first = findings.size();
        rule.check(block, options, &findings);
        for (size_t i = first; i < findings.size(); ++i) {
            findings[i].severity = rule.severity;
            findings[i].rule = rule.name;
            findings[i].ground = rule.ground;
            findings[i].section = -1;
            findings[i].line = 0;
        }
    }
    return findings;
}

std::vector<Finding> check_mode_block(const ModeBlock& block, uint64_t mode, const RuleOptions& options) {
    std::vector<Finding> findings = check_block(block.bytes.data(), options);
    for (Finding& finding : findings) {
        finding.section = static_cast<int64_t>(mode);
        // The line that set the variable named, or else the last that set one it judges.
        finding.line = 0;
        for (size_t i = 0; i < finding.offsets.size(); ++i) {
            const auto set = block.line_of_offset.find(finding.offsets[i]);
            if (set == block.line_of_offset.end()) continue;
            finding.line = std::max(finding.line, set->second);
            if (i == 0) break;
        }
    }
    return findings;
}

std::vector<Finding> check_tuning_read(const TuningRead& read, const RuleOptions& options) {
    std::vector<Finding> findings;
    for (uint64_t mode = 0; mode < read.sections.size(); ++mode) {
        ModeBlock block;
        std::string error;
        mode_block_of(read, mode, &block, &error);
        const std::vector<Finding> found = check_mode_block(block, mode, options);
        findings.insert(findings.end(), found.begin(), found.end());
    }
    return findings;
}

std::vector<Finding> check_tuning_text(std::string_view bytes, const RuleOptions& options) {
    return check_tuning_read(read_tuning_text(bytes, LintDetail::kNone), options);
}

bool has_error(const std::vector<Finding>& findings) {
    return std::any_of(findings.begin(), findings.end(),
                       [](const Finding& finding) { return finding.severity == Severity::kError; });
}

namespace {

std::string located(const std::string& path, const Finding& finding) {
    return path + ":" + std::to_string(finding.line) + ": " + finding_text(finding);
}

}  // namespace

std::vector<std::string> error_notes(const std::string& path, const ModeBlock& block, uint64_t mode) {
    std::vector<std::string> notes;
    for (const Finding& finding : check_mode_block(block, mode, RuleOptions{})) {
        if (finding.severity == Severity::kError) notes.push_back(located(path, finding));
    }
    return notes;
}

std::vector<std::string> release_faults(const std::string& path, std::string_view bytes) {
    std::vector<std::string> faults;
    const TuningRead read = read_tuning_text(bytes, LintDetail::kCounts);
    for (const LintMessage& message : read.lint.messages) {
        if (message.verdict == LintVerdict::kReadFails) {
            faults.push_back(path + ":" + std::to_string(message.line) + ": " + message.text);
        }
    }
    for (const Finding& finding : check_tuning_read(read, RuleOptions{})) {
        if (finding.severity == Severity::kError) {
            faults.push_back(located(path, finding));
        }
    }
    return faults;
}

bool encode_units_judged(std::string_view units, const std::string& label, const RuleOptions& options,
                         std::string* tuning, std::vector<std::string>* errors,
                         std::vector<std::string>* notes) {
    std::string encoded;
    std::vector<uint64_t> units_lines;
    if (!encode_units(units, label, &encoded, errors, &units_lines, notes)) return false;
    // Lines for one section are judged as the section they will be placed in.
    const bool bare = encoded.compare(0, 1, "[") != 0;
    const std::string judged = bare ? "[0]\n" + encoded + "[END]\n" : encoded;
    const size_t shift = bare ? 1 : 0;
    bool refused = false;
    for (const Finding& finding : check_tuning_text(judged, options)) {
        const uint64_t at = finding.line > shift && finding.line - shift <= units_lines.size()
                                ? units_lines[finding.line - shift - 1]
                                : 0;
        Finding told = finding;
        if (bare) told.section = -1;
        const std::string text = label + ":" + std::to_string(at) + ": " + finding_text(told);
        if (finding.severity == Severity::kError) {
            errors->push_back(text);
            refused = true;
        } else {
            notes->push_back(text);
        }
    }
    if (refused) return false;
    *tuning = encoded;
    return true;
}
