// The Linux platform layers on their own, against real files and this machine's sound
// cards, and the plug-in finding them at run time.
#include <dlfcn.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "address_sanitizer.h"
#include "kelv_harness.h"
#include "log_capture.h"
#include "platform.h"
#include "plugin_under_test.h"
#include "scoped_env.h"
#include "smartpa_param.h"


namespace {

namespace fs = std::filesystem;

// Exercises the property, NVRAM, table library and mixer layers through their C entry points, then
// the plug-in on top of them. Inputs are files, mostly written into a TempDir, and a ScopedEnv
// variable points the layer at them; the TempDir is declared first, so it outlives the setting
// that names it. Many tests compare the count of open descriptors before and after, so a leak on a
// success or failure path shows. The last test sets up properties and records together and checks
// the block that the plug-in builds from them.
const std::string kPropertyFile = std::string(SMARTPA_SOURCE_DIR) + "/tests/fixtures/device/properties";

// A fresh directory, removed with its contents when the test ends.
struct TempDir {
    fs::path path;
    // mkdtemp fills in the X's in place, so the pattern has to be a writable string, and that same
    // string then holds the directory's name. On failure the path stays empty, which the
    // destructor takes as nothing to remove.
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "smartpa-XXXXXX").string();
        path = mkdtemp(pattern.data()) != nullptr ? fs::path(pattern) : fs::path();
    }
    // The error_code overload reports a failed removal without throwing a filesystem_error, which
    // would end the process if it left a destructor.
    ~TempDir() {
        std::error_code ignored;
        if (!path.empty()) fs::remove_all(path, ignored);
    }
    // Replaces a file that already exists. The stream is a temporary, closed at the end of its
    // statement, so the bytes are in the file before the path is returned. The name may contain a
    // folder, as "nvram/46" does, but that folder must exist already.
    std::string write(const std::string& name, const std::string& bytes) const {
        const fs::path file = path / name;
        std::ofstream(file, std::ios::binary) << bytes;
        return file.string();
    }
};

// Low byte first whatever the host's byte order: 0x01984400 becomes 00 44 98 01, and -3 becomes FD
// FF FF FF. The shift works on the unsigned copy, so a negative value brings in no sign bits.
std::string le32_bytes(int32_t value) {
    std::string bytes(4, '\0');
    const uint32_t word = static_cast<uint32_t>(value);
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>(word >> (8 * i) & 0xFF);
    return bytes;
}

// F_GETFD fails on a closed descriptor. The answer holds only until another open reuses the
// number, so ask straight after the close.
bool fd_is_open(int fd) { return fcntl(fd, F_GETFD) != -1; }

// The length is what property_get returned, kept apart from the text so that a test can check one
// against the other.
struct PropertyResult {
    std::string value;
    int length;
};

// property_get into a 92-byte buffer inside a larger one, checking that nothing past the
// 92 bytes is written.
PropertyResult get_property(const char* key, const char* default_value) {
    char buffer[PROPERTY_VALUE_MAX + 16];
    // The fill serves twice: it marks the 16 guard bytes, and it makes a missing terminator show
    // up as Z's in the value.
    memset(buffer, 'Z', sizeof(buffer));
    const int length = property_get(key, buffer, default_value);
    for (size_t i = PROPERTY_VALUE_MAX; i < sizeof(buffer); ++i) {
        EXPECT_EQ(buffer[i], 'Z') << "written past the value buffer at " << i;
    }
    // strnlen stops at the end of the value buffer, so an unterminated value is still read within
    // bounds.
    return {std::string(buffer, strnlen(buffer, PROPERTY_VALUE_MAX)), length};
}

TEST(PropertiesLayer, ReadsTheFileNamedByTheEnvironment) {
    ScopedEnv file("SMARTPA_PROPERTIES", kPropertyFile.c_str());
    std::string long_value;
    for (int i = 0; i < 10; ++i) long_value += "0123456789";
    // Longer than a value can be, like the 100-character long_value: both must come back cut to
    // PROPERTY_VALUE_MAX - 1 characters, leaving room for the terminator.
    const std::string long_default(120, 'd');
    struct Case {
        const char* key;
        const char* default_value;
        std::string value;
    };
    // The rows pin the file's syntax: the first "=" ends the key, blanks on either side of it
    // count, a carriage return at the line end is dropped, the last of repeated keys wins, and an
    // empty value is the same as an unset key. Keys match whole, so neither a prefix nor a longer
    // name finds anything.
    const Case kCases[] = {
        {"vendor.service.nvram_init", nullptr, "Ready"},
        {"vendor.service.nvram_init", "ignored", "Ready"},
        {"trailing.blank", nullptr, "Ready "},
        {"crlf.value", nullptr, "Pre_Ready"},
        {"inner.equals", nullptr, "a=b"},
        {"repeated", nullptr, "second"},
        {"last.line", nullptr, "no line end"},
        {"spaced.key ", nullptr, " spaced value"},
        {"long.value", nullptr, long_value.substr(0, PROPERTY_VALUE_MAX - 1)},
        // Unset: the default, or the empty string.
        {"spaced.key", nullptr, ""},
        {"empty.value", nullptr, ""},
        {"empty.value", "fallback", "fallback"},
        {"vendor.commented", nullptr, ""},
        {"#comment.key", nullptr, ""},
        {"comment.key", "fallback", "fallback"},
        {"no equals sign here", nullptr, ""},
        {"vendor.service", nullptr, ""},
        {"vendor.service.nvram_init.more", nullptr, ""},
        {"missing.key", "fallback", "fallback"},
        {"missing.key", long_default.c_str(), long_default.substr(0, PROPERTY_VALUE_MAX - 1)},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string(c.key) + (c.default_value ? " with a default" : ""));
        const PropertyResult result = get_property(c.key, c.default_value);
        EXPECT_EQ(result.value, c.value);
        // The length is that of the text delivered, after any cut: 91 for long.value, not the 100
        // characters in the file.
        EXPECT_EQ(result.length, static_cast<int>(c.value.size()));
    }
}

TEST(PropertiesLayer, WithoutAFileEveryPropertyIsUnset) {
    const std::string missing = std::string(SMARTPA_BINARY_DIR) + "/no-such-properties-file";
    // A FIFO no one writes would stall the read for good; a folder is no file either.
    TempDir dir;
    const std::string fifo = (dir.path / "fifo").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    const std::string folder = dir.path.string();
    // A null pointer stands for the variable being unset, as opposed to set but empty.
    const char* kSettings[] = {nullptr, "", missing.c_str(), fifo.c_str(), folder.c_str()};
    for (const char* setting : kSettings) {
        SCOPED_TRACE(setting == nullptr ? "(unset)" : setting);
        ScopedEnv file("SMARTPA_PROPERTIES", setting);
        const int fds = open_fd_count();
        EXPECT_EQ(get_property("vendor.service.nvram_init", nullptr).value, "");
        EXPECT_EQ(get_property("vendor.service.nvram_init", nullptr).length, 0);
        EXPECT_EQ(get_property("vendor.service.nvram_init", "Pre_Ready").value, "Pre_Ready");
        EXPECT_EQ(get_property("vendor.service.nvram_init", "Pre_Ready").length, 9);
        EXPECT_EQ(open_fd_count(), fds);
    }
}

TEST(PropertiesLayer, EveryCallReadsTheFileAgain) {
    TempDir dir;
    const std::string path = dir.write("properties", "vendor.service.nvram_init=Starting\n");
    ScopedEnv file("SMARTPA_PROPERTIES", path.c_str());
    EXPECT_EQ(get_property("vendor.service.nvram_init", nullptr).value, "Starting");
    // The path and the variable stay as they were and only the contents change, so a value cached
    // from the first call would still read "Starting".
    dir.write("properties", "vendor.service.nvram_init=Ready\n");
    EXPECT_EQ(get_property("vendor.service.nvram_init", nullptr).value, "Ready");
}

struct OpenedRecord {
    nvram_file_handle_t handle;
    int32_t size;
    int32_t count;
};

OpenedRecord open_record(int32_t lid, bool is_read = true) {
    // Neither -7 is a size or count that a test expects, so an output the layer leaves unwritten
    // is noticed.
    OpenedRecord record{{}, -7, -7};
    record.handle = NVM_GetFileDesc(lid, &record.size, &record.count, is_read);
    return record;
}

TEST(NvramLayer, ARecordIsTheFileNamedAfterItsLid) {
    TempDir dir;
    ScopedEnv nvram_dir("SMARTPA_NVRAM_DIR", dir.path.c_str());
    struct Case {
        int32_t lid;
        std::string bytes;
    };
    // The file name is the lid in decimal, sign included, so -3 is the file "-3". Sizes of 0, 2, 4
    // and 8 bytes show that the size reported is the file's own and that an empty file is still a
    // record.
    const Case kCases[] = {
        {46, le32_bytes(0x01984400)},
        {7, "\x34\x12"},
        {123456, le32_bytes(1) + le32_bytes(2)},
        {-3, le32_bytes(-3)},
        {0, ""},
    };
    for (const Case& c : kCases) dir.write(std::to_string(c.lid), c.bytes);

    const int fds = open_fd_count();
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.lid);
        const OpenedRecord record = open_record(c.lid);
        ASSERT_GE(record.handle.fd, 0);
        EXPECT_EQ(record.size, static_cast<int32_t>(c.bytes.size()));
        EXPECT_EQ(record.count, 1);
        // Larger than the longest record, 8 bytes, so surplus bytes would be read and fail the
        // comparison.
        char read_back[16];
        const ssize_t got = read(record.handle.fd, read_back, sizeof(read_back));
        // A failed read returns -1, which as a string length would be enormous; it is turned into
        // 0 first.
        EXPECT_EQ(std::string(read_back, got > 0 ? got : 0), c.bytes);

        EXPECT_TRUE(NVM_CloseFileDesc(record.handle));
        EXPECT_FALSE(fd_is_open(record.handle.fd));
    }
    EXPECT_EQ(open_fd_count(), fds);
}

TEST(NvramLayer, NoRecordGivesNoDescriptorAndSizeZero) {
    TempDir dir;
    dir.write("46", le32_bytes(5));
    fs::create_directory(dir.path / "47");
    ASSERT_EQ(mkfifo((dir.path / "49").c_str(), 0600), 0);
    const std::string missing_dir = (dir.path / "absent").string();
    struct Case {
        const char* name;
        const char* nvram_dir;
        int32_t lid;
        bool is_read;
    };
    // Record 46 exists and is readable, so the rows that ask for it must fail through the write
    // flag or the directory setting alone.
    const Case kCases[] = {
        {"no such record", dir.path.c_str(), 48, true},
        {"record is a directory", dir.path.c_str(), 47, true},
        {"record is a FIFO", dir.path.c_str(), 49, true},
        {"write request", dir.path.c_str(), 46, false},
        {"directory unset", nullptr, 46, true},
        {"directory empty", "", 46, true},
        {"directory missing", missing_dir.c_str(), 46, true},
    };
    const int fds = open_fd_count();
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        ScopedEnv nvram_dir("SMARTPA_NVRAM_DIR", c.nvram_dir);
        alarm(20);  // an open that waits on the FIFO ends the test here
        const OpenedRecord record = open_record(c.lid, c.is_read);
        // Cancels the pending alarm, which would otherwise end the process during a later test.
        alarm(0);
        EXPECT_EQ(record.handle.fd, -1);
        EXPECT_EQ(record.size, 0);
        // The count is 1 even without a record; the size of 0 and the descriptor of -1 are what
        // tell the caller.
        EXPECT_EQ(record.count, 1);
        EXPECT_FALSE(NVM_CloseFileDesc(record.handle));
    }
    EXPECT_EQ(open_fd_count(), fds);
    EXPECT_EQ(fs::file_size(dir.path / "46"), 4u);  // a write request changed nothing
}

TEST(CustomNvramLayer, ExportsTheLidAndTheDefault) {
    const std::string path = std::string(SMARTPA_BINARY_DIR) + "/libcustom_nvram.so";
    void* library = dlopen(path.c_str(), RTLD_LAZY);
    ASSERT_NE(library, nullptr) << dlerror();
    const auto* lid = static_cast<const int32_t*>(dlsym(library, "iAP_CFG_CUSTOM_FILE_SMARTPA_CALIB_LID"));
    const auto* fallback = static_cast<const uint8_t*>(dlsym(library, "smartpa_calib_ConfigDefault"));
    ASSERT_NE(lid, nullptr);
    ASSERT_NE(fallback, nullptr);
    EXPECT_EQ(*lid, 46);
    // The default is a byte array, compared in little-endian order: 00 00 80 01. Both pointers
    // lead into the library, so they must be read before dlclose.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(fallback), 4), le32_bytes(0x01800000));
    dlclose(library);
}

TEST(AlsaMixerLayer, NoSuchCardGivesNull) {
    const bool have_card_0 = fs::exists("/proc/asound/card0");
    const int fds = open_fd_count();
    testing::internal::CaptureStderr();
    // Opened while stderr is captured but judged after the capture ends, since an ASSERT that
    // returned early would leave the capture running.
    mixer* card_0 = mixer_open(0);
    EXPECT_EQ(mixer_open(31), nullptr);
    EXPECT_EQ(mixer_open(4096), nullptr);
    EXPECT_EQ(mixer_open(UINT_MAX), nullptr);
    // alsa-lib would complain on stderr about an absent card; the layer asks first.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    if (have_card_0) {
        ASSERT_NE(card_0, nullptr);
        EXPECT_EQ(mixer_get_ctl_by_name(card_0, "No such control on any card"), nullptr);
        mixer_close(card_0);
    } else {
        EXPECT_EQ(card_0, nullptr);
    }
    EXPECT_EQ(open_fd_count(), fds);
}

// SMARTPA_MIXER's file stands in for card 0: each control's values as written, the first
// line of a name winning; a value that is no decimal int, or an element past the last, fails.
TEST(AlsaMixerLayer, AFileStandsInForCard0) {
    TempDir dir;
    // The carriage return after the first T0_SEL, the blank before the 4 and the line without "="
    // are deliberate; the rows below depend on them.
    const std::string card = dir.write("card0",
                                       "# card 0\nT0_SEL=3\r\nChip_Rev=0\nT0_SEL=9\nStereo=5,-7\nWord=x\n"
                                       "Blank= 4\nno equals sign\nSpaced Name=12\n");
    ScopedEnv mixer_file("SMARTPA_MIXER", card.c_str());
    const int fds = open_fd_count();
    mixer* card_0 = mixer_open(0);
    ASSERT_NE(card_0, nullptr);
    // An unchanged count right after opening shows that the file was read and closed within
    // mixer_open, not at mixer_close.
    EXPECT_EQ(open_fd_count(), fds) << "the file stays open";
    struct Case {
        const char* control;
        unsigned element;
        int value;
    };
    // Stereo has elements 0 and 1, so element 2 is past the end. Its -7 is a real value, distinct
    // from -EINVAL, which is -22 on Linux: a negative result alone does not mean failure here.
    const Case kCases[] = {
        {"T0_SEL", 0, 3},       {"Chip_Rev", 0, 0},      {"Stereo", 0, 5},  {"Stereo", 1, -7},
        {"Stereo", 2, -EINVAL}, {"Word", 0, -EINVAL},    {"Blank", 0, -EINVAL}, {"Spaced Name", 0, 12},
        {"T0_SEL", 1, -EINVAL},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string(c.control) + "[" + std::to_string(c.element) + "]");
        const mixer_ctl* control = mixer_get_ctl_by_name(card_0, c.control);
        ASSERT_NE(control, nullptr);
        EXPECT_EQ(mixer_ctl_get_value(control, c.element), c.value);
    }
    EXPECT_EQ(mixer_get_ctl_by_name(card_0, "no equals sign"), nullptr);
    // "Chip" is a prefix of Chip_Rev; names have to match whole.
    EXPECT_EQ(mixer_get_ctl_by_name(card_0, "Chip"), nullptr);
    mixer_close(card_0);
}

// A stand-in that cannot be read is a card that does not open, as a machine without one.
TEST(AlsaMixerLayer, AStandInThatCannotBeReadIsNoCard) {
    TempDir dir;
    const std::string fifo = (dir.path / "fifo").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& path : {(dir.path / "missing").string(), dir.path.string(), fifo}) {
        SCOPED_TRACE(path);
        ScopedEnv mixer_file("SMARTPA_MIXER", path.c_str());
        EXPECT_EQ(mixer_open(0), nullptr);
    }
}

TEST(AlsaMixerLayer, NullArgumentsFail) {
    EXPECT_EQ(mixer_get_ctl_by_name(nullptr, "T0_SEL"), nullptr);
    EXPECT_LT(mixer_ctl_get_value(nullptr, 0), 0);
    // There is no result to check: the call passes by returning.
    mixer_close(nullptr);
}

// The plug-in, loaded as the host loads it, finds the table library beside it and reads
// through the property and NVRAM layers; on this machine card 0 has no "T0_SEL".
TEST(LinuxLayers, ThePluginReadsThroughThem) {
    TempDir dir;
    const std::string properties = dir.write("properties", "vendor.service.nvram_init=Ready\n");
    const fs::path records = dir.path / "nvram";
    fs::create_directory(records);
    ScopedEnv property_file("SMARTPA_PROPERTIES", properties.c_str());
    ScopedEnv nvram_dir("SMARTPA_NVRAM_DIR", records.c_str());
    // This build's plug-in finds the table library by its run path alone; one built
    // elsewhere (SMARTPA_PLUGIN) by the library path, as on a device.
    if (getenv("SMARTPA_PLUGIN") == nullptr) {
        // With a library path set, the loader could find the table library that way and hide a
        // broken run path.
        ASSERT_EQ(getenv("LD_LIBRARY_PATH"), nullptr);
    }
#ifdef SMARTPA_ADDRESS_SANITIZER
    // The sanitizer's dlopen interceptor makes the loader search from the sanitizer's
    // runtime instead of from the plug-in, so the plug-in's $ORIGIN is lost. The table
    // library loaded here by its path is then found by its name.
    std::unique_ptr<void, int (*)(void*)> table(
        dlopen(SMARTPA_BINARY_DIR "/libcustom_nvram.so", RTLD_LAZY), dlclose);
    ASSERT_NE(table, nullptr) << dlerror();
#endif

    KelvPlugin plugin;
    std::string error;
    ASSERT_EQ(kelv_plugin_open(plugin_under_test(), &plugin, &error), 0) << error;
    struct Case {
        const char* name;
        std::optional<std::string> record;
        int32_t calib_dcr;
    };
    // The 8-byte record is all 01 bytes, so taking its first four would give 0x01010101. Getting
    // 0x01800000 instead shows that a record of the wrong size is refused whole.
    const Case kCases[] = {
        {"record of 4 bytes", le32_bytes(0x01A00000), 0x01A00000},
        {"record of 8 bytes: the table library's default", std::string(8, '\x01'), 0x01800000},
        {"no record: the table library's default", std::nullopt, 0x01800000},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // Clears the previous case's record, so that the last case really finds none.
        fs::remove(records / "46");
        if (c.record) dir.write("nvram/46", *c.record);
        clear_logs();
        uint8_t bytes[PARAM_BLOCK_SIZE] = {};
        data_buf_t block{PARAM_BLOCK_SIZE, 0, bytes};
        // No tuning file has been loaded, yet the call succeeds and the calibration is still
        // filled in.
        ASSERT_EQ(kelv_get_param_block(plugin, 0, &block, capture_host_log), 0);
        ParamBlock produced;
        memcpy(&produced, bytes, sizeof(produced));
        EXPECT_EQ(produced.CALIB_DCR, c.calib_dcr);
        // Without a "T0_SEL" control to read, these two fields keep the values of a fresh
        // ParamBlock.
        EXPECT_EQ(produced.T0, ParamBlock{}.T0);
        EXPECT_EQ(produced.CHIP_REV, ParamBlock{}.CHIP_REV);
        // The log has the value in decimal: 0x01A00000 appears as 27262976.
        const AndroidLogLine value_line =
            log_debug("[smartpa_param]calib_dcr = " + std::to_string(c.calib_dcr) + "\n");
        EXPECT_THAT(android_log_lines(), testing::Contains(value_line));
    }
    kelv_plugin_close(&plugin);
}

}  // namespace
