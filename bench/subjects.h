// The subjects the benchmarks measure, a file each: the parse (parse_bench.cpp), the
// signature check (sig_check_bench.cpp), the load through the real plug-in
// (load_bench.cpp) and the block production (block_bench.cpp). Each checks what it
// measures once before it is timed, registers its benchmarks and prints its rows.
#pragma once

#include <string>
#include <vector>

#include "bench_support.h"
#include "kelv_harness.h"

// --- the parse

struct ColdParse {
    double seconds = -1;  // the best of three fresh processes; negative when none ran
    long minor_faults = 0;
};

// Fills the file's record lines and the parser's diagnostic lines from
// Parser::readBuffer, and fails unless every peer builds the same records from it.
void check_parse(TuningFile& file);

// "smartpa_bench --cold-parse FILE": one parse in this fresh process; prints its seconds
// and minor page faults.
int cold_parse_child(const char* path);
ColdParse measure_cold_parse(const std::string& path);

void register_parse_benchmarks(const Setup& setup, bool smoke);
void print_parse_rows(const Collector& results, const Setup& setup, const std::vector<ColdParse>& cold);
void print_parse_goals(const Collector& results, const Setup& setup);

// --- the signature check

// Fails unless the plug-in's check and the lower bound's both verify the file.
void check_sig_check(const TuningFile& file, const std::string& root_key);
void register_sig_check_benchmarks(const Setup& setup, bool smoke);
void print_sig_check_rows(const Collector& results, const Setup& setup);

// --- the load through slot 24

struct PeakMemory {
    bool measured = false;
    long peak_growth = 0;   // bytes the load added to the process's peak resident set
    size_t records_held = 0;  // heap bytes still in use after it: the parsed sections
};

// "smartpa_bench --peak-memory WARM_FILE FILE": a load of FILE after one of WARM_FILE, in
// this fresh process; prints the growth of its peak resident set and of its heap.
int peak_memory_child(const char* warm_path, const char* path);
PeakMemory measure_peak_memory(const std::string& warm_path, const std::string& path);

void register_load_benchmarks(const Setup& setup, const KelvPlugin& plugin, bool smoke);
void print_load_rows(const Collector& results, const Setup& setup);
void print_peak_rows(const Setup& setup, const PeakMemory& peak);
void print_load_goals(const Setup& setup, const PeakMemory& peak);

// --- the block production through slot 26

// Fails unless the plug-in loads the smallest file and its block carries the NVRAM record.
void check_plugin(const KelvPlugin& plugin, const Setup& setup);
void register_block_benchmarks(const Setup& setup, const KelvPlugin& plugin, bool smoke);
void print_block_rows(const Collector& results, const Setup& setup);
