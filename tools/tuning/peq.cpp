/*
 * Translates between text filter lists (Filter, Preamp and Channel lines) and the equaliser's
 * bands, which are held as encoded section words. On import, read_list checks the text and encodes
 * each filter that is on, with its place in the list; import_filter_list then sends place p to
 * targets[p - 1], works out how many bands the cascade must run, and places the preamp last, since
 * it needs a band still flat once the filters are in. Export walks the given bands the other way
 * and refuses what a list cannot express. Both work on local copies and write the caller's result
 * only on success; a refusal returns false with a message that names the line or the band.
 */
#include "peq.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "response.h"
#include "text_scan.h"

namespace {

// One row of the table of kinds. takes_gain makes Gain compulsory as well as allowed, while a kind
// without it still accepts a written gain of 0 dB.
struct Kind {
    const char* name;
    FilterType type;
    bool takes_gain;
    bool needs_q;  // else a missing Q has a default
};
// Two names may share a FilterType and differ in whether Q must be written: LS without Q is a
// shelf of slope 1, LSC without Q is refused. The lookup compares whole upper-case names, so a new
// row needs a unique name in capitals, and the order of rows does not matter.
const Kind kKinds[] = {
    {"PK", FilterType::kPeak, true, true},          {"LS", FilterType::kLowShelf, true, false},
    {"LSC", FilterType::kLowShelf, true, true},     {"HS", FilterType::kHighShelf, true, false},
    {"HSC", FilterType::kHighShelf, true, true},    {"LP", FilterType::kLowPass, false, false},
    {"LPQ", FilterType::kLowPass, false, true},     {"HP", FilterType::kHighPass, false, false},
    {"HPQ", FilterType::kHighPass, false, true},    {"NO", FilterType::kNotch, false, true},
    {"AP", FilterType::kAllPass, false, true},      {"BP", FilterType::kBandPass, false, true},
};
// 1/sqrt(2), the Q at which a second-order low or high pass is maximally flat; it stands in when
// LP or HP is written without Q.
constexpr double kButterworthQ = 0.70710678118654752440;

// After "Filter": an optional number and a colon. number is 0 when none is written.
bool filter_heading(std::string_view line, long* number, std::string_view* rest) {
    // number and rest are written only when the line is a heading, so on false the caller's values
    // stand.
    size_t i = 0;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (upper(line.substr(i, 6)) != "FILTER") return false;
    i += 6;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    // The digit loop stops once n reaches a million, so n cannot overflow. Digits left over then
    // stand where the colon should be and the line is no heading: 12345678 stops at 1234567 and
    // fails on the 8.
    long n = 0;
    const size_t digits = i;
    while (i < line.size() && line[i] >= '0' && line[i] <= '9' && n < 1000000) n = n * 10 + (line[i++] - '0');
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    // The colon is what separates a heading from prose: "Filters used" fails here on its s, and
    // read_list passes over it as a note.
    if (i >= line.size() || line[i] != ':') return false;
    // A written 0 must not look like no number at all, which read_list answers by counting on from
    // the last place; -1 makes it refuse the line instead.
    if (i > digits && n == 0) n = -1;  // "Filter 0:" is no place
    *number = n;
    *rest = line.substr(i + 1);
    return true;
}

// One ON filter's design, from the words after ON. "" or the fault.
std::string design_of_filter(const std::vector<std::string>& w, FilterDesign* design, bool* skip) {
    // w[0] is the ON itself and w[1] the kind; the caller has to make sure that both are there.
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
    // Fields come in any order, and a repeated one overwrites the earlier value. Presence is
    // tracked apart from the values because 0 dB is a gain in its own right, distinct from a
    // missing one.
    bool has_fc = false, has_gain = false, has_q = false;
    FilterDesign d{k->type, 0, 0, 0, 0};
    for (size_t i = 2; i < w.size();) {
        const std::string field = upper(w[i]);
        double value;
        // Each field consumes its own words: in "ON PK Fc 1 kHz Gain -3 dB Q 2" i goes 2, 5, 8,
        // 10. A unit is looked up two words ahead and is empty at the end of the line, which suits
        // a closing Q and refuses an Fc or Gain cut short.
        if (i + 1 >= w.size() || !finite_number(w[i + 1], &value)) return field + " takes a number after it";
        const std::string unit = i + 2 < w.size() ? upper(w[i + 2]) : "";
        if (field == "FC") {
            if (unit != "HZ" && unit != "KHZ") return "Fc takes Hz or kHz";
            // Designs hold Hz throughout, so 1.2 kHz is stored as 1200.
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
    // The value is tested, not has_gain, so that a list which writes "Gain 0 dB" on a low pass is
    // still taken.
    if (!k->takes_gain && d.gain_db != 0) return std::string(k->name) + " takes no gain";
    if (k->needs_q && !has_q) return std::string(k->name) + " takes Q";
    if (!has_q) {
        const bool shelf = k->type == FilterType::kLowShelf || k->type == FilterType::kHighShelf;
        // A q of 0 marks a shelf given by slope rather than by Q. export_filter_list tests for the
        // same mark, so the two must change together.
        d.q = shelf ? 0 : kButterworthQ;
        d.slope = shelf ? 1 : 0;
    }
    *design = d;
    return "";
}

std::string number(double value) { return shortest_text(value); }

// The names a Channel line gives, parted by blanks or commas.
std::vector<std::string> channel_names(std::string_view rest) {
    std::vector<std::string> names;
    std::string name;
    // The blank added at the end flushes the last name, so "L, R" gives L and R without a special
    // case after the loop. Runs of separators give no empty names.
    for (const char c : std::string(rest) + " ") {
        if (c == ' ' || c == '\t' || c == ',') {
            if (!name.empty()) names.push_back(upper(name));
            name.clear();
        } else {
            name += c;
        }
    }
    return names;
}

// Three items read "2, 5 and 7", two read "2 and 5", and an empty list gives an empty string.
std::string joined(const std::vector<std::string>& items) {
    std::string out;
    for (size_t k = 0; k < items.size(); ++k) {
        out += (k == 0 ? "" : k + 1 == items.size() ? " and " : ", ") + items[k];
    }
    return out;
}

// "band 2", "bands 2 and 5", "bands 2 to 4".
std::string bands_text(const std::vector<int>& bands) {
    if (bands.size() == 1) return "band " + std::to_string(bands[0]);
    // A run needs at least three bands, so 2 and 3 read "bands 2 and 3" and not "2 to 3". The size
    // test also keeps front() and back() from being called on an empty vector.
    bool run = bands.size() > 2;
    for (size_t k = 1; k < bands.size(); ++k) run = run && bands[k] == bands[k - 1] + 1;
    if (run) return "bands " + std::to_string(bands.front()) + " to " + std::to_string(bands.back());
    std::vector<std::string> items;
    for (const int b : bands) items.push_back(std::to_string(b));
    return "bands " + joined(items);
}

// Falls back to "coefficients" when design_of_words finds no design behind the words, so messages
// can describe a band whatever it holds.
std::string section_text(const SectionWords& words) {
    FilterDesign design;
    return design_of_words(words, &design) ? design_text(design) : "coefficients";
}

// One ON filter the list sets, at its place (from 1).
struct ListFilter {
    size_t line;
    long place;
    // The name as the list gave it, in capitals. The design alone cannot restore it, because LS
    // and LSC share one type.
    std::string kind;
    FilterDesign design;
    SectionWords words;
};

// What a list says for the channel taken.
struct ListContent {
    std::vector<ListFilter> filters;
    std::vector<long> named;  // every place a Filter line names, ON or OFF
    double preamp_db = 0;     // the Preamp lines' sum
    bool any_entry = false;   // a Filter or Preamp line, of any channel
    bool channels = false;    // the list has channels, and channel took one
};

// The channels of the list's Channel lines (all but "all"), refused unless channel is one
// of them; none, and channel then passed over, for a list without channels.
bool check_channels(const std::vector<std::string_view>& lines, const std::string& label, const std::string& channel,
                    bool* has_channels, std::string* error) {
    // Distinct names in the order they first appear, in capitals so that comparison ignores case;
    // the messages list them in this order.
    std::vector<std::string> names;
    size_t first = 0;
    for (size_t k = 0; k < lines.size(); ++k) {
        std::string_view rest;
        if (!keyword_line(lines[k], "Channel", &rest)) continue;
        const std::vector<std::string> given = channel_names(rest);
        if (given.empty()) {
            *error = label + ":" + std::to_string(k + 1) + ": a Channel line names its channels (Channel: L R, or all)";
            return false;
        }
        // Counted from 1, with 0 for none seen yet. Faults about the choice of channel concern the
        // whole list, so they point to its first Channel line.
        if (first == 0) first = k + 1;
        for (const std::string& name : given) {
            if (name != "ALL" && std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
        }
    }
    *has_channels = !names.empty();
    // Also reached when the list's Channel lines say nothing but "all": there is then no choice to
    // make, and a channel given by the caller is no fault.
    if (names.empty()) return true;
    const std::string where = label + ":" + std::to_string(first) + ": ";
    if (channel.empty()) {
        *error = where + "the list has filters for channels " + joined(names) +
                 ", and the equaliser is one channel: take one with --channel NAME";
        return false;
    }
    if (std::find(names.begin(), names.end(), upper(channel)) == names.end()) {
        *error = where + "the list has no channel " + channel + ": its channels are " + joined(names);
        return false;
    }
    return true;
}

// Takes two passes, since whether Channel lines select anything depends on the whole list, not on
// the lines read so far. content must arrive fresh: filters, places and preamps are added to what
// it holds.
bool read_list(std::string_view text, const std::string& label, const std::string& channel, ListContent* content,
               std::string* error) {
    const std::vector<std::string_view> lines = text_lines(text);
    bool has_channels = false;
    if (!check_channels(lines, label, channel, &has_channels, error)) return false;
    content->channels = has_channels;
    bool selected = true;  // lines before any Channel line apply to every channel
    long place = 0;
    std::vector<std::pair<long, size_t>> set_at;  // place, line
    size_t line_number = 0;
    // Holds line_number by reference, so each refusal cites the line being read at that moment.
    auto refuse = [&](const std::string& message) {
        *error = label + ":" + std::to_string(line_number) + ": " + message;
        return false;
    };
    for (const std::string_view line : lines) {
        ++line_number;
        std::string_view rest;
        if (keyword_line(line, "Channel", &rest)) {
            const std::vector<std::string> names = channel_names(rest);
            // A Channel line replaces the selection rather than adding to it: after "Channel: L"
            // and then "Channel: R", lines count for R alone. Without named channels every line
            // counts.
            selected = !has_channels || std::find(names.begin(), names.end(), "ALL") != names.end() ||
                       std::find(names.begin(), names.end(), upper(channel)) != names.end();
            continue;
        }
        const bool preamp = keyword_line(line, "Preamp", &rest);
        long number = 0;
        const bool filter = !preamp && filter_heading(line, &number, &rest);
        // Noted before lines of other channels are dropped, so a list whose filters all belong to
        // another channel is still a filter list and imports as one with no filters.
        content->any_entry = content->any_entry || preamp || filter;
        if (!selected) continue;
        if (keyword_line(line, "GraphicEQ", &rest)) {
            return refuse("a GraphicEQ line is a curve of gains, which no band holds; fit takes it as a target "
                          "curve, and fits the bands to it: smartpa-tune fit FILE --mode N --measured M --target " +
                          label);
        }
        if (preamp) {
            const std::vector<std::string> words = unit_words(rest);
            double db;
            if (words.size() != 2 || !finite_number(words[0], &db) || upper(words[1]) != "DB") {
                return refuse("a preamp reads 'Preamp: G dB'");
            }
            if (db > 0) {
                return refuse("Preamp " + words[0] +
                              " dB: a positive preamp raises every frequency, where a list's preamp is there to "
                              "make room for its boosts (the plain meaning of a preamp); an import takes 0 dB or "
                              "below");
            }
            // Several preamps act one after the other, and gains in series add in dB: -3 and -2
            // make -5.
            content->preamp_db += db;
            continue;
        }
        if (!filter) continue;  // a title, a date, a note
        if (number < 0) return refuse("filters count from 1");
        // An unnumbered filter follows the last place used: "Filter:", "Filter 5:", "Filter:" take
        // 1, 5 and 6. Lines of channels not taken never get here, so they do not advance the
        // count.
        place = number > 0 ? number : place + 1;
        content->named.push_back(place);
        const std::vector<std::string> w = unit_words(rest);
        const std::string state = w.empty() ? "" : upper(w[0]);
        if (state != "ON" && state != "OFF") return refuse("a filter is ON or OFF");
        // The place is already in named by now. An OFF filter thus sets no band, yet place_preamp
        // looks for a place without any line before it falls back to this one.
        if (state == "OFF") continue;
        if (w.size() < 2) return refuse("an ON filter names its kind");
        ListFilter f{line_number, place, upper(w[1]), {}, {}};
        bool skip = false;
        if (const std::string fault = design_of_filter(w, &f.design, &skip); !fault.empty()) return refuse(fault);
        // "ON None" ends up like OFF: a named place that sets nothing.
        if (skip) continue;
        // Only filters that set a band are compared, so an OFF line and an ON line may share a
        // place, while two ON lines may not.
        for (const auto& [at, line] : set_at) {
            if (at == place) {
                return refuse("filter " + std::to_string(place) + " is given twice (line " + std::to_string(line) +
                              " too)");
            }
        }
        std::string message;
        // Encoding here, while the line is at hand, lets a design that cannot be encoded be
        // refused with its line number and before any band is touched.
        if (!design_words(f.design, &f.words, &message)) return refuse(message);
        set_at.emplace_back(place, line_number);
        content->filters.push_back(std::move(f));
    }
    if (!content->any_entry) {
        line_number = std::max<size_t>(line_number, 1);
        return refuse("no Filter or Preamp line: this is no filter list (Filter 1: ON PK Fc 1000 Hz Gain -3 dB Q 1)");
    }
    return true;
}

// The bands past bands_in_use a list may take into the cascade: from bands_in_use on, up
// to the first one it does not set (a band past that would bring it into the cascade).
std::vector<int> bands_past_cascade(const std::vector<SectionWords>& equaliser, int bands_in_use, int* stop) {
    std::vector<int> out;
    *stop = -1;
    // With 6 bands in use, bands 6 and 7 holding peaks and band 8 a low pass, the result is 6 and
    // 7 and stop is 8. stop stays -1 when the end of the equaliser is reached first.
    for (int b = bands_in_use; b < static_cast<int>(equaliser.size()); ++b) {
        if (!list_sets_band(equaliser[b])) {
            *stop = b;
            break;
        }
        out.push_back(b);
    }
    return out;
}

// The cascade's peak on the check grid, as "+3.1 dB at 800 Hz".
std::string peak_text(const std::vector<SectionWords>& sections, int in_use) {
    // Measures only the first in_use sections, since those past them are not in the cascade.
    const FrequencyGrid& grid = check_grid();
    const std::vector<double> db =
        cascade_db(std::vector<SectionWords>(sections.begin(), sections.begin() + in_use), grid);
    const size_t at = static_cast<size_t>(std::max_element(db.begin(), db.end()) - db.begin());
    char text[64];
    // From 999.5 Hz the whole-number form would round up to 1000, so the text changes to kHz with
    // three significant digits there: 1234 Hz reads 1.23 kHz.
    if (grid.hz[at] >= 999.5) {
        snprintf(text, sizeof(text), "%+.1f dB at %.3g kHz", db[at], grid.hz[at] / 1000);
    } else {
        snprintf(text, sizeof(text), "%+.1f dB at %.0f Hz", db[at], grid.hz[at]);
    }
    return text;
}


// Why a list of more filters than targets is refused: the count, the bands it may set, and
// what keeps it from the others.
std::string too_many(long filters, const std::vector<int>& targets, const std::vector<SectionWords>& equaliser,
                     int bands_in_use, int stop) {
    std::string text = "the list has " + std::to_string(filters) + " filters, and " +
                       (targets.empty()        ? std::string("no band can take them")
                        : targets.size() == 1 ? "1 band can take them: " + bands_text(targets)
                                              : std::to_string(targets.size()) + " bands can take them: " +
                                                    bands_text(targets));
    std::vector<int> kept;
    // Bands that list_sets_band turns down explain why the cascade offers fewer places than it has
    // bands.
    for (int b = 0; b < bands_in_use; ++b) {
        if (!list_sets_band(equaliser[b])) kept.push_back(b);
    }
    if (!kept.empty()) text += "; " + bands_text(kept) + " of the cascade are protective and kept";
    if (stop >= 0) {
        text += "; band " + std::to_string(stop) + ", past EQ_NBANDS = " + std::to_string(bands_in_use) + ", holds " +
                section_text(equaliser[stop]) + ", which would join the cascade";
    }
    return text + "; name the bands with --bands, or shorten the list";
}

// The preamp (negative) as a gain section in the first free flat band: a place of the list
// that no line names, then any flat band of the cascade, then the band just past it.
void place_preamp(double preamp_db, const std::vector<int>& targets, const std::vector<long>& named,
                  ImportedEqualiser* out) {
    const std::string preamp = "the list's Preamp " + number(preamp_db) + " dB";
    const FilterDesign design{FilterType::kGain, 0, preamp_db, 0, 0};
    std::vector<SectionWords>& sections = out->sections;
    // A reference into the result: raising count below raises the imported EQ_NBANDS itself. The
    // caller must have stored the filters' count in it first.
    int& count = out->bands_in_use;
    SectionWords gain;
    std::string message;
    // A preamp that cannot be encoded does not fail the import. The note gives the cascade's peak
    // instead, so that the reader knows how much headroom the missing preamp leaves to be found.
    if (!design_words(design, &gain, &message)) {
        out->notes.push_back(preamp + " is left out: " + message + "; the cascade peaks at " +
                             peak_text(sections, count));
        return;
    }
    int at = -1;
    // A place without a line is preferred because export leaves exactly such a gap for a gain
    // band. If filters 1 and 3 are written, place 2 is free and the preamp returns to the second
    // target.
    for (size_t p = 1; p <= targets.size() && at < 0; ++p) {
        const int b = targets[p - 1];
        const bool unnamed = std::find(named.begin(), named.end(), static_cast<long>(p)) == named.end();
        if (b < count && sections[b] == kFlatSection && unnamed) at = b;
    }
    // Any flat band will do next, even one that is no target or that an OFF line names: sections
    // in series multiply, so the gain acts the same wherever it stands.
    for (int b = 0; b < count && at < 0; ++b) {
        if (sections[b] == kFlatSection) at = b;
    }
    const int size = static_cast<int>(sections.size());
    if (at >= 0) {
        out->notes.push_back(preamp + " is band " + std::to_string(at) + ": " + design_text(design));
    } else if (count < size && sections[count] == kFlatSection) {
        // at takes the old count, which is the index of the band just past the cascade, and the
        // count then grows to include it.
        at = count++;
        out->notes.push_back(preamp + " is band " + std::to_string(at) + ", past the cascade: EQ_NBANDS raised to " +
                             std::to_string(count) + " for it");
    } else {
        out->notes.push_back(preamp + " is left out: no band is free for it (no flat band in the cascade" +
                             (count < size ? ", and band " + std::to_string(count) + " past it holds " +
                                                 section_text(sections[count])
                                           : std::string(", which takes in all ten")) +
                             "); the cascade peaks at " + peak_text(sections, count));
        return;
    }
    sections[at] = gain;
}

}  // namespace

// Decides which bands an import may overwrite without being told to. Passes, notches and
// all-passes, and words that match no design, are left alone unless the caller names their bands;
// a new FilterType is protected by default.
bool list_sets_band(const SectionWords& section) {
    FilterDesign design;
    if (!design_of_words(section, &design)) return false;
    switch (design.type) {
        case FilterType::kFlat:
        case FilterType::kPeak:
        case FilterType::kLowShelf:
        case FilterType::kHighShelf:
        case FilterType::kGain: return true;
        default: return false;
    }
}

std::vector<int> list_bands_in_use(const std::vector<SectionWords>& equaliser, int bands_in_use) {
    std::vector<int> bands;
    // Bounded by the vector as well as by the count, so a count larger than the equaliser reads
    // nothing past its end. The order is ascending, which fixes the place each band gets.
    for (int b = 0; b < bands_in_use && b < static_cast<int>(equaliser.size()); ++b) {
        if (list_sets_band(equaliser[b])) bands.push_back(b);
    }
    return bands;
}

bool import_filter_list(std::string_view text, const std::string& label, const FilterListPlaces& places,
                        const std::vector<SectionWords>& equaliser, int bands_in_use, ImportedEqualiser* result,
                        std::string* error) {
    ListContent list;
    if (!read_list(text, label, places.channel, &list, error)) return false;
    auto refuse_at = [&](size_t line, const std::string& message) {
        *error = label + ":" + std::to_string(line) + ": " + message;
        return false;
    };
    ImportedEqualiser out;
    // Starts from the present equaliser, so bands that nothing below writes keep their words.
    out.sections = equaliser;
    out.bands_in_use = bands_in_use;
    std::vector<std::string>& notes = out.notes;
    if (!places.channel.empty() && !list.channels) {
        notes.push_back("the list names no channel: its filters are for every channel, " + places.channel +
                        " among them");
    }

    // Where each place lies.
    const bool named_bands = !places.bands.empty();
    // The caller's order is kept: with bands 4 and 2 given, filter 1 goes to band 4. These numbers
    // index the sections directly and must lie within them.
    std::vector<int> targets = places.bands;
    int stop = -1;
    if (!named_bands) {
        targets = list_bands_in_use(equaliser, bands_in_use);
        for (const int b : bands_past_cascade(equaliser, bands_in_use, &stop)) targets.push_back(b);
    }
    const ListFilter* beyond = nullptr;
    long most = 0;
    // beyond is the first filter in the text without a band, so that the message points to its
    // line; most is the highest place, which may belong to a later filter, and is the count
    // too_many reports.
    for (const ListFilter& f : list.filters) {
        if (f.place > static_cast<long>(targets.size()) && beyond == nullptr) beyond = &f;
        most = std::max(most, f.place);
    }
    if (beyond != nullptr) {
        if (named_bands) {
            return refuse_at(beyond->line, "filter " + std::to_string(beyond->place) + " is beyond the " +
                                               std::to_string(targets.size()) +
                                               (targets.size() == 1 ? " band" : " bands") + " it may set");
        }
        return refuse_at(beyond->line, too_many(most, targets, equaliser, bands_in_use, stop));
    }

    // The filters in their bands; the bands given that no filter sets are flat.
    std::vector<int> set_band(targets.size() + 1, -1);  // by place: the filter's index
    // Relies on the check above: a place past the targets would index beyond set_band. Places
    // count from 1, so element 0 stays unused, and read_list has ruled out two filters at one
    // place.
    for (size_t k = 0; k < list.filters.size(); ++k) set_band[list.filters[k].place] = static_cast<int>(k);
    int new_count = bands_in_use;
    const ListFilter* raiser = nullptr;
    for (size_t p = 1; p <= targets.size(); ++p) {
        const int b = targets[p - 1];
        if (!named_bands && b >= bands_in_use && set_band[p] < 0) continue;  // past the cascade, untouched
        // Clearing makes the list the whole setting: with 6 targets in the cascade and filters 1
        // to 4, the fifth and sixth become flat rather than keep an earlier import's peaks.
        out.sections[b] = set_band[p] >= 0 ? list.filters[set_band[p]].words : kFlatSection;
        // raiser follows new_count, so it ends as the filter in the highest band, number new_count
        // - 1, whatever order the targets come in. Flat bands do not raise the count.
        if (set_band[p] >= 0 && b + 1 > new_count) {
            new_count = b + 1;
            raiser = &list.filters[set_band[p]];
        }
    }
    if (named_bands) {
        // With 6 in use and a filter sent to band 8, bands 6 and 7 would join as well. Each must
        // be named or flat already, otherwise the import is refused.
        for (int b = bands_in_use; b < new_count; ++b) {
            // A flat band joins the cascade and changes nothing; a dormant design would.
            if (std::find(targets.begin(), targets.end(), b) == targets.end() && equaliser[b] != kFlatSection) {
                return refuse_at(raiser->line,
                                 "filter " + std::to_string(raiser->place) + " goes to band " +
                                     std::to_string(new_count - 1) + ", past EQ_NBANDS = " +
                                     std::to_string(bands_in_use) + ": raising the count would bring band " +
                                     std::to_string(b) + " (" + section_text(equaliser[b]) +
                                     "), which --bands does not name, into the cascade; name it too, or set bands "
                                     "below " + std::to_string(bands_in_use));
            }
        }
        for (size_t p = 1; p <= targets.size(); ++p) {
            const int b = targets[p - 1];
            // Reports just the bands that an import without --bands would have kept, and of those
            // only the ones whose words have changed.
            if (list_sets_band(equaliser[b]) || out.sections[b] == equaliser[b]) continue;
            notes.push_back("band " + std::to_string(b) + ", named by --bands, held " + section_text(equaliser[b]) +
                            (b < bands_in_use ? "" : " (past the cascade)") + "; it now holds " +
                            (set_band[p] >= 0 ? "filter " + std::to_string(p) + ", " + section_text(out.sections[b])
                                              : std::string("flat")));
        }
    } else {
        std::vector<int> kept;
        std::vector<std::string> what;
        // The bands left out of targets are gathered for the note, since filters take the
        // remaining bands in order and filter 3 need not land in the third band.
        for (int b = 0; b < bands_in_use; ++b) {
            if (list_sets_band(equaliser[b])) continue;
            kept.push_back(b);
            what.push_back(section_text(equaliser[b]));
        }
        if (!kept.empty()) {
            notes.push_back(bands_text(kept) + " kept (" + joined(what) +
                            "): an import sets flat, peak, shelf and gain bands, and --bands names any other");
        }
    }
    if (new_count > bands_in_use) {
        std::vector<std::string> replaced;
        for (int b = bands_in_use; b < new_count; ++b) {
            // Flat sections are passed over because nothing is lost with them; what remains are
            // designs past the old count that a filter has overwritten.
            if (equaliser[b] != kFlatSection && equaliser[b] != out.sections[b]) {
                replaced.push_back("band " + std::to_string(b) + "'s " + section_text(equaliser[b]));
            }
        }
        notes.push_back("EQ_NBANDS raised from " + std::to_string(bands_in_use) + " to " + std::to_string(new_count) +
                        ", so that the cascade takes in every filter of the list" +
                        (replaced.empty() ? std::string()
                                          : "; the dormant designs it takes in are replaced: " + joined(replaced)));
    }

    // A kind that its words do not tell apart from another.
    for (const ListFilter& f : list.filters) {
        FilterDesign back;
        // Decodes the words just encoded. Where another type comes back, the band would later be
        // shown under a name the list never used, so the note says so now.
        if (design_of_words(f.words, &back) && back.type != f.design.type) {
            notes.push_back("filter " + std::to_string(f.place) + " (" + f.kind + " at " + number(f.design.gain_db) +
                            " dB) passes its input unchanged, and its words are those of " + design_text(back) +
                            ", as which decode and --export show it");
        }
    }

    out.bands_in_use = new_count;
    // Needs the sections and the count above in their final state, as it searches them for a flat
    // band. A preamp of 0 dB takes no band.
    if (list.preamp_db < 0) place_preamp(list.preamp_db, targets, list.named, &out);
    *result = std::move(out);
    return true;
}

// bands sets the order, and a band's position in it becomes its filter number, so an import given
// the same bands sends each filter back to where it was. Each entry must be a valid index into
// equaliser.
bool export_filter_list(const std::vector<SectionWords>& equaliser, const std::vector<int>& bands,
                        std::string* text, std::string* error) {
    std::string out;
    int gain_band = -1;
    for (size_t k = 0; k < bands.size(); ++k) {
        const int b = bands[k];
        // Numbered by position even when a gain band takes no line: with a gain second of three,
        // the list has filters 1 and 3.
        const std::string heading = "Filter " + std::to_string(k + 1) + ": ";
        FilterDesign d;
        if (!design_of_words(equaliser[b], &d)) {
            *error = "band " + std::to_string(b) + " holds coefficients that no design gives word for word; a "
                     "filter list cannot carry it";
            return false;
        }
        if (d.type == FilterType::kGain) {
            // The list's preamp; its place has no line, where an import puts the preamp back.
            if (gain_band >= 0) {
                *error = "bands " + std::to_string(gain_band) + " and " + std::to_string(b) +
                         " hold plain gains, and a filter list carries one preamp";
                return false;
            }
            gain_band = b;
            out = "Preamp: " + number(d.gain_db) + " dB\n" + out;
            continue;
        }
        const bool shelf = d.type == FilterType::kLowShelf || d.type == FilterType::kHighShelf;
        // A shelf of slope 1 needs no conversion, because LS and HS without Q mean just that.
        if (shelf && d.q == 0 && d.slope != 1) {
            // A list carries a shelf by Q: the Q of the same alpha, if it gives the same words.
            const double a = std::pow(10, d.gain_db / 40);
            FilterDesign by_q = d;
            // Solves the usual shelf relation between slope and Q. For +12 dB and slope 0.5, a is
            // 1.995 and a + 1/a is 2.496, so Q is 1/sqrt(4.496), about 0.472. The slope is then
            // zeroed, as the shelf is now given by Q.
            by_q.q = 1 / std::sqrt((a + 1 / a) * (1 / d.slope - 1) + 2);
            by_q.slope = 0;
            SectionWords words;
            std::string ignored;
            // The Q is a rounded equivalent, so it is encoded again and compared with the stored
            // words; the shelf is written only if an import would give the same band.
            if (!design_words(by_q, &words, &ignored) || words != equaliser[b]) {
                *error = "band " + std::to_string(b) + " (" + design_text(d) +
                         ") is a shelf by slope that no Q gives word for word; a filter list cannot carry it";
                return false;
            }
            d = by_q;
        }
        const std::string fc = "Fc " + number(d.frequency) + " Hz";
        const std::string gain = " Gain " + number(d.gain_db) + " dB";
        const std::string q = " Q " + number(d.q);
        // Pass filters are written as LPQ and HPQ with their Q even at the default, so the text
        // does not lean on the reader's default. A flat band still gets an OFF line, which keeps
        // its place named.
        switch (d.type) {
            case FilterType::kFlat: out += heading + "OFF None\n"; break;
            case FilterType::kPeak: out += heading + "ON PK " + fc + gain + q + "\n"; break;
            case FilterType::kLowShelf:
                out += heading + (d.q == 0 ? "ON LS " + fc + gain : "ON LSC " + fc + gain + q) + "\n";
                break;
            case FilterType::kHighShelf:
                out += heading + (d.q == 0 ? "ON HS " + fc + gain : "ON HSC " + fc + gain + q) + "\n";
                break;
            case FilterType::kLowPass: out += heading + "ON LPQ " + fc + q + "\n"; break;
            case FilterType::kHighPass: out += heading + "ON HPQ " + fc + q + "\n"; break;
            case FilterType::kNotch: out += heading + "ON NO " + fc + q + "\n"; break;
            case FilterType::kAllPass: out += heading + "ON AP " + fc + q + "\n"; break;
            case FilterType::kBandPass: out += heading + "ON BP " + fc + q + "\n"; break;
            case FilterType::kGain: break;
        }
    }
    *text = gain_band < 0 ? "Preamp: 0 dB\n" + out : out;
    // The "Preamp: 0 dB" written when no band holds a gain changes nothing on import, but it makes
    // even an export of no bands a list that read_list accepts.
    return true;
}
