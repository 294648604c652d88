// The parameter text file reader and the application of its sections to a block.
// Parser holds no state: every operation takes what it works on as arguments.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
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
    // (or a failed read) is reached outside a section; false when the file cannot be
    // opened or path holds a NUL (sections untouched), on a format error, or when the
    // file ends inside a section (the sections completed before stay appended). Writes
    // "Add valid record: NAME\titemCount: N" to stderr, flushed, for each accepted
    // record, as it is accepted. A value field outside -2147483648 ... 4294967295 gives
    // no value; 2147483648 ... 4294967295 are taken as their 32-bit pattern.
    SMARTPA_EXPORT static bool readFile(std::string path, const VariableMap& map,
                                        std::vector<ObjectRecord>& sections);

    // The same reader over the size bytes at data (no terminator needed; data may be
    // null when size is 0): the loader parses exactly the bytes whose signature it
    // verified. Same results and diagnostics as readFile over a file of those bytes.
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
