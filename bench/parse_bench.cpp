// The parse: Parser::readBuffer and readFile, the reader without its diagnostic line,
// the peers that build the same records, and the floor and limits they are held to.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <thread>

#include "parse_events.h"
#include "peer_readers.h"
#include "subjects.h"

namespace {

// Order counts: the same records in another order are not the same. Comparing the sizes first
// keeps the indexes into b within range.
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

// Registers name as the timing of read, a whole read of one file into fresh sections.
template <typename Read>
void add_read_benchmark(const std::string& name, bool smoke, size_t size, Read read) {
    // read is copied into the benchmark, since the caller's lambda is gone by the time it runs. As
    // a template parameter it is called directly, without the cost of a std::function.
    add_benchmark(name, smoke, size, [read](benchmark::State& state) {
        for (auto _ : state) {
            // Declared inside the loop, so each turn starts with no sections, and freeing the
            // finished ones is part of the time.
            std::vector<Parser::ObjectRecord> sections;
            bool ok = read(sections);
            benchmark::DoNotOptimize(ok);
        }
    });
}

}  // namespace

// Proves the readers equal before they are timed, and fills the lists that later benchmarks
// replay. It needs the text from load_file, and it appends to file, so it may run only once for
// each file.
void check_parse(TuningFile& file) {
    std::vector<Parser::ObjectRecord> sections;
    if (!Parser::readBuffer(file.native.data(), file.native.size(), bench_variable_map(), sections)) {
        fail("Parser::readBuffer refused %s", file.path.c_str());
    }
    size_t records = 0;
    for (const auto& section : sections) {
        records += section.records.size();
        for (const auto& record : section.records) {
            // Name and value count are enough to rebuild a record of the same size and its
            // diagnostic line, without keeping the values.
            file.record_lines.emplace_back(record.name, record.values.size());
        }
    }
    // The expected counts come from the generator, not from a reader, so they check the parser
    // independently. The peers are then compared with the parser's sections.
    if (sections.size() != file.sections || records != file.records) {
        fail("%s: Parser::readBuffer gave %zu sections, %zu records; expected %zu, %zu",
             file.label.c_str(), sections.size(), records, file.sections, file.records);
    }

    for (const auto& [name, count] : file.record_lines) {
        // Made in advance so that parse/floor pays for the write alone. EQ_NBANDS with one value
        // becomes "Add valid record: EQ_NBANDS", a tab, "itemCount: 1" and a newline.
        file.diagnostic_lines.push_back("Add valid record: " + name + "\titemCount: " +
                                        std::to_string(count) + "\n");
    }

    // Each lambda has a type of its own, so std::function is what lets them share an array.
    // Nothing is timed here, so its indirect call costs no figure. inih gets the ini text, the
    // others the native one.
    const std::pair<const char*, std::function<bool(std::vector<Parser::ObjectRecord>&)>> peers[] = {
        {"inspectBuffer", [&](auto& out) {
             return inspectBuffer(file.native.data(), file.native.size(), bench_variable_map(), out, nullptr);
         }},
        {"inih", [&](auto& out) { return inih_read(file.ini, bench_variable_map(), out); }},
        {"the from_chars loop", [&](auto& out) { return from_chars_read(file.native, bench_variable_map(), out); }},
        {"the exact-size from_chars loop",
         [&](auto& out) { return from_chars_read(file.native, bench_variable_map(), out, true); }},
        {"libcsv", [&](auto& out) { return libcsv_read(file.native, bench_variable_map(), out); }},
    };
    for (const auto& [peer, read] : peers) {
        // Fresh for each peer, so one reader's records cannot reach the next comparison.
        std::vector<Parser::ObjectRecord> peer_sections;
        if (!read(peer_sections)) fail("%s refused the %s file", peer, file.label.c_str());
        if (!same_sections(peer_sections, sections)) {
            fail("%s: %s built other records than Parser::readBuffer", file.label.c_str(), peer);
        }
    }
}

// A cold parse, in a fresh process. Its heap is new, so the parse pays for every page its
// sections take (the minor faults it prints).
int cold_parse_child(const char* path) {
    const Parser::VariableMap& map = bench_variable_map();  // built before the clock starts
    // Read before the counters and the clock start, so neither the disk nor the pages of the text
    // itself are counted.
    const std::string bytes = read_file(path);
    struct rusage before, after;
    // The usage calls stand outside the two clock readings, so their own cost is not in the time.
    getrusage(RUSAGE_SELF, &before);
    const auto start = std::chrono::steady_clock::now();
    std::vector<Parser::ObjectRecord> sections;
    const bool ok = Parser::readBuffer(bytes.data(), bytes.size(), map, sections);
    // sections is still alive here, so freeing it is in neither the time nor the fault count.
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    getrusage(RUSAGE_SELF, &after);
    printf("%.9f %ld\n", took.count(), after.ru_minflt - before.ru_minflt);
    // With any status but 0, run_child throws the printed line away, so a refused file never
    // yields a figure.
    return ok ? 0 : 4;
}

ColdParse measure_cold_parse(const std::string& path) {
    ColdParse cold;
    // Three processes, because a second parse in one process would find its heap already mapped.
    // The fastest is kept.
    for (int run = 0; run < 3; ++run) {
        double seconds;
        long faults;
        const std::string output = run_child({"--cold-parse", path});
        // One unreadable run drops the earlier ones too, and the caller gets a default ColdParse.
        if (sscanf(output.c_str(), "%lf %ld", &seconds, &faults) != 2) return ColdParse();
        // Relies on ColdParse starting with negative seconds, so the first run is always taken.
        // Time and faults stay a pair: 0.30 s with 900 and then 0.28 s with 905 keeps 0.28 s and
        // 905.
        if (cold.seconds < 0 || seconds < cold.seconds) cold = {seconds, faults};
    }
    return cold;
}

// The benchmarks keep pointers into setup and read the texts and line lists only when they run.
// load_file and check_parse must have filled them by then, and setup.files must not be resized
// after this.
void register_parse_benchmarks(const Setup& setup, bool smoke) {
    for (const TuningFile& f : setup.files) {
        const TuningFile* file = &f;
        add_benchmark("parse/memchr/" + f.label, smoke, f.size, [file](benchmark::State& state) {
            for (auto _ : state) {
                const char* cursor = file->native.data();
                const char* end = cursor + file->native.size();
                size_t lines = 0;
                while (cursor < end) {
                    const void* feed = memchr(cursor, '\n', static_cast<size_t>(end - cursor));
                    // Counted before the cursor moves, so a last line without a newline is
                    // included: "a", newline, "b" gives 2.
                    ++lines;
                    // With no newline left the cursor jumps to end, which is what stops the loop.
                    cursor = feed != nullptr ? static_cast<const char*>(feed) + 1 : end;
                }
                benchmark::DoNotOptimize(lines);
            }
        });
        add_read_benchmark("parse/readBuffer/" + f.label, smoke, f.size, [file](auto& sections) {
            return Parser::readBuffer(file->native.data(), file->native.size(), bench_variable_map(), sections);
        });
        add_read_benchmark("parse/readFile/" + f.label, smoke, f.size, [file](auto& sections) {
            // Takes the path and not the loaded text, so every turn reads the file again.
            return Parser::readFile(file->path, bench_variable_map(), sections);
        });
        add_read_benchmark("parse/inih/" + f.label, smoke, f.size, [file](auto& sections) {
            return inih_read(file->ini, bench_variable_map(), sections);
        });
        add_read_benchmark("parse/inih_diagnostics/" + f.label, smoke, f.size, [file](auto& sections) {
            // The last argument turns on the line for each record, which makes this a match for
            // readBuffer, where parse/inih matches the parse without it.
            return inih_read(file->ini, bench_variable_map(), sections, true);
        });
        add_read_benchmark("parse/inspect/" + f.label, smoke, f.size, [file](auto& sections) {
            return inspectBuffer(file->native.data(), file->native.size(), bench_variable_map(), sections, nullptr);
        });
        add_read_benchmark("parse/from_chars/" + f.label, smoke, f.size, [file](auto& sections) {
            return from_chars_read(file->native, bench_variable_map(), sections);
        });
        add_read_benchmark("parse/from_chars_exact/" + f.label, smoke, f.size, [file](auto& sections) {
            return from_chars_read(file->native, bench_variable_map(), sections, true);
        });
        add_read_benchmark("parse/libcsv/" + f.label, smoke, f.size, [file](auto& sections) {
            return libcsv_read(file->native, bench_variable_map(), sections);
        });
        // Built as the parser builds them: values and names at their exact size, each
        // section's vector trimmed.
        add_benchmark("parse/records_alone/" + f.label, smoke, f.size, [file](benchmark::State& state) {
            // Spreads the records evenly instead of following the real section bounds. 1005
            // records in 10 sections give 101 to a section and 10 sections; a plain 100 would
            // start an eleventh. The added 1 also keeps the remainder below from dividing by zero.
            const size_t per_section = file->records / file->sections + 1;
            for (auto _ : state) {
                std::vector<Parser::ObjectRecord> sections;
                for (size_t i = 0; i < file->record_lines.size(); ++i) {
                    if (i % per_section == 0) {
                        // The test for an empty list matters on the first turn, when there is no
                        // back() to trim.
                        if (!sections.empty()) sections.back().records.shrink_to_fit();
                        sections.emplace_back();
                    }
                    const auto& [name, count] = file->record_lines[i];
                    // Every value is 1, since only the count decides how much is allocated and
                    // filled. The name is copied because each record owns its string.
                    sections.back().records.push_back({std::string(name), std::vector<int32_t>(count, 1)});
                }
                benchmark::DoNotOptimize(sections.data());
            }
        });
        add_benchmark("parse/diagnostics/" + f.label, smoke, f.size, [file](benchmark::State& state) {
            for (auto _ : state) {
                // Builds and writes each line afresh, unlike parse/floor, which writes lines that
                // are already made.
                for (const auto& line : file->record_lines) write_diagnostic_line(line.first, line.second);
            }
        });
        // What the contract cannot go below: find every line, and one write of each
        // record's line, already made.
        add_benchmark("parse/floor/" + f.label, smoke, f.size, [file](benchmark::State& state) {
            for (auto _ : state) {
                const char* cursor = file->native.data();
                const char* end = cursor + file->native.size();
                while (cursor < end) {
                    const void* feed = memchr(cursor, '\n', static_cast<size_t>(end - cursor));
                    cursor = feed != nullptr ? static_cast<const char*>(feed) + 1 : end;
                }
                for (const std::string& line : file->diagnostic_lines) {
                    // A direct write for each record, with no stdio between, so the loop costs one
                    // system call per line.
                    benchmark::DoNotOptimize(write(2, line.data(), line.size()));
                }
            }
        });
        // The bound is strict, so a file of exactly 50 MB is left out. print_parse_rows passes the
        // same constant to skip the rows that would have no figure.
        if (f.size < kSinkFilesBelow) {
            const std::string* dir = &setup.dir;
            add_benchmark("parse/readBuffer_to_file/" + f.label, smoke, f.size, [file, dir](benchmark::State& state) {
                const std::string path = *dir + "/diagnostics.txt";
                const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
                // Keeps the old target of descriptor 2 so that it can be put back. The switch
                // affects the whole process, so it must be undone before the next benchmark runs.
                const int saved = dup(2);
                dup2(fd, 2);
                for (auto _ : state) {
                    std::vector<Parser::ObjectRecord> sections;
                    bool ok = Parser::readBuffer(file->native.data(), file->native.size(), bench_variable_map(), sections);
                    benchmark::DoNotOptimize(ok);
                    // Emptying the file and freeing the records are kept off the clock. Without
                    // the truncation the file would grow with every turn.
                    state.PauseTiming();
                    sections.clear();
                    if (ftruncate(fd, 0) != 0) state.SkipWithError("cannot empty the file");
                    // ftruncate leaves the offset where it was, so the next line would land after
                    // a hole. Descriptor 2 shares its offset with fd, so moving one moves both.
                    lseek(fd, 0, SEEK_SET);
                    state.ResumeTiming();
                }
                // Put back before fd is closed and the file removed, so that descriptor 2 does not
                // keep the deleted file open.
                dup2(saved, 2);
                close(saved);
                close(fd);
                unlink(path.c_str());
            });
            add_benchmark("parse/readBuffer_to_pipe/" + f.label, smoke, f.size, [file](benchmark::State& state) {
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
                // Leaves descriptor 2 as the only write end. With this one still open, drain would
                // never see the end and join would hang.
                close(fds[1]);
                for (auto _ : state) {
                    std::vector<Parser::ObjectRecord> sections;
                    bool ok = Parser::readBuffer(file->native.data(), file->native.size(), bench_variable_map(), sections);
                    benchmark::DoNotOptimize(ok);
                }
                dup2(saved, 2);  // closes the last write end: the reader sees the end
                close(saved);
                // Joined before its descriptor is closed, so the thread never reads from a closed
                // number. Destroying a thread that was not joined would end the program.
                drain.join();
                close(fds[0]);
            });
        }
    }
}

// cold is matched to setup.files by position, so it needs one entry for each file in the same
// order.
void print_parse_rows(const Collector& results, const Setup& setup, const std::vector<ColdParse>& cold) {
    auto t = [&](const std::string& name) { return results.seconds(name); };
    // First the comparisons that do the same work: the same records from the same
    // content, with or without the diagnostic line; then the limits and the shares.
    auto rows = [&](const std::string& what, const std::string& ours_name, const std::string& anchor,
                    const std::string& anchor_name, bool ini_syntax = false, size_t below = SIZE_MAX) {
        for (const TuningFile& f : setup.files) {
            // The default bound of SIZE_MAX keeps every file.
            if (f.size >= below) continue;
            // The prefix and the label together form the registered name, so a prefix must end in
            // its slash.
            const double ours = t(ours_name + f.label);
            const double other = t(anchor_name + f.label);
            // Each rate uses the bytes its own reader went through, so inih's is based on the ini
            // text. The ratio compares the times alone and does not depend on either size.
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
    // The anchor is the ordinary readBuffer run, so the ratio shows what the file costs over the
    // null device.
    rows("parse, diagnostic stream to a file", "parse/readBuffer_to_file/", "to `/dev/null`", "parse/readBuffer/",
         false, kSinkFilesBelow);
    rows("parse, diagnostic stream to a pipe (read at the other end)", "parse/readBuffer_to_pipe/",
         "to `/dev/null`", "parse/readBuffer/", false, kSinkFilesBelow);
    for (size_t i = 0; i < setup.files.size(); ++i) {
        const TuningFile& f = setup.files[i];
        const double warm = t("parse/readBuffer/" + f.label);
        std::string figure = format_rate(cold[i].seconds, f.size);
        // Added only to a real figure, as in "1.250 s, 80 MB/s, 900 page faults" for 100 MB. A
        // failed measurement stays a bare "n/a".
        if (cold[i].seconds >= 0) figure += ", " + std::to_string(cold[i].minor_faults) + " page faults";
        // A ratio above 1 is what a new heap costs, since the warm runs reuse memory they have
        // already touched.
        print_row("parse cold: `Parser::readBuffer` once in a fresh process", f.label, figure,
                  "warm: the same, heap reused", format_rate(warm, f.size), format_ratio(cold[i].seconds, warm));
    }
    rows(parse, "parse/readBuffer/", "limit: `memchr` line scan", "parse/memchr/");
    // Shares are given as times, not rates, because this work never reads the file's text. 30 ms
    // of a 120 ms parse shows as 0.25.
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
        // Both sides build the same sections from the same bytes, so a ratio above 1 is mostly the
        // reading of the file.
        print_row("parse: `Parser::readFile` (exported; reads the file)", f.label,
                  format_rate(t("parse/readFile/" + f.label), f.size), "`Parser::readBuffer`",
                  format_rate(t("parse/readBuffer/" + f.label), f.size),
                  format_ratio(t("parse/readFile/" + f.label), t("parse/readBuffer/" + f.label)));
    }
}

void print_parse_goals(const Collector& results, const Setup& setup) {
    auto t = [&](const std::string& name) { return results.seconds(name); };
    for (const TuningFile& f : setup.files) {
        // With 7 ms for inspectBuffer and 14 ms for the loop, the ratio is 0.50, within 0.7, and
        // the row says "yes". A benchmark that did not run gives "n/a", not "no".
        print_goal("parse without the diagnostic line / the `from_chars` loop", f.label, t("parse/inspect/" + f.label),
             t("parse/from_chars/" + f.label), 0.7);
    }
    for (const TuningFile& f : setup.files) {
        // The floor scans and writes but builds no records, so 1.6 is the room left for converting
        // and storing. 9 ms over a floor of 5 ms is 1.80, which prints "no".
        print_goal("whole parse / the floor, to `/dev/null`", f.label, t("parse/readBuffer/" + f.label),
             t("parse/floor/" + f.label), 1.6);
    }
}
