/*
 * Rasterizes claimed frames and writes their images and reports, either on the calling thread
 * alone or split between it and one saver thread. In the split form renderIntoSlot waits for a
 * free slot, rasterizes for it and marks it ready; saveThreadMain claims it, saves it and frees it
 * again. Once the saver runs, slot states, stop and first_error change only under the pipeline's
 * mutex, while a slot's contents belong to the side that last claimed it. For that form
 * setupRenderGroup comes before the first batch and stopSavePipeline after the last.
 */
#include "render/save_pipeline.h"

#include <cstring>
#include <new>

#include "api/validate.h"
#include "core/batch.h"
#include "geometry/frame_geometry.h"
#include "output/frame_report.h"
#include "raster/raster_frame.h"

namespace kavri {

namespace {

// Allocated by setupRenderGroup and owned by the saver thread once that has started. report_io is
// a copy; what the pointers refer to has to outlive the join in stopSavePipeline.
struct SaverThreadArg {
    TaskPool* io;
    ReportIo report_io;
    FramePipeline* pipeline;
    const RenderConfig* config;
    const ImageOutputOps* image_ops;
};

Err saveImages(const ImageOutputOps& ops, const RenderConfig& cfg, const DirHandle& dir, std::uint64_t camera,
               std::uint64_t frame, const NdArray& image) noexcept {
    return ops.save(dir, camera, frame, static_cast<std::uint32_t>(image.shape[0]), image,
                    modeChannels(cfg.image_mode), cfg.image_save_options, cfg.image_save_option_count,
                    cfg.output_name_format);
}

// The result holds the addresses of cfg, stats and summary, so it may not outlive them; both
// callers hand it straight to writeFrameReport.
FrameReportArgs reportArgs(const ReportIo& io, const RenderConfig& cfg, std::uint16_t tile_edge, const RenderCamera* cam,
                           std::uint64_t ci, std::uint64_t fi, std::uint64_t cc, DirHandle dir,
                           std::string_view dir_name, FrameStats& stats, const FrameSummary& summary,
                           std::uint64_t nodes, ElementTotals totals, double mean_npe) noexcept {
    return FrameReportArgs{io,     &cfg,     tile_edge, cam,   ci,         fi,  cc,           dir, dir_name,
                           &stats, &summary, nodes, totals.elements, totals.visible, mean_npe};
}

// Copies the image into the caller's buffer at [camera, frame]: each plane
// is first set to the background, then the image's rows go to its top-left
// corner (a smaller camera leaves a background border right and below).
Err copyToOutput(const FrameJob& job, const NdArray& image) noexcept {
    if (!job.output) return Err::NoResult;
    const NdArray& out = *job.output;
    // An index outside the buffer is an error, but differing plane, row and column counts are cut
    // to the smaller one. Output planes past the image's last one are left unwritten.
    if (job.camera_index >= out.shape[0] || job.frame_index >= out.shape[1]) return Err::InvalidOutputBuff;
    const std::uint64_t planes = image.shape[0] < out.shape[2] ? image.shape[0] : out.shape[2];
    const std::uint64_t rows = image.shape[1] < out.shape[3] ? image.shape[1] : out.shape[3];
    const std::uint64_t cols = image.shape[2] < out.shape[4] ? image.shape[2] : out.shape[4];
    const double bg = job.config->background_value;
    // The fills run up to the row and plane strides, so rows and planes must lie back to back.
    // With strides 6 and 24 and a 3 by 5 image, each row copies 5 values and fills 1, and the last
    // fill covers 24 - 18 = 6 values, the fourth row.
    const std::uint64_t out_w = out.strides[3];
    for (std::uint64_t f = 0; f < planes; ++f) {
        double* plane = out.data + out.offset(job.camera_index, job.frame_index, f);
        for (std::uint64_t y = 0; y < rows; ++y) {
            const double* src = image.data + f * image.strides[0] + y * image.strides[1];
            double* dst = plane + y * out_w;
            if (image.strides[2] == 1) {
                std::memcpy(dst, src, cols * sizeof(double));
            } else {
                for (std::uint64_t x = 0; x < cols; ++x) dst[x] = src[x * image.strides[2]];
            }
            fillDoubles(dst + cols, out_w - cols, bg);
        }
        fillDoubles(plane + rows * out_w, out.strides[2] - rows * out_w, bg);
    }
    return Err::Ok;
}

// The first slot in the given state, or null; the caller holds the mutex.
FrameSlot* findSlotLocked(FramePipeline& p, FrameSlotState state) noexcept {
    // Takes the lowest index, not the oldest frame: if slot 1 became ready before slot 0, slot 0
    // can still be saved first.
    for (std::uint64_t i = 0; i < p.slot_count; ++i)
        if (p.slots[i].state == state) return &p.slots[i];
    return nullptr;
}

// The statistics are freed under the same lock that frees the slot, so a renderer cannot claim it
// while its old buffers are being released.
void releaseFrameSlot(FramePipeline& p, const RenderConfig& cfg, FrameSlot& slot) noexcept {
    std::lock_guard<std::mutex> lk(p.mutex);
    freeFrameStatsBuffers(cfg.report_mode, slot.stats);
    slot.state = FrameSlotState::free;
    p.freed_cond.notify_one();
}

// Keeps the first error, with 0 meaning none. Both conditions are woken because a renderer waiting
// for a free slot would otherwise sleep on after the saver has exited.
void failSavePipeline(FramePipeline& p, Err e) noexcept {
    std::lock_guard<std::mutex> lk(p.mutex);
    if (p.first_error == 0) p.first_error = static_cast<std::uint16_t>(e);
    p.stop = true;
    p.ready_cond.notify_all();
    p.freed_cond.notify_all();
}

Err saveSlot(const SaverThreadArg& a, FrameSlot& slot) noexcept {
    const RenderConfig& cfg = *a.config;
    const std::int64_t t0 = monoNowNs();
    Arena arena(gpa());
    NdArray image;
    KAVRI_TRY(a.image_ops->to_image(arena, cfg.image_mode, slot.frame_view, &image));
    KAVRI_TRY(saveImages(*a.image_ops, cfg, slot.output_dir, slot.camera_index, slot.frame_index, image));
    const std::int64_t t1 = monoNowNs();
    FrameSummary& s = slot.summary;
    s.save_frame_ns = static_cast<double>(t1 - t0);
    s.active_frame_ns = s.geometry_ns + s.elem_tile_overlap_ns + s.raster_loop_ns + s.save_frame_ns;
    // Counted from the job's start, so it includes the wait for a slot and the time spent ready,
    // which the sum of stages above leaves out.
    s.frame_latency_ns = static_cast<double>(t1 - slot.start_time.ns);
    return writeFrameReport(reportArgs(a.report_io, cfg, slot.tile_edge, slot.camera, slot.camera_index, slot.frame_index,
                                       slot.camera_count, slot.output_dir, slot.output_dir_name, slot.stats,
                                       slot.summary, slot.total_nodes, slot.element_totals,
                                       slot.mean_nodes_per_element));
}

void saveThreadMain(void* p) noexcept {
    const SaverThreadArg a = *static_cast<SaverThreadArg*>(p);
    delete static_cast<SaverThreadArg*>(p);
    FramePipeline& pl = *a.pipeline;
    for (;;) {
        FrameSlot* slot = nullptr;
        {
            std::unique_lock<std::mutex> lk(pl.mutex);
            for (;;) {
                // The order of the tests matters: an error ends the thread even with frames
                // waiting, whereas stop counts only when no slot is ready, so frames already
                // handed over are still saved.
                if (pl.first_error != 0) return;
                slot = findSlotLocked(pl, FrameSlotState::ready);
                if (slot) break;
                if (pl.stop) return;
                pl.ready_cond.wait(lk);
            }
            slot->state = FrameSlotState::saving;
        }
        Err e = saveSlot(a, *slot);
        if (e != Err::Ok) {
            // The failed slot stays saving until the pipeline is stopped.
            failSavePipeline(pl, e);
            return;
        }
        releaseFrameSlot(pl, *a.config, *slot);
    }
}

Err rasterJobFrame(TaskPool* io, std::uint16_t r, FrameJob& job) noexcept {
    FrameRasterInputs in;
    in.camera = job.camera;
    in.config = job.config;
    in.geometry = &job.geometry;
    in.frame_arena = job.frame_arena;
    in.field_count = job.field_count;
    in.target.slot_storage = job.target_slot ? &job.target_slot->frame_buffer : nullptr;
    in.target.output = job.output;
    in.target.render_into_output = job.render_into_output;
    in.target.camera_index = job.camera_index;
    in.target.frame_index = job.frame_index;
    in.cache = job.raster_cache;
    in.pass_scratch = job.pass_scratch;
    in.clock = job.report_io->clock;
    in.last_loop = job.last_of_group;
    return rasterFrame({io, r}, in, &job.frame_buffer, job.stats, job.summary);
}

Err renderIntoSlot(TaskPool* io, std::uint16_t r, GroupRenderState& g, FrameJob& job) noexcept {
    FramePipeline& pl = *g.pipeline;
    FrameSlot* slot = nullptr;
    {
        std::unique_lock<std::mutex> lk(pl.mutex);
        for (;;) {
            // The error belongs to an earlier frame. Without this test the wait could last
            // forever, since a saver that has failed frees no more slots.
            if (pl.first_error != 0) return static_cast<Err>(pl.first_error);
            slot = findSlotLocked(pl, FrameSlotState::free);
            if (slot) break;
            pl.freed_cond.wait(lk);
        }
        slot->state = FrameSlotState::rendering;
    }
    job.target_slot = slot;
    Err e = rasterJobFrame(io, r, job);
    if (e != Err::Ok) {
        releaseFrameSlot(pl, *g.config, *slot);
        return e;
    }
    // Filled without the lock, because a slot in state rendering matches neither side's search.
    // renderFrameBatch destroys the job's frame arena right after this returns, so nothing stored
    // here may point into it.
    slot->start_time = job.start_time;
    slot->started = job.started;
    slot->frame_view = job.frame_buffer;
    slot->camera = job.camera;
    slot->camera_index = job.camera_index;
    slot->frame_index = job.frame_index;
    slot->camera_count = job.camera_count;
    slot->output_dir_name = job.output_dir_name;
    slot->stats = job.stats;
    job.stats.stats_kind = StatsKind::none;  // the planes now belong to the slot
    slot->summary = job.summary;
    slot->total_nodes = job.geometry.total_nodes;
    slot->element_totals = job.geometry.element_totals;
    slot->mean_nodes_per_element = meanNodesPerElement(job.meshes, job.mesh_count);
    slot->output_dir = job.output_dir;
    slot->tile_edge = job.geometry.tile_edge;
    slot->field_count = static_cast<std::uint8_t>(slot->frame_buffer.shape[0]);
    {
        // Changing the state under the mutex also makes the unlocked writes above visible to the
        // saver, so this has to stay the last step.
        std::lock_guard<std::mutex> lk(pl.mutex);
        slot->state = FrameSlotState::ready;
        pl.ready_cond.notify_one();
    }
    return Err::Ok;
}

Err renderInPlace(TaskPool* io, std::uint16_t r, const ImageOutputOps& ops, FrameJob& job) noexcept {
    const RenderConfig& cfg = *job.config;
    KAVRI_TRY(rasterJobFrame(io, r, job));
    const std::int64_t t0 = monoNowNs();
    NdArray image;
    KAVRI_TRY(ops.to_image(*job.frame_arena, cfg.image_mode, job.frame_buffer, &image));
    // With files_and_memory the files come first, so a failed save returns before the copy. The
    // copy is skipped when the raster stage was already told to render into the caller's buffer.
    const SaveStrategy ss = cfg.save_strategy;
    if (ss == SaveStrategy::files || ss == SaveStrategy::files_and_memory)
        KAVRI_TRY(saveImages(ops, cfg, job.output_dir, job.camera_index, job.frame_index, image));
    if ((ss == SaveStrategy::memory || ss == SaveStrategy::files_and_memory) && !job.render_into_output)
        KAVRI_TRY(copyToOutput(job, image));
    const std::int64_t t1 = monoNowNs();
    FrameSummary& s = job.summary;
    s.save_frame_ns = static_cast<double>(t1 - t0);
    s.active_frame_ns = s.setup_frame_buff_ns + s.geometry_ns + s.elem_tile_overlap_ns + s.raster_loop_ns +
                        s.save_frame_ns;
    s.frame_latency_ns = static_cast<double>(monoNowNs() - job.start_time.ns);
    return writeFrameReport(reportArgs(*job.report_io, cfg, job.geometry.tile_edge, job.camera, job.camera_index, job.frame_index,
                                       job.camera_count, job.output_dir, job.output_dir_name, job.stats,
                                       job.summary, job.geometry.total_nodes, job.geometry.element_totals,
                                       meanNodesPerElement(job.meshes, job.mesh_count)));
}

}  // namespace

// A plain mean over meshes, not weighted by element counts: one mesh of 3-node and one of 9-node
// elements give (3 + 9) / 2 = 6. No meshes give 0 instead of 0 / 0.
double meanNodesPerElement(const RenderMesh* meshes, std::uint64_t n) noexcept {
    if (n == 0) return 0;
    double sum = 0;
    for (std::uint64_t m = 0; m < n; ++m) sum += nodesPerElement(meshes[m].view.mesh_type);
    return sum / static_cast<double>(n);
}

void releaseFrameOwner(FrameJob& job) noexcept {
    freeFrameStatsBuffers(job.config->report_mode, job.stats);
    if (job.frame_arena) {
        job.frame_arena->~Arena();
        job.frame_arena = nullptr;
    }
}

Err renderFrameBatch(TaskPool* io, std::uint16_t worker_count, ReportMode report_mode, GroupRenderState* group,
                     const ImageOutputOps& ops, FrameJob* jobs, std::uint64_t n) noexcept {
    const std::uint16_t r = report_mode == ReportMode::full_stats ? 1 : (worker_count > 1 ? worker_count : 1);
    for (std::uint64_t i = 0; i < n; ++i) {
        FrameJob& job = jobs[i];
        Err e = group && group->pipeline ? renderIntoSlot(io, r, *group, job) : renderInPlace(io, r, ops, job);
        // Released before the error is tested, so a failing job is cleaned up too; the jobs after
        // it are not touched.
        releaseFrameOwner(job);
        if (e != Err::Ok) return e;
    }
    return Err::Ok;
}

Err setupRenderGroup(TaskPool* io, Arena& arena, const RenderCamera* cameras, std::uint64_t camera_count,
                     std::uint8_t max_fields, const RenderConfig* config, bool async_save,
                     const ImageOutputOps* image_ops, const ReportIo* report_io, GroupRenderState* st) noexcept {
    st->io = io;
    st->config = config;
    st->arena = &arena;
    st->async_save = async_save;
    st->image_ops = image_ops;
    if (!async_save) return Err::Ok;
    const std::uint64_t s = config->save_frame_buff_count == 0 ? 1 : config->save_frame_buff_count;
    const ImageExtent px = largestImage(cameras, camera_count);
    // One block serves all slots, each sized by the largest camera image: 3 slots of 2 fields at
    // 480 rows by 640 columns take 3 * 2 * 480 * 640 = 1843200 values.
    KAVRI_TRY(createNdArray(arena, {s, max_fields, std::uint64_t{px.pixels_y}, std::uint64_t{px.pixels_x}},
                            &st->slot_buffers));
    st->has_slot_buffers = true;
    KAVRI_TRY(allocArray(arena, s, &st->slots));
    for (std::uint64_t i = 0; i < s; ++i) {
        new (&st->slots[i]) FrameSlot{};
        st->slots[i].frame_buffer = getNdArraySubview(st->slot_buffers, i);
        st->slots[i].field_count = max_fields;
    }
    st->slot_count = s;
    auto* p = new (std::nothrow) FramePipeline;
    if (!p) return Err::OutOfMemory;
    p->slots = st->slots;
    p->slot_count = s;
    auto* arg = new (std::nothrow) SaverThreadArg{io, *report_io, p, config, image_ops};
    if (!arg) {
        delete p;
        return Err::OutOfMemory;
    }
    // The argument passes to the thread only if it starts; on failure both allocations are still
    // owned here. The pipeline is stored in the group state only afterwards, so that state never
    // refers to a deleted one.
    Err e = startThread(saveThreadMain, arg, &st->saver_thread);
    if (e != Err::Ok) {
        delete arg;
        delete p;
        return e;
    }
    st->pipeline = p;
    st->saver_started = true;
    return Err::Ok;
}

// No thread may still be in renderIntoSlot, because the pipeline and its mutex are deleted here. A
// second call finds no pipeline and returns Ok, so an error is reported once.
Err stopSavePipeline(GroupRenderState& g) noexcept {
    if (!g.pipeline) return Err::Ok;
    FramePipeline& p = *g.pipeline;
    {
        std::lock_guard<std::mutex> lk(p.mutex);
        p.stop = true;
        p.ready_cond.notify_all();
        p.freed_cond.notify_all();
    }
    if (g.saver_started) {
        joinThread(g.saver_thread);
        g.saver_started = false;
    }
    const Err e = static_cast<Err>(p.first_error);
    // After an error, slots may still be ready or saving and hold statistics the saver did not
    // release. The join above makes it possible to read them without the lock.
    for (std::uint64_t i = 0; i < g.slot_count; ++i) freeFrameStatsBuffers(g.config->report_mode, g.slots[i].stats);
    delete g.pipeline;
    g.pipeline = nullptr;
    return e;
}

}  // namespace kavri
