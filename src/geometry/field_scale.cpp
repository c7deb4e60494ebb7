#include "geometry/field_scale.h"

#include <cmath>

#include "core/batch.h"

namespace kavri {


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
            RunningRange run;
            if (frames > 0) {
                std::uint64_t f0 = 0, f1 = frames;
                if (!scope.all_frames) {
                    f0 = scope.frame < frames - 1 ? scope.frame : frames - 1;
                    f1 = f0 + 1;
                }
                const std::uint64_t nodes = nf.shape[1], F = nf.shape[2];
                const std::uint64_t s0 = nf.strides[0], s1 = nf.strides[1], s2 = nf.strides[2];
                for (std::uint64_t f = f0; f < f1; ++f)
                    for (std::uint64_t n = 0; n < nodes; ++n) {
                        const double* row = nf.data + f * s0 + n * s1;
                        for (std::uint64_t k = 0; k < F; ++k) run.add(row[k * s2]);
                    }
            }
            low = run.lo;
            high = run.hi;
            break;
        }
    }
    fs.offset = low;
    fs.range = low < high ? high - low : 1.0;
    fs.present = true;
    return fs;
}

}  // namespace kavri
