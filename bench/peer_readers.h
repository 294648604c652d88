// The readers the plug-in's parser is measured against. Each builds the same
// Parser::ObjectRecords from the benchmark's generated files, looking names up in the same
// variable map, so that every row compares the same work. They read only what those
// files hold; none is a reader of the whole format.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "parser.h"

// The parser's diagnostic line, built on the stack and written with one fwrite and a
// flush, as the parser writes it.
void write_diagnostic_line(std::string_view name, size_t count);

// inih's ini_parse_string over the file in inih's syntax ("NAME = v1,v2,..."), each value
// read with strtoll; with diagnostics, the parser's line for each accepted record.
bool inih_read(const std::string& text, const Parser::VariableMap& map,
               std::vector<Parser::ObjectRecord>& sections, bool diagnostics = false);

// What an engineer would write for the native syntax: lines found with memchr, fields
// read with std::from_chars, records built as the inih peer builds them (the name
// assigned, the values pushed back). With exact_size, the name is constructed at its size
// and the values reserved, as the plug-in's parser does.
bool from_chars_read(std::string_view text, const Parser::VariableMap& map,
                     std::vector<Parser::ObjectRecord>& sections, bool exact_size = false);

// libcsv's csv_parse over the native syntax, which is CSV already: a row per line, the
// name its first field, each value read with std::from_chars; records built as inih's.
bool libcsv_read(std::string_view text, const Parser::VariableMap& map,
                 std::vector<Parser::ObjectRecord>& sections);
