/*
 * Builds the shared pieces of the text reports. Report lines are appended to a string in memory,
 * while rule lines go straight to a TextWriter and pass its errors back. The name functions map
 * enum values to fixed literals, so their views stay valid for the whole run, and nothing here
 * keeps state between calls.
 */
#include "output/report_rules.h"

#include <string>

#include "core/format.h"

namespace kavri {

namespace {

// The buffer has no terminating zero, so its length is passed explicitly. If writing the
// characters fails, the line feed is not attempted.
Err writeRule(TextWriter& w, char c) noexcept {
    char line[kRuleWidth];
    for (char& ch : line) ch = c;
    KAVRI_TRY(w.write(std::string_view(line, kRuleWidth)));
    return w.writeByte('\n');
}

}  // namespace

void appendReportLine(std::string& out, std::string_view label, std::size_t label_width, std::string_view value,
                      std::string_view unit) {
    appendPadded(out, label, label_width, ' ', true);
    out += "= ";
    out += value;
    // No space is put between value and unit; a caller that wants one includes it in the unit.
    out += unit;
    out += '\n';
}

Err writeRuleDash(TextWriter& w) noexcept { return writeRule(w, '-'); }
Err writeRuleDouble(TextWriter& w) noexcept { return writeRule(w, '='); }

std::string_view distortionModelName(DistortionModel m) noexcept {
    switch (m) {
        case DistortionModel::none: return "none";
        case DistortionModel::brown_conrady: return "brown_con";
        case DistortionModel::brown_conrady_ext: return "brown_con_ext";
        case DistortionModel::polynomial: return "poly";
        case DistortionModel::brown_conrady_polynomial: return "brown_con_poly";
        case DistortionModel::brown_conrady_ext_polynomial: return "brown_con_ext_poly";
    }
    // Reached only by a value outside the enumerators, which then prints like the model none.
    return "none";
}

std::string_view bufferModeName(BufferMode m) noexcept {
    switch (m) {
        case BufferMode::tile_local: return "tile_local";
        case BufferMode::global_subpx_full: return "global_subpx_full";
        case BufferMode::global_subpx_stripe: return "global_subpx_stripe";
    }
    return "tile_local";
}

std::string_view psfTypeName(PsfType t) noexcept {
    switch (t) {
        case PsfType::pixel_box: return "pixel_box";
        case PsfType::gaussian: return "gaussian";
        case PsfType::anisotropic_gaussian: return "anisotropic_gaussian";
    }
    return "pixel_box";
}

}  // namespace kavri
