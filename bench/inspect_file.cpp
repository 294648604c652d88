// smartpa_inspect [--as-lint] FILE: reads FILE as every tool reads a tuning file, then
// - without --as-lint, parses it as the plug-in does, without its diagnostic lines
//   (inspectBuffer, no observer): the anchor scripts/bench-tools times the tools against;
// - with --as-lint, does what smartpa-tune lint does before its rules judge the blocks:
//   lint's read with every message and the block of each section, so that lint's time
//   less this one's is the rules' share.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "files.h"
#include "lint.h"
#include "param_block.h"
#include "parse_events.h"
#include "units.h"

int main(int argc, char** argv) {
    const bool as_lint = argc == 3 && strcmp(argv[1], "--as-lint") == 0;
    if (argc != 2 && !as_lint) {
        fprintf(stderr, "usage: smartpa_inspect [--as-lint] FILE\n");
        return 2;
    }
    std::string bytes, error;
    if (!read_tuning_file(argv[argc - 1], &bytes, &error)) {
        fprintf(stderr, "smartpa_inspect: %s\n", error.c_str());
        return 3;
    }
    if (as_lint) {
        const TuningRead read = read_tuning_text(bytes, LintDetail::kSuggestions);
        size_t words_set = 0;
        for (uint64_t mode = 0; mode < read.sections.size(); ++mode) {
            ModeBlock block;
            mode_block_of(read, mode, &block, &error);
            words_set += block.line_of_offset.size();
        }
        printf("%zu sections, %zu messages, %zu variables set\n", read.sections.size(), read.lint.messages.size(),
               words_set);
        return read.read_complete ? 0 : 6;
    }
    const Parser::VariableMap map = build_variable_map();
    std::vector<Parser::ObjectRecord> sections;
    const bool complete = inspectBuffer(bytes.data(), bytes.size(), map, sections, nullptr);
    size_t records = 0;
    for (const Parser::ObjectRecord& section : sections) records += section.records.size();
    printf("%zu sections, %zu records%s\n", sections.size(), records, complete ? "" : "; the read fails");
    return complete ? 0 : 6;
}
