/*
 * Turns the description of a fit's target into dB values over a frequency grid. A target comes
 * either as a file, whose single GraphicEQ line is parsed here and whose other forms go to the
 * measurement parser, or as words, which is_target_words tells apart by the first word of the
 * text. The GraphicEQ path and parse_target_words fill a local result and move it to the caller
 * only when everything has passed, so a fault in them leaves the caller's object as it was.
 * target_db then either resamples the curve or adds up the tilt and the two shelves, and
 * median_level gives the level at which such a curve sits.
 */
#include "target.h"

#include <algorithm>
#include <cmath>

#include "filter_design.h"
#include "portable_math.h"
#include "response.h"
#include "text_scan.h"

namespace {

// The words of a clause, keywords and units in lower case.
std::vector<std::string> words_of(std::string_view clause) {
    std::vector<std::string> words = unit_words(clause);
    for (std::string& word : words) word = lower(word);
    return words;
}

// "B dB below|above F Hz" after the clause's first word; the shelf's gain and frequency.
bool parse_shelf(const std::vector<std::string>& w, const char* side, double* db, double* hz, std::string* error) {
    const std::string usage = w[0] + " B dB " + side + " F Hz";
    // unit_words has already split units from numbers, so "bass +6dB below 120Hz" arrives as the
    // six words bass, +6, db, below, 120, hz. w[0] needs no check because parse_target_words
    // refuses an empty clause first.
    if (w.size() != 6 || !finite_number(w[1], db) || w[2] != "db" || w[3] != side || !finite_number(w[4], hz) ||
        (w[5] != "hz" && w[5] != "khz")) {
        *error = "'" + w[0] + "' takes '" + usage + "'";
        return false;
    }
    if (w[5] == "khz") *hz *= 1000;
    // The range is tested after the kHz scaling, so 24 kHz and 24000 Hz are refused alike, and so
    // is a product that has overflowed to infinity.
    if (!(*hz > 0 && *hz < kBlockSampleRate / 2)) {
        *error = "the " + w[0] + " shelf's frequency lies above 0 and below 24 kHz";
        return false;
    }
    if (!(std::fabs(*db) <= 40)) {
        *error = "the " + w[0] + " shelf's gain lies within +-40 dB";
        return false;
    }
    return true;
}

// Slope 1 is Q 1/sqrt(2) for any gain; the portable coefficients take a shelf by Q.
std::vector<double> shelf_db(FilterType type, double db, double hz, const std::vector<double>& grid) {
    // A frequency of 0 marks a shelf that no clause gave; parse_shelf refuses 0, so a given shelf
    // can't be mistaken for it. The zeros let target_db add both shelves without asking which
    // exist.
    if (hz == 0) return std::vector<double>(grid.size(), 0.0);
    return section_db(design_biquad({type, hz, db, 0.70710678118654752440, 0}), FrequencyGrid(grid));
}

// The points of a GraphicEQ line, after its colon. "" or the fault.
std::string graphic_points(std::string_view points, Measurement* curve) {
    const std::vector<std::string_view> pairs = [&] {
        std::vector<std::string_view> out;
        // The bound is <= so that a piece after a final ';' is kept: "20 0; 100 3;" gives three
        // pieces, the last one empty.
        for (size_t start = 0; start <= points.size();) {
            const size_t end = std::min(points.find(';', start), points.size());
            out.push_back(points.substr(start, end - start));
            start = end + 1;
        }
        return out;
    }();
    for (size_t k = 0; k < pairs.size(); ++k) {
        const std::vector<std::string> w = unit_words(pairs[k]);
        // Only the last piece may be blank, and not when it is also the first: a line with nothing
        // after its colon goes on and is refused as no point.
        if (w.empty() && k + 1 == pairs.size() && k > 0) break;  // a ';' after the last point
        const std::string which = "point " + std::to_string(k + 1) + " of the GraphicEQ line, '" +
                                  std::string(pairs[k].substr(0, 40)) + "', ";
        double hz, db;
        if (w.size() != 2 || !finite_number(w[0], &hz) || !finite_number(w[1], &db)) {
            return which + "is not a frequency in Hz and a gain in dB";
        }
        if (!(hz > 0)) return which + "is not above 0 Hz";
        if (!(std::fabs(db) <= 1000)) return which + "lies beyond +-1000 dB";
        if (!curve->frequency.empty() && !(hz > curve->frequency.back())) {
            return which + "is not above the point before it: the points must rise in frequency, each once";
        }
        curve->frequency.push_back(hz);
        curve->db.push_back(db);
    }
    if (curve->frequency.size() < 2) return "the GraphicEQ line has fewer than two points";
    return "";
}

}  // namespace

bool parse_target_curve(std::string_view text, const std::string& label, Measurement* curve, std::string* error) {
    const std::vector<std::string_view> lines = text_lines(text);
    // Lines count from 1, so 0 can mean that no GraphicEQ line has been found.
    size_t graphic = 0;  // the GraphicEQ line's number
    std::string_view points;
    for (size_t k = 0; k < lines.size(); ++k) {
        std::string_view rest;
        if (!keyword_line(lines[k], "GraphicEQ", &rest)) continue;
        if (graphic != 0) {
            *error = label + ":" + std::to_string(k + 1) + ": a second GraphicEQ line (line " +
                     std::to_string(graphic) + " is the first): a target is one curve";
            return false;
        }
        graphic = k + 1;
        points = rest;
    }
    if (graphic == 0) return parse_measurement(text, label, curve, error);
    // This second pass needs the GraphicEQ line's number, so that lines before it are checked as
    // well as those after. Preamp lines can be passed over because they shift the whole curve
    // alike, and a target carries no level of its own.
    for (size_t k = 0; k < lines.size(); ++k) {
        const size_t first = lines[k].find_first_not_of(" \t");
        std::string_view rest;
        if (k + 1 == graphic || first == std::string_view::npos || lines[k][first] == '#' ||
            keyword_line(lines[k], "Preamp", &rest)) {
            continue;
        }
        *error = label + ":" + std::to_string(k + 1) + ": the GraphicEQ line " + std::to_string(graphic) +
                 " is the target curve, and this line would change it; a target file holds that line, Preamp "
                 "lines and comments alone";
        return false;
    }
    // graphic_points appends to the curve it is given and compares each point with the last one
    // there, so it has to start from an empty one.
    Measurement out;
    if (const std::string fault = graphic_points(points, &out); !fault.empty()) {
        *error = label + ":" + std::to_string(graphic) + ": " + fault;
        return false;
    }
    *curve = std::move(out);
    return true;
}

bool is_target_words(std::string_view text) {
    // Only the text up to the first comma counts; without a comma, find gives npos and substr
    // takes it all. The whole word must match, so a file named flat.txt is no clause.
    const std::vector<std::string> words = words_of(text.substr(0, text.find(',')));
    if (words.empty()) return false;
    return words[0] == "flat" || words[0] == "tilt" || words[0] == "bass" || words[0] == "treble";
}

bool parse_target_words(std::string_view text, Target* target, std::string* error) {
    Target out;
    out.description = std::string(text);
    bool seen_flat = false, seen_tilt = false, seen_bass = false, seen_treble = false;
    const std::vector<std::string_view> clauses = comma_parts(text);
    for (const std::string_view clause : clauses) {
        const std::vector<std::string> w = words_of(clause);
        if (w.empty()) {
            *error = "an empty clause in the target";
            return false;
        }
        // The flag's address answers two questions at once: null means an unknown word, and a flag
        // already set means a repeated clause.
        bool* seen = w[0] == "flat" ? &seen_flat : w[0] == "tilt" ? &seen_tilt : w[0] == "bass" ? &seen_bass
                     : w[0] == "treble" ? &seen_treble : nullptr;
        if (seen == nullptr) {
            *error = "'" + w[0] + "' is not a clause of a target (flat, tilt, bass, treble)";
            return false;
        }
        if (*seen) {
            *error = "'" + w[0] + "' is given twice";
            return false;
        }
        *seen = true;
        if (w[0] == "flat") {
            if (w.size() != 1) {
                *error = "'flat' takes nothing after it";
                return false;
            }
        } else if (w[0] == "tilt") {
            // Both "-1dB/oct" and "-1 dB/oct" reach this point as the words -1 and db/oct.
            if (w.size() != 3 || !finite_number(w[1], &out.tilt_db_per_octave) || w[2] != "db/oct") {
                *error = "'tilt' takes 'tilt T dB/oct'";
                return false;
            }
            if (!(std::fabs(out.tilt_db_per_octave) <= 12)) {
                *error = "the tilt lies within +-12 dB/oct";
                return false;
            }
        } else if (w[0] == "bass") {
            if (!parse_shelf(w, "below", &out.bass_db, &out.bass_hz, error)) return false;
        } else if (!parse_shelf(w, "above", &out.treble_db, &out.treble_hz, error)) {
            return false;
        }
    }
    // Tested after the loop so that the order does not matter: "flat, tilt -1 dB/oct" and the
    // reverse both fail. Alone, flat sets nothing, as a default Target is already 0 dB everywhere.
    if (seen_flat && clauses.size() > 1) {
        *error = "'flat' stands alone";
        return false;
    }
    *target = std::move(out);
    return true;
}

std::vector<double> target_db(const Target& target, const std::vector<double>& grid) {
    if (target.is_curve) return resample_db(target.curve, grid);
    const std::vector<double> bass = shelf_db(FilterType::kLowShelf, target.bass_db, target.bass_hz, grid);
    const std::vector<double> treble = shelf_db(FilterType::kHighShelf, target.treble_db, target.treble_hz, grid);
    std::vector<double> out(grid.size());
    for (size_t i = 0; i < grid.size(); ++i) {
        // Octaves are counted from 1 kHz: a tilt of -1 gives 0 dB at 1 kHz, -1 dB at 2 kHz and +1
        // dB at 500 Hz. Grid frequencies must be above 0 for the logarithm to exist.
        out[i] = target.tilt_db_per_octave * portable_log2(grid[i] / 1000) + bass[i] + treble[i];
    }
    return out;
}

double median_level(const std::vector<double>& db, const std::vector<double>& grid, double low_hz, double high_hz) {
    std::vector<double> in_band;
    for (size_t i = 0; i < grid.size(); ++i) {
        // NaN points are left out because they have no place in an order, and std::sort requires a
        // consistent one.
        if (grid[i] >= low_hz && grid[i] <= high_hz && !std::isnan(db[i])) in_band.push_back(db[i]);
    }
    if (in_band.empty()) return NAN;
    std::sort(in_band.begin(), in_band.end());
    const size_t n = in_band.size();
    // For 1, 3, 4, 8 the middle pair is 3 and 4, which gives 3.5; for three values the element at
    // index 1 is taken.
    return n % 2 == 1 ? in_band[n / 2] : (in_band[n / 2 - 1] + in_band[n / 2]) / 2;
}
