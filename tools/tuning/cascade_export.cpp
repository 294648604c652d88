/*
 * Turns a list of second-order sections into configuration text in one of three layouts.
 * export_cascade makes sure there is at least one section, then picks the writer for the format.
 * Each writer walks the sections in order and turns their five words into decimal text through the
 * same scaling. No state is kept between calls, and the caller gets the text itself.
 */
#include "cascade_export.h"

#include <utility>

#include "filter_design.h"
#include "units.h"

namespace {

// The exact value of a word, in the fewest digits that read back to it.
std::string exact(int32_t word) { return shortest_text(word / kFractionScale); }

const char kRateNote[] = "for 48 kHz only, the block's rate: at another rate they give another response";

std::string camilladsp(const std::vector<SectionWords>& sections, const std::string& about) {
    std::string text = "# " + about + "\n# Exact coefficients " + kRateNote +
                       ".\n# Add the capture and playback devices of this machine under devices.\n"
                       "devices:\n  samplerate: 48000\n  chunksize: 1024\nfilters:\n";
    static const char* const kNames[5] = {"b0", "b1", "b2", "a1", "a2"};
    for (size_t k = 0; k < sections.size(); ++k) {
        // The key band_k made here has to match the name listed in the pipeline below, which
        // refers to the filter by it.
        text += "  band_" + std::to_string(k) + ":  # " + section_text(sections[k]) +
                "\n    type: Biquad\n    parameters:\n      type: Free\n";
        for (int c = 0; c < 5; ++c) {
            std::string value = exact(sections[k][c]);
            // A YAML float, not an integer, whatever a reader makes of "1".
            if (value.find('.') == std::string::npos) value += ".0";
            text += "      " + std::string(kNames[c]) + ": " + value + "\n";
        }
    }
    text += "pipeline:\n  - type: Filter\n    channels: [0]\n    names:\n";
    for (size_t k = 0; k < sections.size(); ++k) text += "      - band_" + std::to_string(k) + "\n";
    return text;
}

std::string minidsp(const std::vector<SectionWords>& sections) {
    std::string text;
    for (size_t k = 0; k < sections.size(); ++k) {
        const SectionWords& s = sections[k];
        // miniDSP's biquads take a1 and a2 with the opposite sign of the block's.
        text += "biquad" + std::to_string(k + 1) + ",\nb0=" + exact(s[0]) + ",\nb1=" + exact(s[1]) +
                ",\nb2=" + exact(s[2]) + ",\na1=" + shortest_text(-(s[3] / kFractionScale)) +
                ",\na2=" + shortest_text(-(s[4] / kFractionScale)) + (k + 1 < sections.size() ? ",\n" : "\n");
    }
    return text;
}

std::string sos(const std::vector<SectionWords>& sections, const std::string& about) {
    // about has to be a single line: whatever followed a line break in it would stand outside the
    // comment, among the rows of numbers.
    std::string text = "# " + about + "\n# b0,b1,b2,a0,a1,a2 a section: exact coefficients " + kRateNote + "\n";
    for (const SectionWords& s : sections) {
        text += exact(s[0]) + "," + exact(s[1]) + "," + exact(s[2]) + ",1," + exact(s[3]) + "," + exact(s[4]) + "\n";
    }
    return text;
}

}  // namespace

bool parse_export_format(const std::string& name, ExportFormat* format) {
    static const std::pair<const char*, ExportFormat> kFormats[] = {
        {"camilladsp", ExportFormat::kCamillaDsp}, {"minidsp", ExportFormat::kMiniDsp}, {"sos", ExportFormat::kSos}};
    for (const auto& [format_name, value] : kFormats) {
        // The match is exact, so "SOS" is refused, and an unknown name leaves *format as it was.
        if (name == format_name) {
            *format = value;
            return true;
        }
    }
    return false;
}

std::string export_cascade(const std::vector<SectionWords>& sections, ExportFormat format, const std::string& about) {
    // The writers count on one section at least: camilladsp would otherwise emit its filters and
    // names keys with nothing under them.
    const std::vector<SectionWords> written =
        sections.empty() ? std::vector<SectionWords>{kFlatSection} : sections;
    switch (format) {
        case ExportFormat::kCamillaDsp:
            return camilladsp(written, about);
        case ExportFormat::kMiniDsp:
            return minidsp(written);
        case ExportFormat::kSos:
            return sos(written, about);
    }
    // Reached only by a value that is none of the enumerators, such as one cast from an integer.
    return "";
}
