// The page's edits of one mode, as a preview, a save and the measurement panel take them
// from a request body: {mode, edits, ...}, edits an object of variable name -> value in
// units, as decode prints it.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "edit.h"
#include "studio_replies.h"
#include "units.h"

// The body parsed into request: false with the reason when it is not a JSON object, or
// nests deeper than 8 levels (such a value is never built).
bool studio_parse_object(const std::string& body, nlohmann::json* request, std::string* error);

// The body parsed into request and its mode (0 to 255). False with the reason when it is
// not a JSON object with such a mode, or nests deeper than 8 levels (such a value is never
// built).
bool studio_parse_body(const std::string& body, nlohmann::json* request, uint64_t* mode, std::string* error);

// edits laid into section mode of bytes (edit_section); names gets the variables they
// change. False with a fault (for a 400) as edit_section gives one, or when edits is not
// an object of strings.
// before and after get the blocks of section mode before and after the edits, from the
// one read of bytes the edit takes.
bool studio_apply_edits(std::string_view bytes, uint64_t mode, const nlohmann::json& edits, std::string* edited,
                        std::vector<std::string>* names, EditFault* fault, ModeBlock* before, ModeBlock* after);

// The 400 reply of a fault: {"error": message, "variable": NAME when it names one}.
StudioReply studio_edit_fault_reply(const EditFault& fault);

// The block of the body's mode with its edits laid over it, as a preview builds it (one
// read of bytes); the body parsed into request. False with the 400 reply in refusal (a body that is not such
// a request, an edit that is not a value in its units). changed, when given, gets the
// variables the edits change; before, the block of the mode as bytes hold it.
bool studio_edited_block(const std::string& bytes, const std::string& body, nlohmann::json* request, uint64_t* mode,
                         ModeBlock* block, StudioReply* refusal, std::vector<std::string>* changed = nullptr,
                         ModeBlock* before = nullptr);
