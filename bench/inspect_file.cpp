// smartpa_inspect FILE: the plug-in's parse of FILE without its diagnostic lines
// (inspectBuffer, no observer) as a whole process, read as every tool reads a tuning
// file: the anchor that scripts/bench-tools times the tools against.
#include <cstdio>
#include <string>
#include <vector>

#include "files.h"
#include "param_block.h"
#include "parse_events.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: smartpa_inspect FILE\n");
        return 2;
    }
    std::string bytes, error;
    if (!read_tuning_file(argv[1], &bytes, &error)) {
        fprintf(stderr, "smartpa_inspect: %s\n", error.c_str());
        return 3;
    }
    const Parser::VariableMap map = build_variable_map();
    std::vector<Parser::ObjectRecord> sections;
    const bool complete = inspectBuffer(bytes.data(), bytes.size(), map, sections, nullptr);
    size_t records = 0;
    for (const Parser::ObjectRecord& section : sections) records += section.records.size();
    printf("%zu sections, %zu records%s\n", sections.size(), records, complete ? "" : "; the read fails");
    return complete ? 0 : 6;
}
