/*
 * Builds the JSON replies, the fingerprint of the file's bytes and the rounded dB series that the
 * request handlers send.
 */
#include "studio_replies.h"

#include <cmath>
#include <cstdint>
#include <cstdio>

using json = nlohmann::json;

StudioReply studio_reply(int status, const json& body) {
    return {status, body.dump(-1, ' ', false, json::error_handler_t::replace)};
}

StudioReply studio_error_reply(int status, const std::string& message) {
    return studio_reply(status, json{{"error", message}});
}

std::string studio_revision(std::string_view bytes) {
    uint64_t hash = 0xcbf29ce484222325ULL;  // FNV-1a
    for (const char c : bytes) hash = (hash ^ static_cast<uint8_t>(c)) * 0x100000001b3ULL;
    char text[17];
    snprintf(text, sizeof(text), "%016llx", static_cast<unsigned long long>(hash));
    return text;
}

json studio_db_series(const std::vector<double>& db) {
    json series = json::array();
    for (const double v : db) {
        // 3.14159 becomes 314 and then 3.14; -0.004 rounds to -0, which adding 0.0 turns into 0.
        // Infinities and NaN become null, as JSON has no such numbers.
        series.push_back(std::isfinite(v) ? json(std::round(v * 100) / 100 + 0.0) : json(nullptr));  // no -0
    }
    return series;
}
