/*
 * Answers the studio page's requests about one tuning file. Each request reads the file once into
 * bytes, and the handler picked by path and method works from that snapshot. For a mode or a
 * preview, the text becomes a parameter block, and values, rule findings and response curves are
 * all built as JSON from that same block, so they agree with each other. A save compares the
 * page's revision with the snapshot, applies the edits, wants consent for errors they bring, and
 * compares the file with the snapshot once more just before replacing it. The signature check
 * reports through the shared captured log, so two checks must not overlap.
 */
#include "studio_api.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <nlohmann/json.hpp>
#include <vector>

#include "captured_log.h"
#include "edit.h"
#include "encoding.h"
#include "files.h"
#include "filter_design.h"
#include "lint.h"
#include "messages.h"
#include "options.h"
#include "model.h"
#include "param_block.h"
#include "param_sig.h"
#include "parse_events.h"
#include "parser.h"
#include "plugin_log.h"
#include "refusal.h"
#include "response.h"
#include "rules.h"
#include "studio_measurement.h"
#include "studio_edits.h"
#include "studio_groups.h"
#include "studio_replies.h"
#include "studio_speaker.h"
#include "units.h"

namespace {

using json = nlohmann::json;

// The tools' one mode parser (options.h), for the page's mode fields.
bool parse_mode(const std::string& text, uint64_t* mode) {
    uint8_t number = 0;
    // The leading :: picks the global parser; without it the call would look to this function
    // itself. The number is read into 8 bits, which is where the limit of 255 in the error replies
    // comes from, and *mode stays untouched on failure.
    if (!::parse_mode(text, &number)) return false;
    *mode = number;
    return true;
}

// --- designs ---

// What the page's fields of each design type are.
json design_types_json() {
    json types = json::array();
    for (const FilterTypeTraits& t : filter_types()) {
        // The page gets its field layout from the traits, so a new filter type needs no change
        // here: q is offered exactly when a frequency is, and slope only for shelves.
        types.push_back({{"type", t.keyword}, {"frequency", t.has_frequency}, {"gain", t.has_gain},
                         {"q", t.has_frequency}, {"slope", t.is_shelf}});
    }
    return types;
}

// The design a section's text (as format_variable writes it) names, as the page's fields
// take it; null when the section is written as coefficients, which no design gives. The
// text form reads back to the very design it was written from.
json design_json(const std::string& section) {
    FilterDesign design;
    std::string not_a_design;
    // The nullptr becomes a JSON null, not a missing entry, so a caller that collects designs
    // keeps one per section.
    if (!parse_design(section, &design, &not_a_design)) return nullptr;
    return {{"type", traits_of(design.type).keyword}, {"frequency", design.frequency}, {"gain", design.gain_db},
            {"q", design.q}, {"slope", design.slope}, {"text", section}};
}

// --- curves ---


// The equaliser's bands and their cascade, and the MBDRC sections, at 48 kHz on the
// display grid.
json curves_of(const uint8_t* block) {
    const FrequencyGrid& grid = display_grid();
    // The stored band count and the number of bands in use are sent separately: the first is the
    // raw word of the block, the second comes from the helper and decides which curves are marked
    // in_use below.
    const int32_t bands = word_at(block, offsetof(ParamBlock, EQ_NBANDS));
    const int in_use = equaliser_bands_in_use(block);
    json equaliser = json::array();
    json mbdrc = json::array();
    for (const FilterSectionPlace& place : filter_section_places()) {
        // A place belongs to the equaliser, to the MBDRC or to neither. A negative equaliser_band
        // falls back to mbdrc_section, and if that is negative too the place has no curve and is
        // skipped.
        const int band = place.equaliser_band >= 0 ? place.equaliser_band : place.mbdrc_section;
        if (band < 0) continue;
        const SectionWords words = section_words_at(block, place);
        const bool zero = words == SectionWords{};
        std::string label = (place.equaliser_band >= 0 ? "band " : "section ") + std::to_string(band);
        FilterDesign design;
        // Words that no design gives keep the plain label, such as "band 3"; otherwise the
        // design's text follows after a colon.
        if (design_of_words(words, &design)) label += ": " + design_text(design);
        // An all-zero section passes no signal, so its level in dB has no finite value: it gets an
        // empty db array and the zero flag instead of a curve. The flat flag is an exact match of
        // all five words, so a section that is merely close to flat is not marked.
        json curve = {{"label", label},
                      {"variable", place.variable},
                      {"index", band},
                      {"flat", words == SectionWords{0x01000000, 0, 0, 0, 0}},
                      {"zero", zero},
                      {"db", zero ? json::array() : studio_db_series(section_db(biquad_of(words), grid))}};
        if (place.equaliser_band >= 0) {
            // Bands in use are the lowest-numbered ones: with in_use at 3, bands 0, 1 and 2 are
            // marked and band 3 onwards is not. The unused ones are still sent with their own
            // curves, while the cascade below is computed from those in use.
            curve["in_use"] = band < in_use;
            equaliser.push_back(curve);
        } else {
            mbdrc.push_back(curve);
        }
    }
    return {{"frequencies", grid.hz},
            {"equaliser", {{"bands_in_use", in_use}, {"eq_nbands", bands}, {"bands", equaliser},
                           {"cascade", studio_db_series(cascade_in_use_db(block, grid))}}},
            {"mbdrc", {{"sections", mbdrc}}}};
}

// --- values ---

std::vector<std::string> sections_of(const std::string& value) {
    // Splits on "; " and returns at least one element, even for empty text. For "a; b" the first
    // find gives 1, so "a" is taken and start moves to 3; the next find gives npos, and substr
    // clamps the huge length to the end of the text, giving "b".
    std::vector<std::string> sections;
    size_t start = 0;
    while (true) {
        const size_t next = value.find("; ", start);
        // When next is npos, next - start is still a valid unsigned length, larger than what is
        // left, so the last section needs no case of its own.
        sections.push_back(value.substr(start, next - start));
        if (next == std::string::npos) break;
        start = next + 2;
    }
    return sections;
}

json variable_json(const VariableTableEntry& entry, const ModeBlock& block,
                   const std::map<uint64_t, std::vector<std::string>>& findings_by_line) {
    const Encoding encoding = encoding_of(entry);
    const std::string value = format_variable(entry, block.bytes.data());
    json variable = {{"name", entry.name},
                     {"encoding", encoding_name(encoding)},
                     {"count", entry.mapping.count},
                     {"value", value}};
    // The line is looked up by the variable's offset in the block. A variable that no line of the
    // text set has neither "line" nor "findings", so the page must treat both keys as optional.
    const auto set = block.line_of_offset.find(entry.mapping.offset);
    if (set != block.line_of_offset.end()) {
        variable["line"] = set->second;
        const auto found = findings_by_line.find(set->second);
        if (found != findings_by_line.end()) variable["findings"] = found->second;
    }
    if (encoding == Encoding::kFilterSection) {
        const size_t n = entry.name.size();
        // format_variable has already recognised each section's design: its text names it.
        const std::vector<std::string> sections = sections_of(value);
        json designs = json::array();
        // One design is pushed for each section, null included, so designs[i] always describes
        // sections[i].
        for (const std::string& section : sections) designs.push_back(design_json(section));
        variable["sections"] = sections;
        variable["designs"] = designs;
        // The arrays ending in _5 hold sections 5 to 9 of their group.
        variable["first_section"] = n > 2 && entry.name.compare(n - 2, 2, "_5") == 0 ? 5 : 0;
    }
    return variable;
}

json groups_json(const ModeBlock& block, const LintReport& lint) {
    // Messages are gathered by line number first, so each variable finds its own with one lookup.
    // Several messages on one line stay together in the order lint gave them.
    std::map<uint64_t, std::vector<std::string>> findings_by_line;
    for (const LintMessage& message : lint.messages) findings_by_line[message.line].push_back(message.text);
    std::vector<json> by_group(kStudioGroupCount, json::array());
    // Walking the table keeps its order within each group, while the groups themselves come out in
    // the order of the StudioGroup values.
    for (const VariableTableEntry& entry : variable_table) {
        StudioGroup group;
        if (!find_studio_group(entry.name, &group)) continue;  // VERSION, word 0 again
        by_group[static_cast<size_t>(group)].push_back(variable_json(entry, block, findings_by_line));
    }
    json list = json::array();
    for (int g = 0; g < kStudioGroupCount; ++g) {
        // A group without variables is left out of the reply, so the page cannot rely on a fixed
        // number of groups.
        if (by_group[g].empty()) continue;
        const char* name = studio_group_name(static_cast<StudioGroup>(g));
        list.push_back({{"name", name}, {"variables", by_group[g]}});
    }
    return list;
}

// The findings of the rules of meaning on the block of one mode (check_mode_block's, with
// the studio's budget), each with the rows of the page it stands beside: its variable, or
// the five one-word variables of a prefix. Each text is the line lint prints for it in path.
json rule_findings_json(const std::vector<Finding>& findings, const std::string& path) {
    json list = json::array();
    for (const Finding& finding : findings) {
        json rows = json::array();
        // A name missing from the variable map is taken as a prefix: each coefficient suffix is
        // appended to it, giving one row per coefficient. The finding itself still carries the
        // bare prefix as its variable.
        if (model_variable_map().count(finding.variable) != 0) {
            rows.push_back(finding.variable);
        } else {
            for (const char* suffix : kCoefficientSuffixes) rows.push_back(finding.variable + suffix);
        }
        list.push_back({{"severity", severity_name(finding.severity)},
                        {"rule", finding.rule},
                        {"variable", finding.variable},
                        {"index", finding.index},
                        {"line", finding.line},
                        {"rows", rows},
                        {"text", finding_line(path, finding)}});
    }
    return list;
}

// --- edits ---


// Whether FILE still matches FILE.sig, by the plug-in's own check (smartpa-sign verify's).
json signature_json(const std::string& path) {
    const std::string sig = path + ".sig";
    struct stat status;
    // lstat looks at the name itself, so a link whose target is gone still counts as a signature
    // and goes on to the check. Only ENOENT means unsigned; any other failure, such as a directory
    // that may not be searched, is left for the check to report.
    if (lstat(sig.c_str(), &status) != 0 && errno == ENOENT) {
        return {{"state", "unsigned"}, {"message", "there is no " + sig}, {"next", sign_command(path)}};
    }
    // The check's reasons arrive only through the captured log, so it is emptied first: a line
    // left from an earlier check would be read as the reason for this one.
    captured_log().clear();
    const int rc = smartpa_param_sig_check(path.c_str());
    // This takes a copy, because the log is cleared on the next line while explain_refusal and the
    // search for the mismatch line still need its contents.
    const std::vector<LogLine> lines = captured_log();
    captured_log().clear();
    if (rc == 0) return {{"state", "verified"}, {"message", path + " matches " + sig}};
    const Refusal refusal = explain_refusal(path, lines);
    captured_log().clear();
    // A digest mismatch in the log tells a file edited after signing from every other refusal;
    // both carry the same cause and next step fields.
    const bool changed = find_plugin_line(lines, PluginLine::kParamDigestMismatch) != nullptr;
    return {{"state", changed ? "changed" : "refused"}, {"message", refusal.cause}, {"next", refusal.next_step}};
}

// --- requests ---

constexpr size_t kSourceShown = 400;  // bytes of a finding's line; a 25-value record fits

StudioReply answer_file(const std::string& path, const std::string& bytes) {
    const LintReport lint = lint_tuning_text(bytes);
    const std::vector<std::string_view> lines = lines_of(bytes);
    json findings = json::array();
    for (const LintMessage& message : lint.messages) {
        std::string source(message.line >= 1 && message.line <= lines.size() ? lines[message.line - 1]
                                                                              : std::string_view());
        // The cut applies only beyond the limit: 400 bytes are shown whole, while 401 become the
        // first 400 followed by "...".
        if (source.size() > kSourceShown) source = source.substr(0, kSourceShown) + "...";
        findings.push_back({{"line", message.line}, {"text", message.text}, {"source", source}});
    }
    const char* verdict = lint.verdict == LintVerdict::kClean     ? "clean"
                          : lint.verdict == LintVerdict::kIgnored ? "passed over"
                                                                  : "read fails";
    return studio_reply(200, {{"file", path},
                       {"design_types", design_types_json()},
                       {"revision", studio_revision(bytes)},
                       {"modes", lint.sections},
                       {"records", lint.records},
                       {"verdict", verdict},
                       {"findings", findings},
                       {"signature", signature_json(path)}});
}

StudioReply answer_mode(const std::string& path, const std::string& bytes, const std::string& n,
                        const RuleOptions& rules) {
    uint64_t mode = 0;
    if (!parse_mode(n, &mode)) return studio_error_reply(400, "n must be a mode number from 0 to 255");
    // The page shows the findings of the lines that set a variable: an unknown name's
    // nearest known name is never among them.
    const TuningRead read = read_tuning_text(bytes, LintDetail::kMessages);
    ModeBlock block;
    std::string error;
    if (!mode_block_of(read, mode, &block, &error)) return studio_error_reply(400, error);
    json groups = groups_json(block, read.lint);
    // Both loops go by reference because studio_declare adds to each variable in place; with
    // copies its additions would be lost.
    for (json& group : groups) {
        for (json& variable : group["variables"]) studio_declare(&variable, block.bytes.data(), mode, rules);
    }
    // The findings are computed once and used both for the list of findings and for the speaker
    // part, so the two rest on the same judgement.
    const std::vector<Finding> findings = check_mode_block(block, mode, rules);
    json reply = {{"mode", mode},
                  {"revision", studio_revision(bytes)},
                  {"groups", groups},
                  {"findings", rule_findings_json(findings, path)},
                  {"curves", curves_of(block.bytes.data())}};
    // The speaker key is present only when there is something to tell; the page has to test for
    // it.
    if (json speaker = studio_speaker_json(block, mode, path, rules, findings); !speaker.is_null()) {
        reply["speaker"] = speaker;
    }
    return studio_reply(200, reply);
}

StudioReply answer_preview(const std::string& path, const std::string& bytes, const std::string& body,
                           const RuleOptions& rules) {
    json request;
    uint64_t mode = 0;
    std::vector<std::string> names;
    ModeBlock block;
    StudioReply refusal;
    // On failure the helper has already filled refusal with the complete reply, status included,
    // so it is returned as it is.
    if (!studio_edited_block(bytes, body, &request, &mode, &block, &refusal, &names)) return refusal;
    const json edits = request.value("edits", json::object());
    json values = json::object();
    // Only the edited variables are sent back, each formatted from the edited block, so the page
    // sees the value as it was stored and not as it was typed. They are built with no lint
    // findings, since those belong to lines of the file.
    for (const auto& [name, value] : edits.items()) {
        for (const VariableTableEntry& entry : variable_table) {
            if (entry.name != name) continue;
            values[name] = variable_json(entry, block, {});
            studio_declare(&values[name], block.bytes.data(), mode, rules);
        }
    }
    // The rules run over the whole block, not just the edited variables, so an edit that upsets
    // another variable shows up here too.
    const std::vector<Finding> findings = check_mode_block(block, mode, rules);
    json reply = {{"mode", mode}, {"changed", names}, {"values", values},
                  {"findings", rule_findings_json(findings, path)},
                  {"curves", curves_of(block.bytes.data())}};
    if (json speaker = studio_speaker_json(block, mode, path, rules, findings); !speaker.is_null()) {
        reply["speaker"] = speaker;
    }
    return studio_reply(200, reply);
}

StudioReply answer_diff(const std::string& bytes, const StudioRequest& request) {
    const auto a = request.query.find("a");
    const auto b = request.query.find("b");
    uint64_t modes[2];
    // The order matters: both iterators are tested against end() before either is dereferenced,
    // and the || stops at the first failure.
    if (a == request.query.end() || b == request.query.end() || !parse_mode(a->second, &modes[0]) ||
        !parse_mode(b->second, &modes[1])) {
        return studio_error_reply(400, "a and b must be mode numbers from 0 to 255");
    }
    // Lint messages are not part of this reply, so none are asked for.
    const TuningRead read = read_tuning_text(bytes, LintDetail::kNone);
    ModeBlock from, to;
    std::string error;
    if (!mode_block_of(read, modes[0], &from, &error) || !mode_block_of(read, modes[1], &to, &error)) {
        return studio_error_reply(400, error);
    }
    json differences = json::array();
    for (const VariableTableEntry* entry : differing_variables(from, to)) {
        json difference = {{"name", entry->name},
                           {"a", format_variable(*entry, from.bytes.data())},
                           {"b", format_variable(*entry, to.bytes.data())}};
        StudioGroup group;
        // A variable that belongs to no group is still listed, only without the "group" key,
        // whereas the mode reply leaves such variables out.
        if (find_studio_group(entry->name, &group)) difference["group"] = studio_group_name(group);
        differences.push_back(difference);
    }
    return studio_reply(200, {{"a", modes[0]}, {"b", modes[1]}, {"differences", differences}});
}

// Shared by the revision check and the check before the rename, so the page gets the same words
// whichever of them notices the change.
std::string changed_on_disk(const std::string& path) {
    return path + " changed on disk since the page read it; nothing was written";
}

// kChanged and kFailed are kept apart because the caller answers them differently: 409 for a file
// that somebody else altered, 500 for a read or write that failed.
enum class SaveResult { kSaved, kChanged, kFailed };

// FILE~ gets the bytes FILE had (a link as FILE~ replaced), then FILE the new ones (in place: the one write that may
// replace an input), each written whole or not at all; both keep FILE's permission bits. FILE is read again just before the rename that
// replaces it: a change made since this request read it is kChanged, and not overwritten.
SaveResult write_keeping_previous(const std::string& path, std::string_view previous, std::string_view bytes,
                                  const std::function<void()>& just_before_rename, std::string* error) {
    struct stat status;
    if (stat(path.c_str(), &status) != 0) {
        *error = "cannot write " + path + ": " + strerror(errno);
        return SaveResult::kFailed;
    }
    // stat follows a link, so these are the bits of the real file. The mask keeps the set-id and
    // sticky bits along with the ordinary permissions and drops the file type.
    const mode_t mode = status.st_mode & 07777;
    // FILE~ is the studio's own name: a link there is replaced, never written through.
    OutputFile backup{path + "~", previous, mode};
    backup.replaces_link = true;
    // The backup goes first: if it cannot be written, the function returns before FILE is touched,
    // and FILE is never replaced without its previous bytes being kept.
    if (!write_file_atomically(backup, error)) return SaveResult::kFailed;
    bool changed = false;
    // Passed to the atomic write as its last condition, where returning false stops the
    // replacement. It sets changed only when the bytes really differ, so a failed read leaves it
    // false and ends as kFailed with the read's own message in why.
    const auto unchanged = [&](const std::string& target, std::string* why) {
        if (just_before_rename) just_before_rename();
        std::string now;
        if (!read_file(target, &now, why)) return false;
        changed = now != previous;
        if (changed) *why = changed_on_disk(path);
        return !changed;
    };
    if (write_file_atomically({path, bytes, mode, true}, unchanged, error)) return SaveResult::kSaved;
    return changed ? SaveResult::kChanged : SaveResult::kFailed;
}

StudioReply answer_save(const std::string& path, const std::string& bytes, const std::string& body,
                        const RuleOptions& rules, const std::function<void()>& just_before_rename) {
    json request;
    uint64_t mode = 0;
    std::string edited, error;
    std::vector<std::string> names;
    if (!studio_parse_body(body, &request, &mode, &error)) return studio_error_reply(400, error);
    const auto revision = request.find("revision");
    if (revision == request.end() || !revision->is_string()) {
        return studio_error_reply(400, "revision must be the revision the page read");
    }
    // The revision is compared with the bytes read at the start of this request, which catches
    // changes made since the page loaded. Changes made during the request itself are caught later,
    // by the check before the rename.
    if (revision->get<std::string>() != studio_revision(bytes)) {
        return studio_error_reply(409, changed_on_disk(path));
    }
    EditFault fault;
    ModeBlock before, after;
    if (!studio_apply_edits(bytes, mode, request.value("edits", json::object()), &edited, &names, &fault, &before,
                            &after)) {
        return studio_edit_fault_reply(fault);
    }
    // Returning here leaves FILE~ alone; writing an unchanged file would replace the earlier
    // backup with a copy of the current contents.
    if (names.empty()) {
        return studio_reply(200, {{"saved", false}, {"revision", studio_revision(bytes)},
                           {"message", "nothing to save: every value is as " + path + " has it"}});
    }
    // An edit that brings an error is written only with consent, as smartpa-tune set
    // writes it only with --allow-errors.
    const auto consent = request.find(kAllowErrors);
    // The type is tested before get<bool>() below, which throws for any JSON value that is not a
    // boolean.
    if (consent != request.end() && !consent->is_boolean()) {
        return studio_error_reply(400, std::string(kAllowErrors) + " must be true or false");
    }
    // Both blocks are judged so that only errors the edits add count. A mode that already had an
    // error can still be saved when the edits leave it no worse, and a missing consent counts as
    // false.
    const std::vector<Finding> brought = errors_added(before, after, mode, rules);
    if (!brought.empty() && !(consent != request.end() && consent->get<bool>())) {
        json lines = json::array();
        for (const Finding& finding : brought) lines.push_back(finding_line(path, finding));
        return studio_reply(422, {{"error", "not saved: " + errors_brought(brought) + "; save with " +
                                                std::string(kAllowErrors) + " to write them as they are"},
                                  {"errors", lines},
                                  {"consent", kAllowErrors}});
    }
    const SaveResult saved = write_keeping_previous(path, bytes, edited, just_before_rename, &error);
    // error holds the reason for either failure, so only the status has to be chosen here.
    if (saved != SaveResult::kSaved) return studio_error_reply(saved == SaveResult::kChanged ? 409 : 500, error);
    // These faults are counted over the whole edited text, while the findings in the reply cover
    // only the saved mode, so the message may mention errors that the list does not show.
    const size_t faults = release_faults(path, edited).size();
    return studio_reply(200, {{"saved", true},
                       {"revision", studio_revision(edited)},
                       {"changed", names},
                       {"message", "saved " + path + " (the previous file is " + path +
                                       "~); the plug-in refuses it until it is signed again" +
                                       (faults == 0 ? std::string()
                                                    : "; smartpa-sign sign refuses it while it has " +
                                                          count_of(faults, "error", "errors") +
                                                          " (smartpa-tune lint " + path + " lists them)")},
                       {"findings", rule_findings_json(check_mode_block(after, mode, rules), path)}});
}

}  // namespace

StudioReply studio_answer(const std::string& path, const StudioRequest& request, const RuleOptions& rule_options,
                          const std::function<void()>& just_before_rename) {
    std::string bytes, error;
    // The file is read before the request is looked at, so an unreadable file gives 500 even for a
    // path that does not exist.
    if (!read_file(path, &bytes, &error)) return studio_error_reply(500, error);
    const bool get = request.method == "GET";
    const bool post = request.method == "POST";
    const auto n = request.query.find("n");
    // Path and method must both match. A known path with the wrong method, such as GET on
    // api/save, falls through to the 404 at the end.
    if (request.path == "api/file" && get) return answer_file(path, bytes);
    if (request.path == "api/mode" && get) {
        return answer_mode(path, bytes, n == request.query.end() ? "" : n->second, rule_options);
    }
    if (request.path == "api/preview" && post) return answer_preview(path, bytes, request.body, rule_options);
    if (request.path == "api/diff" && get) return answer_diff(bytes, request);
    if (request.path == "api/save" && post) {
        return answer_save(path, bytes, request.body, rule_options, just_before_rename);
    }
    // Measurement and fit are handed the bytes but not the path, and of all the handlers only
    // api/save receives the hook that runs before the rename.
    if (request.path == "api/measurement" && post) return answer_measurement(bytes, request.body);
    if (request.path == "api/fit" && post) return answer_fit(bytes, request.body, rule_options);
    return studio_error_reply(404, "no such request: " + request.method + " " + request.path);
}
