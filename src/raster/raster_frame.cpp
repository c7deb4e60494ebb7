#include "raster/raster_frame.h"

#include <cstring>

#include "camera/sample_grid.h"
#include "core/batch.h"
#include "core/numconv.h"
#include "core/platform_thread.h"
#include "geometry/frame_geometry.h"
#include "geometry/tile_plan.h"
#include "raster/job_range.h"
#include "raster/subpx_buffer.h"

namespace kavri {

namespace {

Err chooseFrameBuffer(const FrameRasterInputs& in, NdArray* out) noexcept {
    const std::uint64_t F = in.field_count, H = in.camera->pixels_y, W = in.camera->pixels_x;
    const FrameRasterTarget& t = in.target;
    if (t.slot_storage) {
        // A dense view of the camera's own size at the start of the slot's
        // storage, so the saved frame has the camera's size whatever the
        // largest camera of the call is.
        return makeNdView(t.slot_storage->data, {F, H, W}, out);
    }
    if (t.render_into_output) {
        if (!t.output) return Err::NoResult;
        *out = getNdArraySubview(*t.output, t.camera_index, t.frame_index);
        return Err::Ok;
    }
    return createNdArray(*in.frame_arena, {F, H, W}, out);
}

// Frame buffers of at least this many bytes get their background with
// streaming stores (streamDoubles): a frame this large has left the caches
// before anything reads it again, and the streaming fill does not read its
// lines in first, which halves the memory traffic of the fill.
constexpr std::uint64_t kStreamFillBytes = std::uint64_t{16} << 20;

bool streamsFill(const NdArray& buf) noexcept {
    const unsigned __int128 bytes =
        static_cast<unsigned __int128>(buf.shape[0]) * buf.shape[1] * buf.shape[2] * sizeof(double);
    return bytes >= kStreamFillBytes;
}

// Sets a run of the frame to the background, streaming or not.
inline void fillRun(double* p, std::uint64_t n, double value, bool stream) noexcept {
    if (stream)
        streamDoubles(p, n, value);
    else
        fillDoubles(p, n, value);
}

// The background fill of the frame buffer, rows split over the workers.
struct FillRows {
    const NdArray* buf;
    double value;
    bool stream;
};

void fillFrameRows(void* ctx, std::uint64_t, std::uint64_t first, std::uint64_t end) {
    const FillRows& c = *static_cast<FillRows*>(ctx);
    const NdArray& b = *c.buf;
    const std::uint64_t H = b.shape[1], W = b.shape[2];
    for (std::uint64_t i = first; i < end; ++i) {
        const std::uint64_t f = i / H, y = i % H;
        fillRun(b.data + f * b.strides[0] + y * b.strides[1], W, c.value, c.stream);
    }
    if (c.stream) streamFence();
}

// Workers of a fill of `rows` rows of `width` values: small frames are not
// worth waking the pool for.
std::uint64_t fillParts(WorkerPool pool, std::uint64_t rows, std::uint64_t width) noexcept {
    const std::uint64_t min_rows_per_part = 1 + (std::uint64_t{1} << 15) / width;
    std::uint64_t parts = rows / min_rows_per_part;
    if (parts < 1) parts = 1;
    if (parts > pool.worker_count) parts = pool.worker_count;
    return parts;
}

Err fillFrame(WorkerPool pool, const NdArray& buf, double value) noexcept {
    const std::uint64_t rows = buf.shape[0] * buf.shape[1];
    if (rows == 0 || buf.shape[2] == 0) return Err::Ok;
    FillRows ctx{&buf, value, streamsFill(buf)};
    return parallelForStatic({pool.io, fillParts(pool, rows, buf.shape[2])}, &ctx, fillFrameRows, rows);
}

// The background fill of the tiles of a tile-local plan that have no job
// (a job writes its whole core): per frame row, the runs of such tiles.
struct FillEmptyTiles {
    const NdArray* buf;
    double value;
    const std::uint8_t* has_job;  // per tile, row-major
    std::uint64_t tile_edge, tiles_x, tiles_y;
    bool stream;  // streaming stores (see kStreamFillBytes)

    // The fill in items of one tile row of one field each.
    std::uint64_t itemCount() const noexcept { return buf->shape[0] * tiles_y; }
};

// Rows [first, end) of the frame's fields, row i being row i % H of field
// i / H: per tile row the runs of tiles without a job are found once and
// filled over the tile row's rows in the range.
void fillEmptyTileRows(const FillEmptyTiles& c, std::uint64_t first, std::uint64_t end) noexcept {
    const NdArray& b = *c.buf;
    const std::uint64_t H = b.shape[1], W = b.shape[2], T = c.tile_edge;
    for (std::uint64_t i = first; i < end;) {
        const std::uint64_t f = i / H, y = i % H;
        const std::uint64_t y1 = minU64(minU64((y / T + 1) * T, H), y + (end - i));
        const std::uint8_t* row_jobs = c.has_job + (y / T) * c.tiles_x;
        double* plane = b.data + f * b.strides[0];
        for (std::uint64_t tx = 0; tx < c.tiles_x;) {
            if (row_jobs[tx]) {
                ++tx;
                continue;
            }
            std::uint64_t te = tx + 1;
            while (te < c.tiles_x && !row_jobs[te]) ++te;
            const std::uint64_t x0 = tx * T, x1 = minU64(te * T, W);
            for (std::uint64_t r = y; r < y1; ++r) fillRun(plane + r * b.strides[1] + x0, x1 - x0, c.value, c.stream);
            tx = te;
        }
        i += y1 - y;
    }
    if (c.stream) streamFence();
}

// Fill items [first, end): item i is tile row i % tiles_y of field
// i / tiles_y.
void fillEmptyTileItems(const FillEmptyTiles& c, std::uint64_t first, std::uint64_t end) noexcept {
    const std::uint64_t H = c.buf->shape[1], T = c.tile_edge;
    for (std::uint64_t i = first; i < end; ++i) {
        const std::uint64_t f = i / c.tiles_y, y0 = (i % c.tiles_y) * T, y1 = minU64(y0 + T, H);
        fillEmptyTileRows(c, f * H + y0, f * H + y1);
    }
}

// Marks the tiles of the plan's jobs; the fill record of the rest.
Err planEmptyTileFill(Allocator& a, const NdArray& buf, const FrameGeometry& geo, double value,
                      FillEmptyTiles* out) noexcept {
    const std::uint64_t W = buf.shape[2], T = geo.tile_edge;
    if (T == 0) return Err::DivisionByZero;
    const std::uint64_t tiles_x = (W + T - 1) / T, tiles_y = (buf.shape[1] + T - 1) / T;
    std::uint8_t* has_job = nullptr;
    KAVRI_TRY(allocArray(a, tiles_x * tiles_y, &has_job));
    if (has_job) std::memset(has_job, 0, tiles_x * tiles_y);
    const RasterPlan& plan = geo.raster_plan;
    for (std::uint64_t j = 0; j < plan.job_count; ++j)
        has_job[(plan.jobs[j].core_y0 / T) * tiles_x + plan.jobs[j].core_x0 / T] = 1;
    *out = FillEmptyTiles{&buf, value, has_job, T, tiles_x, tiles_y, streamsFill(buf)};
    return Err::Ok;
}

// The fill of every tile without a job, rows split over the workers as in
// fillFrame.
Err fillTilesWithoutJobs(WorkerPool pool, const FillEmptyTiles& fill) noexcept {
    const std::uint64_t rows = fill.buf->shape[0] * fill.buf->shape[1];
    return parallelForStatic({pool.io, fillParts(pool, rows, fill.buf->shape[2])}, rows,
                             [&fill](std::uint64_t, std::uint64_t first, std::uint64_t end) {
                                 fillEmptyTileRows(fill, first, end);
                             });
}

// A raster pass's loop over its jobs followed by the fill items of the
// tiles without a job: the fill, bound by memory, runs beside the jobs
// still being rasterized instead of before all of them. The fill writes
// only tiles no job writes, so the frame is the same in any order.
struct JobsThenFill {
    RasterContext* ctx;
    DynamicBody run;
    std::uint64_t job_count;
    const FillEmptyTiles* fill;
};

Err runJobsThenFill(void* p, std::uint64_t worker, std::uint64_t first, std::uint64_t end) noexcept {
    const JobsThenFill& c = *static_cast<JobsThenFill*>(p);
    if (first < c.job_count) {
        KAVRI_TRY(c.run(c.ctx, worker, first, minU64(end, c.job_count)));
        first = c.job_count;
    }
    if (first < end) fillEmptyTileItems(*c.fill, first - c.job_count, end - c.job_count);
    return Err::Ok;
}

// The scratch rows' width in sub-pixels of jobs of tiles `tile_edge`
// pixels wide: the tile and its point-spread halo on both sides.
std::uint64_t scratchRowWidth(std::uint64_t tile_edge, const RenderCamera& cam) noexcept {
    return (tile_edge + 2 * std::uint64_t(cam.psf_kernel.halo_px)) * cam.sub_sample;
}

// The bytes of a pass of w workers of `scratch_bytes` of scratch each: each
// worker's records and scratch; false on overflow.
bool passBytes(std::uint64_t scratch_bytes, std::uint64_t w, std::uint64_t* bytes) noexcept {
    constexpr std::uint64_t kSlack = 256;  // block header and alignment per worker
    const std::uint64_t per_worker = scratch_bytes + sizeof(RasterWorker) + kSlack;
    return per_worker >= scratch_bytes && !mulOverflow(per_worker, w, bytes);
}

// The bytes of each scratch part of one worker, and their sum.
Err partBytes(std::uint8_t field_count, std::uint64_t b, std::uint64_t (&part)[kScratchPartCount],
              std::uint64_t* total) noexcept {
    *total = 0;
    for (std::uint8_t p = 0; p < kScratchPartCount; ++p) {
        KAVRI_TRY(scratchPartBytes(field_count, b, ScratchPart(p), &part[p]));
        if (__builtin_add_overflow(*total, part[p], total)) return Err::OutOfMemory;
    }
    return Err::Ok;
}

// The bytes of the start of a pass's memory that its jobs write: every
// worker's records and the first `used` parts of every worker's scratch
// (the pass lays them out part by part); false on overflow.
bool likelyPassBytes(const std::uint64_t (&part)[kScratchPartCount], std::uint8_t used, std::uint64_t w,
                     std::uint64_t* bytes) noexcept {
    std::uint64_t scratch = 0;
    for (std::uint8_t p = 0; p < used && p < kScratchPartCount; ++p) scratch += part[p];
    return passBytes(scratch, w, bytes);
}

// The scratch parts a pass of this camera over these meshes writes.
std::uint8_t passPartsUsed(const RenderCamera& cam, bool newton_meshes) noexcept {
    return scratchPartsUsed((std::uint8_t(cam.psf_kernel.kind) & 3u) != 0, !regularSampleGrid(cam.lens),
                            newton_meshes);
}

// A pass of w workers of scratch row width b over this camera and meshes:
// its bytes and the start of them its jobs write.
Err passSpan(std::uint8_t field_count, std::uint64_t b, const RenderCamera& cam, bool newton_meshes, std::uint64_t w,
             RasterPassBytes* out) noexcept {
    std::uint64_t part[kScratchPartCount], scratch_bytes = 0;
    KAVRI_TRY(partBytes(field_count, b, part, &scratch_bytes));
    if (!passBytes(scratch_bytes, w, &out->bound) ||
        !likelyPassBytes(part, passPartsUsed(cam, newton_meshes), w, &out->likely))
        return Err::OutOfMemory;
    return Err::Ok;
}

// Empties the group's pass arena once a pass is done with it.
struct EmptyAfterPass {
    Arena* arena;
    ~EmptyAfterPass() {
        if (arena) arena->reset();
    }
};

// One raster pass over the jobs of ctx: w workers each with its own arena,
// scratch and zeroed statistics record, all from the group's pass arena
// `scratch` (emptied again at the end) or, without one, from a block of the
// pass's own; the dynamic loop (chunks of `chunk` jobs; 0: about four
// chunks per worker) with the items of `fill` after the jobs, and the count
// of workers that ran a job. After a loop without error a counting member's
// worker records are merged into the frame's, in worker order; a failed
// loop merges nothing. Everything is released before the return.
Err runRasterPass(WorkerPool pool, RasterContext& ctx, const RasterMember& member, std::uint64_t job_count,
                  std::uint64_t* workers_used, Arena* scratch, std::uint64_t chunk = 0,
                  const FillEmptyTiles* fill = nullptr) noexcept {
    *workers_used = 0;
    if (job_count == 0) return Err::Ok;
    const std::uint64_t w = minU64(pool.worker_count == 0 ? 1 : pool.worker_count, minU64(job_count, 65535));
    bool newton_meshes = false;
    for (std::uint64_t m = 0; m < ctx.mesh_count; ++m) newton_meshes |= newtonMeshType(meshTypeOf(ctx.mesh_preps[m]));
    RasterPassBytes span;
    KAVRI_TRY(passSpan(ctx.field_count, ctx.scratch_row_width, *ctx.params.camera, newton_meshes, w, &span));
    // Declared before the workers' records are made: emptied once the pass
    // is done with them.
    const EmptyAfterPass empty{scratch};
    // Without the group's arena, sized once: every worker's records and
    // scratch in one block, first touched by the workers as far as the
    // pass's jobs write it. The group's arena was sized and its pages backed
    // ahead while the frame's geometry ran, so a pass starts without a fresh
    // block and without waking the workers for its first touch.
    Arena own(gpa(), std::size_t{1} << 20);
    if (!scratch)
        KAVRI_TRY(reserveArena({pool.io, pool.worker_count}, own, std::size_t(span.bound), std::size_t(span.likely)));
    Arena& pass = scratch ? *scratch : own;
    RasterWorker* workers = nullptr;
    KAVRI_TRY(allocZeroed(pass, w, &workers));
    // Part by part over the workers: the parts the pass's jobs write lie
    // ahead of the ones they leave alone.
    Err e = Err::Ok;
    for (std::uint8_t p = 0; p < kScratchPartCount && e == Err::Ok; ++p)
        for (std::uint64_t i = 0; i < w && e == Err::Ok; ++i)
            e = allocScratchPart(pass, ctx.field_count, ctx.scratch_row_width, ScratchPart(p), &workers[i].scratch);
    if (e == Err::Ok) {
        ctx.workers = workers;
        ctx.worker_count = w;
        if (chunk == 0) chunk = rasterChunkSize(job_count, w);
        if (fill) {
            JobsThenFill both{&ctx, member.run, job_count, fill};
            e = parallelForDynamic({pool.io, w, pool.last}, &both, runJobsThenFill, job_count + fill->itemCount(),
                                   chunk);
        } else {
            e = parallelForDynamic({pool.io, w, pool.last}, &ctx, member.run, job_count, chunk);
        }
        for (std::uint64_t i = 0; i < w; ++i) *workers_used += workers[i].jobs_done >= 1 ? 1 : 0;
        if (e == Err::Ok && member.stats == StatsKind::frame && ctx.stats)
            for (std::uint64_t i = 0; i < w; ++i) mergeWorkerStats(ctx.stats->head, workers[i].worker_stats);
    }
    return e;
}

void addPlanFigures(FrameWideBufferStats& g, const RasterPlan& plan, std::uint64_t tiles_x,
                    std::uint64_t tiles_y) noexcept {
    g.tile_grid_count += tiles_x * tiles_y;
    g.job_count += plan.job_count;
    g.ref_count_total += plan.ref_count;
    for (std::uint64_t j = 0; j < plan.job_count; ++j)
        if (plan.jobs[j].ref_count > g.max_job_refs) g.max_job_refs = plan.jobs[j].ref_count;
}

std::uint64_t ceilDiv(std::uint64_t a, std::uint64_t b) noexcept { return b == 0 || a == 0 ? 0 : (a + b - 1) / b; }

// The frame-wide buffer modes: rasterize every plan of the frame (the
// whole frame, or one per stripe) into the GlobalSubpxBuffer, resolve it
// into the frame buffer.
Err runFrameWide(WorkerPool pool, const FrameRasterInputs& in, const RasterFrameParams& params,
                 const RasterMember& member, FrameStats& stats, NdArray* frame_buffer, FrameSummary& summary,
                 double* resolve_ns) noexcept {
    const RenderCamera& cam = *in.camera;
    const RenderConfig& cfg = *in.config;
    const FrameGeometry& geo = *in.geometry;
    const std::uint64_t n = cam.sub_sample, W = cam.pixels_x, H = cam.pixels_y, T = geo.tile_edge;
    const std::uint64_t halo = cam.psf_kernel.halo_px, hn = halo * n, Hn = H * n;
    const bool stripes = cfg.buffer_mode == BufferMode::global_subpx_stripe;
    const std::uint64_t S = cfg.globalSubpxStripeHeight();
    const std::uint64_t buf_rows = stripes ? minU64(Hn, S) : Hn;
    FrameWideBufferStats& g = summary.frame_wide_stats;
    summary.frame_wide = cfg.buffer_mode != BufferMode::tile_local;

    std::int64_t t = monoNowNs();
    GlobalSubpxBuffer buf;
    if (buf_rows > UINT32_MAX) return Err::Overflow;
    std::uint64_t width_n;
    if (__builtin_mul_overflow(W, n, &width_n)) return Err::Overflow;
    KAVRI_TRY(acquireGlobalSubpxBuffer(pool, in.cache, cfg.background_value, in.field_count, width_n,
                                       std::uint32_t(buf_rows), hn, hn, &buf));
    summary.buffer_planning_ns += double(monoNowNs() - t);

    RasterContext ctx;
    ctx.io = pool.io;
    ctx.clock = in.clock;
    ctx.params = params;
    ctx.stats = &stats;
    ctx.refs = nullptr;
    ctx.mesh_preps = geo.mesh_preps;
    ctx.mesh_prep_extras = geo.mesh_prep_extras;
    ctx.mesh_count = geo.mesh_count;
    ctx.subpx_buffer = &buf;
    ctx.frame_buffer = frame_buffer;
    ctx.scratch_row_width = scratchRowWidth(T, cam);
    ctx.field_count = in.field_count;
    const std::uint64_t tiles_x = ceilDiv(W, T);

    Err e = Err::Ok;
    auto pass = [&](const RasterPlan& plan, std::uint64_t row0, std::uint64_t row1) -> Err {
        ctx.refs = plan.refs;
        ctx.jobs = plan.jobs;
        std::int64_t t0 = monoNowNs();
        std::uint64_t used = 0;
        KAVRI_TRY(runRasterPass(pool, ctx, member, plan.job_count, &used, in.pass_scratch));
        if (used > summary.raster_workers_used) summary.raster_workers_used = std::uint16_t(used);
        summary.tile_raster_ns += double(monoNowNs() - t0);
        t0 = monoNowNs();
        std::uint64_t parts = 0;
        KAVRI_TRY(resolveGlobalSubpxBuffer(cfg.background_value, gpa(), pool.io, buf, cam, *frame_buffer, row0, row1,
                                           std::uint16_t(pool.worker_count), &parts));
        if (parts > summary.resolve_workers_used) summary.resolve_workers_used = std::uint16_t(parts);
        const double dt = double(monoNowNs() - t0);
        summary.global_resolve_ns += dt;
        *resolve_ns += dt;
        return Err::Ok;
    };

    Arena plan_arena(gpa(), std::size_t{1} << 16);
    const FrameBoxes boxes{geo.visible_counts, geo.element_boxes, geo.element_fboxes, geo.mesh_count};
    if (!stripes) {
        const RasterPlan plan = geo.raster_plan;
        addPlanFigures(g, plan, tiles_x, ceilDiv(H, T));
        e = pass(plan, 0, H);
    } else if (Hn != 0) {
        for (std::uint64_t y0 = 0; y0 < Hn && e == Err::Ok; y0 += S) {
            const std::uint64_t y1 = minU64(y0 + S, Hn), r = y1 - y0;
            t = monoNowNs();
            if (y0 > 0) {
                e = fillGlobalSubpxBuffer(pool, buf, cfg.background_value);
                if (e != Err::Ok) break;
            }
            buf.origin_y = std::int32_t(std::int64_t(y0) - std::int64_t(hn));
            RasterPlan plan = geo.raster_plan;
            if (y0 + S < Hn || y0 > 0) {
                plan_arena.reset();
                e = buildTileJobs(plan_arena, std::uint16_t(T), std::uint32_t(n), std::uint16_t(W),
                                  std::uint16_t(y0 / n), std::uint16_t(y1 / n), std::uint16_t(halo), boxes, &plan);
                if (e != Err::Ok) break;
            }
            summary.buffer_planning_ns += double(monoNowNs() - t);
            addPlanFigures(g, plan, tiles_x, r < n ? 0 : ceilDiv(r / n, T));
            g.stripe_core_rows = S;
            g.band_count += 1;
            g.final_band_rows = r;
            g.buffer_width_subpx = buf.row_stride;
            g.buffer_height_subpx = buf.padded_height;
            g.stored_samples += buf.row_stride * buf.padded_height;
            e = pass(plan, y0 / n, y1 / n);
        }
    }
    releaseSubpxBufferFrom(in.cache, buf);
    return e;
}

// Jobs are handed out a few at a time when a job costs clearly more than a
// claim of the shared counter (a job clears and resolves at least its window,
// about a nanosecond per sub-pixel; a claim costs tens): consecutive jobs are
// neighbouring tiles of a tile row, and the elements across their common
// edge are then read by one worker, from its own caches, instead of by two
// (on nine workers, one job a claim took the pass about a quarter more
// processor time than on one). A claim holds at most kJobsPerClaim jobs and
// no more than a sixteenth of a worker's share, so that the last worker to
// finish waits for a few jobs, not a chunk of ceil(J / 4w). Jobs of many
// references (kManyRefsPerJob or more a job on average: a fine mesh, small
// elements, many to a tile) go up to kJobsPerClaimMany at a time, where the
// fewer edges between claims save more than the longer claims cost at the
// pass's end: on nine workers, in calls alternating in one process,
// plate_fine's (125 references a job) took 3-5 % less time so, while the
// plate's (28 a job) keeps the shorter tail of four.
constexpr std::uint64_t kJobsPerClaim = 4;
constexpr std::uint64_t kJobsPerClaimMany = 16;
constexpr std::uint64_t kManyRefsPerJob = 64;

std::uint64_t tileLocalChunk(std::uint64_t job_count, std::uint64_t ref_count, std::uint64_t workers,
                             std::uint64_t row_width) noexcept {
    if (row_width * row_width < 256) return rasterChunkSize(job_count, workers);
    const std::uint64_t share = job_count / (16 * (workers == 0 ? 1 : workers));
    const bool many = ref_count / kManyRefsPerJob >= job_count;
    return share < 1 ? 1 : minU64(share, many ? kJobsPerClaimMany : kJobsPerClaim);
}

// buffer mode tile_local: every job rasterizes its window into its worker's
// scratch and resolves its core tile straight into the frame buffer; the
// tiles without a job are filled by the same loop (`fill`, if any).
Err runTileLocal(WorkerPool pool, const FrameRasterInputs& in, const RasterFrameParams& params,
                 const RasterMember& member, FrameStats& stats, NdArray* frame_buffer, FrameSummary& summary,
                 const FillEmptyTiles* fill) noexcept {
    const RenderCamera& cam = *in.camera;
    const FrameGeometry& geo = *in.geometry;
    const RasterPlan& plan = geo.raster_plan;
    RasterContext ctx;
    ctx.io = pool.io;
    ctx.clock = in.clock;
    ctx.params = params;
    ctx.stats = &stats;
    ctx.refs = plan.refs;
    ctx.jobs = plan.jobs;
    ctx.mesh_preps = geo.mesh_preps;
    ctx.mesh_prep_extras = geo.mesh_prep_extras;
    ctx.mesh_count = geo.mesh_count;
    ctx.frame_buffer = frame_buffer;
    ctx.scratch_row_width = scratchRowWidth(geo.tile_edge, cam);
    ctx.field_count = in.field_count;
    const std::uint64_t w = minU64(pool.worker_count == 0 ? 1 : pool.worker_count, minU64(plan.job_count, 65535));
    const std::int64_t t0 = monoNowNs();
    std::uint64_t used = 0;
    const Err e = runRasterPass(pool, ctx, member, plan.job_count, &used, in.pass_scratch,
                                tileLocalChunk(plan.job_count, plan.ref_count, w, ctx.scratch_row_width), fill);
    summary.raster_workers_used = std::uint16_t(plan.job_count == 0 ? 0 : w);
    summary.tile_raster_ns += double(monoNowNs() - t0);
    return e;
}

}  // namespace

RasterPassBytes rasterPassSpan(const RenderConfig& cfg, const RenderCamera& cam, std::uint8_t field_count,
                               std::uint64_t workers, bool newton_meshes) noexcept {
    const std::uint64_t T = frameTileEdge(cfg, cam);
    if (T == 0) return {};
    // No more workers than tiles: a pass has at most one job per tile.
    const std::uint64_t tiles = ceilDiv(cam.pixels_x, T) * ceilDiv(cam.pixels_y, T);
    const std::uint64_t w = minU64(minU64(workers == 0 ? 1 : workers, tiles), 65535);
    RasterPassBytes out;
    if (w == 0 || passSpan(field_count, scratchRowWidth(T, cam), cam, newton_meshes, w, &out) != Err::Ok) return {};
    return out;
}

std::uint64_t rasterPassBytes(const RenderConfig& cfg, const RenderCamera& cam, std::uint8_t field_count,
                              std::uint64_t workers) noexcept {
    return rasterPassSpan(cfg, cam, field_count, workers, true).bound;
}

Err rasterFrame(WorkerPool pool, const FrameRasterInputs& in, NdArray* frame_buffer, FrameStats& stats,
                FrameSummary& summary) noexcept {
    const std::int64_t t0 = monoNowNs();
    if (pool.worker_count == 0) pool.worker_count = 1;
    NdArray buf;
    KAVRI_TRY(chooseFrameBuffer(in, &buf));
    *frame_buffer = buf;
    // Tile-local jobs write their whole core in every field they resolve:
    // where they resolve all of the buffer's fields, only the tiles without
    // a job are filled, by the raster pass after its jobs (here when there
    // is no job). Every other path fills the whole frame first.
    FillEmptyTiles empty_tiles{};
    const FillEmptyTiles* pass_fill = nullptr;
    if (in.geometry->has_raster_plan && in.config->buffer_mode == BufferMode::tile_local &&
        buf.shape[0] == in.field_count) {
        if (buf.shape[0] != 0 && buf.shape[1] != 0 && buf.shape[2] != 0) {
            KAVRI_TRY(planEmptyTileFill(*in.frame_arena, buf, *in.geometry, in.config->background_value,
                                        &empty_tiles));
            if (in.geometry->raster_plan.job_count > 0)
                pass_fill = &empty_tiles;
            else
                KAVRI_TRY(fillTilesWithoutJobs(pool, empty_tiles));
        }
    } else {
        KAVRI_TRY(fillFrame(pool, buf, in.config->background_value));
    }
    const std::int64_t t1 = monoNowNs();
    summary.setup_frame_buff_ns = static_cast<double>(t1 - t0);
    summary.raster_workers_requested = summary.resolve_workers_requested = std::uint16_t(pool.worker_count);
    summary.raster_workers_used = 0;
    summary.resolve_workers_used = 0;
    if (!in.geometry->has_raster_plan) {
        summary.raster_loop_ns = static_cast<double>(monoNowNs() - t1);
        return Err::Ok;
    }
    const RenderConfig& cfg = *in.config;
    const RenderCamera& cam = *in.camera;
    const FrameGeometry& geo = *in.geometry;
    RasterFrameParams params{in.camera, cfg, in.target.frame_index, geo.tile_edge};
    const RasterMember& member = rasterMemberFor(cfg.buffer_mode, cfg.report_mode);
    // Every (mesh type, shader kind) of the frame must have a body: a frame
    // is never drawn in part for want of one.
    const bool opt_as_tri3 = cam.lens.model != DistortionModel::none;
    for (std::uint64_t m = 0; m < geo.mesh_count; ++m) KAVRI_TRY(member.check(geo.mesh_preps[m], opt_as_tri3));

    Err e = Err::Ok;
    double resolve_ns = 0;
    {
        const std::uint64_t n = cam.sub_sample, hn = std::uint64_t(cam.psf_kernel.halo_px) * n;
        FrameWideBufferStats& g = summary.frame_wide_stats;
        g = FrameWideBufferStats{};
        g.core_width_subpx = std::uint64_t(cam.pixels_x) * n;
        g.core_height_subpx = std::uint64_t(cam.pixels_y) * n;
        g.edge_halo_subpx = hn;
        g.tile_core_subpx = std::uint64_t(geo.tile_edge) * n;
        g.scratch_edge_subpx = scratchRowWidth(geo.tile_edge, cam);
        g.buffer_mode = std::uint8_t(cfg.buffer_mode);
        summary.buffer_planning_ns = summary.tile_raster_ns = summary.global_resolve_ns = 0;
        if (cfg.buffer_mode == BufferMode::tile_local)
            e = runTileLocal({pool.io, pool.worker_count, in.last_loop}, in, params, member, stats, frame_buffer,
                             summary, pass_fill);
        else
            e = runFrameWide(pool, in, params, member, stats, frame_buffer, summary, &resolve_ns);
    }
    summary.raster_loop_ns = static_cast<double>(monoNowNs() - t1);
    // The frame-wide modes time their own resolve of the shared buffer; in
    // tile_local the jobs resolve, and their time is the statistics'.
    summary.scratch_resolve_ns = resolve_ns;
    if (member.stats != StatsKind::none) {
        summary.cam_invert_ns = stats.head.cam_invert_ns;
        summary.elem_loop_ns = stats.head.elem_loop_ns;
        if (cfg.buffer_mode == BufferMode::tile_local) summary.scratch_resolve_ns = stats.head.scratch_resolve_ns;
    }
    return e;
}

}  // namespace kavri
