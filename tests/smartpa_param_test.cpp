// Binding and the three query handlers.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstring>

#include "kelv_harness.h"
#include "log_capture.h"
#include "plugin_under_test.h"
#include "smartpa_param.h"

namespace {

// One buffer capacity with the return code, length and bytes a version handler must leave behind.
struct VersionCase {
    uint32_t capacity;
    int result;
    uint32_t length;
    const char* text;  // what the buffer holds afterwards; "~" bytes were not touched
};

// Both version queries share one signature, so this loop checks either of them against its own
// table.
void run_version_cases(int (*handler)(string_buf_t*), const VersionCase* cases, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        const VersionCase& c = cases[i];
        SCOPED_TRACE("capacity " + std::to_string(c.capacity));
        char text[16];
        // The fill makes a written byte tell itself from an untouched one. Sixteen bytes hold the
        // longest answer, ten characters and a terminator, with room to spare.
        memset(text, '~', sizeof(text));
        // The odd starting length shows whether the handler stores its own, even when that is 0.
        // Capacity 0 comes with a null pointer, so a handler that writes there crashes.
        string_buf_t buf{c.capacity, 12345, c.capacity == 0 ? nullptr : text};
        EXPECT_EQ(handler(&buf), c.result);
        EXPECT_EQ(buf.length, c.length);
        EXPECT_EQ(std::string(text, strlen(c.text)), c.text);
        // The conditional takes the whole || as its test: '~' for capacity 0 or a refusal,
        // otherwise the terminator. At capacity 3 the text "1." fills bytes 0 and 1, and byte 2
        // must be zero.
        EXPECT_EQ(text[strlen(c.text)], c.capacity == 0 || c.result == -61 ? '~' : '\0');
    }
    EXPECT_EQ(handler(nullptr), -22);
}

// A short buffer is no error here: capacity 5 yields four characters and a terminator, and
// capacity 0 succeeds with length 0.
TEST(Versions, LibraryVersionIsCutToCapacity) {
    clear_logs();
    const VersionCase kCases[] = {
        {0, 0, 0, "~~~~~~"},
        {3, 0, 2, "1."},
        {5, 0, 4, "1.0."},
        {6, 0, 5, "1.0.0"},
        {10, 0, 5, "1.0.0"},
        {11, 0, 5, "1.0.0"},
    };
    run_version_cases(smartpa_get_lib_version, kCases, std::size(kCases));
    EXPECT_TRUE(all_log_lines().empty());
}

// This query refuses instead of cutting: ten characters and the terminator need 11 bytes, so 10
// gives -61, length 0 and an untouched buffer.
TEST(Versions, InterfaceVersionNeedsElevenBytes) {
    clear_logs();
    const VersionCase kCases[] = {
        {0, -61, 0, "~~~~~~"},
        {3, -61, 0, "~~~"},
        {5, -61, 0, "~~~~~"},
        {6, -61, 0, "~~~~~~"},
        {10, -61, 0, "~~~~~~~~~~"},
        {11, 0, 10, "KELV_1.9.0"},
    };
    run_version_cases(smartpa_kelv_get_kelv_version, kCases, std::size(kCases));
    EXPECT_TRUE(all_log_lines().empty());
}

// Each round passes null for one of the seven parameters and valid values for the other six.
TEST(SizeQuery, RefusesEachMissingArgument) {
    kelv_task_config_t task{};
    kelv_lib_config_t lib{};
    string_buf_t info{};
    for (int missing = 0; missing < 7; ++missing) {
        SCOPED_TRACE("argument " + std::to_string(missing + 1) + " null");
        clear_logs();
        // The 77 must survive a refusal, so the result is not written before the arguments are
        // checked.
        uint32_t size = 77;
        int rc = smartpa_query_param_buf_size_by_custom_info(
            missing == 0 ? nullptr : &task, missing == 1 ? nullptr : &lib,
            missing == 2 ? nullptr : &info, missing == 3 ? nullptr : &info,
            missing == 4 ? nullptr : &info, missing == 5 ? nullptr : &size,
            missing == 6 ? nullptr : capture_host_log);
        EXPECT_EQ(rc, -22);
        EXPECT_EQ(size, 77u);
        // The host's logger stays silent even in the rounds that supply it; the refusal goes to
        // the Android log.
        EXPECT_TRUE(host_log_lines().empty());
        EXPECT_EQ(android_log_lines(),
                  std::vector<AndroidLogLine>{log_error("[smartpa_param]input parameter invalid\n")});
    }
}

TEST(SizeQuery, AlwaysReports1896ToTheHostOnly) {
    kelv_lib_config_t lib{};
    string_buf_t info{};
    // The modes include both ends of the uint8_t field, and the size depends on none of them.
    for (int mode : {0, 1, 255}) {
        clear_logs();
        kelv_task_config_t task{};
        task.task_mode = static_cast<uint8_t>(mode);
        uint32_t size = 0;
        EXPECT_EQ(smartpa_query_param_buf_size_by_custom_info(&task, &lib, &info, &info, &info,
                                                              &size, capture_host_log),
                  0);
        EXPECT_EQ(size, 1896u);
        EXPECT_EQ(host_log_lines(), std::vector<std::string>{"[smartpa_param]buf_size = 1896\n"});
        EXPECT_TRUE(android_log_lines().empty());
    }
}

TEST(Binding, FillsTheFiveSlotsOfTheRealPluginAndNoOther) {
    KelvPlugin plugin;
    std::string error;
    ASSERT_EQ(kelv_plugin_open(plugin_under_test(), &plugin, &error), 0) << error;
    EXPECT_TRUE(kelv_plugin_host_slots_untouched(plugin));
    // This copy is the reference for the second binding further down.
    const kelv_lib_api_t first = plugin.api;
    for (void* slot : {reinterpret_cast<void*>(first.get_lib_version),
                       reinterpret_cast<void*>(first.load_param),
                       reinterpret_cast<void*>(first.query_param_buf_size_by_custom_info),
                       reinterpret_cast<void*>(first.parsing_param_file_by_custom_info),
                       reinterpret_cast<void*>(first.get_kelv_version)}) {
        EXPECT_NE(slot, nullptr);
        // A slot still equal to one of the 30 sentinels would be one the binding had not filled.
        for (int s = 0; s < 30; ++s) EXPECT_NE(slot, kelv_host_sentinel(s));
    }

    // Binding again stores the same five values.
    auto bind = reinterpret_cast<void (*)(kelv_lib_api_t*)>(
        dlsym(plugin.handle, "dynamic_link_kelv_assign_lib_fp"));
    ASSERT_NE(bind, nullptr);
    bind(&plugin.api);
    // The whole table is compared, so a second binding may not disturb the other slots either.
    EXPECT_EQ(memcmp(&plugin.api, &first, sizeof(first)), 0);

    std::string version;
    EXPECT_EQ(kelv_get_lib_version(plugin, &version), 0);
    EXPECT_EQ(version, "1.0.0");
    EXPECT_EQ(kelv_get_kelv_version(plugin, &version), 0);
    EXPECT_EQ(version, "KELV_1.9.0");
    uint32_t size = 0;
    EXPECT_EQ(kelv_query_param_buf_size(plugin, 1, &size, capture_host_log), 0);
    EXPECT_EQ(size, 1896u);
    // Closing comes last because the calls above go through the plugin's table.
    kelv_plugin_close(&plugin);
}

}  // namespace
