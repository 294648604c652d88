// The parameter text file reader and the application of its sections to a block.
// Parser holds no state: every operation takes what it works on as arguments.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "kelv.h"

class Parser {
public:
    // Where one variable lives in the parameter block.
    struct VariableMapping {
        uint64_t count;   // 32-bit elements, 1 to 25
        uint64_t offset;  // byte offset of the first element
    };

    // One accepted record line: the name exactly as written, and count values.
    struct VariableRecord {
        std::string name;
        std::vector<int32_t> values;
    };

    // One complete section, its accepted records in file order.
    struct ObjectRecord {
        std::vector<VariableRecord> records;
    };

    // Keys are ordered bytewise; std::less<> lets a name be looked up without copying it.
    using VariableMap = std::map<std::string, VariableMapping, std::less<>>;

    // Reads the file at path a line at a time and appends one ObjectRecord per complete
    // section to sections (never emptied or reordered). True when the end of the file
    // is reached outside a section; false when the file cannot be opened (sections
    // untouched), on a format error or when the file ends inside a section (the
    // sections completed before stay appended). Writes "Add valid record: NAME\t
    // itemCount: N" to stderr for each accepted record.
    SMARTPA_EXPORT static bool readFile(std::string path, const VariableMap& map,
                                        std::vector<ObjectRecord>& sections);

    // The same reader over bytes already in memory: the loader parses exactly the bytes
    // whose signature it verified. Same results as readFile, but never "cannot open".
    static bool readBuffer(const char* data, size_t size, const VariableMap& map,
                           std::vector<ObjectRecord>& sections);

    // Section form. False, with block untouched, when index is not below
    // sections.size(). Otherwise copies length bytes of defaults (when not null) over
    // block, lays the section's records over it and returns true. block must hold every
    // byte the map's mappings reach. Allocates nothing.
    SMARTPA_EXPORT static bool applyParseRecord(uint8_t* block, const uint8_t* defaults,
                                                uint64_t length, const VariableMap& map,
                                                const std::vector<ObjectRecord>& sections,
                                                uint64_t index);

    // Record-list form: lays records over block; always true.
    SMARTPA_EXPORT static bool applyParseRecord(uint8_t* block, const VariableMap& map,
                                                const std::vector<VariableRecord>& records);
};
