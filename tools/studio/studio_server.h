// smartpa-tune studio's server: the page and its requests on the loopback address only,
// for whoever holds the token of the address it prints.
//
// Every request must carry the token as the first part of its path (/TOKEN/...) and a
// Host header that is exactly the printed 127.0.0.1:PORT (so that a page of another
// site, whose name was made to resolve to 127.0.0.1, is refused): 403 otherwise. Bodies
// above kStudioMaxBody get 413. What a request may write is FILE and FILE~ alone; no
// request names a path.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

constexpr size_t kStudioMaxBody = 256 * 1024;

struct StudioServer;
void studio_server_free(StudioServer* server);
struct StudioServerDeleter {
    void operator()(StudioServer* server) const { studio_server_free(server); }
};
using StudioServerPtr = std::unique_ptr<StudioServer, StudioServerDeleter>;

// Binds 127.0.0.1:port (0: a free port the system picks) for the tuning file at path, with
// a fresh random token. Null, with a message, when the port cannot be bound or no random
// token can be had.
StudioServerPtr studio_bind(const std::string& path, int port, std::string* error);

// http://127.0.0.1:PORT/TOKEN/, the one address that the server answers.
std::string studio_url(const StudioServer& server);
int studio_port(const StudioServer& server);

// Answers requests until studio_stop is called, from any thread. False when the server
// could not run.
bool studio_serve(StudioServer* server);
void studio_stop(StudioServer* server);
