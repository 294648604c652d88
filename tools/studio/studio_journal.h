// The edits a page has not saved, kept by the server so that they outlive the page and
// the studio: a browser keeps its storage per origin, and the studio's port, part of
// the origin, changes at every start. The journal of a tuning file lies in the user's
// cache folder ($XDG_CACHE_HOME when it is an absolute path, else ~/.cache), in
// smartpa-tune/studio/, named by the SHA-256 of the file's real path; never beside the
// file. Its folders are made 0700 and must be the user's own and closed to others; the
// journal is written 0600 by the tools' safe write, and holds at most kStudioMaxBody bytes.
//
// Requests (apart from HTTP, as studio_api.h's):
//   GET  api/journal   {"kept": null}, or {"kept": {"mode", "revision": the file's revision
//                      the edits were made on, "edits": name -> value, "read": name -> the
//                      value in the file when the page read it, "saved-at": UTC time}}
//   POST api/journal {mode, revision, edits, read}
//                      keeps them in place of what was kept; edits {} drops the journal
//                      (the person declined them, or undid every edit): {"kept": bool}
// Status 400 (a body not of that shape), 413 (more than kStudioMaxBody bytes to keep) or
// 500 (no journal can be kept: its folder cannot be made, or is not the user's alone)
// hold {"error": message}.
#pragma once

#include <string>

#include "studio_api.h"

struct StudioJournal {
    std::string file;     // FILE's real path, which the journal is kept for
    std::string path;     // the journal; "" when none can be kept
    std::string problem;  // then: why
};

// Where the journal of the tuning file at file_path lies; nothing is made before the
// first edit is kept.
StudioJournal studio_journal_of(const std::string& file_path);

StudioReply studio_journal_answer(const StudioJournal& journal, const StudioRequest& request);

// Drops the journal, whose edits are saved. Nothing when there is none.
void studio_journal_drop(const StudioJournal& journal);
