/*
 * Answers the page's two signing requests: one tells the command that signs the tuning file, the
 * other signs the file. Both pass product and security version through scope_of_body, so a query
 * and a JSON body meet the same rules, and both build the command shown with command_of. Asking
 * for the command starts from the scope of the present signature, while signing takes just what
 * its body carries. Path, keys and rule options come in with the call, and nothing is kept between
 * calls.
 */
#include "studio_signing.h"

#include <nlohmann/json.hpp>
#include <optional>

#include "exit_codes.h"
#include "messages.h"
#include "options.h"
#include "signing.h"
#include "studio_edits.h"
#include "studio_replies.h"

namespace {

using json = nlohmann::json;

// These words go both into the command and into the reply's list of placeholders, so the page can
// find them in the command by their text.
constexpr char kUserKeyPlaceholder[] = "USER.pem";
constexpr char kCertPlaceholder[] = "USER.cert";

// An unset field is null in JSON and leaves its option out of the command. A security version of 0
// is set, and so differs from none.
struct Scope {
    std::optional<std::string> product;
    std::optional<uint32_t> security_version;
};

// Both branches of each conditional are wrapped as json because the operator needs one common
// type.
json scope_json(const Scope& scope) {
    return {{"product", scope.product ? json(*scope.product) : json(nullptr)},
            {"security-version", scope.security_version ? json(*scope.security_version) : json(nullptr)}};
}

// The scope of FILE.sig: what a new signature keeps unless the person raises it.
Scope scope_of_signature(const std::string& path) {
    // A result that is not scoped gives an empty Scope, which later becomes a null "scope" in the
    // reply.
    const SigScope found = signature_scope(path + ".sig");
    Scope scope;
    if (!found.scoped) return scope;
    // The product is a character array, where an empty text means none; the version has no such
    // mark and is taken as it is, 0 included.
    if (found.product[0] != '\0') scope.product = std::string(found.product);
    scope.security_version = found.security_version;
    return scope;
}

// A product and a security version as a page sends them (a string or null, a number or
// null); false with the reason for a 400.
bool scope_of_body(const json& body, Scope* scope, std::string* error) {
    // An absent field and a null one both leave scope as the caller passed it, so the callers pass
    // an empty one.
    const auto product = body.find("product");
    if (product != body.end() && !product->is_null()) {
        if (!product->is_string() || !smartpa_is_product_name(product->get<std::string>().c_str())) {
            *error = "product must be a name of 1 to 32 letters, digits, '.', '_' or '-'";
            return false;
        }
        scope->product = product->get<std::string>();
    }
    const auto version = body.find("security-version");
    if (version != body.end() && !version->is_null()) {
        // is_number_unsigned refuses -1 and 1.5. The comparison is made in 64 bits before the cast
        // below, which would turn 4294967296 into 0.
        if (!version->is_number_unsigned() || version->get<uint64_t>() > UINT32_MAX) {
            *error = "security-version must be a number from 0 to 4294967295";
            return false;
        }
        scope->security_version = static_cast<uint32_t>(version->get<uint64_t>());
    }
    return true;
}

// With the version 3 alone this gives "--security-version 3" without a leading space; the space
// goes in when a product stands before it.
std::string scope_options(const Scope& scope) {
    std::string options;
    if (scope.product) options = "--product " + shell_word(*scope.product);
    if (scope.security_version) {
        options += (options.empty() ? "" : " ") + std::string("--security-version ") +
                   std::to_string(*scope.security_version);
    }
    return options;
}

// Whether a user key is set decides for both paths: with one, the key and certificate given are
// named, without one, both placeholders.
std::string command_of(const std::string& path, const StudioSigning& signing, const Scope& scope) {
    const bool keys = !signing.user_key.empty();
    return sign_command_with(path, keys ? signing.user_key : kUserKeyPlaceholder, keys ? signing.cert : kCertPlaceholder,
                             scope_options(scope));
}

// The query is first turned into the JSON shape of a POST body so that scope_of_body can judge it.
// An empty value, as in ?product=, becomes null and asks for a signature without that part.
StudioReply answer_signing(const std::string& path, const StudioSigning& signing, const StudioRequest& request) {
    const Scope found = scope_of_signature(path);
    Scope scope = found;
    json asked = json::object();
    const auto product = request.query.find("product");
    if (product != request.query.end()) asked["product"] = product->second.empty() ? json(nullptr) : json(product->second);
    const auto version = request.query.find("security-version");
    if (version != request.query.end() && !version->second.empty()) {
        long number = 0;
        if (!parse_number(version->second, 0, UINT32_MAX, &number)) {
            return studio_error_reply(400, "security-version must be a number from 0 to 4294967295");
        }
        // The cast to uint64_t matters: a long would be stored as a signed number, which
        // scope_of_body refuses.
        asked["security-version"] = static_cast<uint64_t>(number);
    } else if (version != request.query.end()) {
        asked["security-version"] = nullptr;
    }
    // A query that names either part replaces the whole scope: with version 7 in the signature,
    // ?product=P alone gives a command without a security version.
    if (!asked.empty()) {
        scope = Scope();
        std::string error;
        if (!scope_of_body(asked, &scope, &error)) return studio_error_reply(400, error);
    }
    const bool keys = !signing.user_key.empty();
    json placeholders = json::array();
    if (!keys) placeholders = {kUserKeyPlaceholder, kCertPlaceholder};
    const std::string note =
        keys ? "Sign signs " + path + " as this command does, with the key and certificate the studio was given"
             : std::string(kUserKeyPlaceholder) + " and " + kCertPlaceholder +
                   " stand for your user key and its certificate: put their paths in their place before you run "
                   "it, or start the studio with --user-key and --cert to sign from this page";
    const json signs_with = scope_json(scope);
    // "scope" is what the present signature holds, while "product" and "security-version" are what
    // the command uses; they differ once the query asks for others.
    return studio_reply(200, {{"keys", keys},
                              {"command", command_of(path, signing, scope)},
                              {"placeholders", placeholders},
                              {"note", note},
                              {"scope", found.product || found.security_version ? scope_json(found) : json(nullptr)},
                              {"product", signs_with["product"]},
                              {"security-version", signs_with["security-version"]}});
}

// The checks run from the cheapest on: keys, body, revision, scope. No signing starts until all of
// them hold.
StudioReply answer_sign(const std::string& path, const StudioSigning& signing, const std::string& body,
                        const RuleOptions& rule_options) {
    if (signing.user_key.empty()) {
        return studio_error_reply(403, "the studio was started without --user-key and --cert: sign " + path +
                                           " with the command shown, or start it with them");
    }
    json request;
    std::string error;
    if (!studio_parse_object(body, &request, &error)) return studio_error_reply(400, error);
    const auto revision = request.find("revision");
    if (revision == request.end() || !revision->is_string()) {
        return studio_error_reply(400, "revision must be the revision the page read");
    }
    Scope scope;
    if (!scope_of_body(request, &scope, &error)) return studio_error_reply(400, error);

    SignRequest sign;
    sign.param_path = path;
    sign.user_key_path = signing.user_key;
    sign.cert_path = signing.cert;
    sign.product = scope.product;
    sign.security_version = scope.security_version;
    sign.rule_options = rule_options;
    // The bytes signed are those the page showed, or none.
    bool changed = false;
    const std::string page_revision = revision->get<std::string>();
    // The revision is taken from the bytes the signing code hands over, not from a separate read
    // beforehand, so no change can slip in between check and use. The captures are references to
    // locals, which outlive the call below.
    sign.accept = [&](std::string_view bytes, std::string* why) {
        changed = studio_revision(bytes) != page_revision;
        if (changed) *why = path + " changed on disk since the page read it; nothing was signed";
        return !changed;
    };
    const SignOutcome outcome = sign_tuning_file(sign);
    if (outcome.status == kExitOk) {
        return studio_reply(200, {{"signed", true},
                                  {"message", outcome.written},
                                  {"saved", "saved and signed " + path + ": its signature file now covers it as it is"},
                                  {"notes", outcome.notes},
                                  {"command", command_of(path, signing, scope)}});
    }
    // This comes before the status tests because a refusal by accept is a conflict with the page's
    // copy (409), whatever status the signing gives it.
    if (changed) return studio_error_reply(409, outcome.error);
    if (outcome.status == kExitFindings || outcome.status == kExitRelease) {
        return studio_reply(422, {{"error", outcome.error}, {"errors", outcome.faults}, {"notes", outcome.notes}});
    }
    return studio_error_reply(500, outcome.error);
}

}  // namespace

// A known path with the wrong method, such as POST api/signing, also ends in the 404.
StudioReply studio_signing_answer(const std::string& path, const StudioSigning& signing,
                                  const StudioRequest& request, const RuleOptions& rule_options) {
    if (request.path == "api/signing" && request.method == "GET") return answer_signing(path, signing, request);
    if (request.path == "api/sign" && request.method == "POST") {
        return answer_sign(path, signing, request.body, rule_options);
    }
    return studio_error_reply(404, "no such request: " + request.method + " " + request.path);
}
