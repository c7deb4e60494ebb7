#include "raster/raster_frame.h"

#include "core/batch.h"
#include "render/job_range.h"

namespace kavri {

namespace {

Err chooseFrameBuffer(FrameJob& job, NdArray* out) noexcept {
    const std::uint64_t F = job.field_count, H = job.camera->pixels_y, W = job.camera->pixels_x;
    if (job.target_slot) {
        // A dense view of the camera's own size at the start of the slot's
        // storage, so the saved frame has the camera's size whatever the
        // largest camera of the call is.
        return makeNdView(job.target_slot->frame_buffer.data, {F, H, W}, out);
    }
    if (job.render_into_output) {
        if (!job.output) return Err::NoResult;
        *out = getNdArraySubview(*job.output, job.camera_index, job.frame_index);
        return Err::Ok;
    }
    return createNdArray(*job.frame_arena, {F, H, W}, out);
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
Err runTileLocalPass(TaskPool* io, FrameJob& job, std::uint16_t worker_count) noexcept {
    const RasterPlan& plan = job.raster_plan;
    if (plan.job_count == 0) return Err::Ok;
    RasterContext ctx;
    ctx.io = io;
    ctx.params = RasterFrameParams{job.config->background_value, job.camera->sub_sample, job.camera->pixels_x,
                                   job.camera->pixels_y, job.field_count};
    ctx.stats = &job.stats;
    ctx.refs = plan.refs;
    ctx.jobs = plan.jobs;
    ctx.frame_buffer = &job.frame_buffer;
    ctx.field_count = job.field_count;
    ctx.worker_count = worker_count;
    KAVRI_TRY(allocZeroed(*job.frame_arena, worker_count, &ctx.workers));
    DynamicBody body = runJobsTileLocalNoStats;
    if (job.config->report_mode == ReportMode::frame_stats) body = runJobsTileLocalFrameStats;
    if (job.config->report_mode == ReportMode::full_stats) body = runJobsTileLocalFullStats;
    return parallelForDynamic({io, worker_count}, &ctx, body, plan.job_count,
                              rasterChunkSize(plan.job_count, worker_count));
}

}  // namespace

Err rasterFrame(Allocator&, TaskPool* io, FrameJob& job, std::uint16_t worker_count) noexcept {
    const std::int64_t t0 = monoNowNs();
    NdArray buf;
    KAVRI_TRY(chooseFrameBuffer(job, &buf));
    fillPlane(buf, job.config->background_value);
    job.frame_buffer = buf;
    const std::int64_t t1 = monoNowNs();
    job.summary.setup_frame_buff_ns = static_cast<double>(t1 - t0);
    job.summary.raster_workers_requested = worker_count;
    job.summary.raster_workers_used = 0;
    Err e = Err::Ok;
    if (job.has_raster_plan && job.config->buffer_mode == BufferMode::tile_local)
        e = runTileLocalPass(io, job, worker_count);
    job.summary.raster_loop_ns = static_cast<double>(monoNowNs() - t1);
    return e;
}

}  // namespace kavri
