// What every request of the studio answers with: a status and a JSON body, and the dB
// series its curves are sent as.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

struct StudioReply {
    int status = 200;
    std::string body;  // JSON
};

// Names and lines come from the file as they are: bytes that are not UTF-8 show as U+FFFD.
StudioReply studio_reply(int status, const nlohmann::json& body);
StudioReply studio_error_reply(int status, const std::string& message);  // {"error": message}

// What tells the page whether FILE changed since it read it: no secret, a fingerprint
// of its bytes (FNV-1a, 16 hexadecimal digits).
std::string studio_revision(std::string_view bytes);

// dB to a hundredth, null where there is no value (a response of zero, no measurement):
// the page draws, it does not compute.
nlohmann::json studio_db_series(const std::vector<double>& db);
