// PLACEHOLDER: replaced by the parser work.
#include "parser.h"
bool Parser::readFile(std::string, const VariableMap&, std::vector<ObjectRecord>&) { return false; }
bool Parser::readBuffer(const char*, size_t, const VariableMap&, std::vector<ObjectRecord>&) { return false; }
bool Parser::applyParseRecord(uint8_t*, const uint8_t*, uint64_t, const VariableMap&, const std::vector<ObjectRecord>&, uint64_t) { return false; }
bool Parser::applyParseRecord(uint8_t*, const VariableMap&, const std::vector<VariableRecord>&) { return true; }
