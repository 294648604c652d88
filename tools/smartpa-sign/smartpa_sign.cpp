// smartpa-sign: makes the keys, user certificates and signature files that the plug-in
// accepts, and checks a tuning file the way the plug-in does.
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/sha.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "captured_log.h"
#include "exit_codes.h"
#include "files.h"
#include "hex.h"
#include "keys.h"
#include "little_endian.h"
#include "messages.h"
#include "options.h"
#include "param_sig.h"
#include "plugin_file.h"
#include "refusal.h"
#include "rule_options.h"
#include "release_scope.h"
#include "rules.h"
#include "signing.h"

namespace {

// Passed to run_sub_command in main as the text for the whole program. The exit statuses listed
// here gather those of the command texts below, so a status that a command gains or drops has to
// be changed in both places.
const char kMainUsage[] =
    "usage: smartpa-sign COMMAND [OPTION...] [ARGUMENT]\n"
    "\n"
    "Makes what a tuning team needs so that the plug-in accepts its tuning files.\n"
    "\n"
    "  keygen   make a 1024-bit RSA key pair (exponent 65537)\n"
    "  cert     sign a user's public key with the root key: the user certificate\n"
    "  sign     write PARAM.sig, the signature file of the parameter file PARAM\n"
    "  verify   check PARAM and PARAM.sig as the plug-in does\n"
    "  show     print the header fields of a signature file\n"
    "\n"
    "'smartpa-sign COMMAND --help' describes a command.\n"
    "\n"
    "  --help      this text\n"
    "  --version   the program's name and version\n"
    "\n"
    "Exit status: 0 done (verified); 1 sign refuses a file whose read fails or that has an\n"
    "error finding; 2 bad usage; 3 an input cannot be read or used; 4 an output cannot be\n"
    "written (any previous one is left as it was); 5 not verified; 12 sign refuses a release\n"
    "below the one it replaces, or one this build's plug-in refuses.\n";

// Serves both usage_error in run_keygen and the command table in main. The promise that neither
// file is left rests on run_keygen handing both files to one write_new_files call.
const char kKeygenUsage[] =
    "usage: smartpa-sign keygen --out KEY.pem [--public KEY.der]\n"
    "\n"
    "Makes a new 1024-bit RSA key with public exponent 65537 and writes it to KEY.pem as\n"
    "'openssl genrsa 1024' does (PEM, PKCS#8), readable by its owner only. An existing\n"
    "file is never overwritten, and when either file cannot be written neither is left.\n"
    "\n"
    "  --out KEY.pem      the private key; keep it secret\n"
    "  --public KEY.der   also write the public key as a 140-byte DER PKCS#1\n"
    "                     RSAPublicKey: the form the build setting\n"
    "                     SMARTPA_ROOT_PUBLIC_KEY takes for a root key\n"
    "\n"
    "Exit status: 0 written; 2 bad usage; 4 a file exists or cannot be written (neither is\n"
    "left).\n";

// The sizes are literals and do not follow the constants: 224 bytes of user information plus the
// 128-byte signature of a 1024-bit root key give 352. The label room of 80, or 64 beside a key
// version, is what run_cert enforces through label_room.
const char kCertUsage[] =
    "usage: smartpa-sign cert --root-key ROOT.pem --user-key USER --out USER.cert\n"
    "                         [--label TEXT] [--key-version N]\n"
    "\n"
    "The root key holder vouches for a user key: writes the 352-byte user certificate,\n"
    "the 224 bytes of user information (label and user public key) followed by their\n"
    "signature by the root key.\n"
    "\n"
    "  --root-key ROOT.pem  the root private key (PEM)\n"
    "  --user-key USER      the user's public key: DER PKCS#1 RSAPublicKey (keygen\n"
    "                       --public), PEM public key ('openssl rsa -pubout'), or the\n"
    "                       user's private key (PEM), of which only the public half is used\n"
    "  --out USER.cert      the certificate to write (replaced if it exists, unless it is\n"
    "                       one of the keys)\n"
    "  --label TEXT         up to 80 bytes of text kept in the certificate, e.g. the\n"
    "                       team's name (64 with --key-version); the plug-in does not\n"
    "                       read it\n"
    "  --key-version N      0 to 4294967295: the key's version under the root key's\n"
    "                       signature. A product build with SMARTPA_MIN_KEY_VERSION above\n"
    "                       N refuses what this key signs: certify each new user key\n"
    "                       with a higher version, and a leaked one is retired by\n"
    "                       raising the floor. Without it the key version is 0.\n"
    "\n"
    "Exit status: 0 written; 2 bad usage; 3 a key cannot be read or used; 4 USER.cert\n"
    "cannot be written (a file it would replace keeps what it held).\n";

// The ranges here are typed by hand, while run_sign takes the header version's upper limit from
// SIG_MAX_HEADER_VERSION. A change of that constant needs a change of this text.
const char kSignUsage[] =
    "usage: smartpa-sign sign --user-key USER.pem --cert USER.cert [OPTION...] PARAM\n"
    "\n"
    "The user key holder signs the parameter file PARAM: writes its signature file,\n"
    "PARAM.sig. Its header, signed with the user key, binds the payload (the SHA-256 of\n"
    "PARAM) by CRC-32 and by SHA-256.\n"
    "\n"
    "  --user-key USER.pem  the user private key (PEM)\n"
    "  --cert USER.cert     the certificate of that key, made by 'smartpa-sign cert'\n"
    "  --out FILE           where to write (default PARAM.sig, replaced if it exists,\n"
    "                       unless it is one of the inputs)\n"
    "  --extra-a FILE       bytes for extra area A (default none); not checked by the plug-in\n"
    "  --extra-b FILE       bytes for extra area B (default none); not checked by the plug-in\n"
    "  --header-version N   0 to 256 (default 1)\n"
    "  --product NAME       the product the tuning is for: 1 to 32 letters, digits, '.',\n"
    "                       '_' or '-'; a build with another SMARTPA_PRODUCT refuses it\n"
    "  --security-version N 0 to 4294967295: the release of this tuning; a build whose\n"
    "                       SMARTPA_MIN_SECURITY_VERSION is above N refuses it. Raise it\n"
    "                       whenever an older tuning must no longer load.\n"
    "  --root-key PUB       the root public key of the plug-in the file is for (DER, as\n"
    "                       keygen --public writes it, or PEM): the certificate must be\n"
    "                       vouched for by it\n"
    "  --allow-findings     sign PARAM even when its read fails or it has an error, or\n"
    "                       when this build's plug-in would refuse the signature file\n"
    "  --allow-downgrade    sign with a lower security version than the signature file\n"
    "                       replaced holds\n"
    "  --boost-budget DB    the largest gain of the equaliser's cascade without a\n"
    "                       warning (12 dB), as smartpa-tune lint takes it\n"
    "  --speaker PROFILE    also judge PARAM with the speaker a profile describes, as\n"
    "                       often as there are speakers, as smartpa-tune lint does;\n"
    "                       --excursion-budget DB and --power-budget DB as there\n"
    "\n"
    "--product or --security-version writes the scope, both fields (no product, or version\n"
    "0, for the one not given), under the header's signature.\n"
    "\n"
    "sign is the release gate. PARAM is read as the plug-in reads it and judged by the rules\n"
    "of meaning (smartpa-tune lint --help), with --speaker those that use the profile too:\n"
    "every finding is listed as PARAM:LINE: message, and when its read fails, or any\n"
    "section has an error (an unstable filter section, a count of bands beyond the layout),\n"
    "no signature is written, unless --allow-findings is given; warnings (the speaker's are\n"
    "of the equaliser alone, if nothing clips) do not stop it. The certificate must hold the\n"
    "user key, and be vouched for by the root key of --root-key, or of this build unless\n"
    "that is the development key (the output names the root key the plug-in must embed). A\n"
    "signature file it replaces must not hold a higher security version (one it cannot read\n"
    "is noted and replaced); 4294967295, which no floor can retire, is warned of; and in a\n"
    "product build, a signature file this build's plug-in would refuse (another product, no\n"
    "scope, below a floor) is not written, with the plug-in's reason.\n"
    "\n"
    "Exit status: 0 written; 1 PARAM's read fails or it has an error finding, and nothing\n"
    "is written; 2 bad usage; 3 PARAM, a key, the certificate or an extra area cannot be\n"
    "read or used (a signature file given as PARAM among them, a certificate of another key\n"
    "or not vouched for by the root key), or a PROFILE cannot be read or is wrong; 4 the\n"
    "signature file cannot be written (a file it would replace keeps what it held); 12 its\n"
    "release is refused: a security version below the one it replaces, or a scope this\n"
    "build's plug-in refuses.\n";

// Status 5 belongs to a check that ran and failed, and status 3 to one that could not be run.
// run_verify keeps the two apart by returning kExitInput before the check and kExitRefused only
// after it.
const char kVerifyUsage[] =
    "usage: smartpa-sign verify [--plugin PATH] [--verbose] [--boost-budget DB]\n"
    "                           [--speaker PROFILE ...] PARAM\n"
    "\n"
    "Runs the plug-in's own check of PARAM and PARAM.sig, with the root public key and the\n"
    "settings built into this program (those of the plug-in of the same build), and prints\n"
    "the outcome. When the check fails: the cause in plain words, the next step, and the\n"
    "plug-in's messages of the failing step. When it holds, what sign refuses without\n"
    "--allow-findings (a read that fails, an error of the rules of meaning), and each\n"
    "warning of the rules (with --speaker, --excursion-budget and --power-budget, those\n"
    "that use the profile too), is listed on standard error as sign lists it; the exit status\n"
    "stays 0.\n"
    "\n"
    "  --plugin PATH  check as the plug-in file PATH does, of any build and for any\n"
    "                 machine (the device's, before PARAM is pushed to it): with the build\n"
    "                 settings the file records, which are printed, and the root key it\n"
    "                 embeds\n"
    "  --verbose      print every log line of the check\n"
    "  --boost-budget DB\n"
    "                 the largest gain of the equaliser's cascade without a warning\n"
    "                 (12 dB), as for sign\n"
    "\n"
    "Exit status: 0 PARAM is verified; 2 bad usage; 3 PARAM cannot be read (a signature\n"
    "file given as PARAM among them), a PROFILE cannot be read or is wrong, or the\n"
    "--plugin file records no build settings or lacks the root key they name; 4 standard\n"
    "output cannot be written; 5 PARAM is not verified.\n";

const char kShowUsage[] =
    "usage: smartpa-sign show FILE.sig\n"
    "\n"
    "Prints the header fields of a signature file. Checks nothing: use 'verify' for that.\n"
    "\n"
    "Exit status: 0 printed; 2 bad usage; 3 FILE.sig cannot be read, is text (a tuning\n"
    "file given in its place) or is too short; 4 standard output cannot be written.\n";

// "" when every option of names is given and the count of operands is as the command
// takes; else what is wrong, for usage_error.
std::string usage_fault(const Options& options, const std::vector<const char*>& names, size_t operands,
                        const char* operand_text) {
    // Collects every absent option before reporting, so that one run names them all. With neither
    // option given to sign, the result is "missing option --user-key, --cert".
    std::string missing;
    for (const char* name : names) {
        if (options.value(name) == nullptr) missing += std::string(missing.empty() ? "" : ", ") + "--" + name;
    }
    // Missing options are reported ahead of a wrong operand count; only one of the two faults is
    // told per run.
    if (!missing.empty()) return "missing option " + missing;
    // The count must match exactly: too many operands are refused like too few, with the same
    // text.
    if (options.operands.size() != operands) return operand_text;
    return "";
}

// The version option gives, 0 to max (a scope's or a certificate's: 4294967295); true,
// with version as it was, when option is not given.
bool parse_version(const Options& options, const char* option, uint32_t* version, long max = UINT32_MAX) {
    // The pointer is null when the option is absent, which is how absence is told apart from a
    // given value of 0.
    const std::string* text = options.value(option);
    if (text == nullptr) return true;
    long value = 0;
    // The number is parsed into a local first, so a refused text leaves the caller's default
    // untouched. The caller words the usage error, because only it knows the range to print.
    if (!parse_number(*text, 0, max, &value)) return false;
    *version = static_cast<uint32_t>(value);
    return true;
}

// Everything is prepared in memory first: the key, its public DER form and its PEM text. The files
// are written only when all of these exist, so a failure of the library cannot leave a file
// behind.
int run_keygen(const Options& options) {
    if (const std::string fault = usage_fault(options, {"out"}, 0, "keygen takes no argument"); !fault.empty()) {
        return usage_error(kKeygenUsage, fault);
    }
    // The dereference relies on usage_fault above having found --out; without that check the
    // pointer could be null.
    const std::string& out = *options.value("out");
    const std::string* public_out = options.value("public");
    // Caught before the key is made, since one file cannot hold both halves. It counts as an
    // output failure, not as bad usage, hence kExitOutput.
    if (public_out != nullptr && *public_out == out) {
        print_error("--out and --public name the same file %s; nothing written", out.c_str());
        return kExitOutput;
    }

    // The deleter frees the context on each return path; a null context is caught by the first
    // test of the chain below.
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> context(
        EVP_PKEY_CTX_new_id(EVP_PKEY_RSA, nullptr), EVP_PKEY_CTX_free);
    // Must start as null: EVP_PKEY_keygen then allocates the key itself and hands it to the
    // caller. The chain below stops at the first call that does not return 1.
    EVP_PKEY* made = nullptr;
    // Both libraries make the public exponent 65537 unless told otherwise.
    if (!context || EVP_PKEY_keygen_init(context.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_keygen_bits(context.get(), 1024) != 1 ||
        EVP_PKEY_keygen(context.get(), &made) != 1) {
        print_error("key generation failed: %s", crypto_reason().c_str());
        return kExitOutput;
    }
    // Takes over the raw pointer at once, before any of the returns below.
    Pkey key(made);
    Bytes der;
    std::string error;
    // Encoded even without --public, because the fingerprint printed at the end is taken over
    // these bytes.
    if (!public_key_der(key.get(), "the new key", &der, &error)) return fail(kExitOutput, "%s", error.c_str());

    // The key is encoded into memory rather than straight into a file, so write_new_files can
    // treat both outputs alike. The null cipher and null passphrase arguments leave the PEM
    // unencrypted, and the file's mode 0600 is what limits who reads it.
    std::unique_ptr<BIO, BioDeleter> pem(BIO_new(BIO_s_mem()));
    // BIO_get_mem_data sets this to the BIO's own buffer without copying. The entry in files is a
    // view of that buffer, so pem has to live until write_new_files has returned.
    char* pem_bytes = nullptr;
    long pem_size = 0;
    if (!pem || PEM_write_bio_PrivateKey(pem.get(), key.get(), nullptr, nullptr, 0, nullptr,
                                         nullptr) != 1 ||
        (pem_size = BIO_get_mem_data(pem.get(), &pem_bytes)) <= 0) {
        print_error("cannot encode the new key as PEM: %s", crypto_reason().c_str());
        return kExitOutput;
    }
    // Never over an existing file; if either cannot be made whole, neither is left.
    std::vector<OutputFile> files = {{out, std::string_view(pem_bytes, static_cast<size_t>(pem_size)), 0600}};
    if (public_out != nullptr) {
        // Also a view, not a copy: der must not change before the files are written. The public
        // half may be read by anyone, hence 0644 in place of 0600.
        files.push_back({*public_out, std::string_view(reinterpret_cast<const char*>(der.data()), der.size()), 0644});
    }
    // Both files go in one call because a key pair of which only one half was written must not
    // remain. Two separate calls could not undo the first file when the second fails.
    if (!write_new_files(files, &error)) {
        print_error("%s", error.c_str());
        return kExitOutput;
    }
    print_output("wrote %s (1024-bit RSA private key; keep it secret)\n", out.c_str());
    if (public_out != nullptr) {
        print_output("wrote %s (public key, DER PKCS#1 RSAPublicKey, 140 bytes)\n", public_out->c_str());
    }
    // The digest covers the DER form of the public key. run_cert and run_show hash that same form,
    // so for one key the three commands print the same value and their output can be compared by
    // eye.
    unsigned char fingerprint[SHA256_DIGEST_LENGTH];
    SHA256(der.data(), der.size(), fingerprint);
    print_output("public key sha256: %s\n", hex_text(fingerprint, sizeof(fingerprint)).c_str());
    return kExitOk;
}

// Builds the certificate in memory as label, user public key and root signature, in that order.
// The optional key version sits inside the label area. Options are checked first, then both keys
// are read, and the output is touched only after signing has succeeded.
int run_cert(const Options& options) {
    if (const std::string fault = usage_fault(options, {"root-key", "user-key", "out"}, 0, "cert takes no argument");
        !fault.empty()) {
        return usage_error(kCertUsage, fault);
    }
    // Stays 0 when the option is absent, and that value is also what the summary prints then.
    uint32_t key_version = 0;
    if (!parse_version(options, "key-version", &key_version)) {
        return usage_error(kCertUsage, "--key-version must be a number from 0 to 4294967295");
    }
    // Asks whether the option was given, not whether its value is above 0. An explicit
    // --key-version 0 therefore still writes the marker and still shortens the label room.
    const bool versioned = options.value("key-version") != nullptr;
    // The key version's marker takes the label's last bytes.
    const size_t label_room = versioned ? SIG_KEY_VERSION_MARKER_OFFSET - SIG_USER_INFO_OFFSET
                                        : kCertLabelSize;
    const std::string* label = options.value("label");
    // A label that is too long is refused, never cut. One of 70 bytes passes alone, where the room
    // is 80, but fails together with --key-version, where the room is 64.
    if (label != nullptr && label->size() > label_room) {
        return usage_error(kCertUsage, format_text("--label is longer than %zu bytes%s", label_room,
                                                   versioned ? " (the room beside --key-version)" : ""));
    }
    // Comes before any key is read and compares the output with both inputs, so that a mistyped
    // --out does not replace a key with the certificate. A nonzero status is the exit status to
    // return.
    if (const int status = declare_files(option_inputs(options, {"root-key", "user-key"}), {*options.value("out")})) {
        return status;
    }
    std::string error;
    // The private key is needed for the signature, and its public half for the fingerprint printed
    // at the end.
    Pkey root = read_private_key(*options.value("root-key"), &error);
    if (!root) return fail(kExitInput, "%s", error.c_str());
    Bytes root_der;
    // Used only for that fingerprint, yet worked out here, so that a root key that cannot be
    // encoded stops the command before a certificate is written.
    if (!public_key_der(root.get(), *options.value("root-key"), &root_der, &error)) {
        return fail(kExitInput, "%s", error.c_str());
    }
    Bytes user_der;
    // Whichever form the user key file has, the result is the DER form, the one that is stored in
    // the certificate and hashed below.
    if (!read_public_key_der(*options.value("user-key"), &user_der, &error)) {
        return fail(kExitInput, "%s", error.c_str());
    }

    // Starting from zeros ends a label shorter than its area with a NUL, which is where run_show
    // stops reading it. It also gives the unused bytes a fixed value under the signature.
    Bytes cert(kCertSize, 0);
    if (label != nullptr) memcpy(cert.data(), label->data(), label->size());
    // Copies a fixed SIG_KEY_SIZE bytes whatever the vector's size, so user_der must hold at least
    // that many. The key starts right behind the full label area, however short the label is.
    memcpy(cert.data() + kCertLabelSize, user_der.data(), SIG_KEY_SIZE);
    if (versioned) {
        // The SIG_ offsets count from the start of a signature file, while cert starts at its user
        // information; subtracting SIG_USER_INFO_OFFSET converts one into the other. The marker
        // cannot overwrite the label, because label_room ends where the marker begins.
        memcpy(&cert[SIG_KEY_VERSION_MARKER_OFFSET - SIG_USER_INFO_OFFSET], SIG_KEY_VERSION_MARKER,
               SIG_KEY_VERSION_MARKER_SIZE);
        // Has to be stored before the signing step below: the root signature covers the version,
        // so a later change to it would break the certificate.
        store_le32(&cert[SIG_KEY_VERSION_OFFSET - SIG_USER_INFO_OFFSET], key_version);
    }
    // Signs the first SIG_USER_INFO_SIZE bytes and puts the signature directly behind them: bytes
    // 0 to 223 are signed and the signature fills 224 to 351. Any new field must be filled in
    // above this call.
    if (!sign_sha256(root.get(), cert.data(), SIG_USER_INFO_SIZE, cert.data() + SIG_USER_INFO_SIZE, &error)) {
        return fail(kExitInput, "%s", error.c_str());
    }
    if (const int status = write_output(options.value("out"), bytes_of(cert))) return status;
    unsigned char fingerprint[SHA256_DIGEST_LENGTH];
    // The one buffer serves both fingerprints in turn, so the user key's line must be printed
    // before the root key's digest replaces it.
    SHA256(user_der.data(), user_der.size(), fingerprint);
    print_output("wrote %s (user certificate, %zu bytes)\n", options.value("out")->c_str(), kCertSize);
    print_output("key version:     %u\n", key_version);
    print_output("user key sha256: %s\n", hex_text(fingerprint, sizeof(fingerprint)).c_str());
    SHA256(root_der.data(), root_der.size(), fingerprint);
    print_output("root key sha256: %s\n", hex_text(fingerprint, sizeof(fingerprint)).c_str());
    return kExitOk;
}

// Turns the options into a SignRequest and reports the outcome; judging PARAM, the release checks
// and the writing happen in sign_tuning_file. Faults of usage are found before any file is read.
int run_sign(const Options& options) {
    if (const std::string fault = usage_fault(options, {"user-key", "cert"}, 1, "sign takes one parameter file");
        !fault.empty()) {
        return usage_error(kSignUsage, fault);
    }
    const std::string& param_path = options.operands[0];
    // The default appends to the whole name, extension included: tuning.conf gives
    // tuning.conf.sig. run_verify looks for the payload marker under that same name, so a file
    // written elsewhere with --out must be put there before it is verified.
    const std::string out = options.value("out") != nullptr ? *options.value("out")
                                                             : param_path + ".sig";
    uint32_t header_version = kDefaultHeaderVersion;
    // Shares the parser of the 32-bit versions but passes its own limit, as the header version is
    // a 16-bit field in the file.
    if (!parse_version(options, "header-version", &header_version, SIG_MAX_HEADER_VERSION)) {
        return usage_error(kSignUsage,
                           format_text("--header-version must be a number from 0 to %u", SIG_MAX_HEADER_VERSION));
    }
    const std::string* product = options.value("product");
    // Checked here so that a bad name is a usage error with status 2, before keys or PARAM are
    // looked at.
    if (product != nullptr && !smartpa_is_product_name(product->c_str())) {
        return usage_error(kSignUsage, "--product must be a name of 1 to 32 letters, digits, '.', '_' or '-'");
    }
    uint32_t security_version = 0;
    if (!parse_version(options, "security-version", &security_version)) {
        return usage_error(kSignUsage, "--security-version must be a number from 0 to 4294967295");
    }
    // PARAM.sig is no input: replacing it is the command's job.
    std::vector<InputFile> inputs = option_inputs(options, {"user-key", "cert", "extra-a", "extra-b", "root-key"});
    // PARAM is an operand, so option_inputs does not pick it up. It has to be added by hand, or
    // --out could name the tuning file itself without being noticed.
    inputs.push_back({"PARAM", param_path});
    // The speaker's files join the list for the same reason: each file the command reads must be
    // known before the output is compared with them.
    for (InputFile& input : speaker_inputs(options)) inputs.push_back(std::move(input));
    if (const int status = declare_files(inputs, {out})) return status;
    RuleOptions rule_options;
    int rule_status = kExitOk;
    // On failure the function has already chosen the exit status through rule_status, which is
    // passed on unchanged.
    if (!rule_options_of(options, kSignUsage, &rule_options, &rule_status)) return rule_status;
    Bytes root_key;
    // Read into a local of this function because the request keeps only a raw pointer to the
    // bytes. root_key must therefore outlive the sign_tuning_file call and must not be resized
    // after the pointer is taken.
    if (const std::string* path = options.value("root-key")) {
        std::string error;
        if (!read_public_key_der(*path, &root_key, &error)) return fail(kExitInput, "%s", error.c_str());
    }

    SignRequest request;
    request.param_path = param_path;
    request.user_key_path = *options.value("user-key");
    request.cert_path = *options.value("cert");
    request.out_path = out;
    if (options.value("extra-a") != nullptr) request.extra_a_path = *options.value("extra-a");
    if (options.value("extra-b") != nullptr) request.extra_b_path = *options.value("extra-b");
    request.header_version = header_version;
    if (product != nullptr) request.product = *product;
    // Set only when the option was given. Giving 0 is not the same as giving nothing: either scope
    // option alone makes sign write the scope, with version 0 as a valid value in it.
    if (options.value("security-version") != nullptr) request.security_version = security_version;
    request.allow_findings = options.has("allow-findings");
    request.rule_options = rule_options;
    request.allow_downgrade = options.has("allow-downgrade");
    // Empty means that --root-key was not given, since a failed read has already returned. The
    // request's root key is then left as it was constructed.
    if (!root_key.empty()) {
        request.root_key = root_key.data();
        request.root_key_name = "--root-key " + *options.value("root-key");
    }
    const SignOutcome outcome = sign_tuning_file(request);
    // Printed before the status is looked at, because findings matter in both cases: they explain
    // a refusal, and with --allow-findings they are listed although the file is signed. They go to
    // standard error, apart from the result.
    for (const std::string& fault : outcome.faults) fprintf(stderr, "%s\n", fault.c_str());
    for (const std::string& note : outcome.notes) fprintf(stderr, "%s\n", note.c_str());
    if (outcome.status != kExitOk) return fail(outcome.status, "%s", outcome.error.c_str());
    print_output("%s\n", outcome.written.c_str());
    // Empty when the outcome names no root key; nothing is then claimed about who vouches for the
    // certificate.
    if (!outcome.root_key.empty()) {
        print_output("the certificate is vouched for by the %s: the plug-in must embed it\n", outcome.root_key.c_str());
    }
    return kExitOk;
}

// True when the signature file's header carries the payload's SHA-256.
bool has_payload_marker(const std::string& sig_path) {
    // Only the bytes up to the marker's end are needed, so the rest of the file is not asked for.
    const size_t head_size = SIG_PAYLOAD_MARKER_OFFSET + SIG_PAYLOAD_MARKER_SIZE;
    std::string head, error;
    // The size test comes before memcmp, so a file that ends early is not read past its end. A
    // file that cannot be read gives false, just like one without the marker.
    return read_file_start(sig_path, head_size, &head, &error) && head.size() == head_size &&
           memcmp(head.data() + SIG_PAYLOAD_MARKER_OFFSET, SIG_PAYLOAD_MARKER, SIG_PAYLOAD_MARKER_SIZE) == 0;
}

// Chooses the settings to judge by, runs the plug-in's check and explains its result. Findings of
// the rules of meaning and the CRC-32 warning are extra information for a file that holds; neither
// changes the exit status.
int run_verify(const Options& options) {
    // usage_fault is not needed here, as verify has no option that must be given.
    if (options.operands.size() != 1) return usage_error(kVerifyUsage, "verify takes one parameter file");
    const std::string& param_path = options.operands[0];
    // Tested before the check so that a wrong argument, such as the signature file itself, ends as
    // an unusable input with status 3 and not as a failed verification.
    if (std::string error; !check_parameter_file(param_path, &error)) return fail(kExitInput, "%s", error.c_str());
    RuleOptions rule_options;
    int status = kExitOk;
    if (!rule_options_of(options, kVerifyUsage, &rule_options, &status)) return status;
    // With --plugin, that plug-in's settings and root key in place of this build's.
    const std::string* plugin = options.value("plugin");
    // These settings hold pointers, not copies. recorded and root_key are declared outside the
    // branch below because the check reads through those pointers after the branch has ended.
    SigCheckSettings settings = smartpa_build_check_settings();
    PluginBuildSettings recorded;
    Bytes root_key;
    if (plugin != nullptr) {
        // The settings must be read first: the SHA-256 of the root key recorded in them is what
        // the search for the embedded key goes by. An empty string means success here.
        if (const std::string fault = read_plugin_build_settings(*plugin, &recorded); !fault.empty()) {
            return fail(kExitInput, "--plugin %s: %s", plugin->c_str(), fault.c_str());
        }
        if (std::string error; !find_embedded_root_key(*plugin, recorded.root_key_sha256, &root_key, &error)) {
            return fail(kExitInput, "--plugin %s", error.c_str());
        }
        print_output("build settings of %s: %s\n", plugin->c_str(), build_settings_summary(recorded).c_str());
        // Replaces every setting at once, so nothing of this program's own build is mixed into the
        // judgement. product points into recorded, which must not be changed from here until the
        // check and its explanation are done.
        settings = {root_key.data(),
                    recorded.require_payload_digest,
                    {recorded.product.c_str(), recorded.min_security_version, recorded.min_key_version,
                     recorded.allow_unscoped}};
    }
    // Empty for this build's own settings; otherwise the verdict names the plug-in file it holds
    // for, since another build may decide differently.
    const std::string judged_by = plugin != nullptr ? " for " + *plugin : "";
    // The log is shared by everything that logs in this process. Clearing it right before the
    // check makes the lines copied below those of this check alone.
    captured_log().clear();
    const int rc = smartpa_param_sig_check(param_path.c_str(), nullptr, settings);
    // A copy: explaining a refusal may run checks of its own that log.
    const std::vector<LogLine> check_lines = captured_log();
    if (rc != 0) {
        // The explanation has to use the same root key and plug-in settings as the check, or it
        // could name a cause that does not apply to that build.
        const Refusal refusal = plugin != nullptr ? explain_refusal(param_path, check_lines, *plugin, root_key.data())
                                                  : explain_refusal(param_path, check_lines);
        print_output("%s: NOT verified%s: %s\n  next: %s\n", param_path.c_str(), judged_by.c_str(),
                     refusal.cause.c_str(), refusal.next_step.c_str());
        // With --verbose the full log follows further down and holds the error lines too, so they
        // are left out here to avoid printing them twice.
        if (!options.has("verbose")) {
            for (const std::string& line : refusal.error_lines) print_output("  plug-in: %s\n", line.c_str());
        }
    } else {
        print_output("%s: verified%s\n", param_path.c_str(), judged_by.c_str());
        // A signature that holds is not a tuning that loads: what sign would have refused is told.
        std::string bytes, error;
        // The signature has been judged already, so a read that fails here only skips the
        // findings. The limit keeps the text within INT32_MAX bytes.
        if (read_file(param_path, &bytes, &error, static_cast<uint64_t>(INT32_MAX))) {
            std::vector<std::string> warnings;
            // The same rules as for sign, but here a fault is only printed. A file signed with
            // --allow-findings thus still counts as verified, with its faults listed again. The
            // call also fills warnings, which are printed after the faults.
            for (const std::string& fault : release_faults(param_path, bytes, rule_options, &warnings)) {
                fprintf(stderr, "%s\n", fault.c_str());
            }
            for (const std::string& warning : warnings) fprintf(stderr, "%s\n", warning.c_str());
        }
    }
    // Stands after both branches and before the return for a refusal, so the whole log is shown
    // whether the check held or not.
    if (options.has("verbose")) {
        for (const LogLine& line : check_lines) print_output("  plug-in: %s\n", line.text.c_str());
    }
    if (rc != 0) return kExitRefused;
    // Reached only by a verified file. A CRC-32 is no cryptographic digest: a different payload
    // with the same value can be constructed, and the signed header would still match it. The
    // status stays 0 because the settings in use accepted the file.
    if (!has_payload_marker(param_path + ".sig")) {
        print_error("warning: %s.sig binds its payload to the signed header by CRC-32 only, which "
                    "can be forged; sign it again: %s",
                    param_path.c_str(), sign_again_command(param_path).c_str());
    }
    return kExitOk;
}

// Prints what the fields say without judging them, so sizes and offsets from the file are treated
// as claims. Two tests, for text and for the fixed part's length, come before the first field is
// read.
int run_show(const Options& options) {
    if (options.operands.size() != 1) return usage_error(kShowUsage, "show takes one signature file");
    const std::string& path = options.operands[0];
    Bytes sig;
    std::string error;
    if (!read_input(path, &sig, &error)) return fail(kExitInput, "%s", error.c_str());
    // Every signature file has a NUL in its first two bytes, its header version's high
    // byte or its low one; a tuning file is text, whose fields shown would be invented.
    if (memchr(sig.data(), '\0', std::min<size_t>(sig.size(), SIG_FIXED_SIZE)) == nullptr) {
        // Decides only the wording. For tuning.conf the message suggests tuning.conf.sig; a text
        // file already named .sig gets no suggestion, as adding the ending again would mislead.
        const bool named_sig = path.size() > 4 && path.compare(path.size() - 4, 4, ".sig") == 0;
        return fail(kExitInput, "%s is text, not a signature file%s%s", path.c_str(),
                    named_sig ? "" : ": give the signature file beside the tuning file, ",
                    named_sig ? "" : (path + ".sig").c_str());
    }
    // From here on, each field at a fixed offset lies inside the buffer and needs no further
    // bounds test. The text test stands before this one so that a short tuning file is called text
    // rather than too short.
    if (sig.size() < SIG_FIXED_SIZE) {
        print_error("%s is %zu bytes long, shorter than the %zu of a signature file's fixed part",
                    path.c_str(), sig.size(), SIG_FIXED_SIZE);
        return kExitInput;
    }
    const unsigned char* s = sig.data();
    // These sizes are taken from the file as they are and serve only to locate the payload; the
    // bounds test near the end decides whether that place exists.
    const uint32_t extra_a = load_le32(s + SIG_EXTRA_A_SIZE_OFFSET);
    const uint32_t extra_b = load_le32(s + SIG_EXTRA_B_SIZE_OFFSET);
    const uint32_t payload_size = load_le32(s + SIG_PAYLOAD_SIZE_OFFSET);
    print_output("file:            %s (%zu bytes)\n", path.c_str(), sig.size());
    print_output("header_version:  %u\n", load_le16(s + SIG_HEADER_VERSION_OFFSET));
    print_output("total_size:      %u\n", load_le32(s + SIG_TOTAL_SIZE_OFFSET));
    print_output("extra_a_size:    %u\n", extra_a);
    print_output("extra_b_size:    %u\n", extra_b);
    print_output("payload_size:    %u\n", payload_size);
    print_output("payload_crc:     0x%08x\n", load_le32(s + SIG_PAYLOAD_CRC_OFFSET));
    // The digest field has a meaning only behind the marker. Without it those bytes are not a
    // SHA-256, so they are not printed.
    if (memcmp(s + SIG_PAYLOAD_MARKER_OFFSET, SIG_PAYLOAD_MARKER, SIG_PAYLOAD_MARKER_SIZE) == 0) {
        print_output("payload binding: CRC-32 and SHA-256\n");
        print_output("payload_sha256:  %s\n", hex_text(s + SIG_PAYLOAD_SHA256_OFFSET, SIG_DIGEST_SIZE).c_str());
    } else {
        print_output("payload binding: CRC-32 only\n");
    }
    std::string label;
    // Stops at the first NUL or after kCertLabelSize bytes, because a label that fills its area
    // has no NUL behind it. Unprintable bytes become '?', which keeps control characters from the
    // file off the terminal. The unsigned type matters: isprint is undefined for negative values
    // other than EOF.
    for (size_t i = 0; i < kCertLabelSize && s[SIG_USER_INFO_OFFSET + i] != 0; ++i) {
        const unsigned char c = s[SIG_USER_INFO_OFFSET + i];
        label.push_back(isprint(c) ? static_cast<char>(c) : '?');
    }
    print_output("user label:      \"%s\"\n", label.c_str());
    const SigScope scope = smartpa_read_scope(s);
    print_output("key version:     %u\n", scope.key_version);
    if (scope.scoped) {
        // A scope may be written for the security version alone; its product is then an empty
        // string and is shown as "(none)".
        print_output("scope:           product %s, security version %u\n",
                     scope.product[0] != '\0' ? scope.product : "(none)", scope.security_version);
    } else {
        print_output("scope:           none\n");
    }
    unsigned char fingerprint[SHA256_DIGEST_LENGTH];
    // Hashes the key as it is stored in the certificate, so the value can be compared with the
    // user key line that cert printed.
    SHA256(s + SIG_USER_KEY_OFFSET, SIG_KEY_SIZE, fingerprint);
    print_output("user key sha256: %s\n", hex_text(fingerprint, sizeof(fingerprint)).c_str());
    // Summed in 64 bits because the sizes are unchecked 32-bit values. With extra_a at 4294967295
    // and extra_b at 1, a 32-bit sum would wrap to 0 and point back into the file; here it stays
    // 4294967296 and the test below rejects it.
    const uint64_t payload_offset = uint64_t{SIG_FIXED_SIZE} + extra_a + extra_b;
    // Both conditions are needed: the payload must claim to be large enough for a digest, and the
    // digest must really end within the file. Ending exactly at the last byte is accepted.
    if (payload_size >= SIG_DIGEST_SIZE && payload_offset + SIG_DIGEST_SIZE <= sig.size()) {
        print_output("param_digest:    %s\n", hex_text(s + payload_offset, SIG_DIGEST_SIZE).c_str());
    } else {
        print_output("param_digest:    (outside the file)\n");
    }
    return kExitOk;
}

}  // namespace

// Each entry ties a command to its usage text, its options and its function. The flag in an
// option's entry tells whether it takes a value: true for out, false for switches such as verbose.
// A new option needs an entry here, a line in the usage text and code that reads it in the run
// function. sign and verify pass their lists through rule_option_specs, which adds the shared
// options of the rules.
int main(int argc, char** argv) {
    const std::vector<Command> commands = {
        {"keygen", kKeygenUsage, {{"out", 0, true}, {"public", 0, true}}, run_keygen},
        {"cert",
         kCertUsage,
         {{"root-key", 0, true},
          {"user-key", 0, true},
          {"out", 0, true},
          {"label", 0, true},
          {"key-version", 0, true}},
         run_cert},
        {"sign",
         kSignUsage,
         rule_option_specs({{"user-key", 0, true},
                            {"cert", 0, true},
                            {"out", 0, true},
                            {"extra-a", 0, true},
                            {"extra-b", 0, true},
                            {"header-version", 0, true},
                            {"product", 0, true},
                            {"security-version", 0, true},
                            {"root-key", 0, true},
                            {"allow-findings", 0, false},
                            {"allow-downgrade", 0, false}}),
         run_sign},
        {"verify",
         kVerifyUsage,
         rule_option_specs({{"plugin", 0, true}, {"verbose", 0, false}}),
         run_verify},
        {"show", kShowUsage, {}, run_show},
    };
    return run_sub_command("smartpa-sign", kMainUsage, commands, argc, argv);
}
