// Arbitrary bytes as a measurement file, a target curve file, a target in words and a
// filter list. Nothing may crash or hang; a curve read has rising, positive, finite
// frequencies and its resampled values lie within its own; a filter list imported that
// exports imports back to the very words and count of bands.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "filter_design.h"
#include "measurement.h"
#include "peq.h"
#include "response.h"
#include "target.h"

namespace {

// As a measurement, and as a target curve file (which may be an equaliser's GraphicEQ).
void as_curve(std::string_view bytes, bool target) {
    Measurement m;
    std::string error;
    if (!(target ? parse_target_curve(bytes, "m", &m, &error) : parse_measurement(bytes, "m", &m, &error))) {
        if (error.compare(0, 2, "m:") != 0) abort();
        return;
    }
    if (m.frequency.size() < 2 || m.db.size() != m.frequency.size()) abort();
    if (!m.phase.empty() && m.phase.size() != m.frequency.size()) abort();
    for (size_t i = 0; i < m.frequency.size(); ++i) {
        if (!(m.frequency[i] > 0) || !std::isfinite(m.frequency[i]) || !std::isfinite(m.db[i])) abort();
        if (i > 0 && !(m.frequency[i] > m.frequency[i - 1])) abort();
    }
    const auto [low, high] = std::minmax_element(m.db.begin(), m.db.end());
    for (const double v : resample_db(m, display_grid().hz)) {
        // A mean or an interpolation of the file's values stays within them.
        if (!std::isnan(v) && (v < *low - 1e-9 * std::fabs(*low) - 1e-300 || v > *high + 1e-9 * std::fabs(*high) + 1e-300)) {
            abort();
        }
    }
}

void as_target(std::string_view bytes) {
    Target target;
    std::string error;
    if (!is_target_words(bytes) || !parse_target_words(bytes, &target, &error)) return;
    for (const double v : target_db(target, display_grid().hz)) {
        if (!std::isfinite(v)) abort();
    }
}

// Imported by default into an equaliser whose bands are all flat and in use, where every
// band is one a list sets, and to bands named, past the cascade too.
void as_filter_list(std::string_view bytes) {
    const std::vector<SectionWords> flat(10, SectionWords{1 << 24, 0, 0, 0, 0});
    for (const FilterListPlaces& places : {FilterListPlaces{{}, "L"}, FilterListPlaces{{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, ""}}) {
        for (const int in_use : {10, 3}) {
            ImportedEqualiser imported, back;
            std::string error, text;
            if (!import_filter_list(bytes, "list", places, flat, in_use, &imported, &error)) {
                if (error.compare(0, 5, "list:") != 0) abort();
                continue;
            }
            if (imported.bands_in_use < in_use || imported.bands_in_use > 10) abort();
            const std::vector<int> bands = list_bands_in_use(imported.sections, imported.bands_in_use);
            if (!export_filter_list(imported.sections, bands, &text, &error)) continue;  // refused, never altered
            // Exported and imported back, to the same bands of the equaliser written.
            const FilterListPlaces again{bands, ""};
            if (!import_filter_list(text, "exported", again, imported.sections, imported.bands_in_use, &back, &error) ||
                back.sections != imported.sections || back.bands_in_use != imported.bands_in_use) {
                abort();
            }
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    as_curve(bytes, false);
    as_curve(bytes, true);
    as_target(bytes);
    as_filter_list(bytes);
    return 0;
}
