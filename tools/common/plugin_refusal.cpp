/*
 * Turns the plug-in's captured log lines into what is wrong with a refused tuning file and what to
 * do about it. refusal_of tries the known lines in a fixed order and the first one found decides,
 * so moving a test changes which cause is told when several lines are present. Only the
 * missing-file case looks at the disk, through missing_file. describe_refusal then adds the log's
 * error lines to the result.
 */
#include "plugin_refusal.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "messages.h"
#include "plugin_log.h"

namespace {

// access also fails when a folder on the way cannot be searched, so false does not prove that the
// file is absent.
bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

bool ends_with(const std::string& text, const std::string& suffix) {
    // The size test must come first: for a text shorter than suffix the subtraction would wrap
    // around.
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Finds out from the disk which file was at fault. Each test relies on the ones before it, and
// past the last both files exist.
Refusal missing_file(const std::string& path, const std::string& sig, const SigningHints& hints) {
    // For amp.bin.sig, sig is amp.bin.sig.sig. That one missing while amp.bin exists shows that
    // the signature file was named by mistake; the ending alone would not, as a tuning file's own
    // name may end in .sig.
    if (ends_with(path, ".sig") && !exists(sig) && exists(path.substr(0, path.size() - 4))) {
        const std::string tuning = path.substr(0, path.size() - 4);
        return {path + " is a signature file, not a tuning file",
                "name the tuning file beside it, " + tuning + " (its signature file is found by adding .sig)", {}};
    }
    if (!exists(path)) {
        return {"there is no tuning file " + path + ": no such file" +
                    (exists(sig) ? " (only its signature file " + sig + " is there)" : ""),
                "check the path", {}};
    }
    if (!exists(sig)) {
        return {path + " has no signature file: " + sig + " is missing",
                "sign it: " + sign_command(path, hints.build_scope), {}};
    }
    // Both files exist here, so permission is taken as the cause, and sig is blamed when path is
    // readable. EACCES is given outright because errno need not hold it at this point.
    const std::string& unreadable = access(path.c_str(), R_OK) != 0 ? path : sig;
    return {unreadable + " cannot be read: " + strerror(EACCES), "make it readable for this user", {}};
}

Refusal refusal_of(const std::string& path, const std::vector<LogLine>& lines, const std::string& root_key_sha256,
                   const SigningHints& hints) {
    using L = PluginLine;
    const std::string sig = path + ".sig";
    // Signing again keeps the release the .sig is for, where the tool knows it.
    const std::string again = hints.sign_again.empty() ? sign_command(path) : hints.sign_again;
    const auto sign_again = [&]() { return "sign it again: " + again; };
    auto has = [&](PluginLine line) { return find_plugin_line(lines, line) != nullptr; };
    if (has(L::kFileMissing)) return missing_file(path, sig, hints);
    if (has(L::kParamDigestMismatch)) return {path + " changed after it was signed", sign_again(), {}};
    std::vector<std::string> fields;
    // fields is read only after a match: first the version found, then the floor.
    if (find_plugin_line(lines, L::kSecurityVersionTooOld, &fields) != nullptr) {
        // With fields "3" and "5" the message tells version 3 and floor 5, and the command carries
        // --security-version 5. A known product is kept in that command, quoted here because
        // sign_command takes its options as typed.
        return {path + " is an older release than this build accepts (security version " + fields[0] +
                    ", floor " + fields[1] + ")",
                "sign the current tuning with --security-version " + fields[1] + " or later: " +
                    sign_command(path, (hints.sig_product.empty() ? "" : "--product " + shell_word(hints.sig_product) + " ") +
                                           "--security-version " + fields[1]),
                {}};
    }
    if (find_plugin_line(lines, L::kScopeProductMismatch, &fields) != nullptr) {
        // An empty field would leave a gap in the sentence, so it is put into words.
        const std::string made_for = fields[0].empty() ? "no product" : "product " + fields[0];
        return {path + " was made for " + made_for + "; this build is for " + fields[1],
                "install the tuning made for " + fields[1] + ", signed with --product " + fields[1], {}};
    }
    if (find_plugin_line(lines, L::kKeyVersionTooOld, &fields) != nullptr) {
        // The version belongs to the certificate, so signing again with the same one would not
        // help; the advice starts with a new certificate.
        return {"the user key's certificate inside " + sig + " is version " + fields[0] +
                    "; this build requires " + fields[1] + " or later",
                "certify a new user key (smartpa-sign cert --key-version " + fields[1] +
                    ") and sign again with it; the old key is retired: " + again,
                {}};
    }
    if (has(L::kScopeMissing)) {
        const std::string& scope = hints.build_scope;
        // Without a known build scope the command shows NAME and N for the user to fill in; a
        // known scope goes into both the advice and the command.
        return {sig + " does not say which product and release it is for, and this build requires it",
                scope.empty() ? "sign it again with --product NAME --security-version N, the product and release "
                                "it is for: " + sign_command(path, "--product NAME --security-version N")
                              : "sign it again with " + scope + ": " + sign_command(path, scope),
                {}};
    }
    if (has(L::kScopeWithoutDigest)) {
        return {sig + " has a scope but binds its payload by CRC-32 only, which anyone can forge: it was "
                "not written by smartpa-sign",
                sign_again() + " (smartpa-sign writes the scope with the SHA-256 binding)", {}};
    }
    if (has(L::kUserInfoSigFail)) {
        // These lines narrow the failure to the certificate's key. Without them a signature did
        // not verify, for which the message gives two possible causes; comparing the root key
        // digests tells them apart, so the advice covers both outcomes.
        if (has(L::kPubKeyFail) || has(L::kBioPubKeyFail)) {
            return {"the user certificate inside " + sig + " holds no usable RSA public key", sign_again(), {}};
        }
        const std::string key = root_key_sha256.empty() ? "" : " (root key sha256 " + root_key_sha256 + ")";
        return {"a signature inside " + sig + " does not verify under the root key built into the plug-in" + key +
                    ": its user certificate was made under another root key, or its header changed after it "
                    "was signed",
                "compare the 'root key sha256' that smartpa-sign cert printed for the certificate with the "
                "plug-in's; if they are the same, " + sign_again() +
                    ", else have the holder of the plug-in's root key certify the user key",
                {}};
    }
    // Either binding can report a changed payload, and the remedy is the same.
    if (has(L::kCrcMismatch) || has(L::kPayloadDigestMismatch)) {
        return {"the payload of " + sig + " changed after it was signed", sign_again(), {}};
    }
    if (has(L::kDataSizeMismatch)) {
        return {sig + " has been cut short or lengthened: its sizes do not match its header", sign_again(), {}};
    }
    if (has(L::kSigShorterThanHeader)) {
        return {sig + " is not a signature file: it is shorter than the 640 bytes of every "
                "signature file, or 2 GiB or more",
                sign_again(), {}};
    }
    if (has(L::kHeaderVersion)) {
        return {sig + " has a header version above 256, which the plug-in does not read",
                sign_again() + " (smartpa-sign writes version 1)", {}};
    }
    if (has(L::kPayloadDigestMissing)) {
        return {sig + " binds its payload by CRC-32 only, and this plug-in was built to require the "
                "SHA-256 binding",
                sign_again() + " (smartpa-sign adds the SHA-256 binding)", {}};
    }
    if (has(L::kParamSeekEndFail)) {
        return {path + " cannot be read to its end: a tuning file of 2 GiB or more is refused", "check the file", {}};
    }
    // Failures to open, seek, allocate or read share one message, as these lines are not told
    // apart by file. They come after the tests that can name a cause.
    if (has(L::kSigOpenFail) || has(L::kSigSeekSetFail) || has(L::kSigAllocFail) || has(L::kParamOpenFail) ||
        has(L::kParamAllocFail) || has(L::kParamSeekSetFail) || has(L::kReadFailed)) {
        return {"the plug-in could not read " + path + " or " + sig + " whole", "check both files and try again", {}};
    }
    // Reached when none of the lines above was logged. The advice counts on the caller showing
    // error_lines.
    return {"the signature check of " + path + " failed", "see the plug-in's lines below", {}};
}

}  // namespace

Refusal describe_refusal(const std::string& tuning_path, const std::vector<LogLine>& lines,
                         const std::string& root_key_sha256, const SigningHints& hints) {
    Refusal refusal = refusal_of(tuning_path, lines, root_key_sha256, hints);
    for (const LogLine& line : lines) {
        // ERROR lines of the check; the loader's own "sig check fail" line closes them.
        if (line.channel == LogChannel::kAndroid && line.priority >= 6) refusal.error_lines.push_back(line.text);
    }
    return refusal;
}

// Makes the same split between a bad key and a failed signature as refusal_of, so the two should
// change together. It ignores the order of tests there, and can be true while the refusal names
// another cause.
bool refused_by_a_signature(const std::vector<LogLine>& lines) {
    return plugin_logged(lines, PluginLine::kUserInfoSigFail) && !plugin_logged(lines, PluginLine::kPubKeyFail) &&
           !plugin_logged(lines, PluginLine::kBioPubKeyFail);
}
