/*
 * Generates tuning text for the benchmarks, either as one native and ini pair or as native text in
 * one of four shapes. Each generator builds its text section by section or line by line and weighs
 * it against the target size, mostly before appending. Values come from a default ParamBlock, read
 * through the offsets and counts in variable_table, and a fixed-seed generator varies them, so
 * equal sizes give equal text. Callers pick a shape by name with tuning_shape_named and pass it to
 * make_shape_text, which hands over to the matching generator.
 */
#include "tuning_text.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "param_block.h"

namespace {

// sizeof counts the closing NUL, so it gives 7 for these six characters; the size sums below use
// that extra byte for one more newline.
constexpr char kEndLine[] = "[END]\n";

const ParamBlock kDefaults{};

// offset is in bytes and must leave four bytes inside the block; memcpy reads the word without
// alignment or aliasing trouble.
int32_t default_word(size_t offset) {
    int32_t word;
    memcpy(&word, reinterpret_cast<const uint8_t*>(&kDefaults) + offset, sizeof(word));
    return word;
}

// Tuning tools write fixed-point fractions (24 fraction bits) with all their digits and
// small integers (counts, switches) as they are; only the fractions vary between modes.
int32_t varied(int32_t value, uint32_t* seed) {
    *seed = *seed * 1664525u + 1013904223u;
    // The seed has already moved on here, so the sequence depends on how many values were drawn,
    // not on their size. Widening first keeps abs defined for INT32_MIN.
    if (std::abs(static_cast<int64_t>(value)) < 65536) return value;
    // The top ten bits give 0 to 1023, so the value shifts by -512 to 511.
    return static_cast<int32_t>(value + static_cast<int32_t>(*seed >> 22) - 512);
}

}  // namespace

// Native text never passes target_size, and a target too small for one record gives empty text.
// Each pass adds at least one record or ends the loop.
TuningText make_tuning_text(size_t target_size) {
    TuningText text;
    text.native.reserve(target_size + 512);
    // " = " is two bytes longer than ",", so the ini text gets an eighth more room.
    text.ini.reserve(target_size + target_size / 8 + 512);
    uint32_t seed = 12345;
    std::string values;
    std::string native_section;
    std::string ini_section;
    while (true) {
        const std::string header = "[" + std::to_string(text.sections) + "]\n";
        native_section = header;
        ini_section = header;
        size_t records = 0;
        for (const VariableTableEntry& entry : variable_table) {
            if (entry.name == "VERSION") continue;  // a second name for PARAM_VERSION
            values.clear();
            for (uint64_t i = 0; i < entry.mapping.count; ++i) {
                if (i > 0) values += ',';
                values += std::to_string(varied(default_word(entry.mapping.offset + 4 * i), &seed));
            }
            const size_t line_size = entry.name.size() + 1 + values.size() + 1;
            // Room is kept for the end line and the blank line after it. The break leaves only the
            // table loop: a section cut short is still closed and kept.
            if (text.native.size() + native_section.size() + line_size + sizeof(kEndLine) > target_size) {
                break;
            }
            native_section.append(entry.name).append(",").append(values).append("\n");
            ini_section.append(entry.name).append(" = ").append(values).append("\n");
            ++records;
        }
        // inih reports a section only through its first value, so none is left empty.
        if (records == 0) break;
        text.native.append(native_section).append(kEndLine).append("\n");
        text.ini.append(ini_section).append("\n");
        text.records += records;
        ++text.sections;
    }
    return text;
}

namespace {

// A name one edit from entry's that names no variable: a letter changed, two neighbours
// swapped or a letter dropped, the kind and the place turning with k.
std::string near_miss(const std::string& name, size_t k, const Parser::VariableMap& map) {
    // For VOLUME, k = 0 gives QOLUME, k = 1 VLOUME and k = 2 VOUME. An empty name skips the loop,
    // so the modulo never divides by zero.
    for (size_t attempt = 0; attempt < name.size(); ++attempt) {
        std::string miss = name;
        const size_t at = (k + attempt) % name.size();
        switch ((k + attempt) % 3) {
            case 0: miss[at] = miss[at] == 'Q' ? 'X' : 'Q'; break;
            case 1:
                if (at + 1 < miss.size()) std::swap(miss[at], miss[at + 1]);
                break;
            case 2: miss.erase(at, 1); break;
        }
        // A swap of equal letters, or one at the last place, changes nothing, and an edit may land
        // on another variable; both move on to the next attempt.
        if (miss != name && map.find(miss) == map.end()) return miss;
    }
    return name + "Q";
}

// Only whole sections are added: at 20 bytes each, a target of 50 gives two.
std::string small_sections(size_t target_size) {
    std::string text;
    for (size_t k = 0;; ++k) {
        const std::string section =
            "[" + std::to_string(k) + "]\nVOLUME," + std::to_string(k % 8) + "\n" + kEndLine + "\n";
        if (text.size() + section.size() > target_size) return text;
        text += section;
    }
}

std::string near_miss_names(size_t target_size) {
    const Parser::VariableMap map = build_variable_map();
    std::string text;
    // k runs on across sections, so the edits don't start over with each one.
    size_t k = 0;
    for (size_t n = 0;; ++n) {
        std::string section = "[" + std::to_string(n) + "]\n";
        for (const VariableTableEntry& entry : variable_table) {
            section += near_miss(entry.name, k++, map) + ",1\n";
        }
        section += kEndLine;
        if (text.size() + section.size() > target_size) return text;
        text += section;
    }
}

// With a target of 1000, line is 250: the value list stops at 500 bytes, the VOLUME line ends at
// 760, and 233 blanks bring the whole to exactly 1000.
std::string long_lines(size_t target_size) {
    const size_t line = target_size / 4;
    std::string text = "[0]\n";
    text += std::string(line, 'A') + ",1\n";  // an unknown name
    text += "EQ_BIQUAD_COEFF_0";              // far more values than its 25
    while (text.size() < 2 * line) text += ",1";
    text += "\nVOLUME,5" + std::string(line, 'x') + "\n";  // a field read only in part
    const size_t used = text.size() + sizeof(kEndLine);
    // The test keeps the unsigned subtraction from wrapping when a tiny target is already passed.
    if (used < target_size) text += std::string(target_size - used, ' ') + "\n";  // only blanks
    return text + kEndLine;
}

}  // namespace

// shape is written only on an exact match; otherwise the caller's value stays.
bool tuning_shape_named(const std::string& name, TuningShape* shape) {
    const std::pair<const char*, TuningShape> kNames[] = {{"every-variable", TuningShape::kEveryVariable},
                                                           {"small-sections", TuningShape::kSmallSections},
                                                           {"near-miss-names", TuningShape::kNearMissNames},
                                                           {"long-lines", TuningShape::kLongLines}};
    for (const auto& [shape_name, value] : kNames) {
        if (name == shape_name) {
            *shape = value;
            return true;
        }
    }
    return false;
}

std::string make_shape_text(TuningShape shape, size_t target_size) {
    switch (shape) {
        case TuningShape::kEveryVariable: return make_tuning_text(target_size).native;
        case TuningShape::kSmallSections: return small_sections(target_size);
        case TuningShape::kNearMissNames: return near_miss_names(target_size);
        case TuningShape::kLongLines: return long_lines(target_size);
    }
    // Reached only by a value outside the enum, since every enumerator returns above.
    return "";
}
