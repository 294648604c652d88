// Loading (slot 24) and block production (slot 26) against the module's own state.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "device_fakes.h"
#include "log_capture.h"
#include "sig_craft.h"
#include "smartpa_param.h"

namespace {

// Section 0 sets just a volume. Section 1 also carries CALIB_DCR, T0 and CHIP_REV, values which
// the device's own readings must override in a block. Section 2 has FLAGS 8, which is bit 3 alone,
// the bit that the calibration cases turn on.
const char kThreeSections[] =
    "[0]\n"
    "VOLUME,100\n"
    "[END]\n"
    "[1]\n"
    "VOLUME,-16777216\n"
    "CALIB_DCR,12345\n"
    "PRO_GAIN_SWITCH,1\n"
    "T0,99\n"
    "CHIP_REV,77\n"
    "EXC_PK_FILTER_PARAM,1,2,3,4,5\n"
    "[END]\n"
    "[2]\n"
    "FLAGS,8\n"
    "[END]\n";

// Copies four bytes rather than casting the pointer, so alignment does not matter. The offset must
// leave four bytes inside the block, as nothing checks it.
int32_t word(const std::vector<uint8_t>& block, size_t offset) {
    int32_t value;
    memcpy(&value, block.data() + offset, 4);
    return value;
}

std::vector<std::string> android_errors() {
    std::vector<std::string> lines;
    for (const AndroidLogLine& line : android_log_lines()) {
        // Priority 6 is Android's ERROR level.
        if (line.priority == 6) lines.push_back(line.text);
    }
    return lines;
}

// Both channels in order, without the DEBUG lines of the operations called: what the
// handlers themselves report, and where.
std::vector<std::string> outcome_lines() {
    std::vector<std::string> lines;
    for (const std::string& line : all_log_lines()) {
        // Priority 3 is Android's DEBUG level; lines with the "host:" prefix pass through
        // untouched.
        if (line.compare(0, 10, "android:3:") != 0) lines.push_back(line);
    }
    return lines;
}

// The first number counts the terminating NUL and the second does not. The result borrows the
// string's own storage, so the string has to outlive the buffer; a temporary is good only within
// the full expression that creates it.
string_buf_t text_buffer(const std::string& text) {
    return {static_cast<uint32_t>(text.size() + 1), static_cast<uint32_t>(text.size()),
            const_cast<char*>(text.c_str())};
}

// The module as the library's load leaves it, and a device that works.
void reset_module_state() {
    // The handlers keep their state in globals, so whatever is not put back here leaks into the
    // next test. Clearing initial_coeff_loaded lets the mixer be read again, and
    // default_param_block has to go with it because it holds the T0 and CHIP_REV words from the
    // earlier read.
    reset_device_fakes_to_working();
    clear_logs();
    object_records.clear();
    variable_map.clear();
    param_sig_failed = false;
    initial_coeff_loaded = false;
    default_param_block = ParamBlock{};
}

class Handlers : public ::testing::Test {
protected:
    void SetUp() override {
        reset_module_state();
        dir_ = make_scratch_dir();
        ASSERT_FALSE(dir_.empty());
        // Counted after the scratch directory exists, so that TearDown compares like with like.
        open_fds_ = open_fd_count();
    }

    void TearDown() override {
        EXPECT_EQ(open_fd_count(), open_fds_) << "a descriptor was left open";
        for (const AndroidLogLine& line : android_log_lines()) {
            EXPECT_FALSE(line.has_tag) << "no line carries a tag: " << line.text;
        }
        remove_tree(dir_);
    }

    // Two calls with the same name write to the same path, so a test that needs two files at once
    // must pass a second name.
    std::string signed_file(const std::string& text, const char* name = "tuning.txt") {
        std::string path = dir_ + "/" + name;
        EXPECT_TRUE(write_signed_file(path, text));
        return path;
    }

    int load(const std::string& path, log_callback log = capture_host_log) {
        string_buf_t unused{};
        string_buf_t param_path = text_buffer(path);
        return smartpa_load_param(&unused, &param_path, log);
    }

    // Each missing argument (or path text) is refused after the map was rebuilt, and
    // changes nothing of what the last load left.
    void expect_missing_arguments_refused(const std::string& path) {
        const bool sig_failed = param_sig_failed;
        const bool coeff_loaded = initial_coeff_loaded;
        const size_t sections = object_records.size();
        const int mixer_reads = count_calls("mixer_open");
        string_buf_t unused{};
        string_buf_t param_path = text_buffer(path);
        string_buf_t no_text{16, 0, nullptr};
        struct Case {
            const char* what;
            const string_buf_t* unused;
            const string_buf_t* param_path;
            log_callback log;
        };
        const Case kCases[] = {
            {"first argument", nullptr, &param_path, capture_host_log},
            {"param_path", &unused, nullptr, capture_host_log},
            {"param_path text", &unused, &no_text, capture_host_log},
            {"log_callback", &unused, &param_path, nullptr},
        };
        for (const Case& c : kCases) {
            SCOPED_TRACE(c.what);
            clear_logs();
            variable_map.clear();
            EXPECT_EQ(smartpa_load_param(c.unused, c.param_path, c.log), -22);
            EXPECT_EQ(variable_map.size(), variable_table.size());
            EXPECT_EQ(outcome_lines(), std::vector<std::string>{
                                           "android:6:[smartpa_param]input parameter invalid\n"});
        }
        EXPECT_EQ(param_sig_failed, sig_failed);
        EXPECT_EQ(initial_coeff_loaded, coeff_loaded);
        EXPECT_EQ(object_records.size(), sections);
        EXPECT_EQ(count_calls("mixer_open"), mixer_reads);
        clear_logs();
    }

    // Returns the handler's result and leaves the block in the caller's vector. The capacity may
    // be wrong on purpose, to test a short or an oversized buffer.
    int produce(uint8_t mode, std::vector<uint8_t>* block, uint32_t capacity = PARAM_BLOCK_SIZE) {
        kelv_task_config_t task{};
        task.task_mode = mode;
        kelv_lib_config_t lib{};
        string_buf_t info{};
        // The 0xAB filler makes bytes that the handler did not write recognisable; a zero filler
        // would look like a legitimate zeroed block.
        block->assign(capacity, 0xAB);
        data_buf_t buf{capacity, 0, block->data()};
        int rc = smartpa_parsing_param_file_by_custom_info(&task, &lib, &info, &info, &info, &buf,
                                                           capture_host_log);
        // The size starts at 0 in the buffer, so a refused call leaves size_ at 0.
        size_ = buf.size;
        return rc;
    }

    std::string dir_;
    int open_fds_ = 0;
    uint32_t size_ = 0;
};

TEST_F(Handlers, LoadStatesAndChannels) {
    const std::string good = signed_file(kThreeSections);
    // The first 64 characters hold section 0 (21 characters) and the start of section 1, cut
    // inside a name at "PRO_GA". The appended text makes that last line "PRO_GA[1", so the parse
    // stops with section 0 complete and section 1 still open.
    const std::string broken = signed_file(std::string(kThreeSections, 64) + "[1\n", "broken.txt");

    // Run before the first load, so the refusals are also seen to leave the mixer unread.
    expect_missing_arguments_refused(good);
    EXPECT_FALSE(initial_coeff_loaded);

    // The check passes and the parse succeeds.
    clear_logs();
    EXPECT_EQ(load(good), 0);
    EXPECT_FALSE(param_sig_failed);
    EXPECT_TRUE(initial_coeff_loaded);
    EXPECT_EQ(object_records.size(), 3u);
    // The two channels word the same event differently: the host gets path and size on separate
    // lines, Android gets them on one. The combined list further down pins how the channels
    // interleave.
    EXPECT_EQ(host_log_lines(), (std::vector<std::string>{
                                    "[smartpa_param]param_path = " + good + "\n",
                                    "[smartpa_param]param size = 1896\n",
                                    "[smartpa_param]parse file OK\n"}));
    EXPECT_EQ(android_errors(), (std::vector<std::string>{
                                    "[smartpa_param]param_path = " + good + ", size = 1896\n",
                                    "[smartpa_param]parse file OK\n"}));
    EXPECT_EQ(outcome_lines(), (std::vector<std::string>{
                                   "host:[smartpa_param]param_path = " + good + "\n",
                                   "android:6:[smartpa_param]param_path = " + good + ", size = 1896\n",
                                   "host:[smartpa_param]param size = 1896\n",
                                   "host:[smartpa_param]parse file OK\n",
                                   "android:6:[smartpa_param]parse file OK\n"}));
    expect_missing_arguments_refused(good);

    // The check fails: the sections stay but are flagged, nothing reaches the host.
    clear_logs();
    // The handler returns 0 even though the check failed; the outcome shows in param_sig_failed
    // and the log, not in the return code.
    EXPECT_EQ(load(dir_ + "/missing.txt"), 0);
    EXPECT_TRUE(param_sig_failed);
    EXPECT_EQ(object_records.size(), 3u);
    EXPECT_TRUE(host_log_lines().empty());
    EXPECT_EQ(android_errors().back(), "[smartpa_param]sig check fail [-2]\n");
    expect_missing_arguments_refused(good);
    EXPECT_TRUE(param_sig_failed);

    // The check passes and the parse fails after the first section.
    clear_logs();
    // A failed parse also returns 0, and it does not raise param_sig_failed, which speaks for the
    // check alone. The three earlier sections are gone, replaced by the one that was completed.
    EXPECT_EQ(load(broken), 0);
    EXPECT_FALSE(param_sig_failed);
    EXPECT_EQ(object_records.size(), 1u);
    const std::vector<std::string> lines = outcome_lines();
    // Guards the end() - 2 below. Only the last two lines are compared, so lines reported earlier
    // in the load do not matter here.
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(std::vector<std::string>(lines.end() - 2, lines.end()),
              (std::vector<std::string>{"host:[smartpa_param]parse file Fail\n",
                                        "android:6:[smartpa_param]parse file Fail\n"}));
    EXPECT_EQ(count_calls("mixer_open"), 1) << "the mixer is read once per process";
}

TEST_F(Handlers, AFailedCheckNeverReadsTheMixerAndAnEmptyFileLoadsNoSection) {
    EXPECT_EQ(load(dir_ + "/missing.txt"), 0);
    // The flag stays clear, which leaves the mixer read to a later call that gets past the check.
    EXPECT_FALSE(initial_coeff_loaded);
    EXPECT_EQ(count_calls("mixer_open"), 0);

    clear_logs();
    // Two blank lines still pass the check and count as a successful parse, so "parse file OK"
    // does not promise that a section exists.
    EXPECT_EQ(load(signed_file("\n\n")), 0);
    EXPECT_TRUE(object_records.empty());
    EXPECT_EQ(host_log_lines().back(), "[smartpa_param]parse file OK\n");
}

TEST_F(Handlers, ParsesTheBytesThatWereVerifiedEvenWhenTheFileIsSwapped) {
    const std::string path = signed_file("[0]\nVOLUME,1\n[END]\n");
    // The mixer is read between the check and the parse: swap the file right then.
    device_fakes().on_mixer_open = [&] {
        // The replacement differs in both volume and section count, so reading the file a second
        // time would give two sections and 666 instead of one section and 1. The hook fires
        // because SetUp cleared initial_coeff_loaded; with the flag set the mixer would not be
        // opened and no swap would happen.
        ASSERT_TRUE(write_bytes(path, "[0]\nVOLUME,666\n[END]\n[1]\n[END]\n"));
    };
    EXPECT_EQ(load(path), 0);
    ASSERT_EQ(object_records.size(), 1u);
    ASSERT_EQ(object_records[0].records.size(), 1u);
    EXPECT_EQ(object_records[0].records[0].values, std::vector<int32_t>{1});
}

TEST_F(Handlers, BlockRefusesMissingArgumentsAndSmallBuffers) {
    kelv_task_config_t task{};
    kelv_lib_config_t lib{};
    string_buf_t info{};
    std::vector<uint8_t> bytes(PARAM_BLOCK_SIZE, 0xAB);
    // The size of 7 is a marker: a refused call must leave it as it is, not set it to 0.
    data_buf_t buf{PARAM_BLOCK_SIZE, 7, bytes.data()};
    // Each pass nulls exactly one of the seven arguments. The three text arguments share one
    // object, which is enough since the calls are refused.
    for (int missing = 0; missing < 7; ++missing) {
        EXPECT_EQ(smartpa_parsing_param_file_by_custom_info(
                      missing == 0 ? nullptr : &task, missing == 1 ? nullptr : &lib,
                      missing == 2 ? nullptr : &info, missing == 3 ? nullptr : &info,
                      missing == 4 ? nullptr : &info, missing == 5 ? nullptr : &buf,
                      missing == 6 ? nullptr : capture_host_log),
                  -22)
            << "argument " << missing + 1;
    }
    std::vector<uint8_t> block;
    // One byte short of a block is already too small, and it is refused with a message of its own.
    EXPECT_EQ(produce(0, &block, PARAM_BLOCK_SIZE - 1), -22);
    // Seven lines come from the null arguments and one from the short buffer, in that order.
    std::vector<std::string> expected(7, "[smartpa_param]input parameter invalid\n");
    expected.push_back("[smartpa_param]data size invalid\n");
    EXPECT_EQ(android_errors(), expected);
    EXPECT_TRUE(host_log_lines().empty());
    EXPECT_EQ(size_, 0u);
    EXPECT_EQ(block, std::vector<uint8_t>(PARAM_BLOCK_SIZE - 1, 0xAB));
    EXPECT_EQ(buf.size, 7u);
    EXPECT_EQ(bytes, std::vector<uint8_t>(PARAM_BLOCK_SIZE, 0xAB));
    EXPECT_FALSE(initial_coeff_loaded);
    // The arguments are checked before the device is touched, so a refused call uses up neither
    // the mixer read nor an NVRAM read.
    EXPECT_EQ(count_calls("mixer_open") + count_calls("NVM_GetFileDesc"), 0);
}

TEST_F(Handlers, BlockOfAModeIsDefaultsSectionCalibrationAndMixerWords) {
    ASSERT_EQ(load(signed_file(kThreeSections)), 0);
    device_fakes().record_bytes = le32_bytes(26000000);
    clear_logs();

    // The second capacity has 100 spare bytes. The reported size must still be one block, and the
    // spare bytes must keep their 0xAB filler.
    for (uint32_t capacity : {PARAM_BLOCK_SIZE, PARAM_BLOCK_SIZE + 100}) {
        SCOPED_TRACE(capacity);
        std::vector<uint8_t> block;
        ASSERT_EQ(produce(1, &block, capacity), 0);
        EXPECT_EQ(size_, PARAM_BLOCK_SIZE);

        // Layers are applied in the handler's order of precedence: defaults, then the section,
        // then the device. T0 becomes 25 rather than the section's 99, and CHIP_REV 2 rather than
        // 77.
        ParamBlock expected{};  // the built-in defaults
        expected.VOLUME = -16777216;
        expected.PRO_GAIN_SWITCH = 1;
        const int32_t filter[5] = {1, 2, 3, 4, 5};
        memcpy(expected.EXC_PK_FILTER_PARAM, filter, sizeof(filter));
        expected.CALIB_DCR = 26000000;  // NVRAM wins over the section
        expected.T0 = 3 + 22;           // the mixer wins over the section
        expected.CHIP_REV = 2;
        // Comparing the whole block also catches a change to a field that section 1 does not
        // mention.
        EXPECT_EQ(memcmp(block.data(), &expected, PARAM_BLOCK_SIZE), 0);
        EXPECT_EQ(std::vector<uint8_t>(block.begin() + PARAM_BLOCK_SIZE, block.end()),
                  std::vector<uint8_t>(capacity - PARAM_BLOCK_SIZE, 0xAB));
    }
    const std::vector<std::string> one_block = {
        "host:[smartpa_param]apply param OK, mode 1\n",
        "android:6:[smartpa_param]apply param OK, mode 1\n",
        "host:[smartpa_param]data_size = 1896\n",
        "android:6:[smartpa_param]data_size = 1896\n"};
    std::vector<std::string> two_blocks = one_block;
    two_blocks.insert(two_blocks.end(), one_block.begin(), one_block.end());
    // The second block logs the same four lines as the first, so spare capacity does not show in
    // data_size.
    EXPECT_EQ(outcome_lines(), two_blocks);
    EXPECT_EQ(count_calls("NVM_GetFileDesc"), 2) << "NVRAM is read for every block";
    EXPECT_EQ(count_calls("mixer_open"), 1);
}

// Without an applied section the block starts from zeros, not from the built-in defaults, and
// still succeeds. A missing section is reported as "apply param fail", while a failed check skips
// that line altogether.
TEST_F(Handlers, BlockWithoutASectionCarriesOnlyDeviceWords) {
    struct Case {
        const char* state;
        bool sig_failed;
        uint8_t mode;
        const char* step5_line;  // null: none
    };
    const Case kCases[] = {
        {"no load yet", false, 0, "[smartpa_param]apply param fail\n"},
        {"mode beyond the sections", false, 3, "[smartpa_param]apply param fail\n"},
        {"last check failed", true, 0, nullptr},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.state);
        // Three sections give modes 0 to 2, so mode 3 is the first one beyond them. They stay
        // loaded for the last case, where mode 0 does have a section and the flag alone keeps it
        // out.
        if (c.mode == 3) {
            ASSERT_EQ(load(signed_file(kThreeSections)), 0);
        }
        // Set after the load, because a passing check clears the flag.
        param_sig_failed = c.sig_failed;
        for (int32_t calibration : {0, 31000000}) {
            clear_logs();
            device_fakes().record_bytes = le32_bytes(calibration);
            std::vector<uint8_t> block;
            ASSERT_EQ(produce(c.mode, &block), 0);
            std::vector<uint8_t> expected(PARAM_BLOCK_SIZE, 0);
            auto put = [&](size_t offset, int32_t value) { memcpy(&expected[offset], &value, 4); };
            // The expected words come from default_param_block, which the mixer read has filled by
            // the time produce() returns.
            put(offsetof(ParamBlock, T0), default_param_block.T0);
            put(offsetof(ParamBlock, CHIP_REV), default_param_block.CHIP_REV);
            // FLAGS is zero in such a block, so bit 3 is clear and a calibration of 0 brings the
            // replacement volume and gain switch, with CALIB_DCR left at 0. A nonzero calibration
            // is just stored, and volume and gain switch remain 0.
            if (calibration == 0) {
                put(offsetof(ParamBlock, VOLUME), -167772160);
                put(offsetof(ParamBlock, PRO_GAIN_SWITCH), 3);
            } else {
                put(offsetof(ParamBlock, CALIB_DCR), calibration);
            }
            EXPECT_EQ(block, expected);
            std::vector<std::string> lines;
            if (c.step5_line != nullptr) {
                lines.push_back(std::string("host:") + c.step5_line);
                lines.push_back(std::string("android:6:") + c.step5_line);
            }
            // This line goes to the host channel alone, between the section's outcome and the
            // size.
            if (calibration == 0) lines.push_back("host:[smartpa_param]amp not calibrated\n");
            lines.push_back("host:[smartpa_param]data_size = 1896\n");
            lines.push_back("android:6:[smartpa_param]data_size = 1896\n");
            EXPECT_EQ(outcome_lines(), lines);
        }
    }
}

// A calibration of 0 is handled by bit 3 of FLAGS. When it is clear, CALIB_DCR keeps what the
// defaults or the section gave, and VOLUME and PRO_GAIN_SWITCH are overridden. When it is set, the
// 0 is stored and nothing else changes. A failed read stores -1 whatever the bit says, and a
// negative value such as -5 is stored like any other.
TEST_F(Handlers, CalibrationRule) {
    struct Case {
        const char* what;
        uint8_t mode;  // 0: no FLAGS, no CALIB_DCR; 1: CALIB_DCR 12345; 2: FLAGS bit 3
        std::string record;  // the NVRAM record
        bool table_library_missing;
        int32_t calib_dcr, volume, pro_gain_switch;
        bool not_calibrated_line;
    };
    const int32_t kDefaultCalib = ParamBlock{}.CALIB_DCR;
    const Case kCases[] = {
        {"0, bit 3 clear", 0, le32_bytes(0), false, kDefaultCalib, -167772160, 3, true},
        {"0, bit 3 clear, CALIB_DCR from the section", 1, le32_bytes(0), false, 12345,
         -167772160, 3, true},
        {"0, bit 3 set", 2, le32_bytes(0), false, 0, 0, 0, false},
        {"read failed, bit 3 clear", 0, le32_bytes(0), true, -1, 100, 0, false},
        {"read failed, bit 3 set", 2, le32_bytes(0), true, -1, 0, 0, false},
        {"a value", 2, le32_bytes(-5), false, -5, 0, 0, false},
    };
    // One load serves all the cases, as a block does not alter the sections: the 12345 from mode 1
    // must not turn up in the mode 2 block that follows.
    ASSERT_EQ(load(signed_file(kThreeSections)), 0);
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        clear_logs();
        device_fakes().record_bytes = c.record;
        // Set on each pass in both directions, so a missing library in one case does not carry
        // into the next.
        device_fakes().table = c.table_library_missing ? NvramTable::kMissing : NvramTable::kComplete;
        std::vector<uint8_t> block;
        ASSERT_EQ(produce(c.mode, &block), 0);
        EXPECT_EQ(word(block, offsetof(ParamBlock, CALIB_DCR)), c.calib_dcr);
        EXPECT_EQ(word(block, offsetof(ParamBlock, VOLUME)), c.volume);
        EXPECT_EQ(word(block, offsetof(ParamBlock, PRO_GAIN_SWITCH)), c.pro_gain_switch);
        const std::vector<std::string> host_lines = host_log_lines();
        bool line = std::find(host_lines.begin(), host_lines.end(),
                              "[smartpa_param]amp not calibrated\n") != host_lines.end();
        EXPECT_EQ(line, c.not_calibrated_line);
    }
}

TEST_F(Handlers, AFailedCheckSuspendsTheSectionsUntilAPassingOne) {
    const std::string good = signed_file(kThreeSections);
    std::vector<uint8_t> block;
    ASSERT_EQ(load(good), 0);
    ASSERT_EQ(produce(0, &block), 0);
    EXPECT_EQ(word(block, offsetof(ParamBlock, VOLUME)), 100);

    ASSERT_EQ(load(dir_ + "/missing.txt"), 0);
    // Keeping the sections is why the flag matters: their count alone does not tell whether they
    // may be applied.
    EXPECT_EQ(object_records.size(), 3u) << "the sections stay in memory";
    clear_logs();
    ASSERT_EQ(produce(0, &block), 0);
    EXPECT_EQ(word(block, offsetof(ParamBlock, VOLUME)), 0) << "but none is applied";
    EXPECT_EQ(word(block, offsetof(ParamBlock, PARAM_VERSION)), 0);
    // The size is the host's one line here; neither "apply param OK" nor "apply param fail"
    // appears.
    EXPECT_EQ(host_log_lines(), std::vector<std::string>{"[smartpa_param]data_size = 1896\n"});

    // Loading the good file again clears the flag, and mode 0 gets its volume of 100 back.
    ASSERT_EQ(load(good), 0);
    ASSERT_EQ(produce(0, &block), 0);
    EXPECT_EQ(word(block, offsetof(ParamBlock, VOLUME)), 100);
}

TEST_F(Handlers, ModeIsLoggedAsANumberUpTo255) {
    std::string text;
    // Builds 256 empty sections, numbered 0 to 255, to cover the whole range of the 8-bit task
    // mode. An empty section still counts as one that can be applied.
    for (int i = 0; i < 256; ++i) text += "[" + std::to_string(i) + "]\n[END]\n";
    ASSERT_EQ(load(signed_file(text)), 0);
    ASSERT_EQ(object_records.size(), 256u);
    clear_logs();
    std::vector<uint8_t> block;
    ASSERT_EQ(produce(255, &block), 0);
    // A uint8_t put into text as a character would give a single raw byte here instead of the
    // three digits.
    EXPECT_EQ(host_log_lines().front(), "[smartpa_param]apply param OK, mode 255\n");
    EXPECT_EQ(android_errors().front(), "[smartpa_param]apply param OK, mode 255\n");
}

TEST_F(Handlers, MixerIsReadOnceAcrossBothHandlers) {
    std::vector<uint8_t> block;
    // Blocks come first this time, showing that a load is not needed to trigger the mixer read.
    // The two loads that follow find it already done.
    ASSERT_EQ(produce(0, &block), 0);
    ASSERT_EQ(produce(0, &block), 0);
    ASSERT_EQ(load(signed_file(kThreeSections)), 0);
    ASSERT_EQ(load(signed_file(kThreeSections)), 0);
    EXPECT_EQ(count_calls("mixer_open"), 1);

    // With no card the reads fail, and are not tried again either.
    reset_module_state();
    // Has to follow the reset, which puts the fakes back to a working device.
    device_fakes().have_card = false;
    ASSERT_EQ(produce(0, &block), 0);
    ASSERT_EQ(produce(0, &block), 0);
    EXPECT_EQ(count_calls("mixer_open"), 1);
    // T0 is 0 and not 22, so the offset that turns a selector of 3 into 25 is not added when the
    // read fails. CHIP_REV falls back to 1.
    EXPECT_EQ(word(block, offsetof(ParamBlock, T0)), 0);
    EXPECT_EQ(word(block, offsetof(ParamBlock, CHIP_REV)), 1);
}

}  // namespace
