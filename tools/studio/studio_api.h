// smartpa-tune studio: what the page asks of one tuning file, answered by the tools' own
// reader, units and responses. Nothing here knows of HTTP; the server passes each request
// on and sends the reply back as it is.
//
// Requests (every body and reply is JSON):
//   GET  api/file                    the file: modes, lint findings beside their lines,
//                                    its revision, and its signature's state by
//                                    smartpa-sign verify's check ("verified", "changed"
//                                    since signed, "unsigned": no FILE.sig, "refused" for
//                                    any other reason)
//   GET  api/mode?n=N                the values of mode N in units, grouped as the block
//                                    groups them, and the response curves
//   POST api/preview {mode, edits}   values and curves of mode N with edits laid over it,
//                                    nothing written
//   GET  api/diff?a=A&b=B            the variables whose words differ between two modes
//   POST api/save {mode, revision, edits, allow-errors?}
//                                    writes the edits into FILE, the previous FILE kept
//                                    as FILE~; edits that bring an error of the rules of
//                                    meaning only with "allow-errors": true (kAllowErrors,
//                                    the word smartpa-tune set takes as --allow-errors),
//                                    else a 422 that names them
// edits is an object of variable name -> value in units, as decode prints it; a body
// nested deeper than 8 levels is a 400 before anything is built of it. A reply of
// status 400 (malformed request), 404 (no such request), 409 (FILE changed since the
// page read it, or while the save wrote it), 422 (the edits bring an error and the save
// has no consent: {"error": message, "errors": [their finding lines], "consent":
// "allow-errors"}) or 500 (FILE cannot be read or written) holds {"error": message} and
// has changed nothing. A finding's text is its finding_line (rules.h) in FILE.
#pragma once

#include <functional>
#include <map>
#include <string>

#include "rules.h"
#include "studio_replies.h"

struct StudioRequest {
    std::string method;  // "GET" or "POST"
    std::string path;    // after the token: "api/mode"
    std::map<std::string, std::string> query;
    std::string body;
};

// Answers request for the tuning file at path, reading it anew for every request so the
// page never shows a stale file, its findings judged with rule_options (the boost budget
// smartpa-tune studio was given). Not reentrant: the module's variable map is rebuilt.
// just_before_rename, when given, runs once a save's new bytes are on disk, just before
// FILE is read again and they are renamed over it: for a test to change FILE at that moment.
StudioReply studio_answer(const std::string& path, const StudioRequest& request,
                          const RuleOptions& rule_options = RuleOptions(),
                          const std::function<void()>& just_before_rename = nullptr);
