#include "render/run_render.h"

#include <new>
#include <string>

#include "core/batch.h"
#include "core/page_populate.h"
#include "geometry/field_scale.h"
#include "geometry/frame_geometry.h"
#include "raster/raster_frame.h"
#include "raster/raster_scratch.h"
#include "render/render_summary.h"
#include "render/save_pipeline.h"

namespace kavri {

namespace {

const ImageOutputOps kLibraryImageOps{};

struct GroupThreadArg {
    RenderGroup group;
    SharedRenderState* shared;
    bool per_frame;
};

// Releases a claim's jobs that were not released on the way (an error in
// the geometry, or jobs after a failed one).
void releaseClaim(FrameJob* jobs, std::uint64_t k) noexcept {
    for (std::uint64_t j = 0; j < k; ++j) releaseFrameOwner(jobs[j]);
}

// Every frame's geometry runs on all workers of the group: its results do
// not depend on the worker count, so only the time changes. A frame's
// latency counts from the start of its geometry. `backing` is the backing of
// the batch arena's pages (see sizeBatchArena), which the first frame's plan
// may still meet in progress.
Err prepareClaimGeometry(const RenderGroup& group, FrameJob* jobs, std::uint64_t k, PagePopulate& backing) noexcept {
    const WorkerPool pool{group.io, group.worker_count > 1 ? group.worker_count : 1u};
    for (std::uint64_t j = 0; j < k; ++j) {
        FrameJob& job = jobs[j];
        if (!job.started) {
            job.start_time = {monoNowNs(), true};
            job.started = true;
        }
        FrameGeometryInputs in;
        in.camera = job.camera;
        in.config = job.config;
        in.meshes = job.meshes;
        in.mesh_count = job.mesh_count;
        in.field_scales = job.field_scales;
        in.field_scale_count = job.field_scale_count;
        in.frame_index = job.frame_index;
        in.stats_planes = job.output_dir.present;
        in.arena_backing = &backing;
        KAVRI_TRY(prepareFrameGeometry(*job.frame_arena, pool, in, job.geometry, job.stats, job.summary));
    }
    return Err::Ok;
}

Err runClaims(const RenderGroup& group, SharedRenderState& sh, GroupRenderState& st, Arena& batch,
              PagePopulate& batch_backing, bool per_frame) noexcept {
    const std::uint64_t nc = sh.camera_count;
    std::uint64_t n = nc;
    if (!per_frame && mulOverflow(nc, sh.frame, &n)) n = UINT64_MAX;
    bool same_size = true;
    for (std::uint64_t c = 1; c < nc; ++c)
        same_size &= sh.cameras[c].pixels_x == sh.cameras[0].pixels_x &&
                     sh.cameras[c].pixels_y == sh.cameras[0].pixels_y;
    const ImageMode im = sh.config.image_mode;
    const bool into_output = sh.output && same_size &&
                             (im == ImageMode::mono || im == ImageMode::rgb || im == ImageMode::fields);
    for (;;) {
        const std::uint64_t first = sh.next_job.fetch_add(sh.batch_size, std::memory_order_relaxed);
        if (first >= n) {
            // Nothing more for this group's workers in the call: they exit
            // while the group winds down.
            if (sh.last_pass && group.io) group.io->requestStop();
            return Err::Ok;
        }
        const std::uint64_t end = n - first < sh.batch_size ? n : first + sh.batch_size;
        const std::uint64_t k = end - first;
        FrameJob* jobs = nullptr;
        KAVRI_TRY(allocArray(batch, k, &jobs));
        Arena* arenas = nullptr;
        KAVRI_TRY(allocArray(batch, k, &arenas));
        for (std::uint64_t j = 0; j < k; ++j) {
            const std::uint64_t number = per_frame ? nc * sh.frame + first + j : first + j;
            FrameJob* job = new (&jobs[j]) FrameJob{};
            job->camera_index = number % nc;
            job->frame_index = number / nc;
            job->camera = &sh.cameras[job->camera_index];
            job->config = &sh.config;
            job->output_dir_name = sh.output_dir_name;
            job->meshes = sh.meshes;
            job->mesh_count = sh.mesh_count;
            job->field_scales = sh.field_scales;
            job->field_scale_count = sh.field_scale_count;
            job->output = sh.output;
            job->output_dir = sh.output_dir;
            job->field_count = sh.max_fields;
            job->camera_count = nc;
            job->render_into_output = into_output;
            job->last_of_group = sh.last_pass && end == n && j + 1 == k;
            job->frame_arena = new (&arenas[j]) Arena(static_cast<Allocator&>(batch));
            job->raster_cache = &st.raster_cache;
            job->pass_scratch = st.pass_scratch;
            job->report_io = &sh.report_io;
        }
        Err e = prepareClaimGeometry(group, jobs, k, batch_backing);
        if (e == Err::Ok && sh.starting) e = sh.starting->started();
        if (e == Err::Ok)
            e = renderFrameBatch(group.io, group.worker_count, sh.config.report_mode, st.pipeline ? &st : nullptr,
                                 *sh.image_ops, jobs, k);
        releaseClaim(jobs, k);
        if (e != Err::Ok) return e;
        batch.reset();
    }
}

// The batch arena holds every frame arena of a claim: sized once for a
// claim of the largest frame, so that the geometry and plan of the call's
// frames lie in huge-page blocks instead of many small fresh blocks. The
// part a claim likely uses is populated by a worker while the geometry
// runs (see PagePopulate), the rest only if a frame writes it.
void sizeBatchArena(const RenderGroup& group, const SharedRenderState& sh, Arena& batch,
                    PagePopulate& ahead) noexcept {
    FrameGeometryBytes frame;
    for (std::uint64_t c = 0; c < sh.camera_count; ++c) {
        const FrameGeometryBytes b =
            frameGeometryBytes(sh.config, sh.cameras[c], sh.meshes, sh.mesh_count, group.worker_count);
        if (b.bound > frame.bound) frame = b;
    }
    std::uint64_t bytes, touch;
    if (frame.bound == 0 || mulOverflow(frame.bound, sh.batch_size, &bytes) ||
        mulOverflow(frame.likely, sh.batch_size, &touch))
        return;
    struct Ahead {
        PagePopulate* populate;
        TaskPool* io;
        std::size_t bytes;  // of the block's start, its header included
    };
    Ahead a{&ahead, group.io, Arena::blockStartBytes(std::size_t(touch))};
    // Only an estimate: where it cannot be had, the arena grows as it goes.
    (void)batch.reserve(
        std::size_t(bytes),
        [](void* ctx, void* block, std::size_t n) noexcept {
            const Ahead& c = *static_cast<const Ahead*>(ctx);
            c.populate->start(c.io, block, n < c.bytes ? n : c.bytes);
        },
        &a);
}

// The raster passes' arena: sized once for a pass of the largest frame on
// the group's raster workers, by a worker that also backs its pages while
// the first frame's geometry runs (beside the worker backing the batch
// arena's), so that the first pass finds its workers' scratch in place and
// the calling thread goes on to the geometry at once. Every pass empties it
// again for the next.
void sizePassScratch(const RenderGroup& group, const SharedRenderState& sh, Arena& scratch,
                     PagePopulate& ahead) noexcept {
    const std::uint64_t workers = sh.config.report_mode == ReportMode::full_stats ? 1 : group.worker_count;
    bool newton_meshes = false;
    for (std::uint64_t m = 0; m < sh.mesh_count; ++m)
        newton_meshes |= newtonMeshType(std::uint8_t(sh.meshes[m].view.mesh_type));
    RasterPassBytes bytes;
    for (std::uint64_t c = 0; c < sh.camera_count; ++c) {
        const RasterPassBytes b = rasterPassSpan(sh.config, sh.cameras[c], sh.max_fields, workers, newton_meshes);
        if (b.bound > bytes.bound) bytes.bound = b.bound;
        if (b.likely > bytes.likely) bytes.likely = b.likely;
    }
    // Only an estimate: where it cannot be had, passes take blocks as they
    // go. Backed as far as the passes likely write it.
    if (bytes.bound != 0 && bytes.bound <= SIZE_MAX)
        ahead.startReserve(group.io, scratch, std::size_t(bytes.bound), std::size_t(bytes.likely));
}

Err runGroupLoop(const RenderGroup& group, SharedRenderState& sh, bool per_frame) noexcept {
    Arena batch(gpa());
    // Declared after the arena: the population ends before its block goes.
    PagePopulate ahead;
    sizeBatchArena(group, sh, batch, ahead);
    Arena pass_scratch(gpa(), std::size_t{1} << 20);
    PagePopulate pass_ahead;
    sizePassScratch(group, sh, pass_scratch, pass_ahead);
    Arena group_arena(gpa());
    GroupRenderState st;
    st.pass_scratch = &pass_scratch;
    const bool async = sh.config.save_strategy == SaveStrategy::files && sh.config.async_save;
    Err e = setupRenderGroup(group.io, group_arena, sh.cameras, sh.camera_count, sh.max_fields, &sh.config, async,
                             sh.image_ops, &sh.report_io, &st);
    if (e != Err::Ok) return e;
    e = runClaims(group, sh, st, batch, ahead, per_frame);
    const Err saver = stopSavePipeline(st);
    releaseFrameWideCache(st.raster_cache);
    return e != Err::Ok ? e : saver;
}

void storeFirstError(SharedRenderState& sh, Err e) noexcept {
    if (e != Err::Ok) sh.first_error->store(e);
}

void groupThreadMain(void* p) noexcept {
    const GroupThreadArg a = *static_cast<GroupThreadArg*>(p);
    delete static_cast<GroupThreadArg*>(p);
    storeFirstError(*a.shared, runGroupLoop(a.group, *a.shared, a.per_frame));
}

Err runPass(const RenderGroup* groups, std::uint16_t count, SharedRenderState& sh, bool per_frame) noexcept {
    FirstErrorSlot slot;
    sh.first_error = &slot;
    sh.next_job.store(0, std::memory_order_relaxed);
    PlatformThread* threads = nullptr;
    KAVRI_TRY(allocZeroed(gpa(), count > 1 ? count - 1u : 0u, &threads));
    Err start_err = Err::Ok;
    std::uint16_t started = 0;
    for (std::uint16_t g = 1; g < count; ++g) {
        auto* arg = new (std::nothrow) GroupThreadArg{groups[g], &sh, per_frame};
        if (!arg) {
            start_err = Err::OutOfMemory;
            break;
        }
        start_err = startThread(groupThreadMain, arg, &threads[g - 1]);
        if (start_err != Err::Ok) {
            delete arg;
            break;
        }
        ++started;
    }
    if (start_err == Err::Ok) storeFirstError(sh, runGroupLoop(groups[0], sh, per_frame));
    for (std::uint16_t i = 0; i < started; ++i) joinThread(threads[i]);
    freeArray(gpa(), threads, count > 1 ? count - 1u : 0u);
    if (start_err != Err::Ok) return start_err;
    return slot.read();
}

// Everything runRender makes, released on every path in reverse order.
struct RenderResources {
    DirHandle dir;
    RenderCamera* cameras = nullptr;
    std::uint64_t camera_count = 0;
    FieldScale* scales = nullptr;
    std::uint64_t scale_count = 0;
    ~RenderResources() {
        freeArray(gpa(), scales, scale_count);
        freeRenderCameras(cameras, camera_count);
        if (dir.present) closeDir(dir);
    }
};

// The workers of a copy of `values` doubles: a small copy is not worth
// waking the pool for.
WorkerPool copyWorkers(WorkerPool pool, std::uint64_t values) noexcept {
    constexpr std::uint64_t kValuesPerWorker = std::uint64_t{1} << 14;
    const std::uint64_t parts = values / kValuesPerWorker;
    if (parts < pool.worker_count) pool.worker_count = parts < 1 ? 1 : parts;
    return pool;
}

// Rows [a, b) of a dense element-major uv array [elements, 2, npe] from the
// mesh's node uvs, every value written once; a node index past the uv rows
// (unchecked input) gets zeros. An element's nodes lie anywhere in the uv
// rows, so the rows of the element kAhead further on are asked for before
// the current one is copied: their loads overlap instead of waiting one by
// one.
void copyElementUVs(const MeshView& v, NdArray& eu, std::uint64_t a, std::uint64_t b) noexcept {
    constexpr std::uint64_t kAhead = 16;
    const std::uint64_t npe = v.connectivity.cols, uv_rows = v.uvs.shape[0];
    const std::uint64_t* const conn = v.connectivity.data;
    const double* const uvs = v.uvs.data;
    const std::uint64_t us = v.uvs.strides[0], vs = v.uvs.strides[1];
    double* const out = eu.data;
    const std::uint64_t es = eu.strides[0], cs = eu.strides[1], ns = eu.strides[2];
    for (std::uint64_t e = a; e < b; ++e) {
        if (e + kAhead < b) {
            for (std::uint64_t j = 0; j < npe; ++j) {
                const std::uint64_t node = conn[(e + kAhead) * npe + j];
                if (node < uv_rows) {
                    __builtin_prefetch(uvs + node * us);
                    __builtin_prefetch(uvs + node * us + vs);
                }
            }
        }
        for (std::uint64_t j = 0; j < npe; ++j) {
            const std::uint64_t node = conn[e * npe + j];
            const bool known = node < uv_rows;
            out[e * es + j * ns] = known ? uvs[node * us] : 0.0;
            out[e * es + cs + j * ns] = known ? uvs[node * us + vs] : 0.0;
        }
    }
}

}  // namespace

Err buildRenderMeshes(Arena& arena, const MeshView* meshes, std::uint64_t n, RenderMesh** out,
                      WorkerPool pool) noexcept {
    RenderMesh* rm = nullptr;
    KAVRI_TRY(allocArray(arena, n, &rm));
    for (std::uint64_t m = 0; m < n; ++m) {
        RenderMesh* r = new (&rm[m]) RenderMesh{};
        r->view = meshes[m];
        const MeshView& v = meshes[m];
        std::uint64_t values;
        if (mulOverflow(v.nodeCount(), 3, &values)) return Err::OutOfMemory;
        double* coords = nullptr;
        KAVRI_TRY(allocArray(arena, values, &coords));
        // The fresh pages of a large copy are first touched by several
        // workers.
        KAVRI_TRY(parallelForStatic(copyWorkers(pool, values), v.nodeCount(),
                                    [&](std::uint64_t, std::uint64_t a, std::uint64_t b) {
                                        for (std::uint64_t i = a; i < b; ++i)
                                            for (std::uint64_t k = 0; k < 3; ++k) coords[i * 3 + k] = v.coords.at(i, k);
                                    }));
        r->view.coords.data = coords;
        r->view.coords.count = values;
        r->view.coords.cols = 3;
        const bool uvs = isTextureKind(v.shader_kind) || (isFuncKind(v.shader_kind) && v.has_uvs);
        if (!uvs) continue;
        const std::uint64_t npe = v.connectivity.cols;
        KAVRI_TRY(createNdArray(arena, {v.elementCount(), 2, npe}, &r->elem_uvs));
        NdArray& eu = r->elem_uvs;
        KAVRI_TRY(parallelForStatic(copyWorkers(pool, eu.count), v.elementCount(),
                                    [&](std::uint64_t, std::uint64_t a, std::uint64_t b) {
                                        copyElementUVs(v, eu, a, b);
                                    }));
        r->has_elem_uvs = true;
    }
    *out = rm;
    return Err::Ok;
}

Err buildRenderCameras(const CameraRecord* cams, std::uint64_t n, WorkerPool pool, RenderCamera** out) noexcept {
    RenderCamera* rc = nullptr;
    KAVRI_TRY(allocZeroed(gpa(), n, &rc));
    for (std::uint64_t c = 0; c < n; ++c) {
        Err e = buildRenderCamera(cams[c], &rc[c], pool);
        if (e != Err::Ok) {
            freeRenderCameras(rc, n);  // unbuilt records own nothing
            return e;
        }
    }
    *out = rc;
    return Err::Ok;
}

void freeRenderCameras(RenderCamera* cams, std::uint64_t n) noexcept {
    if (!cams) return;
    for (std::uint64_t c = 0; c < n; ++c) freeRenderCamera(cams[c]);
    freeArray(gpa(), cams, n);
}

Err runRenderGroupPerFrame(const RenderGroup& group, SharedRenderState& shared) noexcept {
    return runGroupLoop(group, shared, true);
}

Err runRenderGroupQueue(const RenderGroup& group, SharedRenderState& shared) noexcept {
    return runGroupLoop(group, shared, false);
}

Err runRender(const RunRenderArgs& a) noexcept {
    const RenderConfig& cfg = *a.config;
    RenderResources res;
    if (!a.out_dir.empty()) {
        if (a.starting) KAVRI_TRY(a.starting->started());
        std::string path;
        try {
            path.assign(a.out_dir);
        } catch (...) {
            return Err::OutOfMemory;
        }
        Err e = makePath(path.c_str());
        if (e != Err::Ok && e != Err::PathAlreadyExists) return e;
        KAVRI_TRY(openDir(path.c_str(), &res.dir));
    }
    Arena arena(gpa());
    // The first render group's workers build the cameras' centre tables.
    const WorkerPool pool = a.group_count > 0 ? WorkerPool{a.groups[0].io, a.groups[0].worker_count} : WorkerPool{};
    KAVRI_TRY(buildRenderCameras(a.cameras, a.camera_count, pool, &res.cameras));
    res.camera_count = a.camera_count;
    RenderMesh* meshes = nullptr;
    KAVRI_TRY(buildRenderMeshes(arena, a.meshes, a.mesh_count, &meshes, pool));
    KAVRI_TRY(allocZeroed(gpa(), a.mesh_count, &res.scales));
    res.scale_count = a.mesh_count;
    for (std::uint64_t m = 0; m < a.mesh_count; ++m)
        if (a.meshes[m].shader_kind == ShaderKind::nodal_fields && a.meshes[m].scale_over == ScaleOver::all_frames)
            res.scales[m] = computeFieldScale(a.meshes[m], {true, 0});

    RenderTimes times;
    times.call_start_ns = a.start_ns;
    times.setup_end_ns = monoNowNs();
    times.dispatch_start_ns = monoNowNs();
    std::uint64_t total_elements = 0;
    for (std::uint64_t m = 0; m < a.mesh_count; ++m) total_elements += a.meshes[m].elementCount();

    SharedRenderState sh;
    sh.cameras = res.cameras;
    sh.camera_count = a.camera_count;
    sh.config = cfg;
    sh.output_dir_name = a.out_dir;
    sh.meshes = meshes;
    sh.mesh_count = a.mesh_count;
    sh.field_scales = res.scales;
    sh.field_scale_count = a.mesh_count;
    sh.output = a.output;
    sh.total_elements = total_elements;
    sh.output_dir = res.dir;
    sh.max_fields = a.max_mesh_fields;
    sh.image_ops = a.image_ops ? a.image_ops : &kLibraryImageOps;
    sh.report_io = a.report_io;
    sh.starting = a.starting;
    if (cfg.render_mode == RenderMode::frame_by_frame) {
        for (std::uint64_t f = 0; f < a.max_frames; ++f) {
            sh.frame = f;
            sh.last_pass = f + 1 == a.max_frames;
            KAVRI_TRY(runPass(a.groups, a.group_count, sh, true));
        }
    } else {
        sh.frame = a.max_frames;
        sh.last_pass = true;
        KAVRI_TRY(runPass(a.groups, a.group_count, sh, false));
    }
    times.dispatch_end_ns = monoNowNs();
    if (a.starting) KAVRI_TRY(a.starting->started());
    if (cfg.report_mode != ReportMode::none) {
        char buf[1024];
        TextWriter w(a.report_io.out_fd, buf, sizeof buf);
        KAVRI_TRY(writeRenderSummary(w, cfg, res.cameras, a.camera_count, a.max_frames, times));
    }
    return Err::Ok;
}

}  // namespace kavri
