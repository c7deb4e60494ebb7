// One three-node triangle of a nodal-field mesh (node values 0, 1, 2) in a
// raster job of px x px pixels at the frame origin, n sub-pixels per pixel,
// drawn into a frame-wide buffer of the job's size without halo; the box of
// its element reference is set by the test.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "raster/job_range.h"

namespace kavri {

struct OneTriangleJob {
    std::vector<double> nodes;  // x row, y row, z row
    std::vector<double> values{0.0, 1.0, 2.0};
    std::uint64_t side;  // sub-pixels per row of the job and the buffer
    MeshPrep prep;
    RenderCamera cam;
    RasterFrameParams params;
    RasterJob job;
    ElementRef ref;
    Arena arena;
    RasterScratch s;
    GlobalSubpxBuffer buf;

    OneTriangleJob(std::uint8_t type, std::vector<double> xyz, std::uint32_t px, std::uint32_t n, double background)
        : nodes(std::move(xyz)), side(std::uint64_t(px) * n) {
        EXPECT_EQ(makeNdView(nodes.data(), {1, 3, 3}, &prep.elem_coords), Err::Ok);
        prep.mesh_type = type;
        prep.shader_kind = 0;
        EXPECT_EQ(makeNdView(values.data(), {1, 1, 3}, &prep.shader.nodal.values), Err::Ok);
        prep.shader.nodal.scale = 1;
        prep.shader.nodal.offset = 0;
        cam.pixels_x = cam.pixels_y = px;
        cam.sub_sample = n;
        params.camera = &cam;
        job.first_ref = 0;
        job.ref_count = 1;
        job.sample_px[2] = job.sample_px[3] = std::int32_t(px);
        job.sample_sub[2] = job.sample_sub[3] = std::int32_t(side);
        job.core_x1 = job.core_y1 = std::uint16_t(px);
        EXPECT_EQ(allocRasterScratch(arena, 1, side, &s), Err::Ok);
        EXPECT_EQ(allocGlobalSubpxBuffer(background, arena, 1, side, side, 0, 0, &buf), Err::Ok);
        s.values = PlaneSet{buf.data, buf.count, 1, buf.plane_size};
    }
    template <class Stats>
    Err run(Stats& st) {
        FrameWideBuf fw{BufferPlacement{side, 0, 0, 0, 0}};
        return rasterJob<FrameWideBuf, Stats>(params, job, &ref, &prep, nullptr, 0, s, fw, st);
    }
    double at(std::uint64_t col, std::uint64_t row) const { return buf.data[row * side + col]; }
};

}  // namespace kavri
