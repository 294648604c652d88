// smartpa_tuning_file SIZE OUT: writes the benchmarks' generated tuning text of about
// SIZE bytes to OUT, for timing the tools on it as whole processes (scripts/bench-tools).
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tuning_text.h"

int main(int argc, char** argv) {
    char* end = nullptr;
    const unsigned long long size = argc == 3 ? strtoull(argv[1], &end, 10) : 0;
    if (argc != 3 || end == argv[1] || *end != '\0' || size == 0) {
        fprintf(stderr, "usage: smartpa_tuning_file SIZE OUT\n");
        return 2;
    }
    const TuningText text = make_tuning_text(size);
    FILE* out = fopen(argv[2], "we");
    if (out == nullptr) {
        fprintf(stderr, "smartpa_tuning_file: cannot open %s: %s\n", argv[2], strerror(errno));
        return 4;
    }
    const bool written = fwrite(text.native.data(), 1, text.native.size(), out) == text.native.size();
    if (fclose(out) != 0 || !written) {
        fprintf(stderr, "smartpa_tuning_file: cannot write %s: %s\n", argv[2], strerror(errno));
        return 4;
    }
    return 0;
}
