/*
 * Converts between a text list of filters and the coefficient words of chosen equaliser bands. On
 * import, filter_heading finds a line's place, design_of_filter reads its words into a design, and
 * design_words makes the band's words from that. This happens on a copy that replaces the caller's
 * equaliser after the last line has passed. Export goes the other way through design_of_words, and
 * refuses a band that the list format could not give back exactly.
 */
#include "peq.h"

#include <cmath>

#include "text_scan.h"

namespace {

// One kind as a list spells it. Two names can share a type and differ in whether Q must be
// written, as LS and LSC do.
struct Kind {
    const char* name;
    FilterType type;
    bool takes_gain;
    bool needs_q;  // else a missing Q has a default
};
// Names are upper case because the word from the list is raised before the comparison. The whole
// word has to match, so LS does not catch LSC.
const Kind kKinds[] = {
    {"PK", FilterType::kPeak, true, true},          {"LS", FilterType::kLowShelf, true, false},
    {"LSC", FilterType::kLowShelf, true, true},     {"HS", FilterType::kHighShelf, true, false},
    {"HSC", FilterType::kHighShelf, true, true},    {"LP", FilterType::kLowPass, false, false},
    {"LPQ", FilterType::kLowPass, false, true},     {"HP", FilterType::kHighPass, false, false},
    {"HPQ", FilterType::kHighPass, false, true},    {"NO", FilterType::kNotch, false, true},
    {"AP", FilterType::kAllPass, false, true},      {"BP", FilterType::kBandPass, false, true},
};
// One over the square root of two, used for a low or high pass written without Q.
constexpr double kButterworthQ = 0.70710678118654752440;

std::string upper(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    return out;
}

// After "Filter": an optional number and a colon. number is 0 when none is written.
bool filter_heading(std::string_view line, long* number, std::string_view* rest) {
    // i never passes the end of the line, so substr cannot throw, even on a line of blanks.
    size_t i = 0;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (upper(line.substr(i, 6)) != "FILTER") return false;
    i += 6;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    // The bound in the digit loop stops n long before it could overflow.
    long n = 0;
    const size_t digits = i;
    while (i < line.size() && line[i] >= '0' && line[i] <= '9' && n < 1000000) n = n * 10 + (line[i++] - '0');
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    // Without the colon the line is no filter heading, as with "Filter Settings", and number and
    // rest stay untouched.
    if (i >= line.size() || line[i] != ':') return false;
    if (i > digits && n == 0) n = -1;  // "Filter 0:" is no place
    *number = n;
    *rest = line.substr(i + 1);
    return true;
}

// One ON filter's design, from the words after ON. "" or the fault.
std::string design_of_filter(const std::vector<std::string>& w, FilterDesign* design, bool* skip) {
    // The caller makes sure that w[1] exists; w[0] is the ON. For None, skip is set and design is
    // left as it was.
    const std::string kind = upper(w[1]);
    if (kind == "NONE") {
        *skip = true;
        return "";
    }
    const Kind* k = nullptr;
    for (const Kind& candidate : kKinds) {
        if (kind == candidate.name) k = &candidate;
    }
    if (k == nullptr) {
        return "kind " + w[1] + " has no design here (PK, LS, LSC, HS, HSC, LP, LPQ, HP, HPQ, NO, AP, BP)";
    }
    bool has_fc = false, has_gain = false, has_q = false;
    FilterDesign d{k->type, 0, 0, 0, 0};
    // No step in the loop head: each field moves i past its own words, three for Fc and Gain with
    // their units, two for Q, which has none.
    for (size_t i = 2; i < w.size();) {
        const std::string field = upper(w[i]);
        double value;
        if (i + 1 >= w.size() || !finite_number(w[i + 1], &value)) return field + " takes a number after it";
        // Empty at the end of the line. After Q this is already the next field's name, so the Q
        // branch ignores it.
        const std::string unit = i + 2 < w.size() ? upper(w[i + 2]) : "";
        if (field == "FC") {
            if (unit != "HZ" && unit != "KHZ") return "Fc takes Hz or kHz";
            // Frequency is held in Hz: "Fc 1.5 kHz" becomes 1500.
            d.frequency = unit == "KHZ" ? value * 1000 : value;
            has_fc = true;
            i += 3;
        } else if (field == "GAIN") {
            if (unit != "DB") return "Gain takes dB";
            d.gain_db = value;
            has_gain = true;
            i += 3;
        } else if (field == "Q") {
            d.q = value;
            has_q = true;
            i += 2;
        } else {
            return "'" + w[i] + "' is not a field of a filter here (Fc, Gain, Q)";
        }
    }
    if (!has_fc) return std::string(k->name) + " takes Fc";
    if (k->takes_gain && !has_gain) return std::string(k->name) + " takes Gain";
    // A gain of 0 dB is let through on kinds that take none, since it changes nothing.
    if (!k->takes_gain && d.gain_db != 0) return std::string(k->name) + " takes no gain";
    if (k->needs_q && !has_q) return std::string(k->name) + " takes Q";
    // A shelf without Q is marked by q = 0 and takes slope 1; export tests for that same mark. "LP
    // Fc 80 Hz" gets the Butterworth Q and slope 0.
    if (!has_q) {
        const bool shelf = k->type == FilterType::kLowShelf || k->type == FilterType::kHighShelf;
        d.q = shelf ? 0 : kButterworthQ;
        d.slope = shelf ? 1 : 0;
    }
    *design = d;
    return "";
}

std::string number(double value) { return shortest_text(value); }

}  // namespace

// Filter N sets the band bands[N - 1], and each entry of bands must be a valid index into
// equaliser, as it is not checked here. On failure *equaliser keeps its old content.
bool import_filter_list(std::string_view text, const std::string& label, const std::vector<int>& bands,
                        std::vector<SectionWords>* equaliser, std::string* error) {
    std::vector<SectionWords> out = *equaliser;
    // All listed bands start from the same words, so one whose filter is OFF, None or absent does
    // not keep its earlier setting. Bands not listed are left alone.
    for (const int b : bands) out[b] = SectionWords{0x01000000, 0, 0, 0, 0};
    std::vector<size_t> set_by(bands.size(), 0);  // the line that set each place
    // The place of the latest heading. An unnumbered filter takes the next one: "Filter:" after
    // "Filter 3:" is filter 4.
    long place = 0;
    size_t line_number = 0;
    auto refuse = [&](const std::string& message) {
        *error = label + ":" + std::to_string(line_number) + ": " + message;
        return false;
    };
    for (const std::string_view line : text_lines(text)) {
        ++line_number;
        const std::vector<std::string> words = unit_words(line);
        if (words.empty()) continue;
        const std::string first = upper(words[0]);
        // The colon may be joined to the word or stand apart, which moves the number from word 1
        // to word 2.
        if (first == "PREAMP:" || (first == "PREAMP" && words.size() > 1 && words[1] == ":")) {
            const size_t at = first == "PREAMP:" ? 1 : 2;
            double db;
            if (words.size() != at + 2 || !finite_number(words[at], &db) || upper(words[at + 1]) != "DB") {
                return refuse("a preamp reads 'Preamp: G dB'");
            }
            // Zero passes, so a list written by export_filter_list can be read back.
            if (db != 0) {
                return refuse("Preamp " + words[at] +
                              " dB: no word of the block is known to be a plain gain, so the list can carry "
                              "none; take the preamp to 0 dB (lower the filters' gains by hand instead)");
            }
            continue;
        }
        long number = 0;
        std::string_view rest;
        if (!filter_heading(line, &number, &rest)) continue;  // a title, a date, a note
        if (number < 0) return refuse("filters count from 1");
        // Set before the state is read, so OFF and None filters use up a place too.
        place = number > 0 ? number : place + 1;
        const std::vector<std::string> w = unit_words(rest);
        const std::string state = w.empty() ? "" : upper(w[0]);
        if (state != "ON" && state != "OFF") return refuse("a filter is ON or OFF");
        // The rest of an OFF line is not read, and its place may lie beyond the bands.
        if (state == "OFF") continue;
        if (w.size() < 2) return refuse("an ON filter names its kind");
        FilterDesign design;
        bool skip = false;
        if (const std::string fault = design_of_filter(w, &design, &skip); !fault.empty()) return refuse(fault);
        if (skip) continue;
        // Has to come before place - 1 is used as an index. place is at least 1 here.
        if (place > static_cast<long>(bands.size())) {
            return refuse("filter " + std::to_string(place) + " is beyond the " + std::to_string(bands.size()) +
                          (bands.size() == 1 ? " band" : " bands") + " it may set");
        }
        // 0 means not yet set, as lines count from 1. Only ON filters that gave a design are
        // marked, so an OFF line and an ON line may share a number.
        if (set_by[place - 1] != 0) {
            return refuse("filter " + std::to_string(place) + " is given twice (line " +
                          std::to_string(set_by[place - 1]) + " too)");
        }
        std::string message;
        if (!design_words(design, &out[bands[place - 1]], &message)) return refuse(message);
        set_by[place - 1] = line_number;
    }
    *equaliser = out;
    return true;
}

// Numbers the filters by their position in bands, not by band index, so importing with the same
// bands puts each back in its place. *text is written only on success.
bool export_filter_list(const std::vector<SectionWords>& equaliser, const std::vector<int>& bands,
                        std::string* text, std::string* error) {
    std::string out = "Preamp: 0 dB\n";
    for (size_t k = 0; k < bands.size(); ++k) {
        const int b = bands[k];
        const std::string heading = "Filter " + std::to_string(k + 1) + ": ";
        FilterDesign d;
        if (!design_of_words(equaliser[b], &d)) {
            *error = "band " + std::to_string(b) + " holds coefficients that no design gives word for word; a "
                     "filter list cannot carry it";
            return false;
        }
        const bool shelf = d.type == FilterType::kLowShelf || d.type == FilterType::kHighShelf;
        // A shelf with slope 1 needs no conversion: it is written as LS or HS without Q, and
        // import fills in slope 1 again.
        if (shelf && d.q == 0 && d.slope != 1) {
            // A list carries a shelf by Q: the Q of the same alpha, if it gives the same words.
            const double a = std::pow(10, d.gain_db / 40);
            FilterDesign by_q = d;
            // For 12 dB at slope 0.5, a is about 1.995, the root is of 2.496 * 1 + 2, and Q comes
            // to about 0.472.
            by_q.q = 1 / std::sqrt((a + 1 / a) * (1 / d.slope - 1) + 2);
            by_q.slope = 0;
            SectionWords words;
            std::string ignored;
            // Rounding may make the Q form differ in a word, so it is accepted only when it gives
            // the band's words exactly.
            if (!design_words(by_q, &words, &ignored) || words != equaliser[b]) {
                *error = "band " + std::to_string(b) + " (" + design_text(d) +
                         ") is a shelf by slope that no Q gives word for word; a filter list cannot carry it";
                return false;
            }
            // From here q is not 0, so the switch writes the shelf as LSC or HSC.
            d = by_q;
        }
        const std::string fc = "Fc " + number(d.frequency) + " Hz";
        const std::string gain = " Gain " + number(d.gain_db) + " dB";
        const std::string q = " Q " + number(d.q);
        switch (d.type) {
            // Import takes an OFF line as the words it resets each listed band to.
            case FilterType::kFlat: out += heading + "OFF None\n"; break;
            case FilterType::kPeak: out += heading + "ON PK " + fc + gain + q + "\n"; break;
            case FilterType::kLowShelf:
                // A q of 0 at this point implies slope 1, as other slopes were converted or
                // refused above.
                out += heading + (d.q == 0 ? "ON LS " + fc + gain : "ON LSC " + fc + gain + q) + "\n";
                break;
            case FilterType::kHighShelf:
                out += heading + (d.q == 0 ? "ON HS " + fc + gain : "ON HSC " + fc + gain + q) + "\n";
                break;
            // The form with Q is used even for the Butterworth value, so nothing hangs on import's
            // default.
            case FilterType::kLowPass: out += heading + "ON LPQ " + fc + q + "\n"; break;
            case FilterType::kHighPass: out += heading + "ON HPQ " + fc + q + "\n"; break;
            case FilterType::kNotch: out += heading + "ON NO " + fc + q + "\n"; break;
            case FilterType::kAllPass: out += heading + "ON AP " + fc + q + "\n"; break;
            case FilterType::kBandPass: out += heading + "ON BP " + fc + q + "\n"; break;
        }
    }
    *text = out;
    return true;
}
