// The frame level of the geometry stage: the statistics planes of a
// full-statistics frame, their shapes and starting values, their release,
// and none for a frame that writes no statistics files.
#include <gtest/gtest.h>

#include <cmath>

#include "geometry/frame_geometry.h"

namespace kavri {
namespace {

struct PlaneCase {
    int index;
    bool enabled;
    std::uint64_t count;  // elements of the plane when enabled
    double initial;       // NaN: every element is NaN
};

TEST(FrameGeometry, FullStatisticsPlanesByShapeAndStartingValue) {
    // A 5 x 3 camera at two sub-pixels per pixel: sub-pixel planes are
    // 10 x 6, pixel planes 5 x 3 and, with a 3-pixel tile edge, tile planes
    // have 2 x 1 entries; none of these counts is a multiple of four.
    RenderConfig cfg;
    cfg.report_mode = ReportMode::full_stats;
    cfg.buffer_mode = BufferMode::tile_local;
    cfg.diag_iters = cfg.diag_xi = cfg.diag_normals = cfg.diag_occupancy = cfg.diag_tile_timing = true;
    RenderCamera cam;
    cam.pixels_x = 5;
    cam.pixels_y = 3;
    cam.sub_sample = 2;
    FrameGeometryInputs in;
    in.config = &cfg;
    in.camera = &cam;
    Arena frame_arena(gpa());
    FrameGeometry geo;
    FrameStats stats;
    FrameSummary summary;
    ASSERT_EQ(prepareFrameGeometry(frame_arena, WorkerPool{}, in, geo, stats, summary), Err::Ok);
    EXPECT_EQ(geo.tile_edge, 3u);
    ASSERT_EQ(stats.stats_kind, StatsKind::full);
    const PlaneCase cases[] = {
        {0, true, 60, 0.0},   {1, true, 60, NAN},   {2, false, 0, 0.0},   {4, true, 60, 5.0},
        {8, true, 60, NAN},   {13, true, 60, NAN},  {14, true, 15, 0.0},  {15, false, 0, 0.0},
        {16, true, 180, 0.0}, {18, true, 2, 0.0},   {20, false, 0, 0.0},
    };
    for (const PlaneCase& c : cases) {
        SCOPED_TRACE(c.index);
        const StatsPlane& p = stats.planes[c.index];
        ASSERT_EQ(p.enabled, c.enabled);
        if (!c.enabled) continue;
        ASSERT_EQ(p.map.count, c.count);
        for (std::uint64_t k = 0; k < p.map.count; ++k) {
            if (std::isnan(c.initial)) {
                ASSERT_TRUE(std::isnan(p.map.data[k])) << k;
            } else {
                ASSERT_EQ(p.map.data[k], c.initial) << k;
            }
        }
    }
    // Released once: a second call finds the record empty.
    freeFrameStatsBuffers(cfg.report_mode, stats);
    EXPECT_EQ(stats.stats_kind, StatsKind::none);
    EXPECT_FALSE(stats.planes[0].enabled);
    freeFrameStatsBuffers(cfg.report_mode, stats);

    // A frame that writes no files records no planes, only its counters.
    in.stats_planes = false;
    ASSERT_EQ(prepareFrameGeometry(frame_arena, WorkerPool{}, in, geo, stats, summary), Err::Ok);
    EXPECT_EQ(stats.stats_kind, StatsKind::full);
    for (const StatsPlane& p : stats.planes) EXPECT_FALSE(p.enabled);
    freeFrameStatsBuffers(cfg.report_mode, stats);
}

}  // namespace
}  // namespace kavri
