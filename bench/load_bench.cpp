// The load through slot 24 of the real plug-in: its time beside the signature check and
// the parse it is made of, the map it builds on every load, and its peak memory.
#include <malloc.h>
#include <sys/resource.h>

#include <cstdio>

#include "param_block.h"
#include "subjects.h"

namespace {

// Linux gives ru_maxrss in KiB, hence the 1024. It is a high-water mark that never falls, so a
// difference of two readings shows only growth past the earlier peak.
long max_rss_bytes() {
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss * 1024L;
}

// Large blocks get mappings of their own, which uordblks leaves out; hblkhd adds them.
size_t heap_in_use() {
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

}  // namespace

// Runs in a fresh process and answers through stdout: two numbers that measure_peak_memory reads
// back with the same format. Each failing step has its own nonzero exit status and prints no
// figures.
int peak_memory_child(const char* warm_path, const char* path) {
    KelvPlugin plugin;
    std::string error;
    if (kelv_plugin_open(SMARTPA_PLUGIN_PATH, &plugin, &error) != 0) return 2;
    // A first small load settles what every load shares (the mixer read, the map).
    if (kelv_load_param(plugin, warm_path, host_log) != 0) return 3;
    // Both baselines follow the warm load, so what it leaves behind is not charged to the measured
    // one. The warm file has to be the smaller, or its own peak would hide growth.
    const long rss_before = max_rss_bytes();
    const size_t heap_before = heap_in_use();
    // A zero status is not enough: the plug-in must also have logged that the parse succeeded.
    if (kelv_load_param(plugin, path, checking_log) != 0 || !saw_line("[smartpa_param]parse file OK\n")) {
        return 4;
    }
    // Read before the plug-in closes, while it still holds the parsed sections.
    const long rss_peak = max_rss_bytes();
    const size_t heap_after = heap_in_use();
    printf("%ld %zu\n", rss_peak - rss_before, heap_after - heap_before);
    kelv_plugin_close(&plugin);
    return 0;
}

// A failed child yields an empty string, so sscanf does not return 2 and measured stays false;
// main then exits with 1.
PeakMemory measure_peak_memory(const std::string& warm_path, const std::string& path) {
    PeakMemory peak;
    const std::string output = run_child({"--peak-memory", warm_path, path});
    peak.measured = sscanf(output.c_str(), "%ld %zu", &peak.peak_growth, &peak.records_held) == 2;
    return peak;
}

// The lambdas keep pointers into setup.files and to plugin, so both must stay alive and unmoved
// until the benchmarks have run.
void register_load_benchmarks(const Setup& setup, const KelvPlugin& plugin, bool smoke) {
    const KelvPlugin* host = &plugin;
    for (const TuningFile& f : setup.files) {
        const TuningFile* file = &f;
        add_benchmark("load/slot24/" + f.label, smoke, f.size, [file, host](benchmark::State& state) {
            for (auto _ : state) {
                if (kelv_load_param(*host, file->path.c_str(), host_log) != 0) {
                    // SkipWithError does not leave the loop, hence the break. Collector counts the
                    // error, which fails the whole run.
                    state.SkipWithError("slot 24 failed");
                    break;
                }
            }
        });
    }
    // What every load does first (rebuild_variable_map): the map built afresh, the old one freed.
    add_benchmark("load/map_rebuild", smoke, 0, [](benchmark::State& state) {
        for (auto _ : state) benchmark::DoNotOptimize(build_variable_map());
    });
}

void print_load_rows(const Collector& results, const Setup& setup) {
    auto t = [&](const std::string& name) { return results.seconds(name); };
    for (const TuningFile& f : setup.files) {
        const double load = t("load/slot24/" + f.label);
        // These names must match those the other subjects register; if either did not run, sum
        // gives -1.
        const double parts = sum({t("check/sig_check/" + f.label), t("parse/readBuffer/" + f.label)});
        print_row("whole load through slot 24 (the real .so)", f.label, format_time(load),
                  "signature check + parse", format_time(parts), format_ratio(load, parts));
    }
    {
        // The first file is the smallest, where a cost that does not depend on file size takes its
        // largest share.
        const TuningFile& f = setup.files.front();
        const std::string entries = std::to_string(variable_table.size());
        const std::string what = "part of every load: variable map rebuild (" + entries + " entries)";
        print_row(what, f.label,
                  format_time(t("load/map_rebuild")), "share of the whole load", format_time(t("load/slot24/" + f.label)),
                  format_ratio(t("load/map_rebuild"), t("load/slot24/" + f.label)));
    }
}

void print_peak_rows(const Setup& setup, const PeakMemory& peak) {
    const TuningFile& largest = setup.files.back();
    if (peak.measured) {
        // For example, a 100 MB file with 300 MB of sections held and 410 MB of growth gives 410 /
        // 400, about 1.03.
        print_row("peak resident growth of a load (`getrusage`)", largest.label,
                  format_mb(static_cast<double>(peak.peak_growth)), "file size + parsed sections held after it",
                  format_mb(static_cast<double>(largest.size + peak.records_held)),
                  format_ratio(static_cast<double>(peak.peak_growth),
                               static_cast<double>(largest.size + peak.records_held)));
        // With the same figures, (410 - 300) / 100 = 1.1. Casting before subtracting keeps a
        // negative difference from wrapping as unsigned.
        print_row("peak growth less the parsed sections", largest.label,
                  format_mb(static_cast<double>(peak.peak_growth) - static_cast<double>(peak.records_held)),
                  "one file's bytes", format_mb(static_cast<double>(largest.size)),
                  format_ratio(static_cast<double>(peak.peak_growth) - static_cast<double>(peak.records_held),
                               static_cast<double>(largest.size)));
        print_row("the parsed sections held after the load (heap in use)", largest.label,
                  format_mb(static_cast<double>(peak.records_held)), "the file's bytes",
                  format_mb(static_cast<double>(largest.size)),
                  format_ratio(static_cast<double>(peak.records_held), static_cast<double>(largest.size)));
    } else {
        print_row("peak resident growth of a load (`getrusage`)", largest.label, "n/a",
                  "file size + parsed sections held after it", "n/a", "n/a");
    }
}

void print_load_goals(const Setup& setup, const PeakMemory& peak) {
    const TuningFile& largest = setup.files.back();
    // -1 marks an unknown figure, as in Collector::seconds. The bound allows 3.8 bytes of heap per
    // byte of file.
    print_goal("parsed sections / the file", largest.label, peak.measured ? static_cast<double>(peak.records_held) : -1,
         static_cast<double>(largest.size), 3.8);
}
