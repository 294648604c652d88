// The block production through slot 26 of the real plug-in, beside the sum of its parts
// measured one by one through the same platform layers.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

#include "param_block.h"
#include "platform.h"
#include "subjects.h"

namespace {

// Handed to applyParseRecord as raw bytes in block/section_apply; it must outlive the runs, hence
// namespace scope.
const ParamBlock kDefaults{};

}  // namespace

// The plug-in through the host harness, checked once before it is timed: the load
// passes, the block carries the NVRAM record (no readiness wait, no default).
void check_plugin(const KelvPlugin& plugin, const Setup& setup) {
    // Drops older lines, so that saw_line can only match what this load logs. The return code and
    // the success line must both agree.
    clear_checked_lines();
    if (kelv_load_param(plugin, setup.files.front().path.c_str(), checking_log) != 0 ||
        !saw_line("[smartpa_param]parse file OK\n")) {
        fail("slot 24 did not load %s", setup.files.front().path.c_str());
    }
    std::vector<uint8_t> bytes(PARAM_BLOCK_SIZE);
    data_buf_t block{PARAM_BLOCK_SIZE, 0, bytes.data()};
    // Cleared again, so the apply line has to come from this call and not from an earlier one.
    clear_checked_lines();
    if (kelv_get_param_block(plugin, 0, &block, checking_log) != 0 ||
        !saw_line("[smartpa_param]apply param OK, mode 0\n")) {
        fail("slot 26 did not apply section 0");
    }
    int32_t calib_dcr;
    // Copied out with memcpy because the block is a plain byte buffer, with no int32_t object to
    // point at.
    memcpy(&calib_dcr, bytes.data() + offsetof(ParamBlock, CALIB_DCR), sizeof(calib_dcr));
    // make_setup stored 0x01A00000, which is 27262976 in decimal. Another number here means the
    // value came from somewhere other than that record, and the timings would describe a different
    // path.
    if (calib_dcr != kCalibrationValue) fail("slot 26 did not read the NVRAM record (CALIB_DCR %d)", calib_dcr);
}

// The benchmarks run after this returns and hold pointers into setup and plugin, so both must stay
// alive and setup.files must not be resized.
void register_block_benchmarks(const Setup& setup, const KelvPlugin& plugin, bool smoke) {
    const KelvPlugin* host = &plugin;
    const std::string* small_path = &setup.files.front().path;
    add_benchmark("block/slot26", smoke, 0, [host, small_path](benchmark::State& state) {
        // Loads once, outside the timed loop, so slot 26 has sections to apply. After
        // SkipWithError here the loop below makes no turns.
        if (kelv_load_param(*host, small_path->c_str(), host_log) != 0) state.SkipWithError("slot 24 failed");
        std::vector<uint8_t> bytes(PARAM_BLOCK_SIZE);
        data_buf_t block{PARAM_BLOCK_SIZE, 0, bytes.data()};
        for (auto _ : state) {
            if (kelv_get_param_block(*host, 0, &block, host_log) != 0) {
                // SkipWithError does not leave a loop that is already running, so the break is
                // needed.
                state.SkipWithError("slot 26 failed");
                break;
            }
        }
    });
    add_benchmark("block/table_library", smoke, 0, [](benchmark::State& state) {
        for (auto _ : state) {
            // Opened and closed on each turn. If some other handle keeps the library loaded,
            // dlopen only raises its reference count, and the figure is that smaller cost.
            void* table = dlopen("libcustom_nvram.so", RTLD_LAZY);
            benchmark::DoNotOptimize(dlerror());
            if (table == nullptr) {
                state.SkipWithError("libcustom_nvram.so cannot be loaded");
                break;
            }
            // DoNotOptimize keeps each lookup's result in use, so the compiler cannot drop the
            // surrounding work.
            benchmark::DoNotOptimize(dlsym(table, "iAP_CFG_CUSTOM_FILE_SMARTPA_CALIB_LID"));
            benchmark::DoNotOptimize(dlsym(table, "smartpa_calib_ConfigDefault"));
            dlclose(table);
        }
    });
    add_benchmark("block/readiness_property", smoke, 0, [](benchmark::State& state) {
        for (auto _ : state) {
            char value[PROPERTY_VALUE_MAX] = {};
            property_get("vendor.service.nvram_init", value, nullptr);
            benchmark::DoNotOptimize(strcmp(value, "Ready"));
        }
    });
    add_benchmark("block/nvram_record", smoke, 0, [](benchmark::State& state) {
        for (auto _ : state) {
            int32_t record_size = 0;
            int32_t record_count = 0;
            // The descriptor is opened and closed on every turn, so a long run does not use up the
            // process's descriptors.
            const nvram_file_handle_t record = NVM_GetFileDesc(kNvramLid, &record_size, &record_count, true);
            int32_t value = 0;
            benchmark::DoNotOptimize(read(record.fd, &value, sizeof(value)));
            NVM_CloseFileDesc(record);
            benchmark::DoNotOptimize(value);
        }
    });
    const TuningFile* small = &setup.files.front();
    add_benchmark("block/section_apply", smoke, 0, [small](benchmark::State& state) {
        std::vector<Parser::ObjectRecord> sections;
        // Parsed once, off the clock. native is read when the benchmark runs, not when it is
        // registered, so load_file must have filled it by then.
        Parser::readBuffer(small->native.data(), small->native.size(), bench_variable_map(), sections);
        uint8_t block[PARAM_BLOCK_SIZE];
        for (auto _ : state) {
            // Every turn starts from a zeroed block, so no turn can build on what the one before
            // it wrote. The clearing is part of the time.
            memset(block, 0, sizeof(block));
            bool ok = Parser::applyParseRecord(block, reinterpret_cast<const uint8_t*>(&kDefaults),
                                               PARAM_BLOCK_SIZE, bench_variable_map(), sections, 0);
            benchmark::DoNotOptimize(ok);
            benchmark::DoNotOptimize(block);
        }
    });
    add_benchmark("block/log_lines", smoke, 0, [](benchmark::State& state) {
        for (auto _ : state) {
            // The arguments are constants, so each turn formats the same text and the cost stays
            // steady.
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


void print_block_rows(const Collector& results, const Setup& setup) {
    // A benchmark that did not run yields a negative number. One missing part then makes the sum
    // and its ratio "n/a", while the slot 26 time still prints.
    auto t = [&](const std::string& name) { return results.seconds(name); };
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
    // Each part is divided by the whole call: 2 µs of an 8 µs call shows as 0.25. The parts are
    // timed separately, so the shares need not add up to 1.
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
}
