/*
 * Builds the disk and environment state that the benchmarks run on, starts child copies of the
 * program and turns timings into table cells. make_setup has to come first, because it writes the
 * files that load_file later reads and sets the environment variables that children inherit.
 * Nearly every failure ends the process through fail, while run_child reports one and returns an
 * empty string. A negative number stands for an unknown figure, and the formatting functions carry
 * it through to "n/a".
 */
#include "bench_support.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "param_block.h"
#include "sig_craft.h"
#include "tuning_text.h"

FILE* g_progress = stderr;

void fail(const char* format, ...) {
    va_list args;
    va_start(args, format);
    fputs("smartpa_bench: ", g_progress);
    vfprintf(g_progress, format, args);
    fputc('\n', g_progress);
    va_end(args);
    exit(1);
}

// A failed open sets the fail state on in, which is what the test sees. An empty file sets it on
// bytes instead, so it comes back as an empty string and no error.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    if (!in) fail("cannot read %s", path.c_str());
    return bytes.str();
}

// Division drops the remainder, so 1.5 MB gives "1 MB". Labels end benchmark names, so two files
// need different labels to keep separate results.
std::string size_label(size_t size) {
    if (size >= kMB) return std::to_string(size / kMB) + " MB";
    return std::to_string(size / kKB) + " KB";
}

const Parser::VariableMap& bench_variable_map() {
    static const Parser::VariableMap map = build_variable_map();
    return map;
}

namespace {

// Shared by both log callbacks: each message overwrites the last, cut to 511 characters.
char g_host_line[512];
std::vector<std::string> g_checked_lines;

void write_or_fail(const std::string& path, const std::string& bytes) {
    if (!write_bytes(path, bytes)) fail("cannot write %s", path.c_str());
}

}  // namespace

void host_log(const char* format, ...) {
    va_list args;
    va_start(args, format);
    vsnprintf(g_host_line, sizeof(g_host_line), format, args);
    va_end(args);
}

void checking_log(const char* format, ...) {
    va_list args;
    va_start(args, format);
    vsnprintf(g_host_line, sizeof(g_host_line), format, args);
    va_end(args);
    g_checked_lines.emplace_back(g_host_line);
}

void clear_checked_lines() { g_checked_lines.clear(); }

// Compares whole lines, so text must include the trailing newline of the logged message.
bool saw_line(const char* text) {
    for (const std::string& line : g_checked_lines) {
        if (line == text) return true;
    }
    return false;
}

// Files keep the order of sizes. Callers take front() as the small file and back() as the largest,
// so sizes must be ascending and not empty.
Setup make_setup(const std::vector<size_t>& sizes) {
    Setup setup;
    setup.dir = make_scratch_dir();
    if (setup.dir.empty()) fail("cannot make a temporary directory");
    setup.root_key = read_file(SMARTPA_SOURCE_DIR "/keys/dev/root_public.der");

    // The Linux platform layers: the NVRAM service is up and the record holds a value.
    write_or_fail(setup.dir + "/properties", "vendor.service.nvram_init=Ready\n");
    std::filesystem::create_directory(setup.dir + "/nvram");
    std::string record(4, '\0');
    // The record is the value's four bytes in the machine's own order, as a plain read into an
    // int32_t expects.
    memcpy(record.data(), &kCalibrationValue, 4);
    write_or_fail(setup.dir + "/nvram/" + std::to_string(kNvramLid), record);
    setenv("SMARTPA_PROPERTIES", (setup.dir + "/properties").c_str(), 1);
    setenv("SMARTPA_NVRAM_DIR", (setup.dir + "/nvram").c_str(), 1);

    for (size_t target : sizes) {
        TuningFile file;
        file.target = target;
        file.label = size_label(target);
        file.path = setup.dir + "/tuning-" + std::to_string(target) + ".txt";
        file.ini_path = setup.dir + "/tuning-" + std::to_string(target) + ".ini";
        fprintf(g_progress, "generating the %s tuning file\n", file.label.c_str());
        // The text lives for one turn of the loop. Only its counts stay in file, which keeps the
        // process small until load_file runs.
        TuningText text = make_tuning_text(target);
        if (!write_signed_file(file.path, text.native)) fail("cannot write %s", file.path.c_str());
        write_or_fail(file.ini_path, text.ini);
        file.size = text.native.size();
        file.ini_size = text.ini.size();
        file.sections = text.sections;
        file.records = text.records;
        setup.files.push_back(std::move(file));
    }
    return setup;
}

void load_file(TuningFile& file) {
    file.native = read_file(file.path);
    file.ini = read_file(file.ini_path);
    file.signature = read_file(file.path + ".sig");
}

// fork and exec while this process is still small (the child's peak starts from the
// resident set it forked with), so that the child's figures are its own.
std::string run_child(const std::vector<std::string>& args) {
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) fail("pipe failed");
    const pid_t child = fork();
    if (child < 0) fail("fork failed");
    if (child == 0) {
        // After this, descriptor 1 is the child's one write end, so the parent sees the end of the
        // output when the child exits.
        dup2(pipe_fds[1], 1);
        close(pipe_fds[0]);
        close(pipe_fds[1]);
        std::vector<char*> argv = {const_cast<char*>("smartpa_bench")};
        for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        execv("/proc/self/exe", argv.data());
        // Reached only when execv fails. _exit skips the flush of stdio buffers copied from the
        // parent, which would print their text twice.
        _exit(127);
    }
    // While the parent holds a write end, its read loop can never see the end of the pipe.
    close(pipe_fds[1]);
    std::string output;
    char chunk[256];
    ssize_t got;
    while ((got = read(pipe_fds[0], chunk, sizeof(chunk))) > 0) output.append(chunk, static_cast<size_t>(got));
    close(pipe_fds[0]);
    int status = 0;
    // Waits only after the pipe is drained, since a child blocked on a full pipe would never exit.
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        fprintf(g_progress, "the child %s failed (status %d)\n", args.front().c_str(), status);
        return "";
    }
    return output;
}

std::string format_time(double seconds) {
    char text[64];
    if (seconds < 0) return "n/a";
    if (seconds < 1e-3) {
        snprintf(text, sizeof(text), "%.2f µs", seconds * 1e6);
    } else if (seconds < 1) {
        snprintf(text, sizeof(text), "%.2f ms", seconds * 1e3);
    } else {
        snprintf(text, sizeof(text), "%.3f s", seconds);
    }
    return text;
}

// 50 MB in 0.5 s gives "500.00 ms, 100 MB/s". Zero seconds is refused too, because it is a
// divisor.
std::string format_rate(double seconds, size_t bytes) {
    if (seconds <= 0) return "n/a";
    char text[96];
    snprintf(text, sizeof(text), "%s, %.0f MB/s", format_time(seconds).c_str(),
             static_cast<double>(bytes) / kMB / seconds);
    return text;
}

// Keeps about three digits: 150.2 prints as "150", 12.34 as "12.3" and 1.234 as "1.23".
std::string format_ratio(double ours, double anchor) {
    if (ours < 0 || anchor <= 0) return "n/a";
    char text[32];
    const double ratio = ours / anchor;
    snprintf(text, sizeof(text), ratio >= 100 ? "%.0f" : ratio >= 10 ? "%.1f" : "%.2f", ratio);
    return text;
}

std::string format_mb(double bytes) {
    char text[32];
    snprintf(text, sizeof(text), "%.1f MB", bytes / kMB);
    return text;
}

double sum(std::initializer_list<double> parts) {
    double total = 0;
    for (double part : parts) {
        if (part < 0) return -1;
        total += part;
    }
    return total;
}

void print_row(const std::string& what, const std::string& file, const std::string& ours,
               const std::string& anchor, const std::string& anchor_figure, const std::string& ratio) {
    printf("| %s | %s | %s | %s | %s | %s |\n", what.c_str(), file.c_str(), ours.c_str(),
           anchor.c_str(), anchor_figure.c_str(), ratio.c_str());
}

// A ratio equal to bound still counts as "yes". With ours 3, anchor 2 and bound 1.6 the row shows
// 1.50 and "yes".
void print_goal(const std::string& what, const std::string& file, double ours, double anchor, double bound) {
    const bool known = ours >= 0 && anchor > 0;
    printf("| %s | %s | %s | %.1f | %s |\n", what.c_str(), file.c_str(), format_ratio(ours, anchor).c_str(),
           bound, !known ? "n/a" : ours / anchor <= bound ? "yes" : "no");
}

void configure(benchmark::internal::Benchmark* bench, bool smoke, size_t size) {
    // Wall time decides when MinTime is reached, matching the real time that Collector reads.
    bench->UseRealTime()->Unit(benchmark::kMicrosecond);
    if (smoke) {
        bench->Iterations(1);
    } else if (size >= 50 * kMB) {
        bench->Iterations(1)->Repetitions(3);
    } else {
        bench->MinTime(0.2)->Repetitions(3);
    }
}
