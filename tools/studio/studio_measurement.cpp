/*
 * Answers the page's requests for measurement curves and for an equaliser fit. Both answers begin
 * alike: studio_edited_block gives the mode's block with the page's edits, then curves_of reads
 * the range, level, measurement and target of the same body onto the display grid. One then
 * predicts the response from that block; the other fits the equaliser to it and returns the result
 * as edits. Nothing is kept between requests, and a fit changes only the local block, never the
 * file's bytes.
 */
#include "studio_measurement.h"

#include <optional>
#include <vector>

#include "fit.h"
#include "measurement.h"
#include "model.h"
#include "options.h"
#include "prediction.h"
#include "response.h"
#include "studio_edits.h"
#include "studio_replies.h"
#include "target.h"

namespace {

using json = nlohmann::json;

// A curve file of the body, {name, text}, on grid. False with the message.
bool curve_of(const json& file, const char* what, const std::vector<double>& grid, std::vector<double>* db,
              std::string* error) {
    // is_object has to be tested first, since value throws on anything but an object.
    if (!file.is_object() || !file.value("name", json()).is_string() || !file.value("text", json()).is_string()) {
        *error = std::string(what) + " must be {name, text}: the file's name and its text";
        return false;
    }
    Measurement measurement;
    const std::string text = file["text"].get<std::string>(), name = file["name"].get<std::string>();
    // The word in what does two jobs: it names the curve in the message above and picks the parser
    // here.
    if (!(std::string(what) == "target" ? parse_target_curve(text, name, &measurement, error)
                                        : parse_measurement(text, name, &measurement, error))) {
        return false;
    }
    *db = resample_db(measurement, grid);
    return true;
}

// The defaults stand for whatever the request leaves out. measured_db stays empty unless measured
// is set, so it must not be used before that is checked.
struct Curves {
    bool measured = false;
    std::vector<double> measured_db, target_db;  // on the grid they were asked for
    std::string target_name = "flat";
    double low_hz = 100, high_hz = 10000;
    std::optional<double> level_db;  // the target's; unset: the measurement's, as fit without --level
};

// A number of the body, or its default; false when it is there and not a number. The
// page sends the field's text, read as every option of the tools reads a decimal.
bool number_of(const json& request, const char* name, double* value) {
    // Absent or null leaves *value alone, so the caller must have put the default there. Both "6"
    // and 6 give 6; true is neither text nor a number and is refused.
    const auto found = request.find(name);
    if (found == request.end() || found->is_null()) return true;
    if (found->is_string()) return parse_decimal(found->get<std::string>(), value);
    if (!found->is_number()) return false;
    *value = found->get<double>();
    return true;
}

// The measurement, the target, the range and the level of a request, on grid.
bool curves_of(const json& request, const std::vector<double>& grid, Curves* curves, std::string* error) {
    // Unlike level or measured, a range of null is refused; only an absent one leaves 100-10000.
    // The ends must differ: 100-100 is refused too.
    if (const auto range = request.find("range"); range != request.end()) {
        if (!range->is_string() || !parse_decimal_range(range->get<std::string>(), &curves->low_hz, &curves->high_hz) ||
            !(curves->low_hz < curves->high_hz)) {
            *error = "range must be LOW-HIGH in Hz, such as 100-10000";
            return false;
        }
    }
    // Null is tested here because number_of would accept it and leave 0, and a level of 0 dB is
    // not the same as an unset one.
    if (const auto level = request.find("level"); level != request.end() && !level->is_null()) {
        double value = 0;
        if (!number_of(request, "level", &value)) {
            *error = "level must be a number of dB, such as 85 (plain decimals), or null";
            return false;
        }
        curves->level_db = value;
    }
    if (const auto measured = request.find("measured"); measured != request.end() && !measured->is_null()) {
        if (!curve_of(*measured, "measured", grid, &curves->measured_db, error)) return false;
        curves->measured = true;
    }
    const auto target = request.find("target");
    const auto words = request.find("target_words");
    // A target curve wins over target_words, which are then not even read.
    if (target != request.end() && !target->is_null()) {
        curves->target_name = target->value("name", "");
        return curve_of(*target, "target", grid, &curves->target_db, error);
    }
    // Without words the default Target is used as it stands, under the name "flat" that Curves
    // begins with.
    Target parsed;
    if (words != request.end() && !words->is_null()) {
        if (!words->is_string()) {
            *error = "target_words must be a target in words, such as tilt -1 dB/oct";
            return false;
        }
        if (!parse_target_words(words->get<std::string>(), &parsed, error)) {
            *error = "target " + words->get<std::string>() + ": " + *error;
            return false;
        }
        curves->target_name = words->get<std::string>();
    }
    curves->target_db = target_db(parsed, grid);
    return true;
}


}  // namespace

StudioReply answer_measurement(const std::string& bytes, const std::string& body) {
    json request;
    uint64_t mode = 0;
    ModeBlock block, saved;
    StudioReply refusal;
    // Also fills saved, the block the ghost curve is drawn from; block carries the edits and feeds
    // the prediction.
    if (!studio_edited_block(bytes, body, &request, &mode, &block, &refusal, nullptr, &saved)) return refusal;
    const std::vector<double>& grid = display_grid().hz;
    Curves curves;
    std::string error;
    if (!curves_of(request, grid, &curves, &error)) return studio_error_reply(400, error);
    json answer = {{"frequencies", grid},
                   {"saved_cascade", studio_db_series(cascade_in_use_db(saved.bytes.data(), display_grid()))}};
    // Without a measurement the answer holds only the grid and the saved cascade. The target was
    // parsed all the same, so a faulty one is a 400 either way.
    if (curves.measured) {
        const Prediction p = predict(block.bytes.data(), grid, curves.measured_db, curves.target_db, curves.low_hz,
                                     curves.high_hz, curves.level_db);
        answer["measurement"] = {{"level", p.measured_level},         {"target_name", curves.target_name},
                                 {"measured", studio_db_series(p.measured)}, {"target", studio_db_series(p.target)},
                                 {"predicted", studio_db_series(p.predicted)},
                                 {"residual", studio_db_series(p.residual)},
                                 {"range", {curves.low_hz, curves.high_hz}}};
    }
    return studio_reply(200, answer);
}

// Checks everything the request sets before the fit starts, and overwrites only those members of
// FitLimits that the request or the studio's options give; the others keep their defaults.
StudioReply answer_fit(const std::string& bytes, const std::string& body, const RuleOptions& rule_options) {
    json request;
    uint64_t mode = 0;
    ModeBlock block;
    StudioReply refusal;
    if (!studio_edited_block(bytes, body, &request, &mode, &block, &refusal)) return refusal;
    // The fit's own grid, as smartpa-tune fit takes it.
    const std::vector<double>& grid = display_grid().hz;
    Curves curves;
    std::string error;
    if (!curves_of(request, grid, &curves, &error)) return studio_error_reply(400, error);
    if (!curves.measured) return studio_error_reply(400, "a fit needs a measurement");
    FitLimits limits;
    limits.low_hz = curves.low_hz;
    limits.high_hz = curves.high_hz;
    const json bands = request.value("bands", json());
    const json q_range = request.value("q_range", json());
    const json types = request.value("types", json());
    // Absent and null look alike here, as value gives null for both; q_range and types below work
    // the same way.
    if (!bands.is_null() && !(bands.is_string() && parse_band_list(bands.get<std::string>(), &limits.bands))) {
        return studio_error_reply(400, "bands must be bands from 0 to 9, rising: 2-9 or 2,4,6");
    }
    // With no bands asked for, the choice is taken from the block with the edits, so it follows
    // what the page shows and not what is saved.
    if (bands.is_null()) limits.bands = cascade_bands(block.bytes.data(), true);
    if (!q_range.is_null() &&
        !(q_range.is_string() && parse_decimal_range(q_range.get<std::string>(), &limits.q_low, &limits.q_high))) {
        return studio_error_reply(400, "q_range must be LOW-HIGH, such as 0.3-8");
    }
    if (!types.is_null() && !(types.is_string() && parse_fit_types(types.get<std::string>(), &limits.types))) {
        return studio_error_reply(400, "types must be peak, lowshelf, highshelf, parted by commas");
    }
    // Each limit is passed in holding its default, which number_of leaves there when the field is
    // absent or null.
    if (!number_of(request, "max_boost", &limits.max_boost_db) || !number_of(request, "max_cut", &limits.max_cut_db)) {
        return studio_error_reply(400, "max_boost and max_cut must be numbers of dB, such as 6 (plain decimals)");
    }
    limits.level_db = curves.level_db;
    // The speaker of the mode, as fit --speaker takes it; a mode no profile plays is fitted
    // without one, as the page shows no speaker for it.
    limits.speaker = profile_for_mode(rule_options.speakers, static_cast<int64_t>(mode));
    limits.excursion_budget_db = rule_options.excursion_budget_db;
    FitResult result;
    if (!fit_equaliser(block.bytes.data(), grid, curves.measured_db, curves.target_db, limits, &result, &error)) {
        return studio_error_reply(400, "cannot fit: " + error);
    }
    // The fitted sections go into the block first, so that the loop below can read them back with
    // format_variable, in the units the page's edits are written in.
    set_equaliser_sections(&block, result.equaliser);
    json edits = json::object();
    // Only these two arrays are returned; the page's other edits are not repeated in the answer.
    for (const VariableTableEntry& entry : variable_table) {
        if (entry.name == "EQ_BIQUAD_COEFF_0" || entry.name == "EQ_BIQUAD_COEFF_5") {
            edits[entry.name] = format_variable(entry, block.bytes.data());
        }
    }
    return studio_reply(200, {{"edits", edits},
                              {"report", fit_report(result, limits)},
                              {"rms_before", result.before.rms_db},
                              {"rms_after", result.after.rms_db}});
}
