/*
 * Reads what a signature file claims about its release, words that claim as text or as signing
 * options, and compares the claims of two releases. The path starts in read_signed_release, which
 * fills a SignedRelease from the fixed part of the file. The other functions work on that record
 * and read no file themselves, except the one-argument sign_again_command, which reads the .sig
 * first. Nothing is kept between calls. The claims are taken as written, with no signature
 * verified on the way.
 */
#include "release_scope.h"

#include <cstring>

#include "files.h"
#include "messages.h"

bool read_signed_release(const std::string& sig_path, SignedRelease* release, std::string* error) {
    std::string fixed;
    if (!read_file_start(sig_path, SIG_FIXED_SIZE, &fixed, error)) return false;
    // A short file still reads without error, so its length is tested here. The scope reader and
    // the memcmp below get a bare pointer and cannot check bounds themselves. On either failure
    // release is left untouched.
    if (fixed.size() < SIG_FIXED_SIZE) {
        *error = format_text("%s is %zu bytes long, shorter than the %zu of a signature file's fixed part",
                             sig_path.c_str(), fixed.size(), SIG_FIXED_SIZE);
        return false;
    }
    const auto* bytes = reinterpret_cast<const unsigned char*>(fixed.data());
    release->scope = smartpa_read_scope(bytes);
    release->payload_digest =
        memcmp(bytes + SIG_PAYLOAD_MARKER_OFFSET, SIG_PAYLOAD_MARKER, SIG_PAYLOAD_MARKER_SIZE) == 0;
    return true;
}

std::string release_text(const SignedRelease& release) {
    const SigScope& scope = release.scope;
    const std::string key = format_text("key version %u", scope.key_version);
    // Without a scope only the key version is worth printing, since the product and security
    // version then hold no claim.
    if (!scope.scoped) return "no scope, " + key;
    return std::string("product ") + (scope.product[0] != '\0' ? scope.product : "(none)") +
           format_text(", security version %u, ", scope.security_version) + key;
}

std::string scope_options(const SigScope& scope) {
    if (!scope.scoped) return "";
    // The space after the product belongs to the optional part, so a scope without a product gives
    // "--security-version 3" with no leading blank.
    return (scope.product[0] != '\0' ? "--product " + shell_word(scope.product) + " " : std::string()) +
           format_text("--security-version %u", scope.security_version);
}

std::string sign_again_command(const std::string& path) {
    SignedRelease release;
    std::string error;
    // An unreadable .sig is not an error here: it becomes null, and the reason in error is
    // dropped.
    return sign_again_command(path, read_signed_release(path + ".sig", &release, &error) ? &release : nullptr);
}

std::string sign_again_command(const std::string& path, const SignedRelease* release) {
    // Null and a release without a scope both end as empty options, so both give the plain signing
    // command.
    return sign_command(path, release != nullptr ? scope_options(release->scope) : "");
}

std::vector<std::string> release_scope_faults(const SignedRelease& previous, const std::string& previous_name,
                                              const SignedRelease& next, const std::string& next_name) {
    const SigScope &before = previous.scope, &after = next.scope;
    // What to sign next with: the product and the release after previous's.
    const std::string product = before.scoped ? before.product : "NAME";
    // Held at the maximum because adding 1 would wrap to 0 and advise a version below the previous
    // one. After version 3 the advice is 4; after a release without a scope, which counts as 0, it
    // is 1.
    const uint32_t version = before.security_version == UINT32_MAX ? UINT32_MAX : before.security_version + 1;
    const std::string scope_options = (product.empty() ? "" : "--product " + product + " ") +
                                      format_text("--security-version %u", version);
    std::vector<std::string> faults;
    // Returns at once, because the comparisons below would judge a product and version that next
    // never stated. The later faults are collected together instead, so one run can report
    // several.
    if (!after.scoped) {
        faults.push_back(next_name + ".sig has no scope, so no product build can tell its release from another: "
                         "sign it with " + scope_options);
        return faults;
    }
    if (!next.payload_digest) {
        faults.push_back(next_name + ".sig has a scope but binds its payload by CRC-32 only, which anyone can "
                         "forge: sign it with smartpa-sign, which writes the SHA-256 binding");
    }
    // A previous release without a scope named no product, so next may then name whichever it
    // likes.
    if (before.scoped && strcmp(before.product, after.product) != 0) {
        auto named = [](const char* name) { return name[0] != '\0' ? "product " + std::string(name) : "no product"; };
        faults.push_back(next_name + " is for " + named(after.product) + ", but " + previous_name + " was for " +
                         named(before.product) + ": sign it " +
                         (before.product[0] != '\0' ? "with --product " + std::string(before.product)
                                                    : std::string("without --product")));
    }
    // An equal version is a fault too: after 3, both 2 and 3 are reported and 4 passes. When the
    // previous version is already the maximum, no number can be advised, so the message says that
    // instead.
    if (after.security_version <= before.security_version) {
        faults.push_back(
            before.security_version == UINT32_MAX
                ? format_text("%s has security version %u, and %s already has the highest, 4294967295: no "
                              "release can follow it",
                              next_name.c_str(), after.security_version, previous_name.c_str())
                : format_text("%s has security version %u, not above %s's %u%s: sign it with --security-version "
                              "%u or higher",
                              next_name.c_str(), after.security_version, previous_name.c_str(),
                              before.security_version, before.scoped ? "" : " (it has no scope)",
                              version));
    }
    // Unlike the security version, an equal key version passes: after 2, another 2 is accepted and
    // 1 is reported.
    if (after.key_version < before.key_version) {
        faults.push_back(format_text("%s is signed under a certificate of key version %u, below %s's %u: sign it "
                                     "with the key of version %u or a newer one (a product whose key floor was "
                                     "raised refuses the older key)",
                                     next_name.c_str(), after.key_version, previous_name.c_str(),
                                     before.key_version, before.key_version));
    }
    return faults;
}
