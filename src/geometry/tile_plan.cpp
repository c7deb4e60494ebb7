#include "geometry/tile_plan.h"

#include <cmath>

#include "core/numconv.h"
#include "geometry/blocks.h"

namespace kavri {

namespace {

// Bounds of any pixel coordinate the plan works with; boxes further out are
// taken at these bounds, which changes no tile they reach.
constexpr std::int64_t kCoordLimit = std::int64_t{1} << 30;


// One axis of a tile grid: n tiles of edge T from `base`, the last ending at
// `limit`; tile k covers [base + k T, min(limit, base + (k + 1) T)) widened
// by `pad` on both sides, except that the first tile is widened below by
// `pad_first` and the last above by `pad_last` (pad_first, pad_last >= pad,
// so both ends of the rectangles grow with k).
struct AxisGrid {
    std::int64_t base = 0, limit = 0, T = 1, n = 0;
    std::int64_t pad = 0, pad_first = 0, pad_last = 0;
    // Made by prepare(): the rectangle ends of every tile, and for every
    // coordinate c in [tab_lo, tab_hi] the first tile whose rectangle ends
    // above c and the number of tiles whose rectangle starts below c.
    // Coordinates beyond the table take its nearer end, which gives the same
    // answers.
    const std::int64_t* lo_of = nullptr;
    const std::int64_t* hi_of = nullptr;
    const std::int32_t* first_tab = nullptr;
    const std::int32_t* end_tab = nullptr;
    std::int64_t tab_lo = 0, tab_hi = -1;

    std::int64_t lo(std::int64_t k) const noexcept { return base + k * T - (k == 0 ? pad_first : pad); }
    std::int64_t hi(std::int64_t k) const noexcept {
        const std::int64_t end = base + (k + 1) * T;
        return (end < limit ? end : limit) + (k == n - 1 ? pad_last : pad);
    }

    Err prepare(Allocator& a) noexcept {
        if (n == 0) return Err::Ok;
        std::int64_t *l = nullptr, *h = nullptr;
        KAVRI_TRY(allocArray(a, static_cast<std::uint64_t>(n), &l));
        KAVRI_TRY(allocArray(a, static_cast<std::uint64_t>(n), &h));
        for (std::int64_t k = 0; k < n; ++k) l[k] = lo(k), h[k] = hi(k);
        tab_lo = l[0] - 1;
        tab_hi = h[n - 1] + 1;
        const std::uint64_t size = static_cast<std::uint64_t>(tab_hi - tab_lo + 1);
        std::int32_t *f = nullptr, *e = nullptr;
        KAVRI_TRY(allocArray(a, size, &f));
        KAVRI_TRY(allocArray(a, size, &e));
        std::int64_t first = 0, end = 0;
        for (std::uint64_t i = 0; i < size; ++i) {
            const std::int64_t c = tab_lo + static_cast<std::int64_t>(i);
            while (first < n && h[first] <= c) ++first;
            while (end < n && l[end] < c) ++end;
            f[i] = static_cast<std::int32_t>(first);
            e[i] = static_cast<std::int32_t>(end);
        }
        lo_of = l;
        hi_of = h;
        first_tab = f;
        end_tab = e;
        return Err::Ok;
    }
    std::int64_t tableIndex(std::int64_t c) const noexcept {
        return (c < tab_lo ? tab_lo : (c > tab_hi ? tab_hi : c)) - tab_lo;
    }

    // The tiles [*first, *end) whose rectangle meets [a, b): those that end
    // above a and start below b.
    void range(std::int64_t a, std::int64_t b, std::int64_t* first, std::int64_t* end) const noexcept {
        std::int64_t f = 0, e = 0;
        if (a < b && n > 0) {
            f = first_tab[tableIndex(a)];
            e = end_tab[tableIndex(b)];
        }
        *first = f;
        *end = f < e ? e : f;
    }
};

struct PlanGrid {
    AxisGrid x, y;
    bool frame_wide = false;       // sub-pixel rectangles filled, range from float boxes
    std::int64_t sub_sample = 0;  // frame-wide only
    std::uint64_t tileCount() const noexcept { return static_cast<std::uint64_t>(x.n * y.n); }
};

std::int64_t clampCoord(std::int64_t v) noexcept {
    return v < -kCoordLimit ? -kCoordLimit : (v > kCoordLimit ? kCoordLimit : v);
}

// Low and high pixel bound of a float box side, rounded outward; a NaN side
// reaches as far as the grid goes.
std::int64_t floatLow(double v) noexcept {
    if (std::isnan(v)) return -kCoordLimit;
    return clampCoord(f64ToI64(std::floor(v)));
}
std::int64_t floatHigh(double v) noexcept {
    if (std::isnan(v)) return kCoordLimit;
    return clampCoord(f64ToI64(std::ceil(v)));
}

// A box clipped to one tile rectangle [lo, hi): from the integer box, or
// from the float box rounded outward (a NaN side takes the bound).
void clipInt(std::int64_t a, std::int64_t b, std::int64_t lo, std::int64_t hi, std::int64_t* c0,
             std::int64_t* c1) noexcept {
    *c0 = a > lo ? a : lo;
    *c1 = b < hi ? b : hi;
}
void clipFloat(double a, double b, std::int64_t lo, std::int64_t hi, std::int64_t* c0, std::int64_t* c1) noexcept {
    *c0 = (std::isnan(a) || !(a > static_cast<double>(lo))) ? lo : floatLow(a);
    *c1 = (std::isnan(b) || !(b < static_cast<double>(hi))) ? hi : floatHigh(b);
}

// The tiles [tx0, tx1) x [ty0, ty1) of a box's range (empty: ty0 == ty1).
// Tile indices fit 16 bits: an axis has at most 65,535 pixels.
struct TileSpan {
    std::uint16_t tx0 = 0, tx1 = 0, ty0 = 0, ty1 = 0;
};

// The range of one box: from its integer box or, in the frame-wide plan
// with a float box (cameras with a lens model), from the float box.
inline TileSpan tileSpanOf(const PlanGrid& g, const ElementBox& box, const ElementFloatBox* fbox) noexcept {
    std::int64_t ax = box.x0, bx = box.x1, ay = box.y0, by = box.y1;
    if (fbox && g.frame_wide) {
        ax = floatLow(fbox->x0);
        bx = floatHigh(fbox->x1);
        ay = floatLow(fbox->y0);
        by = floatHigh(fbox->y1);
    }
    std::int64_t tx0, tx1, ty0, ty1;
    g.y.range(ay, by, &ty0, &ty1);
    if (ty0 == ty1) return TileSpan{};
    g.x.range(ax, bx, &tx0, &tx1);
    return TileSpan{static_cast<std::uint16_t>(tx0), static_cast<std::uint16_t>(tx1), static_cast<std::uint16_t>(ty0),
                    static_cast<std::uint16_t>(ty1)};
}

// The tiles of a box's range and its reference clipped to each of them:
// visit(tile, cx0, cx1, cy0, cy1). kFloat: the box has a float box, which
// clips it. An integer box meets every tile of its range (both are
// non-empty and overlap), so only float clips can come out empty. The count
// and the scatter visit a box's tiles through this one routine, so they
// agree.
template <bool kFloat, class Visit>
inline void forEachTileOfSpan(const PlanGrid& g, TileSpan s, const ElementBox& box, const ElementFloatBox* fbox,
                              Visit&& visit) noexcept {
    for (std::int64_t ty = s.ty0; ty < s.ty1; ++ty) {
        const std::int64_t ry0 = g.y.lo_of[ty], ry1 = g.y.hi_of[ty];
        std::int64_t cy0, cy1;
        if constexpr (kFloat) {
            clipFloat(fbox->y0, fbox->y1, ry0, ry1, &cy0, &cy1);
            if (cy0 >= cy1) continue;
        } else {
            clipInt(box.y0, box.y1, ry0, ry1, &cy0, &cy1);
        }
        const std::uint64_t row = static_cast<std::uint64_t>(ty * g.x.n);
        for (std::int64_t tx = s.tx0; tx < s.tx1; ++tx) {
            const std::int64_t rx0 = g.x.lo_of[tx], rx1 = g.x.hi_of[tx];
            std::int64_t cx0, cx1;
            if constexpr (kFloat) {
                clipFloat(fbox->x0, fbox->x1, rx0, rx1, &cx0, &cx1);
                if (cx0 >= cx1) continue;
            } else {
                clipInt(box.x0, box.x1, rx0, rx1, &cx0, &cx1);
            }
            visit(row + static_cast<std::uint64_t>(tx), static_cast<std::int32_t>(cx0), static_cast<std::int32_t>(cx1),
                  static_cast<std::int32_t>(cy0), static_cast<std::int32_t>(cy1));
        }
    }
}

// The boxes of all meshes as one sequence in mesh order, then box order.
struct BoxSequence {
    const FrameBoxes& boxes;
    std::uint64_t total = 0;

    explicit BoxSequence(const FrameBoxes& b) noexcept : boxes(b) {
        for (std::uint64_t m = 0; m < b.mesh_count; ++m) total += b.visible_counts[m];
    }
    // Calls visit(mesh, element key, tile, cx0, cx1, cy0, cy1) for every
    // reference of the boxes [first, end), in box order. span(k, box, float
    // box or null) gives the range of box k of the sequence.
    template <class Span, class Visit>
    void forEachRef(const PlanGrid& g, std::uint64_t first, std::uint64_t end, Span&& span,
                    Visit&& visit) const noexcept {
        std::uint64_t start = 0;
        for (std::uint64_t m = 0; m < boxes.mesh_count && start < end; ++m) {
            const std::uint64_t n = boxes.visible_counts[m];
            const std::uint64_t a = first > start ? first - start : 0;
            const std::uint64_t b = end - start < n ? end - start : n;
            const ElementBox* eb = boxes.element_boxes[m];
            const ElementFloatBox* fb = boxes.element_fboxes ? boxes.element_fboxes[m] : nullptr;
            if (fb) {
                for (std::uint64_t i = a; i < b; ++i)
                    forEachTileOfSpan<true>(g, span(start + i, eb[i], &fb[i]), eb[i], &fb[i],
                                            [&](std::uint64_t c, auto... clip) { visit(m, eb[i].element_key, c, clip...); });
            } else {
                for (std::uint64_t i = a; i < b; ++i)
                    forEachTileOfSpan<false>(g, span(start + i, eb[i], nullptr), eb[i], nullptr,
                                             [&](std::uint64_t c, auto... clip) { visit(m, eb[i].element_key, c, clip...); });
            }
            start += n;
        }
    }
};

// Counters and cursors of the binning: one u32 per (block, tile),
// block-major so that a block counts in a compact array of its own, from
// the plan's allocator and given back when the plan is made.
struct TileCounters {
    Allocator* a = nullptr;
    std::uint32_t* data = nullptr;
    std::uint64_t size = 0;
    ~TileCounters() {
        if (a) freeArray(*a, data, size);
    }
};

// Tiles per range of the prefix pass.
constexpr std::uint64_t kPrefixTiles = 256;

// The job of tile (tx, ty) with n refs from `first`.
RasterJob tileJob(const PlanGrid& g, std::int64_t tx, std::int64_t ty, std::uint64_t first, std::uint64_t n) noexcept {
    RasterJob job;
    job.first_ref = first;
    job.ref_count = n;
    const std::int64_t ry0 = g.y.lo_of[ty], ry1 = g.y.hi_of[ty];
    const std::int64_t cy0 = g.y.base + ty * g.y.T;
    const std::int64_t cy1 = cy0 + g.y.T < g.y.limit ? cy0 + g.y.T : g.y.limit;
    const std::int64_t rx0 = g.x.lo_of[tx], rx1 = g.x.hi_of[tx];
    const std::int64_t cx0 = g.x.base + tx * g.x.T;
    const std::int64_t cx1 = cx0 + g.x.T < g.x.limit ? cx0 + g.x.T : g.x.limit;
    const std::int64_t sample[4] = {rx0, ry0, rx1, ry1}, core[4] = {cx0, cy0, cx1, cy1};
    for (int k = 0; k < 4; ++k) {
        job.sample_px[k] = static_cast<std::int32_t>(sample[k]);
        if (g.frame_wide) {
            job.core_sub[k] = static_cast<std::int32_t>(core[k] * g.sub_sample);
            job.sample_sub[k] = static_cast<std::int32_t>(sample[k] * g.sub_sample);
        }
    }
    job.core_x0 = static_cast<std::uint16_t>(cx0);
    job.core_y0 = static_cast<std::uint16_t>(cy0);
    job.core_x1 = static_cast<std::uint16_t>(cx1);
    job.core_y1 = static_cast<std::uint16_t>(cy1);
    return job;
}

// Two passes over the boxes, cut into blocks: each block counts the
// references it makes per tile, the prefix over (tile, block) gives every
// block its own run inside each tile, and the scatter writes each block's
// references there in box order. The references of a tile thus come in mesh
// order, then box order, for any number of workers, without atomics. The
// prefix runs on ranges of tiles, and the jobs of each range are written
// beside the scatter, so that only a sum over the ranges is left to one
// thread.
Err buildPlan(Allocator& a, WorkerPool pool, const PlanGrid& plain, const FrameBoxes& fb, RasterPlan* out) noexcept {
    *out = RasterPlan{};
    const BoxSequence seq(fb);
    const std::uint64_t tiles = plain.tileCount();
    if (tiles == 0 || seq.total == 0) return Err::Ok;
    // Offsets inside a tile fit the 32-bit counters (more boxes than that
    // would not fit in memory anyway).
    if (seq.total > 0xFFFFFFFFu) return Err::OutOfMemory;
    PlanGrid g = plain;
    KAVRI_TRY(g.x.prepare(a));
    KAVRI_TRY(g.y.prepare(a));
    // About four blocks per worker, so that late workers hold up little;
    // the references' order does not depend on the cut.
    const Blocks blocks = binningBlocks(seq.total, pool.worker_count);
    const std::uint64_t parts = blocks.n;
    TileCounters counters;
    if (mulOverflow(tiles, parts, &counters.size)) return Err::OutOfMemory;
    counters.a = &a;
    KAVRI_TRY(allocArray(a, counters.size, &counters.data));
    std::uint32_t* const cnt = counters.data;
    std::uint64_t* tile_start = nullptr;  // per tile: its refs, then its first ref
    KAVRI_TRY(allocArray(a, tiles, &tile_start));
    // Each box's tile range, found by the count and read by the scatter.
    TileSpan* spans = nullptr;
    KAVRI_TRY(allocArray(a, seq.total, &spans));
    const Blocks ranges = blocksOf(tiles, kPrefixTiles);
    std::uint64_t* range_refs = nullptr;  // per range: its refs, then its first ref
    std::uint64_t* range_jobs = nullptr;  // per range: its jobs, then its first job
    KAVRI_TRY(allocArray(a, ranges.n, &range_refs));
    KAVRI_TRY(allocArray(a, ranges.n, &range_jobs));

    // Count: every block clears and fills its own row of counters.
    KAVRI_TRY(forEachBlock(pool, blocks, [&](std::uint64_t p, std::uint64_t first, std::uint64_t end) {
        // A copy of the grid the counter stores cannot alias, so that its
        // fields stay in registers.
        const PlanGrid lg = g;
        std::uint32_t* row = cnt + p * tiles;
        for (std::uint64_t c = 0; c < tiles; ++c) row[c] = 0;
        seq.forEachRef(
            lg, first, end,
            [&](std::uint64_t k, const ElementBox& box, const ElementFloatBox* f) {
                return spans[k] = tileSpanOf(lg, box, f);
            },
            [&](std::uint64_t, std::uint64_t, std::uint64_t c, auto...) { ++row[c]; });
    }));
    // On ranges of tiles: each block's counter becomes the number of the
    // tile's refs made by the blocks before it, tile_start the tile's first
    // ref counted from the range's first, and each range's refs and jobs
    // (tiles with refs) are summed.
    KAVRI_TRY(forEachBlock(pool, ranges, [&](std::uint64_t r, std::uint64_t c0, std::uint64_t c1) {
        for (std::uint64_t c = c0; c < c1; ++c) tile_start[c] = 0;
        for (std::uint64_t p = 0; p < parts; ++p)
            for (std::uint64_t c = c0; c < c1; ++c) {
                const std::uint32_t k = cnt[p * tiles + c];
                cnt[p * tiles + c] = static_cast<std::uint32_t>(tile_start[c]);
                tile_start[c] += k;
            }
        std::uint64_t refs_in = 0, jobs_in = 0;
        for (std::uint64_t c = c0; c < c1; ++c) {
            const std::uint64_t n = tile_start[c];
            tile_start[c] = refs_in;
            refs_in += n;
            jobs_in += n != 0;
        }
        range_refs[r] = refs_in;
        range_jobs[r] = jobs_in;
    }));
    // In range order: every range's first ref and first job, and every
    // tile's first ref.
    std::uint64_t ref_total = 0, job_count = 0;
    for (std::uint64_t r = 0; r < ranges.n; ++r) {
        const std::uint64_t n = range_refs[r], j = range_jobs[r];
        range_refs[r] = ref_total;
        range_jobs[r] = job_count;
        for (std::uint64_t c = ranges.first(r), c1 = ranges.end(r); c < c1; ++c) tile_start[c] += ref_total;
        ref_total += n;
        job_count += j;
    }
    RasterJob* jobs = nullptr;
    KAVRI_TRY(allocArray(a, tiles, &jobs));
    ElementRef* refs = nullptr;
    KAVRI_TRY(allocArray(a, ref_total, &refs));

    // The scatter of every block, then the jobs of every range (a job for
    // each tile that has refs, in tile order).
    KAVRI_TRY(parallelForDynamic(pool, parts + ranges.n, 1, [&](std::uint64_t, std::uint64_t i0, std::uint64_t i1) -> Err {
        for (std::uint64_t i = i0; i < i1; ++i) {
            if (i >= parts) {
                const std::uint64_t r = i - parts;
                std::uint64_t j = range_jobs[r];
                for (std::uint64_t c = ranges.first(r), c1 = ranges.end(r); c < c1; ++c) {
                    const std::uint64_t first = tile_start[c];
                    const std::uint64_t n = (c + 1 < tiles ? tile_start[c + 1] : ref_total) - first;
                    if (n == 0) continue;
                    const auto ty = static_cast<std::int64_t>(c / static_cast<std::uint64_t>(g.x.n));
                    const std::int64_t tx = static_cast<std::int64_t>(c) - ty * g.x.n;
                    jobs[j++] = tileJob(g, tx, ty, first, n);
                }
                continue;
            }
            const std::uint64_t p = i, first = blocks.first(i), end = blocks.end(i);
            const PlanGrid lg = g;  // as in the count
            std::uint32_t* const cursor = cnt + p * tiles;
            seq.forEachRef(lg, first, end, [&](std::uint64_t k, const ElementBox&, const ElementFloatBox*) { return spans[k]; },
                           [&](std::uint64_t m, std::uint64_t key, std::uint64_t c, std::int32_t x0, std::int32_t x1,
                               std::int32_t y0, std::int32_t y1) {
                               refs[tile_start[c] + cursor[c]++] = ElementRef{m, key, x0, x1, y0, y1};
                           });
        }
        return Err::Ok;
    }));
    *out = RasterPlan{refs, ref_total, jobs, job_count};
    return Err::Ok;
}

}  // namespace

Blocks binningBlocks(std::uint64_t boxes, std::uint64_t workers) noexcept {
    constexpr std::uint64_t kMinBlock = 1024, kMaxBlocks = 256;
    const std::uint64_t parts = 4 * (workers == 0 ? 1 : workers);
    std::uint64_t block = (boxes + parts - 1) / parts;
    if (block < kMinBlock) block = kMinBlock;
    return blocksOf(boxes, block, kMaxBlocks);
}

Err buildTileJobs(Allocator& a, std::uint16_t tile_edge, std::uint32_t sub_sample, std::uint16_t width,
                  std::uint16_t y0, std::uint16_t y1, std::uint16_t halo, const FrameBoxes& boxes, RasterPlan* out,
                  WorkerPool pool) noexcept {
    *out = RasterPlan{};
    if (tile_edge == 0) return Err::DivisionByZero;
    const std::int64_t T = tile_edge, h = halo;
    PlanGrid g;
    g.frame_wide = true;
    g.sub_sample = sub_sample;
    g.x = AxisGrid{0, width, T, width == 0 ? 0 : (width - 1) / T + 1, 0, h, h};
    g.y = AxisGrid{y0, y1, T, y1 > y0 ? (y1 - y0 - 1) / T + 1 : 0, 0, h, h};
    return buildPlan(a, pool, g, boxes, out);
}

Err binElementsToTiles(Allocator& a, WorkerPool pool, std::uint16_t tile_edge, std::uint16_t width,
                       std::uint16_t height, std::uint16_t halo, const FrameBoxes& boxes, RasterPlan* out) noexcept {
    *out = RasterPlan{};
    if (tile_edge == 0) return Err::DivisionByZero;
    const std::int64_t T = tile_edge, h = halo;
    PlanGrid g;
    g.x = AxisGrid{0, width, T, (width + T - 1) / T, h, h, h};
    g.y = AxisGrid{0, height, T, (height + T - 1) / T, h, h, h};
    return buildPlan(a, pool, g, boxes, out);
}

}  // namespace kavri
