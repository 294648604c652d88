// The plug-in's costs measured side by side with their anchors in one run, printed as one
// Markdown table (docs/benchmarks.md says what each row means).
//
// Usage: smartpa_bench [--smoke] [--benchmark_filter=REGEX ...]
//   --smoke  tiny files and one iteration of each benchmark: proves they all still run.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <ini.h>
#include <malloc.h>
#include <openssl/objects.h>
#include <openssl/opensslv.h>
#include <openssl/rsa.h>
#include <openssl/sha.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "kelv_host.h"
#include "param_sig.h"
#include "parse_events.h"
#include "peer_readers.h"
#include "platform.h"
#include "sig_craft.h"
#include "smartpa_param.h"
#include "tuning_text.h"

// The legacy RSA calls are the ones both OpenSSL 3 and BoringSSL offer; the module uses
// them too.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace {

constexpr int32_t kNvramLid = 46;  // platform/linux/custom_nvram.cpp
constexpr int32_t kCalibrationValue = 0x01A00000;
constexpr size_t kKB = 1024;
constexpr size_t kMB = 1024 * 1024;
// The diagnostic stream goes to a file and a pipe only for the smaller files: the 100 MB
// one would add half a minute and no new figure.
constexpr size_t kSinkFilesBelow = 50 * kMB;

// Progress goes to the terminal's stderr; descriptor 2 itself is /dev/null while the
// benchmarks run, since the parser writes a line there for each record.
FILE* g_progress = stderr;

[[noreturn]] void fail(const char* format, ...) __attribute__((format(printf, 1, 2)));
void fail(const char* format, ...) {
    va_list args;
    va_start(args, format);
    fputs("smartpa_bench: ", g_progress);
    vfprintf(g_progress, format, args);
    fputc('\n', g_progress);
    va_end(args);
    exit(1);
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    if (!in) fail("cannot read %s", path.c_str());
    return bytes.str();
}

std::string size_label(size_t size) {
    if (size >= kMB) return std::to_string(size / kMB) + " MB";
    return std::to_string(size / kKB) + " KB";
}

// A host's log callback formats each message; keeping it is the host's business.
char g_host_line[512];
void host_log(const char* format, ...) {
    va_list args;
    va_start(args, format);
    vsnprintf(g_host_line, sizeof(g_host_line), format, args);
    va_end(args);
}

std::vector<std::string> g_checked_lines;
void checking_log(const char* format, ...) {
    va_list args;
    va_start(args, format);
    vsnprintf(g_host_line, sizeof(g_host_line), format, args);
    va_end(args);
    g_checked_lines.emplace_back(g_host_line);
}

bool saw_line(const char* text) {
    for (const std::string& line : g_checked_lines) {
        if (line == text) return true;
    }
    return false;
}

// ---------------------------------------------------------------------------------------
// The check's lower bound: the computations the format requires, on bytes in memory.

uint32_t payload_crc(const unsigned char* data, size_t size) {
    static const auto table = [] {
        std::vector<uint32_t> entries(256);
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t crc = i << 24;
            for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
            entries[i] = crc;
        }
        return entries;
    }();
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < size; ++i) crc = table[(crc >> 24) ^ data[i]] ^ (crc << 8);
    return crc;
}

uint32_t load_le32(const unsigned char* bytes) {
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

bool rsa_verify(const unsigned char* key, const unsigned char* message, size_t message_size,
                const unsigned char* signature) {
    const unsigned char* cursor = key;
    RSA* rsa = d2i_RSAPublicKey(nullptr, &cursor, SIG_KEY_SIZE);
    if (rsa == nullptr) return false;
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(message, message_size, digest);
    const bool valid = RSA_verify(NID_sha256, digest, sizeof(digest), signature,
                                  SIG_SIGNATURE_SIZE, rsa) == 1;
    RSA_free(rsa);
    return valid;
}

bool lower_bound_verify(const std::string& param, const std::string& signature,
                        const std::string& root_key) {
    const auto* sig = reinterpret_cast<const unsigned char*>(signature.data());
    const size_t payload_size = load_le32(sig + SIG_PAYLOAD_SIZE_OFFSET);
    const unsigned char* payload = sig + signature.size() - payload_size;
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(param.data()), param.size(), digest);
    bool ok = memcmp(digest, payload, sizeof(digest)) == 0;
    ok &= rsa_verify(reinterpret_cast<const unsigned char*>(root_key.data()),
                     sig + SIG_USER_INFO_OFFSET, SIG_USER_INFO_SIZE,
                     sig + SIG_USER_INFO_SIGNATURE_OFFSET);
    ok &= rsa_verify(sig + SIG_USER_KEY_OFFSET, sig, SIG_HEADER_SIZE,
                     sig + SIG_HEADER_SIGNATURE_OFFSET);
    ok &= payload_crc(payload, payload_size) == load_le32(sig + SIG_PAYLOAD_CRC_OFFSET);
    // Our signing tool also binds the payload by its SHA-256 (32 bytes of it here).
    SHA256(payload, payload_size, digest);
    ok &= memcmp(digest, sig + SIG_PAYLOAD_SHA256_OFFSET, sizeof(digest)) == 0;
    return ok;
}

// What the check must do besides computing: bring each file whole into a fresh buffer.
size_t read_into_fresh_buffer(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    const off_t length = lseek(fd, 0, SEEK_END);
    lseek(fd, 0, SEEK_SET);
    std::unique_ptr<unsigned char[], FreeDeleter> buffer(
        static_cast<unsigned char*>(malloc(static_cast<size_t>(length) + 1)));
    size_t done = 0;
    while (done < static_cast<size_t>(length)) {
        const ssize_t got = read(fd, buffer.get() + done, static_cast<size_t>(length) - done);
        if (got <= 0) break;
        done += static_cast<size_t>(got);
    }
    close(fd);
    benchmark::DoNotOptimize(buffer.get());
    return done;
}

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

void write_or_fail(const std::string& path, const std::string& bytes) {
    if (!write_bytes(path, bytes)) fail("cannot write %s", path.c_str());
}

Setup make_setup(const std::vector<size_t>& sizes) {
    Setup setup;
    setup.dir = make_scratch_dir();
    if (setup.dir.empty()) fail("cannot make a temporary directory");
    setup.root_key = read_file(SMARTPA_SOURCE_DIR "/keys/dev/root_public.der");

    // The Linux platform layers: the NVRAM service is up and the record holds a value.
    write_or_fail(setup.dir + "/properties", "vendor.service.nvram_init=Ready\n");
    std::filesystem::create_directory(setup.dir + "/nvram");
    std::string record(4, '\0');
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

bool same_sections(const std::vector<Parser::ObjectRecord>& a, const std::vector<Parser::ObjectRecord>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i].records.size() != b[i].records.size()) return false;
        for (size_t j = 0; j < a[i].records.size(); ++j) {
            const auto& x = a[i].records[j];
            const auto& y = b[i].records[j];
            if (x.name != y.name || x.values != y.values) return false;
        }
    }
    return true;
}

// The content each benchmark reads from memory, and checks that every reader builds the
// same records as the plug-in's, so that all rows measure the same work.
void load_and_check(Setup& setup) {
    for (TuningFile& file : setup.files) {
        file.native = read_file(file.path);
        file.ini = read_file(file.ini_path);
        file.signature = read_file(file.path + ".sig");

        std::vector<Parser::ObjectRecord> sections;
        if (!Parser::readBuffer(file.native.data(), file.native.size(), variable_map, sections)) {
            fail("Parser::readBuffer refused %s", file.path.c_str());
        }
        size_t records = 0;
        for (const auto& section : sections) {
            records += section.records.size();
            for (const auto& record : section.records) {
                file.record_lines.emplace_back(record.name, record.values.size());
            }
        }
        if (sections.size() != file.sections || records != file.records) {
            fail("%s: Parser::readBuffer gave %zu sections, %zu records; expected %zu, %zu",
                 file.label.c_str(), sections.size(), records, file.sections, file.records);
        }

        for (const auto& [name, count] : file.record_lines) {
            file.diagnostic_lines.push_back("Add valid record: " + name + "\titemCount: " +
                                            std::to_string(count) + "\n");
        }

        const std::pair<const char*, std::function<bool(std::vector<Parser::ObjectRecord>&)>> peers[] = {
            {"inspectBuffer", [&](auto& out) {
                 return inspectBuffer(file.native.data(), file.native.size(), variable_map, out, nullptr);
             }},
            {"inih", [&](auto& out) { return inih_read(file.ini, variable_map, out); }},
            {"the from_chars loop", [&](auto& out) { return from_chars_read(file.native, variable_map, out); }},
            {"the exact-size from_chars loop",
             [&](auto& out) { return from_chars_read(file.native, variable_map, out, true); }},
            {"libcsv", [&](auto& out) { return libcsv_read(file.native, variable_map, out); }},
        };
        for (const auto& [peer, read] : peers) {
            std::vector<Parser::ObjectRecord> peer_sections;
            if (!read(peer_sections)) fail("%s refused the %s file", peer, file.label.c_str());
            if (!same_sections(peer_sections, sections)) {
                fail("%s: %s built other records than Parser::readBuffer", file.label.c_str(), peer);
            }
        }

        const int check = smartpa_param_sig_check(file.path.c_str());
        if (check != 0) fail("%s: the signature check gave %d", file.label.c_str(), check);
        if (!lower_bound_verify(file.native, file.signature, setup.root_key)) {
            fail("%s: the lower bound's verification failed", file.label.c_str());
        }
    }
}

// ---------------------------------------------------------------------------------------
// Peak memory of a load, in a fresh process: "smartpa_bench --peak-memory WARM_FILE FILE".

long max_rss_bytes() {
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss * 1024L;
}

size_t heap_in_use() {
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

int peak_memory_child(const char* warm_path, const char* path) {
    KelvPlugin plugin;
    std::string error;
    if (kelv_plugin_open(SMARTPA_PLUGIN_PATH, &plugin, &error) != 0) return 2;
    // A first small load settles what every load shares (the mixer read, the map).
    if (kelv_load_param(plugin, warm_path, host_log) != 0) return 3;
    const long rss_before = max_rss_bytes();
    const size_t heap_before = heap_in_use();
    if (kelv_load_param(plugin, path, checking_log) != 0 || !saw_line("[smartpa_param]parse file OK\n")) {
        return 4;
    }
    const long rss_peak = max_rss_bytes();
    const size_t heap_after = heap_in_use();
    printf("%ld %zu\n", rss_peak - rss_before, heap_after - heap_before);
    kelv_plugin_close(&plugin);
    return 0;
}

struct PeakMemory {
    bool measured = false;
    long peak_growth = 0;   // bytes the load added to the process's peak resident set
    size_t records_held = 0;  // heap bytes still in use after it: the parsed sections
};

// A cold parse, in a fresh process: "smartpa_bench --cold-parse FILE". Its heap is new,
// so the parse pays for every page its sections take (the minor faults it prints).
int cold_parse_child(const char* path) {
    rebuild_variable_map();
    const std::string bytes = read_file(path);
    struct rusage before, after;
    getrusage(RUSAGE_SELF, &before);
    const auto start = std::chrono::steady_clock::now();
    std::vector<Parser::ObjectRecord> sections;
    const bool ok = Parser::readBuffer(bytes.data(), bytes.size(), variable_map, sections);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    getrusage(RUSAGE_SELF, &after);
    printf("%.9f %ld\n", took.count(), after.ru_minflt - before.ru_minflt);
    return ok ? 0 : 4;
}

// Runs this program again with args and returns what it printed, or "" when it failed.
// fork and exec while this process is still small (the child's peak starts from the
// resident set it forked with), so that the child's figures are its own.
std::string run_child(const std::vector<std::string>& args) {
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) fail("pipe failed");
    const pid_t child = fork();
    if (child < 0) fail("fork failed");
    if (child == 0) {
        dup2(pipe_fds[1], 1);
        close(pipe_fds[0]);
        close(pipe_fds[1]);
        std::vector<char*> argv = {const_cast<char*>("smartpa_bench")};
        for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        execv("/proc/self/exe", argv.data());
        _exit(127);
    }
    close(pipe_fds[1]);
    std::string output;
    char chunk[256];
    ssize_t got;
    while ((got = read(pipe_fds[0], chunk, sizeof(chunk))) > 0) output.append(chunk, static_cast<size_t>(got));
    close(pipe_fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        fprintf(g_progress, "the child %s failed (status %d)\n", args.front().c_str(), status);
        return "";
    }
    return output;
}

PeakMemory measure_peak_memory(const std::string& warm_path, const std::string& path) {
    PeakMemory peak;
    const std::string output = run_child({"--peak-memory", warm_path, path});
    peak.measured = sscanf(output.c_str(), "%ld %zu", &peak.peak_growth, &peak.records_held) == 2;
    return peak;
}

struct ColdParse {
    double seconds = -1;  // the best of three fresh processes; negative when none ran
    long minor_faults = 0;
};

ColdParse measure_cold_parse(const std::string& path) {
    ColdParse cold;
    for (int run = 0; run < 3; ++run) {
        double seconds;
        long faults;
        const std::string output = run_child({"--cold-parse", path});
        if (sscanf(output.c_str(), "%lf %ld", &seconds, &faults) != 2) return ColdParse();
        if (cold.seconds < 0 || seconds < cold.seconds) cold = {seconds, faults};
    }
    return cold;
}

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

std::string format_rate(double seconds, size_t bytes) {
    if (seconds <= 0) return "n/a";
    char text[96];
    snprintf(text, sizeof(text), "%s, %.0f MB/s", format_time(seconds).c_str(),
             static_cast<double>(bytes) / kMB / seconds);
    return text;
}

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

void print_table(const Collector& results, const Setup& setup, const PeakMemory& peak,
                 const std::vector<ColdParse>& cold, bool smoke) {
    auto t = [&](const std::string& name) { return results.seconds(name); };
    printf("\nsmartpa_bench%s: %d CPUs at %.0f MHz, %s; ratio = ours / anchor (time or bytes; "
           "1 is at the anchor, below 1 is faster)\n\n",
           smoke ? " --smoke (one iteration each; the figures mean nothing)" : "", results.cpus(),
           results.mhz(), OPENSSL_VERSION_TEXT);
    print_row("measure", "file", "ours", "anchor", "anchor's figure", "ratio");
    print_row("---", "---", "---:", "---", "---:", "---:");

    // First the comparisons that do the same work: the same records from the same
    // content, with or without the diagnostic line; then the limits and the shares.
    auto rows = [&](const std::string& what, const std::string& ours_name, const std::string& anchor,
                    const std::string& anchor_name, bool ini_syntax = false, size_t below = SIZE_MAX) {
        for (const TuningFile& f : setup.files) {
            if (f.size >= below) continue;
            const double ours = t(ours_name + f.label);
            const double other = t(anchor_name + f.label);
            print_row(what, f.label, format_rate(ours, f.size), anchor,
                      format_rate(other, ini_syntax ? f.ini_size : f.size), format_ratio(ours, other));
        }
    };
    const std::string unwritten = "parse without the diagnostic line (`inspectBuffer`, no observer)";
    rows(unwritten, "parse/inspect/", "peer: `memchr` + `std::from_chars` loop, same records", "parse/from_chars/");
    rows(unwritten, "parse/inspect/", "the same loop, records built at their exact size", "parse/from_chars_exact/");
    rows(unwritten, "parse/inspect/", "peer: libcsv `csv_parse` + `std::from_chars`, same records", "parse/libcsv/");
    rows(unwritten, "parse/inspect/", "peer: inih `ini_parse_string` + `strtoll`, same records", "parse/inih/", true);
    const std::string parse = "parse: `Parser::readBuffer`";
    rows(parse, "parse/readBuffer/", "floor: `memchr` scan + one `write` per record", "parse/floor/");
    rows(parse, "parse/readBuffer/", "peer: inih writing the same line per record", "parse/inih_diagnostics/", true);
    rows("parse, diagnostic stream to a file", "parse/readBuffer_to_file/", "to `/dev/null`", "parse/readBuffer/",
         false, kSinkFilesBelow);
    rows("parse, diagnostic stream to a pipe (read at the other end)", "parse/readBuffer_to_pipe/",
         "to `/dev/null`", "parse/readBuffer/", false, kSinkFilesBelow);
    for (size_t i = 0; i < setup.files.size(); ++i) {
        const TuningFile& f = setup.files[i];
        const double warm = t("parse/readBuffer/" + f.label);
        std::string figure = format_rate(cold[i].seconds, f.size);
        if (cold[i].seconds >= 0) figure += ", " + std::to_string(cold[i].minor_faults) + " page faults";
        print_row("parse cold: `Parser::readBuffer` once in a fresh process", f.label, figure,
                  "warm: the same, heap reused", format_rate(warm, f.size), format_ratio(cold[i].seconds, warm));
    }
    rows(parse, "parse/readBuffer/", "limit: `memchr` line scan", "parse/memchr/");
    for (const TuningFile& f : setup.files) {
        print_row("diagnostic lines alone (build, `fwrite`, `fflush` per record)", f.label,
                  format_time(t("parse/diagnostics/" + f.label)), "share of `Parser::readBuffer`",
                  format_time(t("parse/readBuffer/" + f.label)),
                  format_ratio(t("parse/diagnostics/" + f.label), t("parse/readBuffer/" + f.label)));
    }
    for (const TuningFile& f : setup.files) {
        print_row("the parsed sections alone (build the same records, no text)", f.label,
                  format_time(t("parse/records_alone/" + f.label)), "share of `Parser::readBuffer`",
                  format_time(t("parse/readBuffer/" + f.label)),
                  format_ratio(t("parse/records_alone/" + f.label), t("parse/readBuffer/" + f.label)));
    }
    for (const TuningFile& f : setup.files) {
        print_row("parse: `Parser::readFile` (exported; reads the file)", f.label,
                  format_rate(t("parse/readFile/" + f.label), f.size), "`Parser::readBuffer`",
                  format_rate(t("parse/readBuffer/" + f.label), f.size),
                  format_ratio(t("parse/readFile/" + f.label), t("parse/readBuffer/" + f.label)));
    }
    for (const TuningFile& f : setup.files) {
        const double check = t("check/sig_check/" + f.label);
        const double bound = t("check/lower_bound/" + f.label);
        print_row("signature check `smartpa_param_sig_check`", f.label, format_time(check),
                  "lower bound: SHA-256 + 2 RSA verifications + CRC, bytes in memory",
                  format_time(bound), format_ratio(check, bound));
    }
    for (const TuningFile& f : setup.files) {
        const double check = t("check/sig_check/" + f.label);
        const double bound = sum({t("check/lower_bound/" + f.label), t("check/file_reads/" + f.label)});
        print_row("signature check `smartpa_param_sig_check`", f.label, format_time(check),
                  "lower bound + reading both files into fresh buffers", format_time(bound),
                  format_ratio(check, bound));
    }
    for (const TuningFile& f : setup.files) {
        const double load = t("load/slot24/" + f.label);
        const double parts = sum({t("check/sig_check/" + f.label), t("parse/readBuffer/" + f.label)});
        print_row("whole load through slot 24 (the real .so)", f.label, format_time(load),
                  "signature check + parse", format_time(parts), format_ratio(load, parts));
    }
    {
        const TuningFile& f = setup.files.front();
        print_row("part of every load: variable map rebuild (189 entries)", f.label,
                  format_time(t("load/map_rebuild")), "share of the whole load", format_time(t("load/slot24/" + f.label)),
                  format_ratio(t("load/map_rebuild"), t("load/slot24/" + f.label)));
    }

    const double call = t("block/slot26");
    const double library = t("block/table_library");
    const double property = t("block/readiness_property");
    const double record = t("block/nvram_record");
    const double apply = t("block/section_apply");
    const double log_lines = t("block/log_lines");
    const std::string section = setup.files.front().label + ", mode 0";
    print_row("block through slot 26, NVRAM ready, per call", section, format_time(call),
              "sum of the five parts below", format_time(sum({library, property, record, apply, log_lines})),
              format_ratio(call, sum({library, property, record, apply, log_lines})));
    const std::pair<const char*, double> parts[] = {
        {"part: table library load (`dlopen`, 2 `dlsym`, `dlclose`)", library},
        {"part: NVRAM readiness property (`property_get`)", property},
        {"part: NVRAM record read (`NVM_GetFileDesc`, `read`, `NVM_CloseFileDesc`)", record},
        {"part: section apply (`Parser::applyParseRecord`, defaults + 1 section)", apply},
        {"part: 5 Android log lines and 2 host callback lines", log_lines},
    };
    for (const auto& part : parts) {
        print_row(part.first, section, format_time(part.second), "share of the slot 26 call",
                  format_time(call), format_ratio(part.second, call));
    }

    const TuningFile& largest = setup.files.back();
    if (peak.measured) {
        print_row("peak resident growth of a load (`getrusage`)", largest.label,
                  format_mb(static_cast<double>(peak.peak_growth)), "file size + parsed sections held after it",
                  format_mb(static_cast<double>(largest.size + peak.records_held)),
                  format_ratio(static_cast<double>(peak.peak_growth),
                               static_cast<double>(largest.size + peak.records_held)));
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

    printf("\n| goal | file | ratio | at most | holds |\n| --- | --- | ---: | ---: | --- |\n");
    auto goal = [](const std::string& what, const std::string& file, double ours, double anchor, double bound) {
        const bool known = ours >= 0 && anchor > 0;
        printf("| %s | %s | %s | %.1f | %s |\n", what.c_str(), file.c_str(), format_ratio(ours, anchor).c_str(),
               bound, !known ? "n/a" : ours / anchor <= bound ? "yes" : "no");
    };
    for (const TuningFile& f : setup.files) {
        goal("parse without the diagnostic line / the `from_chars` loop", f.label, t("parse/inspect/" + f.label),
             t("parse/from_chars/" + f.label), 0.7);
    }
    for (const TuningFile& f : setup.files) {
        goal("whole parse / the floor, to `/dev/null`", f.label, t("parse/readBuffer/" + f.label),
             t("parse/floor/" + f.label), 1.6);
    }
    goal("parsed sections / the file", largest.label, peak.measured ? static_cast<double>(peak.records_held) : -1,
         static_cast<double>(largest.size), 3.8);
    printf("\n");
    for (const TuningFile& f : setup.files) {
        printf("%s file: %zu bytes (inih syntax %zu), %zu sections, %zu records\n", f.label.c_str(),
               f.size, f.ini_size, f.sections, f.records);
    }
}

// ---------------------------------------------------------------------------------------
// The benchmarks.

void configure(benchmark::internal::Benchmark* bench, bool smoke, size_t size) {
    bench->UseRealTime()->Unit(benchmark::kMicrosecond);
    if (smoke) {
        bench->Iterations(1);
    } else if (size >= 50 * kMB) {
        bench->Iterations(1)->Repetitions(3);
    } else {
        bench->MinTime(0.2)->Repetitions(3);
    }
}

void register_benchmarks(const Setup& setup, const KelvPlugin& plugin, bool smoke) {
    for (const TuningFile& f : setup.files) {
        const TuningFile* file = &f;
        auto add = [&](const std::string& name, auto&& body) {
            configure(benchmark::RegisterBenchmark(name.c_str(), body), smoke, f.size);
        };
        add("parse/memchr/" + f.label, [file](benchmark::State& state) {
            for (auto _ : state) {
                const char* cursor = file->native.data();
                const char* end = cursor + file->native.size();
                size_t lines = 0;
                while (cursor < end) {
                    const void* feed = memchr(cursor, '\n', static_cast<size_t>(end - cursor));
                    ++lines;
                    cursor = feed != nullptr ? static_cast<const char*>(feed) + 1 : end;
                }
                benchmark::DoNotOptimize(lines);
            }
        });
        add("parse/readBuffer/" + f.label, [file](benchmark::State& state) {
            for (auto _ : state) {
                std::vector<Parser::ObjectRecord> sections;
                bool ok = Parser::readBuffer(file->native.data(), file->native.size(), variable_map, sections);
                benchmark::DoNotOptimize(ok);
            }
        });
        add("parse/readFile/" + f.label, [file](benchmark::State& state) {
            for (auto _ : state) {
                std::vector<Parser::ObjectRecord> sections;
                bool ok = Parser::readFile(file->path, variable_map, sections);
                benchmark::DoNotOptimize(ok);
            }
        });
        add("parse/inih/" + f.label, [file](benchmark::State& state) {
            for (auto _ : state) {
                std::vector<Parser::ObjectRecord> sections;
                bool ok = inih_read(file->ini, variable_map, sections);
                benchmark::DoNotOptimize(ok);
            }
        });
        add("parse/inih_diagnostics/" + f.label, [file](benchmark::State& state) {
            for (auto _ : state) {
                std::vector<Parser::ObjectRecord> sections;
                bool ok = inih_read(file->ini, variable_map, sections, true);
                benchmark::DoNotOptimize(ok);
            }
        });
        add("parse/inspect/" + f.label, [file](benchmark::State& state) {
            for (auto _ : state) {
                std::vector<Parser::ObjectRecord> sections;
                bool ok = inspectBuffer(file->native.data(), file->native.size(), variable_map, sections, nullptr);
                benchmark::DoNotOptimize(ok);
            }
        });
        add("parse/from_chars/" + f.label, [file](benchmark::State& state) {
            for (auto _ : state) {
                std::vector<Parser::ObjectRecord> sections;
                bool ok = from_chars_read(file->native, variable_map, sections);
                benchmark::DoNotOptimize(ok);
            }
        });
        add("parse/from_chars_exact/" + f.label, [file](benchmark::State& state) {
            for (auto _ : state) {
                std::vector<Parser::ObjectRecord> sections;
                bool ok = from_chars_read(file->native, variable_map, sections, true);
                benchmark::DoNotOptimize(ok);
            }
        });
        add("parse/libcsv/" + f.label, [file](benchmark::State& state) {
            for (auto _ : state) {
                std::vector<Parser::ObjectRecord> sections;
                bool ok = libcsv_read(file->native, variable_map, sections);
                benchmark::DoNotOptimize(ok);
            }
        });
        // Built as the parser builds them: values and names at their exact size, each
        // section's vector trimmed.
        add("parse/records_alone/" + f.label, [file](benchmark::State& state) {
            const size_t per_section = file->records / file->sections + 1;
            for (auto _ : state) {
                std::vector<Parser::ObjectRecord> sections;
                for (size_t i = 0; i < file->record_lines.size(); ++i) {
                    if (i % per_section == 0) {
                        if (!sections.empty()) sections.back().records.shrink_to_fit();
                        sections.emplace_back();
                    }
                    const auto& [name, count] = file->record_lines[i];
                    sections.back().records.push_back({std::string(name), std::vector<int32_t>(count, 1)});
                }
                benchmark::DoNotOptimize(sections.data());
            }
        });
        add("parse/diagnostics/" + f.label, [file](benchmark::State& state) {
            for (auto _ : state) {
                for (const auto& line : file->record_lines) write_diagnostic_line(line.first, line.second);
            }
        });
        // What the contract cannot go below: find every line, and one write of each
        // record's line, already made.
        add("parse/floor/" + f.label, [file](benchmark::State& state) {
            for (auto _ : state) {
                const char* cursor = file->native.data();
                const char* end = cursor + file->native.size();
                while (cursor < end) {
                    const void* feed = memchr(cursor, '\n', static_cast<size_t>(end - cursor));
                    cursor = feed != nullptr ? static_cast<const char*>(feed) + 1 : end;
                }
                for (const std::string& line : file->diagnostic_lines) {
                    benchmark::DoNotOptimize(write(2, line.data(), line.size()));
                }
            }
        });
        if (f.size < kSinkFilesBelow) {
            const std::string* dir = &setup.dir;
            add("parse/readBuffer_to_file/" + f.label, [file, dir](benchmark::State& state) {
                const std::string path = *dir + "/diagnostics.txt";
                const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
                const int saved = dup(2);
                dup2(fd, 2);
                for (auto _ : state) {
                    std::vector<Parser::ObjectRecord> sections;
                    bool ok = Parser::readBuffer(file->native.data(), file->native.size(), variable_map, sections);
                    benchmark::DoNotOptimize(ok);
                    state.PauseTiming();
                    sections.clear();
                    if (ftruncate(fd, 0) != 0) state.SkipWithError("cannot empty the file");
                    lseek(fd, 0, SEEK_SET);
                    state.ResumeTiming();
                }
                dup2(saved, 2);
                close(saved);
                close(fd);
                unlink(path.c_str());
            });
            add("parse/readBuffer_to_pipe/" + f.label, [file](benchmark::State& state) {
                int fds[2];
                if (pipe2(fds, O_CLOEXEC) != 0) {
                    state.SkipWithError("pipe failed");
                    return;
                }
                // The reader at the other end takes each line as it comes, as a log
                // collector would.
                std::thread drain([fd = fds[0]] {
                    char chunk[65536];
                    while (read(fd, chunk, sizeof(chunk)) > 0) {}
                });
                const int saved = dup(2);
                dup2(fds[1], 2);
                close(fds[1]);
                for (auto _ : state) {
                    std::vector<Parser::ObjectRecord> sections;
                    bool ok = Parser::readBuffer(file->native.data(), file->native.size(), variable_map, sections);
                    benchmark::DoNotOptimize(ok);
                }
                dup2(saved, 2);  // closes the last write end: the reader sees the end
                close(saved);
                drain.join();
                close(fds[0]);
            });
        }
        add("check/sig_check/" + f.label, [file](benchmark::State& state) {
            for (auto _ : state) {
                VerifiedBytes verified;
                if (smartpa_param_sig_check(file->path.c_str(), &verified) != 0) {
                    state.SkipWithError("the signature check failed");
                    break;
                }
                benchmark::DoNotOptimize(verified.data.get());
            }
        });
        const std::string* root_key = &setup.root_key;
        add("check/lower_bound/" + f.label, [file, root_key](benchmark::State& state) {
            for (auto _ : state) {
                bool ok = lower_bound_verify(file->native, file->signature, *root_key);
                benchmark::DoNotOptimize(ok);
            }
        });
        add("check/file_reads/" + f.label, [file](benchmark::State& state) {
            const std::string sig_path = file->path + ".sig";
            for (auto _ : state) {
                benchmark::DoNotOptimize(read_into_fresh_buffer(sig_path));
                benchmark::DoNotOptimize(read_into_fresh_buffer(file->path));
            }
        });
        const KelvPlugin* host = &plugin;
        add("load/slot24/" + f.label, [file, host](benchmark::State& state) {
            for (auto _ : state) {
                if (kelv_load_param(*host, file->path.c_str(), host_log) != 0) {
                    state.SkipWithError("slot 24 failed");
                    break;
                }
            }
        });
    }
}

void register_block_benchmarks(const Setup& setup, const KelvPlugin& plugin, bool smoke) {
    const KelvPlugin* host = &plugin;
    const std::string* small_path = &setup.files.front().path;
    auto add = [&](const char* name, auto&& body) {
        configure(benchmark::RegisterBenchmark(name, body), smoke, 0);
    };
    add("block/slot26", [host, small_path](benchmark::State& state) {
        if (kelv_load_param(*host, small_path->c_str(), host_log) != 0) state.SkipWithError("slot 24 failed");
        std::vector<uint8_t> bytes(PARAM_BLOCK_SIZE);
        data_buf_t block{PARAM_BLOCK_SIZE, 0, bytes.data()};
        for (auto _ : state) {
            if (kelv_get_param_block(*host, 0, &block, host_log) != 0) {
                state.SkipWithError("slot 26 failed");
                break;
            }
        }
    });
    add("load/map_rebuild", [](benchmark::State& state) {
        for (auto _ : state) rebuild_variable_map();
    });
    add("block/table_library", [](benchmark::State& state) {
        for (auto _ : state) {
            void* table = dlopen("libcustom_nvram.so", RTLD_LAZY);
            benchmark::DoNotOptimize(dlerror());
            if (table == nullptr) {
                state.SkipWithError("libcustom_nvram.so cannot be loaded");
                break;
            }
            benchmark::DoNotOptimize(dlsym(table, "iAP_CFG_CUSTOM_FILE_SMARTPA_CALIB_LID"));
            benchmark::DoNotOptimize(dlsym(table, "smartpa_calib_ConfigDefault"));
            dlclose(table);
        }
    });
    add("block/readiness_property", [](benchmark::State& state) {
        for (auto _ : state) {
            char value[PROPERTY_VALUE_MAX] = {};
            property_get("vendor.service.nvram_init", value, nullptr);
            benchmark::DoNotOptimize(strcmp(value, "Ready"));
        }
    });
    add("block/nvram_record", [](benchmark::State& state) {
        for (auto _ : state) {
            int32_t record_size = 0;
            int32_t record_count = 0;
            const nvram_file_handle_t record = NVM_GetFileDesc(kNvramLid, &record_size, &record_count, true);
            int32_t value = 0;
            benchmark::DoNotOptimize(read(record.fd, &value, sizeof(value)));
            NVM_CloseFileDesc(record);
            benchmark::DoNotOptimize(value);
        }
    });
    const TuningFile* small = &setup.files.front();
    add("block/section_apply", [small](benchmark::State& state) {
        std::vector<Parser::ObjectRecord> sections;
        Parser::readBuffer(small->native.data(), small->native.size(), variable_map, sections);
        uint8_t block[PARAM_BLOCK_SIZE];
        for (auto _ : state) {
            memset(block, 0, sizeof(block));
            bool ok = Parser::applyParseRecord(block, reinterpret_cast<const uint8_t*>(&default_param_block),
                                               PARAM_BLOCK_SIZE, variable_map, sections, 0);
            benchmark::DoNotOptimize(ok);
            benchmark::DoNotOptimize(block);
        }
    });
    add("block/log_lines", [](benchmark::State& state) {
        for (auto _ : state) {
            host_log("[smartpa_param]apply param OK, mode %d\n", 0);
            __android_log_print(ANDROID_LOG_ERROR, nullptr, "[smartpa_param]apply param OK, mode %d\n", 0);
            __android_log_print(ANDROID_LOG_DEBUG, nullptr, "[smartpa_param]%s ++\n", "smartpa_get_nv_calib_dcr");
            __android_log_print(ANDROID_LOG_DEBUG, nullptr, "[smartpa_param]calib_dcr = %d\n", kCalibrationValue);
            __android_log_print(ANDROID_LOG_DEBUG, nullptr, "[smartpa_param]%s --\n", "smartpa_get_nv_calib_dcr");
            host_log("[smartpa_param]data_size = %d\n", 1896);
            __android_log_print(ANDROID_LOG_ERROR, nullptr, "[smartpa_param]data_size = %d\n", 1896);
        }
    });
}

// The plug-in through the host harness, checked once before it is timed: the load
// passes, the block carries the NVRAM record (no readiness wait, no default).
void check_plugin(const KelvPlugin& plugin, const Setup& setup) {
    g_checked_lines.clear();
    if (kelv_load_param(plugin, setup.files.front().path.c_str(), checking_log) != 0 ||
        !saw_line("[smartpa_param]parse file OK\n")) {
        fail("slot 24 did not load %s", setup.files.front().path.c_str());
    }
    std::vector<uint8_t> bytes(PARAM_BLOCK_SIZE);
    data_buf_t block{PARAM_BLOCK_SIZE, 0, bytes.data()};
    g_checked_lines.clear();
    if (kelv_get_param_block(plugin, 0, &block, checking_log) != 0 ||
        !saw_line("[smartpa_param]apply param OK, mode 0\n")) {
        fail("slot 26 did not apply section 0");
    }
    int32_t calib_dcr;
    memcpy(&calib_dcr, bytes.data() + offsetof(ParamBlock, CALIB_DCR), sizeof(calib_dcr));
    if (calib_dcr != kCalibrationValue) fail("slot 26 did not read the NVRAM record (CALIB_DCR %d)", calib_dcr);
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
    rebuild_variable_map();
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
    load_and_check(setup);
    KelvPlugin plugin;
    std::string error;
    if (kelv_plugin_open(SMARTPA_PLUGIN_PATH, &plugin, &error) != 0) fail("%s", error.c_str());
    check_plugin(plugin, setup);

    register_benchmarks(setup, plugin, smoke);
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
