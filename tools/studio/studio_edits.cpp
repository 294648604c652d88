/*
 * Turns a JSON request body into the block of one mode with its edits applied, or into a 400
 * reply. studio_edited_block runs the chain: the body is parsed and its mode checked, the edits
 * become name and value pairs for edit_section, and a failure at either stage fills the refusal.
 * Nothing is kept between calls; results leave through the pointers.
 */
#include "studio_edits.h"

using json = nlohmann::json;

namespace {

// The deepest a request body may nest: {"edits": {"NAME": "value"}} is 2 levels.
constexpr int kMaxBodyDepth = 8;

}  // namespace

bool studio_apply_edits(std::string_view bytes, uint64_t mode, const json& edits, std::string* edited,
                        std::vector<std::string>* names, EditFault* fault, ModeBlock* before, ModeBlock* after) {
    if (!edits.is_object()) {
        fault->message = "edits must be an object of variable name -> value in units";
        return false;
    }
    std::vector<ValueEdit> values;
    for (const auto& [name, value] : edits.items()) {
        // A bare number is refused: {"X": 3} fails here, while {"X": "3"} goes on to edit_section.
        // The first such value ends the loop, before edit_section has run.
        if (!value.is_string()) {
            fault->variable = name;
            fault->message = name + ": a value is a string in units, as decode prints it";
            return false;
        }
        values.push_back({name, value.get<std::string>()});
    }
    return edit_section(bytes, mode, values, edited, names, fault, before, after);
}

StudioReply studio_edit_fault_reply(const EditFault& fault) {
    json body = {{"error", fault.message}};
    if (!fault.variable.empty()) body["variable"] = fault.variable;
    return studio_reply(400, body);
}

bool studio_parse_object(const std::string& body, json* request, std::string* error) {
    // The parser keeps its own stack; a value nested too deep is never built, so nothing
    // later (a copy, a dump) recurses as deep as the body says.
    bool too_deep = false;
    // Once the flag is set, the callback answers false to all later events too, so the rest of the
    // text is read without being kept.
    const json::parser_callback_t depth_limit = [&too_deep](int depth, json::parse_event_t, json&) {
        if (depth > kMaxBodyDepth) too_deep = true;
        return !too_deep;
    };
    *request = json::parse(body, depth_limit, false);
    // Tested before the discard check, since a rejected value can leave a discarded result, which
    // would be reported as not being a JSON object.
    if (too_deep) {
        *request = json();
        *error = "the request body nests deeper than " + std::to_string(kMaxBodyDepth) + " levels";
        return false;
    }
    if (request->is_discarded() || !request->is_object()) {
        *error = "the request body is not a JSON object";
        return false;
    }
    return true;
}

bool studio_parse_body(const std::string& body, json* request, uint64_t* mode, std::string* error) {
    if (!studio_parse_object(body, request, error)) return false;
    const auto found = request->find("mode");
    // The type test must precede get; it turns away -1, 2.0 and "2" alike.
    if (found == request->end() || !found->is_number_unsigned() || found->get<uint64_t>() > 255) {
        *error = "mode must be a number from 0 to 255";
        return false;
    }
    *mode = found->get<uint64_t>();
    return true;
}

bool studio_edited_block(const std::string& bytes, const std::string& body, nlohmann::json* request, uint64_t* mode,
                         ModeBlock* block, StudioReply* refusal, std::vector<std::string>* changed,
                         ModeBlock* before) {
    std::string edited, error;
    std::vector<std::string> names;
    if (!studio_parse_body(body, request, mode, &error)) {
        *refusal = studio_error_reply(400, error);
        return false;
    }
    EditFault fault;
    ModeBlock unedited;
    // A missing edits member counts as an empty object, but a null one is refused. unedited gives
    // the earlier block a place to go when the caller passed no before.
    if (!studio_apply_edits(bytes, *mode, request->value("edits", json::object()), &edited, &names, &fault,
                            before != nullptr ? before : &unedited, block)) {
        *refusal = studio_edit_fault_reply(fault);
        return false;
    }
    if (changed != nullptr) *changed = names;
    return true;
}
