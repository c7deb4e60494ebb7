#include "geometry/field_scale.h"

#include <cmath>

#include "core/batch.h"
#include "geometry/blocks.h"

namespace kavri {

// The NaN-skipping minimum and maximum keep the first of equal values, so
// the fold is the sequential scan split at any point.
void foldFieldRange(RunningRange& run, const RunningRange& later) noexcept {
    if (!later.seen) return;
    if (!run.seen) {
        run = later;
        return;
    }
    run.lo = fminNan(run.lo, later.lo);
    run.hi = fmaxNan(run.hi, later.hi);
}

bool fieldScaleScansValues(const MeshView& mesh) noexcept {
    return mesh.shader_kind == ShaderKind::nodal_fields && (mesh.mapping.scale_strategy == ScaleStrategy::min_max ||
                                                            mesh.mapping.scale_strategy == ScaleStrategy::min_max_to_range);
}

RunningRange frameFieldRange(const MeshView& mesh, std::uint64_t frame, std::uint64_t first,
                             std::uint64_t end) noexcept {
    RunningRange r;
    const auto& nf = mesh.nodal_fields;
    if (nf.ndim != 3 || nf.shape[0] == 0) return r;
    const std::uint64_t f = frame < nf.shape[0] - 1 ? frame : nf.shape[0] - 1;
    const std::uint64_t F = nf.shape[2], s1 = nf.strides[1], s2 = nf.strides[2];
    const double* base = nf.data + f * nf.strides[0];
    if (F == 1) {
        // RunningRange::add value by value without its tests: up to the
        // first number each value replaces the range (a NaN start gives way
        // to the next value), and from there on a NaN value is never below
        // or above the range, and equal values keep the first.
        std::uint64_t n = first;
        for (; n < end; ++n) {
            const double v = base[n * s1];
            r.lo = r.hi = v;
            r.seen = true;
            if (v == v) break;
        }
        if (n == end) return r;
        double lo = r.lo, hi = r.hi;
        for (++n; n < end; ++n) {
            const double v = base[n * s1];
            lo = v < lo ? v : lo;
            hi = v > hi ? v : hi;
        }
        r.lo = lo;
        r.hi = hi;
        return r;
    }
    for (std::uint64_t n = first; n < end; ++n) {
        const double* row = base + n * s1;
        for (std::uint64_t k = 0; k < F; ++k) r.add(row[k * s2]);
    }
    return r;
}

FieldScale fieldScaleOfRange(const RunningRange& run) noexcept {
    FieldScale fs;
    fs.offset = run.lo;
    fs.range = run.lo < run.hi ? run.hi - run.lo : 1.0;
    fs.present = true;
    return fs;
}

FieldScale computeFieldScale(const MeshView& mesh, FieldScaleScope scope, WorkerPool pool) noexcept {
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
                // Rows (frame, node) in order, cut into blocks; each block
                // keeps its own range, and the ranges fold in block order.
                const std::uint64_t nodes = nf.shape[1];
                const Blocks blocks = blocksOf((f1 - f0) * nodes, 2048, 64);
                RunningRange parts[64];
                auto scan = [&](std::uint64_t p, std::uint64_t a, std::uint64_t b) {
                    RunningRange r;
                    for (std::uint64_t i = a; i < b;) {
                        // The block's rows inside one frame.
                        const std::uint64_t n = i % nodes, stop = b - i < nodes - n ? b : i + (nodes - n);
                        foldFieldRange(r, frameFieldRange(mesh, f0 + i / nodes, n, n + (stop - i)));
                        i = stop;
                    }
                    parts[p] = r;
                };
                // A pool that fails to run the blocks leaves the scan to this
                // thread.
                if (forEachBlock(pool, blocks, scan) != Err::Ok) (void)forEachBlock(WorkerPool{}, blocks, scan);
                for (std::uint64_t p = 0; p < blocks.n; ++p) foldFieldRange(run, parts[p]);
            }
            low = run.lo;
            high = run.hi;
            break;
        }
    }
    RunningRange run;
    run.lo = low;
    run.hi = high;
    return fieldScaleOfRange(run);
}

}  // namespace kavri
