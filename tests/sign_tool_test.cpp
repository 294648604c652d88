// smartpa-sign run as a program, and interoperability with the openssl command-line
// tool both ways: files made with openssl alone pass the check, and what smartpa-sign
// writes passes openssl's verification.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <sstream>

#include "log_capture.h"
#include "param_sig.h"
#include "sig_craft.h"
#include "text_parts.h"

#ifdef SMARTPA_REQUIRE_PAYLOAD_DIGEST
constexpr bool kRequireDigest = true;
#else
constexpr bool kRequireDigest = false;
#endif

namespace {

const std::string kDevKeys = SMARTPA_SOURCE_DIR "/keys/dev/";
const std::string kEmbedScript = SMARTPA_SOURCE_DIR "/android/embed_root_key.py";
const std::string kFixtures = SMARTPA_SOURCE_DIR "/tests/fixtures/sig/";
const std::string kParam = "[0]\nVOLUME,5\n[END]\n";

// What the tool prints for a digest, worked out here on its own.
std::string hex_of(const std::string& bytes) {
    std::string text;
    for (const unsigned char byte : bytes) {
        text += "0123456789abcdef"[byte >> 4];
        text += "0123456789abcdef"[byte & 15];
    }
    return text;
}

class SignTool : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = make_scratch_dir() + "/";
        fds_ = open_fd_count();
    }
    void TearDown() override {
        EXPECT_EQ(open_fd_count(), fds_);
        remove_tree(dir_);
    }

    RunResult tool(const std::vector<std::string>& args) const {
        return run_built_program("smartpa-sign", args);
    }

    // The openssl command-line tool; its output when it succeeds, else a failure.
    std::string openssl(std::vector<std::string> args) const {
        args.insert(args.begin(), "openssl");
        const RunResult result = run_program(args);
        EXPECT_EQ(result.exit_code, 0) << args[1] << ": " << result.err;
        return result.out;
    }

    // A PEM public key file in the scratch directory from a DER PKCS#1 RSAPublicKey, by
    // the openssl tool.
    std::string pem_from_der(const std::string& der_path, const std::string& name) const {
        const std::string pem = dir_ + name;
        openssl({"rsa", "-RSAPublicKey_in", "-inform", "DER", "-in", der_path, "-pubout", "-out",
                 pem});
        return pem;
    }

    // What smartpa-sign verify says of the parameter file at path.
    RunResult verify(const std::string& param_path) const { return tool({"verify", param_path}); }

    std::string dir_;
    int fds_ = 0;
};

TEST_F(SignTool, EachCommandHasHelp) {
    for (const char* command : {"keygen", "cert", "sign", "verify", "show"}) {
        SCOPED_TRACE(command);
        const RunResult help = tool({command, "--help"});
        EXPECT_EQ(help.exit_code, 0);
        EXPECT_EQ(help.out.rfind(std::string("usage: smartpa-sign ") + command, 0), 0u) << help.out;
    }
    const RunResult help = tool({"--help"});
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_TRUE(contains(help.out, "keygen")) << help.out;
}

TEST_F(SignTool, BadUsageIsRefusedWithAReason) {
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const std::string key = kDevKeys + "user_private.pem", cert = kDevKeys + "user.cert";
    const Case kCases[] = {
        {{}, "usage: smartpa-sign COMMAND"},
        {{"sing"}, "unknown command 'sing'"},
        {{"keygen"}, "missing option --out"},
        {{"keygen", "--out"}, "option --out needs a value"},
        {{"keygen", "--out", "a", "--out", "b"}, "option --out given twice"},
        {{"keygen", "--bits", "2048", "--out", "a"}, "unknown option --bits"},
        {{"cert", "--root-key", key}, "missing option --user-key"},
        {{"cert", "--root-key", key, "--user-key", key, "--out", "c", "--label",
          std::string(81, 'x')},
         "--label is longer than 80 bytes"},
        {{"sign", "--user-key", key, "--cert", cert}, "sign takes one parameter file"},
        {{"sign", "--user-key", key, "--cert", cert, "--header-version", "257", "p"},
         "--header-version must be a number from 0 to 256"},
        {{"sign", "--user-key", key, "--cert", cert, "--header-version", "-1", "p"},
         "--header-version must be a number from 0 to 256"},
        {{"verify"}, "verify takes one parameter file"},
        {{"show", "a", "b"}, "show takes one signature file"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.message);
        const RunResult result = tool(c.args);
        EXPECT_EQ(result.exit_code, 2);
        EXPECT_TRUE(contains(result.err, c.message)) << result.err;
    }
}

TEST_F(SignTool, InputsThatCannotBeUsedAreRefused) {
    const std::string root = kDevKeys + "root_private.pem";
    const std::string user = kDevKeys + "user_private.pem";
    const std::string cert = kDevKeys + "user.cert";
    openssl({"genrsa", "-out", dir_ + "big.pem", "2048"});
    openssl({"genrsa", "-3", "-out", dir_ + "e3.pem", "1024"});
    write_bytes(dir_ + "param.txt", kParam);
    write_bytes(dir_ + "short.cert", "too short");
    write_bytes(dir_ + "short.sig", std::string(639, '\0'));
    tool({"keygen", "--out", dir_ + "other.pem"});
    tool({"cert", "--root-key", root, "--user-key", dir_ + "other.pem", "--out",
          dir_ + "other.cert"});
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const Case kCases[] = {
        {{"cert", "--root-key", root, "--user-key", dir_ + "big.pem", "--out", dir_ + "c"},
         "is not a 1024-bit RSA key with exponent 65537"},
        {{"cert", "--root-key", root, "--user-key", dir_ + "e3.pem", "--out", dir_ + "c"},
         "is not a 1024-bit RSA key with exponent 65537"},
        {{"cert", "--root-key", dir_ + "big.pem", "--user-key", user, "--out", dir_ + "c"},
         "is not a 1024-bit RSA key with exponent 65537"},
        {{"cert", "--root-key", cert, "--user-key", user, "--out", dir_ + "c"},
         "holds no PEM private key"},
        {{"cert", "--root-key", root, "--user-key", dir_ + "missing", "--out", dir_ + "c"},
         "cannot read"},
        {{"sign", "--user-key", user, "--cert", dir_ + "short.cert", dir_ + "param.txt"},
         "is not a user certificate"},
        {{"sign", "--user-key", user, "--cert", dir_ + "other.cert", dir_ + "param.txt"},
         "certifies another key than"},
        {{"sign", "--user-key", user, "--cert", cert, dir_ + "missing.txt"},
         "cannot read " + dir_ + "missing.txt: No such file or directory"},
        {{"sign", "--user-key", dir_ + "nokey.pem", "--cert", cert, dir_ + "param.txt"},
         "cannot read " + dir_ + "nokey.pem: No such file or directory"},
        {{"sign", "--user-key", user, "--cert", cert, dir_},
         "cannot read " + dir_ + ": it is a directory"},
        {{"verify", dir_ + "missing.txt"}, "cannot read " + dir_ + "missing.txt: No such file or directory"},
        {{"show", dir_ + "short.sig"}, "shorter than the 640"},
        // A tuning file's text read as a header would be invented fields.
        {{"show", dir_ + "param.txt"},
         dir_ + "param.txt is text, not a signature file: give the signature file beside the tuning file, " + dir_ +
             "param.txt.sig"},
        {{"show", kDevKeys + "user_private.pem"}, "is text, not a signature file"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.args[0] + ": " + c.message);
        const RunResult result = tool(c.args);
        EXPECT_EQ(result.exit_code, 3);
        EXPECT_TRUE(contains(result.err, c.message)) << result.err;
    }
    EXPECT_NE(access((dir_ + "c").c_str(), F_OK), 0) << "a refused certificate was written";
}

TEST_F(SignTool, KeygenWritesKeysAsOpensslDoesAndNeverOverwrites) {
    const std::string key = dir_ + "key.pem", der = dir_ + "key.der";
    const RunResult made = tool({"keygen", "--out", key, "--public", der});
    ASSERT_EQ(made.exit_code, 0) << made.err;

    const std::string pem = read_bytes(key);
    EXPECT_EQ(pem.rfind("-----BEGIN PRIVATE KEY-----\n", 0), 0u);
    struct stat info;
    ASSERT_EQ(stat(key.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    const std::string text = openssl({"rsa", "-in", key, "-noout", "-text"});
    EXPECT_TRUE(contains(text, "Private-Key: (1024 bit")) << text;
    EXPECT_TRUE(contains(text, "publicExponent: 65537")) << text;
    openssl({"rsa", "-in", key, "-RSAPublicKey_out", "-outform", "DER", "-out", dir_ + "ref.der"});
    EXPECT_EQ(read_bytes(der), read_bytes(dir_ + "ref.der"));
    EXPECT_EQ(read_bytes(der).size(), SIG_KEY_SIZE);

    const RunResult again = tool({"keygen", "--out", key});
    EXPECT_EQ(again.exit_code, 4);
    EXPECT_TRUE(contains(again.err, "exists; not overwritten")) << again.err;
    EXPECT_EQ(read_bytes(key), pem);
}

// An output that is also an input of the command, by any path, would destroy that input:
// refused before anything is written, and nothing is left behind.
TEST_F(SignTool, AnOutputThatWouldDestroyAnInputIsRefused) {
    const std::string root = dir_ + "root.pem", user = dir_ + "user.pem";
    const std::string cert = dir_ + "user.cert", param = dir_ + "param.txt";
    const std::string link_path = dir_ + "user_link.pem", area_a = dir_ + "a.bin";
    // Afresh for each case, so that one case's damage does not spill into the next.
    auto make_inputs = [&] {
        write_bytes(root, read_bytes(kDevKeys + "root_private.pem"));
        write_bytes(user, read_bytes(kDevKeys + "user_private.pem"));
        write_bytes(cert, read_bytes(kDevKeys + "user.cert"));
        write_bytes(param, kParam);
        write_bytes(param + ".sig", read_bytes(kDevKeys + "user.cert"));  // a certificate there
        write_bytes(area_a, "area A");
        write_bytes(dir_ + "public.der", "an earlier public key");
        unlink(link_path.c_str());
        return link(user.c_str(), link_path.c_str()) == 0;  // a second name of the user key
    };

    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string message;
        std::string kept;  // the file the command would have destroyed
    };
    const std::vector<std::string> sign = {"sign", "--user-key", user, "--cert", cert};
    auto sign_with = [&](std::vector<std::string> more) {
        std::vector<std::string> args = sign;
        args.insert(args.end(), more.begin(), more.end());
        return args;
    };
    auto same_file = [](const std::string& out, const std::string& role, const std::string& in) {
        return "cannot write " + out + ": it is the same file as the input " + role + " (" + in + ")";
    };
    const Case kCases[] = {
        {"keygen, the same file twice",
         {"keygen", "--out", dir_ + "key.pem", "--public", dir_ + "key.pem"},
         "--out and --public name the same file " + dir_ + "key.pem; nothing written",
         dir_ + "key.pem"},
        {"keygen, --public exists",
         {"keygen", "--out", dir_ + "key.pem", "--public", dir_ + "public.der"},
         dir_ + "public.der exists; not overwritten", dir_ + "public.der"},
        {"cert over the root key", {"cert", "--root-key", root, "--user-key", user, "--out", root},
         same_file(root, "--root-key", root), root},
        {"cert over the user key", {"cert", "--root-key", root, "--user-key", user, "--out", user},
         same_file(user, "--user-key", user), user},
        {"sign over the user key", sign_with({"--out", user, param}),
         same_file(user, "--user-key", user), user},
        {"sign over a hard link of the user key", sign_with({"--out", link_path, param}),
         same_file(link_path, "--user-key", user), user},
        {"sign over the certificate", sign_with({"--out", cert, param}),
         same_file(cert, "--cert", cert), cert},
        {"sign over extra area A", sign_with({"--extra-a", area_a, "--out", area_a, param}),
         same_file(area_a, "--extra-a", area_a), area_a},
        {"sign over the parameter file", sign_with({"--out", param, param}),
         same_file(param, "PARAM", param), param},
        {"sign by default over the certificate",
         {"sign", "--user-key", user, "--cert", param + ".sig", param},
         same_file(param + ".sig", "--cert", param + ".sig"), param + ".sig"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(make_inputs());
        const std::set<std::string> names_before = directory_names(dir_);
        const std::string bytes_before = read_bytes(c.kept);
        const RunResult result = tool(c.args);
        EXPECT_EQ(result.exit_code, 4);
        EXPECT_EQ(result.err, "smartpa-sign: " + c.message + "\n");
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(read_bytes(c.kept), bytes_before);
        EXPECT_EQ(directory_names(dir_), names_before);
    }
}

// The signature file is written beside its place and renamed there: a write that fails
// midway (here at a file size limit) leaves the previous file whole and no temporary.
TEST_F(SignTool, AFailedWriteLeavesThePreviousSignatureFile) {
    const std::string param = dir_ + "tuning.txt";
    write_bytes(param, kParam);
    const std::vector<std::string> sign = {"sign", "--user-key", kDevKeys + "user_private.pem",
                                           "--cert", kDevKeys + "user.cert", param};
    ASSERT_EQ(tool(sign).exit_code, 0);
    const std::string previous = read_bytes(param + ".sig");
    const mode_t mask = umask(0);
    umask(mask);
    struct stat info;
    ASSERT_EQ(stat((param + ".sig").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0666 & ~mask) << "the mode of a plain create";

    write_bytes(param, kParam + "\n[1]\n[END]\n");
    const std::set<std::string> names_before = directory_names(dir_);
    // Below the 672 bytes of the signature file.
    const RunResult failed = run_built_program("smartpa-sign", sign, 400);
    EXPECT_EQ(failed.exit_code, 4);
    EXPECT_TRUE(contains(failed.err, "cannot write " + param + ".sig: File too large"))
        << failed.err;
    EXPECT_EQ(read_bytes(param + ".sig"), previous);
    EXPECT_EQ(directory_names(dir_), names_before);

    // Replacing it stays allowed.
    ASSERT_EQ(tool(sign).exit_code, 0);
    EXPECT_NE(read_bytes(param + ".sig"), previous);
    EXPECT_EQ(verify(param).exit_code, 0);
}

// Keys, certificate and signature made by smartpa-sign: the plug-in's check passes them,
// and openssl verifies each signature and digest on its own.
TEST_F(SignTool, WhatItSignsPassesTheCheckAndOpensslVerification) {
    const std::string user = dir_ + "user.pem", cert = dir_ + "user.cert";
    const std::string param = dir_ + "tuning.txt";
    write_bytes(param, kParam);
    write_bytes(dir_ + "a.bin", "area A");
    write_bytes(dir_ + "b.bin", "area B bytes");
    std::vector<RunResult> runs = {
        tool({"keygen", "--out", user}),
        tool({"cert", "--root-key", kDevKeys + "root_private.pem", "--user-key", user, "--out",
              cert, "--label", "team A"}),
        tool({"sign", "--user-key", user, "--cert", cert, "--extra-a", dir_ + "a.bin",
              "--extra-b", dir_ + "b.bin", "--header-version", "256", param}),
    };
    for (const RunResult& run : runs) ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(read_bytes(cert).size(), 352u);

    clear_logs();
    EXPECT_EQ(smartpa_param_sig_check(param.c_str()), 0);
    const RunResult verified = verify(param);
    EXPECT_EQ(verified.exit_code, 0) << verified.out;
    EXPECT_EQ(verified.out, param + ": verified\n");
    EXPECT_EQ(verified.err, "");
    runs.push_back(verified);

    const std::string sig = read_bytes(param + ".sig");
    ASSERT_EQ(sig.size(), SIG_FIXED_SIZE + 6 + 12 + 32);
    EXPECT_EQ(get_le(sig, SIG_HEADER_VERSION_OFFSET, 2), 256u);
    EXPECT_EQ(sig.substr(SIG_USER_INFO_OFFSET, 352), read_bytes(cert));
    EXPECT_EQ(sig.substr(SIG_FIXED_SIZE, 18), "area Aarea B bytes");
    EXPECT_EQ(sig.substr(SIG_PAYLOAD_MARKER_OFFSET, 16), std::string("payload-sha256\0\0", 16));

    write_bytes(dir_ + "user_info", sig.substr(SIG_USER_INFO_OFFSET, SIG_USER_INFO_SIZE));
    write_bytes(dir_ + "user_info.sig", sig.substr(SIG_USER_INFO_SIGNATURE_OFFSET, 128));
    write_bytes(dir_ + "header", sig.substr(0, SIG_HEADER_SIZE));
    write_bytes(dir_ + "header.sig", sig.substr(SIG_HEADER_SIGNATURE_OFFSET, 128));
    write_bytes(dir_ + "user.der", sig.substr(SIG_USER_KEY_OFFSET, SIG_KEY_SIZE));
    write_bytes(dir_ + "payload", sig.substr(sig.size() - 32));
    const std::string root_pem = pem_from_der(kDevKeys + "root_public.der", "root_public.pem");
    const std::string user_pem = pem_from_der(dir_ + "user.der", "user_public.pem");
    EXPECT_EQ(openssl({"dgst", "-sha256", "-verify", root_pem, "-signature",
                       dir_ + "user_info.sig", dir_ + "user_info"}),
              "Verified OK\n");
    EXPECT_EQ(openssl({"dgst", "-sha256", "-verify", user_pem, "-signature", dir_ + "header.sig",
                       dir_ + "header"}),
              "Verified OK\n");
    EXPECT_EQ(openssl({"dgst", "-sha256", "-binary", param}), sig.substr(sig.size() - 32));
    EXPECT_EQ(openssl({"dgst", "-sha256", "-binary", dir_ + "payload"}),
              sig.substr(SIG_PAYLOAD_SHA256_OFFSET, 32));

    // No private key ever reaches the output.
    std::istringstream pem(read_bytes(user));
    for (std::string line; std::getline(pem, line);) {
        for (const RunResult& run : runs) {
            EXPECT_FALSE(contains(run.out + run.err, line)) << line;
        }
    }
}

// Keys, certificate, digest and signatures by the openssl tool; only the header's
// integers and the CRC-32 (which openssl does not offer) are put together here.
TEST_F(SignTool, AFileMadeWithOpensslAloneIsAccepted) {
    const std::string param = dir_ + "tuning.txt";
    write_bytes(param, kParam);
    openssl({"genrsa", "-out", dir_ + "user.pem", "1024"});
    openssl({"rsa", "-in", dir_ + "user.pem", "-RSAPublicKey_out", "-outform", "DER", "-out",
             dir_ + "user.der"});
    const std::string user_der = read_bytes(dir_ + "user.der");
    ASSERT_EQ(user_der.size(), SIG_KEY_SIZE);
    write_bytes(dir_ + "user_info", std::string(80, '\0') + user_der + std::string(4, '\0'));
    const std::string user_info_sig = openssl({"dgst", "-sha256", "-sign",
                                               kDevKeys + "root_private.pem", dir_ + "user_info"});
    const std::string payload = openssl({"dgst", "-sha256", "-binary", param}) + "tail";

    for (bool marker : {false, true}) {
        SCOPED_TRACE(marker ? "payload bound by SHA-256" : "payload bound by CRC only");
        std::string header(SIG_HEADER_SIZE, '\0');
        put_le(header, SIG_HEADER_VERSION_OFFSET, 2, 2);
        put_le(header, SIG_TOTAL_SIZE_OFFSET, static_cast<uint32_t>(640 + 3 + payload.size()), 4);
        put_le(header, SIG_EXTRA_A_SIZE_OFFSET, 3, 4);
        put_le(header, SIG_PAYLOAD_SIZE_OFFSET, static_cast<uint32_t>(payload.size()), 4);
        put_le(header, SIG_PAYLOAD_CRC_OFFSET, crc32_mpeg2(payload), 4);
        if (marker) {
            write_bytes(dir_ + "payload", payload);
            header.replace(SIG_PAYLOAD_MARKER_OFFSET, 16, "payload-sha256\0\0", 16);
            header.replace(SIG_PAYLOAD_SHA256_OFFSET, 32,
                           openssl({"dgst", "-sha256", "-binary", dir_ + "payload"}));
        }
        write_bytes(dir_ + "header", header);
        const std::string header_sig =
            openssl({"dgst", "-sha256", "-sign", dir_ + "user.pem", dir_ + "header"});
        write_bytes(param + ".sig",
                    header + read_bytes(dir_ + "user_info") + user_info_sig + header_sig + "xyz" +
                        payload);

        clear_logs();
        EXPECT_EQ(smartpa_param_sig_check(param.c_str()), marker || !kRequireDigest ? 0 : -22);
    }
}

TEST_F(SignTool, VerifyPrintsTheFailingStepAndWarnsOfACrcOnlyBinding) {
    const std::string param = dir_ + "tuning.txt";
    write_bytes(param, kParam);
    ASSERT_EQ(tool({"sign", "--user-key", kDevKeys + "user_private.pem", "--cert",
                    kDevKeys + "user.cert", param})
                  .exit_code,
              0);
    write_bytes(param, kParam + "\n[1]\n[END]\n");
    RunResult result = verify(param);
    EXPECT_EQ(result.exit_code, 5);
    EXPECT_EQ(result.out, param + ": NOT verified: " + param + " changed after it was signed\n"
                          "  next: sign it again: smartpa-sign sign --user-key USER.pem --cert USER.cert " +
                          param + "\n  plug-in: [smartpa_param]param digest not match\n");

    // A changed byte of the certificate: it no longer verifies under the built-in root key,
    // whose fingerprint is shown.
    std::string sig = read_bytes(param + ".sig");
    sig[SIG_USER_INFO_OFFSET] ^= 1;
    write_bytes(param + ".sig", sig);
    result = verify(param);
    EXPECT_EQ(result.exit_code, 5);
    const std::string root_sha256 = hex_of(sha256(public_key_der(dev_root_key())));
    EXPECT_TRUE(contains(result.out, param + ": NOT verified: the user certificate inside " + param +
                                         ".sig does not verify under the root key built into the plug-in "
                                         "(root key sha256 " + root_sha256 + "): it was made under another "
                                         "root key, or damaged since\n"))
        << result.out;
    EXPECT_TRUE(contains(result.out, "  plug-in: [smartpa_param]rsa_verify result [0]\n"
                                     "  plug-in: [smartpa_param]user info sig fail\n"))
        << result.out;

    write_bytes(dir_ + "alone.txt", kParam);
    result = verify(dir_ + "alone.txt");
    EXPECT_EQ(result.exit_code, 5);
    EXPECT_TRUE(contains(result.out, dir_ + "alone.txt: NOT verified: " + dir_ + "alone.txt has no signature file: " +
                                         dir_ + "alone.txt.sig is missing\n"))
        << result.out;
    EXPECT_TRUE(contains(result.out, "  plug-in: [smartpa_param]sig or param file not exist\n"));

    const std::string legacy = kFixtures + "tuning_legacy.txt";
    result = verify(legacy);
    if (kRequireDigest) {
        EXPECT_EQ(result.exit_code, 5);
        EXPECT_TRUE(contains(result.out, "[smartpa_param]payload digest missing")) << result.out;
    } else {
        EXPECT_EQ(result.exit_code, 0);
        EXPECT_EQ(result.out, legacy + ": verified\n");
        EXPECT_TRUE(contains(result.err, "smartpa-sign: warning: " + legacy + ".sig binds its payload to the "
                                         "signed header by CRC-32 only"))
            << result.err;
    }

    result = tool({"verify", "--verbose", kFixtures + "tuning.txt"});
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_TRUE(contains(result.out, "[smartpa_param]smartpa_param_sig_check --")) << result.out;
}

// verify --plugin judges a file as the plug-in file named would, by the settings that file
// records (printed first) and the root key it embeds, not by this build's: a product whose
// floors were written "010" and "2" takes security version 10 and key version 2 only.
TEST_F(SignTool, VerifyWithAPluginJudgesByTheSettingsItsFileRecords) {
    const std::string product = SMARTPA_PRODUCT_PLUGIN_PATH;
    for (const char* version : {"1", "2"}) {
        ASSERT_EQ(tool({"cert", "--root-key", kDevKeys + "root_private.pem", "--user-key", kDevKeys + "user_public.der",
                        "--out", dir_ + "v" + version + ".cert", "--key-version", version})
                      .exit_code,
                  0);
    }
    struct Case {
        const char* what;
        std::string cert;
        std::string product;
        std::string security_version;
        int status;
        std::string line;  // after the path
    };
    const Case kCases[] = {
        {"at the floors", "v2.cert", "alpha", "10", 0, ": verified for " + product + "\n"},
        {"below the security floor, which is ten", "v2.cert", "alpha", "9", 5,
         ": NOT verified for " + product + ": PARAM is an older release than this build accepts (security "
         "version 9, floor 10)\n"},
        {"below the key floor", "v1.cert", "alpha", "10", 5,
         ": NOT verified for " + product + ": the user key's certificate inside PARAM.sig is version 1; this "
         "build requires 2 or later\n"},
        {"another product", "v2.cert", "beta", "10", 5,
         ": NOT verified for " + product + ": PARAM was made for product beta; this build is for alpha\n"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        const std::string param = dir_ + "tuning.txt";
        write_bytes(param, kParam);
        remove((param + ".sig").c_str());  // each case a first release, not one below the last
        ASSERT_EQ(tool({"sign", "--user-key", kDevKeys + "user_private.pem", "--cert", dir_ + c.cert, "--product",
                        c.product, "--security-version", c.security_version, param})
                      .exit_code,
                  0);
        const RunResult result = tool({"verify", "--plugin", product, param});
        EXPECT_EQ(result.exit_code, c.status) << result.out;
        std::string line = c.line;
        for (size_t at; (at = line.find("PARAM")) != std::string::npos;) line.replace(at, 5, param);
        EXPECT_EQ(result.out.rfind("build settings of " + product + ": product alpha, min_security_version 10, "
                                   "min_key_version 2, allow_unscoped false, require_payload_digest true, ",
                                   0),
                  0u)
            << result.out;
        EXPECT_TRUE(contains(result.out, "\n" + param + line)) << result.out;
        // This build's own settings, the defaults, would take every one of them.
        const ScopeSettings& own = smartpa_build_scope_settings();
        if (own.product[0] == '\0' && own.min_security_version == 0 && own.min_key_version == 0) {
            EXPECT_EQ(verify(param).exit_code, 0);
        }
    }

    // Under another root key, which the file embeds: the certificate is judged against it.
    const std::string other = SMARTPA_OTHER_ROOT_PLUGIN_PATH;
    const RunResult result = tool({"verify", "--plugin", other, kFixtures + "tuning.txt"});
    EXPECT_EQ(result.exit_code, 5);
    EXPECT_TRUE(contains(result.out, "does not verify under the root key built into " + other + " (root key sha256 " +
                                         hex_of(sha256(read_bytes(kDevKeys + "user_public.der"))) +
                                         "): it was made under another root key, or damaged since\n"))
        << result.out;
    // A file that records no settings cannot be judged by them.
    const RunResult no_plugin = tool({"verify", "--plugin", kDevKeys + "root_public.der", kFixtures + "tuning.txt"});
    EXPECT_EQ(no_plugin.exit_code, 3);
    EXPECT_EQ(no_plugin.err, "smartpa-sign: --plugin " + kDevKeys + "root_public.der: it is not an ELF file\n");
}

// sign is the release gate: a release below the signature file it replaces is refused
// (status 12, the file kept) unless --allow-downgrade, one it cannot read is noted and
// replaced, and the highest security version, which no floor retires, is warned of.
TEST_F(SignTool, ARereleaseNeverGoesBelowTheSignatureFileItReplaces) {
    const std::string param = dir_ + "tuning.txt", sig = param + ".sig";
    write_bytes(param, kParam);
    const std::vector<std::string> sign = {"sign", "--user-key", kDevKeys + "user_private.pem", "--cert",
                                           kDevKeys + "user.cert"};
    auto sign_with = [&](const std::vector<std::string>& options) {
        std::vector<std::string> args = sign;
        args.insert(args.end(), options.begin(), options.end());
        args.push_back(param);
        return tool(args);
    };
    ASSERT_EQ(sign_with({"--product", "alpha", "--security-version", "5"}).exit_code, 0);
    const std::string release_5 = read_bytes(sig);
    struct Case {
        std::vector<std::string> options;
        int status;
        std::string says;  // on standard error
    };
    const Case kCases[] = {
        {{"--product", "alpha", "--security-version", "3"}, 12,
         sig + " holds security version 5, and the new one 3: an older release in place of a newer"},
        {{"--product", "alpha"}, 12, sig + " holds security version 5, and the new one 0"},
        {{}, 12, sig + " holds security version 5, and the new one 0 (no scope)"},
        {{"--product", "alpha", "--security-version", "3", "--allow-downgrade"}, 0,
         "warning: " + sig + " holds security version 5, and the new one 3"},
        {{"--product", "alpha", "--security-version", "5"}, 0, ""},
        {{"--product", "alpha", "--security-version", "4294967295"}, 0,
         "warning: security version 4294967295 is the highest: no floor can retire this release"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::PrintToString(c.options));
        write_bytes(sig, release_5);
        const RunResult run = sign_with(c.options);
        EXPECT_EQ(run.exit_code, c.status) << run.err;
        EXPECT_TRUE(c.says.empty() ? run.err.empty() : contains(run.err, c.says)) << run.err;
        if (c.status != 0) {
            EXPECT_TRUE(contains(run.err, "sign with --security-version 5 or higher, or give --allow-downgrade"))
                << run.err;
            EXPECT_EQ(read_bytes(sig), release_5);
        }
    }
    // An earlier file that is no signature file cannot tell its release: noted, and replaced.
    write_bytes(sig, "not a signature file");
    const RunResult run = sign_with({"--product", "alpha", "--security-version", "1"});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_TRUE(contains(run.err, "note: the release that " + sig + " holds cannot be told (" + sig +
                                      " is 20 bytes long, shorter than the 640"))
        << run.err;
    EXPECT_EQ(verify(param).exit_code, 0);
}

// The certificate is held to the root key: with --root-key (or in a build whose key is not
// the development key) one that it does not vouch for, a byte of its label or of its
// signature changed, is refused with the reason; what it signs names the root key it needs.
TEST_F(SignTool, TheCertificateIsHeldToTheRootKey) {
    const std::string param = dir_ + "tuning.txt", cert = dir_ + "user.cert";
    write_bytes(param, kParam);
    const std::string root_der = kDevKeys + "root_public.der", other_der = dir_ + "other.der";
    ASSERT_EQ(tool({"keygen", "--out", dir_ + "other.pem", "--public", other_der}).exit_code, 0);
    const std::string good = read_bytes(kDevKeys + "user.cert");
    const std::string dev_sha256 = hex_of(sha256(public_key_der(dev_root_key())));
    auto damaged = [&](size_t offset) {
        std::string bytes = good;
        bytes[offset] ^= 1;
        return bytes;
    };
    struct Case {
        const char* name;
        std::string cert;
        std::vector<std::string> options;
        int status;
        std::string says;  // on standard output where the root key is named, else on standard error
    };
    const Case kCases[] = {
        {"a good certificate, under --root-key", good, {"--root-key", root_der}, 0,
         "the certificate is vouched for by the root key sha256 " + dev_sha256 + " (--root-key " + root_der +
             "): the plug-in must embed it\n"},
        {"a good certificate, under this build's key", good, {}, 0,
         "the certificate is vouched for by the root key sha256 " + dev_sha256 + " (built into this build)"},
        {"a byte of the label changed", damaged(3), {"--root-key", root_der}, 3,
         cert + " is not vouched for by the root key sha256 " + dev_sha256 + " (--root-key " + root_der +
             "): one of its bytes changed since it was made, or another root key made it"},
        {"a byte of the root's signature changed", damaged(SIG_USER_INFO_SIZE + 7), {"--root-key", root_der}, 3,
         "one of its bytes changed since it was made"},
        {"another root key", good, {"--root-key", other_der}, 3, "is not vouched for by the root key sha256 "},
        // The development key vouches for no product's certificate: a tool of a
        // development build signs with one, and says what it could not check.
        {"a byte changed, under the development key", damaged(3), {}, 0,
         "is not vouched for by this build's root key, the development key (sha256 " + dev_sha256 +
             "): only a plug-in built with the root key that made it loads what it signs; give --root-key PUB"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        write_bytes(cert, c.cert);
        remove((param + ".sig").c_str());
        std::vector<std::string> args = {"sign", "--user-key", kDevKeys + "user_private.pem", "--cert", cert};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back(param);
        const RunResult run = tool(args);
        EXPECT_EQ(run.exit_code, c.status) << run.err;
        EXPECT_TRUE(contains(c.cert == good && c.status == 0 ? run.out : run.err, c.says)) << run.out << run.err;
        EXPECT_EQ(access((param + ".sig").c_str(), F_OK) == 0, c.status == 0);
    }
}

// Every hint to sign a file again keeps the scope its signature file holds, so that
// following it never gives a file that a product build refuses as unscoped.
TEST_F(SignTool, SignAgainHintsKeepTheScope) {
    const std::string param = dir_ + "tuning.txt";
    write_bytes(param, kParam);
    ASSERT_EQ(tool({"sign", "--user-key", kDevKeys + "user_private.pem", "--cert", kDevKeys + "user.cert",
                    "--product", "alpha", "--security-version", "3", param})
                  .exit_code,
              0);
    const std::string again = "smartpa-sign sign --user-key USER.pem --cert USER.cert --product alpha "
                              "--security-version 3 " + param;
    RunResult run = run_built_program("smartpa-tune", {"set", param, "--mode", "0", "VOLUME = 6"});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_TRUE(contains(run.out + run.err, again)) << run.out << run.err;
    run = verify(param);
    EXPECT_EQ(run.exit_code, 5);
    EXPECT_TRUE(contains(run.out, "next: sign it again: " + again + "\n")) << run.out;
    run = run_built_program("smartpa-host", {param});
    EXPECT_EQ(run.exit_code, 5);
    EXPECT_TRUE(contains(run.out + run.err, again)) << run.out << run.err;
}

TEST_F(SignTool, ShowPrintsTheHeaderFields) {
    const RunResult legacy = tool({"show", kFixtures + "tuning_legacy.txt.sig"});
    EXPECT_EQ(legacy.exit_code, 0);
    for (const char* line : {"header_version:  256\n", "total_size:      705\n",
                             "extra_a_size:    13\n", "extra_b_size:    1\n",
                             "payload_size:    51\n", "payload binding: CRC-32 only\n",
                             "user label:      \"development user (public key pair)\"\n"}) {
        EXPECT_TRUE(contains(legacy.out, line)) << line << legacy.out;
    }
    const std::string param_digest = sha256(read_bytes(kFixtures + "tuning_legacy.txt"));
    EXPECT_TRUE(contains(legacy.out, "param_digest:    " + hex_of(param_digest) + "\n")) << legacy.out;

    const RunResult marked = tool({"show", kFixtures + "tuning.txt.sig"});
    EXPECT_EQ(marked.exit_code, 0);
    EXPECT_TRUE(contains(marked.out, "payload binding: CRC-32 and SHA-256\n")) << marked.out;
}

// The scope and the key version, written by sign and cert, printed by show, passed by
// the default build's verify, and held by the check to each product's settings.
TEST_F(SignTool, WritesAndShowsTheScopeAndTheKeyVersion) {
    const std::string user = dir_ + "user.pem", cert = dir_ + "user.cert";
    const std::string param = dir_ + "tuning.txt";
    write_bytes(param, kParam);
    ASSERT_EQ(tool({"keygen", "--out", user}).exit_code, 0);
    struct Case {
        std::vector<std::string> cert_options;
        std::vector<std::string> sign_options;
        std::string key_version_line;
        std::string scope_line;
        SigScope scope;
    };
    const Case kCases[] = {
        {{}, {}, "key version:     0", "scope:           none", {false, 0, "", 0}},
        {{"--key-version", "3", "--label", std::string(64, 'l')},
         {"--product", "alpha", "--security-version", "7"},
         "key version:     3",
         "scope:           product alpha, security version 7",
         {true, 7, "alpha", 3}},
        {{"--key-version", "4294967295"},
         {"--security-version", "4294967295"},
         "key version:     4294967295",
         "scope:           product (none), security version 4294967295",
         {true, UINT32_MAX, "", UINT32_MAX}},
        {{"--key-version", "0"}, {"--product", "b.2_x-Y"}, "key version:     0",
         "scope:           product b.2_x-Y, security version 0", {true, 0, "b.2_x-Y", 0}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.scope_line);
        std::vector<std::string> cert_args = {"cert", "--root-key", kDevKeys + "root_private.pem",
                                              "--user-key", user, "--out", cert};
        cert_args.insert(cert_args.end(), c.cert_options.begin(), c.cert_options.end());
        const RunResult certified = tool(cert_args);
        ASSERT_EQ(certified.exit_code, 0) << certified.err;
        EXPECT_TRUE(contains(certified.out, c.key_version_line + "\n")) << certified.out;
        std::vector<std::string> sign_args = {"sign", "--user-key", user, "--cert", cert};
        sign_args.insert(sign_args.end(), c.sign_options.begin(), c.sign_options.end());
        sign_args.push_back(param);
        // Each a first release: over the last case's, a lower version would be a downgrade.
        remove((param + ".sig").c_str());
        ASSERT_EQ(tool(sign_args).exit_code, 0);

        const RunResult shown = tool({"show", param + ".sig"});
        EXPECT_TRUE(contains(shown.out, "\n" + c.key_version_line + "\n")) << shown.out;
        EXPECT_TRUE(contains(shown.out, "\n" + c.scope_line + "\n")) << shown.out;
        const RunResult verified = verify(param);
        EXPECT_EQ(verified.exit_code, 0) << verified.out;

        const std::string sig = read_bytes(param + ".sig");
        const SigScope scope = smartpa_read_scope(reinterpret_cast<const unsigned char*>(sig.data()));
        EXPECT_EQ(scope.scoped, c.scope.scoped);
        EXPECT_EQ(scope.security_version, c.scope.security_version);
        EXPECT_STREQ(scope.product, c.scope.product);
        EXPECT_EQ(scope.key_version, c.scope.key_version);
        EXPECT_EQ(sig.substr(SIG_USER_INFO_OFFSET, 352), read_bytes(cert));
        // A label of 64 bytes fits beside the key version's marker.
        const std::string label = c.scope.key_version == 3 ? std::string(64, 'l') : "";
        EXPECT_TRUE(contains(shown.out, "user label:      \"" + label + "\"\n")) << shown.out;
    }

    // A product's build takes the second file only at or above its floors.
    ASSERT_EQ(tool({"cert", "--root-key", kDevKeys + "root_private.pem", "--user-key", user,
                    "--out", cert, "--key-version", "3"}).exit_code, 0);
    ASSERT_EQ(tool({"sign", "--user-key", user, "--cert", cert, "--product", "alpha",
                    "--security-version", "7", param}).exit_code, 0);
    const ScopeSettings kAtTheFloors = {"alpha", 7, 3, false};
    const ScopeSettings kAboveTheFloors = {"alpha", 8, 4, false};
    const ScopeSettings kOtherProduct = {"beta", 0, 0, false};
    EXPECT_EQ(smartpa_param_sig_check(param.c_str(), nullptr, kAtTheFloors), 0);
    EXPECT_EQ(smartpa_param_sig_check(param.c_str(), nullptr, kAboveTheFloors), -22);
    EXPECT_EQ(smartpa_param_sig_check(param.c_str(), nullptr, kOtherProduct), -22);
}

TEST_F(SignTool, ScopeOptionsOutsideTheirRangeAreBadUsage) {
    const std::string user = kDevKeys + "user_private.pem";
    const std::string param = dir_ + "tuning.txt";
    write_bytes(param, kParam);
    const std::vector<std::string> cert = {"cert", "--root-key", kDevKeys + "root_private.pem",
                                           "--user-key", user, "--out", dir_ + "user.cert"};
    const std::vector<std::string> sign = {"sign", "--user-key", user, "--cert",
                                           kDevKeys + "user.cert"};
    struct Case {
        std::vector<std::string> base;
        std::vector<std::string> options;
        const char* message;
    };
    const Case kCases[] = {
        {cert, {"--key-version", "4294967296"}, "--key-version must be a number"},
        {cert, {"--key-version", "-1"}, "--key-version must be a number"},
        {cert, {"--key-version", "1", "--label", std::string(65, 'l')}, "longer than 64 bytes"},
        {cert, {"--label", std::string(81, 'l')}, "longer than 80 bytes"},
        {sign, {"--security-version", "4294967296"}, "--security-version must be a number"},
        {sign, {"--security-version", "x"}, "--security-version must be a number"},
        {sign, {"--product", ""}, "--product must be a name"},
        {sign, {"--product", std::string(33, 'p')}, "--product must be a name"},
        {sign, {"--product", "al pha"}, "--product must be a name"},
    };
    for (const Case& c : kCases) {
        std::vector<std::string> args = c.base;
        args.insert(args.end(), c.options.begin(), c.options.end());
        if (c.base == sign) args.push_back(param);
        SCOPED_TRACE(args[0] + " " + c.options[0] + " " + c.options[1]);
        const RunResult result = tool(args);
        EXPECT_EQ(result.exit_code, 2);
        EXPECT_TRUE(contains(result.err, c.message)) << result.err;
        EXPECT_NE(access((param + ".sig").c_str(), F_OK), 0);
        EXPECT_NE(access((dir_ + "user.cert").c_str(), F_OK), 0);
    }
}

// The README's recipe for the openssl tool, run as it stands: its certificate and its
// signature file carry the key version, the payload digest and the scope.
TEST_F(SignTool, TheReadmesOpensslRecipeWritesAScopedFile) {
    const std::string readme = read_bytes(SMARTPA_SOURCE_DIR "/README.md");
    const size_t start = readme.find("    # The root key holder: user.cert from root.pem and user.der.\n");
    ASSERT_NE(start, std::string::npos) << "the recipe is not in the README";
    // The private keys in $KEYS, as the README's steps keep them.
    std::string script = "set -e\ncd " + dir_ + "\nKEYS=" + dir_ + "\n";
    for (size_t at = start; at < readme.size();) {
        const size_t end = readme.find('\n', at);
        const std::string line = readme.substr(at, end - at);
        if (!line.empty() && line.compare(0, 4, "    ") != 0) break;
        script += (line.empty() ? "" : line.substr(4)) + "\n";
        at = end + 1;
    }
    write_bytes(dir_ + "recipe.sh", script);
    write_bytes(dir_ + "tuning.txt", kParam);
    write_bytes(dir_ + "root.pem", read_bytes(kDevKeys + "root_private.pem"));
    write_bytes(dir_ + "user.pem", read_bytes(kDevKeys + "user_private.pem"));
    write_bytes(dir_ + "user.der", read_bytes(kDevKeys + "user_public.der"));
    const RunResult ran = run_program({"bash", dir_ + "recipe.sh"});
    ASSERT_EQ(ran.exit_code, 0) << ran.err;

    const std::string param = dir_ + "tuning.txt";
    const std::string sig = read_bytes(param + ".sig");
    const SigScope scope = smartpa_read_scope(reinterpret_cast<const unsigned char*>(sig.data()));
    EXPECT_TRUE(scope.scoped);
    EXPECT_STREQ(scope.product, "alpha");
    EXPECT_EQ(scope.security_version, 1u);
    EXPECT_EQ(scope.key_version, 1u);
    EXPECT_EQ(sig.substr(SIG_PAYLOAD_MARKER_OFFSET, 16), std::string("payload-sha256\0\0", 16));
    const ScopeSettings kProduct = {"alpha", 1, 1, false};
    clear_logs();
    EXPECT_EQ(smartpa_param_sig_check(param.c_str(), nullptr, kProduct), 0);
    EXPECT_EQ(verify(param).exit_code, 0);

    // Byte for byte what smartpa-sign writes from the same keys (both signatures are
    // deterministic).
    ASSERT_EQ(tool({"cert", "--root-key", dir_ + "root.pem", "--user-key", dir_ + "user.der",
                    "--out", dir_ + "by_tool.cert", "--label", "team A", "--key-version", "1"})
                  .exit_code,
              0);
    EXPECT_EQ(read_bytes(dir_ + "by_tool.cert"), read_bytes(dir_ + "user.cert"));
    ASSERT_EQ(tool({"sign", "--user-key", dir_ + "user.pem", "--cert", dir_ + "user.cert",
                    "--product", "alpha", "--security-version", "1", "--out",
                    dir_ + "by_tool.sig", param})
                  .exit_code,
              0);
    EXPECT_EQ(read_bytes(dir_ + "by_tool.sig"), sig);
}

// The build embeds only a key of the one shape the format holds; configure stops on
// anything else, and so does the Soong build's embedding script.
TEST_F(SignTool, TheBuildRefusesARootKeyOfAnyOtherShape) {
    const std::string dev = read_bytes(kDevKeys + "root_public.der");
    ASSERT_EQ(dev.size(), SIG_KEY_SIZE);
    openssl({"genrsa", "-out", dir_ + "big.pem", "2048"});
    openssl({"rsa", "-in", dir_ + "big.pem", "-RSAPublicKey_out", "-outform", "DER", "-out",
             dir_ + "big.der"});
    openssl({"genrsa", "-3", "-out", dir_ + "e3.pem", "1024"});
    openssl({"rsa", "-in", dir_ + "e3.pem", "-RSAPublicKey_out", "-outform", "DER", "-out",
             dir_ + "e3.der"});
    openssl({"rsa", "-in", kDevKeys + "root_private.pem", "-pubout", "-outform", "DER", "-out",
             dir_ + "spki.der"});
    std::string other_exponent = dev;
    other_exponent[139] = 3;  // 65539
    std::string small_modulus = dev;
    small_modulus[7] = 0x7f;  // a modulus below 2^1023, padded to look the part
    write_bytes(dir_ + "other_exponent.der", other_exponent);
    write_bytes(dir_ + "small_modulus.der", small_modulus);
    write_bytes(dir_ + "dev_copy.der", dev);

    struct Case {
        std::string path;
        bool accepted;
    };
    const Case kCases[] = {
        {dir_ + "dev_copy.der", true},
        {kDevKeys + "user_public.der", true},
        {kDevKeys + "root_private.pem", false},
        {dir_ + "big.der", false},
        {dir_ + "e3.der", false},
        {dir_ + "spki.der", false},
        {dir_ + "other_exponent.der", false},
        {dir_ + "small_modulus.der", false},
        {dir_ + "missing.der", false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.path);
        const RunResult result =
            run_program({SMARTPA_CMAKE_COMMAND, "-DKEY=" + c.path, "-P",
                         SMARTPA_SOURCE_DIR "/tests/root_key_check.cmake"});
        EXPECT_EQ(result.exit_code, c.accepted ? 0 : 1);
        if (!c.accepted) {
            EXPECT_TRUE(contains(result.err, "SMARTPA_ROOT_PUBLIC_KEY:")) << result.err;
            EXPECT_TRUE(contains(result.err, c.path)) << result.err;
        }
        const std::string inc = dir_ + "root_public_key.inc";
        unlink(inc.c_str());
        const RunResult soong = run_program(
            {"python3", kEmbedScript, "--out", inc, c.path});
        EXPECT_EQ(soong.exit_code, c.accepted ? 0 : 1) << soong.err;
        EXPECT_EQ(contains(soong.err, "is the development root key"),
                  c.path == dir_ + "dev_copy.der")
            << soong.err;
        EXPECT_EQ(access(inc.c_str(), F_OK) == 0, c.accepted);
        if (c.accepted) {
            EXPECT_TRUE(contains(read_bytes(inc), "0x30, 0x81, 0x89, 0x02, 0x81"));
        }
    }
}

// Configure refuses product settings the plug-in cannot hold, naming the setting.
TEST_F(SignTool, ConfigureRefusesProductSettingsThePlugInCannotHold) {
    struct Case {
        std::string product, min_security_version, min_key_version;
        const char* refused;  // the setting named, or null when accepted
    };
    const Case kCases[] = {
        {"", "0", "0", nullptr},
        {"alpha", "5", "2", nullptr},
        {"A.b_c-9", "4294967295", "4294967295", nullptr},
        {std::string(32, 'p'), "0", "0", nullptr},
        {std::string(33, 'p'), "0", "0", "SMARTPA_PRODUCT"},
        {"al pha", "0", "0", "SMARTPA_PRODUCT"},
        {"alpha;beta", "0", "0", "SMARTPA_PRODUCT"},
        {"alpha", "4294967296", "0", "SMARTPA_MIN_SECURITY_VERSION"},
        {"alpha", "99999999999999999999", "0", "SMARTPA_MIN_SECURITY_VERSION"},
        {"alpha", "-1", "0", "SMARTPA_MIN_SECURITY_VERSION"},
        {"alpha", "", "0", "SMARTPA_MIN_SECURITY_VERSION"},
        {"alpha", "0", "5x", "SMARTPA_MIN_KEY_VERSION"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.product + " " + c.min_security_version + " " + c.min_key_version);
        const RunResult result = run_program(
            {SMARTPA_CMAKE_COMMAND, "-DPRODUCT=" + c.product,
             "-DMIN_SECURITY_VERSION=" + c.min_security_version,
             "-DMIN_KEY_VERSION=" + c.min_key_version, "-P",
             SMARTPA_SOURCE_DIR "/tests/product_settings_check.cmake"});
        EXPECT_EQ(result.exit_code, c.refused == nullptr ? 0 : 1) << result.err;
        if (c.refused != nullptr) {
            EXPECT_TRUE(contains(result.err, std::string(c.refused) + ":")) << result.err;
        }
    }
}

// The development key is known by its content wherever it lies; any other key warns
// while files without the payload digest are still taken. The Soong build's script warns
// as configure does, and names the setting a product that gives no key lacks.
TEST_F(SignTool, ConfigureWarnsAboutTheDevelopmentKeyAndAForgeableBinding) {
    write_bytes(dir_ + "renamed.der", read_bytes(kDevKeys + "root_public.der"));
    const std::string dev_warning = "is the development root key";
    const std::string forge_warning = "with no key, forge one";
    struct Case {
        std::string key;
        const char* require_digest;
        const std::string* warning;  // null: no warning
    };
    const Case kCases[] = {
        {kDevKeys + "root_public.der", "OFF", &dev_warning},
        {dir_ + "renamed.der", "OFF", &dev_warning},
        {dir_ + "renamed.der", "ON", &dev_warning},
        {kDevKeys + "user_public.der", "OFF", &forge_warning},
        {kDevKeys + "user_public.der", "ON", nullptr},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.key + ", digest required " + c.require_digest);
        const RunResult result = run_program(
            {SMARTPA_CMAKE_COMMAND, "-DKEY=" + c.key,
             std::string("-DREQUIRE_DIGEST=") + c.require_digest, "-P",
             SMARTPA_SOURCE_DIR "/tests/root_key_check.cmake"});
        EXPECT_EQ(result.exit_code, 0);
        std::string err;  // CMake wraps its messages
        for (const std::string& word : words(result.err)) err += word + " ";
        EXPECT_EQ(contains(err, dev_warning), c.warning == &dev_warning) << result.err;
        EXPECT_EQ(contains(err, forge_warning), c.warning == &forge_warning) << result.err;
        if (c.warning == &forge_warning) {
            EXPECT_TRUE(contains(err, "-DSMARTPA_REQUIRE_PAYLOAD_DIGEST=ON")) << result.err;
        }

        std::vector<std::string> soong_args = {"python3", kEmbedScript, "--out", dir_ + "key.inc"};
        if (std::string(c.require_digest) == "ON") soong_args.push_back("--payload-digest-required");
        soong_args.push_back(c.key);
        const RunResult soong = run_program(soong_args);
        EXPECT_EQ(soong.exit_code, 0) << soong.err;
        EXPECT_EQ(contains(soong.err, dev_warning), c.warning == &dev_warning) << soong.err;
        EXPECT_EQ(contains(soong.err, forge_warning), c.warning == &forge_warning) << soong.err;
        if (c.warning == &forge_warning) {
            EXPECT_TRUE(contains(soong.err, "SOONG_CONFIG_smartpa_require_payload_digest := true"))
                << soong.err;
        }
    }
    const RunResult no_key = run_program({"python3", kEmbedScript, "--out", dir_ + "key.inc"});
    EXPECT_EQ(no_key.exit_code, 1);
    EXPECT_TRUE(contains(no_key.err, "SOONG_CONFIG_smartpa_root_public_key")) << no_key.err;
}

}  // namespace
