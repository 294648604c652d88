// The plug-in's costs measured side by side with their anchors in one run, printed as one
// Markdown table (docs/benchmarks.md says what each row means). Each subject is a file of
// its own (subjects.h); this one runs them and prints their rows in order.
//
// Usage: smartpa_bench [--smoke] [--benchmark_filter=REGEX ...]
//   --smoke  tiny files and one iteration of each benchmark: proves they all still run.
#include <fcntl.h>
#include <ini.h>
#include <malloc.h>
#include <openssl/opensslv.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "sig_craft.h"
#include "subjects.h"

namespace {

void print_table(const Collector& results, const Setup& setup, const PeakMemory& peak,
                 const std::vector<ColdParse>& cold, bool smoke) {
    printf("\nsmartpa_bench%s: %d CPUs at %.0f MHz, %s; ratio = ours / anchor (time or bytes; "
           "1 is at the anchor, below 1 is faster)\n\n",
           smoke ? " --smoke (one iteration each; the figures mean nothing)" : "", results.cpus(),
           results.mhz(), OPENSSL_VERSION_TEXT);
    print_row("measure", "file", "ours", "anchor", "anchor's figure", "ratio");
    print_row("---", "---", "---:", "---", "---:", "---:");

    print_parse_rows(results, setup, cold);
    print_sig_check_rows(results, setup);
    print_load_rows(results, setup);
    print_block_rows(results, setup);
    print_peak_rows(setup, peak);

    printf("\n| goal | file | ratio | at most | holds |\n| --- | --- | ---: | ---: | --- |\n");
    print_parse_goals(results, setup);
    print_load_goals(setup, peak);
    printf("\n");
    for (const TuningFile& f : setup.files) {
        printf("%s file: %zu bytes (inih syntax %zu), %zu sections, %zu records\n", f.label.c_str(),
               f.size, f.ini_size, f.sections, f.records);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && strcmp(argv[1], "--peak-memory") == 0) return peak_memory_child(argv[2], argv[3]);
    if (argc == 3 && strcmp(argv[1], "--cold-parse") == 0) return cold_parse_child(argv[2]);

    bool smoke = false;
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i) {
        if (strcmp(argv[i], "--smoke") == 0) {
            smoke = true;
        } else {
            args.push_back(argv[i]);
        }
    }
    // Repetitions run in a random order across benchmarks, so that no reader is always
    // timed right after the same neighbour (whose heap it would inherit).
    char interleave[] = "--benchmark_enable_random_interleaving=true";
    args.insert(args.begin() + 1, interleave);
    int bench_argc = static_cast<int>(args.size());
    benchmark::Initialize(&bench_argc, args.data());
    if (benchmark::ReportUnrecognizedArguments(bench_argc, args.data())) return 2;

    // From here on descriptor 2 is /dev/null: the parser's lines and the Android log
    // (liblog writes to it on Linux) cost their write, as on a device, and stay unseen.
    const int terminal = dup(2);
    g_progress = fdopen(terminal, "w");
    setvbuf(g_progress, nullptr, _IOLBF, 0);
    const int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    dup2(null_fd, 2);
    close(null_fd);

    const std::vector<size_t> sizes = smoke ? std::vector<size_t>{1 * kKB, 4 * kKB, 16 * kKB}
                                            : std::vector<size_t>{10 * kKB, 1 * kMB, 100 * kMB};
    Setup setup = make_setup(sizes);

    // Measured before this process holds any file, so that the child starts small.
    fprintf(g_progress, "measuring the peak memory of a %s load\n", setup.files.back().label.c_str());
    const PeakMemory peak = measure_peak_memory(setup.files.front().path, setup.files.back().path);
    std::vector<ColdParse> cold;
    for (const TuningFile& file : setup.files) {
        fprintf(g_progress, "parsing the %s file cold, in fresh processes\n", file.label.c_str());
        cold.push_back(measure_cold_parse(file.path));
    }

    // The small blocks that parsed sections take stay with the process between
    // iterations, so that every reader is timed on the same warm heap rather than on
    // the kernel's zeroing of fresh pages; buffers of a whole file are fresh mappings on
    // every call, as in a process that loads once.
    mallopt(M_TRIM_THRESHOLD, INT32_MAX);
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    ini_use_stack = false;  // lines of any length, like the plug-in's reader
    ini_allow_realloc = true;
    ini_max_line = 1 << 30;
    for (TuningFile& file : setup.files) {
        load_file(file);
        check_parse(file);
        check_sig_check(file, setup.root_key);
    }
    KelvPlugin plugin;
    std::string error;
    if (kelv_plugin_open(SMARTPA_PLUGIN_PATH, &plugin, &error) != 0) fail("%s", error.c_str());
    check_plugin(plugin, setup);

    register_parse_benchmarks(setup, smoke);
    register_sig_check_benchmarks(setup, smoke);
    register_load_benchmarks(setup, plugin, smoke);
    register_block_benchmarks(setup, plugin, smoke);

    Collector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);
    benchmark::Shutdown();
    print_table(collector, setup, peak, cold, smoke);

    kelv_plugin_close(&plugin);
    remove_tree(setup.dir);
    // A benchmark that could not do its work fails the run (the CI's quick pass).
    return collector.errors() == 0 && peak.measured ? 0 : 1;
}

