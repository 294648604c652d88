/*
 * Turns the filter sections of one or more parameter blocks into a single SVG text of stacked
 * panels. plot_svg reads each section's words, sorts them into panels as curves, names of flat
 * sections or notes, and adds the cascades, any predictions and the panels speaker_panels makes.
 * Only when the panels are complete does it add up their heights, write the SVG header and let
 * draw_panel append them from top to bottom. Panel::height and draw_panel share one legend layout,
 * and the curves share one frequency grid, so a change to either side has to be made on both.
 * db_range_fault is the check for a range the user fixes, which the drawing takes as given.
 */
#include "plot.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "filter_design.h"
#include "messages.h"
#include "param_block.h"
#include "response.h"

namespace {

// The ends of the frequency axis in Hz, which x_of puts on the left and right edges of the frame.
// Grid lines outside them are skipped.
constexpr double kLowest = 20.0;
constexpr double kHighest = 24000.0;

constexpr int kWidth = 1100;  // room for a legend that names each design
constexpr int kPlotLeft = 64;
constexpr int kPlotWidth = 620;
constexpr int kPanelHeight = 330;
constexpr int kPlotTop = 40;      // within a panel
constexpr int kPlotHeight = 250;
constexpr int kHeaderHeight = 40;
constexpr int kSubtitleHeight = 18;
// How far past its panel's range a curve is drawn before the clip hides it, in dB.
constexpr double kBeyondRange = 20;

// Every two curves that can share the equaliser's panel are told apart by colour, the
// studio's page's own palette (tools/studio/web/curves.js): the browser leg holds each pair
// to a least distance in a perceptual colour space.
const char* const kPalette[] = {"#8056ff", "#d2007e", "#36a042", "#1111ab", "#7c4d00",
                                "#eb72ff", "#cb9400", "#56ff04", "#05acff", "#6e0022"};
constexpr const char* kMeasuredColour = "#18697e";
constexpr const char* kTargetColour = "#005106";
constexpr const char* kPredictedColour = "#ff4b24";
constexpr const char* kResidualColour = "#6e0388";

// One line of a panel with its legend entry. db needs a value for each frequency of the grid
// handed to draw_panel, which indexes the two together. A NaN breaks the line, and -infinity
// counts as below the range.
struct Curve {
    std::string label;
    std::string kind;  // the path's class: "section" or "cascade"
    std::vector<double> db;
    std::string colour;
    double width = 1.5;
    std::string dash;  // stroke-dasharray; "" for a solid line
};

// This wins over the second source's dash, so a band outside the cascade looks the same whichever
// tuning it comes from.
constexpr const char* kOutsideCascadeDash = "5 3";
constexpr const char* kSecondSourceDash = "7 3 2 3";  // the second of two tunings overlaid

struct Panel {
    std::string title;
    std::vector<Curve> curves;
    std::vector<std::string> flat;  // the names of its sections that pass their input
    std::vector<std::string> notes;
    // Counted down from the top range_of picks, so one very deep notch cannot squeeze the other
    // curves flat. A range fixed in the options ignores it.
    double span = 72.0;  // the most dB shown below the top
    // A panel of a physical quantity: its curves hold log10 of the values, its axis is
    // logarithmic in unit, and span is in decades.
    bool logarithmic = false;
    std::string unit = "dB";
    // The height its legend needs below the plot's top, so that a long one (two tunings
    // overlaid, a measurement) pushes the next panel down rather than running into it.
    // The legend of the flat sections, "flat, 0 dB: " and their names, in rows that fit.
    std::vector<std::string> flat_rows() const {
        // Sizes are bytes before escaping, and the heading counts towards the first row. With
        // names "band 0", "band 1" and so on, five take the row to 12 + 5 * 8 = 52 characters; the
        // sixth would make 58, over 56, so it opens a new row. The first name stays beside the
        // heading however long it is.
        std::vector<std::string> rows = {"flat, 0 dB: "};
        for (size_t k = 0; k < flat.size(); ++k) {
            if (rows.back().size() + flat[k].size() > 56 && k > 0) rows.push_back("");
            rows.back() += flat[k] + (k + 1 < flat.size() ? ", " : "");
        }
        return rows;
    }
    int height() const {
        // The extra row is for the note on clipped curves, which draw_panel adds only after it has
        // drawn them. Whatever else takes a legend row there has to be counted here as well.
        const int rows = static_cast<int>(curves.size() + notes.size() + (flat.empty() ? 0 : flat_rows().size())) + 1;
        // The 8 and the 15 are the legend's offset and row pitch in draw_panel. 17 rows need 40 +
        // 8 + 255 + 20 = 323 and fit the usual 330; 18 rows need 338, and the panel grows.
        return std::max(kPanelHeight, kPlotTop + 8 + 15 * rows + 20);
    }
};

// Serves both element text and quoted attributes, hence the two quote characters. Callers pass raw
// text: escaping twice would show the entities themselves.
std::string escaped(const std::string& text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&apos;"; break;
            default:
                // XML 1.0 allows no other control characters.
                if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n') {
                    // The cast in the test matters where char is signed: the bytes of a UTF-8
                    // character, such as the triangles in the legend, would be negative there and
                    // be replaced too.
                    out += '?';
                } else {
                    out += c;
                }
        }
    }
    return out;
}

// One decimal, a tenth of a pixel, keeps the paths short; it is used for coordinates and stroke
// widths.
std::string number(double value) {
    char text[32];
    snprintf(text, sizeof(text), "%.1f", value);
    return text;
}

std::string decibel_label(double db) {
    char text[32];
    // Negative zero compares equal to 0 and is replaced, or the axis could read "-0": for a low
    // end of -3 and a step of 12 the first tick is ceil(-0.25) * 12, which is -0.
    snprintf(text, sizeof(text), "%g", db == 0 ? 0.0 : db);
    return text;
}

// Equal ratios of frequency take equal widths. 20 Hz gives 64, 24000 Hz gives 684, and 1000 Hz
// gives 64 + 620 * ln(50) / ln(1200), about 406.1. The frequency must be above zero.
double x_of(double frequency) {
    return kPlotLeft + kPlotWidth * std::log(frequency / kLowest) / std::log(kHighest / kLowest);
}

std::string frequency_label(double f) {
    char text[16];
    if (f >= 1000) {
        snprintf(text, sizeof(text), "%gk", f / 1000);
    } else {
        snprintf(text, sizeof(text), "%g", f);
    }
    return text;
}

// The least and the most finite value of the panel's curves, starting from 1e9 and -1e9:
// bottom above top when there is none.
void finite_extent(const Panel& panel, double* bottom, double* top) {
    *top = -1e9;
    *bottom = 1e9;
    for (const Curve& curve : panel.curves) {
        for (const double v : curve.db) {
            // Infinities are skipped as well as NaN: a single -infinity, as log10_of gives for
            // zero, would otherwise leave the axis without a finite bottom.
            if (!std::isfinite(v)) continue;
            *top = std::max(*top, v);
            *bottom = std::min(*bottom, v);
        }
    }
}

// Picks the ends of the vertical axis. Decibel panels are rounded outwards to multiples of 6 with
// half a dB to spare: curves from -8.1 to 3.2 dB give -12 to 6. The top is at least 6 and the axis
// covers at least 12 dB, so nearly flat curves are not blown up to fill the panel.
void range_of(const Panel& panel, const PlotOptions& options, double* low, double* high) {
    double top, bottom;
    // Tested before the fixed range, because that range is in dB and would mean nothing on an axis
    // of decades. The ends here are whole decades: values from 0.005 to 0.5 give -3 to 0, an axis
    // from 0.001 to 1.
    if (panel.logarithmic) {
        finite_extent(panel, &bottom, &top);
        if (top < bottom) top = bottom = 0;
        *high = std::ceil(top + 0.05);
        *low = std::max(std::floor(bottom - 0.05), *high - panel.span);
        if (*low > *high - 1) *low = *high - 1;
        return;
    }
    // Taken as it stands, without rounding or the panel's span. HIGH has to be above LOW, since
    // y_of divides by their difference; db_range_fault tests for that.
    if (options.fixed_range) {
        *low = options.db_low;
        *high = options.db_high;
        return;
    }
    finite_extent(panel, &bottom, &top);
    if (top < bottom) {  // no curve
        top = 6;
        bottom = -24;
    }
    *high = std::max(6.0, std::ceil((top + 0.5) / 6) * 6);
    *low = std::max(std::floor((bottom - 0.5) / 6) * 6, *high - panel.span);
    if (*low > *high - 12) *low = *high - 12;
}

// Appends one group to svg. The grid comes first and the curves follow in the panel's order, so
// later curves lie on top. index has to differ between the panels of a document, because it makes
// the id of the clip path that the curves refer to.
void draw_panel(const Panel& panel, int index, int panel_top, const std::vector<double>& f,
                const PlotOptions& options, std::string* svg) {
    const int top = panel_top + kPlotTop;
    double low, high;
    range_of(panel, options, &low, &high);
    // The share of the span first: a product with the height could overflow a wide range.
    auto y_of = [&](double db) { return top + kPlotHeight * ((high - db) / (high - low)); };
    const std::string clip = "clip" + std::to_string(index);
    std::string& s = *svg;

    s += "<g class=\"panel\">\n";
    s += "<text x=\"" + std::to_string(kPlotLeft) + "\" y=\"" + std::to_string(top - 12) +
         "\" class=\"title\">" + escaped(panel.title) + "</text>\n";
    s += "<clipPath id=\"" + clip + "\"><rect x=\"" + std::to_string(kPlotLeft) + "\" y=\"" +
         std::to_string(top) + "\" width=\"" + std::to_string(kPlotWidth) + "\" height=\"" +
         std::to_string(kPlotHeight) + "\"/></clipPath>\n";
    s += "<rect x=\"" + std::to_string(kPlotLeft) + "\" y=\"" + std::to_string(top) +
         "\" width=\"" + std::to_string(kPlotWidth) + "\" height=\"" + std::to_string(kPlotHeight) +
         "\" class=\"frame\"/>\n";

    // Grid: every 1-9 of each decade, labels at 1, 2 and 5.
    for (double decade = 10; decade <= 10000; decade *= 10) {
        for (int m = 1; m <= 9; ++m) {
            // This f hides the parameter f, the frequency grid, inside the loop. The first line
            // drawn is 20 Hz and the last 20000 Hz, as 10 and 30000 fall outside the axis.
            const double f = decade * m;
            if (f < kLowest || f > kHighest) continue;
            const bool major = m == 1 || m == 2 || m == 5;
            const std::string x = number(x_of(f));
            s += "<line x1=\"" + x + "\" y1=\"" + std::to_string(top) + "\" x2=\"" + x + "\" y2=\"" +
                 std::to_string(top + kPlotHeight) + "\" class=\"" + (major ? "grid" : "minor") +
                 "\"/>\n";
            if (major) {
                s += "<text x=\"" + x + "\" y=\"" + std::to_string(top + kPlotHeight + 16) +
                     "\" class=\"xtick\">" + frequency_label(f) + "</text>\n";
            }
        }
    }
    s += "<text x=\"" + std::to_string(kPlotLeft + kPlotWidth / 2) + "\" y=\"" +
         std::to_string(top + kPlotHeight + 32) + "\" class=\"xtick\">frequency (Hz)</text>\n";
    const double span = high - low;
    // Doubling then leaves at most 20 steps on the axis. A span of 1000 dB starts at 12 and goes
    // through 24 and 48 (still 20.8 steps) to 96.
    double step = span <= 24 ? 3 : span <= 48 ? 6 : 12;
    while (span / step > 20) step *= 2;  // a wide --db-range: a readable axis, not millions of lines
    // Draws one horizontal line, and its label unless that is empty. kind is the line's class in
    // the style sheet. The label goes in unescaped, so it has to be a plain number.
    auto y_tick = [&](double at, const std::string& label, const char* kind) {
        const std::string y = number(y_of(at));
        s += "<line x1=\"" + std::to_string(kPlotLeft) + "\" y1=\"" + y + "\" x2=\"" +
             std::to_string(kPlotLeft + kPlotWidth) + "\" y2=\"" + y + "\" class=\"" + kind + "\"/>\n";
        if (!label.empty()) {
            s += "<text x=\"" + std::to_string(kPlotLeft - 6) + "\" y=\"" + number(y_of(at) + 4) +
                 "\" class=\"ytick\">" + label + "</text>\n";
        }
    };
    if (panel.logarithmic) {
        // Each decade at 1, 2 and 5 of it, labelled; 3, 4, 6 to 9 as minor lines.
        for (double decade = low; decade < high + 1e-9; decade += 1) {
            for (int m = 1; m <= 9; ++m) {
                // decade starts from a whole number, as range_of gives whole decades here, so m =
                // 1 falls on a power of ten. With decade -2 and m = 5 the label is 0.05. At the
                // top decade only m = 1 is drawn before the break.
                const double at = decade + std::log10(m);
                if (at > high + 1e-9) break;
                const bool major = m == 1 || m == 2 || m == 5;
                char text[32];
                snprintf(text, sizeof(text), "%g", m * std::pow(10.0, decade));
                y_tick(at, major ? text : "", major ? "grid" : "minor");
            }
        }
    } else {
        // Starts at the first multiple of step inside the range: for a low end of -20 and a step
        // of 3 that is -18. Ticks are whole multiples of the step, so 0 dB is hit exactly whenever
        // it lies in the range, and the test for the "zero" class works.
        for (double db = std::ceil(low / step) * step; db <= high + 1e-9; db += step) {
            y_tick(db, decibel_label(db), db == 0 ? "zero" : "grid");
        }
    }
    s += "<text x=\"16\" y=\"" + std::to_string(top + kPlotHeight / 2) +
         "\" class=\"ylabel\" transform=\"rotate(-90 16 " + std::to_string(top + kPlotHeight / 2) +
         ")\">" + escaped(panel.unit) + "</text>\n";

    const int lx = kPlotLeft + kPlotWidth + 16;
    // Shared by the curves, the rows of flat names and the notes. Each takes the next row, in the
    // order drawn, which is how height() counts them.
    int legend_row = 0;
    // Escapes label itself, so callers hand it raw text. dash may be empty for a solid line but
    // not null, as its first character is read.
    auto legend = [&](const std::string& stroke, double width, const char* dash, const std::string& label) {
        const int ly = top + 8 + 15 * legend_row++;
        s += "<line x1=\"" + std::to_string(lx) + "\" y1=\"" + std::to_string(ly) + "\" x2=\"" +
             std::to_string(lx + 22) + "\" y2=\"" + std::to_string(ly) + "\" stroke=\"" + stroke +
             "\" stroke-width=\"" + number(width) + "\"" +
             (*dash ? " stroke-dasharray=\"" + std::string(dash) + "\"" : "") + "/>\n";
        s += "<text x=\"" + std::to_string(lx + 28) + "\" y=\"" + std::to_string(ly + 4) +
             "\" class=\"legend\">" + escaped(label) + "</text>\n";
    };
    bool any_clipped = false;
    for (const Curve& curve : panel.curves) {
        std::string d;
        std::string marks;  // where the curve leaves the frame
        bool above = false, below = false;
        // Starting from 0 makes a curve that begins outside the frame get a mark at its first
        // point.
        int outside = 0;    // of the previous point: 1 above, -1 below
        bool gap = true;    // a NaN (no measured value there) breaks the line
        for (size_t i = 0; i < f.size(); ++i) {
            const double v = curve.db[i];
            // NaN has to be caught before the comparisons below: both would be false for it, and
            // it would pass for a point inside the frame.
            if (std::isnan(v)) {
                gap = true;
                continue;
            }
            const int side = v > high + 1e-9 ? 1 : v < low - 1e-9 ? -1 : 0;  // -infinity is below
            above = above || side > 0;
            below = below || side < 0;
            // One mark for each excursion, not for each point outside. A curve that jumps straight
            // from above to below gets a mark on both edges.
            if (side != 0 && side != outside) {
                const double x = x_of(f[i]);
                const double edge = side > 0 ? top : top + kPlotHeight;
                const double tip = side > 0 ? edge - 7 : edge + 7;
                // A triangle with its base on the frame's edge and its tip 7 pixels beyond it. It
                // is kept apart from the path and drawn without the clip, which would hide it.
                marks += "<path class=\"clip-mark\" d=\"M" + number(x - 5) + " " + number(edge) + " L" +
                         number(x + 5) + " " + number(edge) + " L" + number(x) + " " + number(tip) +
                         " Z\" fill=\"" + curve.colour + "\"/>\n";
            }
            outside = side;
            // Far outside the frame the clip hides it; keep coordinates small.
            const double db = std::clamp(std::isfinite(v) ? v : low - 100, low - kBeyondRange, high + kBeyondRange);
            // After a gap the path starts again with a move, so no line is drawn across
            // frequencies that have no value.
            d += (gap ? (d.empty() ? "M" : " M") : " L") + number(x_of(f[i])) + " " + number(y_of(db));
            gap = false;
        }
        const std::string label = curve.label + (above ? " \u25B2" : "") + (below ? " \u25BC" : "");
        any_clipped = any_clipped || above || below;
        s += "<path class=\"" + curve.kind + "\" clip-path=\"url(#" + clip + ")\" d=\"" + d +
             "\" stroke=\"" + curve.colour + "\" stroke-width=\"" + number(curve.width) + "\"" +
             (curve.dash.empty() ? "" : " stroke-dasharray=\"" + curve.dash + "\"") + "><title>" + escaped(label) +
             "</title></path>\n" + marks;
        legend(curve.colour, curve.width, curve.dash.c_str(), label);
    }
    // Flat sections would hide under the 0 dB line and under each other: one dotted line
    // stands for them all, named apart from the curves.
    if (!panel.flat.empty()) {
        std::string names;
        for (const std::string& name : panel.flat) names += (names.empty() ? "" : ", ") + name;
        // Only a fixed range or curves well above 0 dB can put 0 outside the axis. The clip then
        // hides the dotted line, and the triangle in the legend tells which way it lies.
        const bool shown = low <= 0 && 0 <= high;
        const std::string label = "flat, 0 dB: " + names + (shown ? "" : high < 0 ? " \u25B2" : " \u25BC");
        any_clipped = any_clipped || !shown;
        const std::string y = number(y_of(0));
        s += "<path class=\"flat\" clip-path=\"url(#" + clip + ")\" d=\"M" + number(x_of(kLowest)) + " " +
             y + " L" + number(x_of(kHighest)) + " " + y + "\" stroke=\"#555\" stroke-width=\"2\" "
             "stroke-dasharray=\"1 4\" stroke-linecap=\"round\"><title>" + escaped(label) +
             "</title></path>\n";
        // A long list goes on over further rows, so that it stays inside the picture.
        const std::vector<std::string> rows = panel.flat_rows();
        // A single row can carry the whole label with its triangle. With several, the triangle
        // goes on the last row, while the tooltip of the line holds the full list of names.
        legend("#555", 2, "1 4", rows.size() == 1 ? label : rows[0]);
        for (size_t r = 1; r < rows.size(); ++r) {
            const int ly = top + 8 + 15 * legend_row++;
            s += "<text x=\"" + std::to_string(lx + 28) + "\" y=\"" + std::to_string(ly + 4) + "\" class=\"legend\">" +
                 escaped(r + 1 == rows.size() ? rows[r] + (shown ? "" : high < 0 ? " \u25B2" : " \u25BC") : rows[r]) +
                 "</text>\n";
        }
    }
    // A copy, as the panel is const and the note on clipped curves is known only now. height() has
    // already kept a row for it.
    std::vector<std::string> notes = panel.notes;
    if (any_clipped) notes.push_back("\u25B2 \u25BC: leaves the range above or below (marked at the edge)");
    for (const std::string& note : notes) {
        const int ly = top + 8 + 15 * legend_row++;
        s += "<text x=\"" + std::to_string(lx) + "\" y=\"" + std::to_string(ly + 4) +
             "\" class=\"note\">" + escaped(note) + "</text>\n";
    }
    s += "</g>\n";
}

// Zero, negative values and NaN become -infinity, which finite_extent ignores and draw_panel draws
// as below the range.
std::vector<double> log10_of(const std::vector<double>& values) {
    std::vector<double> out;
    for (const double v : values) out.push_back(v > 0 ? std::log10(v) : -INFINITY);
    return out;
}

// The excursion and power panels, when a source has a speaker.
std::vector<Panel> speaker_panels(const std::vector<PlotSource>& sources) {
    const PlotSource* first = nullptr;
    // Keeps the first source that has a speaker and passes over the rest; a source without one is
    // also skipped in the loop further down.
    for (const PlotSource& source : sources) first = first ? first : source.speaker ? &source : nullptr;
    if (first == nullptr) return {};
    const SpeakerProfile& profile = *first->speaker->profile;
    Panel excursion, power;
    char level[96];
    snprintf(level, sizeof(level), "a sine peaking at %g dBFS (%.3g V)", profile.level_dbfs, level_peak_volts(profile));
    excursion.title = std::string("Cone excursion, peak, for ") + level;
    power.title = std::string("Coil power for ") + level;
    for (Panel* panel : {&excursion, &power}) {
        panel->logarithmic = true;
        // Four decades: a peak of 3 mm puts the top at 10 mm, so nothing below 0.001 mm is shown.
        panel->span = 4;
    }
    excursion.unit = "mm";
    power.unit = "W";
    // The profile whose flat curves and limits were drawn last. It is compared by address, so two
    // sources that point to the same profile object share one set of them, while a second profile
    // gets its own, with its file name added.
    const SpeakerProfile* drawn_flat = nullptr;
    const bool overlaid = sources.size() > 1;
    for (size_t k = 0; k < sources.size(); ++k) {
        const SpeakerPlot* speaker = sources[k].speaker;
        if (speaker == nullptr) continue;
        const std::string prefix = sources[k].name.empty() ? "" : sources[k].name + ": ";
        const std::string dash = k > 0 ? kSecondSourceDash : "";
        const SpeakerProfile& p = *speaker->profile;
        // For a path without a slash find_last_of gives npos, and npos + 1 wraps to 0, so the
        // whole path is the name.
        const std::string name = p.path.substr(p.path.find_last_of('/') + 1);
        const std::string of = overlaid && drawn_flat != nullptr && drawn_flat != &p ? " (" + name + ")" : "";
        if (drawn_flat != &p) {
            excursion.curves.push_back({"flat cascade" + of, "flat-excursion", log10_of(speaker->curves.flat_excursion_mm),
                                        "#8a8a8a", 1.5, "1 3"});
            power.curves.push_back({"flat cascade" + of, "flat-power", log10_of(speaker->curves.flat_power_w),
                                    "#8a8a8a", 1.5, "1 3"});
            // The limits are ordinary curves with one value repeated over the grid. That way they
            // count towards the panel's range and get a legend entry with no code of their own.
            const std::vector<double> xmax(display_grid().size(), std::log10(p.xmax_mm));
            const std::vector<double> rating(display_grid().size(), std::log10(p.power_w));
            excursion.curves.push_back(
                {format_text("Xmax %.3g mm (%s)", p.xmax_mm, name.c_str()), "limit", xmax, "#d62728", 1.2, "6 3"});
            power.curves.push_back({format_text("rated %.3g W, for pink noise (%s)", p.power_w, name.c_str()), "limit",
                                    rating, "#d62728", 1.2, "6 3"});
            drawn_flat = &p;
        }
        excursion.curves.push_back({prefix + "with the equaliser", "excursion",
                                    log10_of(speaker->curves.excursion_mm), "#000000", 2.2, dash});
        power.curves.push_back({prefix + "with the equaliser", "power", log10_of(speaker->curves.power_w), "#000000",
                                2.2, dash});
        const NoiseFigures& n = speaker->noise;
        excursion.notes.push_back(format_text("%spink noise, crest factor 2: %.3g mm RMS (flat %.3g mm)",
                                              prefix.c_str(), n.rms_excursion_mm, n.flat_rms_excursion_mm));
        power.notes.push_back(format_text("%spink noise, crest factor 2: %.3g W (flat %.3g W)", prefix.c_str(),
                                          n.power_w, n.flat_power_w));
    }
    // The caveat, in two rows that fit beside the plot.
    const std::string caveat = kSpeakerCaveat;
    // The caveat has to contain "; ". The first row keeps the semicolon and the second starts
    // after the space. Without a match the first row would be empty and the second would lose its
    // first letter.
    const size_t split = caveat.find("; ");
    for (Panel* panel : {&excursion, &power}) {
        panel->notes.push_back(caveat.substr(0, split + 1));
        panel->notes.push_back(caveat.substr(split + 2));
        if (overlaid) panel->notes.push_back("dash-dotted: " + sources[1].name);
    }
    return {excursion, power};
}

}  // namespace

// The name and what the section does, for the legend: its design where the words can be read back
// as one, else just "coefficients". All zeros are told apart before a design is looked for.
std::string section_legend(const std::string& name, const SectionWords& words) {
    if (words == SectionWords{}) return name + ": all zeros";
    FilterDesign design;
    return name + ": " + (design_of_words(words, &design) ? design_text(design) : "coefficients");
}

// Returns the message for a range that cannot be drawn, or an empty string when it can.
std::string db_range_fault(double low, double high) {
    // Written as a negation so that a NaN at either end fails here too.
    if (!(low < high)) return "LOW is not below HIGH";
    const double span = high - low;
    // Two finite ends can still be too far apart: from -1e308 to 1e308 the difference is infinite.
    if (!std::isfinite(span)) return "HIGH - LOW overflows";
    // The axis steps by a twentieth of the span or more, which must move a number as large
    // as LOW or HIGH; a coordinate is up to kBeyondRange past an edge, in spans.
    const double largest = std::max(std::fabs(low), std::fabs(high));
    // From 1e17 to 1e17 + 16 the span is 16, but neighbouring doubles there are 16 apart, so
    // adding 0.25 changes nothing and the axis could not step. The second test catches a span near
    // zero, such as 0 to 1e-308, where dividing by it overflows.
    if (largest + span / 64 == largest || !std::isfinite(kPlotHeight * ((span + 2 * kBeyondRange) / span))) {
        return "HIGH - LOW is too small to draw";
    }
    return "";
}

std::string plot_svg(const uint8_t* block, const PlotOptions& options) {
    // The source gets an empty name, so no label carries a prefix.
    return plot_svg(std::vector<PlotSource>{{"", block, nullptr}}, options);
}

// Needs at least one source, as the sections of sources[0] are what the others are compared with.
// The dash note names sources[1] only, so the legend is made for one tuning or an overlay of two.
std::string plot_svg(const std::vector<PlotSource>& sources, const PlotOptions& options) {
    const std::vector<FilterSectionPlace>& places = filter_section_places();
    const FrequencyGrid& grid = display_grid();
    const bool overlaid = sources.size() > 1;
    auto prefix = [&](size_t k) { return sources[k].name.empty() ? std::string() : sources[k].name + ": "; };

    Panel equaliser;
    for (size_t k = 0; k < sources.size(); ++k) {
        // The stored count and the count in use are kept apart because the word can exceed the
        // arrays. With 12 stored and 10 in use the title says sections 0 to 9 and adds that the
        // arrays hold 10.
        const int32_t bands = word_at(sources[k].block, offsetof(ParamBlock, EQ_NBANDS));
        const int in_use = equaliser_bands_in_use(sources[k].block);
        equaliser.title += (k == 0 ? "Equaliser: " : "; ") + (overlaid ? prefix(k) : "") +
                           "EQ_NBANDS = " + std::to_string(bands) +
                           (in_use == 0 ? ", no section in use"
                                        : ", cascade of sections 0 to " + std::to_string(in_use - 1) +
                                              (bands > in_use ? " (the arrays hold " + std::to_string(in_use) + ")" : ""));
    }
    equaliser.span = 48;
    Panel mbdrc;
    mbdrc.title = "MBDRC sections";
    Panel others;
    others.title = "Other filter sections";
    std::vector<int> zero_mbdrc;
    int other_count = 0;
    bool outside_cascade = false;
    for (const FilterSectionPlace& place : places) {
        const int band = place.equaliser_band;
        const std::string name = band >= 0                  ? "band " + std::to_string(band)
                                 : place.mbdrc_section >= 0 ? "section " + std::to_string(place.mbdrc_section)
                                                            : place.label;
        Panel& panel = band >= 0 ? equaliser : place.mbdrc_section >= 0 ? mbdrc : others;
        // The colour belongs to the section, not to the tuning: both versions of a band share it
        // and the dash tells them apart. other_count advances even for a section that ends up
        // without a curve, so the colours of those after it do not depend on its contents.
        const char* colour = band >= 0                  ? kPalette[band % 10]
                             : place.mbdrc_section >= 0 ? kPalette[place.mbdrc_section % 10]
                                                        : kPalette[other_count++ % 10];
        // A section the same in every tuning is drawn once, without a name.
        const SectionWords first = section_words_at(sources[0].block, place);
        // Compares the stored words, not the responses. If any source differs, the section is
        // entered once for each source, under that source's prefix.
        bool same = true;
        for (const PlotSource& source : sources) same = same && section_words_at(source.block, place) == first;
        for (size_t k = 0; k < sources.size(); ++k) {
            const SectionWords words = section_words_at(sources[k].block, place);
            if (same && k > 0) continue;
            const bool used = band >= 0 && band < equaliser_bands_in_use(sources[k].block);
            const std::string named = (same ? "" : prefix(k)) + name;
            if (words == SectionWords{}) {
                // MBDRC sections that are zero in every tuning are collected into a single note
                // after the loop; any other zero section gets a row of its own.
                if (place.mbdrc_section >= 0 && same) {
                    zero_mbdrc.push_back(place.mbdrc_section);
                } else {
                    panel.notes.push_back(named + ": all zeros, no curve");
                }
                continue;
            }
            if (words == kFlatSection) {
                panel.flat.push_back(named);  // 0 dB: the cascade is as without it
                continue;
            }
            // Reached only by sections that get a curve, so the note explaining the dashes appears
            // only when a dashed band is really in the panel.
            const bool outside = band >= 0 && !used;
            outside_cascade = outside_cascade || outside;
            panel.curves.push_back({section_legend(named, words), "section", section_db(biquad_of(words), grid), colour, 1.5,
                                    outside ? kOutsideCascadeDash : k > 0 ? kSecondSourceDash : ""});
        }
    }
    if (outside_cascade) equaliser.notes.push_back("dashed: a band outside the cascade");
    if (overlaid) equaliser.notes.push_back("dash-dotted: " + sources[1].name);
    for (size_t k = 0; k < sources.size(); ++k) {
        const int in_use = equaliser_bands_in_use(sources[k].block);
        const std::string dash = k > 0 ? kSecondSourceDash : "";
        // Added after the sections, so the thick black cascade is painted over them.
        equaliser.curves.push_back({prefix(k) + "cascade of " + std::to_string(in_use) + " bands", "cascade",
                                    cascade_in_use_db(sources[k].block, grid), "#000000", 2.5, dash});
        // The measurement and what the tuning makes of it, on the cascade's axes.
        const Prediction* p = sources[k].prediction;
        if (p == nullptr) continue;
        // The measured curve is drawn once, without a prefix: from the first source, or from the
        // second when the first has no prediction. Target, predicted and residual curves are drawn
        // for each source that has them.
        if (k == 0 || sources[0].prediction == nullptr) {
            char level[64];
            snprintf(level, sizeof(level), "%.1f dB", p->measured_level);
            equaliser.curves.push_back({"measured (its median " + std::string(level) + " shown at 0 dB)", "measured",
                                        p->measured, kMeasuredColour, 1.5, ""});
        }
        equaliser.curves.push_back({prefix(k) + "target (at the fit's level)", "target", p->target, kTargetColour,
                                    2, k > 0 ? "2 2" : "6 3"});
        equaliser.curves.push_back({prefix(k) + "predicted: measured + cascade", "predicted", p->predicted,
                                    kPredictedColour, 2.2, dash});
        equaliser.curves.push_back({prefix(k) + "residual: predicted - target", "residual", p->residual, kResidualColour,
                                    1.2, dash});
    }
    if (!zero_mbdrc.empty()) {
        std::string list;
        for (const int k : zero_mbdrc) list += (list.empty() ? "" : ", ") + std::to_string(k);
        mbdrc.notes.push_back("all zeros, no curve: " + list);
    }

    // Copies the panel, so notes and curves have to be added to it before this point.
    std::vector<Panel> panels = {equaliser};
    for (Panel& panel : speaker_panels(sources)) panels.push_back(std::move(panel));
    panels.push_back(mbdrc);
    panels.push_back(others);
    // A subtitle moves every panel down by its own height.
    const int header = kHeaderHeight + (options.subtitle.empty() ? 0 : kSubtitleHeight);
    // The total is needed before anything is drawn, because the svg element states its size first.
    // The loop at the end advances by the same height(), so the last panel ends exactly at the
    // bottom of the picture.
    int height = header;
    for (const Panel& panel : panels) height += panel.height();
    std::string svg =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + std::to_string(kWidth) +
        "\" height=\"" + std::to_string(height) + "\" viewBox=\"0 0 " + std::to_string(kWidth) + " " +
        std::to_string(height) + "\">\n"
        "<style>\n"
        "text { font-family: sans-serif; font-size: 11px; fill: #222; }\n"
        ".heading { font-size: 15px; font-weight: bold; }\n"
        ".subtitle { font-size: 12px; }\n"
        ".title { font-size: 13px; font-weight: bold; }\n"
        ".xtick { text-anchor: middle; }\n"
        ".ytick { text-anchor: end; }\n"
        ".ylabel { text-anchor: middle; }\n"
        ".note { fill: #666; font-style: italic; }\n"
        ".frame { fill: #fff; stroke: #444; stroke-width: 1; }\n"
        ".grid { stroke: #ccc; stroke-width: 0.8; }\n"
        ".minor { stroke: #eee; stroke-width: 0.6; }\n"
        ".zero { stroke: #888; stroke-width: 1; }\n"
        ".section, .cascade, .flat, .measured, .target, .predicted, .residual, .excursion, .flat-excursion, .power, "
        ".flat-power, .limit { fill: none; stroke-linejoin: round; }\n"
        "</style>\n"
        "<rect width=\"100%\" height=\"100%\" fill=\"#fff\"/>\n"
        "<text x=\"" + std::to_string(kPlotLeft) + "\" y=\"24\" class=\"heading\">" +
        escaped(options.title) + "</text>\n";
    if (!options.subtitle.empty()) {
        svg += "<text x=\"" + std::to_string(kPlotLeft) + "\" y=\"44\" class=\"subtitle\">" + escaped(options.subtitle) +
               "</text>\n";
    }
    int panel_top = header;
    for (size_t i = 0; i < panels.size(); ++i) {
        // grid.hz belongs to the same display_grid() that the section and cascade curves were
        // computed on, so values and frequencies match index by index.
        draw_panel(panels[i], static_cast<int>(i), panel_top, grid.hz, options, &svg);
        panel_top += panels[i].height();
    }
    svg += "</svg>\n";
    return svg;
}
