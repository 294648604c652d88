// The signature check: every step's message and code from small crafted files, the
// boundaries, tampering walked byte by byte, truncation, special files, files of 2 GiB
// and more, what the check holds in memory and when it releases it, the payload binding
// and the forgery it stops, and the verified bytes handed over.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>

#include "address_sanitizer.h"
#include "log_capture.h"
#include "param_sig.h"
#include "sig_craft.h"
#include "sig_io_fakes.h"

#ifdef SMARTPA_REQUIRE_PAYLOAD_DIGEST
constexpr bool kRequireDigest = true;
#else
constexpr bool kRequireDigest = false;
#endif

namespace {

using Lines = std::vector<AndroidLogLine>;
using MaybeFile = std::optional<std::string>;

const std::string kParam = "[0]\nVOLUME,5\n[END]\n";
constexpr off_t kTwoGiB = off_t{1} << 31;
constexpr off_t kFourGiB = off_t{1} << 32;

AndroidLogLine error(const std::string& text) { return log_error("[smartpa_param]" + text + "\n"); }
AndroidLogLine debug(const std::string& text) { return log_debug("[smartpa_param]" + text + "\n"); }
AndroidLogLine read_ok(size_t bytes) {
    return debug("smartpa_param_sig_check read msg successfully, ret = " + std::to_string(bytes));
}

const Lines kSignatureFails = {error("rsa_verify result [0]"), error("user info sig fail")};
const Lines kSizeFails = {error("data size is not match")};
const Lines kCrcFails = {error("data crc is not match")};

Lines opening(const std::string& path) {
    return {debug("smartpa_param_sig_check ++"), debug("file path = " + path)};
}

Lines joined(Lines head, const Lines& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

// The four bytes that, appended to prefix, bring the CRC to target. The CRC is linear:
// four bytes X after a state s give the state that four zero bytes give after s ^ X, so
// X is s ^ (target run back through 32 zero bits).
std::string crc_restoring_bytes(const std::string& prefix, uint32_t target) {
    const uint32_t state = crc32_mpeg2(prefix);
    uint32_t before = target;
    for (int bit = 0; bit < 32; ++bit) {
        before = (before & 1) != 0 ? ((before ^ 0x04C11DB7u) >> 1) | 0x80000000u : before >> 1;
    }
    const uint32_t x = state ^ before;
    return {static_cast<char>(x >> 24), static_cast<char>(x >> 16), static_cast<char>(x >> 8),
            static_cast<char>(x)};
}

// The payload of sig as it stands, swapped for the digest of other_param and four bytes
// that keep the signed CRC: the forgery a CRC-only binding allows, with no key at all.
std::string forge_payload(const std::string& sig, const std::string& other_param) {
    const size_t payload_offset = SIG_FIXED_SIZE + get_le(sig, SIG_EXTRA_A_SIZE_OFFSET, 4) +
                                  get_le(sig, SIG_EXTRA_B_SIZE_OFFSET, 4);
    const std::string forged_start = sha256(other_param);
    const std::string forged = sig.substr(0, payload_offset) + forged_start +
                               crc_restoring_bytes(forged_start,
                                                   get_le(sig, SIG_PAYLOAD_CRC_OFFSET, 4));
    return forged;
}

// Writes a valid signature file for param whose extra area A is gap zero bytes, left as a
// hole: a file of any length that costs the disk almost nothing.
void write_sig_with_gap(const std::string& path, const std::string& param, off_t gap) {
    std::string sig = sig_layout({param});
    put_le(sig, SIG_EXTRA_A_SIZE_OFFSET, static_cast<uint32_t>(gap), 4);
    put_le(sig, SIG_TOTAL_SIZE_OFFSET, static_cast<uint32_t>(sig.size() + gap), 4);
    sign_user_info(sig);
    sign_header(sig);
    const std::string payload = sig.substr(SIG_FIXED_SIZE);
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(pwrite(fd, sig.data(), SIG_FIXED_SIZE, 0), off_t(SIG_FIXED_SIZE));
    EXPECT_EQ(pwrite(fd, payload.data(), payload.size(), off_t(SIG_FIXED_SIZE) + gap),
              off_t(payload.size()));
    close(fd);
}

class SigCheck : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = make_scratch_dir();
        param_ = dir_ + "/tuning.txt";
        sig_ = param_ + ".sig";
        fds_ = open_fd_count();
    }

    void TearDown() override {
        disarm_io_faults();
        EXPECT_EQ(open_fd_count(), fds_) << "a file descriptor was left open";
        remove_tree(dir_);
    }

    // Writes the files given (nullopt: that file is absent) and runs the check.
    int check(const MaybeFile& param, const MaybeFile& sig, VerifiedBytes* verified = nullptr) {
        unlink(param_.c_str());
        unlink(sig_.c_str());
        if (param) {
            EXPECT_TRUE(write_bytes(param_, *param));
        }
        if (sig) {
            EXPECT_TRUE(write_bytes(sig_, *sig));
        }
        return check_files(verified);
    }

    int check_files(VerifiedBytes* verified = nullptr) {
        clear_logs();
        const int rc = smartpa_param_sig_check(param_.c_str(), verified);
        EXPECT_EQ(open_fd_count(), fds_) << "a file descriptor was left open";
        return rc;
    }

    Lines failure(const Lines& errors) const { return joined(opening(param_), errors); }
    Lines success(size_t param_size) const {
        return joined(opening(param_), {read_ok(param_size), debug("smartpa_param_sig_check --")});
    }

    std::string dir_, param_, sig_;
    int fds_ = 0;
};

TEST(Crc32Mpeg2, MatchesTheCatalogue) {
    const unsigned char kDigits[] = "123456789";
    EXPECT_EQ(smartpa_crc32_mpeg2(kDigits, 9), 0x0376E6E7u);
    EXPECT_EQ(smartpa_crc32_mpeg2(kDigits, 0), 0xFFFFFFFFu);  // no final XOR
}

TEST_F(SigCheck, AcceptsAValidPairAndHandsOverTheBytesItHashed) {
    VerifiedBytes verified;
    ASSERT_EQ(check(kParam, make_sig({kParam}), &verified), 0);
    EXPECT_EQ(android_log_lines(), success(kParam.size()));
    ASSERT_NE(verified.data, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(verified.data.get()), verified.size), kParam);

    // The one-argument form keeps its contract.
    clear_logs();
    EXPECT_EQ(smartpa_param_sig_check(param_.c_str()), 0);
    EXPECT_EQ(android_log_lines(), success(kParam.size()));
}

TEST_F(SigCheck, AcceptsAnEmptyParameterFile) {
    VerifiedBytes verified;
    ASSERT_EQ(check("", make_sig({""}), &verified), 0);
    EXPECT_EQ(android_log_lines(), success(0));
    EXPECT_EQ(verified.size, 0u);
}

TEST_F(SigCheck, TheDevelopmentCertificateVouchesForTheDevelopmentUserKey) {
    const std::string cert = read_bytes(SMARTPA_SOURCE_DIR "/keys/dev/user.cert");
    ASSERT_EQ(cert.size(), SIG_USER_INFO_SIZE + SIG_SIGNATURE_SIZE);
    std::string sig = sig_layout({kParam});
    sig.replace(SIG_USER_INFO_OFFSET, cert.size(), cert);
    sign_header(sig);
    EXPECT_EQ(check(kParam, sig), 0);
}

TEST_F(SigCheck, ReadsEachFileUntilItsWholeLengthHasArrived) {
    const std::string param(1000, 'p');
    for (bool on_param : {false, true}) {
        SCOPED_TRACE(on_param ? "parameter file" : "signature file");
        write_bytes(param_, param);
        write_bytes(sig_, make_sig({param, 1, "extra", "", "tail"}));
        arm_io_fault(on_param ? param_ : sig_, IoFault::kReadsInPieces);
        EXPECT_EQ(check_files(), 0);
        EXPECT_GT(armed_reads(), on_param ? 2 * 1000 / 7 : 2 * 640 / 7);
        EXPECT_EQ(android_log_lines(), success(param.size()));
    }
}

// Every way the check can fail, each from a valid pair with one thing changed.
struct FailureCase {
    const char* name;
    std::function<void(MaybeFile& param, MaybeFile& sig)> change;
    IoFault fault;
    bool fault_on_param;
    int rc;
    Lines errors;
};

std::string resigned(std::string sig, size_t offset, uint32_t value, int width = 4) {
    put_le(sig, offset, value, width);
    sign_header(sig);
    return sig;
}

TEST_F(SigCheck, EachFailingStepHasItsMessageAndCode) {
    const auto unchanged = [](MaybeFile&, MaybeFile&) {};
    const auto recipe = [](std::function<void(SigRecipe&)> edit) {
        return [edit](MaybeFile&, MaybeFile& sig) {
            SigRecipe s{kParam};
            edit(s);
            sig = make_sig(s);
        };
    };
    const auto header_field = [](size_t offset, std::function<uint32_t(uint32_t)> value) {
        return [offset, value](MaybeFile&, MaybeFile& sig) {
            sig = resigned(*sig, offset, value(get_le(*sig, offset, 4)));
        };
    };
    const std::string read_failed = "smartpa_param_sig_check read msg failed";
    const FailureCase kCases[] = {
        {"no signature file", [](MaybeFile&, MaybeFile& s) { s.reset(); }, IoFault::kNone, false,
         -2, {error("sig or param file not exist")}},
        {"no parameter file", [](MaybeFile& p, MaybeFile&) { p.reset(); }, IoFault::kNone, false,
         -2, {error("sig or param file not exist")}},
        {"the signature file cannot be opened", unchanged, IoFault::kOpenFails, false, -2,
         {error("could open param sig file")}},
        {"a signature file of 639 bytes", [](MaybeFile&, MaybeFile& s) { s->resize(639); },
         IoFault::kNone, false, -22, {error("param sig size less than header")}},
        {"an empty signature file", [](MaybeFile&, MaybeFile& s) { s->clear(); }, IoFault::kNone,
         false, -22, {error("param sig size less than header")}},
        {"the seek to the signature file's end fails", unchanged, IoFault::kSeekEndFails, false,
         -22, {error("param sig size less than header")}},
        {"the seek to the signature file's start fails", unchanged, IoFault::kSeekSetFails, false,
         -22, {error("seek set fail")}},
        {"a read of the signature file fails", unchanged, IoFault::kReadFails, false, -1,
         {error(read_failed)}},
        {"the signature file ends before its length", unchanged, IoFault::kReadEndsEarly, false,
         -5, {error(read_failed)}},
        // The fixed part is checked before the rest is read, so its refusal comes first.
        {"a read past byte 640 fails, the fixed part passes", unchanged,
         IoFault::kReadFailsPastFixedPart, false, -1, {error(read_failed)}},
        {"a read past byte 640 fails, the fixed part's sizes are refused",
         header_field(SIG_TOTAL_SIZE_OFFSET, [](uint32_t v) { return v + 1; }),
         IoFault::kReadFailsPastFixedPart, false, -22, kSizeFails},
        {"header_version 257", recipe([](SigRecipe& s) { s.header_version = 257; }), IoFault::kNone,
         false, -22, {error("not supported header version")}},
        {"header_version 65535", recipe([](SigRecipe& s) { s.header_version = 65535; }),
         IoFault::kNone, false, -22, {error("not supported header version")}},
        {"user_info signed by the user key, not the root key",
         [](MaybeFile&, MaybeFile& s) {
             s = sig_layout({kParam});
             sign_user_info(*s, dev_user_key());
             sign_header(*s);
         },
         IoFault::kNone, false, -22, kSignatureFails},
        {"the header signed by the root key, not the certified user key",
         [](MaybeFile&, MaybeFile& s) { sign_header(*s, dev_root_key()); }, IoFault::kNone,
         false, -22, kSignatureFails},
        {"a certified user key that does not decode",
         [](MaybeFile&, MaybeFile& s) {
             s = sig_layout({kParam});
             s->replace(SIG_USER_KEY_OFFSET, SIG_KEY_SIZE, SIG_KEY_SIZE, '\xff');
             sign_user_info(*s);
             sign_header(*s);
         },
         IoFault::kNone, false, -22, {error("pub_key fail"), error("user info sig fail")}},
        {"payload_size 31", header_field(SIG_PAYLOAD_SIZE_OFFSET, [](uint32_t) { return 31; }),
         IoFault::kNone, false, -22, kSizeFails},
        {"payload_size 31 in a file whose sizes and CRC agree",
         [](MaybeFile&, MaybeFile& s) {
             s->resize(s->size() - 1);
             const std::string payload = s->substr(SIG_FIXED_SIZE);
             put_le(*s, SIG_TOTAL_SIZE_OFFSET, static_cast<uint32_t>(s->size()), 4);
             put_le(*s, SIG_PAYLOAD_SIZE_OFFSET, 31, 4);
             put_le(*s, SIG_PAYLOAD_CRC_OFFSET, crc32_mpeg2(payload), 4);
             s->replace(SIG_PAYLOAD_SHA256_OFFSET, 32, sha256(payload));
             sign_header(*s);
         },
         IoFault::kNone, false, -22, kSizeFails},
        {"total_size one more than the file's length",
         header_field(SIG_TOTAL_SIZE_OFFSET, [](uint32_t v) { return v + 1; }), IoFault::kNone,
         false, -22, kSizeFails},
        {"total_size one less than the file's length",
         header_field(SIG_TOTAL_SIZE_OFFSET, [](uint32_t v) { return v - 1; }), IoFault::kNone,
         false, -22, kSizeFails},
        {"extra_a_size one more than the file holds",
         header_field(SIG_EXTRA_A_SIZE_OFFSET, [](uint32_t v) { return v + 1; }), IoFault::kNone,
         false, -22, kSizeFails},
        {"areas whose sizes wrap round to total_size in 32 bits",
         [](MaybeFile&, MaybeFile& s) {
             put_le(*s, SIG_EXTRA_A_SIZE_OFFSET, 0x80000000u, 4);
             *s = resigned(*s, SIG_EXTRA_B_SIZE_OFFSET, 0x80000000u);
         },
         IoFault::kNone, false, -22, kSizeFails},
        {"payload_crc one off",
         header_field(SIG_PAYLOAD_CRC_OFFSET, [](uint32_t v) { return v ^ 1; }), IoFault::kNone,
         false, -22, kCrcFails},
        {"a marked header whose payload digest is another",
         header_field(SIG_PAYLOAD_SHA256_OFFSET, [](uint32_t v) { return v ^ 1; }),
         IoFault::kNone, false, -22, {error("payload digest not match")}},
        {"the parameter file cannot be opened", unchanged, IoFault::kOpenFails, true, -2,
         {error("open param file fail")}},
        {"the seek to the parameter file's end fails", unchanged, IoFault::kSeekEndFails, true,
         -22, {error("smartpa_param_sig_check seek end fail")}},
        {"the seek to the parameter file's start fails", unchanged, IoFault::kSeekSetFails, true,
         -22, {error("smartpa_param_sig_check seek set fail")}},
        {"a read of the parameter file fails", unchanged, IoFault::kReadFails, true, -1,
         {error(read_failed)}},
        {"the parameter file ends before its length", unchanged, IoFault::kReadEndsEarly, true, -5,
         {error(read_failed)}},
        {"a parameter file other than the one signed",
         [](MaybeFile& p, MaybeFile&) { p = kParam + " "; }, IoFault::kNone, false, -22,
         {read_ok(kParam.size() + 1), error("param digest not match")}},
    };
    for (const FailureCase& c : kCases) {
        SCOPED_TRACE(c.name);
        MaybeFile param = kParam;
        MaybeFile sig = make_sig({kParam});
        c.change(param, sig);
        if (c.fault != IoFault::kNone) {
            arm_io_fault(c.fault_on_param ? param_ : sig_, c.fault);
        }
        VerifiedBytes verified;
        EXPECT_EQ(check(param, sig, &verified), c.rc);
        EXPECT_EQ(android_log_lines(), failure(c.errors));
        EXPECT_EQ(verified.data, nullptr);
        disarm_io_faults();
    }
}

TEST_F(SigCheck, AMissingFileIsFoundBeforeAnyFileIsOpened) {
    write_bytes(param_, kParam);
    arm_io_fault(param_, IoFault::kReadsInPieces);  // watches the opens of the parameter file
    EXPECT_EQ(check_files(), -2);
    EXPECT_EQ(armed_opens(), 0);

    unlink(param_.c_str());
    write_bytes(sig_, make_sig({kParam}));
    arm_io_fault(sig_, IoFault::kReadsInPieces);
    EXPECT_EQ(check_files(), -2);
    EXPECT_EQ(armed_opens(), 0);
    EXPECT_EQ(android_log_lines(), failure({error("sig or param file not exist")}));
}

TEST_F(SigCheck, Boundaries) {
    struct Case {
        const char* name;
        SigRecipe recipe;
    };
    const Case kAccepted[] = {
        {"header_version 256", {kParam, 256}},
        {"header_version 0", {kParam, 0}},
        {"a payload of the digest alone (payload_size 32)", {kParam}},
        {"a payload with more bytes after the digest", {kParam, 1, "", "", "more bytes"}},
        {"both extra areas", {kParam, 1, "area A", "area B!", "tail"}},
    };
    for (const Case& c : kAccepted) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(check(kParam, make_sig(c.recipe)), 0);
        EXPECT_EQ(android_log_lines(), success(kParam.size()));
    }

    // 640 bytes pass the length test of the fixed part; no file that short can hold
    // consistent sizes.
    std::string sig = make_sig({kParam});
    sig.resize(640);
    EXPECT_EQ(check(kParam, resigned(sig, SIG_TOTAL_SIZE_OFFSET, 640)), -22);
    EXPECT_EQ(android_log_lines(), failure(kSizeFails));
}

TEST_F(SigCheck, TamperingWithAnySignedByteIsRefused) {
    const std::string sig = make_sig({kParam, 1, "A", "B", "tail"});
    for (size_t offset = 0; offset < SIG_FIXED_SIZE; ++offset) {
        for (unsigned char change : {0x01, 0x80}) {
            SCOPED_TRACE("byte " + std::to_string(offset) + " ^ " + std::to_string(change));
            std::string tampered = sig;
            tampered[offset] = static_cast<char>(tampered[offset] ^ change);
            const bool version_too_high =
                get_le(tampered, SIG_HEADER_VERSION_OFFSET, 2) > SIG_MAX_HEADER_VERSION;
            EXPECT_EQ(check(kParam, tampered), -22);
            EXPECT_EQ(android_log_lines(),
                      failure(version_too_high ? Lines{error("not supported header version")}
                                               : kSignatureFails));
        }
    }
}

TEST_F(SigCheck, ExtraAreasAreFreeButThePayloadAndParameterFileAreBound) {
    const std::string extra_a = "area A bytes", extra_b = "area B", tail = "payload tail";
    const std::string sig = make_sig({kParam, 1, extra_a, extra_b, tail});
    const size_t payload_offset = SIG_FIXED_SIZE + extra_a.size() + extra_b.size();
    ASSERT_EQ(sig.size(), payload_offset + 32 + tail.size());
    for (size_t offset = SIG_FIXED_SIZE; offset < sig.size(); ++offset) {
        SCOPED_TRACE("signature file byte " + std::to_string(offset));
        std::string changed = sig;
        changed[offset] = static_cast<char>(~changed[offset]);
        const bool in_payload = offset >= payload_offset;
        EXPECT_EQ(check(kParam, changed), in_payload ? -22 : 0);
        EXPECT_EQ(android_log_lines(), in_payload ? failure(kCrcFails) : success(kParam.size()));
    }
    for (size_t offset = 0; offset < kParam.size(); ++offset) {
        SCOPED_TRACE("parameter file byte " + std::to_string(offset));
        std::string changed = kParam;
        changed[offset] = static_cast<char>(changed[offset] ^ 0x20);
        EXPECT_EQ(check(changed, sig), -22);
        EXPECT_EQ(android_log_lines(),
                  failure({read_ok(kParam.size()), error("param digest not match")}));
    }
}

TEST_F(SigCheck, ASignatureFileCutShortIsRefused) {
    const std::string sig = make_sig({kParam, 1, "A", "B", "tail"});
    for (size_t length = 0; length < sig.size(); ++length) {
        SCOPED_TRACE("cut to " + std::to_string(length) + " bytes");
        EXPECT_EQ(check(kParam, sig.substr(0, length)), -22);
        EXPECT_EQ(android_log_lines(),
                  failure(length < SIG_FIXED_SIZE ? Lines{error("param sig size less than header")}
                                                  : kSizeFails));
    }
}

// Sparse files: the lengths are real, the disk holds almost nothing.
TEST_F(SigCheck, FilesOfTwoGibibytesOrMoreAreRefused) {
    struct Case {
        const char* name;
        bool signature_file;
        off_t length;
    };
    // Past 4 GiB the low 32 bits of the length are those of the valid start of the file:
    // taken as a 32-bit length they would verify that start and ignore the rest.
    const std::string sig = make_sig({kParam});
    const Case kCases[] = {
        {"signature file of 2 GiB", true, kTwoGiB},
        {"signature file of 4 GiB and its valid start", true, kFourGiB + off_t(sig.size())},
        {"parameter file of 2 GiB", false, kTwoGiB},
        {"parameter file of 4 GiB and its valid start", false, kFourGiB + off_t(kParam.size())},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        write_bytes(param_, kParam);
        write_bytes(sig_, sig);
        ASSERT_EQ(truncate((c.signature_file ? sig_ : param_).c_str(), c.length), 0);
        EXPECT_EQ(check_files(), -22);
        EXPECT_EQ(android_log_lines(),
                  failure({c.signature_file ? error("param sig size less than header")
                                            : error("smartpa_param_sig_check seek end fail")}));
    }
}

// The peak size of this process's address space (VmPeak), in KiB; -1 when unknown.
long peak_address_space_kib() {
    FILE* status = fopen("/proc/self/status", "re");
    if (status == nullptr) return -1;
    long kib = -1;
    char line[256];
    while (kib < 0 && fgets(line, sizeof(line), status) != nullptr) {
        if (sscanf(line, "VmPeak: %ld kB", &kib) != 1) kib = -1;
    }
    fclose(status);
    return kib;
}

// The check run in a forked child, whose resources are its own: its peaks of resident
// size and address space and, when address_space is given, a limit on its address space.
struct ChildCheck {
    bool reported = false;        // the child ran the check and reported back
    bool limit_enforced = true;   // an emulator may not pass the limit on
    int rc = 0;
    bool lines_as_expected = false;  // when not, the child printed its lines
    long resident_growth_kib = 0;    // growth of the peak resident size during the check
    long address_space_growth_kib = 0;  // and of the peak address space: memory allocated,
                                        // whether or not it was touched
};

ChildCheck check_in_child(const std::string& param_path, const Lines& expected,
                          rlim_t address_space = RLIM_INFINITY) {
    int report[2];
    if (pipe(report) != 0) return {};
    const pid_t pid = fork();
    if (pid == 0) {
        ChildCheck result;
        result.reported = true;
        if (address_space != RLIM_INFINITY) {
            const rlimit limit{address_space, address_space};
            setrlimit(RLIMIT_AS, &limit);
            void* probe = malloc(static_cast<size_t>(address_space));
            result.limit_enforced = probe == nullptr;
            free(probe);
        }
        if (result.limit_enforced) {
            clear_logs();
            rusage before{}, after{};
            const long address_space_before = peak_address_space_kib();
            getrusage(RUSAGE_SELF, &before);
            result.rc = smartpa_param_sig_check(param_path.c_str());
            getrusage(RUSAGE_SELF, &after);
            result.resident_growth_kib = after.ru_maxrss - before.ru_maxrss;
            result.address_space_growth_kib = peak_address_space_kib() - address_space_before;
            result.lines_as_expected = android_log_lines() == expected;
            if (!result.lines_as_expected) {
                for (const AndroidLogLine& line : android_log_lines()) {
                    fprintf(stderr, "  %d %s", line.priority, line.text.c_str());
                }
            }
        }
        const bool sent = write(report[1], &result, sizeof(result)) == sizeof(result);
        _exit(sent ? 0 : 1);
    }
    close(report[1]);
    ChildCheck result;
    if (pid < 0 || read(report[0], &result, sizeof(result)) != sizeof(result)) result = {};
    close(report[0]);
    int status = 0;
    if (pid > 0) waitpid(pid, &status, 0);
    return result;
}

TEST_F(SigCheck, ABufferThatCannotBeAllocatedEndsTheCheck) {
    if (kAddressSanitizer) {
        GTEST_SKIP() << "the sanitizer reserves more address space than the limit";
    }
    struct Case {
        const char* name;
        bool signature_file;
        const char* error;
    };
    const Case kCases[] = {
        {"signature file", true, "alloc msg buffer fail"},
        {"parameter file", false, "alloc param msg buffer fail"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        write_bytes(param_, kParam);
        if (c.signature_file) {
            // Its fixed part passes, so the rest is what must be allocated.
            write_sig_with_gap(sig_, kParam, kTwoGiB - 1 - off_t(SIG_FIXED_SIZE + 32));
        } else {
            write_bytes(sig_, make_sig({kParam}));
            ASSERT_EQ(truncate(param_.c_str(), kTwoGiB - 1), 0);
        }
        const ChildCheck child = check_in_child(param_, failure({error(c.error)}), rlim_t{1} << 30);
        ASSERT_TRUE(child.reported);
        if (!child.limit_enforced) GTEST_SKIP() << "the address-space limit is not enforced here";
        EXPECT_EQ(child.rc, -12);
        EXPECT_TRUE(child.lines_as_expected) << "see the child's lines above";
    }
}

// Both run in a child and measure its peak resident size; the disk holds almost nothing.
TEST_F(SigCheck, ARefusedGiantCostsOnlyItsFixedPart) {
    struct Case {
        const char* name;
        std::string start;  // the file's first bytes, then zeros up to 1 GiB
        Lines errors;
    };
    const Case kCases[] = {
        {"zeros", "", kSignatureFails},
        {"a valid fixed part whose sizes are another file's", make_sig({kParam}), kSizeFails},
    };
    ASSERT_EQ(check(kParam, make_sig({kParam})), 0);  // the crypto library is set up
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        write_bytes(sig_, c.start);
        ASSERT_EQ(truncate(sig_.c_str(), off_t{1} << 30), 0);
        const ChildCheck child = check_in_child(param_, failure(c.errors));
        ASSERT_TRUE(child.reported);
        EXPECT_EQ(child.rc, -22);
        EXPECT_TRUE(child.lines_as_expected) << "see the child's lines above";
        EXPECT_LT(child.resident_growth_kib, 8 * 1024);
    }
}

TEST_F(SigCheck, HoldsOneFilesBytesAtATime) {
    if (kAddressSanitizer) {
        GTEST_SKIP() << "the sanitizer keeps freed memory in its quarantine";
    }
    constexpr off_t kSize = off_t{48} << 20;
    write_sig_with_gap(sig_, std::string(kSize, '\0'), kSize);
    write_bytes(param_, "");
    ASSERT_EQ(truncate(param_.c_str(), kSize), 0);
    const ChildCheck child = check_in_child(param_, success(kSize));
    ASSERT_TRUE(child.reported);
    EXPECT_EQ(child.rc, 0);
    EXPECT_TRUE(child.lines_as_expected) << "see the child's lines above";
    // Each file needs a buffer of its length: both at once would be twice the size.
    EXPECT_GT(child.address_space_growth_kib, kSize / 1024 / 2) << "no buffer is seen";
    EXPECT_LT(child.address_space_growth_kib, kSize / 1024 * 3 / 2) << "both at once";
}

TEST_F(SigCheck, ReleasesTheParameterFileThenItsBufferThenTheSignatureFile) {
    const std::string param(64 * 1024, 'p');
    struct Case {
        const char* name;
        std::string param_on_disk;
        int rc;
    };
    const Case kCases[] = {
        {"verified", param, 0},
        {"another parameter file", param + " ", -22},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        write_bytes(param_, c.param_on_disk);
        write_bytes(sig_, make_sig({param}));
        watch_closes({param_, sig_});
        EXPECT_EQ(check_files(), c.rc);
        const std::vector<WatchedClose> closes = watched_closes();
        ASSERT_EQ(closes.size(), 2u);
        EXPECT_EQ(closes[0].file, 0u) << "the signature file was closed first";
        EXPECT_EQ(closes[1].file, 1u);
        // The parameter file's buffer is in use at its close and gone at the other's.
        EXPECT_GE(closes[0].heap_in_use, closes[1].heap_in_use + param.size());
        disarm_io_faults();
    }
}

TEST_F(SigCheck, SpecialFilesAreRefusedWithoutWaiting) {
    struct Kind {
        const char* name;
        std::function<int(const std::string&)> make;
    };
    const Kind kKinds[] = {
        {"FIFO", [](const std::string& path) { return mkfifo(path.c_str(), 0600); }},
        {"directory", [](const std::string& path) { return mkdir(path.c_str(), 0700); }},
        {"character device",
         [](const std::string& path) { return symlink("/dev/zero", path.c_str()); }},
    };
    for (bool on_param : {false, true}) {
        for (const Kind& kind : kKinds) {
            SCOPED_TRACE(std::string(kind.name) + (on_param ? " as the parameter file"
                                                            : " as the signature file"));
            write_bytes(param_, kParam);
            write_bytes(sig_, make_sig({kParam}));
            const std::string& path = on_param ? param_ : sig_;
            ASSERT_EQ(remove(path.c_str()), 0);
            ASSERT_EQ(kind.make(path), 0);
            alarm(20);  // a check that waits on the FIFO ends the test here
            EXPECT_EQ(check_files(), -2);
            alarm(0);
            const char* refusal = on_param ? "open param file fail" : "could open param sig file";
            EXPECT_EQ(android_log_lines(), failure({error(refusal)}));
            ASSERT_EQ(remove(path.c_str()), 0);
        }
    }
}

TEST_F(SigCheck, TheSignaturePathIsTheWholePathAndSig) {
    // Deep enough that "%s.sig" cut to 199 characters would name another file.
    std::string dir = dir_;
    for (char c : {'a', 'b', 'c'}) {
        dir += "/" + std::string(90, c);
        ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    }
    param_ = dir + "/tuning.txt";
    sig_ = param_ + ".sig";
    const std::string cut = sig_.substr(0, 199);
    ASSERT_NE(cut.back(), '/');

    write_bytes(param_, kParam);
    write_bytes(cut, make_sig({kParam}));
    EXPECT_EQ(check_files(), -2) << "the cut name was taken for the signature file";
    EXPECT_EQ(android_log_lines(), failure({error("sig or param file not exist")}));

    write_bytes(cut, make_sig({"another file"}));
    write_bytes(sig_, make_sig({kParam}));
    EXPECT_EQ(check_files(), 0);
    EXPECT_EQ(android_log_lines(), success(kParam.size()));
}

// The forgery: the CRC is all that ties the payload to the signed header, so anyone
// holding one valid signature file can swap in another file's digest and restore the
// CRC with four free payload bytes.
TEST_F(SigCheck, APayloadForgedUnderTheSignedCrcIsRefused) {
    const std::string forged_param = "[0]\nVOLUME,99999\n[END]\n";
    struct Case {
        const char* name;
        bool marker;
        bool accepted;
        Lines errors;
    };
    const Case kCases[] = {
        {"legacy file (no marker)", false, !kRequireDigest,
         kRequireDigest ? Lines{error("payload digest missing")} : Lines{}},
        {"file bound by SHA-256", true, false, {error("payload digest not match")}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        SigRecipe recipe{kParam, 1, "", "", "free"};
        recipe.marker = c.marker;
        const std::string sig = make_sig(recipe);
        const std::string forged = forge_payload(sig, forged_param);
        ASSERT_EQ(forged.size(), sig.size());
        ASSERT_EQ(crc32_mpeg2(forged.substr(SIG_FIXED_SIZE)),
                  get_le(sig, SIG_PAYLOAD_CRC_OFFSET, 4));
        ASSERT_EQ(forged.substr(0, SIG_FIXED_SIZE), sig.substr(0, SIG_FIXED_SIZE));

        EXPECT_EQ(check(forged_param, forged), c.accepted ? 0 : -22);
        EXPECT_EQ(android_log_lines(),
                  c.accepted ? success(forged_param.size()) : failure(c.errors));
    }
}

TEST_F(SigCheck, OnlyTheExactMarkerBindsThePayload) {
    struct Case {
        const char* name;
        std::string marker;  // header bytes 16..31
        int rc;
        Lines errors;
    };
    const int legacy_rc = kRequireDigest ? -22 : 0;
    const Lines legacy_errors = kRequireDigest ? Lines{error("payload digest missing")} : Lines{};
    const Case kCases[] = {
        {"the marker", std::string(SIG_PAYLOAD_MARKER, 16), -22,
         {error("payload digest not match")}},
        {"no marker", std::string(16, '\0'), legacy_rc, legacy_errors},
        {"marker text without its NULs", "payload-sha256XX", legacy_rc, legacy_errors},
        {"another case", std::string("PAYLOAD-SHA256\0\0", 16), legacy_rc, legacy_errors},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        std::string sig = sig_layout({kParam});
        sig.replace(SIG_PAYLOAD_MARKER_OFFSET, 16, c.marker);
        sig.replace(SIG_PAYLOAD_SHA256_OFFSET, 32, 32, '\x5a');  // never the payload's digest
        sign_user_info(sig);
        sign_header(sig);
        EXPECT_EQ(check(kParam, sig), c.rc);
        EXPECT_EQ(android_log_lines(), c.rc == 0 ? success(kParam.size()) : failure(c.errors));
    }
}

TEST(SigOutput, VerifiesOneSignature) {
    const std::string root = read_bytes(SMARTPA_SOURCE_DIR "/keys/dev/root_public.der");
    ASSERT_EQ(root.size(), SIG_KEY_SIZE);
    const std::string message = "a message of any length";
    const std::string signature = sign_sha256(dev_root_key(), message);
    const auto bytes = [](const std::string& s) {
        return reinterpret_cast<const unsigned char*>(s.data());
    };
    const auto run = [&](const unsigned char* m, int ml, const unsigned char* k, int kl,
                         const unsigned char* s, int sl) {
        clear_logs();
        return smartpa_param_sig_output(m, ml, k, kl, s, sl);
    };
    const int ml = static_cast<int>(message.size());

    EXPECT_EQ(run(bytes(message), ml, bytes(root), 140, bytes(signature), 128), 0);
    EXPECT_TRUE(android_log_lines().empty());

    struct Case {
        const char* name;
        int rc_lines;  // 0: no line; 1: rsa_verify; 2: pub_key
        std::function<int()> call;
    };
    const std::string other_key = public_key_der(dev_user_key());
    const std::string garbage(140, '\x30');
    const Case kCases[] = {
        {"null message", 0,
         [&] { return run(nullptr, ml, bytes(root), 140, bytes(signature), 128); }},
        {"null key", 0,
         [&] { return run(bytes(message), ml, nullptr, 140, bytes(signature), 128); }},
        {"null signature", 0,
         [&] { return run(bytes(message), ml, bytes(root), 140, nullptr, 128); }},
        {"negative message length", 0,
         [&] { return run(bytes(message), -1, bytes(root), 140, bytes(signature), 128); }},
        {"negative key length", 0,
         [&] { return run(bytes(message), ml, bytes(root), -1, bytes(signature), 128); }},
        {"negative signature length", 0,
         [&] { return run(bytes(message), ml, bytes(root), 140, bytes(signature), -1); }},
        {"another message", 1,
         [&] { return run(bytes(message), ml - 1, bytes(root), 140, bytes(signature), 128); }},
        {"another key", 1,
         [&] { return run(bytes(message), ml, bytes(other_key), 140, bytes(signature), 128); }},
        {"a short signature", 1,
         [&] { return run(bytes(message), ml, bytes(root), 140, bytes(signature), 127); }},
        {"a key that does not decode", 2,
         [&] { return run(bytes(message), ml, bytes(garbage), 140, bytes(signature), 128); }},
        {"a key cut short", 2,
         [&] { return run(bytes(message), ml, bytes(root), 139, bytes(signature), 128); }},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.call(), -22);
        const Lines expected = c.rc_lines == 0   ? Lines{}
                               : c.rc_lines == 1 ? Lines{error("rsa_verify result [0]")}
                                                 : Lines{error("pub_key fail")};
        EXPECT_EQ(android_log_lines(), expected);
    }
}

TEST_F(SigCheck, TheFixturesOfEachBindingVerify) {
    const std::string fixtures = SMARTPA_SOURCE_DIR "/tests/fixtures/sig/";
    clear_logs();
    EXPECT_EQ(smartpa_param_sig_check((fixtures + "tuning.txt").c_str()), 0);
    const int legacy = smartpa_param_sig_check((fixtures + "tuning_legacy.txt").c_str());
    EXPECT_EQ(legacy, kRequireDigest ? -22 : 0) << "an existing signature file";
}

// Scoped files: what each product setting takes and refuses, with the one line that says
// why; every other step runs first.
struct ScopedFile {
    const char* name;
    bool marker;
    bool scoped;
    const char* product;
    uint32_t security_version;
    std::optional<uint32_t> key_version;
};

SigRecipe recipe_of(const ScopedFile& file) {
    SigRecipe recipe{kParam};
    recipe.marker = file.marker;
    recipe.scoped = file.scoped;
    recipe.product = file.product;
    recipe.security_version = file.security_version;
    recipe.key_version = file.key_version;
    return recipe;
}

const ScopedFile kLegacy = {"no scope, no digest", false, false, "", 0, std::nullopt};
const ScopedFile kUnscoped = {"no scope", true, false, "", 0, std::nullopt};
const ScopedFile kUnscopedKey3 = {"no scope, key version 3", true, false, "", 0, 3};
const ScopedFile kAlpha5 = {"alpha 5, key 2", true, true, "alpha", 5, 2};
const ScopedFile kAlpha4 = {"alpha 4, key 2", true, true, "alpha", 4, 2};
const ScopedFile kAlpha6 = {"alpha 6, key 3", true, true, "alpha", 6, 3};
const ScopedFile kAlphaKey1 = {"alpha 5, key 1", true, true, "alpha", 5, 1};
const ScopedFile kAlphaUnversionedKey = {"alpha 5, certificate without key version", true,
                                         true, "alpha", 5, std::nullopt};
const ScopedFile kBeta5 = {"beta 5, key 2", true, true, "beta", 5, 2};
const ScopedFile kBeta4Key1 = {"beta 4, key 1", true, true, "beta", 4, 1};
const ScopedFile kNoProduct5 = {"no product 5, key 2", true, true, "", 5, 2};
const ScopedFile kAlpha5NoDigest = {"alpha 5, key 2, no digest", false, true, "alpha", 5, 2};
const ScopedFile kAlphaMax = {"alpha 4294967295, key 4294967295", true, true, "alpha",
                              UINT32_MAX, UINT32_MAX};
const ScopedFile* const kEveryFile[] = {&kLegacy,  &kUnscoped,  &kUnscopedKey3, &kAlpha5,
                                        &kAlpha4,  &kAlpha6,    &kAlphaKey1,    &kAlphaUnversionedKey,
                                        &kBeta5,   &kBeta4Key1, &kNoProduct5,   &kAlpha5NoDigest,
                                        &kAlphaMax};

// A file without the digest meets the build's own digest setting first.
Lines refusal_of(const ScopedFile& file, const std::string& scope_error) {
    if (!file.marker && kRequireDigest) return {error("payload digest missing")};
    return scope_error.empty() ? Lines{} : Lines{read_ok(kParam.size()), error(scope_error)};
}

TEST_F(SigCheck, WithoutProductSettingsEveryFileLoadsAsBefore) {
    const ScopeSettings kNone;
    const ScopeSettings kOnlyUnscopedAllowed = {"", 0, 0, true};
    const ScopeSettings& build = smartpa_build_scope_settings();
    const bool default_build = build.product[0] == '\0' && build.min_security_version == 0 &&
                               build.min_key_version == 0 && !build.allow_unscoped;
    for (const ScopedFile* file : kEveryFile) {
        SCOPED_TRACE(file->name);
        const Lines refused = refusal_of(*file, "");
        const int rc = refused.empty() ? 0 : -22;
        const Lines lines = refused.empty() ? success(kParam.size()) : failure(refused);
        // The build's own settings: the defaults, unless this is a product's build.
        const int build_rc = check(kParam, make_sig(recipe_of(*file)));
        if (default_build) {
            EXPECT_EQ(build_rc, rc);
            EXPECT_EQ(android_log_lines(), lines);
        }
        for (const ScopeSettings* settings : {&kNone, &kOnlyUnscopedAllowed}) {
            clear_logs();
            EXPECT_EQ(smartpa_param_sig_check(param_.c_str(), nullptr, *settings), rc);
            EXPECT_EQ(android_log_lines(), lines);
        }
    }
}

TEST_F(SigCheck, ProductSettingsRefuseWhatTheyRuleOut) {
    const ScopeSettings kProduct = {"alpha", 0, 0, false};
    const ScopeSettings kSecurityFloor = {"", 5, 0, false};
    const ScopeSettings kKeyFloor = {"", 0, 2, false};
    const ScopeSettings kAll = {"alpha", 5, 2, false};
    const ScopeSettings kAllInTransition = {"alpha", 5, 2, true};
    const ScopeSettings kProductInTransition = {"alpha", 0, 0, true};
    const ScopeSettings kSecurityFloorInTransition = {"", 5, 0, true};
    const ScopeSettings kKeyFloorInTransition = {"", 0, 2, true};
    struct Case {
        const char* settings_name;
        const ScopeSettings& settings;
        const ScopedFile& file;
        std::string error;  // "" when the file loads
    };
    const std::string kMissing = "scope missing";
    const std::string kNoDigest = "scope without payload digest";
    const Case kCases[] = {
        {"product", kProduct, kAlpha5, ""},
        {"product", kProduct, kAlpha4, ""},
        {"product", kProduct, kBeta5, "scope product not match [beta], build [alpha]"},
        {"product", kProduct, kNoProduct5, "scope product not match [], build [alpha]"},
        {"product", kProduct, kUnscoped, kMissing},
        {"product", kProduct, kLegacy, kMissing},
        {"product", kProduct, kAlpha5NoDigest, kNoDigest},

        {"security floor", kSecurityFloor, kAlpha4, "security version too old [4], floor [5]"},
        {"security floor", kSecurityFloor, kAlpha5, ""},
        {"security floor", kSecurityFloor, kAlpha6, ""},
        {"security floor", kSecurityFloor, kBeta5, ""},
        {"security floor", kSecurityFloor, kNoProduct5, ""},
        {"security floor", kSecurityFloor, kAlphaMax, ""},
        {"security floor", kSecurityFloor, kUnscoped, kMissing},

        {"key floor", kKeyFloor, kAlphaKey1, "key version too old [1], floor [2]"},
        {"key floor", kKeyFloor, kAlphaUnversionedKey, "key version too old [0], floor [2]"},
        {"key floor", kKeyFloor, kAlpha5, ""},
        {"key floor", kKeyFloor, kAlpha6, ""},
        {"key floor", kKeyFloor, kUnscopedKey3, kMissing},
        {"key floor", kKeyFloor, kAlpha5NoDigest, kNoDigest},

        {"all", kAll, kAlpha5, ""},
        {"all", kAll, kAlpha6, ""},
        {"all", kAll, kAlphaMax, ""},
        {"all", kAll, kAlpha4, "security version too old [4], floor [5]"},
        {"all", kAll, kAlphaKey1, "key version too old [1], floor [2]"},
        {"all", kAll, kBeta5, "scope product not match [beta], build [alpha]"},
        {"all", kAll, kBeta4Key1, "scope product not match [beta], build [alpha]"},
        {"all", kAll, kUnscoped, kMissing},
        {"all", kAll, kLegacy, kMissing},
        {"all", kAll, kAlpha5NoDigest, kNoDigest},

        // An unscoped file counts as security version 0 and names no product to compare,
        // so it still falls to a security floor above 0; its certificate keeps its key
        // version. A scoped file is held to the product as ever.
        {"all, unscoped allowed", kAllInTransition, kAlpha5, ""},
        {"all, unscoped allowed", kAllInTransition, kUnscoped, "security version too old [0], floor [5]"},
        {"all, unscoped allowed", kAllInTransition, kBeta5, "scope product not match [beta], build [alpha]"},
        {"product, unscoped allowed", kProductInTransition, kUnscoped, ""},
        {"product, unscoped allowed", kProductInTransition, kLegacy, ""},
        {"product, unscoped allowed", kProductInTransition, kNoProduct5,
         "scope product not match [], build [alpha]"},
        {"all, unscoped allowed", kAllInTransition, kAlpha5NoDigest, kNoDigest},
        {"security floor, unscoped allowed", kSecurityFloorInTransition, kUnscoped,
         "security version too old [0], floor [5]"},
        {"security floor, unscoped allowed", kSecurityFloorInTransition, kAlpha5, ""},
        {"key floor, unscoped allowed", kKeyFloorInTransition, kUnscoped,
         "key version too old [0], floor [2]"},
        {"key floor, unscoped allowed", kKeyFloorInTransition, kLegacy,
         "key version too old [0], floor [2]"},
        {"key floor, unscoped allowed", kKeyFloorInTransition, kUnscopedKey3, ""},
        {"key floor, unscoped allowed", kKeyFloorInTransition, kAlpha4, ""},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string(c.settings_name) + " settings, file " + c.file.name);
        write_bytes(param_, kParam);
        write_bytes(sig_, make_sig(recipe_of(c.file)));
        clear_logs();
        VerifiedBytes verified;
        const int rc = smartpa_param_sig_check(param_.c_str(), &verified, c.settings);
        const Lines refused = refusal_of(c.file, c.error);
        EXPECT_EQ(rc, refused.empty() ? 0 : -22);
        EXPECT_EQ(android_log_lines(), refused.empty() ? success(kParam.size()) : failure(refused));
        EXPECT_EQ(verified.data != nullptr, refused.empty());
        // The same rule, on the fixed part alone, logs only its own line.
        const std::string sig = read_bytes(sig_);
        clear_logs();
        const int scope_rc = smartpa_check_scope(
            reinterpret_cast<const unsigned char*>(sig.data()), c.settings);
        EXPECT_EQ(scope_rc, c.error.empty() ? 0 : -22);
        EXPECT_EQ(android_log_lines(), c.error.empty() ? Lines{} : Lines{error(c.error)});
    }
}

TEST_F(SigCheck, TheScopeIsCheckedAfterEveryOtherStep) {
    const ScopeSettings kAll = {"alpha", 5, 2, false};
    const std::string sig = make_sig(recipe_of(kBeta4Key1));
    struct Case {
        const char* name;
        MaybeFile param;
        std::string sig;
        Lines errors;
    };
    const Case kCases[] = {
        {"another parameter file", kParam + " ", sig,
         {read_ok(kParam.size() + 1), error("param digest not match")}},
        {"a changed payload", kParam, sig.substr(0, sig.size() - 1) + "x", kCrcFails},
        {"a cut signature file", kParam, sig.substr(0, sig.size() - 1), kSizeFails},
        {"no parameter file", std::nullopt, sig, {error("sig or param file not exist")}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        check(c.param, c.sig);
        clear_logs();
        EXPECT_LT(smartpa_param_sig_check(param_.c_str(), nullptr, kAll), 0);
        EXPECT_EQ(android_log_lines(), failure(c.errors));
    }
}

// The scope lies under the header's signature and the key version under the root key's:
// a byte changed in either fails that signature, whatever the settings.
TEST_F(SigCheck, AChangedScopeOrKeyVersionFailsItsSignature) {
    const ScopeSettings kNone;
    const std::string sig = make_sig(recipe_of(kAlpha5));
    struct Region {
        const char* name;
        size_t offset;
        size_t size;
    };
    const Region kRegions[] = {
        {"scope marker", SIG_SCOPE_MARKER_OFFSET, SIG_SCOPE_MARKER_SIZE},
        {"security version", SIG_SECURITY_VERSION_OFFSET, 4},
        {"product", SIG_PRODUCT_OFFSET, SIG_PRODUCT_SIZE},
        {"the scope's zero bytes", SIG_PRODUCT_OFFSET + SIG_PRODUCT_SIZE,
         SIG_EXTRA_A_SIZE_OFFSET - SIG_PRODUCT_OFFSET - SIG_PRODUCT_SIZE},
        {"key version marker", SIG_KEY_VERSION_MARKER_OFFSET, SIG_KEY_VERSION_MARKER_SIZE},
        {"key version", SIG_KEY_VERSION_OFFSET, 4},
    };
    write_bytes(param_, kParam);
    for (const Region& region : kRegions) {
        for (size_t offset = region.offset; offset < region.offset + region.size; ++offset) {
            SCOPED_TRACE(std::string(region.name) + ", byte " + std::to_string(offset));
            std::string changed = sig;
            changed[offset] = static_cast<char>(changed[offset] ^ 0x01);
            write_bytes(sig_, changed);
            clear_logs();
            EXPECT_EQ(smartpa_param_sig_check(param_.c_str(), nullptr, kNone), -22);
            EXPECT_EQ(android_log_lines(), failure(kSignatureFails));
        }
    }
}

TEST(SigScope, IsReadFromTheHeaderAndTheCertificate) {
    struct Case {
        const ScopedFile& file;
        const char* product;  // as read
    };
    const Case kCases[] = {
        {kUnscoped, ""}, {kAlpha5, "alpha"}, {kNoProduct5, ""}, {kAlphaMax, "alpha"},
        {kUnscopedKey3, ""}, {kAlphaUnversionedKey, "alpha"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.file.name);
        const std::string sig = make_sig(recipe_of(c.file));
        const SigScope scope = smartpa_read_scope(reinterpret_cast<const unsigned char*>(sig.data()));
        EXPECT_EQ(scope.scoped, c.file.scoped);
        EXPECT_EQ(scope.security_version, c.file.security_version);
        EXPECT_STREQ(scope.product, c.product);
        EXPECT_EQ(scope.key_version, c.file.key_version.value_or(0));
    }

    // A product's bytes are logged as a name's characters only, and the 32 bytes may all
    // be name; the key version counts only behind its exact marker.
    std::string sig = make_sig(recipe_of(kAlpha5));
    sig.replace(SIG_PRODUCT_OFFSET, SIG_PRODUCT_SIZE, std::string(31, 'p') + "\n");
    sig.replace(SIG_KEY_VERSION_MARKER_OFFSET + 1, 1, "K");
    const SigScope scope = smartpa_read_scope(reinterpret_cast<const unsigned char*>(sig.data()));
    EXPECT_EQ(scope.product, std::string(31, 'p') + "?");
    EXPECT_EQ(scope.key_version, 0u);

    EXPECT_TRUE(smartpa_is_product_name("alpha-2.x_B"));
    EXPECT_TRUE(smartpa_is_product_name(std::string(32, 'a').c_str()));
    EXPECT_FALSE(smartpa_is_product_name(std::string(33, 'a').c_str()));
    EXPECT_FALSE(smartpa_is_product_name(""));
    EXPECT_FALSE(smartpa_is_product_name("al pha"));
    EXPECT_FALSE(smartpa_is_product_name("alpha]"));
}

// A certificate written before key versions existed cannot carry the marker: its label
// is text without a NUL, padded with NULs.
TEST(SigScope, NoLabelOfAnEarlierCertificateHoldsTheKeyVersionMarker) {
    for (size_t length = 0; length <= 80; ++length) {
        std::string user_info(SIG_USER_INFO_SIZE, '\0');
        user_info.replace(0, length, std::string(length, 'k'));
        EXPECT_NE(user_info.compare(SIG_KEY_VERSION_MARKER_OFFSET - SIG_USER_INFO_OFFSET,
                                    SIG_KEY_VERSION_MARKER_SIZE,
                                    std::string(SIG_KEY_VERSION_MARKER, SIG_KEY_VERSION_MARKER_SIZE)),
                  0);
    }
}

}  // namespace
