// The speaker profile's TOML: read with toml++ into the profile, and its [driver] table
// written in place.
#include <cmath>
#include <map>
#include <optional>
#include <set>
#include <toml++/toml.h>

#include "files.h"
#include "messages.h"
#include "model.h"
#include "speaker_profile.h"

namespace {

// A profile is a few hundred bytes; a megabyte is no profile.
constexpr uint64_t kProfileLimit = 1 << 20;

// toml++ counts lines from 1 and gives 0 for a node with no known place; refuse turns that 0 into
// 1.
uint64_t line_of(const toml::node& node) { return node.source().begin.line; }

// A number's key: its table, its name, its range and whether its low end is open.
struct NumberKey {
    const char* table;
    const char* name;
    double low, high;
    bool low_open;
    // Null when the key may be left out on its own; parse_table then skips it in its search for
    // missing keys.
    const char* what;  // for a missing one: what it is needed for
};

// One row drives a key's lookup, range check and messages. parse_table stores values by name
// alone, so a name must stay unique across the tables and differ from each table's name, whose
// line shares a map with the keys' lines. Row order decides which missing key is reported first.
const NumberKey kNumberKeys[] = {
    {"driver", "re_ohm", 0, 1000, true, "the coil's resistance"},
    {"driver", "le_mh", 0, 1000, false, "the coil's inductance"},
    {"driver", "l2_mh", 0, 1000, false, nullptr},
    {"driver", "r2_ohm", 0, 1e6, true, nullptr},
    {"driver", "fs_hz", 1, 20000, false, "the resonance"},
    {"driver", "qms", 0, 1000, true, "the mechanical Q"},
    {"driver", "qes", 0, 1000, true, "the electrical Q"},
    {"driver", "bl_tm", 0, 1000, true, nullptr},
    {"driver", "mms_g", 0, 1e5, true, nullptr},
    {"limits", "xmax_mm", 0, 1000, true, "the excursion rule"},
    {"limits", "power_w", 0, 1e6, true, "the power rule"},
    {"limits", "coil_max_c", 0, 1000, true, nullptr},
    {"amplifier", "peak_v", 0, 1e4, true, "every prediction"},
    {"drive", "level_dbfs", -120, 0, false, nullptr},
};

// read_meaning's message spells this list out again, so a new unit has to go into both.
const char* const kUnits[] = {"mm", "C", "W", "V", "A", "ohm", "Hz", "s", "ms", "dB"};

std::string range_text(const NumberKey& key) {
    // The low end's wording follows low_open: qms reads "above 0 to 1000", fs_hz "from 1 to
    // 20000". The high end belongs to the range either way.
    return format_text("%s %g to %g", key.low_open ? "above" : "from", key.low, key.high);
}

struct Reader {
    const std::string& label;
    std::string* error;

    bool refuse(uint64_t line, const std::string& message) const {
        *error = label + ":" + std::to_string(line == 0 ? 1 : line) + ": " + message;
        return false;
    }
};

bool read_modes(const Reader& r, const toml::node& node, SpeakerProfile* profile) {
    const toml::array* modes = node.as_array();
    // An empty list is refused because an empty vector in the profile stands for every mode.
    if (modes == nullptr || modes->empty()) {
        return r.refuse(line_of(node), "modes must be a list of the modes this speaker plays, such as [0, 2]");
    }
    std::set<int64_t> seen;
    for (const toml::node& element : *modes) {
        // value_exact does not convert, so 2.0, "2" and true are refused.
        const std::optional<int64_t> mode = element.value_exact<int64_t>();
        if (!mode || *mode < 0 || *mode > 255) {
            return r.refuse(line_of(element), "modes holds modes, whole numbers from 0 to 255");
        }
        if (!seen.insert(*mode).second) {
            return r.refuse(line_of(element), "mode " + std::to_string(*mode) + " is in modes twice");
        }
        profile->modes.push_back(static_cast<int>(*mode));
    }
    return true;
}

bool read_meaning(const Reader& r, const std::string& name, const toml::node& node, SpeakerProfile* profile) {
    const uint64_t line = line_of(node);
    const auto found = model_variable_map().find(name);
    if (found == model_variable_map().end()) {
        return r.refuse(line, "[meaning] " + name + " is no variable of the block");
    }
    if (found->second.count != 1) {
        return r.refuse(line, "[meaning] " + name + " holds " + std::to_string(found->second.count) +
                                  " words: a meaning is declared for a one-word variable");
    }
    const toml::table* fields = node.as_table();
    if (fields == nullptr) {
        return r.refuse(line, "[meaning] " + name + " must be a table such as { unit = \"mm\", encoding = \"fraction\" }");
    }
    DeclaredMeaning meaning{name, "", Encoding::kInteger, line};
    // The encoding the block itself has for this variable, integer when find_encoding knows none.
    // It is used only when the profile gives no encoding.
    Encoding own;
    if (!find_encoding(name, &own)) own = Encoding::kInteger;
    bool encoding_given = false;
    for (const auto& [key, value] : *fields) {
        const std::optional<std::string> text = value.value_exact<std::string>();
        if (key.str() == "unit") {
            bool known = false;
            // A value that is no string leaves text empty and so matches no unit; once known is
            // true, text can be dereferenced below.
            for (const char* unit : kUnits) known = known || (text && *text == unit);
            if (!known) {
                return r.refuse(line_of(value), "[meaning] " + name +
                                                    ": unit must be one of mm, C, W, V, A, ohm, Hz, s, ms, dB");
            }
            meaning.unit = *text;
        } else if (key.str() == "encoding") {
            if (!text || (*text != "integer" && *text != "fraction")) {
                return r.refuse(line_of(value), "[meaning] " + name +
                                                    ": encoding must be \"integer\" (the word as it is) or "
                                                    "\"fraction\" (the word over 2^24)");
            }
            meaning.encoding = *text == "integer" ? Encoding::kInteger : Encoding::kFraction;
            encoding_given = true;
        } else {
            return r.refuse(line_of(value), "[meaning] " + name + ": unknown key '" + std::string(key.str()) +
                                                "' (a meaning has unit and encoding)");
        }
    }
    if (meaning.unit.empty()) return r.refuse(line, "[meaning] " + name + " has no unit");
    if (!encoding_given) {
        // Only integer and fraction can be taken over from the block, because declared_value knows
        // no other reading; a variable with another encoding needs the choice spelled out.
        if (own != Encoding::kInteger && own != Encoding::kFraction) {
            return r.refuse(line, "[meaning] " + name + " is encoded as " + encoding_name(own) +
                                      ": give encoding = \"integer\" or \"fraction\"");
        }
        meaning.encoding = own;
    }
    profile->meanings.push_back(meaning);
    return true;
}

// Works in two passes: the first walks the tables as toml++ holds them, checking each entry by
// itself; the second looks at what is missing or contradictory, then converts to SI units. The
// second must wait, since toml++ iterates keys in sorted order, not in the file's, and a rule may
// span tables. On a refusal the profile may be partly filled.
bool parse_table(const Reader& r, const toml::table& root, SpeakerProfile* profile) {
    std::map<std::string, double> numbers;
    std::map<std::string, uint64_t> lines;  // of each number, and of each table's header
    for (const auto& [key, node] : root) {
        const std::string name(key.str());
        if (name == "modes") {
            if (!read_modes(r, node, profile)) return false;
            continue;
        }
        const bool known_table = name == "driver" || name == "limits" || name == "amplifier" || name == "drive" ||
                                 name == "meaning";
        if (!known_table) {
            return r.refuse(line_of(node), "unknown key '" + name +
                                               "' (a profile has modes and the tables [driver], [limits], "
                                               "[amplifier], [drive] and [meaning])");
        }
        const toml::table* table = node.as_table();
        if (table == nullptr) return r.refuse(line_of(node), name + " must be a table, [" + name + "]");
        lines[name] = line_of(node);
        for (const auto& [inner_key, value] : *table) {
            const std::string inner(inner_key.str());
            if (name == "meaning") {
                if (!read_meaning(r, inner, value, profile)) return false;
                continue;
            }
            const NumberKey* spec = nullptr;
            for (const NumberKey& k : kNumberKeys) {
                if (name == k.table && inner == k.name) spec = &k;
            }
            if (spec == nullptr) {
                std::string known;
                for (const NumberKey& k : kNumberKeys) {
                    if (name == k.table) known += (known.empty() ? "" : ", ") + std::string(k.name);
                }
                return r.refuse(line_of(value), "[" + name + "] has no key '" + inner + "' (its keys: " + known + ")");
            }
            const std::optional<double> number =
                value.is_integer() || value.is_floating_point() ? value.value<double>() : std::nullopt;
            if (!number) return r.refuse(line_of(value), inner + " must be a number");
            if (!std::isfinite(*number)) return r.refuse(line_of(value), inner + " must be a finite number");
            // Zero shows the difference: le_mh = 0 is inside its range, re_ohm = 0 is not.
            const bool inside = (spec->low_open ? *number > spec->low : *number >= spec->low) && *number <= spec->high;
            if (!inside) {
                return r.refuse(line_of(value), format_text("%s = %g lies outside its range, %s", inner.c_str(),
                                                            *number, range_text(*spec).c_str()));
            }
            numbers[inner] = *number;
            lines[inner] = line_of(value);
        }
    }
    auto table_line = [&](const char* table) { return lines.count(table) ? lines[table] : 1; };
    for (const NumberKey& k : kNumberKeys) {
        // Without [limits] the first gap reads "no [limits] table: it gives xmax_mm, which the
        // excursion rule needs"; with the table but not the key it starts "[limits] has no
        // xmax_mm".
        if (k.what == nullptr || numbers.count(k.name)) continue;
        return r.refuse(table_line(k.table), std::string(lines.count(k.table) ? "[" : "no [") + k.table + "]" +
                                                 (lines.count(k.table) ? " has no " : " table: it gives ") + k.name +
                                                 ", which " + k.what + " needs");
    }
    const bool bl = numbers.count("bl_tm") != 0, mms = numbers.count("mms_g") != 0;
    // Equal means both or neither, the two cases refused; bl then tells which.
    if (bl == mms) {
        return r.refuse(bl ? lines["mms_g"] : table_line("driver"),
                        bl ? "[driver] gives both bl_tm and mms_g: each gives the other (with re_ohm, fs_hz and qes); "
                             "keep one"
                           : "[driver] has neither bl_tm nor mms_g: give the force factor or the moving mass "
                             "(smartpa-tune speaker --added-mass finds it)");
    }
    if (numbers.count("l2_mh") != numbers.count("r2_ohm")) {
        return r.refuse(lines[numbers.count("l2_mh") ? "l2_mh" : "r2_ohm"],
                        "[driver] gives l2_mh and r2_ohm together (the lossy inductance) or neither");
    }
    Driver& d = profile->driver;
    d.inductance = numbers.count("l2_mh") ? Inductance::kLossy : Inductance::kPlain;
    d.re_ohm = numbers["re_ohm"];
    d.le_h = numbers["le_mh"] / 1000;
    d.l2_h = d.inductance == Inductance::kLossy ? numbers["l2_mh"] / 1000 : 0;
    d.r2_ohm = d.inductance == Inductance::kLossy ? numbers["r2_ohm"] : 0;
    d.fs_hz = numbers["fs_hz"];
    d.qms = numbers["qms"];
    d.qes = numbers["qes"];
    // Must follow re_ohm, fs_hz and qes, which moving_mass_of_force_factor reads from d. With
    // bl_tm 0.8, qes 1.1, fs_hz 800 and re_ohm 7 it gives 0.704 / 35186, about 2.0e-5 kg or 0.02
    // g.
    d.mms_kg = mms ? numbers["mms_g"] / 1000 : moving_mass_of_force_factor(d, numbers["bl_tm"]);
    profile->xmax_mm = numbers["xmax_mm"];
    profile->power_w = numbers["power_w"];
    // 0 can stand for not given because the key's range is open at 0, so a stated limit is above
    // it.
    profile->coil_max_c = numbers.count("coil_max_c") ? numbers["coil_max_c"] : 0;
    profile->peak_v = numbers["peak_v"];
    profile->level_dbfs = numbers.count("level_dbfs") ? numbers["level_dbfs"] : 0;
    // read_meaning cannot judge this, since coil_max_c is set only just above.
    for (const DeclaredMeaning& meaning : profile->meanings) {
        if (meaning.unit == "C" && profile->coil_max_c == 0) {
            return r.refuse(meaning.line, "[meaning] " + meaning.variable +
                                              " is declared in C, but [limits] has no coil_max_c to judge it by");
        }
    }
    return true;
}

// Turns the exception toml++ throws on bad text into a flag and a message. A failure returns an
// empty table, which an empty text gives as well, so callers must go by ok.
toml::table parsed(std::string_view text, const std::string& label, bool* ok, std::string* error) {
    // toml++ reads UTF-8 and takes a byte-order mark; a NUL it would stop at is no TOML.
    try {
        *ok = true;
        return toml::parse(text, label);
    } catch (const toml::parse_error& fault) {
        *ok = false;
        *error = label + ":" + std::to_string(std::max<uint64_t>(1, fault.source().begin.line)) + ": " +
                 std::string(fault.description());
        return {};
    }
}

}  // namespace

bool parse_speaker_profile(std::string_view text, const std::string& label, SpeakerProfile* profile,
                           std::string* error) {
    bool ok = false;
    const toml::table root = parsed(text, label, &ok, error);
    if (!ok) return false;
    // Filled apart from the caller's profile, which therefore stays as it was when parse_table
    // refuses halfway.
    SpeakerProfile out;
    out.path = label;
    if (!parse_table(Reader{label, error}, root, &out)) return false;
    *profile = std::move(out);
    return true;
}

bool read_speaker_profile(const std::string& path, SpeakerProfile* profile, std::string* error) {
    std::string text;
    return read_file(path, &text, error, kProfileLimit) && parse_speaker_profile(text, path, profile, error);
}

// Edits the text line by line and uses the parse only for positions, because writing the parsed
// table out again would lose comments and layout. It maps each driver key's line to its
// replacement, then rebuilds the text with the new keys put in after the last of them. text is
// written only on success.
bool profile_with_driver(std::string_view existing, const std::string& label,
                         const std::vector<std::pair<std::string, std::string>>& keys, std::string* text,
                         std::string* error) {
    auto key_line = [](const std::string& name, const std::string& value) { return name + " = " + value; };
    bool ok = false;
    const toml::table root = parsed(existing, label, &ok, error);
    if (!ok) return false;
    const toml::node* node = root.get("driver");
    if (node == nullptr) {
        std::string out(existing);
        if (!out.empty() && out.back() != '\n') out += '\n';
        // A blank line parts the new table from what stands before; an empty text starts with the
        // header at once.
        out += (out.empty() ? "" : "\n") + std::string("[driver]\n");
        for (const auto& [name, value] : keys) out += key_line(name, value) + "\n";
        *text = out;
        return true;
    }
    // The lines as they are, each without its line feed: a byte-order mark, carriage
    // returns and a last line without a line feed all stay.
    std::vector<std::string> lines;
    // Line n is lines[n - 1]. A text ending in a line feed yields a last empty entry: "a\nb\n"
    // gives "a", "b" and "", which the join at the end turns back into the same bytes.
    for (size_t start = 0;;) {
        const size_t end = existing.find('\n', start);
        lines.emplace_back(existing.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    const toml::table* driver = node->as_table();
    const uint64_t header = line_of(*node);
    // The line toml++ names must hold the text [driver]: one such as driver.qms = 2 does not, nor
    // does a header spaced as [ driver ]. The bounds come first, as header indexes lines.
    const bool own_lines = driver != nullptr && !driver->is_inline() && header >= 1 && header <= lines.size() &&
                           lines[header - 1].find("[driver]") != std::string::npos;
    if (!own_lines) {
        *error = label + ":" + std::to_string(header) +
                 ": driver is not a table of its own lines ([driver], then a key a line): it cannot be replaced";
        return false;
    }
    std::map<uint64_t, std::string> replaced;  // line -> its new text, "" to drop it
    // Starts at the header, so a table without keys gets the new ones right below it.
    uint64_t last = header;
    std::set<std::string> placed;
    for (const auto& [key, value] : *driver) {
        const uint64_t at = line_of(value);
        // Whole lines are replaced, so key and value must share one line and end on it; the bounds
        // keep lines[at - 1] valid.
        if (at != key.source().begin.line || value.source().end.line != at || at <= header || at > lines.size()) {
            *error = label + ":" + std::to_string(at) + ": [driver] " + std::string(key.str()) +
                     " is not on a line of its own: the table cannot be replaced";
            return false;
        }
        last = std::max(last, at);
        // Stays empty when keys does not name this one, which drops the line in the rebuild.
        std::string now;
        for (const auto& [name, text_value] : keys) {
            if (name != key.str()) continue;
            std::string old = lines[at - 1];
            // Set aside so that it comes back once at the end: otherwise it would vanish with the
            // old value or, after a comment, be there twice.
            const bool carriage_return = !old.empty() && old.back() == '\r';
            if (carriage_return) old.pop_back();
            // The comment after the value stays: numbers hold no '#'.
            const size_t comment = old.find('#', old.find('='));
            // Given 3.1, the line "qms = 2.5 # loose" becomes "qms = 3.1  # loose", with two
            // spaces before the comment whatever stood there.
            now = key_line(name, text_value) + (comment == std::string::npos ? "" : "  " + old.substr(comment)) +
                  (carriage_return ? "\r" : "");
            placed.insert(name);
        }
        replaced[at] = now;
    }
    const std::string& last_line = lines[last - 1];
    // Added lines take over the carriage return of the line they follow, so a table with CRLF
    // endings keeps them.
    const std::string ending = !last_line.empty() && last_line.back() == '\r' ? "\r" : "";
    std::vector<std::string> out;
    for (uint64_t n = 1; n <= lines.size(); ++n) {
        const auto found = replaced.find(n);
        if (found == replaced.end()) {
            out.push_back(lines[n - 1]);
        } else if (!found->second.empty()) {
            out.push_back(found->second);
        }
        // Passed also when line n itself was dropped, so the new keys go in where the table's last
        // key stood.
        if (n != last) continue;
        for (const auto& [name, value] : keys) {
            if (!placed.count(name)) out.push_back(key_line(name, value) + ending);
        }
    }
    text->clear();
    for (size_t k = 0; k < out.size(); ++k) *text += out[k] + (k + 1 < out.size() ? "\n" : "");
    return true;
}
