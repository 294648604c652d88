/*
 * Converts parameter blocks to lines of NAME = VALUE that a person can edit, and such lines back
 * to a tuning file. In the one direction mode_block_of lays a mode's sections over the model
 * defaults, and BlockDecoder prints each variable by its encoding, with the line that set it where
 * that is known. In the other, encode_units checks the structure, parses each value by the same
 * encodings and writes records of whole words. The two halves depend on each other: the formatters
 * pick texts that the parsers turn back into the same words, so a change to one side needs its
 * match on the other.
 */
#include "units.h"

#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <set>

#include "model.h"
#include "encoding.h"
#include "filter_design.h"
#include "parser.h"
#include "lint.h"
#include "shortest_decimal.h"

namespace {

// The lambda accepts a candidate decimal only if it converts back to the very same word, so that
// shortening the text can't change the value when it is encoded again.
std::string format_fraction(int32_t word) {
    return shortest_decimal(fraction_of(word), [word](double x) {
        int32_t back;
        return fraction_word_of(x, &back) && back == word;
    });
}

std::string format_level(int32_t word) {
    return shortest_decimal(decibels_of_log2_level(word), [word](double x) {
               int32_t back;
               return log2_level_word_of(x, &back) && back == word;
           }) +
           " dB";
}

// The two words make one 64-bit value, which can need more digits than the 53 bits of a double
// hold, so the arithmetic is done in long double and the round trip is tested on the whole pair.
std::string format_pair(int32_t low, int32_t high) {
    const int64_t value = pair64_value(low, high);
    const long double fraction = static_cast<long double>(value) / kFractionScale;
    return shortest_decimal(fraction, [value](long double x) {
        int64_t back;
        return pair64_word_of(x, &back) && back == value;
    });
}

std::string format_hex(int32_t word) {
    char text[16];
    // The cast to unsigned gives a negative word its plain bit pattern: -1 prints as 0xFFFFFFFF.
    snprintf(text, sizeof(text), "0x%08" PRIX32, static_cast<uint32_t>(word));
    return text;
}

// Whether bits are the decimal digits YYYYMMDD of a calendar date, one digit a nibble.
bool is_calendar_date(uint32_t bits) {
    // A nibble above 9 is no decimal digit, so a word such as 0x2019061A fails before any date
    // arithmetic.
    for (int shift = 0; shift < 32; shift += 4) {
        if (((bits >> shift) & 0xF) > 9) return false;
    }
    // For 0x20190618 this gives 2 * 1000 + 0 * 100 + 1 * 10 + 9 = 2019, and below it month 6 and
    // day 18.
    const unsigned year = (bits >> 28) * 1000 + (bits >> 24 & 0xF) * 100 +
                          (bits >> 20 & 0xF) * 10 + (bits >> 16 & 0xF);
    const unsigned month = (bits >> 12 & 0xF) * 10 + (bits >> 8 & 0xF);
    const unsigned day = (bits >> 4 & 0xF) * 10 + (bits & 0xF);
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    const unsigned days[] = {31, leap ? 29u : 28u, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month's range is tested before it indexes days, which keeps month 0 or 13 from reading
    // outside the array. 0x20190229 fails here, as 2019 is no leap year and February has 28 days.
    return month >= 1 && month <= 12 && day >= 1 && day <= days[month - 1];
}

// A word that is no calendar date shows as hexadecimal: encode reads back only real dates.
std::string format_date(int32_t word) {
    const uint32_t bits = static_cast<uint32_t>(word);
    if (!is_calendar_date(bits)) return format_hex(word);
    char text[16];
    // Each nibble is already a decimal digit, so printing the fields in hexadecimal gives the date
    // as it stands: 0x2019 prints as 2019.
    snprintf(text, sizeof(text), "%04" PRIX32 "-%02" PRIX32 "-%02" PRIX32, bits >> 16,
             bits >> 8 & 0xFF, bits & 0xFF);
    return text;
}

std::string format_word(Encoding encoding, int32_t word) {
    switch (encoding) {
        case Encoding::kInteger: return std::to_string(word);
        case Encoding::kLog2Level: return format_level(word);
        case Encoding::kDate: return format_date(word);
        case Encoding::kVersion: return format_hex(word);
        case Encoding::kFraction:
        case Encoding::kFilterSection:
        case Encoding::kPair64: return format_fraction(word);
    }
    // The switch names its encodings without a default; this line serves a value outside them.
    return std::to_string(word);
}

// Values per word in the units format: a pair is one value for two words.
uint64_t units_value_count(Encoding encoding, uint64_t count) {
    return encoding == Encoding::kPair64 ? count / 2 : count;
}

// --- the units format, read back ---

bool parse_integer(std::string_view token, int32_t* word) {
    std::string text(token);
    // An empty token is harmless here: text[0] of an empty std::string is its terminating NUL, and
    // the size test below refuses it.
    size_t digits_at = text[0] == '-' || text[0] == '+' ? 1 : 0;
    const bool hex = text.compare(digits_at, 2, "0x") == 0 || text.compare(digits_at, 2, "0X") == 0;
    if (text.size() <= digits_at + (hex ? 2 : 0)) return false;
    const char first = text[digits_at + (hex ? 2 : 0)];
    // strtoll would skip leading blanks by itself, so a digit is demanded directly after the sign
    // and any 0x. That also refuses a bare "0x" followed by something that is no hexadecimal
    // digit.
    if (!(first >= '0' && first <= '9') && !(hex && isxdigit(static_cast<unsigned char>(first)))) {
        return false;
    }
    errno = 0;
    char* end = nullptr;
    // The base is given outright, so 010 is ten and not octal eight.
    const long long value = strtoll(text.c_str(), &end, hex ? 16 : 10);
    // The range joins the signed and the unsigned view of a 32-bit word: -1 and 4294967295 are
    // both taken and give the same word. errno catches what does not even fit a long long.
    if (errno != 0 || *end != '\0' || value < INT32_MIN || value > int64_t{UINT32_MAX}) return false;
    *word = static_cast<int32_t>(static_cast<uint32_t>(value));
    return true;
}

// Instantiated for double, and for long double where a 64-bit pair needs the extra digits. Where
// long double is no larger than double, strtod does the same work.
template <typename Real>
bool parse_real(std::string_view token, Real* value) {
    // Only plain decimals: strtod would take hexadecimal, "inf" and "nan" as well.
    if (token.empty() || token.find_first_not_of("+-.0123456789eE") != std::string_view::npos) {
        return false;
    }
    const std::string text(token);
    char* end = nullptr;
    errno = 0;
    if constexpr (sizeof(Real) > sizeof(double)) {
        *value = strtold(text.c_str(), &end);
    } else {
        *value = strtod(text.c_str(), &end);
    }
    // The character test above still lets through shapes such as "e" or "1-2". Those fail here,
    // because either nothing was converted or something is left over after the number.
    return errno == 0 && end != text.c_str() && *end == '\0' && std::isfinite(*value);
}

bool parse_date(std::string_view token, int32_t* word) {
    if (token.size() == 10 && token[4] == '-' && token[7] == '-') {
        uint32_t bits = 0;
        for (size_t i = 0; i < token.size(); ++i) {
            if (i == 4 || i == 7) continue;
            if (token[i] < '0' || token[i] > '9') return false;
            // Each digit is shifted in as one nibble, so 2019-06-18 becomes 0x20190618, the form
            // is_calendar_date checks.
            bits = bits << 4 | static_cast<uint32_t>(token[i] - '0');
        }
        if (!is_calendar_date(bits)) return false;
        *word = static_cast<int32_t>(bits);
        return true;
    }
    // Anything not shaped like a date is read as a whole word. This is how the hexadecimal that
    // format_date prints for a word that is no date comes back unchanged.
    return parse_integer(token, word);
}

// The words of one value; a message in error when token is not such a value.
bool parse_value(Encoding encoding, std::string_view token, std::vector<int32_t>* words,
                 std::string* error) {
    int32_t word = 0;
    bool ok = false;
    const char* expected = "";
    // More than two characters are required, so a bare "dB" with no number is not taken as a value
    // with a unit.
    const bool has_db = token.size() > 2 && (token.substr(token.size() - 2) == "dB" ||
                                             token.substr(token.size() - 2) == "db" ||
                                             token.substr(token.size() - 2) == "DB");
    // A word of another encoding may end in the same letters (0x011207DB): only a value
    // that is none of its encoding's is told that dB is for levels.
    const bool misplaced_db = has_db && encoding != Encoding::kLog2Level;
    const std::string db_fault = "dB is for levels; this variable is " + std::string(encoding_name(encoding));
    switch (encoding) {
        case Encoding::kInteger:
        case Encoding::kVersion:
            ok = parse_integer(token, &word);
            expected = "a whole number from -2147483648 to 4294967295 (0x... for hexadecimal)";
            break;
        case Encoding::kDate:
            ok = parse_date(token, &word);
            expected = "a date YYYY-MM-DD (or the whole word, 0x20190618)";
            break;
        case Encoding::kFraction:
        case Encoding::kFilterSection: {
            double x = 0;
            ok = parse_real(token, &x) && fraction_word_of(x, &word);
            expected = "a decimal from -128 to 127.99999994";
            break;
        }
        case Encoding::kLog2Level: {
            double db = 0;
            // The unit may be left out. With it, "-6 dB" loses its last two characters and then
            // the blank, leaving -6 for parse_real.
            ok = parse_real(trimmed(has_db ? token.substr(0, token.size() - 2) : token), &db) &&
                 log2_level_word_of(db, &word);
            expected = "a level in dB from -770.6 to 770.6";
            break;
        }
        case Encoding::kPair64: {
            long double x = 0;
            int64_t value = 0;
            if (parse_real(token, &x) && pair64_word_of(x, &value)) {
                // The low word goes first, the order in which format_pair takes them: a value of
                // 2^32 + 5 gives the words 5 and 1. This case returns by itself because it is the
                // one that adds two words.
                words->push_back(static_cast<int32_t>(static_cast<uint32_t>(value)));
                words->push_back(static_cast<int32_t>(static_cast<uint64_t>(value) >> 32));
                return true;
            }
            *error = misplaced_db ? db_fault : quoted(token) + " is not a decimal of a 64-bit pair (|x| below 549755813888)";
            return false;
        }
    }
    if (!ok) {
        *error = misplaced_db ? db_fault : quoted(token) + " is not " + expected;
        return false;
    }
    words->push_back(word);
    return true;
}

std::vector<std::string_view> split_values(std::string_view text) {
    std::vector<std::string_view> tokens;
    while (true) {
        // Comma and semicolon part values alike, so the "; " that decoding puts between sections
        // is for the reader's eye only. Empty tokens are kept, so that a doubled or trailing
        // separator is reported as a bad value instead of vanishing.
        const size_t next = text.find_first_of(",;");
        tokens.push_back(trimmed(text.substr(0, next)));
        if (next == std::string_view::npos) break;
        text.remove_prefix(next + 1);
    }
    return tokens;
}

// The section spread over five one-word variables PREFIX_B0 to PREFIX_A2, by its prefix.
const FilterSectionPlace* split_section_named(const std::string& prefix) {
    for (const FilterSectionPlace& place : filter_section_places()) {
        // The label alone does not settle it: the first coefficient must also live in a variable
        // named prefix + "B0", which marks a section stored as separate variables.
        if (place.label == prefix && place.variable == prefix + "B0") return &place;
    }
    return nullptr;
}

// The words of the filter sections of a variable with count words: each section is a
// design or five coefficients.
bool parse_sections(const std::string& name, uint64_t count, const std::vector<std::string_view>& tokens,
                    std::vector<int32_t>* words, std::string* error) {
    for (size_t i = 0; i < tokens.size(); ++i) {
        const std::string value = name + " value " + std::to_string(i + 1) + ": ";
        const std::string_view token = tokens[i];
        // A coefficient can't begin with a letter, so a letter marks a design. An empty token
        // takes the coefficient path, where parse_value refuses it with a message.
        if (token.empty() || !isalpha(static_cast<unsigned char>(token.front()))) {
            std::string why;
            if (!parse_value(Encoding::kFilterSection, token, words, &why)) {
                *error = value + why;
                return false;
            }
            continue;
        }
        // A design brings all five words, so it may start only on a section's boundary. After two
        // loose coefficients, words->size() % 5 is 2 and the design is refused; otherwise every
        // later coefficient would land in the wrong place.
        if (words->size() % 5 != 0) {
            *error = value + "a design stands for a whole section, but it follows " +
                     count_of(words->size() % 5, "coefficient", "coefficients") + " of the section before it";
            return false;
        }
        FilterDesign design;
        SectionWords section;
        std::string why;
        if (!parse_design(token, &design, &why) || !design_words(design, &section, &why)) {
            *error = value + why;
            return false;
        }
        words->insert(words->end(), section.begin(), section.end());
    }
    // Words are counted, not tokens, since the two forms mix: ten words may come as one design and
    // five coefficients, which is six tokens.
    if (words->size() != count) {
        *error = name + " takes " + count_of(count / 5, "section", "sections") +
                 " (filter), each a design or five coefficients b0, b1, b2, a1, a2; got " +
                 count_of(words->size() / 5, "section", "sections") +
                 (words->size() % 5 == 0 ? "" : " and " + count_of(words->size() % 5, "coefficient", "coefficients"));
        return false;
    }
    return true;
}

// The words of a variable's values as one line of the units format gives them; a message
// naming the variable in error when they are not its values.
bool parse_values(const std::string& name, uint64_t count, std::string_view text,
                  std::vector<int32_t>* words, std::string* error) {
    Encoding encoding;
    if (!find_encoding(name, &encoding)) {
        *error = "unknown name " + name;
        return false;
    }
    const std::vector<std::string_view> tokens = split_values(text);
    // Filter sections leave before the count of tokens is checked, because a design is one token
    // for five words.
    if (encoding == Encoding::kFilterSection) return parse_sections(name, count, tokens, words, error);
    const uint64_t wanted = units_value_count(encoding, count);
    if (tokens.size() != wanted) {
        *error = name + " takes " + count_of(wanted, "value", "values") + " (" + encoding_name(encoding) +
                 "), got " + std::to_string(tokens.size());
        return false;
    }
    for (size_t i = 0; i < tokens.size(); ++i) {
        std::string why;
        // When a later value fails, words still holds the earlier ones, so a caller must discard
        // it on false, as encode_units does with its local vector.
        if (!parse_value(encoding, tokens[i], words, &why)) {
            *error = name + " value " + std::to_string(i + 1) + ": " + why;
            return false;
        }
    }
    return true;
}

bool is_section_number(std::string_view text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

}  // namespace

// Gives the block that a mode ends up with: the model defaults with the parsed sections applied by
// the plug-in's own Parser. When the mode does not exist, the section count, read_complete and the
// cleared line map are set for the caller, but bytes keeps its former content and must not be
// used.
bool mode_block_of(const TuningRead& read, uint64_t mode, ModeBlock* block, std::string* error) {
    const std::vector<Parser::ObjectRecord>& sections = read.sections;
    block->read_complete = read.read_complete;
    block->sections = sections.size();
    block->line_of_offset.clear();
    if (mode >= sections.size()) {
        *error = "no section " + std::to_string(mode) + " (" +
                 (sections.empty()       ? std::string("the file has none")
                  : sections.size() == 1 ? std::string("the file has section 0 only")
                                         : "the file has sections 0 to " + std::to_string(sections.size() - 1)) +
                 (block->read_complete ? "" : " before its read fails; smartpa-tune lint shows where") +
                 "): the plug-in would apply no defaults for this mode";
        return false;
    }
    block->bytes.fill(0);
    Parser::applyParseRecord(block->bytes.data(), model_defaults(),
                             PARAM_BLOCK_SIZE, model_variable_map(), sections, mode);
    // 0 stands for an [END] line that the read did not record.
    block->end_line = mode < read.end_lines.size() ? read.end_lines[mode] : 0;
    if (mode < read.first_place.size()) {
        std::map<uint64_t, uint64_t>& lines = block->line_of_offset;
        // first_place[m] is the index of section m's first record, and the next section's start
        // ends its range. With starts 0, 3 and 7, mode 1 covers records 3 to 6, and mode 2 runs to
        // the end of record_places.
        const size_t end = mode + 1 < read.first_place.size() ? read.first_place[mode + 1] : read.record_places.size();
        // Records come in the table's order as a rule, which is the order of their offsets.
        for (size_t k = read.first_place[mode]; k < end; ++k) {
            const RecordPlace& place = read.record_places[k];
            // The hint end() makes each insertion cheap while offsets rise, and stays correct when
            // they don't. Assigning over an earlier entry keeps the line of the last record for an
            // offset.
            lines.insert_or_assign(lines.end(), place.offset, place.line);
        }
    }
    return true;
}

// The whole text is read to build one block. Code that wants several modes of a file should read
// it once and call mode_block_of for each.
bool build_mode_block(std::string_view bytes, uint64_t mode, ModeBlock* block, std::string* error) {
    return mode_block_of(read_tuning_text(bytes, LintDetail::kNone), mode, block, error);
}

// Prefers a design and falls back on the five coefficients when design_of_words finds none.
// parse_sections takes either form back.
std::string section_text(const SectionWords& words) {
    FilterDesign design;
    if (design_of_words(words, &design)) return design_text(design);
    std::string text;
    for (int c = 0; c < 5; ++c) text += (c > 0 ? ", " : "") + format_fraction(words[c]);
    return text;
}

std::vector<std::string> format_values(const VariableTableEntry& entry, const uint8_t* block) {
    const Encoding encoding = encoding_of(entry);
    std::vector<std::string> values;
    const uint64_t count = entry.mapping.count;
    if (encoding == Encoding::kPair64) {
        // Offsets are in bytes and words are four bytes long, hence the factor of 4. The bound k +
        // 1 < count keeps a lone last word from being paired with one beyond the variable.
        for (uint64_t k = 0; k + 1 < count; k += 2) {
            values.push_back(format_pair(word_at(block, entry.mapping.offset + 4 * k),
                                         word_at(block, entry.mapping.offset + 4 * k + 4)));
        }
        return values;
    }
    if (encoding == Encoding::kFilterSection) {
        // Each section as the design whose words it holds, or as its coefficients.
        for (uint64_t k = 0; k + 5 <= count; k += 5) {
            values.push_back(section_text(section_words_at(block, entry.mapping.offset + 4 * k)));
        }
        return values;
    }
    for (uint64_t k = 0; k < count; ++k) values.push_back(format_word(encoding, word_at(block, entry.mapping.offset + 4 * k)));
    return values;
}

// Sections get "; " because one printed as coefficients has ", " inside it; with a single
// separator the reader could not see where a section ends.
const char* values_separator(const VariableTableEntry& entry) {
    return encoding_of(entry) == Encoding::kFilterSection ? "; " : ", ";
}

std::string format_variable(const VariableTableEntry& entry, const uint8_t* block) {
    const char* const separator = values_separator(entry);
    std::string text;
    for (const std::string& value : format_values(entry, block)) text += (text.empty() ? "" : separator) + value;
    return text;
}

namespace {

// decode_text of blocks one after another. What a variable's words give is kept from the
// block before and not worked out again while they stay the same: modes differ in a few
// variables as a rule, and finding a filter section's design is the dear part of a block.
struct BlockDecoder {
    struct Kept {
        std::string words;    // the bytes the text was made of; empty before the first block
        std::string value;    // "NAME = VALUE"
        std::string comment;  // the design of a section spread over five variables, or ""
    };
    // Entry i belongs to variable_table[i]. What is kept helps only if the same decoder is used
    // for one block after another.
    std::vector<Kept> kept = std::vector<Kept>(variable_table.size());

    // A section spread over five variables whose last is entry, or null.
    static const FilterSectionPlace* split_ending_at(const VariableTableEntry& entry) {
        // For a name shorter than two characters this unsigned subtraction wraps, but the size
        // test on the next line stops the expression before prefix is used.
        const size_t prefix = entry.name.size() - 2;
        return entry.name.size() > 2 && entry.name.compare(prefix, 2, "A2") == 0
                   ? split_section_named(entry.name.substr(0, prefix))
                   : nullptr;
    }

    void append(const ModeBlock& block, std::string* text) {
        const uint8_t* bytes = block.bytes.data();
        for (size_t i = 0; i < variable_table.size(); ++i) {
            const VariableTableEntry& entry = variable_table[i];
            if (entry.name == "VERSION") continue;  // word 0 again, under its other name
            const FilterSectionPlace* split = split_ending_at(entry);
            std::string words(reinterpret_cast<const char*>(bytes + entry.mapping.offset), 4 * entry.mapping.count);
            // The comment after the last coefficient depends on all five words, so all five join
            // the key. Otherwise a block in which only B0 differs would show the design of the
            // block before it.
            if (split != nullptr) {
                for (const uint64_t offset : split->offsets) words.append(reinterpret_cast<const char*>(bytes + offset), 4);
            }
            Kept& known = kept[i];
            if (known.words.empty() || known.words != words) {
                char name[40];
                snprintf(name, sizeof(name), "%-27s", entry.name.c_str());
                known.value = std::string(name) + " = " + format_variable(entry, bytes);
                // After the last of a section spread over five variables, the design it
                // is, as encode takes it in their place.
                FilterDesign design;
                known.comment = split != nullptr && design_of_words(section_words_at(bytes, *split), &design)
                                    ? "# " + split->label + " = " + design_text(design) + "\n"
                                    : "";
                known.words = std::move(words);
            }
            *text += known.value;
            // The line number is looked up afresh for each block and left out of what is kept,
            // since equal words may be set at different lines in different sections.
            const auto set = block.line_of_offset.find(entry.mapping.offset);
            if (set != block.line_of_offset.end()) *text += "  # line " + std::to_string(set->second);
            *text += "\n";
            *text += known.comment;
        }
    }
};

}  // namespace

// A fresh decoder starts with nothing kept, so a lone block is worked out in full.
std::string decode_text(const ModeBlock& block) {
    std::string text;
    BlockDecoder().append(block, &text);
    return text;
}

void set_equaliser_sections(ModeBlock* block, const std::vector<SectionWords>& sections) {
    for (const FilterSectionPlace& place : filter_section_places()) {
        // A negative band marks a filter section outside the equaliser, which stays as it is. The
        // bands index sections directly, so the caller must supply an entry for every band that a
        // place names.
        if (place.equaliser_band < 0) continue;
        for (int k = 0; k < 5; ++k) {
            const int32_t word = sections[place.equaliser_band][k];
            memcpy(block->bytes.data() + place.offsets[k], &word, sizeof(word));
        }
    }
    // These values no longer come from the file, so their line numbers go; otherwise decode_text
    // would credit them to a line that holds something else.
    block->line_of_offset.erase(offsetof(ParamBlock, EQ_BIQUAD_COEFF_0));
    block->line_of_offset.erase(offsetof(ParamBlock, EQ_BIQUAD_COEFF_5));
}

void set_equaliser_bands_in_use(ModeBlock* block, int count) {
    const int32_t word = count;
    memcpy(block->bytes.data() + offsetof(ParamBlock, EQ_NBANDS), &word, sizeof(word));
    // As with the sections, the count is no longer the file's, so no line may be named for it.
    block->line_of_offset.erase(offsetof(ParamBlock, EQ_NBANDS));
}

// Hands the text to sink piece by piece, the heading first and then one piece for each section,
// and stops with false as soon as sink returns false. When block is given, it is printed in place
// of the file's own section mode. The view passed to sink points into a string that the next
// section overwrites, so sink must copy what it wants to keep.
bool every_section_units(const TuningRead& read, const std::string& heading,
                         const std::function<bool(std::string_view)>& sink, uint64_t mode, const ModeBlock* block) {
    if (!sink(heading)) return false;
    BlockDecoder decoder;
    std::string text;
    for (uint64_t k = 0; k < read.sections.size(); ++k) {
        ModeBlock own;
        std::string error;
        // The result can be ignored: k is below the number of sections, the one condition under
        // which mode_block_of fails.
        if (block == nullptr || k != mode) mode_block_of(read, k, &own, &error);
        text = "[" + std::to_string(k) + "]\n";
        decoder.append(block != nullptr && k == mode ? *block : own, &text);
        text += "[END]\n";
        if (!sink(text)) return false;
    }
    return true;
}

std::string every_section_units_text(const TuningRead& read, const std::string& heading, uint64_t mode,
                                     const ModeBlock* block) {
    std::string text;
    // This sink never refuses a piece, so the result of every_section_units carries no news here.
    every_section_units(read, heading, [&](std::string_view piece) {
        // Every block's text is about the size of the first.
        if (text.size() > heading.size() && text.capacity() == text.size()) {
            text.reserve(text.size() + (text.size() - heading.size()) * read.sections.size());
        }
        text += piece;
        return true;
    }, mode, block);
    return text;
}

std::string units_file_text(const TuningRead& read, uint64_t mode, const ModeBlock& block, const std::string& path,
                            const std::string& heading) {
    std::string text = heading;
    // Sections count from 0, so a file that loads holds sections 0 to N, the earlier
    // ones the blocks of their modes, which encoding keeps as they are.
    if (mode > 0) {
        text += "# before it, " + std::string(mode == 1 ? "section 0 holds the block of mode 0"
                                                        : "sections 0 to " + std::to_string(mode - 1) +
                                                              " hold the blocks of those modes") +
                ", so that encode makes a file that loads\n";
    }
    // block must have been built for this mode, which makes mode smaller than block.sections;
    // otherwise the unsigned subtraction would wrap. With 5 sections and mode 2, after is 2 and
    // the heading names sections 3 to 4.
    const uint64_t after = block.sections - mode - 1;
    if (after == 1) text += "# section " + std::to_string(mode + 1) + " of " + path + " is not here\n";
    if (after > 1) {
        text += "# sections " + std::to_string(mode + 1) + " to " + std::to_string(block.sections - 1) + " of " +
                path + " are not here\n";
    }
    // One decoder serves the earlier blocks and the chosen one, so that variables unchanged from
    // mode to mode are formatted once.
    BlockDecoder decoder;
    for (uint64_t k = 0; k < mode; ++k) {
        // Section k lies before section mode of the same bytes: its block builds.
        ModeBlock earlier;
        std::string error;
        mode_block_of(read, k, &earlier, &error);
        text += "[" + std::to_string(k) + "]\n";
        decoder.append(earlier, &text);
        text += "[END]\n";
    }
    text += "[" + std::to_string(mode) + "]\n";
    decoder.append(block, &text);
    return text + "[END]\n";
}

std::vector<const VariableTableEntry*> differing_variables(const ModeBlock& from, const ModeBlock& to) {
    std::vector<const VariableTableEntry*> differing;
    for (const VariableTableEntry& entry : variable_table) {
        // VERSION names the same word as another variable, so a change there would be listed
        // twice.
        if (entry.name == "VERSION") continue;
        const uint64_t offset = entry.mapping.offset;
        // The stored words are compared and not their text, so the costly formatting is left to
        // the variables that do differ.
        if (memcmp(from.bytes.data() + offset, to.bytes.data() + offset, 4 * entry.mapping.count) != 0) {
            differing.push_back(&entry);
        }
    }
    return differing;
}

std::string diff_text(const ModeBlock& from, const ModeBlock& to) {
    std::string text;
    for (const VariableTableEntry* entry : differing_variables(from, to)) {
        // Each variable gives a pair of lines, '-' with its value in from and '+' with its value
        // in to, in the order of the variable table.
        text += "-" + entry->name + " = " + format_variable(*entry, from.bytes.data()) + "\n";
        text += "+" + entry->name + " = " + format_variable(*entry, to.bytes.data()) + "\n";
    }
    return text;
}

// Goes on after a fault so that one run reports as many as it can. tuning, units_lines and notes
// are written only when this call has added no error; the last two may be null.
bool encode_units(std::string_view units, const std::string& label, std::string* tuning,
                  std::vector<std::string>* errors, std::vector<uint64_t>* units_lines,
                  std::vector<std::string>* notes) {
    // The plug-in and lint take a file that opens with a UTF-8 byte-order mark.
    if (units.substr(0, 3) == "\xEF\xBB\xBF") units.remove_prefix(3);
    // A file without any header is lines for a section; a file with headers must load as
    // it is, so its structure is checked as the plug-in reads it.
    bool has_sections = false;
    // Comments are cut before the test, so a '[' behind a '#' does not count as a header.
    for (std::string_view rest = units; !rest.empty() && !has_sections;) {
        const size_t feed = rest.find('\n');
        const std::string_view line = trimmed(rest.substr(0, feed).substr(0, rest.substr(0, feed).find('#')));
        has_sections = !line.empty() && line.front() == '[';
        rest.remove_prefix(feed == std::string_view::npos ? rest.size() : feed + 1);
    }
    std::string out;
    bool in_section = false;
    uint64_t next_section = 0;  // the number the next header must have
    uint64_t section_line = 0;  // where the open section, or the last one, was opened
    std::map<uint64_t, uint64_t> header_lines;  // section -> line of its header
    // errors may already hold messages from the caller, so success is judged by growth and not by
    // emptiness.
    const size_t errors_before = errors->size();
    uint64_t line_number = 0;
    std::vector<uint64_t> lines;                 // for each line of out, its line of units
    std::map<uint64_t, uint64_t> set_in_section;  // word offset -> line of units that set it
    std::vector<std::string> twice;
    std::set<std::pair<uint64_t, uint64_t>> told_twice;  // one note per pair of lines
    // One record line of out, from the current line of units.
    auto add_record = [&](const std::string& name, const int32_t* words, uint64_t count) {
        out += name;
        for (uint64_t k = 0; k < count; ++k) out += "," + std::to_string(words[k]);
        out += "\n";
        // Each line added to out adds one entry here, which keeps the two in step. A section
        // spread over five variables adds five entries with the same number.
        lines.push_back(line_number);
        // The result of find is used unchecked, so name must be one of the model's variables.
        const uint64_t offset = model_variable_map().find(name)->second.offset;
        const auto earlier = set_in_section.find(offset);
        // A repeated section of five variables clashes at five offsets but always between the same
        // two lines, say 4 and 9; the set of pairs turns that into a single note.
        if (earlier != set_in_section.end() && earlier->second != line_number &&
            told_twice.insert({earlier->second, line_number}).second) {
            twice.push_back(label + ":" + std::to_string(earlier->second) + ": warning: " + name +
                            (offset == 0 ? " (word 0, which VERSION and PARAM_VERSION both name)" : "") +
                            " is set again at line " + std::to_string(line_number) +
                            " of the same section: the later line wins and this one has no effect");
        }
        // The latest line is remembered, so a third setting is reported against the second and not
        // the first.
        set_in_section[offset] = line_number;
    };
    while (!units.empty()) {
        const size_t feed = units.find('\n');
        std::string_view line = units.substr(0, feed);
        units.remove_prefix(feed == std::string_view::npos ? units.size() : feed + 1);
        ++line_number;
        auto fault = [&](const std::string& message) {
            errors->push_back(label + ":" + std::to_string(line_number) + ": " + message);
        };
        // Everything from '#' on is dropped, which includes the "# line" remarks and design
        // comments that decoding writes, so decoded text can be fed straight back.
        line = trimmed(line.substr(0, line.find('#')));
        if (line.empty()) continue;
        if (line.front() == '[') {
            // A header that lacks its closing bracket leaves inside empty, as "[]" does, and ends
            // in the fault for neither a header nor [END].
            const std::string_view inside =
                line.back() == ']' ? trimmed(line.substr(1, line.size() - 2)) : std::string_view();
            if (inside == "END" || inside == "end") {
                if (!in_section) fault("an [END] outside any section");
                out += "[END]\n";
                lines.push_back(line_number);
                in_section = false;
            } else if (is_section_number(inside)) {
                const uint64_t number = strtoull(std::string(inside).c_str(), nullptr, 10);
                const auto earlier = header_lines.find(number);
                // One header gets at most one message. The missing [END] comes first, then a
                // repeated number, then a gap or a wrong order.
                if (in_section) {
                    fault("section " + std::to_string(next_section - 1) + " (opened at line " +
                          std::to_string(section_line) + ") has no [END] before this header");
                } else if (earlier != header_lines.end()) {
                    fault("section " + std::to_string(number) + " again: it was opened at line " +
                          std::to_string(earlier->second));
                } else if (number != next_section) {
                    fault("sections out of order: [" + std::to_string(number) + "] where section " +
                          std::to_string(next_section) + " is expected (sections count from 0 in file order)");
                }
                // emplace leaves an existing entry alone, so a further repeat is still reported
                // against the line that opened the section first.
                header_lines.emplace(number, line_number);
                out += "[" + std::to_string(number) + "]\n";
                lines.push_back(line_number);
                set_in_section.clear();
                in_section = true;
                // Counting resumes from the number found, even after a fault: if [5] stands where
                // 2 was expected, a following [6] brings no second complaint.
                next_section = number + 1;
                section_line = line_number;
            } else {
                fault(quoted(line) + " is neither a section header [N] nor [END]");
            }
            continue;
        }
        const size_t equals = line.find('=');
        if (equals == std::string_view::npos) {
            fault("expected NAME = VALUE, ...: " + quoted(line));
            continue;
        }
        // Text without any header passes this test and becomes bare records, meant to be placed in
        // a section.
        if (has_sections && !in_section) {
            fault("a record outside any section: the plug-in's read would fail here");
            continue;
        }
        const std::string name(trimmed(line.substr(0, equals)));
        const auto found = model_variable_map().find(name);
        // A real variable of that name takes precedence; the prefix form is tried only when the
        // model has none.
        if (found == model_variable_map().end() && split_section_named(name) != nullptr) {
            // One section over five one-word variables: PREFIX_ = a design or five coefficients.
            std::vector<int32_t> words;
            std::string why;
            if (!parse_sections(name, 5, split_values(line.substr(equals + 1)), &words, &why)) {
                fault(why);
                continue;
            }
            // The tuning format has no name for the whole section, so it is written as five
            // records of one word each, in the order of the suffixes.
            for (int c = 0; c < 5; ++c) add_record(name + kCoefficientSuffixes[c], &words[c], 1);
            continue;
        }
        if (found == model_variable_map().end()) {
            const std::string nearest = nearest_variable_name(name);
            fault("unknown name " + quoted(name) + (nearest.empty() ? "" : " (did you mean " + nearest + "?)"));
            continue;
        }
        std::vector<int32_t> words;
        std::string why;
        if (!parse_values(name, found->second.count, line.substr(equals + 1), &words, &why)) {
            fault(why);
            continue;
        }
        add_record(name, words.data(), words.size());
    }
    // Only a header opens a section, so text without headers can't fail here. next_section is one
    // past the open section, hence the - 1.
    if (in_section) {
        errors->push_back(label + ":" + std::to_string(section_line) + ": section " +
                          std::to_string(next_section - 1) + " has no [END]");
    }
    if (errors->size() != errors_before) return false;
    *tuning = out;
    // Element k is the line of units that produced line k + 1 of tuning, which lets a message
    // about the encoded text be traced to what the user wrote.
    if (units_lines != nullptr) *units_lines = lines;
    if (notes != nullptr) notes->insert(notes->end(), twice.begin(), twice.end());
    return true;
}

std::string encoding_table_text() {
    std::string text;
    char line[128];
    snprintf(line, sizeof(line), "%-27s %6s %5s  %-9s %s\n", "variable", "offset", "count",
             "encoding", "default");
    text += line;
    for (const VariableTableEntry& entry : variable_table) {
        snprintf(line, sizeof(line), "%-27s %6" PRIu64 " %5" PRIu64 "  %-9s ", entry.name.c_str(),
                 entry.mapping.offset, entry.mapping.count, encoding_name(encoding_of(entry)));
        text += line;
        // The default is appended directly and not through the fixed buffer, because a variable of
        // many words can print far longer than 128 characters.
        text += format_variable(entry, model_defaults());
        text += "\n";
    }
    return text;
}
