#include "studio_server.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <httplib.h>
#include <mutex>

#include "hex.h"
#include "studio_api.h"
#include "studio_connections.h"
#include "studio_journal.h"
#include "studio_web.h"

constexpr const char* kLoopback = "127.0.0.1";

struct StudioServer {
    explicit StudioServer(const StudioLimits& limits) : http(limits, kStudioMaxBody) {}
    std::string path;
    RuleOptions rule_options;  // what its findings are judged with
    std::string token;
    int port = 0;
    std::mutex answering;  // one request at a time: a save checks the version of the file it replaces
    StudioSigning signing;
    StudioJournal journal;
    std::mutex journalling;  // apart: keeping an edit waits on no preview
    StudioHttp http;
};

namespace {

// 128 bits. Written as hex they hold no slash, which matters because path_after_token cuts the
// token at the next slash.
constexpr size_t kTokenBytes = 16;

// getrandom may be interrupted by a signal or give fewer bytes than asked, so the loop goes on
// from have until the array is full. The token is written only then.
bool random_token(std::string* token, std::string* error) {
    unsigned char bytes[kTokenBytes];
    size_t have = 0;
    while (have < sizeof(bytes)) {
        const ssize_t got = getrandom(bytes + have, sizeof(bytes) - have, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            *error = std::string("no random token: ") + strerror(errno);
            return false;
        }
        have += static_cast<size_t>(got);
    }
    *token = hex_text(bytes, sizeof(bytes));
    return true;
}

// Compares in time that does not depend on where the texts first differ.
bool same_secret(const std::string& a, const std::string& b) {
    // This early return depends on the length alone, which is the same for every token.
    if (a.size() != b.size()) return false;
    unsigned char difference = 0;
    // Differences are gathered with OR, so a bit once set stays set and the loop runs to the end
    // whatever it finds.
    for (size_t i = 0; i < a.size(); ++i) difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    return difference == 0;
}

void send_text(httplib::Response& response, int status, const std::string& message) {
    response.status = status;
    response.set_content(message + "\n", "text/plain; charset=utf-8");
}

// The part of the path after /TOKEN/, or false when the path does not start with the token.
bool path_after_token(const StudioServer& server, const std::string& path, std::string* rest) {
    // For /TOKEN/studio.js the slash found is the one after the token, and rest becomes studio.js.
    // /TOKEN without a closing slash is refused. On an empty path find gives npos, so the search
    // may come before the test for emptiness.
    const size_t end = path.find('/', 1);
    if (path.empty() || path[0] != '/' || end == std::string::npos) return false;
    if (!same_secret(path.substr(1, end - 1), server.token)) return false;
    *rest = path.substr(end + 1);
    return true;
}

// The Host values of the studio's own origin: its port on this machine's loopback, by
// address or by name.
bool is_own_host(const StudioServer& server, const std::string& host) {
    // The whole value must match, port included: with port 8080, localhost:8080 passes and a bare
    // localhost does not.
    const std::string port = ":" + std::to_string(server.port);
    for (const char* name : {kLoopback, "localhost", "[::1]"}) {
        if (host == name + port) return true;
    }
    return false;
}

// The media type of a Content-Type header, without its parameters, in lower case.
std::string media_type(const std::string& content_type) {
    // "Application/JSON ; charset=utf-8" becomes "application/json". Without a semicolon substr
    // takes the whole text, and for a blank one npos + 1 is 0, so the first erase empties it.
    std::string type = content_type.substr(0, content_type.find(';'));
    type.erase(type.find_last_not_of(" \t") + 1);
    type.erase(0, type.find_first_not_of(" \t"));
    // tolower is undefined for negative values, which a plain char above 127 may be; hence the
    // cast.
    for (char& c : type) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return type;
}

// Handled tells the library that the response is complete, so no route runs and answer is never
// reached.
httplib::Server::HandlerResponse refuse(httplib::Response& response, int status, const std::string& message) {
    send_text(response, status, "refused: " + message);
    return httplib::Server::HandlerResponse::Handled;
}

httplib::Server::HandlerResponse check_request(const StudioServer& server, const httplib::Request& request,
                                               httplib::Response& response) {
    const std::string host = request.get_header_value("Host");
    // get_header_value gives only the first of several headers, so a second Host would go unseen
    // without the count.
    if (request.get_header_value_count("Host") != 1 || !is_own_host(server, host)) {
        return refuse(response, 403, "the studio answers only requests for " + std::string(kLoopback) + ":" +
                                         std::to_string(server.port) + " (or localhost or [::1] with that port)");
    }
    std::string rest;
    if (!path_after_token(server, request.path, &rest)) {
        return refuse(response, 403, "open the address the studio printed when it started, its token included");
    }
    // Every method but GET passes through here, HEAD included.
    if (request.method != "GET") {
        // A browser sends Origin with every POST; a form of another site cannot send JSON
        // without asking first, which the studio never allows.
        if (request.get_header_value_count("Origin") > 1 ||
            (request.has_header("Origin") && request.get_header_value("Origin") != "http://" + host)) {
            return refuse(response, 403, "a request that changes anything must come from the studio's own page");
        }
        if (media_type(request.get_header_value("Content-Type")) != "application/json") {
            return refuse(response, 415, "a request that changes anything must be Content-Type: application/json");
        }
    }
    return httplib::Server::HandlerResponse::Unhandled;
}

void answer(StudioServer& server, const httplib::Request& request, httplib::Response& response) {
    std::string rest;
    path_after_token(server, request.path, &rest);  // checked before routing
    if (rest.empty()) rest = "index.html";
    if (rest.compare(0, 4, "api/") == 0) {
        StudioRequest asked;
        asked.method = request.method;
        asked.path = rest;
        for (const auto& [key, value] : request.params) asked.query[key] = value;
        asked.body = request.body;
        StudioReply reply;
        if (rest == "api/journal") {
            std::lock_guard<std::mutex> lock(server.journalling);
            reply = studio_journal_answer(server.journal, asked);
        } else if (rest == "api/signing" || rest == "api/sign") {
            std::lock_guard<std::mutex> lock(server.answering);
            reply = studio_signing_answer(server.path, server.signing, asked, server.rule_options);
        } else {
            std::lock_guard<std::mutex> lock(server.answering);
            reply = studio_answer(server.path, asked, server.rule_options);
            // Saved, or nothing to save: the edits kept are the file's now.
            if (rest == "api/save" && reply.status == 200) {
                std::lock_guard<std::mutex> kept(server.journalling);
                studio_journal_drop(server.journal);
            }
        }
        response.status = reply.status;
        response.set_content(reply.body, "application/json");
        return;
    }
    for (size_t i = 0; i < kStudioWebFileCount && request.method == "GET"; ++i) {
        const StudioWebFile& file = kStudioWebFiles[i];
        if (rest == file.name) {
            response.set_content(reinterpret_cast<const char*>(file.data), file.size, file.type);
            return;
        }
    }
    send_text(response, 404, "no such page: " + rest);
}

}  // namespace

// Lives here because StudioServer is complete only in this file; the header's deleter could not
// destroy it.
void studio_server_free(StudioServer* server) { delete server; }

StudioServerPtr studio_bind(const std::string& path, int port, std::string* error, const StudioLimits& limits,
                            const RuleOptions& rule_options, const StudioSigning& signing) {
    StudioServerPtr server(new StudioServer(limits));
    server->path = path;
    server->rule_options = rule_options;
    server->signing = signing;
    server->journal = studio_journal_of(path);
    if (!random_token(&server->token, error)) return nullptr;
    StudioHttp& http = server->http;
    http.set_payload_max_length(kStudioMaxBody);
    // The token is in every address: nothing may be kept, and the page may fetch only
    // from here.
    http.set_default_headers({{"Cache-Control", "no-store"},
                              {"Referrer-Policy", "no-referrer"},
                              {"X-Content-Type-Options", "nosniff"},
                              {"Content-Security-Policy",
                               "default-src 'self'; img-src 'self' data:; frame-ancestors 'none'"}});
    StudioServer* self = server.get();
    http.set_pre_routing_handler([self](const httplib::Request& request, httplib::Response& response) {
        return check_request(*self, request, response);
    });
    const auto handler = [self](const httplib::Request& request, httplib::Response& response) {
        answer(*self, request, response);
    };
    http.Get(".*", handler);
    http.Post(".*", handler);
    http.set_error_handler([](const httplib::Request&, httplib::Response& response) {
        if (!response.body.empty()) return;
        if (response.status == 413) {
            // A form, which the library holds to a smaller limit, is refused (415) before
            // its body is read: only a JSON body meets this limit.
            send_text(response, 413, "refused: a request body may hold " + std::to_string(kStudioMaxBody) +
                                         " bytes at most");
        } else {
            send_text(response, response.status, "refused (status " + std::to_string(response.status) + ")");
        }
    });
    if (port == 0) {
        server->port = http.bind_to_any_port(kLoopback);
    } else if (http.bind_to_port(kLoopback, port)) {
        server->port = port;
    }
    if (server->port <= 0) {
        *error = "cannot listen on " + std::string(kLoopback) + ":" + std::to_string(port) + ": " + strerror(errno);
        return nullptr;
    }
    return server;
}

// The closing slash is needed: path_after_token looks for it, and a browser resolves the page's
// relative names below it, which keeps the token in their paths.
std::string studio_url(const StudioServer& server) {
    return "http://" + std::string(kLoopback) + ":" + std::to_string(server.port) + "/" + server.token + "/";
}

int studio_port(const StudioServer& server) { return server.port; }

bool studio_serve(StudioServer* server) { return server->http.serve(); }

void studio_stop(StudioServer* server) { server->http.stop_all(); }
