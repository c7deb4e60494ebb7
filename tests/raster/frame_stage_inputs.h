// The inputs of the geometry and raster stages of one frame, and the frames
// of one imported mesh through both (Frames), for the tests that run the two
// stages themselves instead of a render call.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "api/import_camera.h"
#include "api/import_scene.h"
#include "api/render_config.h"
#include "camera/render_camera.h"
#include "core/task_pool.h"
#include "geometry/frame_geometry.h"
#include "raster/raster_frame.h"
#include "render/run_render.h"

namespace kavri {

inline FrameGeometryInputs geometryInputs(const RenderCamera& cam, const RenderConfig& cfg, const RenderMesh* meshes,
                                          std::uint64_t mesh_count) {
    FrameGeometryInputs in;
    in.camera = &cam;
    in.config = &cfg;
    in.meshes = meshes;
    in.mesh_count = mesh_count;
    return in;
}

inline FrameRasterInputs rasterInputs(const RenderCamera& cam, const RenderConfig& cfg, const FrameGeometry& geo,
                                      Allocator& frame_arena) {
    FrameRasterInputs rin;
    rin.camera = &cam;
    rin.config = &cfg;
    rin.geometry = &geo;
    rin.frame_arena = &frame_arena;
    return rin;
}

// Imports and renders frames of one mesh through the geometry and raster
// stages on `threads` workers, each frame over `scratch` (null: without a
// pass arena).
class Frames {
public:
    Frames(const KavriMesh& km, const KavriCamera& kc, const KavriRenderOptions& o, std::uint16_t threads)
        : threads_(threads) {
        EXPECT_EQ(importMeshes(arena_, &km, 1, &views_), Err::Ok);
        EXPECT_EQ(importCamera(kc, &rec_), Err::Ok);
        EXPECT_EQ(importRenderOptions(arena_, &o, &cfg_), Err::Ok);
        EXPECT_EQ(buildRenderMeshes(arena_, views_, 1, &meshes_), Err::Ok);
        EXPECT_EQ(buildRenderCamera(rec_, &cam_), Err::Ok);
        EXPECT_EQ(pool_.start(std::uint16_t(threads - 1)), Err::Ok);
    }
    ~Frames() {
        pool_.shutdown();
        freeRenderCamera(cam_);
    }

    const RenderConfig& config() const { return cfg_; }
    const RenderCamera& camera() const { return cam_; }

    // One frame: the raster stage's error, its image in `image` where it
    // succeeded.
    Err frame(Arena* scratch, FrameStats& stats, FrameSummary& summary, std::vector<double>& image) {
        const WorkerPool wp{&pool_, threads_};
        const FrameGeometryInputs in = geometryInputs(cam_, cfg_, meshes_, 1);
        FrameGeometry geo;
        Arena frame_arena(gpa());
        EXPECT_EQ(prepareFrameGeometry(frame_arena, wp, in, geo, stats, summary), Err::Ok);
        FrameRasterInputs rin = rasterInputs(cam_, cfg_, geo, frame_arena);
        rin.pass_scratch = scratch;
        NdArray fb;
        const Err e = rasterFrame(wp, rin, &fb, stats, summary);
        if (e == Err::Ok) image.assign(fb.data, fb.data + fb.count);
        return e;
    }

    std::vector<double> render(Arena* scratch) {
        FrameStats stats;
        FrameSummary summary;
        std::vector<double> image;
        EXPECT_EQ(frame(scratch, stats, summary, image), Err::Ok);
        EXPECT_FALSE(image.empty());
        // The full statistics' planes (report mode full_stats) are the
        // caller's.
        freeFrameStatsBuffers(cfg_.report_mode, stats);
        return image;
    }

private:
    std::uint16_t threads_;
    Arena arena_{gpa()};
    MeshView* views_ = nullptr;
    CameraRecord rec_;
    RenderConfig cfg_;
    RenderMesh* meshes_ = nullptr;
    RenderCamera cam_;
    TaskPool pool_;
};

}  // namespace kavri
