// The element walk of the Newton-solved types (six-node triangles, four-,
// eight- and nine-node quadrilaterals) as the job rasterizer's body table
// runs it: one walk, NewtonWalk<E>, over the element traits E, for every
// buffer family, report mode and shader kind. The three passes themselves
// (raster/newton_passes.h) know nothing of the job: this walk feeds them the
// element's node rows and hull polygon, the job's sample grid, the worker's
// Newton planes and the seed options, and takes each sweep group through the
// shared depth test, covered spans and the shading chosen for the element.
//
// Statistics: a Stats policy sees, besides the hooks every walk calls,
//   solver(count, iterations, failed)        per batch (filled lanes only);
// and, when it declares them,
//   newtonPretest(tested, passed)            once per element with a hull;
//   newtonBatch<E>(batch, result, solved, site)
//                                            per batch, the seeds it ran
//                                            with, the solver's result and
//                                            where the batch lies;
// the shaded lanes reach it through depthTests(candidates, pass) and, with
// their shape values and position, shadedLanes(w, pass, pos). A policy
// whose `counts` is false gets no counts: the pre-test population counts
// and the iteration sums are not formed for it.
#pragma once

#include <cstdint>
#include <type_traits>

#include "core/batch.h"
#include "element/element_traits.h"
#include "element/inverse_map.h"
#include "frame/mesh_prep.h"
#include "raster/lane_weights.h"
#include "raster/newton_passes.h"
#include "raster/raster_body.h"

namespace kavri {

namespace newton_detail {

// Whether a policy wants the counts (a policy that does not say does).
template <class Stats>
constexpr bool statsCounts() noexcept {
    if constexpr (requires { Stats::counts; })
        return Stats::counts;
    else
        return true;
}

// Forwards the passes' hooks to the job's statistics policy; site tells a
// policy with a newtonBatch<E> hook where the batch lies (E: the element
// traits, void for none).
template <class Stats, class E = void>
struct StatsHooks {
    static constexpr bool counts = statsCounts<Stats>();
    // Only the full statistics read a batch's lanes (its newtonBatch hook);
    // the other modes read its count alone.
    static constexpr bool batch_record = [] {
        if constexpr (std::is_void_v<E>)
            return false;
        else if constexpr (requires { Stats::kind; })
            return Stats::kind == StatsKind::full;
        else
            return true;
    }();
    Stats& stats;
    bool hull;
    NewtonBatchSite site{};

    void pretest(const NewtonPretestCounts& c) noexcept {
        if constexpr (counts && requires { stats.newtonPretest(c.tested, c.passed); }) {
            if (hull) stats.newtonPretest(c.tested, c.passed);
        }
    }
    void batch(const NewtonBatch& b, const InverseMapResult& r, LaneMask solved) noexcept {
        if constexpr (counts) {
            std::uint64_t iters = 0;
            for (std::uint64_t l = 0; l < b.count; ++l) iters += r.iters[l];
            const std::uint64_t failed = b.count - static_cast<std::uint64_t>(solved.count());
            stats.solver(b.count, iters, failed);
        }
        if constexpr (!std::is_void_v<E> && requires { stats.template newtonBatch<E>(b, r, solved, site); })
            stats.template newtonBatch<E>(b, r, solved, site);
    }
};

// The node values of field 0 where the shading's held form has them
// (NodalShade::Held::first, each in every lane), for the sweep to
// interpolate as it forms each group's weights (SweepField), for elements of
// more than four nodes, whose group weights do not fit the registers (held
// in memory, the shading read them back): none for the other shadings, nor
// for four nodes, whose weights stay in registers and whose sweep the field
// made longer (+11 M instructions of quad4's 253 M).
template <int N, class Held>
[[gnu::always_inline]] inline auto sweepFieldOf(const Held& held) noexcept {
    if constexpr (N > 4 && requires { held.first[0].lo; }) {
        SweepField<N> f;
#pragma GCC unroll 16
        for (int k = 0; k < N; ++k) f.v[k] = held.first[k].lo;
        return f;
    } else {
        return NoSweepField{};
    }
}

}  // namespace newton_detail

template <class E>
struct NewtonWalk {
    using Traits = E;
    static constexpr bool available = true;
    static constexpr bool uses_grid = true;
    static constexpr bool regular_without_grid = true;
    // The pre-test reads the element's hull before anything else.
    static constexpr bool reads_hulls = true;
    static constexpr int nodes = E::kNodes;

    template <class Ctx, class Shade>
    static void run(Ctx& e, Shade& shade) noexcept {
        if (e.row1 <= e.row0 || e.col1 <= e.col0) return;
        auto& j = e.j;
        RasterScratch& s = j.s;
        using Buf = std::remove_reference_t<decltype(j.buf)>;
        const std::uint64_t el_index = e.ref.element_index;

        const ElementNodes nd = elementNodes(e.prep, el_index);
        NewtonElement el;
        el.X = nd.x, el.Y = nd.y, el.Z = nd.z;
        if (e.extra != nullptr && e.extra->present) {
            const NdArray& h = e.extra->element_hulls;
            el.hull_x = h.data + el_index * h.strides[0];
            el.hull_y = el.hull_x + h.strides[1];
        }
        const RenderCamera& cam = *j.params.camera;
        NewtonSeeding seeding;
        seeding.cx = static_cast<double>(cam.pixels_x) / 2.0;
        seeding.cy = static_cast<double>(cam.pixels_y) / 2.0;
        seeding.corner_triangle = (static_cast<unsigned>(j.params.config.newton_seed_mode) & 1u) != 0;
        seeding.reuse = (static_cast<unsigned>(j.params.config.newton_seed_reuse) & 1u) != 0;
        const NewtonPlanes planes{s.newton_batches, s.solve_flag, s.solve_xi, s.solve_eta, s.row_width};
        const NewtonBox box{e.row0, e.row1, e.col0, e.col1};

        const std::int64_t col_base = e.gx - static_cast<std::int64_t>(e.col0);
        const std::int64_t row_base = static_cast<std::int64_t>(j.n) * j.job.sample_px[1];
        newton_detail::StatsHooks<std::remove_reference_t<decltype(j.stats)>, E> hooks{
            j.stats, el.hull_x != nullptr, NewtonBatchSite{el.X, el.Y, el.Z, seeding.cx, seeding.cy, col_base, row_base}};
        // The scratch planes, the value planes, the buffer's placement and
        // what the shading reads (its held form, heldShadeValue) as copies
        // in the group function, which the sweep keeps as its own copy: the
        // groups' stores cannot alias them, so they are read once per
        // element rather than once per group. Always inlined into the
        // sweep's one call of it: out of line it is a call a group with the
        // weights in memory.
        // A held form with field 0's node values hands them to the sweep,
        // which forms the field with the weights (sweepFieldOf).
        const auto field = newton_detail::sweepFieldOf<nodes>(heldShadeValue<nodes>(shade));
        const auto group = [&j, held = heldShadeValue<nodes>(shade), gp = GroupPlanes::of(s), values = s.values,
                            buf = j.buf, col_base,
                            row_base](std::uint64_t row, std::uint64_t c, LaneMask live, F64x8 inv_depth,
                                      const auto& w) __attribute__((always_inline)) {
            // The passing lanes as bits and, for a shading that takes them so,
            // as the depth test's vector mask.
            M64x8 vpass;
            const LaneMask pass = passLanesAt(j.stats, gp, row, c, live, inv_depth, &vpass);
            if (!pass.any()) return;
            const BatchPos pos{col_base + static_cast<std::int64_t>(c), row_base + static_cast<std::int64_t>(row)};
            j.stats.shadedLanes(w, pass, pos);
            shadeGroup<typename Buf::Store>(shadeOf(held), w, vpass, pass, buf.outIndex(row, c), values, pos);
        };
        // Without a lens model the job builds no sample grid: the regular
        // sub-pixel centres are computed where they are needed.
        if (regularSampleGrid(cam.lens)) {
            // The job's centres, made once per job (col_base and row_base
            // above are the same sub-pixels as integers).
            const NewtonRegularSamples samples{j.regular.col_base, j.regular.row_base, j.regular.inv_n,
                                               j.regular.half_n};
            runNewtonPasses<E>(el, box, samples, seeding, planes, hooks, group, field);
        } else {
            const NewtonSamples samples{s.sample_grid, s.sample_grid + s.plane_len};
            runNewtonPasses<E>(el, box, samples, seeding, planes, hooks, group, field);
        }
    }
};

}  // namespace kavri
