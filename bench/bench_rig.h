// One caller mesh, camera and options imported and built the way kavriRaster
// builds them, once per benchmark: the render mesh, the render camera, the
// configuration and a task pool for the stages that follow.
#pragma once

#include <cstdint>
#include <string>

#include "api/import_camera.h"
#include "api/mesh_record.h"
#include "api/render_config.h"
#include "camera/render_camera.h"
#include "core/task_pool.h"
#include "raster/raster_frame.h"
#include "frame/render_mesh.h"
#include "kavri.h"

namespace kavri_bench {

struct ImportedFrame {
    kavri::Arena call_arena;
    kavri::MeshView* views = nullptr;
    kavri::RenderMesh mesh;
    kavri::CameraRecord cam_rec;
    kavri::RenderCamera cam;
    bool cam_built = false;
    kavri::RenderConfig cfg;
    kavri::TaskPool pool;
    std::uint16_t workers = 1;
    std::string error;  // "" or the step that failed: "import", "camera" or "pool"

    ImportedFrame(const KavriMesh& km, const KavriCamera& kc, const KavriRenderOptions& o, std::uint16_t threads)
        : workers(threads) {
        using kavri::Err;
        if (kavri::importMeshes(call_arena, &km, 1, &views) != Err::Ok ||
            kavri::importCamera(kc, &cam_rec) != Err::Ok ||
            kavri::importRenderOptions(call_arena, &o, &cfg) != Err::Ok) {
            error = "import";
            return;
        }
        mesh.view = views[0];
        if (kavri::buildRenderCamera(cam_rec, &cam) != Err::Ok) {
            error = "camera";
            return;
        }
        cam_built = true;
        if (pool.start(std::uint16_t(threads - 1)) != Err::Ok) {
            error = "pool";
            return;
        }
    }
    ~ImportedFrame() {
        pool.shutdown();
        if (cam_built) kavri::freeRenderCamera(cam);
    }
    ImportedFrame(const ImportedFrame&) = delete;
    ImportedFrame& operator=(const ImportedFrame&) = delete;

    // The raster stage's inputs for one prepared frame of this camera,
    // rendered into `storage` (one field), with the group's frame-wide
    // buffer `cache` when there is one.
    kavri::FrameRasterInputs rasterInputs(kavri::Allocator& frame_arena, const kavri::FrameGeometry& geo,
                                          const kavri::NdArray& storage,
                                          kavri::FrameWideCache* cache = nullptr) const {
        kavri::FrameRasterInputs rin;
        rin.camera = &cam;
        rin.config = &cfg;
        rin.geometry = &geo;
        rin.frame_arena = &frame_arena;
        rin.field_count = 1;
        rin.target.slot_storage = &storage;
        rin.cache = cache;
        return rin;
    }
};

}  // namespace kavri_bench
