// Signing from the studio: the command that signs FILE, with the scope of the FILE.sig it
// replaces, and, when the studio was given a user key and its certificate, signing FILE
// from the page through smartpa-sign sign's own code (signing.h), release gate and all.
// The private key is read at each signing and wiped after it; no reply holds it.
//
// Requests (apart from HTTP, as studio_api.h's):
//   GET  api/signing[?product=P&security-version=N]
//        {"keys": whether the page can sign, "command": the smartpa-sign sign command,
//         "placeholders": the words of command to fill in (none with keys), "note",
//         "scope": {"product", "security-version"} of FILE.sig or null, "product",
//         "security-version": those the command signs with (the query's, else FILE.sig's)}
//   POST api/sign {revision, product?, security-version?}
//        signs FILE when it is still at revision: {"signed": true, "message", "notes": what
//        the gate tells (warnings among them), "command"}.
// Status 400 (a product or version no signature holds), 403 (no keys: the command is to be
// run by hand), 409 (FILE changed since the page read it), 422 (the release gate refuses
// FILE, or a release below FILE.sig's or one this build's plug-in refuses: {"error",
// "errors": its faults, "notes"}) or 500 (a key, the certificate or FILE cannot be read or
// used, or FILE.sig written) hold {"error": message} and have written nothing.

#pragma once

#include <string>

#include "rules.h"
#include "studio_api.h"

struct StudioSigning {
    std::string user_key;  // the user private key (PEM); "" when the studio was given none
    std::string cert;      // its certificate
};

// Answers request for the tuning file at path; the release gate judges with rule_options,
// those the page's findings are judged with.
StudioReply studio_signing_answer(const std::string& path, const StudioSigning& signing,
                                  const StudioRequest& request, const RuleOptions& rule_options);
