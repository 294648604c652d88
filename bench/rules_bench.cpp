// smartpa_rules_bench: the rules of meaning over a file of many small sections, the shape
// whose cost the rules' filter responses set (docs/benchmarks.md): every section's block
// the same (a filter's response and a cascade's peak worked out once for the file), and
// every section's cascade a new one that shares all but one band with the others.
//
// Usage: smartpa_rules_bench [--smoke]
//   --smoke  a few sections, one run of each, to show that it still runs; its figures mean nothing.
#include <cstdio>
#include <cstring>
#include <string>

#include "best_seconds.h"
#include "rules.h"

namespace {

// Sections 0 to count - 1, each body(k).
template <typename Body>
std::string sections(size_t count, Body body) {
    std::string text;
    for (size_t k = 0; k < count; ++k) text += "[" + std::to_string(k) + "]\n" + body(k) + "[END]\n";
    return text;
}

void report(const char* shape, const std::string& text, size_t count, int runs) {
    size_t findings = 0;
    const double seconds = best_seconds(runs, [&] { findings = check_tuning_text(text, RuleOptions{}).size(); });
    printf("| %s | %zu | %.1f MB | %.3f s | %.2f us | %zu |\n", shape, count, text.size() / 1e6, seconds,
           seconds / static_cast<double>(count) * 1e6, findings);
}

}  // namespace

int main(int argc, char** argv) {
    const bool smoke = argc == 2 && strcmp(argv[1], "--smoke") == 0;
    if (argc != (smoke ? 2 : 1)) {
        fprintf(stderr, "usage: smartpa_rules_bench [--smoke]\n");
        return 2;
    }
    const size_t count = smoke ? 100 : 200000;
    const int runs = smoke ? 1 : 3;
    printf("smartpa_rules_bench%s: check_tuning_text, best of %d\n\n", smoke ? " --smoke" : "", runs);
    printf("| sections | count | file | rules | a section | findings |\n| --- | ---: | ---: | ---: | ---: | ---: |\n");
    // Every block the same: the defaults, whose ten bands are in use, and VOLUME.
    report("equal blocks", sections(count, [](size_t) { return std::string("VOLUME,0\n"); }), count, runs);
    // Every cascade new: band 0's b0 one word apart from the others', bands 1 to 9 shared.
    const size_t distinct = smoke ? 100 : 20000;
    report("a new cascade each", sections(distinct, [](size_t k) {
               std::string line = "EQ_BIQUAD_COEFF_0," + std::to_string(16777216 + static_cast<int>(k));
               for (int w = 1; w < 25; ++w) line += w % 5 == 0 ? ",16777216" : ",0";
               return line + "\n";
           }),
           distinct, runs);
    return 0;
}
