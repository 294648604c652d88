// The plug-in as the host sees it: the real .so, loaded and bound by the host harness.
#include <gtest/gtest.h>

#include <cstring>

#include "device_fakes.h"
#include "kelv_harness.h"
#include "log_capture.h"
#include "plugin_under_test.h"
#include "sig_craft.h"
#include "smartpa_param.h"

namespace {

// Takes the loaded library through one whole life: open, ask the versions, load a signed tuning
// file, produce a block, close, then open again. The device fakes supply the calibration record
// and the mixer, and their call counts run on across both loads of the library. The block is
// compared with one built by hand, in which device readings replace what the tuning file says.
TEST(Plugin, TypicalLife) {
    reset_device_fakes_to_working();
    device_fakes().record_bytes = le32_bytes(27000000);
    const std::string dir = make_scratch_dir();
    const std::string path = dir + "/tuning.txt";
    // VOLUME differs between the sections, so a block built from the wrong one would show.
    ASSERT_TRUE(write_signed_file(path,
                                  "[0]\nVOLUME,5\n[END]\n"
                                  "[1]\n"
                                  "VOLUME,-16777216\n"
                                  "DCB_FILT_B0,-240,-1\n"
                                  "EQ_BIQUAD_COEFF_5,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,"
                                  "19,20,21,22,23,24,25\n"
                                  "T0,7\n"
                                  "[END]\n"));

    KelvPlugin plugin;
    std::string error;
    ASSERT_EQ(kelv_plugin_open(plugin_under_test(), &plugin, &error), 0) << error;
    std::string version;
    ASSERT_EQ(kelv_get_kelv_version(plugin, &version), 0);
    EXPECT_EQ(version, "KELV_1.9.0");
    ASSERT_EQ(kelv_get_lib_version(plugin, &version), 0);
    EXPECT_EQ(version, "1.0.0");

    clear_logs();
    ASSERT_EQ(kelv_load_param(plugin, path.c_str(), capture_host_log), 0);
    EXPECT_EQ(host_log_lines().back(), "[smartpa_param]parse file OK\n");

    uint32_t size = 0;
    ASSERT_EQ(kelv_query_param_buf_size(plugin, 1, &size, capture_host_log), 0);
    ASSERT_EQ(size, PARAM_BLOCK_SIZE);
    std::vector<uint8_t> bytes(size);
    data_buf_t block{size, 0, bytes.data()};
    ASSERT_EQ(kelv_get_param_block(plugin, 1, &block, capture_host_log), 0);
    EXPECT_EQ(block.size, PARAM_BLOCK_SIZE);

    ParamBlock expected{};
    expected.VOLUME = -16777216;
    expected.DCB_FILT_B0[0] = -240;
    expected.DCB_FILT_B0[1] = -1;
    for (int i = 0; i < 25; ++i) expected.EQ_BIQUAD_COEFF_5[i] = i + 1;
    expected.CALIB_DCR = 27000000;
    // The reading, 3 + 22 = 25, replaces the 7 that the tuning file gives for T0.
    expected.T0 = 3 + 22;
    expected.CHIP_REV = 2;
    // Comparing word by word lets a failure name the byte offset of the field that differs.
    for (size_t offset = 0; offset < PARAM_BLOCK_SIZE; offset += 4) {
        int32_t got, want;
        memcpy(&got, bytes.data() + offset, 4);
        memcpy(&want, reinterpret_cast<const uint8_t*>(&expected) + offset, 4);
        EXPECT_EQ(got, want) << "word at byte " << offset;
    }
    // Loading the file and producing a block opened the mixer once between them.
    EXPECT_EQ(count_calls("mixer_open"), 1);
    kelv_plugin_close(&plugin);

    // Unloading releases the module state: a new load of the library starts afresh.
    ASSERT_EQ(kelv_plugin_open(plugin_under_test(), &plugin, &error), 0) << error;
    clear_logs();
    // Nothing has been loaded into this new instance, so the first line logged is the failure to
    // apply parameters, though the call itself still returns 0.
    ASSERT_EQ(kelv_get_param_block(plugin, 1, &block, capture_host_log), 0);
    EXPECT_EQ(host_log_lines().front(), "[smartpa_param]apply param fail\n");
    // The count includes the first life's call: one for each load of the library, so the mixer
    // reading did not survive the unload.
    EXPECT_EQ(count_calls("mixer_open"), 2);
    kelv_plugin_close(&plugin);
    remove_tree(dir);
}

}  // namespace
