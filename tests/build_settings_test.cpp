// The build's settings: the floors read as decimal, and the note by which the plug-in's
// file records the settings it was built with, read back by the harness from any copy.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <string>

#include "hex.h"
#include "param_sig.h"
#include "plugin_file.h"
#include "plugin_under_test.h"
#include "sig_craft.h"
#include "text_parts.h"

namespace {

TEST(FloorText, IsReadAsDecimal) {
    struct Case {
        const char* text;
        bool taken;
        uint32_t value;
    };
    const Case kCases[] = {
        {"0", true, 0},          {"5", true, 5},          {"010", true, 10},
        {"4294967295", true, UINT32_MAX},                 {"000004294967295", true, UINT32_MAX},
        {"4294967296", false, 0}, {"99999999999999999999", false, 0},
        {"", false, 0},          {"0x10", false, 0},      {"1+1", false, 0},
        {" 5", false, 0},        {"5 ", false, 0},        {"-1", false, 0},
        {"+1", false, 0},        {"1e3", false, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(smartpa_is_floor_text(c.text), c.taken);
        if (c.taken) {
            EXPECT_EQ(smartpa_floor_value(c.text), c.value);
        }
    }
}

// This build's plug-in records this build's settings; the product's records the ones it
// was given, its floors as read ("010" is ten).
TEST(BuildSettingsNote, TheFileRecordsTheSettingsItWasBuiltWith) {
    PluginBuildSettings own;
    ASSERT_EQ(read_plugin_build_settings(plugin_under_test(), &own), "");
    const SigCheckSettings& build = smartpa_build_check_settings();
    EXPECT_EQ(own.product, build.scope.product);
    EXPECT_EQ(own.min_security_version, build.scope.min_security_version);
    EXPECT_EQ(own.min_key_version, build.scope.min_key_version);
    EXPECT_EQ(own.allow_unscoped, build.scope.allow_unscoped);
    EXPECT_EQ(own.require_payload_digest, build.require_payload_digest);
    const std::string own_key(reinterpret_cast<const char*>(build.root_key), SIG_KEY_SIZE);
    const std::string own_key_digest = sha256(own_key);
    EXPECT_EQ(own.root_key_sha256,
              hex_text(reinterpret_cast<const unsigned char*>(own_key_digest.data()), own_key_digest.size()));

    PluginBuildSettings product;
    ASSERT_EQ(read_plugin_build_settings(SMARTPA_PRODUCT_PLUGIN_PATH, &product), "");
    EXPECT_EQ(product.product, "alpha");
    EXPECT_EQ(product.min_security_version, 10u);
    EXPECT_EQ(product.min_key_version, 2u);
    EXPECT_FALSE(product.allow_unscoped);
    EXPECT_TRUE(product.require_payload_digest);
    EXPECT_EQ(product.root_key_sha256, own.root_key_sha256);
    EXPECT_EQ(product.nvram_table_library, "libacme_nvram_table.so");
    EXPECT_EQ(build_settings_summary(product),
              "product alpha, min_security_version 10, min_key_version 2, allow_unscoped false, "
              "require_payload_digest true, root_key_sha256 " + own.root_key_sha256 +
                  ", nvram_table_library libacme_nvram_table.so");
}

// A file without the note, or with a note that does not hold the settings whole, is told
// why; nothing is guessed for a setting it lacks.
TEST(BuildSettingsNote, AFileThatRecordsNoSettingsSaysWhy) {
    const std::string dir = make_scratch_dir();
    ASSERT_FALSE(dir.empty());
    const std::string plugin = read_bytes(SMARTPA_PRODUCT_PLUGIN_PATH);
    const std::string fifo = dir + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const size_t note = plugin.find("product=alpha");
    ASSERT_NE(note, std::string::npos);
    struct Case {
        const char* what;
        std::string bytes;  // written to a file of the scratch folder
        std::string path;   // or a path as it is
        std::string reason;
    };
    const Case kCases[] = {
        {"text", "[0]\n[END]\n", "", "it is not an ELF file"},
        {"a library without the note", read_bytes(SMARTPA_BINARY_DIR "/libcustom_nvram.so"), "",
         "it records no build settings: it is no plug-in, or one built before plug-ins recorded them"},
        {"a setting missing", replaced(plugin, "\nmin_key_version=", "\nmin_kez_version="), "",
         "its build settings lack min_key_version"},
        {"a floor that is no number", replaced(plugin, "min_security_version=10\n", "min_security_version=1x\n"), "",
         "its build settings give min_security_version as '1x'"},
        {"cut short in the note", plugin.substr(0, note), "", "it is cut short: its note segment ends at byte "},
        {"a FIFO", "", fifo, "it is not a regular file (a FIFO)"},
        {"no file", "", dir + "/missing.so", "cannot open it: No such file or directory"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        std::string path = c.path;
        if (path.empty()) {
            path = dir + "/plugin.so";
            ASSERT_TRUE(write_bytes(path, c.bytes));
        }
        PluginBuildSettings settings;
        settings.product = "untouched";
        const std::string reason = read_plugin_build_settings(path, &settings);
        EXPECT_EQ(reason.compare(0, c.reason.size(), c.reason), 0) << reason;
        EXPECT_EQ(settings.product, "untouched");
    }
    remove_tree(dir);
}

}  // namespace
