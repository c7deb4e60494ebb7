// The render entry point. It imports and validates its inputs; rendering
// itself is not built yet.
#include "api/c_export.h"
#include "api/import_camera.h"
#include "api/mesh_record.h"
#include "api/render_config.h"
#include "api/validate.h"
#include "kavri.h"

namespace kavri {

// The caller's output buffer as a five-dimensional view over its memory.
static Err wrapOutputBuffer(const KavriOutputBuffer* out, NdArray* view) noexcept {
    const std::uint64_t* d = out->dims;
    KAVRI_TRY(makeNdView(out->data, {d[0], d[1], d[2], d[3], d[4]}, view));
    if (!out->data && view->count > 0) return Err::NullPointer;
    return Err::Ok;
}

static Err rasterCall(const KavriMesh* meshes, size_t n_meshes, const KavriCamera* cameras, size_t n_cameras,
                      const KavriRenderOptions* options, const char*, const KavriOutputBuffer* output) noexcept {
    Arena arena;
    MeshView* views = nullptr;
    KAVRI_TRY(importMeshes(arena, meshes, n_meshes, &views));
    CameraRecord* cams = nullptr;
    KAVRI_TRY(importCameras(arena, cameras, n_cameras, &cams));
    RenderConfig cfg;
    KAVRI_TRY(importRenderOptions(arena, options, &cfg));
    NdArray out_view;
    const NdArray* out_ptr = nullptr;
    if (output) {
        KAVRI_TRY(wrapOutputBuffer(output, &out_view));
        out_ptr = &out_view;
    }
    RenderPlan plan;
    KAVRI_TRY(validateByMode(cams, n_cameras, views, n_meshes, cfg, out_ptr, &plan));
    return Err::Unimplemented;
}

}  // namespace kavri

extern "C" int kavriRaster(const KavriMesh* meshes, size_t n_meshes, const KavriCamera* cameras, size_t n_cameras,
                           const KavriRenderOptions* options, const char* out_dir, const KavriOutputBuffer* output) {
    return kavri::runExport(
        [&] { return kavri::rasterCall(meshes, n_meshes, cameras, n_cameras, options, out_dir, output); });
}
