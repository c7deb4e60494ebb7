// The raster passes over a render group's pass arena: frames are the same
// bytes as over a block of each pass's own, the arena is empty again after
// every pass, and an arena sized by rasterPassBytes holds a whole pass, so
// the frames after the first take no more memory.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "api/import_camera.h"
#include "api/import_scene.h"
#include "api/render_config.h"
#include "camera/render_camera.h"
#include "core/task_pool.h"
#include "frame_stage_inputs.h"
#include "render/run_render.h"
#include "shape_scenes.h"

namespace kavri {
namespace {

using namespace kavri_test;

// The parent of a pass arena: counts the blocks it hands out.
class CountingAllocator final : public Allocator {
public:
    void* allocate(std::size_t bytes, std::size_t align) noexcept override {
        blocks.fetch_add(1, std::memory_order_relaxed);
        return gpa().allocate(bytes, align);
    }
    void release(void* p, std::size_t bytes, std::size_t align) noexcept override { gpa().release(p, bytes, align); }
    std::atomic<std::uint64_t> blocks{0};
};

bool sameBytes(const std::vector<double>& a, const std::vector<double>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

TEST(PassScratch, FramesAreTheSameAndTheSizedArenaHoldsEveryPass) {
    struct Case {
        std::uint32_t buffer, report;
        std::uint16_t threads;
    };
    const Case cases[] = {
        {KAVRI_BUFFER_TILE_LOCAL, KAVRI_REPORT_NONE, 1},
        {KAVRI_BUFFER_TILE_LOCAL, KAVRI_REPORT_NONE, 4},
        {KAVRI_BUFFER_TILE_LOCAL, KAVRI_REPORT_FRAME_STATS, 4},
        {KAVRI_BUFFER_GLOBAL_SUBPX_FULL, KAVRI_REPORT_NONE, 4},
        {KAVRI_BUFFER_GLOBAL_SUBPX_STRIPE, KAVRI_REPORT_NONE, 4},  // several passes a frame
        {KAVRI_BUFFER_GLOBAL_SUBPX_STRIPE, KAVRI_REPORT_FRAME_STATS, 3},
    };
    for (const Case& c : cases)
        for (std::uint32_t type : kAllTypes) {
            SCOPED_TRACE("buffer " + std::to_string(c.buffer) + " report " + std::to_string(c.report) + " threads " +
                         std::to_string(c.threads) + " type " + std::to_string(type));
            ShapeMesh m(type, Kind::nodal);
            Frames frames(m.mesh, shapeCamera(2), smallTileOptions(c.buffer, c.report), c.threads);
            const std::vector<double> own = frames.render(nullptr);

            CountingAllocator parent;
            Arena sized(parent);
            const std::uint64_t bytes = rasterPassBytes(frames.config(), frames.camera(), 1, c.threads);
            ASSERT_GT(bytes, 0u);
            ASSERT_EQ(sized.reserve(std::size_t(bytes)), Err::Ok);
            ASSERT_EQ(parent.blocks.load(), 1u);
            for (int frame = 0; frame < 2; ++frame) {
                EXPECT_TRUE(sameBytes(frames.render(&sized), own)) << "frame " << frame;
                EXPECT_EQ(sized.used(), 0u);
            }
            // The reserved block held every pass: no block after it.
            EXPECT_EQ(parent.blocks.load(), 1u);

            // An arena sized too small (or not at all) grows as the passes
            // go, with the same frames.
            Arena small(gpa(), 4096);
            ASSERT_EQ(small.reserve(1024), Err::Ok);
            EXPECT_TRUE(sameBytes(frames.render(&small), own));
            EXPECT_EQ(small.used(), 0u);
            Arena unsized(gpa());
            EXPECT_TRUE(sameBytes(frames.render(&unsized), own));
        }
}

// A pass lays its workers' scratch out part by part, so that it writes its
// arena only as far as the likely bytes of rasterPassSpan reach: the rest
// of a reserved block keeps what it held (its pages are never cleared),
// whatever the mesh type, lens, point-spread kernel, buffer and report
// mode, and the frames are the same bytes as over a block of the pass's
// own. Without a lens, kernel or Newton-solved mesh the likely bytes are
// well short of the whole.
TEST(PassScratch, PassesWriteTheirArenaOnlyAsFarAsTheLikelyBytes) {
    struct Case {
        std::uint32_t type;
        bool lens, psf;
        std::uint32_t buffer, report;
        std::uint16_t threads;
    };
    const Case cases[] = {
        {KAVRI_MESH_TRI3, false, false, KAVRI_BUFFER_TILE_LOCAL, KAVRI_REPORT_NONE, 4},
        {KAVRI_MESH_TRI3_OPT, false, false, KAVRI_BUFFER_TILE_LOCAL, KAVRI_REPORT_FRAME_STATS, 3},
        {KAVRI_MESH_TRI3, false, true, KAVRI_BUFFER_TILE_LOCAL, KAVRI_REPORT_NONE, 4},
        {KAVRI_MESH_TRI3, true, false, KAVRI_BUFFER_TILE_LOCAL, KAVRI_REPORT_NONE, 4},
        {KAVRI_MESH_TRI3, true, true, KAVRI_BUFFER_GLOBAL_SUBPX_FULL, KAVRI_REPORT_NONE, 2},
        {KAVRI_MESH_TRI6, false, false, KAVRI_BUFFER_TILE_LOCAL, KAVRI_REPORT_NONE, 4},
        {KAVRI_MESH_QUAD4, false, true, KAVRI_BUFFER_TILE_LOCAL, KAVRI_REPORT_FULL_STATS, 1},
        {KAVRI_MESH_QUAD8, true, false, KAVRI_BUFFER_GLOBAL_SUBPX_STRIPE, KAVRI_REPORT_NONE, 3},
        {KAVRI_MESH_QUAD9, true, true, KAVRI_BUFFER_TILE_LOCAL, KAVRI_REPORT_FRAME_STATS, 4},
    };
    constexpr unsigned char kUnwritten = 0xa5;
    for (const Case& c : cases) {
        SCOPED_TRACE("type " + std::to_string(c.type) + " lens " + std::to_string(c.lens) + " psf " +
                     std::to_string(c.psf) + " buffer " + std::to_string(c.buffer) + " report " +
                     std::to_string(c.report));
        ShapeMesh m(c.type, Kind::nodal);
        KavriCamera cam = shapeCamera(2);
        if (c.lens) {
            cam.distortion_model = KAVRI_DISTORT_BROWN_CONRADY;
            cam.k1 = -0.05;
        }
        if (c.psf) {
            cam.psf_type = KAVRI_PSF_GAUSSIAN;
            cam.psf_sigma_x = cam.psf_sigma_y = 0.7;
            cam.psf_radius = 2.0;
        }
        Frames frames(m.mesh, cam, smallTileOptions(c.buffer, c.report), c.threads);
        const std::vector<double> own = frames.render(nullptr);

        const std::uint64_t workers = c.report == KAVRI_REPORT_FULL_STATS ? 1 : c.threads;
        const RasterPassBytes span =
            rasterPassSpan(frames.config(), frames.camera(), 1, workers, newtonMeshType(std::uint8_t(c.type)));
        ASSERT_GT(span.likely, 0u);
        ASSERT_LE(span.likely, span.bound);
        EXPECT_EQ(span.bound, rasterPassBytes(frames.config(), frames.camera(), 1, workers));
        if (!c.lens && !c.psf && !newtonMeshType(std::uint8_t(c.type))) {
            EXPECT_LT(span.likely, span.bound / 3);
        }

        Arena sized(gpa());
        ASSERT_EQ(sized.reserve(std::size_t(span.bound)), Err::Ok);
        const Arena::Span block = sized.firstBlock();
        ASSERT_GE(block.bytes, span.bound);
        std::memset(block.data, kUnwritten, block.bytes);
        for (int frame = 0; frame < 2; ++frame) EXPECT_TRUE(sameBytes(frames.render(&sized), own)) << "frame " << frame;
        const unsigned char* bytes = static_cast<const unsigned char*>(block.data);
        std::uint64_t written_past = 0;
        for (std::uint64_t i = span.likely; i < block.bytes; ++i) written_past += bytes[i] != kUnwritten;
        EXPECT_EQ(written_past, 0u);
    }
}

}  // namespace
}  // namespace kavri
