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

    // What the reader decided at one line, for tools that explain a file to the people
    // who write it. Views point into the bytes being read and hold only during the call.
    struct ParseEvent {
        enum class Kind {
            kSectionOpened,        // a header line whose number is section_index
            kSectionClosed,        // an end line; the section is appended
            kRecordAccepted,       // record is the record taken from the line
            kUnknownName,          // name is not a key of the map: the line is ignored
            kWrongCount,           // value_count values where name takes expected_count
            kFieldWithoutNumber,   // field has no number: passed over
            kFieldOutOfRange,      // field's number lies outside the 32-bit range: passed over
            kFieldPartlyRead,      // field is read as value; the text after the number is not
            kTextBetweenSections,  // a line that is no header line: the read fails
            kHeaderOutOfOrder,     // header_number is not section_index: the read fails
            kBracketInBody,        // a body line with a bracket: the read fails
            kInputEndsInSection,   // the input ends before the end line: the read fails
        };
        Kind kind;
        uint64_t line_number;    // from 1; for kInputEndsInSection the last line read
        uint64_t section_index;  // the section the line is in, or the one a header must open
        std::string_view line;   // without its line feed
        std::string_view name;   // record events: the text before the first comma
        std::string_view field;  // field events: the field as written
        uint64_t field_index;    // field events: 1 for the first field after the name
        int32_t value;           // kFieldPartlyRead: the value taken
        uint64_t expected_count; // kWrongCount
        uint64_t value_count;    // kWrongCount
        std::string_view header_text;  // between the first "[" and the last "]"
        bool header_in_range;    // kHeaderOutOfOrder: the number fits a signed 64-bit value
        int64_t header_number;   // kHeaderOutOfOrder, when header_in_range
        bool has_header_shape;   // kBracketInBody: a header line's brackets, read as a body line
        const VariableRecord* record;  // kRecordAccepted
    };
    using ParseObserver = std::function<void(const ParseEvent&)>;

    // readBuffer's reader and state machine, reporting to observer (when not null) every
    // line it passes over or that ends the read, and every section and record it takes.
    // Same result and sections as readBuffer; writes no diagnostic lines. Not exported.
    static bool inspectBuffer(const char* data, size_t size, const VariableMap& map,
                              std::vector<ObjectRecord>& sections,
                              const ParseObserver* observer);
};
