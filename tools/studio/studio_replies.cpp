#include "studio_replies.h"

#include <cmath>

using json = nlohmann::json;

StudioReply studio_reply(int status, const json& body) {
    return {status, body.dump(-1, ' ', false, json::error_handler_t::replace)};
}

StudioReply studio_error_reply(int status, const std::string& message) {
    return studio_reply(status, json{{"error", message}});
}

json studio_db_series(const std::vector<double>& db) {
    json series = json::array();
    for (const double v : db) {
        series.push_back(std::isfinite(v) ? json(std::round(v * 100) / 100 + 0.0) : json(nullptr));  // no -0
    }
    return series;
}
