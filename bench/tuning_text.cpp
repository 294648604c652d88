#include "tuning_text.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "param_block.h"

namespace {

constexpr char kEndLine[] = "[END]\n";

const ParamBlock kDefaults{};

int32_t default_word(size_t offset) {
    int32_t word;
    memcpy(&word, reinterpret_cast<const uint8_t*>(&kDefaults) + offset, sizeof(word));
    return word;
}

// Tuning tools write fixed-point fractions (24 fraction bits) with all their digits and
// small integers (counts, switches) as they are; only the fractions vary between modes.
int32_t varied(int32_t value, uint32_t* seed) {
    *seed = *seed * 1664525u + 1013904223u;
    if (std::abs(static_cast<int64_t>(value)) < 65536) return value;
    return static_cast<int32_t>(value + static_cast<int32_t>(*seed >> 22) - 512);
}

}  // namespace

TuningText make_tuning_text(size_t target_size) {
    TuningText text;
    text.native.reserve(target_size + 512);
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
