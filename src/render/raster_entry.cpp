// The render entry point: import, thread plan, validation, render.
#include "api/c_export.h"
#include "api/import_camera.h"
#include "api/import_scene.h"
#include "api/mesh_record.h"
#include "api/render_config.h"
#include "api/validate.h"
#include "core/platform_thread.h"
#include "kavri.h"
#include "render/render_groups.h"
#include "render/run_render.h"
#include "render/thread_plan.h"

#include <cstring>

namespace kavri {

// The caller's output buffer as a five-dimensional view over its memory.
// Missing data is refused before the element count is computed: a buffer
// without data but with no zero extent is a null pointer even when the count
// would overflow (or wrap to zero).
static Err wrapOutputBuffer(const KavriOutputBuffer* out, NdArray* view) noexcept {
    const std::uint64_t* d = out->dims;
    if (!out->data && d[0] != 0 && d[1] != 0 && d[2] != 0 && d[3] != 0 && d[4] != 0) return Err::NullPointer;
    return makeNdView(out->data, {d[0], d[1], d[2], d[3], d[4]}, view);
}

// The call in `groups`, which it creates once the thread plan is known.
static Err renderCall(RenderGroupSet& groups, const KavriMesh* meshes, size_t n_meshes, const KavriCamera* cameras,
                      size_t n_cameras, const KavriRenderOptions* options, const char* out_dir,
                      const KavriOutputBuffer* output) noexcept {
    Arena arena;
    ImportedScene sc;
    KAVRI_TRY(importScene(arena, meshes, n_meshes, cameras, n_cameras, options, &sc));
    MeshView* views = sc.meshes;
    CameraRecord* cams = sc.cameras;
    RenderConfig& cfg = sc.config;
    NdArray out_view;
    const NdArray* out_ptr = nullptr;
    if (output) {
        KAVRI_TRY(wrapOutputBuffer(output, &out_view));
        out_ptr = &out_view;
    }
    // An empty directory name means no directory.
    const std::string_view dir = out_dir ? std::string_view(out_dir, std::strlen(out_dir)) : std::string_view();

    const ThreadPlan plan = planThreads(cfg, n_cameras, callFrameCount(views, n_meshes), affinityCpuCount());
    KAVRI_TRY(groups.create(plan));
    const std::int64_t start_ns = monoNowNs();

    // The workers come up while the input is validated and the render sets
    // up; a worker that could not be started fails the call ahead of any
    // other error, and before anything leaves the call (runRender waits for
    // the starts before its first output).
    RenderPlan rp;
    const Err invalid = validateByMode(cams, n_cameras, views, n_meshes, cfg, out_ptr, &rp);
    if (invalid != Err::Ok) {
        KAVRI_TRY(groups.started());
        return invalid;
    }

    RunRenderArgs args;
    args.groups = groups.groups();
    args.group_count = groups.count();
    args.cameras = cams;
    args.camera_count = n_cameras;
    args.meshes = views;
    args.mesh_count = n_meshes;
    args.config = &cfg;
    args.out_dir = dir;
    args.output = out_ptr;
    args.max_frames = rp.max_frames;
    args.max_mesh_fields = rp.max_mesh_fields;
    args.start_ns = start_ns;
    args.starting = &groups;
    const Err rendered = runRender(args);
    KAVRI_TRY(groups.started());
    return rendered;
}

static Err rasterCall(const KavriMesh* meshes, size_t n_meshes, const KavriCamera* cameras, size_t n_cameras,
                      const KavriRenderOptions* options, const char* out_dir,
                      const KavriOutputBuffer* output) noexcept {
    // Declared first: the workers are joined and their stacks unmapped last.
    RenderGroupSet groups;
    Err e;
    {
        // Large buffers freed during the call are kept for its next frames,
        // and the last call's for the next call (within a bound), the rest
        // handed back when the scope closes: once the result is out, the
        // workers are told to stop first, so that they exit while the blocks
        // are handed back instead of after.
        const BlockReuseScope reuse(BlockReuseScope::OnLastClose::retain);
        e = renderCall(groups, meshes, n_meshes, cameras, n_cameras, options, out_dir, output);
        groups.stopWorkers();
    }
    return e;
}

}  // namespace kavri

extern "C" int kavriRaster(const KavriMesh* meshes, size_t n_meshes, const KavriCamera* cameras, size_t n_cameras,
                           const KavriRenderOptions* options, const char* out_dir, const KavriOutputBuffer* output) {
    return kavri::runExport(
        [&] { return kavri::rasterCall(meshes, n_meshes, cameras, n_cameras, options, out_dir, output); });
}
