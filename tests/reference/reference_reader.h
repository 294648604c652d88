// The reference reader: a frozen, plainer parameter file reader. The differential test
// holds the module's reader to its results, sections, diagnostic lines and events.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "parse_events.h"
#include "parser.h"

namespace reference_reader {

// As Parser::readFile, Parser::readBuffer and inspectBuffer.
bool read_file(std::string path, const Parser::VariableMap& map,
               std::vector<Parser::ObjectRecord>& sections);
bool read_buffer(const char* data, size_t size, const Parser::VariableMap& map,
                 std::vector<Parser::ObjectRecord>& sections);
bool inspect_buffer(const char* data, size_t size, const Parser::VariableMap& map,
                    std::vector<Parser::ObjectRecord>& sections, const ParseObserver* observer);

}  // namespace reference_reader
