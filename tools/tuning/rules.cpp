/*
 * Judges a tuning's block against a table of rules and reports each breach as a Finding that names
 * a variable, a reason and a remedy. check_block_with runs the rules in table order and stamps
 * their name, severity and ground on what they push; check_mode_block_with adds the mode and the
 * source line. The public functions wrap these two for a block, a file, units to encode or the
 * difference between two versions. One ResponseMemo is handed through a whole call, so that
 * filters and cascades that recur are taken from it while it holds them.
 */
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
#include "response.h"
#include "speaker_prediction.h"

// A file of many sections repeats its filters: each distinct section's |H|^2 on the check
// grid, and each distinct cascade's peak, is worked out once. Both are bounded, so that a
// file of ever new filters costs memory in proportion to the bounds, not to the file: a
// memo full is emptied and fills again. The driver's transfer of each profile, on the
// grids its rules judge on, is worked out once too, keyed by the profile itself: a memo
// serves one call on one RuleOptions, whose profiles outlive it.
struct ResponseMemo {
    // Kept as power and not as dB, so that a cascade's gain at a grid point is a plain product and
    // needs no logarithm.
    struct Section {
        std::vector<double> power;       // |H|^2 at each point of the check grid
        std::vector<double> stationary;  // the cosines where it is stationary
    };
    struct Peak {
        double frequency;
        double db;
        size_t most;  // the section of the cascade that gives the most there
    };
    // The 1921 doubles of the check grid make the 15 KB, so a full memo of sections holds about 16
    // MB.
    static constexpr size_t kMostSections = 1024;   // 15 KB each
    static constexpr size_t kMostCascades = 16384;  // a few hundred bytes each
    struct Transfers {
        DriverTransfer check;  // on check_grid()
        DriverTransfer noise;  // on noise_grid()
    };
    std::map<SectionWords, Section> sections;
    std::map<std::vector<SectionWords>, Peak> peaks;
    // The key is an address, so two equal profiles at different addresses get an entry each, and a
    // profile changed in place during the call would still be given its old transfers.
    std::map<const SpeakerProfile*, Transfers> transfers;

    const Transfers& transfers_of(const SpeakerProfile& profile) {
        const auto found = transfers.find(&profile);
        if (found != transfers.end()) return found->second;
        Transfers made{driver_transfer(profile, check_grid()), driver_transfer(profile, noise_grid())};
        return transfers.emplace(&profile, std::move(made)).first->second;
    }

    // The reference stays good while further sections are added, because std::map does not move
    // its nodes; only emptying the map ends it. cascade_peak depends on this when it holds
    // pointers to several sections at once.
    const Section& section(const SectionWords& words) {
        const auto found = sections.find(words);
        if (found != sections.end()) return found->second;
        Section section;
        const SectionPower power(biquad_of(words));
        const FrequencyGrid& grid = check_grid();
        section.power.resize(grid.size());
        for (size_t i = 0; i < grid.size(); ++i) section.power[i] = power.at(grid.cos_w[i], grid.cos_2w[i]);
        power.stationary_cosines(&section.stationary);
        return sections.emplace(words, std::move(section)).first->second;
    }
};

namespace {

// The name must be one the model holds: there is no fallback here for one it does not.
const Parser::VariableMapping& mapping_of(const char* name) { return model_variable_map().at(name); }

int32_t variable_word(const uint8_t* block, const char* name) { return word_at(block, mapping_of(name).offset); }

// The variable a section's finding names, and its index: the array and its band or
// section, the five-word variable, or the prefix of five one-word variables (its label).
void name_place(const FilterSectionPlace& place, Finding* finding) {
    // The last character alone decides, so a label must not be empty. A label that ends in an
    // underscore is a prefix shared by five variables of one word each.
    const bool one_word = place.label.back() == '_';
    finding->variable = one_word ? place.label : place.variable;
    // A section of an array is told by its place in the array, as set takes it.
    const Parser::VariableMapping& mapping = mapping_of(place.variable.c_str());
    // A section is five words of 4 bytes, 20 in all, so one that starts 40 bytes into its array
    // has index 2. A variable of just five words is a lone section and gets -1, which
    // finding_place leaves out of the text.
    finding->index = mapping.count > 5 ? static_cast<int>((place.offsets[0] - mapping.offset) / 20) : -1;
    if (one_word) {
        // check_mode_block_with looks these offsets up to find a source line. Five separate
        // variables may each have been set on a line of their own, so all five offsets are kept;
        // an array or a five-word variable is told by its start alone, even when the finding is
        // about a later section of it.
        finding->offsets.assign(place.offsets, place.offsets + 5);
    } else {
        finding->offsets = {mapping_of(place.variable.c_str()).offset};
    }
}

// --- the rules ---

void check_unstable_sections(const uint8_t* block, const RuleOptions&, const SpeakerProfile*, ResponseMemo&,
                             std::vector<Finding>* findings) {
    // The places are walked without asking EQ_NBANDS, unlike in the rules about the cascade, which
    // see only the bands in use.
    for (const FilterSectionPlace& place : filter_section_places()) {
        const SectionWords words = section_words_at(block, place);
        if (section_is_stable(words)) continue;
        Finding finding{};
        name_place(place, &finding);
        finding.reason = "its poles are not strictly inside the unit circle (a1 = " +
                         format_text("%.8g", fraction_of(words[3])) + ", a2 = " +
                         format_text("%.8g", fraction_of(words[4])) +
                         "), so the section (b0 + b1 z^-1 + b2 z^-2) / (1 + a1 z^-1 + a2 z^-2) is "
                         "unstable: its output grows without bound";
        // The two conditions in this advice are the stability triangle of a second-order section.
        // With a2 = 0.8 and a1 = -1.8 the second fails, since 1.8 is not below 1.8: the poles are
        // at 0.8 and at 1, and the one at 1 lies on the unit circle.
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

// The bounds come from the model's own counts, so they follow the layout if it changes. For the
// two DRC groups the length of one per-band run stands for the number of bands.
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

void check_band_counts(const uint8_t* block, const RuleOptions&, const SpeakerProfile*, ResponseMemo&,
                       std::vector<Finding>* findings) {
    // The bounds depend on the layout and not on the block, so they are built at the first call
    // and kept.
    static const std::vector<BandCount> counts = band_counts();
    for (const BandCount& count : counts) {
        const int32_t value = variable_word(block, count.name);
        // Both ends are allowed: with ten equaliser sections, EQ_NBANDS may be 0 or 10, while -1
        // and 11 are each reported, with different reasons.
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

// The gain in dB of a cascade at c = cos w, from each section's |H|^2.
double cascade_db_at_cosine(const std::vector<SectionPower>& powers, double c) {
    double power = 1;
    for (const SectionPower& section : powers) power *= section.at_cosine(c);
    // isnormal is false for zero, subnormal numbers, infinity and NaN, so a product that has lost
    // its precision is not used. Ten sections of 1e-40 each multiply to 1e-400, which a double
    // rounds to 0, whereas their logarithms add up to -4000 dB. A section that truly gives 0 makes
    // the sum -infinity.
    if (std::isnormal(power)) return 10 * std::log10(power);
    // A product beyond a double's range, or a zero: section by section.
    double db = 0;
    for (const SectionPower& section : powers) db += 10 * std::log10(section.at_cosine(c));
    return db;
}

// Where the cascade's gain is largest, 0 Hz to half the sampling rate: the best of the
// check grid, both ends and where a section is stationary, then closed in on between its
// neighbours by a golden-section search.
ResponseMemo::Peak cascade_peak(const std::vector<SectionWords>& cascade, ResponseMemo& memo) {
    // Emptying has to come before the loop: the loop gathers pointers into the map, and clearing
    // it halfway would leave the earlier ones dangling. The test counts every section of the
    // cascade as new, so it may empty the memo a little early but does not let it grow past the
    // bound.
    if (memo.sections.size() + cascade.size() > ResponseMemo::kMostSections) memo.sections.clear();
    std::vector<const ResponseMemo::Section*> responses;
    std::vector<SectionPower> powers;
    for (const SectionWords& words : cascade) {
        responses.push_back(&memo.section(words));
        powers.emplace_back(biquad_of(words));
    }
    // On the grid the largest product of powers is the peak: a logarithm only where a
    // product leaves a double's range (or is 0), and at the largest.
    const FrequencyGrid& grid = check_grid();
    // Two maxima run side by side: largest, a plain product, for the points whose product is
    // normal, and peak_db for those that needed logarithms. They are brought together after the
    // loop, where at still equal to grid.size() means that no product was normal. If the gain is
    // -infinity throughout, the peak stays at cosine 1, which is 0 Hz.
    double peak_cosine = 1, peak_db = -INFINITY, largest = 0;
    size_t at = grid.size();
    for (size_t i = 0; i < grid.size(); ++i) {
        double power = 1;
        for (const ResponseMemo::Section* section : responses) power *= section->power[i];
        if (std::isnormal(power)) {
            if (power > largest) {
                largest = power;
                at = i;
            }
        } else if (const double db = cascade_db_at_cosine(powers, grid.cos_w[i]); db > peak_db) {
            peak_db = db;
            peak_cosine = grid.cos_w[i];
        }
    }
    if (at < grid.size() && 10 * std::log10(largest) > peak_db) {
        peak_db = 10 * std::log10(largest);
        peak_cosine = grid.cos_w[at];
    }
    // Cosines 1 and -1 are 0 Hz and 24 kHz. The grid starts at 20 Hz, so a gain that is largest at
    // 0 Hz would be missed without the first. The stationary points of single sections catch a
    // peak so narrow that it falls between two grid points.
    std::vector<double> cosines = {1, -1};
    for (const ResponseMemo::Section* section : responses) {
        cosines.insert(cosines.end(), section->stationary.begin(), section->stationary.end());
    }
    for (const double c : cosines) {
        const double db = cascade_db_at_cosine(powers, c);
        if (db > peak_db) {
            peak_db = db;
            peak_cosine = c;
        }
    }
    const double nyquist = kBlockSampleRate / 2;
    const auto gain_db = [&](double hertz) { return cascade_db_at_cosine(powers, std::cos(radians_of(hertz))); };
    ResponseMemo::Peak peak{hertz_of_radians(std::acos(peak_cosine)), peak_db, 0};
    // Neighbouring check points are about 0.37 % apart (ln 1200 / 1920), so 1 % either way reaches
    // past both neighbours. The added 0.01 Hz keeps the interval from being empty when the peak is
    // at 0 Hz, and the clamps hold it between 0 and 24 kHz.
    double low = std::max(0.0, peak.frequency / 1.01), high = std::min(nyquist, peak.frequency * 1.01 + 0.01);
    const double ratio = (std::sqrt(5.0) - 1) / 2;
    // Each pass keeps 0.618 of the interval, so 60 passes shrink it to about 3e-13 of its width.
    // The search supposes a single peak inside the interval; where there are more it may settle on
    // a lesser one.
    for (int i = 0; i < 60; ++i) {
        const double x1 = high - ratio * (high - low), x2 = low + ratio * (high - low);
        if (gain_db(x1) > gain_db(x2)) {
            high = x2;
        } else {
            low = x1;
        }
    }
    const double refined = (low + high) / 2;
    // The refined point is taken only if it gains more, so the search cannot lose what the grid
    // and the stationary points found.
    if (gain_db(refined) > peak.db) {
        peak.db = gain_db(refined);
        peak.frequency = refined;
    }
    // The band that gives the most there is the one to look at.
    peak.most = loudest_section_at(cascade, peak.frequency);
    return peak;
}

// The sum of each section's largest gain in dB from 0 Hz to half the sampling rate: at
// least the cascade's, since the largest of a product is at most the product of the largest.
double cascade_bound_db(const std::vector<SectionWords>& cascade) {
    // A section's largest |H|^2 lies at a stationary cosine or at an end, so those few candidates
    // are enough. Two bands of +6 dB at distant frequencies give a bound of 12 dB although the
    // cascade may peak near 6: the bound can rule a boost out but cannot prove one. A section of
    // all zeros makes it -infinity, which ends the boost rule early.
    double bound = 0;
    std::vector<double> cosines;
    for (const SectionWords& words : cascade) {
        const SectionPower power(biquad_of(words));
        cosines.assign({1, -1});
        power.stationary_cosines(&cosines);
        double largest = 0;
        for (const double c : cosines) largest = std::max(largest, power.at_cosine(c));
        bound += 10 * std::log10(largest);
    }
    return bound;
}

// Where band k of the equaliser lies.
const FilterSectionPlace& band_place(size_t band) { return equaliser_section_places()[band]; }

// A finding about the cascade of bands 0 to in_use - 1, named at band: it judges them
// all, and EQ_NBANDS.
Finding band_finding(size_t band, size_t in_use) {
    // The order of the offsets matters: the named band's come first, then EQ_NBANDS, then the
    // other bands in use. check_mode_block_with prefers the line of the first offset and falls
    // back on the rest only when that one was not set.
    Finding finding{};
    name_place(band_place(band), &finding);
    finding.offsets.push_back(mapping_of("EQ_NBANDS").offset);
    for (size_t k = 0; k < in_use; ++k) {
        if (k != band) finding.offsets.push_back(band_place(k).offsets[0]);
    }
    return finding;
}

// An unstable section has no steady response to judge; its own error stands.
bool cascade_judged(const std::vector<SectionWords>& cascade) {
    // An empty cascade passes this test, which is why the rules ask about that case separately.
    return std::all_of(cascade.begin(), cascade.end(), [](const SectionWords& w) { return section_is_stable(w); });
}

std::string frequency_text(double hertz) {
    // From 999.5 Hz on, the format without decimals would print 1000 Hz, so the change to kHz
    // comes there: 999.7 reads 1 kHz, 1234 reads 1.23 kHz and 440 reads 440 Hz.
    return hertz >= 999.5 ? format_text("%.3g", hertz / 1000) + " kHz" : format_text("%.0f", hertz) + " Hz";
}

void check_equaliser_boost(const uint8_t* block, const RuleOptions& options, const SpeakerProfile*,
                           ResponseMemo& memo, std::vector<Finding>* findings) {
    const std::vector<SectionWords> cascade = sections_in_use(block);
    if (cascade.empty() || !cascade_judged(cascade)) return;
    // No cascade gains more than its sections' own peaks together, each found where it is
    // stationary or at an end: most tunings are judged by that alone, with no grid. The
    // tenth of a dB to spare covers a stationary point found a little off by rounding.
    if (cascade_bound_db(cascade) < options.boost_budget_db + 0.05 - 0.1) return;
    auto known = memo.peaks.find(cascade);
    if (known == memo.peaks.end()) {
        // The memo is emptied only when this cascade is not in it, and known is then set afresh by
        // the insertion, so no iterator from before the clearing is used.
        if (memo.peaks.size() >= ResponseMemo::kMostCascades) memo.peaks.clear();
        known = memo.peaks.emplace(cascade, cascade_peak(cascade, memo)).first;
    }
    // With a budget of 12 dB, a peak of 12.04 prints as +12.0 and passes, while 12.06 prints as
    // +12.1 and is reported. The quick test above therefore lets a cascade go only when its bound
    // is below 11.95. A peak that is not a number fails the comparison and gives no finding.
    const ResponseMemo::Peak& peak = known->second;
    // To the tenth of a dB it is told in: a +12 dB design, rounded to words, is not above 12.
    if (!(peak.db >= options.boost_budget_db + 0.05)) return;
    const FilterSectionPlace& place = band_place(peak.most);
    Finding finding = band_finding(peak.most, cascade.size());
    const size_t n = cascade.size();
    finding.reason = "the equaliser's cascade of its " + std::to_string(n) + " section" + (n == 1 ? "" : "s") +
                     " in use (EQ_NBANDS = " + std::to_string(variable_word(block, "EQ_NBANDS")) + ") peaks at " +
                     format_text("%+.1f", peak.db) + " dB at " + frequency_text(peak.frequency) +
                     ", above the boost budget of " + format_text("%.3g", options.boost_budget_db) +
                     " dB; band " + std::to_string(place.equaliser_band) + " gives " +
                     format_text("%+.1f", section_db(biquad_of(cascade[peak.most]), peak.frequency)) + " dB there";
    // The advice names the option only for a command that accepts it.
    finding.action = options.takes_boost_budget
                         ? "lower that band's gain, or give --boost-budget DB where so much boost is meant"
                         : "lower that band's gain";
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
            // A made-up X_MIN_Y is looked up as X_MAX_Y, whereas the MIN in X_MINUS is passed over
            // because a U follows it. The search goes on after each hit, so a name that holds the
            // word twice is tried once for each place.
            const bool starts = at == 0 || name[at - 1] == '_';
            const bool ends = at + 3 == name.size() || name[at + 3] == '_';
            if (!starts || !ends) continue;
            const std::string max = name.substr(0, at) + "MAX" + name.substr(at + 3);
            const auto found = model_variable_map().find(max);
            // It has no value until find_encoding fills it in, so the order of the tests below
            // matters: the name must be found before its count is read, and the encoding must be
            // found before it is compared. A MIN whose partner fails one of them is left unpaired.
            Encoding max_encoding;
            if (found != model_variable_map().end() && found->second.count == entry.mapping.count &&
                find_encoding(max, &max_encoding) && max_encoding == encoding_of(entry)) {
                pairs.push_back({name, max, max_encoding});
            }
        }
    }
    return pairs;
}

void check_min_above_max(const uint8_t* block, const RuleOptions&, const SpeakerProfile*, ResponseMemo&,
                         std::vector<Finding>* findings) {
    // The pairs depend only on the variable table, so they are worked out once and serve every
    // block.
    static const std::vector<NamePair> pairs = min_max_pairs();
    for (const NamePair& pair : pairs) {
        const Parser::VariableMapping& min = mapping_of(pair.min.c_str());
        const Parser::VariableMapping& max = mapping_of(pair.max.c_str());
        const Encoding encoding = pair.encoding;
        // Arrays are compared element by element, and each breach gets a finding of its own; equal
        // values pass. The raw words can be compared because min_max_pairs admits only pairs of
        // equal length and one encoding.
        for (uint64_t k = 0; k < min.count; ++k) {
            const int32_t low = word_at(block, min.offset + 4 * k), high = word_at(block, max.offset + 4 * k);
            if (low <= high) continue;
            const bool fraction = encoding == Encoding::kFraction;
            Finding finding{};
            finding.variable = pair.min;
            finding.index = min.count > 1 ? static_cast<int>(k) : -1;
            // These are the starts of the two variables, also when k is a later element. MIN comes
            // first, so its line is the one reported if it was set.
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


// --- the rules that use the speaker's profile ---

std::string millimetres(double mm) { return format_text("%.3g mm", mm); }
std::string watts(double w) { return format_text("%.3g W", w); }
std::string volts(double v) { return format_text("%.3g V", v); }

std::string level_text(const SpeakerProfile& profile) {
    return format_text("%g dBFS", profile.level_dbfs) + " (" + volts(level_peak_volts(profile)) + ")";
}

void check_excursion_over_xmax(const uint8_t* block, const RuleOptions& options, const SpeakerProfile* speaker,
                               ResponseMemo& memo, std::vector<Finding>* findings) {
    const std::vector<SectionWords> cascade = sections_in_use(block);
    if (speaker == nullptr || cascade.empty() || !cascade_judged(cascade)) return;
    const FrequencyGrid& grid = check_grid();
    // The transfer handed over has to be the one made on this same grid, so that index i means one
    // frequency in the grid, the curves and the transfer alike.
    const SpeakerCurves curves = speaker_curves(cascade, *speaker, grid, memo.transfers_of(*speaker).check);
    // The worst point: where the equaliser asks the most hold-back of the protection
    // beyond what a flat cascade would, among those past Xmax and over the budget.
    size_t worst = grid.size();
    double worst_extra = 0;
    for (size_t i = 0; i < grid.size(); ++i) {
        const double x = curves.excursion_mm[i], flat = curves.flat_excursion_mm[i];
        // Both limits must be passed. With Xmax 3 mm, a flat cascade at 2.5 mm and the equaliser
        // at 4 mm, the cone is past Xmax and 20 log10(4 / 2.5) = 4.1 dB over flat, so a budget of
        // 3 dB is exceeded. The comparisons are negated so that a value that is not a number skips
        // the point.
        if (!(x > speaker->xmax_mm) || !(20 * std::log10(x / flat) > options.excursion_budget_db)) continue;
        // Only what the equaliser adds is counted, from Xmax or from the flat excursion, whichever
        // is larger. The 4 mm above against an Xmax of 3 mm is 2.5 dB; 6 mm where the flat cascade
        // already reaches 3.5 mm is 4.7 dB.
        const double extra = 20 * std::log10(x / std::max(speaker->xmax_mm, flat));
        if (worst == grid.size() || extra > worst_extra) {
            worst = i;
            worst_extra = extra;
        }
    }
    // The size of the grid still stands for no point found, so nothing is reported.
    if (worst == grid.size()) return;
    const double f = grid.hz[worst];
    // The excursion is judged at one frequency, so the band to name is simply the one with the
    // most gain there. The power rule cannot do this, as its noise covers the whole range.
    const size_t most = loudest_section_at(cascade, f);
    Finding finding = band_finding(most, cascade.size());
    const double x = curves.excursion_mm[worst], flat = curves.flat_excursion_mm[worst];
    finding.reason = "at " + frequency_text(f) + " a sine peaking at " + level_text(*speaker) +
                     " drives the cone to " + millimetres(x) + " with the equaliser, past Xmax " +
                     millimetres(speaker->xmax_mm) + " of " + speaker->path + " and " + format_text("%+.1f", 20 * std::log10(x / flat)) +
                     " dB over the flat cascade's " + millimetres(flat) + ", more than the excursion budget of " +
                     format_text("%.3g", options.excursion_budget_db) + " dB; band " + std::to_string(most) +
                     " gives " + format_text("%+.1f", section_db(biquad_of(cascade[most]), f)) +
                     " dB there, and the protection must hold the cone back " +
                     format_text("%.1f", worst_extra) + " dB more than with a flat cascade (" + kSpeakerCaveat + ")";
    finding.action = "lower that band's gain there, or give --excursion-budget DB where so much is meant";
    findings->push_back(finding);
}

void check_power_over_rating(const uint8_t* block, const RuleOptions& options, const SpeakerProfile* speaker,
                             ResponseMemo& memo, std::vector<Finding>* findings) {
    const std::vector<SectionWords> cascade = sections_in_use(block);
    if (speaker == nullptr || cascade.empty() || !cascade_judged(cascade)) return;
    const DriverTransfer& transfer = memo.transfers_of(*speaker).noise;
    const NoiseFigures noise = pink_noise_figures(cascade, *speaker, transfer);
    // Power takes 10 log10, where the excursion, an amplitude, takes 20. A coil at 12 W against 5
    // W for the flat cascade is 3.8 dB over it; the finding needs that to exceed the budget and
    // the 12 W to exceed the rating.
    const double over_flat = 10 * std::log10(noise.power_w / noise.flat_power_w);
    if (!(noise.power_w > speaker->power_w) || !(over_flat > options.power_budget_db)) return;
    // The band whose taking out lowers the power most.
    size_t most = 0;
    double least = INFINITY;
    // Each band is left out in turn and the noise figures are worked out again, which costs one
    // full calculation for each band in use. It is therefore done only once the finding is
    // certain. With a single band in use, the cascade without it is empty.
    for (size_t k = 0; k < cascade.size(); ++k) {
        std::vector<SectionWords> without = cascade;
        without.erase(without.begin() + static_cast<std::ptrdiff_t>(k));
        const double power = pink_noise_figures(without, *speaker, transfer).power_w;
        // The strict comparison keeps the lowest band when two of them lower the power equally.
        if (power < least) {
            least = power;
            most = k;
        }
    }
    Finding finding = band_finding(most, cascade.size());
    // As with the excursion, only the part above both the rating and the flat cascade is counted:
    // 12 W with a rating of 8 W and a flat 5 W gives 10 log10(12 / 8) = 1.8 dB.
    const double extra = 10 * std::log10(noise.power_w / std::max(speaker->power_w, noise.flat_power_w));
    finding.reason = "for pink noise of crest factor 2 over 20 Hz to 20 kHz, peaking at " + level_text(*speaker) +
                     " and so " + volts(noise.rms_volts) + " RMS, the coil takes " + watts(noise.power_w) +
                     " with the equaliser, above the rating of " + watts(speaker->power_w) + " of " + speaker->path +
                     " and " + format_text("%+.1f", over_flat) + " dB over the flat cascade's " +
                     watts(noise.flat_power_w) + ", more than the power budget of " +
                     format_text("%.3g", options.power_budget_db) + " dB; without band " + std::to_string(most) +
                     " it would take " + watts(least) + ", and the protection must hold the power back " +
                     format_text("%.1f", extra) + " dB more than with a flat cascade (" + kSpeakerCaveat + ")";
    finding.action = "lower that band's gain, or give --power-budget DB where so much is meant";
    findings->push_back(finding);
}

// MAX as a whole word of a name, between underscores or at its ends.
bool names_a_maximum(const std::string& name) {
    for (size_t at = name.find("MAX"); at != std::string::npos; at = name.find("MAX", at + 1)) {
        if ((at == 0 || name[at - 1] == '_') && (at + 3 == name.size() || name[at + 3] == '_')) return true;
    }
    return false;
}

// These are named arrays because a string literal cannot be a template argument, and
// check_declared_limit takes its unit and its limit's name as such.
constexpr char kMillimetres[] = "mm", kXmax[] = "Xmax", kCelsius[] = "C", kCoilMax[] = "coil_max_c";

// A word declared in Unit, by its name a maximum, above the profile's own limit of that
// unit (the member Limit, named LimitName).
template <const char* Unit, const char* LimitName, double SpeakerProfile::*Limit>
void check_declared_limit(const uint8_t* block, const RuleOptions&, const SpeakerProfile* speaker, ResponseMemo&,
                          std::vector<Finding>* findings) {
    if (speaker == nullptr) return;
    const double limit = speaker->*Limit;
    for (const DeclaredMeaning& meaning : speaker->meanings) {
        // A declaration in another unit is passed over here; the rule table instantiates this
        // check once for millimetres and once for degrees.
        if (meaning.unit != Unit || !names_a_maximum(meaning.variable)) continue;
        const Parser::VariableMapping& mapping = mapping_of(meaning.variable.c_str());
        const int32_t word = word_at(block, mapping.offset);
        // The word is turned into the declared unit first, as its encoding requires. A value
        // exactly at the limit passes.
        if (!(declared_value(meaning, word) > limit)) continue;
        Finding finding{};
        finding.variable = meaning.variable;
        finding.index = -1;
        finding.offsets = {mapping.offset};
        // Rounding down keeps the suggested word from standing above the limit: a limit of 3.5
        // becomes 3 for a plain number, and for a fraction it is scaled before the rounding, so
        // that its decimals survive.
        const int64_t most = meaning.encoding == Encoding::kFraction ? static_cast<int64_t>(std::floor(limit * kFractionScale))
                                                                      : static_cast<int64_t>(std::floor(limit));
        finding.reason = "it reads " + declared_value_text(meaning, word) + " as " + speaker->path + ":" +
                         std::to_string(meaning.line) + " declares it (" + meaning.unit + ", " +
                         encoding_name(meaning.encoding) + "), above " +
                         LimitName + " " + format_text("%.6g", limit) + " " + Unit +
                         ": by its name a maximum, it lets the speaker past what the profile rates it for";
        finding.action = "lower " + meaning.variable + " to at most " + format_text("%.6g", limit) + " " + Unit +
                         " (a word of " + std::to_string(most) + "), or mend the declaration";
        findings->push_back(finding);
    }
}

}  // namespace

const char* severity_name(Severity severity) { return severity == Severity::kError ? "error" : "warning"; }

std::string finding_place(const Finding& finding) {
    // A negative section or index means that there is none, and its part is left out: section 1
    // with index 3 reads "section 1, NAME[3]", and neither of them reads "NAME".
    return (finding.section >= 0 ? "section " + std::to_string(finding.section) + ", " : std::string()) +
           finding.variable + (finding.index >= 0 ? "[" + std::to_string(finding.index) + "]" : "");
}

std::string finding_line(const std::string& file, const Finding& finding) {
    return file + ":" + std::to_string(finding.line) + ": " + severity_name(finding.severity) + ": " +
           finding_place(finding) + ": " + finding.reason + "; " + finding.action + " (grounds: " + finding.ground +
           ")";
}

const std::vector<Rule>& rules() {
    // The order of this table is the order of a block's findings. The last member tells
    // check_block_with to skip the rule when the mode has no profile. uses_speaker finds a rule
    // again by its name, so the names must differ from one another.
    static const std::vector<Rule> kRules = {
        {"unstable-section", Severity::kError,
         "the value encodings: every filter variable holds second-order sections b0, b1, b2, a1, a2 "
         "with 24 fraction bits",
         check_unstable_sections, false},
        {"band-count", Severity::kError, "the layout of the block", check_band_counts, false},
        {"equaliser-boost", Severity::kWarning,
         "the value encodings and the layout: the equaliser's sections are filter sections, EQ_NBANDS of them "
         "in use",
         check_equaliser_boost, false},
        {"min-above-max", Severity::kWarning, "the plain meaning of a pair of names, MIN and MAX",
         check_min_above_max, false},
        {"excursion-over-xmax", Severity::kWarning,
         "the speaker profile given (its driver, Xmax and amplifier) and the layout: the equaliser's sections in "
         "use are filter sections in the signal's path",
         check_excursion_over_xmax, true},
        {"power-over-rating", Severity::kWarning,
         "the speaker profile given (its driver, power rating and amplifier) and the layout: the equaliser's "
         "sections in use are filter sections in the signal's path",
         check_power_over_rating, true},
        {"excursion-limit-over-xmax", Severity::kWarning,
         "what the integrator declares in the speaker profile's [meaning] table, its Xmax, and the plain meaning "
         "of MAX in a name",
         check_declared_limit<kMillimetres, kXmax, &SpeakerProfile::xmax_mm>, true},
        {"temperature-limit-over-coil", Severity::kWarning,
         "what the integrator declares in the speaker profile's [meaning] table, its coil_max_c, and the plain "
         "meaning of MAX in a name",
         check_declared_limit<kCelsius, kCoilMax, &SpeakerProfile::coil_max_c>, true},
    };
    return kRules;
}

namespace {

std::vector<Finding> check_block_with(const uint8_t* block, int64_t mode, const RuleOptions& options,
                                      ResponseMemo& memo) {
    std::vector<Finding> findings;
    // One profile at most is handed to the rules, the one chosen for this mode; check_block, which
    // knows of no mode, passes -1.
    const SpeakerProfile* speaker = profile_for_mode(options.speakers, mode);
    for (const Rule& rule : rules()) {
        if (rule.uses_speaker && speaker == nullptr) continue;
        const size_t first = findings.size();
        rule.check(block, options, speaker, memo, &findings);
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

std::vector<Finding> check_mode_block_with(const ModeBlock& block, uint64_t mode, const RuleOptions& options,
                                           ResponseMemo& memo) {
    std::vector<Finding> findings = check_block_with(block.bytes.data(), static_cast<int64_t>(mode), options, memo);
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

// Two findings the same but for their line.
bool same_finding(const Finding& a, const Finding& b) {
    // An edit that adds a line moves the findings below it, so the line cannot take part. Severity
    // and ground need no comparison, as they follow from the rule.
    return a.rule == b.rule && a.section == b.section && a.variable == b.variable && a.index == b.index &&
           a.reason == b.reason && a.action == b.action;
}

}  // namespace

std::vector<Finding> check_block(const uint8_t* block, const RuleOptions& options) {
    ResponseMemo memo;
    return check_block_with(block, -1, options, memo);
}

std::vector<Finding> check_mode_block(const ModeBlock& block, uint64_t mode, const RuleOptions& options) {
    ResponseMemo memo;
    return check_mode_block_with(block, mode, options, memo);
}

std::vector<Finding> check_tuning_read(const TuningRead& read, const RuleOptions& options) {
    std::vector<Finding> findings;
    // One memo serves all the modes, so a filter or a cascade that recurs in a later mode need not
    // be worked out again unless the memo was emptied in between.
    ResponseMemo memo;
    for (uint64_t mode = 0; mode < read.sections.size(); ++mode) {
        ModeBlock block;
        std::string error;
        mode_block_of(read, mode, &block, &error);
        // The position in read.sections is the mode's number, which chooses the profile and
        // becomes the finding's section.
        const std::vector<Finding> found = check_mode_block_with(block, mode, options, memo);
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

bool uses_speaker(const Finding& finding) {
    // The finding carries no flag of its own, so the table is asked. Making a std::string of the
    // rule's name compares the text and not two pointers.
    return std::any_of(rules().begin(), rules().end(),
                       [&](const Rule& rule) { return rule.uses_speaker && finding.rule == std::string(rule.name); });
}

std::vector<std::string> error_lines(const std::string& path, const ModeBlock& block, uint64_t mode) {
    std::vector<std::string> lines;
    // Default options lose nothing here: the two rules of error severity, unstable-section and
    // band-count, do not look at their options or at a speaker.
    for (const Finding& finding : check_mode_block(block, mode, RuleOptions{})) {
        if (finding.severity == Severity::kError) lines.push_back(finding_line(path, finding));
    }
    return lines;
}

std::vector<std::string> release_faults(const std::string& path, std::string_view bytes,
                                        const RuleOptions& options, std::vector<std::string>* warnings) {
    std::vector<std::string> faults;
    const TuningRead read = read_tuning_text(bytes, LintDetail::kCounts);
    // One reading of the text serves both steps. Of the reader's messages only those with the
    // verdict kReadFails count as faults, and they come before the findings.
    for (const LintMessage& message : read.lint.messages) {
        if (message.verdict == LintVerdict::kReadFails) {
            faults.push_back(path + ":" + std::to_string(message.line) + ": " + message.text);
        }
    }
    for (const Finding& finding : check_tuning_read(read, options)) {
        if (finding.severity == Severity::kError) faults.push_back(finding_line(path, finding));
        // A caller that does not want warnings passes null. They do not count among the faults
        // returned.
        if (finding.severity == Severity::kWarning && warnings != nullptr) warnings->push_back(finding_line(path, finding));
    }
    return faults;
}

bool judge_units(std::string_view units, const std::string& label, const RuleOptions& options, std::string* tuning,
                 std::vector<std::string>* faults, std::vector<std::string>* notes, std::vector<Finding>* findings) {
    std::string encoded;
    std::vector<uint64_t> units_lines;
    // units_lines receives, for each line of encoded, the line of units it came from. A failure
    // here ends the call with *tuning unchanged and no finding added.
    if (!encode_units(units, label, &encoded, faults, &units_lines, notes)) return false;
    // Lines for one section are judged as the section they will be placed in.
    const bool bare = encoded.compare(0, 1, "[") != 0;
    // The checker reads a file with sections, so text without a heading gets one, and an end,
    // around it. Empty text counts as having no heading.
    const std::string judged = bare ? "[0]\n" + encoded + "[END]\n" : encoded;
    const size_t shift = bare ? 1 : 0;
    bool refused = false;
    for (Finding finding : check_tuning_text(judged, options)) {
        finding.line = finding.line > shift && finding.line - shift <= units_lines.size()
                           ? units_lines[finding.line - shift - 1]
                           : 0;
        // The section number came from the heading added above and would mean nothing to the
        // caller.
        if (bare) finding.section = -1;
        // The loop does not stop at an error, so the caller gets the whole list of findings at
        // once.
        refused = refused || finding.severity == Severity::kError;
        if (findings != nullptr) findings->push_back(finding);
    }
    // *tuning is written only when no finding is an error; warnings alone do not hold it back.
    if (refused) return false;
    *tuning = encoded;
    return true;
}

bool encode_units_judged(std::string_view units, const std::string& label, const RuleOptions& options,
                         std::string* tuning, std::vector<std::string>* errors,
                         std::vector<std::string>* notes) {
    std::vector<Finding> findings;
    const bool encoded = judge_units(units, label, options, tuning, errors, notes, &findings);
    // If the encoding itself failed, findings is empty and errors holds just the encoder's
    // messages. Otherwise the findings are shared out after those messages, errors to one list and
    // warnings to the other.
    for (const Finding& finding : findings) {
        (finding.severity == Severity::kError ? errors : notes)->push_back(finding_line(label, finding));
    }
    return encoded;
}

std::vector<Finding> errors_added(std::string_view before, std::string_view after, uint64_t mode,
                                  const RuleOptions& options) {
    ModeBlock blocks[2];
    std::string error;
    // An empty result here means that after gave no block to judge for this mode, not that a block
    // was judged and passed.
    if (!build_mode_block(after, mode, &blocks[1], &error)) return {};
    if (build_mode_block(before, mode, &blocks[0], &error)) return errors_added(blocks[0], blocks[1], mode, options);
    // Before, the file had no section mode, and so no finding in it.
    std::vector<Finding> added;
    // With nothing to compare against, each error in the new section counts as brought by the
    // edit.
    for (const Finding& finding : check_mode_block(blocks[1], mode, options)) {
        if (finding.severity == Severity::kError) added.push_back(finding);
    }
    return added;
}

std::vector<Finding> errors_added(const ModeBlock& before, const ModeBlock& after, uint64_t mode,
                                  const RuleOptions& options) {
    // Both versions are judged with one memo, so the responses of filters that the edit left alone
    // can be used again.
    ResponseMemo memo;
    const std::vector<Finding> had = check_mode_block_with(before, mode, options, memo);
    std::vector<Finding> added;
    for (const Finding& finding : check_mode_block_with(after, mode, options, memo)) {
        if (finding.severity != Severity::kError) continue;
        // The reason is part of the comparison and holds the values. If the a1 of an unstable
        // section goes from -2.1 to -2.2, the error is therefore counted as added, although the
        // section was unstable before.
        const bool is_new =
            std::none_of(had.begin(), had.end(), [&](const Finding& old) { return same_finding(old, finding); });
        if (is_new) added.push_back(finding);
    }
    return added;
}

std::string errors_brought(const std::vector<Finding>& errors) {
    std::string named;
    for (const Finding& finding : errors) {
        // One error gives, for example, "the edit brings an error of the rules of meaning: section
        // 0, NAME[2] (unstable-section)"; further ones follow after semicolons. An empty list
        // would end at the colon, so callers should pass at least one.
        named += (named.empty() ? "" : "; ") + finding_place(finding) + " (" + finding.rule + ")";
    }
    return std::string("the edit brings ") + (errors.size() == 1 ? "an error" : "errors") +
           " of the rules of meaning: " + named;
}
