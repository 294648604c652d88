// The real plug-in called from many threads in every way its concurrency rules allow
// (README, "Calling the plug-in from several threads"): queries at any time, loads one at
// a time, and block productions side by side once a first load and block have read the
// mixer. The tsan leg runs it under ThreadSanitizer, where any data race fails it. It
// has its own log sink, since the suites' log capture is not thread-safe, and reads the
// device through the Linux layers.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "kelv_harness.h"
#include "plugin_under_test.h"

namespace {

// Both logs format each line (a bad argument still shows) and drop it.
int drop_line(const char* format, va_list args) __attribute__((format(printf, 1, 0)));
int drop_line(const char* format, va_list args) {
    char line[512];
    return vsnprintf(line, sizeof(line), format, args);
}

}  // namespace

extern "C" __attribute__((visibility("default"), format(printf, 3, 4))) int __android_log_print(
    int, const char*, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int length = drop_line(format, args);
    va_end(args);
    return length;
}

namespace {

constexpr uint32_t kBlockSize = 1896;
constexpr size_t kCalibDcrOffset = 224;
constexpr int32_t kCalibration = 0x01A00000;
constexpr int kModes = 3;  // the sections of the example tuning file
const std::string kTuningFile = SMARTPA_SOURCE_DIR "/examples/tuning.txt";

void drop_host_log(const char* format, ...) {
    va_list args;
    va_start(args, format);
    drop_line(format, args);
    va_end(args);
}

using Block = std::vector<uint8_t>;

int produce(const KelvPlugin& plugin, int mode, Block* bytes) {
    bytes->assign(kBlockSize, 0);
    data_buf_t block{kBlockSize, 0, bytes->data()};
    const int rc = kelv_get_param_block(plugin, static_cast<uint8_t>(mode), &block, drop_host_log);
    return rc == 0 && block.size == kBlockSize ? 0 : -1;
}

class PluginThreads : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/smartpa-threads-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        std::ofstream(dir_ + "/properties") << "vendor.service.nvram_init=Ready\n";
        std::ofstream(dir_ + "/46", std::ios::binary)
            .write(reinterpret_cast<const char*>(&kCalibration), sizeof(kCalibration));
        setenv("SMARTPA_PROPERTIES", (dir_ + "/properties").c_str(), 1);
        setenv("SMARTPA_NVRAM_DIR", dir_.c_str(), 1);
        std::string error;
        ASSERT_EQ(kelv_plugin_open(plugin_under_test(), &plugin_, &error), 0) << error;
    }

    void TearDown() override {
        kelv_plugin_close(&plugin_);
        unsetenv("SMARTPA_PROPERTIES");
        unsetenv("SMARTPA_NVRAM_DIR");
        unlink((dir_ + "/properties").c_str());
        unlink((dir_ + "/46").c_str());
        rmdir(dir_.c_str());
    }

    std::string dir_;
    KelvPlugin plugin_;
};

TEST_F(PluginThreads, QueriesAnytimeAndBlocksSideBySideAfterTheFirst) {
    std::atomic<bool> stop{false};
    std::atomic<int> queries{0}, query_faults{0};
    std::vector<std::thread> askers;
    for (int i = 0; i < 2; ++i) {
        askers.emplace_back([&] {
            std::string version;
            uint32_t size = 0;
            while (!stop) {
                const bool ok =
                    kelv_get_lib_version(plugin_, &version) == 0 && version == "1.0.0" &&
                    kelv_get_kelv_version(plugin_, &version) == 0 && version == "KELV_1.9.0" &&
                    kelv_query_param_buf_size(plugin_, 1, &size, drop_host_log) == 0 &&
                    size == kBlockSize;
                if (!ok) ++query_faults;
                ++queries;
            }
        });
    }

    // The first load and the first block of each mode, one at a time, while the queries
    // run: the first block reads the mixer.
    ASSERT_EQ(kelv_load_param(plugin_, kTuningFile.c_str(), drop_host_log), 0);
    std::array<Block, kModes> expected;
    for (int mode = 0; mode < kModes; ++mode) {
        ASSERT_EQ(produce(plugin_, mode, &expected[mode]), 0);
        int32_t calibration;
        memcpy(&calibration, expected[mode].data() + kCalibDcrOffset, sizeof(calibration));
        EXPECT_EQ(calibration, kCalibration) << "the NVRAM record was not read";
    }
    EXPECT_NE(expected[0], expected[1]) << "the modes' sections were not applied";

    // Then blocks side by side; between two rounds, another load while none is produced.
    constexpr int kProducers = 4, kBlocksEach = 60;
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        if (round > 0) {
            ASSERT_EQ(kelv_load_param(plugin_, kTuningFile.c_str(), drop_host_log), 0);
        }
        std::atomic<int> block_faults{0};
        std::vector<std::thread> producers;
        for (int p = 0; p < kProducers; ++p) {
            producers.emplace_back([&, p] {
                Block block;
                for (int i = 0; i < kBlocksEach; ++i) {
                    const int mode = (p + i) % kModes;
                    if (produce(plugin_, mode, &block) != 0 || block != expected[mode]) {
                        ++block_faults;
                    }
                }
            });
        }
        for (std::thread& producer : producers) producer.join();
        EXPECT_EQ(block_faults, 0);
    }

    stop = true;
    for (std::thread& asker : askers) asker.join();
    EXPECT_GT(queries, 0);
    EXPECT_EQ(query_faults, 0);
}

}  // namespace
