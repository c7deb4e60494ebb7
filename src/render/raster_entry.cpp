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

static Err rasterCall(const KavriMesh* meshes, size_t n_meshes, const KavriCamera* cameras, size_t n_cameras,
                      const KavriRenderOptions* options, const char* out_dir,
                      const KavriOutputBuffer* output) noexcept {
    // Large buffers freed during the call are kept for its next frames and
    // handed back when it returns (declared first: closed last).
    const BlockReuseScope reuse;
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
    RenderGroupSet groups;
    KAVRI_TRY(groups.create(plan));
    const std::int64_t start_ns = monoNowNs();

    // The workers come up while the input is validated; a worker that
    // could not be started fails the call ahead of any input error.
    RenderPlan rp;
    const Err invalid = validateByMode(cams, n_cameras, views, n_meshes, cfg, out_ptr, &rp);
    KAVRI_TRY(groups.started());
    KAVRI_TRY(invalid);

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
    return runRender(args);
}

}  // namespace kavri

extern "C" int kavriRaster(const KavriMesh* meshes, size_t n_meshes, const KavriCamera* cameras, size_t n_cameras,
                           const KavriRenderOptions* options, const char* out_dir, const KavriOutputBuffer* output) {
    return kavri::runExport(
        [&] { return kavri::rasterCall(meshes, n_meshes, cameras, n_cameras, options, out_dir, output); });
}
