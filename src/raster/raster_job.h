// The job rasterizer: one routine, rasterJob<Buf, Stats>, for every buffer
// family (Buf: the frame-wide sub-pixel buffer, or a tile-local scratch tile
// the job resolves itself) and every report mode (Stats: none, frame, full).
//
// A job clears its scratch, walks its element references in order and runs
// each run of references of one mesh through the body of the mesh's (mesh
// type, shader kind) pair, taken from a constexpr table; the body loops over
// the run's elements. A body is an element walk (coverage, weights and
// depth of one element type) combined with a shading kind (nodal fields,
// function shaders, textured kernels): rasterBody<Walk, Shade>. The walk
// visits the element box row by row in groups of eight sub-pixels starting
// at the box's first column; for every group it computes the candidates and
// their reciprocal depths, and calls passLanesAt() (depth test, blended depth
// store, covered spans, output index), then the shading of the passing
// lanes.
//
// Policies:
//
//   Buf (the buffer family):
//     static constexpr bool store_by_lane;   // one store per passing lane
//     static constexpr bool counts_jobs;     // the job-range loop counts jobs_done
//     using Store = ...;                     // StoreByLane or StoreBlended
//     static Buf begin(RasterContext&, RasterWorker&, const RasterJob&) noexcept;
//                                            // per job, in the job-range loop
//     void clear(RasterScratch&) noexcept;   // per job, before the first element
//     std::uint64_t outIndex(std::uint64_t row, std::uint64_t col) const noexcept;
//     static constexpr bool scratch_indexed;  // optional: outIndex is the scratch's
//                                            // depth index (scratchIndexed)
//     Err finish(const RasterFrameParams&, const RasterJob&, RasterScratch&) noexcept;
//
//   Stats (the report mode): static Stats of(RasterContext&, RasterWorker&)
//     and the hooks named in raster/job_stats.h (NoStats: all empty).
//
//   Walk (an element type): static constexpr bool available, uses_grid;
//     static constexpr int nodes;
//     optional static constexpr bool regular_without_grid: under a camera
//     without lens model the walk computes the regular sub-pixel centres
//     itself and never reads the grid;
//     template <class Shade, class Buf, class Stats>
//     static void run(ElementCtx<Buf, Stats>&, Shade&) noexcept;
//     optionally a set-up of eight elements at once: static constexpr bool
//     setsUpEight<Shade, Buf, Stats>() and static bool takesEightSetups(run)
//     say where it applies; setUpEight(run, refs, count, EightSetups&) makes
//     it for up to eight references, and run(e, shade, const SetupLane&)
//     walks an element from its lane (SetupLane::of(setups, k));
//
//   Shade (a shader kind): static constexpr bool available;
//     template <class Walk, class Buf, class Stats>
//     void prepare(const ElementCtx<Buf, Stats>&) noexcept;   // once per element
//     template <class Store, class Weights>
//     void batch(const Weights&, LaneMask pass, std::uint64_t out_index,
//                const PlaneSet& values, const BatchPos&) noexcept;
//   Weights is Tri3Weights for the three-node walks and ShapeWeights<N> for
//   the Newton-solved ones.
#pragma once

#include <array>
#include <cstdint>
#include <type_traits>

#include "camera/sample_grid.h"
#include "core/batch.h"
#include "raster/raster_body.h"
#include "raster/shade_kinds.h"
#include "raster/walks.h"

namespace kavri {

// Runs one walk with one shading over every element of a run, in order. A
// shading compiled in several forms (the textured kinds: one per filter)
// picks the element's form first (Shade::pickForm), and the walk runs with
// that form. A walk that sets up eight elements at once (Walk::setUpEight,
// where Walk::setsUpEight and Walk::takesEightSetups allow it) gets each
// element's set-up with it; after each set-up of eight the run touches the
// node blocks and the attribute rows of the next eight elements, which the
// next set-up and their shading read (otherwise each element touches those
// of the next one; the first eight's attribute rows at the start). The
// touches of eight sit in a loop of their own, out of the element loop,
// whose registers the walk's set-up takes.
template <class Walk, class Shade, class Buf, class Stats>
void rasterBody(const ElementRun<Buf, Stats>& r) noexcept {
    const JobOrigin origin = JobOrigin::of(r.j.n, r.px);
    const ElementPrefetch next = ElementPrefetch::of(r.prep);
    // A walk that reads each element's hull first (Walk::reads_hulls) has
    // the next element's hull rows touched too.
    constexpr bool kHulls = requires { requires Walk::reads_hulls; };
    const HullPrefetch nextHull = kHulls ? HullPrefetch::of(r.extra) : HullPrefetch{};
    const auto touch = [&](std::uint64_t i) __attribute__((always_inline)) {
        const std::uint64_t later = r.refs[i].element_index;
        next.touchNodes(later);
        next.touchAttrs(later);
        if constexpr (kHulls) nextHull.touch(later);
    };
    const auto element = [&](std::uint64_t i, const auto&... setup) __attribute__((always_inline)) {
        const ElementRef& ref = r.refs[i];
        const LocalBox b = origin.box(ref);
        ElementCtx<Buf, Stats> e{r.j, ref, r.prep, r.extra, b.row0, b.row1, b.col0, b.col1, b.gx, b.gy};
        r.j.stats.element(ref);
        const auto run = [&]<class Form>(std::type_identity<Form>) __attribute__((always_inline)) {
            Form shade;
            // A shading that takes what it reads from the element's set-up
            // where the set-up holds it (the node rows' fourth values).
            if constexpr (sizeof...(setup) != 0 && requires { shade.template prepare<Walk>(e, setup...); })
                shade.template prepare<Walk>(e, setup...);
            else
                shade.template prepare<Walk>(e);
            Walk::run(e, shade, setup...);
        };
        if constexpr (requires { Shade::template pickForm<Walk>(e, run); })
            Shade::template pickForm<Walk>(e, run);
        else
            run(std::type_identity<Shade>{});
    };
    if constexpr (requires { Walk::template setsUpEight<Shade, Buf, Stats>(); }) {
        if constexpr (Walk::template setsUpEight<Shade, Buf, Stats>()) {
            if (Walk::takesEightSetups(r)) {
                typename Walk::EightSetups setups;
                // The first eight elements' attribute rows: the later ones are
                // touched eight on (and their node indices, where the mesh
                // gives node rows, asked for sixteen on, the second eight's
                // here).
                for (std::uint64_t k = 0; k < r.count && k < 8; ++k) next.touchAttrs(r.refs[k].element_index);
                for (std::uint64_t k = 8; k < r.count && k < 16; ++k) next.touchIndices(r.refs[k].element_index);
                for (std::uint64_t i = 0; i < r.count; i += 8) {
                    const std::uint64_t m = r.count - i < 8 ? r.count - i : 8;
                    Walk::setUpEight(r, r.refs + i, m, setups);
                    const std::uint64_t ahead = r.count - i > 16 ? i + 16 : r.count;
                    const std::uint64_t further = r.count - i > 24 ? i + 24 : r.count;
                    for (std::uint64_t k = i + 8; k < ahead; ++k) touch(k);
                    for (std::uint64_t k = ahead; k < further; ++k) next.touchIndices(r.refs[k].element_index);
                    for (std::uint64_t k = 0; k < m; ++k) element(i + k, Walk::SetupLane::of(setups, k));
                }
                return;
            }
        }
    }
    for (std::uint64_t i = 0; i < r.count; ++i) {
        if (i + 1 < r.count) touch(i + 1);
        if (i + 2 < r.count) next.touchIndices(r.refs[i + 2].element_index);
        element(i);
    }
}

template <class Buf, class Stats>
using BodyFn = void (*)(const ElementRun<Buf, Stats>&) noexcept;

// The body table [mesh type][shader kind]; an empty entry is a pair whose
// walk or shading is not available (the job then fails with Unimplemented).
template <class Buf, class Stats>
struct BodyTable {
    template <class Walk, class Shade>
    static constexpr BodyFn<Buf, Stats> entry() noexcept {
        if constexpr (Walk::available && Shade::available)
            return &rasterBody<Walk, Shade, Buf, Stats>;
        else
            return nullptr;
    }
    template <int Type>
    static constexpr std::array<BodyFn<Buf, Stats>, kShaderKindCount> row() noexcept {
        using W = typename WalkOf<Type>::type;
        return [&]<int... K>(std::integer_sequence<int, K...>) {
            return std::array<BodyFn<Buf, Stats>, kShaderKindCount>{entry<W, typename ShadeOf<K>::type>()...};
        }(std::make_integer_sequence<int, kShaderKindCount>{});
    }
    static constexpr std::array<std::array<BodyFn<Buf, Stats>, kShaderKindCount>, kMeshTypeCount> table =
        []<int... T>(std::integer_sequence<int, T...>) {
            return std::array<std::array<BodyFn<Buf, Stats>, kShaderKindCount>, kMeshTypeCount>{row<T>()...};
        }(std::make_integer_sequence<int, kMeshTypeCount>{});
    // A flag per mesh type: flag(std::type_identity<its walk>) each.
    template <class Flag>
    static constexpr std::array<bool, kMeshTypeCount> walkFlags(Flag flag) noexcept {
        return [&]<int... T>(std::integer_sequence<int, T...>) {
            return std::array<bool, kMeshTypeCount>{flag(std::type_identity<typename WalkOf<T>::type>{})...};
        }(std::make_integer_sequence<int, kMeshTypeCount>{});
    }
    static constexpr std::array<bool, kMeshTypeCount> uses_grid =
        walkFlags([](auto w) { return decltype(w)::type::uses_grid; });
    // A walk that names no regular_without_grid (reads_centres) has it false.
    static constexpr std::array<bool, kMeshTypeCount> regular_without_grid =
        walkFlags([](auto w) { return requires { requires decltype(w)::type::regular_without_grid; }; });
    // Whether a type's walk reads the job's tables of regular centres.
    static constexpr std::array<bool, kMeshTypeCount> reads_centres =
        walkFlags([](auto w) { return requires { requires decltype(w)::type::reads_centres; }; });
};

// Whether a walk of the given type reads the job's sample grid under a
// camera with (lens) or without (regular) lens model. A table that names no
// grid-free types reads it whenever uses_grid says so.
template <class Table>
bool readsGrid(std::uint8_t type, bool regular) noexcept {
    if (!Table::uses_grid[type]) return false;
    if constexpr (requires { Table::regular_without_grid; })
        return !(regular && Table::regular_without_grid[type]);
    else
        return true;
}

// Whether a walk of the given type reads the job's tables of regular
// centres. A table that names none makes them for every type.
template <class Table>
bool readsCentres(std::uint8_t type) noexcept {
    if constexpr (requires { Table::reads_centres; })
        return Table::reads_centres[type];
    else
        return true;
}

// Unimplemented when the mesh's (type, kind) pair has no body, Unexpected for
// values outside the tables; checked before a frame is drawn, so a frame
// never comes out half drawn for want of a body.
template <class Buf, class Stats>
Err checkBody(const MeshPrep& prep, bool opt_as_tri3) noexcept {
    std::uint8_t type = meshTypeOf(prep);
    const std::uint8_t kind = shaderKindOf(prep) & 15u;
    if (type >= kMeshTypeCount || kind >= kShaderKindCount) return Err::Unexpected;
    if (type == 1 && opt_as_tri3) type = 0;
    return BodyTable<Buf, Stats>::table[type][kind] ? Err::Ok : Err::Unimplemented;
}

// Fills the job's sample grid for its pixel rectangle. With a failing lens
// inverse, the group of positions that failed is NaN (never drawn) and the
// rest is filled; the first error is returned.
Err buildJobSampleGrid(const RenderCamera& cam, SignedRect px, RasterScratch& s) noexcept;
// Asks for the lines of the camera's table of sub-pixel centres that the
// job of pixel rectangle px copies (nothing without a table).
void askJobSampleGrid(const RenderCamera& cam, SignedRect px) noexcept;

// One raster job. Returns 0, Unimplemented for a pair without a body, the
// sample grid's error when the camera's sub_pixel_center_map flag is set, or
// the Buf's finishing error.
template <class Buf, class Stats>
Err rasterJob(const RasterFrameParams& params, const RasterJob& job, const ElementRef* refs, const MeshPrep* preps,
              const MeshPrepExtra* extras, std::uint64_t extra_count, RasterScratch& s, Buf& buf,
              Stats& stats) noexcept {
    using Table = BodyTable<Buf, Stats>;
    stats.beginJob();
    buf.clear(s);
    s.pair_walked = false;
    stats.afterClear();
    const RenderCamera& cam = *params.camera;
    const SignedRect px = samplePx(job);
    JobState<Buf, Stats> js{params, job, s, buf, stats, cam.sub_sample, px};
    // The job's regular centres, made before the first run of a mesh whose
    // walk reads them (a job of other walks makes none).
    bool centres_made = false;
    bool grid_built = false;
    // Exact triangles assume the regular sub-pixel centres; under a lens
    // (reachable only with validation off) they take the general walk.
    const bool opt_as_tri3 = cam.lens.model != DistortionModel::none;
    const bool regular = regularSampleGrid(cam.lens);
    const ElementRef* const job_refs = refs + job.first_ref;
    for (std::uint64_t i = 0; i < job.ref_count;) {
        // The run of references of one mesh that starts at i: one table
        // look-up and one call of the body for all of them.
        const std::uint64_t m = job_refs[i].mesh_index;
        std::uint64_t end = i + 1;
        while (end < job.ref_count && job_refs[end].mesh_index == m) ++end;
        const MeshPrep& prep = preps[m];
        std::uint8_t type = meshTypeOf(prep);
        const std::uint8_t kind = shaderKindOf(prep) & 15u;
        if (type == 1 && opt_as_tri3) type = 0;
        if (type >= kMeshTypeCount || kind >= kShaderKindCount) return Err::Unexpected;
        const BodyFn<Buf, Stats> body = Table::table[type][kind];
        if (!body) return Err::Unimplemented;
        const bool grid = readsGrid<Table>(type, regular);
        if (grid && !grid_built) {
            stats.beginGrid();
            const Err e = buildJobSampleGrid(cam, px, s);
            stats.endGrid();
            if (e != Err::Ok && cam.sub_pixel_center_map) return e;
            grid_built = true;
        }
        if (!centres_made && readsCentres<Table>(type)) {
            tri3::fillRegularCentres(s, js.regular);
            centres_made = true;
        }
        body(ElementRun<Buf, Stats>{js, job_refs + i, end - i, prep, m < extra_count ? &extras[m] : nullptr, px});
        i = end;
    }
    // The row-pair walk's covered samples into the spans the finish reads.
    tri3::spansFromDepth(s, std::uint64_t(std::int64_t(px.y1) - px.y0) * cam.sub_sample,
                         std::uint64_t(std::int64_t(px.x1) - px.x0) * cam.sub_sample);
    stats.endLoop();
    KAVRI_TRY(buf.finish(params, job, s));
    stats.endJob(job);
    return Err::Ok;
}

}  // namespace kavri
