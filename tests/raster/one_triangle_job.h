// One three-node triangle of a nodal-field mesh (node values 0, 1, 2) in a
// raster job of px x px pixels at the frame origin, n sub-pixels per pixel,
// drawn into a frame-wide buffer of the job's size without halo; the box of
// its element reference is set by the test. Given the nodes and node values
// of several elements (nine and three values each), the mesh holds them all
// and the job draws the references the test puts in refs, in order.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "raster/job_range.h"

namespace kavri {

struct OneTriangleJob {
    std::vector<double> nodes;  // x row, y row, z row of each element
    std::vector<double> values;
    std::uint64_t side;  // sub-pixels per row of the job and the buffer
    MeshPrep prep;
    RenderCamera cam;
    RasterFrameParams params;
    RasterJob job;
    ElementRef ref;
    std::vector<ElementRef> refs;  // empty: the job's references start at ref
    Arena arena;
    RasterScratch s;
    GlobalSubpxBuffer buf;

    OneTriangleJob(std::uint8_t type, std::vector<double> xyz, std::uint32_t px, std::uint32_t n, double background,
                   std::vector<double> node_values = {0.0, 1.0, 2.0})
        : nodes(std::move(xyz)), values(std::move(node_values)), side(std::uint64_t(px) * n) {
        EXPECT_EQ(values.size() * 3, nodes.size());
        const std::uint64_t elements = nodes.size() / 9;
        EXPECT_EQ(makeNdView(nodes.data(), {elements, 3, 3}, &prep.elem_coords), Err::Ok);
        prep.mesh_type = type;
        prep.shader_kind = 0;
        EXPECT_EQ(makeNdView(values.data(), {elements, 1, 3}, &prep.shader.nodal.values), Err::Ok);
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
        return rasterJob<FrameWideBuf, Stats>(params, job, refs.empty() ? &ref : refs.data(), &prep, nullptr, 0, s, fw,
                                              st);
    }
    double at(std::uint64_t col, std::uint64_t row) const { return buf.data[row * side + col]; }
};

}  // namespace kavri
