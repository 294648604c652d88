// What the studio's request files share: replies, dB series and the block of a mode with
// the page's edits laid over it (studio_api.cpp holds them).
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "studio_api.h"
#include "units.h"

// The studio's curves are taken at this many points of the tools' log grid.
constexpr int kCurvePoints = 241;

StudioReply studio_reply(int status, const nlohmann::json& body);
StudioReply studio_error_reply(int status, const std::string& message);  // {"error": message}

// dB to a hundredth, null where there is no value (a response of zero, no measurement).
nlohmann::json studio_db_series(const std::vector<double>& db);

// The block of the body's mode with its edits laid over it, as a preview builds it; the
// body parsed into request. False with the 400 reply in refusal (a body that is not such
// a request, an edit that is not a value in its units). changed, when given, gets the
// variables the edits change.
bool studio_edited_block(const std::string& bytes, const std::string& body, nlohmann::json* request, uint64_t* mode,
                         ModeBlock* block, StudioReply* refusal, std::vector<std::string>* changed = nullptr);
