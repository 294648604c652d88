// What the parameter file reader decides at each line, for the tools that explain a file
// to the people who write it. Internal to the module and its tools; not exported.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "parser.h"

// The white space that the reader skips: what "%d" and strtol skip, isspace in the C
// locale, spelt out so that no locale can change what a file means.
inline bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Views point into the bytes being read and hold only during the observer's call.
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
    const Parser::VariableRecord* record;    // kRecordAccepted
    const Parser::VariableMapping* mapping;  // kRecordAccepted: where the record's values go
};
using ParseObserver = std::function<void(const ParseEvent&)>;

// Parser::readBuffer's reader, reporting to observer (when not null) every line it passes
// over or that ends the read, and every section and record it takes. Same result and
// sections as Parser::readBuffer; writes no diagnostic lines.
bool inspectBuffer(const char* data, size_t size, const Parser::VariableMap& map,
                   std::vector<Parser::ObjectRecord>& sections, const ParseObserver* observer);
