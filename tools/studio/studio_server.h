// smartpa-tune studio's server: the page and its requests on the loopback address only,
// for whoever holds the token of the address it prints.
//
// Every request must carry the token as the first part of its path (/TOKEN/...) and a
// Host header that names this machine's loopback with the studio's port: 127.0.0.1:PORT,
// localhost:PORT or [::1]:PORT (what a browser sends for the printed address, for a
// typed one, and through an ssh tunnel). A page of another site, whose name was made to
// resolve to 127.0.0.1, sends its own name and is refused: 403. A POST must be
// Content-Type application/json and, when it carries an Origin (a browser always does),
// come from the studio's own origin, http:// and the Host: a form or a script on another
// site's page is refused before any work (415, 403). Bodies above kStudioMaxBody get 413.
// What a request may write is FILE and FILE~, FILE.sig when the studio has keys, and the
// journal of unsaved edits; no request names a path. The
// connections are bounded as studio_connections.h says.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "rules.h"
#include "studio_limits.h"
#include "studio_signing.h"

struct StudioServer;
void studio_server_free(StudioServer* server);
struct StudioServerDeleter {
    void operator()(StudioServer* server) const { studio_server_free(server); }
};
using StudioServerPtr = std::unique_ptr<StudioServer, StudioServerDeleter>;

// Binds 127.0.0.1:port (0: a free port the system picks) for the tuning file at path, with
// a fresh random token; the port is taken exclusively. Its findings are judged with
// rule_options; the page signs with signing's keys when it has them (studio_signing.h),
// and its unsaved edits are kept in the journal of path (studio_journal.h). Null, with a
// message, when the port cannot be bound or no random token can be had.
StudioServerPtr studio_bind(const std::string& path, int port, std::string* error,
                            const StudioLimits& limits = StudioLimits(),
                            const RuleOptions& rule_options = RuleOptions(),
                            const StudioSigning& signing = StudioSigning());

// http://127.0.0.1:PORT/TOKEN/, the address that the server prints.
std::string studio_url(const StudioServer& server);
int studio_port(const StudioServer& server);

// Answers requests until studio_stop is called, from any thread. False when the server
// could not run.
bool studio_serve(StudioServer* server);
// Ends studio_serve at once: idle connections and requests still arriving are closed,
// answers being written are finished.
void studio_stop(StudioServer* server);
