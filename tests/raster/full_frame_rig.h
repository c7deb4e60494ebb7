// One frame of caller meshes through the geometry and raster stages on one
// worker, the way a render call runs them, keeping the frame's statistics
// record and its image for the test to read.
#pragma once

#include <cstdint>
#include <vector>

#include "api/import_camera.h"
#include "api/mesh_record.h"
#include "api/render_config.h"
#include "camera/render_camera.h"
#include "frame_stage_inputs.h"
#include "kavri.h"
#include "render/run_render.h"

namespace kavri {

struct FullFrameRig {
    Arena call_arena{gpa()};
    Arena frame_arena{gpa()};
    MeshView* views = nullptr;
    RenderMesh* meshes = nullptr;
    CameraRecord cam_rec;
    RenderCamera cam;
    bool cam_built = false;
    RenderConfig cfg;
    FrameGeometry geo;
    FrameStats stats;
    FrameSummary summary;
    std::vector<double> image;  // [fields, pixels_y, pixels_x]
    std::uint64_t fields = 1;

    FullFrameRig() = default;
    FullFrameRig(const FullFrameRig&) = delete;
    FullFrameRig& operator=(const FullFrameRig&) = delete;
    ~FullFrameRig() {
        freeFrameStatsBuffers(cfg.report_mode, stats);
        if (cam_built) freeRenderCamera(cam);
    }

    // Imports the inputs and renders frame 0 of the first camera.
    Err run(const std::vector<KavriMesh>& ms, const KavriCamera& kc, const KavriRenderOptions& o,
            std::uint64_t field_count = 1) {
        fields = field_count;
        KAVRI_TRY(importMeshes(call_arena, ms.data(), ms.size(), &views));
        KAVRI_TRY(importCamera(kc, &cam_rec));
        KAVRI_TRY(importRenderOptions(call_arena, &o, &cfg));
        KAVRI_TRY(buildRenderCamera(cam_rec, &cam));
        cam_built = true;
        KAVRI_TRY(buildRenderMeshes(call_arena, views, ms.size(), &meshes));
        const FrameGeometryInputs in = geometryInputs(cam, cfg, meshes, ms.size());
        const WorkerPool one{nullptr, 1};
        KAVRI_TRY(prepareFrameGeometry(frame_arena, one, in, geo, stats, summary));
        image.assign(fields * cam.pixels_y * cam.pixels_x, 0.0);
        NdArray storage;
        KAVRI_TRY(makeNdView(image.data(), {fields, cam.pixels_y, cam.pixels_x}, &storage));
        FrameRasterInputs rin = rasterInputs(cam, cfg, geo, frame_arena);
        rin.field_count = std::uint8_t(fields);
        rin.target.slot_storage = &storage;
        NdArray fb;
        return rasterFrame(one, rin, &fb, stats, summary);
    }

    const StatsPlane& plane(int p) const { return stats.planes[p]; }
    // Cell (row, col) of a sub-pixel plane, or channel ch of the normals.
    double at(int p, std::uint64_t row, std::uint64_t col, std::uint64_t ch = 0) const {
        const NdArray& m = stats.planes[p].map;
        if (m.ndim == 3) return m.data[ch * m.strides[0] + row * m.strides[1] + col];
        return m.data[row * m.strides[0] + col];
    }
    std::uint64_t subRows() const { return std::uint64_t(cam.pixels_y) * cam.sub_sample; }
    std::uint64_t subCols() const { return std::uint64_t(cam.pixels_x) * cam.sub_sample; }
};

}  // namespace kavri
