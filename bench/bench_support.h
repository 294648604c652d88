// What the benchmarks of every subject share: the generated tuning files and the
// machine's stand-ins for the device, the host's log callbacks, a fresh process of this
// program, the collected results and the table's formats.
#pragma once

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "parser.h"

inline constexpr int32_t kNvramLid = 46;  // platform/linux/custom_nvram.cpp
inline constexpr int32_t kCalibrationValue = 0x01A00000;
inline constexpr size_t kKB = 1024;
inline constexpr size_t kMB = 1024 * 1024;
// The diagnostic stream goes to a file and a pipe only for the smaller files: the 100 MB
// one would add half a minute and no new figure.
inline constexpr size_t kSinkFilesBelow = 50 * kMB;

// Progress goes to the terminal's stderr; descriptor 2 itself is /dev/null while the
// benchmarks run, since the parser writes a line there for each record.
extern FILE* g_progress;

// "smartpa_bench: message" on the progress stream, and exit status 1.
[[noreturn]] void fail(const char* format, ...) __attribute__((format(printf, 1, 2)));

std::string read_file(const std::string& path);
std::string size_label(size_t size);

// The map the plug-in builds from its table, built once.
const Parser::VariableMap& bench_variable_map();

// A host's log callback formats each message; keeping it is the host's business.
void host_log(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The same, keeping each line for saw_line until clear_checked_lines.
void checking_log(const char* format, ...) __attribute__((format(printf, 1, 2)));
void clear_checked_lines();
bool saw_line(const char* text);

// ---------------------------------------------------------------------------------------
// The files and the machine's stand-ins for the device.

struct TuningFile {
    size_t target = 0;
    std::string label;
    std::string path;      // native syntax; path + ".sig" beside it
    std::string ini_path;  // the same content in inih's syntax
    size_t size = 0;
    size_t ini_size = 0;
    size_t sections = 0;
    size_t records = 0;
    std::vector<std::pair<std::string, size_t>> record_lines;  // name, count: for the diagnostics
    std::vector<std::string> diagnostic_lines;  // the parser's line for each record, in order
    std::string native;  // loaded from disk when the benchmarks start
    std::string ini;
    std::string signature;
};

struct Setup {
    std::string dir;
    std::vector<TuningFile> files;
    std::string root_key;
};
// A scratch folder with the Linux platform layers' settings (the NVRAM service up, the
// record holding kCalibrationValue) and a signed tuning file of about each size.
Setup make_setup(const std::vector<size_t>& sizes);

// Reads the file's native text, its inih text and its signature into memory.
void load_file(TuningFile& file);

// Runs this program again with args and returns what it printed, or "" when it failed.
std::string run_child(const std::vector<std::string>& args);

// ---------------------------------------------------------------------------------------
// Results and the table.

class Collector : public benchmark::BenchmarkReporter {
public:
    bool ReportContext(const Context& context) override {
        cpus_ = context.cpu_info.num_cpus;
        mhz_ = context.cpu_info.cycles_per_second / 1e6;
        return true;
    }
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Iteration) continue;
            const std::string name = run.run_name.function_name;
            if (run.error_occurred) {
                fprintf(g_progress, "%s: %s\n", name.c_str(), run.error_message.c_str());
                ++errors_;
                continue;
            }
            const double seconds = run.real_accumulated_time / static_cast<double>(run.iterations);
            // The best of the repetitions: other work on the machine only ever adds time.
            const auto known = seconds_.find(name);
            if (known == seconds_.end() || seconds < known->second) seconds_[name] = seconds;
            fprintf(g_progress, "%-40s %12.3f us  (%lld iterations)\n", name.c_str(), seconds * 1e6,
                    static_cast<long long>(run.iterations));
        }
    }
    // Seconds per iteration (the best repetition), or a negative number when the
    // benchmark did not run.
    double seconds(const std::string& name) const {
        const auto found = seconds_.find(name);
        return found == seconds_.end() ? -1 : found->second;
    }
    int errors() const { return errors_; }
    int cpus() const { return cpus_; }
    double mhz() const { return mhz_; }

private:
    std::map<std::string, double> seconds_;
    int errors_ = 0;
    int cpus_ = 0;
    double mhz_ = 0;
};

std::string format_time(double seconds);
std::string format_rate(double seconds, size_t bytes);
std::string format_ratio(double ours, double anchor);
std::string format_mb(double bytes);
// The sum of the parts, or -1 when one of them is unknown (negative).
double sum(std::initializer_list<double> parts);

void print_row(const std::string& what, const std::string& file, const std::string& ours,
               const std::string& anchor, const std::string& anchor_figure, const std::string& ratio);
// A row of the goals' table: whether ours / anchor is at most bound.
void print_goal(const std::string& what, const std::string& file, double ours, double anchor, double bound);

// Timing and repetitions for a benchmark on a file of size bytes (0 for no file).
void configure(benchmark::internal::Benchmark* bench, bool smoke, size_t size);

// Registers body as the benchmark called name, configured for a file of size bytes.
template <typename Body>
void add_benchmark(const std::string& name, bool smoke, size_t size, Body body) {
    configure(benchmark::RegisterBenchmark(name.c_str(), std::move(body)), smoke, size);
}
