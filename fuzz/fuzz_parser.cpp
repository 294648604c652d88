// Arbitrary bytes through the in-memory parameter file reader, then every section it
// returns applied over the defaults, as block production applies them.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "param_block.h"
#include "parser.h"
#include "sig_craft.h"

namespace {

bool same_sections(const std::vector<Parser::ObjectRecord>& a,
                   const std::vector<Parser::ObjectRecord>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        const auto& x = a[i].records;
        const auto& y = b[i].records;
        if (x.size() != y.size()) return false;
        for (size_t j = 0; j < x.size(); ++j) {
            if (x[j].name != y[j].name || x[j].values != y[j].values) return false;
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const Parser::VariableMap variable_map = build_variable_map();
    static const ParamBlock default_block{};
    static const std::string file_path = scratch_dir() + "/tuning.txt";

    std::vector<Parser::ObjectRecord> sections;
    const bool complete =
        Parser::readBuffer(reinterpret_cast<const char*>(data), size, variable_map, sections);

    // An accepted record names a variable and carries exactly its count of values;
    // anything else would be written past its variable.
    for (const auto& section : sections) {
        for (const auto& record : section.records) {
            auto mapping = variable_map.find(record.name);
            if (mapping == variable_map.end() || record.values.size() != mapping->second.count) {
                abort();
            }
        }
    }

    // The exported file reader and the in-memory one agree on every input.
    if (!write_bytes(file_path, std::string(reinterpret_cast<const char*>(data), size))) abort();
    std::vector<Parser::ObjectRecord> from_file;
    if (Parser::readFile(file_path, variable_map, from_file) != complete ||
        !same_sections(sections, from_file)) {
        abort();
    }

    // Exactly the block's bytes on the heap, so a write past it is caught.
    std::unique_ptr<uint8_t[]> block(new uint8_t[PARAM_BLOCK_SIZE]);
    const auto* defaults = reinterpret_cast<const uint8_t*>(&default_block);
    for (uint64_t index = 0; index < sections.size(); ++index) {
        if (!Parser::applyParseRecord(block.get(), defaults, PARAM_BLOCK_SIZE, variable_map,
                                      sections, index)) {
            abort();
        }
        Parser::applyParseRecord(block.get(), variable_map, sections[index].records);
    }

    // A section that does not exist leaves the block as it was.
    memset(block.get(), 0xA5, PARAM_BLOCK_SIZE);
    if (Parser::applyParseRecord(block.get(), defaults, PARAM_BLOCK_SIZE, variable_map, sections,
                                 sections.size())) {
        abort();
    }
    for (uint32_t i = 0; i < PARAM_BLOCK_SIZE; ++i) {
        if (block[i] != 0xA5) abort();
    }
    return 0;
}
