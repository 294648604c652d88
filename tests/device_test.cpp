// The calibration read and the mixer read, through the fakes of tests/fakes/: every path,
// its log lines, the platform calls in order, and what is left open afterwards.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/time.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "device.h"
#include "device_fakes.h"
#include "log_capture.h"
#include "nvram_table.h"
#include "smartpa_param.h"


namespace {

using Calls = std::vector<std::string>;
using Lines = std::vector<AndroidLogLine>;

// Each string must match what the fakes record for a platform call, letter for letter, as the
// tests compare whole call lists. The sleep is 100000 microseconds, so ten failing tries stand for
// about a second of waiting.
const std::string kDlopen = "dlopen libcustom_nvram.so";
const std::string kDlerror = "dlerror";
const std::string kReadReadiness = "property_get vendor.service.nvram_init";
const std::string kSleep = "usleep 100000";
const std::string kOpenRecord = "NVM_GetFileDesc " + std::to_string(kTestCalibLid);
const std::string kCloseRecord = "NVM_CloseFileDesc";
const std::string kDlclose = "dlclose";

const AndroidLogLine kEnter = log_debug("[smartpa_param]smartpa_get_nv_calib_dcr ++\n");
// Expected only when a value was found: a call that gives up with -1 ends on its error line
// without this one.
const AndroidLogLine kLeave = log_debug("[smartpa_param]smartpa_get_nv_calib_dcr --\n");
const AndroidLogLine kNotReady = log_error("[smartpa_param]nvram ready over retry cnt\n");
const AndroidLogLine kSizeMismatch =
    log_error("[smartpa_param]result size is not match , use default\n");
const AndroidLogLine kNoLid = log_error("smartpa_get_nv_calib_dcr get file_lid fail\n");
const AndroidLogLine kNoDefault = log_error("smartpa_get_nv_calib_dcr smartpa_default_data is NULL\n");

AndroidLogLine value_line(int32_t value) {
    return log_debug("[smartpa_param]calib_dcr = " + std::to_string(value) + "\n");
}

// The lines of a call that had a value; mismatch tells whether the record was refused.
Lines value_lines(int32_t value, bool mismatch = false) {
    Lines lines{kEnter};
    if (mismatch) lines.push_back(kSizeMismatch);
    lines.push_back(value_line(value));
    lines.push_back(kLeave);
    return lines;
}

// The loader calls and readiness tries of a call: failing_tries property reads each
// followed by a sleep, then one more read that finds the service ready (unless the wait
// ran out).
Calls opening_calls(int failing_tries, bool ready) {
    // dlerror follows dlopen even when the load succeeds. With 4 failing tries and ready set the
    // list has 2 + 4 * 2 + 1 = 11 entries; with 10 and not ready it has 22.
    Calls calls{kDlopen, kDlerror};
    for (int i = 0; i < failing_tries; ++i) {
        calls.push_back(kReadReadiness);
        calls.push_back(kSleep);
    }
    if (ready) calls.push_back(kReadReadiness);
    return calls;
}

Calls concat(Calls first, const Calls& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

// Runs each test on freshly reset fakes and logs, and puts default_param_block back afterwards,
// since it is process-wide and the mixer test changes it. Tests that loop over rows call
// start_case for each row, because SetUp runs once per test, and expect_all_released at the end of
// each.
class DeviceTest : public testing::Test {
protected:
    void SetUp() override {
        saved_block_ = default_param_block;
        start_case();
    }

    void TearDown() override { default_param_block = saved_block_; }

    // Fresh fakes and logs, the built-in defaults in default_param_block, and the
    // descriptor count to compare with when the case ends.
    void start_case() {
        reset_device_fakes();
        clear_logs();
        default_param_block = ParamBlock{};
        // Taken last, before the case opens anything of its own; what a test opens later must be
        // closed again before expect_all_released.
        fds_before_ = open_fd_count();
    }

    // Nothing the case opened is still open, and the record went back as handed out.
    void expect_all_released() {
        const DeviceFakes& fakes = device_fakes();
        EXPECT_EQ(fakes.open_tables, 0);
        EXPECT_EQ(fakes.open_records, 0);
        EXPECT_EQ(fakes.open_mixers, 0);
        EXPECT_TRUE(fakes.handle_returned_intact);
        EXPECT_TRUE(fakes.mixer_calls_on_open_mixer);
        EXPECT_EQ(open_fd_count(), fds_before_);
    }

    // Sets up a ready service and a 4-byte record holding value.
    static void ready_record(int32_t value) {
        // A single entry is enough for repeated reads: the tests need the last one to keep
        // answering. The record's size and count stay as the reset left them, and have to come to
        // 4 bytes.
        device_fakes().readiness = {"Ready"};
        device_fakes().record_bytes = le32_bytes(value);
    }

private:
    ParamBlock saved_block_;
    int fds_before_ = 0;
};

TEST_F(DeviceTest, ReadyServiceAndGoodRecordGiveTheRecordsValue) {
    ready_record(0x01984400);
    EXPECT_EQ(smartpa_get_nv_calib_dcr(), 0x01984400);

    const DeviceFakes& fakes = device_fakes();
    EXPECT_EQ(fakes.calls, concat(opening_calls(0, true), {kOpenRecord, kCloseRecord, kDlclose}));
    EXPECT_EQ(fakes.dlopen_flags, std::vector<int>{RTLD_LAZY});
    // The property is read with a null default, so an unset one arrives as an empty string.
    EXPECT_FALSE(fakes.property_default_given);
    // Both out-parameters must be 0 when the record is opened, so a service that sets neither
    // leaves a length of 0 rather than stack garbage.
    EXPECT_EQ(fakes.size_on_entry, std::vector<int32_t>{0});
    EXPECT_EQ(fakes.count_on_entry, std::vector<int32_t>{0});
    EXPECT_EQ(fakes.opened_for_reading, std::vector<bool>{true});
    EXPECT_EQ(fakes.offset_at_close, std::vector<off_t>{4});
    EXPECT_EQ(android_log_lines(), value_lines(0x01984400));
    EXPECT_TRUE(host_log_lines().empty());
    expect_all_released();
}

TEST_F(DeviceTest, ReadinessWait) {
    using Readiness = std::vector<std::optional<std::string>>;
    struct Case {
        const char* name;
        Readiness readiness;
        int failing_tries;
        bool ready;
    };
    // 205 characters, more than the 91 that property_get can hand over, so the comparison sees a
    // cut value starting with Ready and must still refuse it.
    const std::string long_value = "Ready" + std::string(200, 'x');
    // Only the exact texts Ready and Pre_Ready count. A list shorter than the tries goes on with
    // its last entry, so one "ready" stands for ten refusals; in the last row the eleventh entry
    // would be accepted but is never asked for.
    const Case kCases[] = {
        {"Ready at once", {"Ready"}, 0, true},
        {"Pre_Ready at once", {"Pre_Ready"}, 0, true},
        {"ready at the fifth try", {std::nullopt, "", "Starting", "Ready ", "Ready"}, 4, true},
        {"Pre_Ready at the tenth try", {"", "", "", "", "", "", "", "", "", "Pre_Ready"}, 9, true},
        {"unset", {std::nullopt}, 10, false},
        {"empty", {""}, 10, false},
        {"lower case", {"ready"}, 10, false},
        {"trailing blank", {"Ready "}, 10, false},
        {"further character", {"Ready!"}, 10, false},
        {"Pre_Ready with lower case", {"Pre_ready"}, 10, false},
        {"prefix of Ready", {"Read"}, 10, false},
        {"long value", {long_value}, 10, false},
        {"ready only at an eleventh try", {"", "", "", "", "", "", "", "", "", "", "Ready"}, 10, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        start_case();
        device_fakes().readiness = c.readiness;
        // A good record is there in every row, so getting the default after the wait shows that
        // the record was not used.
        device_fakes().record_bytes = le32_bytes(0x01900000);

        if (c.ready) {
            EXPECT_EQ(smartpa_get_nv_calib_dcr(), 0x01900000);
            EXPECT_EQ(device_fakes().calls,
                      concat(opening_calls(c.failing_tries, true), {kOpenRecord, kCloseRecord, kDlclose}));
            EXPECT_EQ(android_log_lines(), value_lines(0x01900000));
        } else {
            EXPECT_EQ(smartpa_get_nv_calib_dcr(), kTestCalibDefault);
            // Ten reads and ten sleeps, then the default without opening the record.
            EXPECT_EQ(device_fakes().calls, concat(opening_calls(10, false), {kDlclose}));
            EXPECT_EQ(android_log_lines(),
                      (Lines{kEnter, kNotReady, value_line(kTestCalibDefault), kLeave}));
        }
        expect_all_released();
    }
}

// A record is accepted when size times count equals the number of bytes actually read, and at most
// 4 bytes are taken. Anything else gives the default and a mismatch line.
TEST_F(DeviceTest, RecordLengthAndContent) {
    struct Case {
        const char* name;
        int32_t record_size;
        int32_t record_count;
        std::string bytes;
        RecordDescriptor descriptor;
        bool accepted;       // the record's value rather than the default
        int32_t value;       // when accepted
        off_t bytes_taken;   // how far the read went into a readable record
    };
    const std::string four = le32_bytes(0x12345678);
    // The second word is there to be left unread: 8 bytes are claimed and 4 are taken, so the
    // default answers although the first word looks good.
    const std::string eight = four + le32_bytes(0x0BADF00D);
    const RecordDescriptor readable = RecordDescriptor::kReadable;
    // Short records fill the low bytes and leave the rest 0, so 34 12 reads as 0x1234. A stored -1
    // returns the same number as a failed call; the value and leave lines tell them apart. Without
    // a descriptor even a claimed length of 0 is refused, because a failed read gives -1 and not
    // 0, unlike the empty record, where 0 bytes are expected and 0 are read.
    const Case kCases[] = {
        {"4 bytes", 4, 1, four, readable, true, 0x12345678, 4},
        {"4 bytes as 2 records of 2", 2, 2, four, readable, true, 0x12345678, 4},
        {"2 bytes are the low bytes", 2, 1, "\x34\x12", readable, true, 0x1234, 2},
        {"1 byte", 1, 1, "\xF0", readable, true, 0xF0, 1},
        {"stored 0", 4, 1, le32_bytes(0), readable, true, 0, 4},
        {"stored negative value", 4, 1, le32_bytes(-2), readable, true, -2, 4},
        {"stored -1", 4, 1, le32_bytes(-1), readable, true, -1, 4},
        {"empty record reads nothing and matches", 0, 1, "", readable, true, 0, 0},
        {"8 bytes", 8, 1, eight, readable, false, 0, 4},
        {"4 bytes claimed, 2 there", 4, 1, "\x34\x12", readable, false, 0, 2},
        {"negative size: nothing read", -4, 1, four, readable, false, 0, 0},
        {"negative count: nothing read", 4, -1, four, readable, false, 0, 0},
        // 0x40000001 * 4 wraps to 4 in 32 bits; the real length is over 4 GiB.
        {"length beyond 32 bits", 0x40000001, 4, four, readable, false, 0, 4},
        {"INT_MAX records of INT_MAX bytes", INT_MAX, INT_MAX, four, readable, false, 0, 4},
        {"descriptor refuses reads", 4, 1, "", RecordDescriptor::kWriteOnly, false, 0, -1},
        {"no descriptor", 0, 1, "", RecordDescriptor::kNone, false, 0, -1},
        {"no descriptor, 4 bytes claimed", 4, 1, "", RecordDescriptor::kNone, false, 0, -1},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        start_case();
        device_fakes().readiness = {"Ready"};
        device_fakes().record_size = c.record_size;
        device_fakes().record_count = c.record_count;
        device_fakes().record_bytes = c.bytes;
        device_fakes().descriptor = c.descriptor;

        const int32_t expected = c.accepted ? c.value : kTestCalibDefault;
        EXPECT_EQ(smartpa_get_nv_calib_dcr(), expected);
        EXPECT_EQ(android_log_lines(), value_lines(expected, !c.accepted));
        // The record is closed once, whatever the read gave, before the library.
        EXPECT_EQ(device_fakes().calls,
                  concat(opening_calls(0, true), {kOpenRecord, kCloseRecord, kDlclose}));
        // Only a readable descriptor has a meaningful offset; for the others the bytes_taken
        // column is a filler.
        if (c.descriptor == readable) {
            EXPECT_EQ(device_fakes().offset_at_close, std::vector<off_t>{c.bytes_taken});
        }
        expect_all_released();
    }
}

// The library may lack either symbol, and each is needed only on its own path: the LID to open the
// record, the default once the wait or the length check has failed. So a missing default does no
// harm beside a good record, while a missing LID on a ready service ends the call with -1 even
// though a default is present.
TEST_F(DeviceTest, TableLibraryFailures) {
    struct Case {
        const char* name;
        NvramTable table;
        std::vector<std::optional<std::string>> readiness;
        int32_t record_size;
        int32_t value;
        Calls calls;
        Lines lines;
    };
    const Calls timeout = concat(opening_calls(10, false), {kDlclose});
    const Case kCases[] = {
        {"missing LID symbol, default present", NvramTable::kDefaultOnly, {"Ready"}, 4, -1,
         concat(opening_calls(0, true), {kDlclose}), {kEnter, kNoLid}},
        // After the wait runs out the LID is never looked up: the default alone answers.
        {"missing LID symbol after the wait ran out", NvramTable::kDefaultOnly, {std::nullopt}, 4,
         kTestCalibDefault, timeout, {kEnter, kNotReady, value_line(kTestCalibDefault), kLeave}},
        {"missing default after the wait ran out", NvramTable::kLidOnly, {std::nullopt}, 4, -1,
         timeout, {kEnter, kNotReady, kNoDefault}},
        {"missing default after a length mismatch", NvramTable::kLidOnly, {"Ready"}, 8, -1,
         concat(opening_calls(0, true), {kOpenRecord, kCloseRecord, kDlclose}),
         {kEnter, kSizeMismatch, kNoDefault}},
        {"LID-only library with a good record", NvramTable::kLidOnly, {"Ready"}, 4, 77,
         concat(opening_calls(0, true), {kOpenRecord, kCloseRecord, kDlclose}), value_lines(77)},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        start_case();
        device_fakes().table = c.table;
        device_fakes().readiness = c.readiness;
        device_fakes().record_size = c.record_size;
        device_fakes().record_bytes = le32_bytes(77) + le32_bytes(78);

        EXPECT_EQ(smartpa_get_nv_calib_dcr(), c.value);
        EXPECT_EQ(device_fakes().calls, c.calls);
        EXPECT_EQ(android_log_lines(), c.lines);
        expect_all_released();
    }
}

// The default value lives in the same library, so without it there is nothing to fall back on and
// the call returns -1.
TEST_F(DeviceTest, MissingTableLibraryEndsAtOnce) {
    struct Case {
        std::optional<std::string> load_error;
        std::string message;
    };
    const Case kCases[] = {
        {"libcustom_nvram.so: cannot open shared object file: No such file or directory",
         "smartpa_get_nv_calib_dcr(), dlopen fail! (libcustom_nvram.so: cannot open shared object "
         "file: No such file or directory)\n"},
        {std::nullopt, "smartpa_get_nv_calib_dcr(), dlopen fail! (unknown error)\n"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.message);
        start_case();
        device_fakes().table = NvramTable::kMissing;
        device_fakes().load_error = c.load_error;
        device_fakes().readiness = {"Ready"};

        EXPECT_EQ(smartpa_get_nv_calib_dcr(), -1);
        // No property read, no record, nothing to close.
        EXPECT_EQ(device_fakes().calls, (Calls{kDlopen, kDlerror}));
        EXPECT_EQ(android_log_lines(), (Lines{kEnter, log_error(c.message)}));
        expect_all_released();
    }
}

// No value is cached between calls. The fakes are not reset in between, so their call list holds
// both sequences one after the other.
TEST_F(DeviceTest, EveryCallReadsAgain) {
    ready_record(100);
    EXPECT_EQ(smartpa_get_nv_calib_dcr(), 100);
    device_fakes().record_bytes = le32_bytes(200);
    EXPECT_EQ(smartpa_get_nv_calib_dcr(), 200);

    const Calls one_call = concat(opening_calls(0, true), {kOpenRecord, kCloseRecord, kDlclose});
    EXPECT_EQ(device_fakes().calls, concat(one_call, one_call));
    expect_all_released();
}

// The signal test runs on one thread: an interval timer interrupts the read, and the
// record's bytes are written by the signal handler itself, only at the fifth alarm.
constexpr int kAlarmsBeforeRecord = 5;
const unsigned char kInterruptedRecord[4] = {0x67, 0x45, 0x23, 0x01};
// Shared between the handler and the test body; volatile sig_atomic_t is the type a handler may
// write while the interrupted code reads it.
volatile sig_atomic_t alarms_caught = 0;
// A handler gets only the signal number, so the pipe's write end reaches it through this variable,
// set before the alarms start.
int record_write_fd = -1;

void write_record_at_fifth_alarm(int) {
    // Tested for equality, so later alarms write nothing more. write is among the calls allowed in
    // a signal handler.
    if (++alarms_caught == kAlarmsBeforeRecord) {
        // Fails with EPIPE (SIGPIPE ignored) if the read has already given up.
        ssize_t ignored = write(record_write_fd, kInterruptedRecord, sizeof(kInterruptedRecord));
        (void)ignored;
    }
}

// Called when the fake hands out the record, so no alarm falls into the loading and readiness
// steps. The first alarm comes after 2000 microseconds and then one every 2000, which puts the
// fifth at about 10 ms.
void start_alarms(int) {
    const itimerval every_2_ms = {{0, 2000}, {0, 2000}};
    setitimer(ITIMER_REAL, &every_2_ms, nullptr);
}

// A host may catch signals without SA_RESTART; a signal while the read waits must not
// turn a good record into the default.
TEST_F(DeviceTest, ReadInterruptedBySignalIsRetried) {
    struct sigaction action = {};
    action.sa_handler = write_record_at_fifth_alarm;  // no SA_RESTART: the read sees EINTR
    sigemptyset(&action.sa_mask);
    struct sigaction previous_alarm = {};
    ASSERT_EQ(sigaction(SIGALRM, &action, &previous_alarm), 0);
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction previous_pipe = {};
    ASSERT_EQ(sigaction(SIGPIPE, &ignore, &previous_pipe), 0);
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);

    // Only the readiness matters here: kGiven makes the record's descriptor the pipe's read end,
    // which is empty with its write end open, so the read blocks until the handler writes.
    ready_record(0);
    device_fakes().descriptor = RecordDescriptor::kGiven;
    device_fakes().given_fd = pipe_fds[0];
    device_fakes().on_record_handed_out = start_alarms;
    record_write_fd = pipe_fds[1];
    alarms_caught = 0;

    const int32_t value = smartpa_get_nv_calib_dcr();
    const itimerval stop = {};
    // The timer stops before the old SIGALRM action returns; in the other order a late alarm could
    // end the process.
    setitimer(ITIMER_REAL, &stop, nullptr);
    sigaction(SIGALRM, &previous_alarm, nullptr);
    sigaction(SIGPIPE, &previous_pipe, nullptr);
    // The write end belongs to the test. The read end is not closed here: it has to be closed
    // through the record handle, or the descriptor count below differs.
    close(pipe_fds[1]);

    EXPECT_EQ(value, 0x01234567);
    EXPECT_GE(alarms_caught, kAlarmsBeforeRecord);
    EXPECT_EQ(android_log_lines(), value_lines(0x01234567));
    expect_all_released();
}

// T0_SEL is read first and Chip_Rev only after it gave a usable value, so a failure at T0_SEL
// leaves both words at their defaults, while one at Chip_Rev keeps the T0 already stored. A
// missing control is logged; a negative reading ends the work without a line. The mixer is closed
// on every path that opened it.
TEST_F(DeviceTest, MixerCoefficients) {
    using Controls = std::map<std::string, std::vector<int>>;
    const AndroidLogLine open_fail = log_error("[smartpa_param]mixer open fail\n");
    const AndroidLogLine ctl_fail = log_error("[smartpa_param]mixer_ctl open fail\n");
    // The line shows the control's raw value, not the stored one: a reading of 3 logs 3 and stores
    // 25.
    auto t0_line = [](int value) {
        return log_debug("[smartpa_param]t0 coeff [" + std::to_string(value) + "]\n");
    };
    auto chip_rev_line = [](int value) {
        return log_debug("[smartpa_param]chip_rev [" + std::to_string(value) + "]\n");
    };
    const std::string open = "mixer_open 0";
    const std::string find_t0 = "mixer_get_ctl_by_name T0_SEL";
    const std::string read_t0 = "mixer_ctl_get_value T0_SEL 0";
    const std::string find_chip_rev = "mixer_get_ctl_by_name Chip_Rev";
    const std::string read_chip_rev = "mixer_ctl_get_value Chip_Rev 0";
    const std::string close = "mixer_close";

    struct Case {
        const char* name;
        bool have_card;
        Controls controls;
        int32_t t0;
        int32_t chip_rev;
        Lines lines;
        Calls calls;
    };
    const ParamBlock defaults;
    // T0 is the reading plus 22: 0 gives 22, 1 gives 23, 3 gives 25. INT_MAX - 1 plus 22 passes
    // INT_MAX by 21 and has to wrap to INT_MIN + 20. Chip_Rev is stored unchanged, and further
    // elements of a control are ignored.
    const Case kCases[] = {
        {"no card 0", false, {{"T0_SEL", {3}}, {"Chip_Rev", {2}}}, defaults.T0, defaults.CHIP_REV,
         {open_fail}, {open}},
        {"T0_SEL missing", true, {{"Chip_Rev", {2}}}, defaults.T0, defaults.CHIP_REV, {ctl_fail},
         {open, find_t0, close}},
        {"T0_SEL reads -1", true, {{"T0_SEL", {-1}}, {"Chip_Rev", {2}}}, defaults.T0,
         defaults.CHIP_REV, {}, {open, find_t0, read_t0, close}},
        {"T0_SEL reads -22", true, {{"T0_SEL", {-22}}, {"Chip_Rev", {2}}}, defaults.T0,
         defaults.CHIP_REV, {}, {open, find_t0, read_t0, close}},
        {"Chip_Rev missing", true, {{"T0_SEL", {3}}}, 25, defaults.CHIP_REV, {t0_line(3), ctl_fail},
         {open, find_t0, read_t0, find_chip_rev, close}},
        {"Chip_Rev reads negative", true, {{"T0_SEL", {3}}, {"Chip_Rev", {-5}}}, 25,
         defaults.CHIP_REV, {t0_line(3)}, {open, find_t0, read_t0, find_chip_rev, read_chip_rev, close}},
        {"T0_SEL 0, Chip_Rev 0", true, {{"T0_SEL", {0}}, {"Chip_Rev", {0}}}, 22, 0,
         {t0_line(0), chip_rev_line(0)},
         {open, find_t0, read_t0, find_chip_rev, read_chip_rev, close}},
        {"T0_SEL 3, Chip_Rev 2", true, {{"T0_SEL", {3}}, {"Chip_Rev", {2}}}, 25, 2,
         {t0_line(3), chip_rev_line(2)},
         {open, find_t0, read_t0, find_chip_rev, read_chip_rev, close}},
        {"element 0 only", true, {{"T0_SEL", {1, 7}}, {"Chip_Rev", {4, 9, 9}}}, 23, 4,
         {t0_line(1), chip_rev_line(4)},
         {open, find_t0, read_t0, find_chip_rev, read_chip_rev, close}},
        {"T0_SEL near INT_MAX wraps", true, {{"T0_SEL", {INT_MAX - 1}}, {"Chip_Rev", {INT_MAX}}},
         INT_MIN + 20, INT_MAX, {t0_line(INT_MAX - 1), chip_rev_line(INT_MAX)},
         {open, find_t0, read_t0, find_chip_rev, read_chip_rev, close}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        start_case();
        device_fakes().have_card = c.have_card;
        device_fakes().controls = c.controls;

        // Called directly and not through the module's once-only guard, so that each row reads the
        // mixer again.
        smartpa_get_initial_coeff();
        EXPECT_EQ(default_param_block.T0, c.t0);
        EXPECT_EQ(default_param_block.CHIP_REV, c.chip_rev);
        EXPECT_EQ(android_log_lines(), c.lines);
        EXPECT_EQ(device_fakes().calls, c.calls);
        ParamBlock others = default_param_block;  // no other word changes
        others.T0 = defaults.T0;
        others.CHIP_REV = defaults.CHIP_REV;
        EXPECT_EQ(memcmp(&others, &defaults, sizeof(ParamBlock)), 0);
        expect_all_released();
    }
}

}  // namespace
