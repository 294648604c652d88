// smartpa_tuning_file [SHAPE] SIZE OUT: writes about SIZE bytes of the benchmarks'
// generated tuning text of SHAPE (every-variable, the default; small-sections,
// near-miss-names, long-lines: bench/tuning_text.h) to OUT, for timing the tools on it as
// whole processes (scripts/bench-tools).
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tuning_text.h"

int main(int argc, char** argv) {
    TuningShape shape = TuningShape::kEveryVariable;
    const bool shaped = argc == 4 && tuning_shape_named(argv[1], &shape);
    const char* size_text = argv[argc - 2];
    char* end = nullptr;
    const unsigned long long size = argc == 3 || shaped ? strtoull(size_text, &end, 10) : 0;
    if ((argc != 3 && !shaped) || end == size_text || *end != '\0' || size == 0) {
        fprintf(stderr, "usage: smartpa_tuning_file [every-variable|small-sections|near-miss-names|long-lines] "
                        "SIZE OUT\n");
        return 2;
    }
    const std::string text = make_shape_text(shape, size);
    const char* path = argv[argc - 1];
    FILE* out = fopen(path, "we");
    if (out == nullptr) {
        fprintf(stderr, "smartpa_tuning_file: cannot open %s: %s\n", path, strerror(errno));
        return 4;
    }
    const bool written = fwrite(text.data(), 1, text.size(), out) == text.size();
    if (fclose(out) != 0 || !written) {
        fprintf(stderr, "smartpa_tuning_file: cannot write %s: %s\n", path, strerror(errno));
        return 4;
    }
    return 0;
}
