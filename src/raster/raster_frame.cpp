#include "raster/raster_frame.h"

#include "core/batch.h"
#include "raster/job_range.h"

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

void fillPlane(const NdArray& buf, double value) noexcept {
    const std::uint64_t F = buf.shape[0], H = buf.shape[1], W = buf.shape[2];
    // A dense buffer is one run of samples; otherwise row by row.
    if (buf.strides[1] == W && buf.strides[0] == H * W) {
        fillDoubles(buf.data, F * H * W, value);
        return;
    }
    for (std::uint64_t f = 0; f < F; ++f)
        for (std::uint64_t y = 0; y < H; ++y) {
            double* row = buf.data + f * buf.strides[0] + y * buf.strides[1];
            fillDoubles(row, W, value);
        }
}

// The tile-local pass: every raster job resolves its own tile into the frame
// buffer; the jobs are spread over the workers by the dynamic loop.
Err runTileLocalPass(WorkerPool pool, const FrameRasterInputs& in, NdArray* frame_buffer, FrameStats& stats) noexcept {
    const FrameGeometry& geo = *in.geometry;
    const RasterPlan& plan = geo.raster_plan;
    if (plan.job_count == 0) return Err::Ok;
    RasterContext ctx;
    ctx.io = pool.io;
    ctx.params = RasterFrameParams{in.config->background_value, in.camera->sub_sample, in.camera->pixels_x,
                                   in.camera->pixels_y, in.field_count};
    ctx.stats = &stats;
    ctx.refs = plan.refs;
    ctx.jobs = plan.jobs;
    ctx.mesh_preps = geo.mesh_preps;
    ctx.mesh_prep_extras = geo.mesh_prep_extras;
    ctx.mesh_prep_extra_count = geo.mesh_count;
    ctx.frame_buffer = frame_buffer;
    ctx.field_count = in.field_count;
    ctx.worker_count = pool.worker_count;
    KAVRI_TRY(allocZeroed(*in.frame_arena, pool.worker_count, &ctx.workers));
    DynamicBody body = runJobsTileLocalNoStats;
    if (in.config->report_mode == ReportMode::frame_stats) body = runJobsTileLocalFrameStats;
    if (in.config->report_mode == ReportMode::full_stats) body = runJobsTileLocalFullStats;
    return parallelForDynamic(pool, &ctx, body, plan.job_count, rasterChunkSize(plan.job_count, pool.worker_count));
}

}  // namespace

Err rasterFrame(WorkerPool pool, const FrameRasterInputs& in, NdArray* frame_buffer, FrameStats& stats,
                FrameSummary& summary) noexcept {
    const std::int64_t t0 = monoNowNs();
    NdArray buf;
    KAVRI_TRY(chooseFrameBuffer(in, &buf));
    fillPlane(buf, in.config->background_value);
    *frame_buffer = buf;
    const std::int64_t t1 = monoNowNs();
    summary.setup_frame_buff_ns = static_cast<double>(t1 - t0);
    summary.raster_workers_requested = static_cast<std::uint16_t>(pool.worker_count);
    summary.raster_workers_used = 0;
    Err e = Err::Ok;
    if (in.geometry->has_raster_plan && in.config->buffer_mode == BufferMode::tile_local)
        e = runTileLocalPass(pool, in, frame_buffer, stats);
    summary.raster_loop_ns = static_cast<double>(monoNowNs() - t1);
    return e;
}

}  // namespace kavri
