#include "geometry/field_scale.h"

#include <cmath>

namespace kavri {

namespace {

// NaN never displaces a number: a NaN running bound is replaced by the next
// value, and a NaN value compares false.
struct RunRange {
    double low = 0, high = 0;
    bool any = false;
    void add(double v) noexcept {
        if (!any) {
            low = high = v;
            any = true;
            return;
        }
        if (std::isnan(low) || v < low) low = v;
        if (std::isnan(high) || v > high) high = v;
    }
};

}  // namespace

FieldScale computeFieldScale(const MeshView& mesh, FieldScaleScope scope) noexcept {
    FieldScale fs;
    if (mesh.shader_kind != ShaderKind::nodal_fields) return fs;
    double low = 0, high = 0;
    switch (mesh.mapping.scale_strategy) {
        case ScaleStrategy::raw:
            fs.offset = 0;
            fs.range = 1.0;
            fs.present = true;
            return fs;
        case ScaleStrategy::fixed_range:
            low = mesh.mapping.scale_min;
            high = mesh.mapping.scale_max;
            break;
        case ScaleStrategy::min_max:
        case ScaleStrategy::min_max_to_range: {
            const auto& nf = mesh.nodal_fields;
            const std::uint64_t frames = nf.ndim == 3 ? nf.shape[0] : 0;
            RunRange run;
            if (frames > 0) {
                std::uint64_t f0 = 0, f1 = frames;
                if (!scope.all_frames) {
                    f0 = scope.frame < frames - 1 ? scope.frame : frames - 1;
                    f1 = f0 + 1;
                }
                for (std::uint64_t f = f0; f < f1; ++f)
                    for (std::uint64_t n = 0; n < nf.shape[1]; ++n)
                        for (std::uint64_t k = 0; k < nf.shape[2]; ++k) run.add(nf.at(f, n, k));
            }
            low = run.low;
            high = run.high;
            break;
        }
    }
    fs.offset = low;
    fs.range = low < high ? high - low : 1.0;
    fs.present = true;
    return fs;
}

}  // namespace kavri
