// Arbitrary bytes through the tuning tools' text paths, as a tuning file and as a units
// file: lint, the rules of meaning, encode, decode and encode again. Nothing may crash or
// hang, and decode -> encode gives back the very words wherever encode took the text.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "encoding.h"
#include "lint.h"
#include "param_block.h"
#include "rules.h"
#include "units.h"

namespace {

// Sections whose whole decode is encoded again through the rules: each is a few
// milliseconds, and the variables of every section are round-tripped one by one.
constexpr uint64_t kWholeRoundTrips = 1;

// Each variable the section sets, as decode writes it, must encode to the same words:
// the units format reads back every word it writes, whatever the rules say of it.
void round_trip_variables(const TuningRead& read, uint64_t mode) {
    ModeBlock block;
    std::string error;
    if (!mode_block_of(read, mode, &block, &error)) abort();
    for (const VariableTableEntry& entry : variable_table) {
        if (block.line_of_offset.count(entry.mapping.offset) == 0) continue;
        std::string tuning, expected = entry.name;
        std::vector<std::string> errors;
        if (!encode_units(entry.name + " = " + format_variable(entry, block.bytes.data()), "decoded", &tuning, &errors)) {
            abort();
        }
        for (uint64_t k = 0; k < entry.mapping.count; ++k) {
            expected += "," + std::to_string(word_at(block.bytes.data(), entry.mapping.offset + 4 * k));
        }
        if (tuning != expected + "\n") abort();
    }
}

// The block of mode decoded whole and encoded again must be accepted and give the same
// block, unless the block has an error of meaning, which encode refuses.
void round_trip(const TuningRead& read, uint64_t mode) {
    if (read.sections[mode].records.empty()) return;  // the defaults, which the suite holds
    round_trip_variables(read, mode);
    if (mode >= kWholeRoundTrips) return;
    ModeBlock block, again;
    std::string error, tuning;
    if (!mode_block_of(read, mode, &block, &error)) abort();
    std::vector<std::string> errors, notes;
    const bool encoded = encode_units_judged(decode_text(block), "decoded", RuleOptions{}, &tuning, &errors, &notes);
    if (!encoded) {
        if (has_error(check_block(block.bytes.data(), RuleOptions{}))) return;
        abort();  // a word no rule refuses that decode writes and encode does not read
    }
    if (!build_mode_block("[0]\n" + tuning + "[END]\n", 0, &again, &error) || again.bytes != block.bytes) abort();
}

void as_tuning_text(std::string_view bytes) {
    const TuningRead read = read_tuning_text(bytes, LintDetail::kSuggestions);
    check_tuning_read(read, RuleOptions{});
    for (uint64_t mode = 0; mode < read.sections.size(); ++mode) round_trip(read, mode);
}

void as_units_text(std::string_view bytes) {
    std::string tuning;
    std::vector<std::string> errors, notes;
    if (!encode_units_judged(bytes, "units", RuleOptions{}, &tuning, &errors, &notes)) return;
    // Lines for one section are placed in one, as an engineer pastes them.
    if (tuning.compare(0, 1, "[") != 0) tuning = "[0]\n" + tuning + "[END]\n";
    const TuningRead read = read_tuning_text(tuning, LintDetail::kCounts);
    // What encode writes loads as the plug-in reads it, every section of it.
    if (!read.read_complete || read.lint.verdict == LintVerdict::kReadFails) abort();
    for (uint64_t mode = 0; mode < read.sections.size(); ++mode) round_trip(read, mode);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    as_tuning_text(bytes);
    as_units_text(bytes);
    return 0;
}
