#include "studio_api.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <nlohmann/json.hpp>
#include <vector>

#include "model.h"
#include "encoding.h"
#include "files.h"
#include "filter_design.h"
#include "parse_events.h"
#include "parser.h"
#include "param_block.h"
#include "lint.h"
#include "plot.h"
#include "units.h"

namespace {

using json = nlohmann::json;

// Groups in the order the page lists them, each with the names it takes: a pattern
// ending in "_" is a prefix, any other is a whole name. The first group that matches
// takes the variable.
struct Group {
    const char* name;
    std::vector<const char*> patterns;
};

const std::vector<Group>& groups() {
    static const std::vector<Group> kGroups = {
        {"Equaliser", {"EQ_"}},
        {"MBDRC", {"MBDRC_"}},
        {"SBDRC", {"SBDRC_"}},
        {"Power limiter", {"PLMT_"}},
        {"Safeguard", {"SAFEGUARD_"}},
        {"Gain and volume", {"VOLUME", "RAMP_SPEED", "INPUT_GAIN", "PRO_GAIN_SWITCH", "CURR_COMP_GAIN",
                             "MUL_ONE"}},
        {"Temperature protection", {"ATC_", "MIN_ATC_GAIN", "MAX_TEMPERATURE", "ALPHA_SPEAKER", "T0",
                                    "CALIB_DCR", "MAX_DCR", "MAX_DCR_DMG", "DCR_EST_"}},
        {"Excursion protection", {"EXC_", "MAX_EXC", "MAX_EXC_DMG", "KD_THRES"}},
        {"Signal limits", {"SIG_RELEASE_RATE", "SIG_HOLD_TH", "MAX_SIG", "MAX_SIG_DMG", "MODE_SEL_DMG"}},
        {"Resonance and impedance", {"FRES_", "IMP_EST_", "CALIB_Y"}},
        {"Delay estimation", {"DELAY_EST_", "EST_DELAY"}},
        {"Activity and tone detection", {"TONE_DET_", "SINGLE_TONE_UPDATE", "RX_ACT_RECOVERY_SMPLS",
                                         "TX_ACT_THRES", "PWR_ACT_THRES"}},
        {"Pilot tone", {"PIL_"}},
        {"Voltage validation", {"VVALIDATION_", "VO_THR_ERROR"}},
        {"DC handling", {"DCB_", "DC_TERM_"}},
        {"Filters and sampling", {"HP_FILTER_", "SIG_FILT_PARAM_", "DECI_", "SIG_DECI_FILT_", "SIG_DECI_FILT2_",
                                  "COMP_FILT_COEF", "VI_SENSING_LPF_EN", "FIR_ENABLE",
                                  "FARROW_INTERP_EN", "SAMPLE_RATE"}},
        {"Switches", {"SPK_PRO_ENABLE", "BYPASS_", "TUNING_ENABLE"}},
        {"Identity and monitoring", {"PARAM_VERSION", "PARAM_DATE", "DUMP_", "MONITOR_", "BIG_DATA_DATA",
                                     "FLAGS", "CHIP_REV", "PCB_TRACE"}},
    };
    return kGroups;
}

constexpr const char* kOtherGroup = "Other";

bool matches(const std::string& name, const char* pattern) {
    const size_t n = strlen(pattern);
    return pattern[n - 1] == '_' ? name.compare(0, n, pattern) == 0 : name == pattern;
}

// Names and lines come from the file as they are: bytes that are not UTF-8 show as U+FFFD.
StudioReply reply(int status, const json& body) {
    return {status, body.dump(-1, ' ', false, json::error_handler_t::replace)};
}

StudioReply error_reply(int status, const std::string& message) {
    return reply(status, json{{"error", message}});
}

// Tells the page whether FILE changed since it read it; no secret, only a fingerprint.
std::string revision_of(std::string_view bytes) {
    uint64_t hash = 0xcbf29ce484222325ULL;  // FNV-1a
    for (const char c : bytes) hash = (hash ^ static_cast<uint8_t>(c)) * 0x100000001b3ULL;
    char text[17];
    snprintf(text, sizeof(text), "%016llx", static_cast<unsigned long long>(hash));
    return text;
}

std::vector<std::string_view> lines_of(std::string_view bytes) {
    std::vector<std::string_view> lines;
    while (!bytes.empty()) {
        const size_t feed = bytes.find('\n');
        lines.push_back(bytes.substr(0, feed));
        if (feed == std::string_view::npos) break;
        bytes.remove_prefix(feed + 1);
    }
    return lines;
}

// The line number of each complete section's end line, as the plug-in's reader finds
// them; the variable map must be built.
std::vector<uint64_t> section_end_lines(std::string_view bytes) {
    std::vector<uint64_t> ends;
    const ParseObserver observer = [&ends](const ParseEvent& event) {
        if (event.kind == ParseEvent::Kind::kSectionClosed) ends.push_back(event.line_number);
    };
    std::vector<Parser::ObjectRecord> sections;
    inspectBuffer(bytes.data(), bytes.size(), model_variable_map(), sections, &observer);
    ends.resize(sections.size());
    return ends;
}

bool parse_mode(const std::string& text, uint64_t* mode) {
    if (text.empty() || text.size() > 3 || text.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    *mode = std::stoul(text);
    return *mode <= 255;
}

// A path as a shell takes it, quoted only when it must be.
std::string shell_word(const std::string& text) {
    if (!text.empty() && text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                                "0123456789_./-+=:,") == std::string::npos) {
        return text;
    }
    std::string quoted = "'";
    for (const char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

std::string sign_command(const std::string& path) {
    return "smartpa-sign sign --user-key USER.pem --cert USER.cert " + shell_word(path);
}

// --- designs ---

// What the page's fields of each design type are: its keyword (the first word of its text
// form), and whether it has a gain and, as the shelves do, a slope in place of a Q.
struct DesignType {
    FilterType type;
    bool gain;
    bool shelf;
};
const DesignType kDesignTypes[] = {
    {FilterType::kFlat, false, false},     {FilterType::kPeak, true, false},
    {FilterType::kLowShelf, true, true},   {FilterType::kHighShelf, true, true},
    {FilterType::kLowPass, false, false},  {FilterType::kHighPass, false, false},
    {FilterType::kBandPass, false, false}, {FilterType::kNotch, false, false},
    {FilterType::kAllPass, false, false},
};

std::string keyword_of(FilterType type) {
    FilterDesign design;
    design.type = type;
    const std::string text = design_text(design);
    return text.substr(0, text.find(' '));
}

json design_types_json() {
    json types = json::array();
    for (const DesignType& t : kDesignTypes) {
        const bool flat = t.type == FilterType::kFlat;
        types.push_back({{"type", keyword_of(t.type)}, {"frequency", !flat}, {"gain", t.gain},
                         {"q", !flat}, {"slope", t.shelf}});
    }
    return types;
}

// The design a section's text (as format_variable writes it) names, as the page's fields
// take it; null when the section is written as coefficients, which no design gives. The
// text form reads back to the very design it was written from.
json design_json(const std::string& section) {
    FilterDesign design;
    std::string not_a_design;
    if (!parse_design(section, &design, &not_a_design)) return nullptr;
    return {{"type", keyword_of(design.type)}, {"frequency", design.frequency}, {"gain", design.gain_db},
            {"q", design.q}, {"slope", design.slope}, {"text", section}};
}

// --- curves ---

constexpr int kCurvePoints = 241;

// dB to a hundredth, null where the response is zero: the page draws, it does not compute.
json db_series(const std::vector<double>& db) {
    json series = json::array();
    for (const double v : db) {
        series.push_back(std::isfinite(v) ? json(std::round(v * 100) / 100 + 0.0) : json(nullptr));  // no -0
    }
    return series;
}

// The equaliser's bands and their cascade, and the MBDRC sections, at 48 kHz.
json curves_of(const uint8_t* block) {
    const std::vector<double> f = log_frequencies(kCurvePoints);
    const int32_t bands = word_at(block, offsetof(ParamBlock, EQ_NBANDS));
    const int in_use = std::clamp(bands, 0, 10);
    json equaliser = json::array();
    json mbdrc = json::array();
    std::vector<double> cascade(kCurvePoints, 0.0);
    for (const FilterSectionPlace& place : filter_section_places()) {
        const int band = place.equaliser_band >= 0 ? place.equaliser_band : place.mbdrc_section;
        if (band < 0) continue;
        const SectionWords words = section_words_at(block, place);
        const Biquad section = biquad_of(words);
        std::vector<double> db(kCurvePoints);
        for (int i = 0; i < kCurvePoints; ++i) db[i] = magnitude_db(section, f[i], kBlockSampleRate);
        const bool zero = words == SectionWords{};
        std::string label = (place.equaliser_band >= 0 ? "band " : "section ") + std::to_string(band);
        FilterDesign design;
        if (design_of_words(words, &design)) label += ": " + design_text(design);
        json curve = {{"label", label},
                      {"variable", place.variable},
                      {"index", band},
                      {"flat", words == SectionWords{0x01000000, 0, 0, 0, 0}},
                      {"zero", zero},
                      {"db", zero ? json::array() : db_series(db)}};
        if (place.equaliser_band >= 0) {
            const bool used = band < in_use;
            curve["in_use"] = used;
            if (used) {
                for (int i = 0; i < kCurvePoints; ++i) cascade[i] += zero ? -INFINITY : db[i];
            }
            equaliser.push_back(curve);
        } else {
            mbdrc.push_back(curve);
        }
    }
    return {{"frequencies", f},
            {"equaliser", {{"bands_in_use", in_use}, {"eq_nbands", bands}, {"bands", equaliser},
                           {"cascade", db_series(cascade)}}},
            {"mbdrc", {{"sections", mbdrc}}}};
}

// --- values ---

std::vector<std::string> sections_of(const std::string& value) {
    std::vector<std::string> sections;
    size_t start = 0;
    while (true) {
        const size_t next = value.find("; ", start);
        sections.push_back(value.substr(start, next - start));
        if (next == std::string::npos) break;
        start = next + 2;
    }
    return sections;
}

json variable_json(const VariableTableEntry& entry, const ModeBlock& block,
                   const std::map<uint64_t, std::vector<std::string>>& findings_by_line) {
    const Encoding encoding = encoding_of(entry.name);
    const std::string value = format_variable(entry, block.bytes.data());
    json variable = {{"name", entry.name},
                     {"encoding", encoding_name(encoding)},
                     {"count", entry.mapping.count},
                     {"value", value}};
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
        for (const std::string& section : sections) designs.push_back(design_json(section));
        variable["sections"] = sections;
        variable["designs"] = designs;
        // The arrays ending in _5 hold sections 5 to 9 of their group.
        variable["first_section"] = n > 2 && entry.name.compare(n - 2, 2, "_5") == 0 ? 5 : 0;
    }
    return variable;
}

json groups_json(const ModeBlock& block, const LintReport& lint) {
    std::map<uint64_t, std::vector<std::string>> findings_by_line;
    for (const LintMessage& message : lint.messages) findings_by_line[message.line].push_back(message.text);
    std::map<std::string, json> by_group;
    for (const VariableTableEntry& entry : variable_table) {
        if (entry.name == "VERSION") continue;  // word 0 again, under its other name
        by_group[studio_group_of(entry.name)].push_back(variable_json(entry, block, findings_by_line));
    }
    json list = json::array();
    for (const Group& group : groups()) {
        const auto found = by_group.find(group.name);
        if (found != by_group.end()) list.push_back({{"name", group.name}, {"variables", found->second}});
    }
    const auto other = by_group.find(kOtherGroup);
    if (other != by_group.end()) list.push_back({{"name", kOtherGroup}, {"variables", other->second}});
    return list;
}

// --- edits ---

struct EditFault {
    std::string message;
    std::string variable;  // the edit's name, when one edit is at fault
};

// The tuning file's bytes with the edits laid into section mode: each edited variable's
// record line replaced where the section sets it, added before the section's end line
// where it does not. A value that gives the words already there leaves its line alone,
// so an edit typed back to what it was changes no byte. False with a message (for a 400)
// when an edit is not a known variable with a value in its units.
bool apply_edits(std::string_view bytes, uint64_t mode, const json& edits, std::string* edited,
                 std::vector<std::string>* names, EditFault* fault) {
    std::string* error = &fault->message;
    if (!edits.is_object()) {
        *error = "edits must be an object of variable name -> value in units";
        return false;
    }
    ModeBlock block;
    if (!build_mode_block(bytes, mode, &block, error)) return false;
    const std::vector<uint64_t> ends = section_end_lines(bytes);
    std::map<uint64_t, std::string> replaced;  // line -> new record
    std::string added;
    for (const auto& [name, value] : edits.items()) {
        fault->variable = name;
        const auto found = model_variable_map().find(name);
        if (found == model_variable_map().end()) {
            const std::string nearest = nearest_variable_name(name);
            *error = "unknown variable " + ::quoted(name) + (nearest.empty() ? "" : " (did you mean " + nearest + "?)");
            return false;
        }
        const Parser::VariableMapping& mapping = found->second;
        if (!value.is_string()) {
            *error = name + ": a value is a string in units, as decode prints it";
            return false;
        }
        const std::string text = value.get<std::string>();
        // One line of the units format, without a comment: nothing else may ride along.
        if (std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == '#'; })) {
            *error = name + ": a value is one line, without control characters or '#'";
            return false;
        }
        std::string record;
        std::vector<std::string> faults;
        if (!encode_units(name + " = " + text, "edit", &record, &faults)) {
            const std::string& fault = faults.front();
            *error = fault.compare(0, 8, "edit:1: ") == 0 ? fault.substr(8) : fault;
            return false;
        }
        fault->variable.clear();
        record.pop_back();  // its line feed
        std::string current = name;
        for (uint64_t k = 0; k < mapping.count; ++k) {
            current += "," + std::to_string(word_at(block.bytes.data(), mapping.offset + 4 * k));
        }
        if (record == current) continue;
        names->push_back(name);
        const auto set = block.line_of_offset.find(mapping.offset);
        if (set != block.line_of_offset.end()) {
            replaced[set->second] = record;
        } else {
            added += record + "\n";
        }
    }
    const uint64_t end_line = ends[mode];
    edited->clear();
    uint64_t number = 0;
    for (const std::string_view line : lines_of(bytes)) {
        ++number;
        if (number == end_line) *edited += added;
        const auto found = replaced.find(number);
        *edited += found != replaced.end() ? std::string_view(found->second) : line;
        *edited += '\n';
    }
    // The last line of the file keeps its lack of a line feed.
    if (!bytes.empty() && bytes.back() != '\n') edited->pop_back();
    return true;
}

StudioReply edit_fault_reply(const EditFault& fault) {
    json body = {{"error", fault.message}};
    if (!fault.variable.empty()) body["variable"] = fault.variable;
    return reply(400, body);
}

bool parse_body(const std::string& body, json* request, uint64_t* mode, std::string* error) {
    *request = json::parse(body, nullptr, false);
    if (request->is_discarded() || !request->is_object()) {
        *error = "the request body is not a JSON object";
        return false;
    }
    const auto found = request->find("mode");
    if (found == request->end() || !found->is_number_unsigned() || found->get<uint64_t>() > 255) {
        *error = "mode must be a number from 0 to 255";
        return false;
    }
    *mode = found->get<uint64_t>();
    return true;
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
        if (source.size() > kSourceShown) source = source.substr(0, kSourceShown) + "...";
        findings.push_back({{"line", message.line}, {"text", message.text}, {"source", source}});
    }
    const char* verdict = lint.verdict == LintVerdict::kClean     ? "clean"
                          : lint.verdict == LintVerdict::kIgnored ? "passed over"
                                                                  : "read fails";
    return reply(200, {{"file", path},
                       {"design_types", design_types_json()},
                       {"revision", revision_of(bytes)},
                       {"modes", lint.sections},
                       {"records", lint.records},
                       {"verdict", verdict},
                       {"findings", findings},
                       {"sign_command", sign_command(path)}});
}

StudioReply answer_mode(const std::string& bytes, const std::string& n) {
    uint64_t mode = 0;
    if (!parse_mode(n, &mode)) return error_reply(400, "n must be a mode number from 0 to 255");
    ModeBlock block;
    std::string error;
    if (!build_mode_block(bytes, mode, &block, &error)) return error_reply(400, error);
    return reply(200, {{"mode", mode},
                       {"revision", revision_of(bytes)},
                       {"groups", groups_json(block, lint_tuning_text(bytes))},
                       {"curves", curves_of(block.bytes.data())}});
}

StudioReply answer_preview(const std::string& bytes, const std::string& body) {
    json request;
    uint64_t mode = 0;
    std::string edited, error;
    std::vector<std::string> names;
    if (!parse_body(body, &request, &mode, &error)) return error_reply(400, error);
    const json edits = request.value("edits", json::object());
    EditFault fault;
    if (!apply_edits(bytes, mode, edits, &edited, &names, &fault)) return edit_fault_reply(fault);
    ModeBlock block;
    if (!build_mode_block(edited, mode, &block, &error)) return error_reply(400, error);
    json values = json::object();
    for (const auto& [name, value] : edits.items()) {
        for (const VariableTableEntry& entry : variable_table) {
            if (entry.name == name) values[name] = variable_json(entry, block, {});
        }
    }
    return reply(200, {{"mode", mode}, {"changed", names}, {"values", values},
                       {"curves", curves_of(block.bytes.data())}});
}

StudioReply answer_diff(const std::string& bytes, const StudioRequest& request) {
    const auto a = request.query.find("a");
    const auto b = request.query.find("b");
    uint64_t modes[2];
    if (a == request.query.end() || b == request.query.end() || !parse_mode(a->second, &modes[0]) ||
        !parse_mode(b->second, &modes[1])) {
        return error_reply(400, "a and b must be mode numbers from 0 to 255");
    }
    ModeBlock from, to;
    std::string error;
    if (!build_mode_block(bytes, modes[0], &from, &error) || !build_mode_block(bytes, modes[1], &to, &error)) {
        return error_reply(400, error);
    }
    json differences = json::array();
    for (const VariableTableEntry* entry : differing_variables(from, to)) {
        differences.push_back({{"name", entry->name},
                               {"group", studio_group_of(entry->name)},
                               {"a", format_variable(*entry, from.bytes.data())},
                               {"b", format_variable(*entry, to.bytes.data())}});
    }
    return reply(200, {{"a", modes[0]}, {"b", modes[1]}, {"differences", differences}});
}

// FILE~ gets the bytes FILE had, then FILE the new ones, each written whole or not at all;
// both keep FILE's permission bits.
bool write_keeping_previous(const std::string& path, std::string_view previous, std::string_view bytes,
                            std::string* error) {
    struct stat status;
    if (stat(path.c_str(), &status) != 0) {
        *error = "cannot write " + path + ": " + strerror(errno);
        return false;
    }
    const mode_t mode = status.st_mode & 07777;
    return write_file_atomically({path + "~", previous, mode}, error) &&
           write_file_atomically({path, bytes, mode}, error);
}

StudioReply answer_save(const std::string& path, const std::string& bytes, const std::string& body) {
    json request;
    uint64_t mode = 0;
    std::string edited, error;
    std::vector<std::string> names;
    if (!parse_body(body, &request, &mode, &error)) return error_reply(400, error);
    const auto revision = request.find("revision");
    if (revision == request.end() || !revision->is_string()) {
        return error_reply(400, "revision must be the revision the page read");
    }
    if (revision->get<std::string>() != revision_of(bytes)) {
        return error_reply(409, path + " changed on disk since the page read it: reload to see it, "
                                       "then edit again");
    }
    EditFault fault;
    if (!apply_edits(bytes, mode, request.value("edits", json::object()), &edited, &names, &fault)) {
        return edit_fault_reply(fault);
    }
    if (names.empty()) {
        return reply(200, {{"saved", false}, {"revision", revision_of(bytes)},
                           {"message", "nothing to save: every value is as " + path + " has it"}});
    }
    if (!write_keeping_previous(path, bytes, edited, &error)) return error_reply(500, error);
    return reply(200, {{"saved", true},
                       {"revision", revision_of(edited)},
                       {"changed", names},
                       {"message", "saved " + path + " (the previous file is " + path +
                                       "~); the plug-in refuses it until it is signed again"},
                       {"sign_command", sign_command(path)}});
}

}  // namespace

const char* studio_group_of(const std::string& name) {
    for (const Group& group : groups()) {
        for (const char* pattern : group.patterns) {
            if (matches(name, pattern)) return group.name;
        }
    }
    return kOtherGroup;
}

StudioReply studio_answer(const std::string& path, const StudioRequest& request) {
    std::string bytes, error;
    if (!read_file(path, &bytes, &error)) return error_reply(500, error);
    const bool get = request.method == "GET";
    const bool post = request.method == "POST";
    const auto n = request.query.find("n");
    if (request.path == "api/file" && get) return answer_file(path, bytes);
    if (request.path == "api/mode" && get) return answer_mode(bytes, n == request.query.end() ? "" : n->second);
    if (request.path == "api/preview" && post) return answer_preview(bytes, request.body);
    if (request.path == "api/diff" && get) return answer_diff(bytes, request);
    if (request.path == "api/save" && post) return answer_save(path, bytes, request.body);
    return error_reply(404, "no such request: " + request.method + " " + request.path);
}
