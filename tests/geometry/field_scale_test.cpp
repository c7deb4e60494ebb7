// The data range of nodal-field meshes by scale strategy and scope.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "core/task_pool.h"
#include "geometry/field_scale.h"

namespace kavri {
namespace {

struct ScaleCase {
    const char* name;
    ScaleStrategy strategy;
    bool all_frames;
    std::uint64_t frame;
    double bounds[2];
    double offset, range;
};

TEST(FieldScale, ByStrategyAndScope) {
    // Two frames of three nodes with one field: frame 0 has a NaN first.
    const std::vector<double> values = {NAN, 4.0, -1.0, /* frame 1 */ 7.0, 7.0, 7.0};
    MeshView mesh;
    mesh.shader_kind = ShaderKind::nodal_fields;
    ASSERT_EQ(makeNdView<const double>(values.data(), {2, 3, 1}, &mesh.nodal_fields), Err::Ok);
    const ScaleCase cases[] = {
        {"raw", ScaleStrategy::raw, false, 0, {0, 0}, 0.0, 1.0},
        {"min_max skips a leading NaN", ScaleStrategy::min_max, false, 0, {0, 0}, -1.0, 5.0},
        {"constant frame has range 1", ScaleStrategy::min_max_to_range, false, 1, {0, 0}, 7.0, 1.0},
        {"frame past the end is the last", ScaleStrategy::min_max, false, 9, {0, 0}, 7.0, 1.0},
        {"all frames pooled", ScaleStrategy::min_max, true, 0, {0, 0}, -1.0, 8.0},
        {"fixed range", ScaleStrategy::fixed_range, false, 0, {2.0, 6.0}, 2.0, 4.0},
        {"fixed range without width", ScaleStrategy::fixed_range, false, 0, {3.0, 3.0}, 3.0, 1.0},
    };
    for (const ScaleCase& c : cases) {
        SCOPED_TRACE(c.name);
        mesh.mapping.scale_strategy = c.strategy;
        mesh.mapping.scale_min = c.bounds[0];
        mesh.mapping.scale_max = c.bounds[1];
        const FieldScale fs = computeFieldScale(mesh, {c.all_frames, c.frame});
        EXPECT_TRUE(fs.present);
        EXPECT_EQ(fs.offset, c.offset);
        EXPECT_EQ(fs.range, c.range);
    }
    mesh.shader_kind = ShaderKind::func_mono;
    EXPECT_FALSE(computeFieldScale(mesh, {}).present);
}

TEST(FieldScale, SameRangeOnAnyNumberOfWorkers) {
    // Three frames of 20,000 nodes with two fields, strided through a wider
    // array: runs of NaN (a whole first block among them), both zeros and
    // ties at the extremes, so that the first of equal values decides.
    const std::uint64_t frames = 3, nodes = 20000, fields = 2;
    std::vector<double> values(frames * nodes * fields * 2);
    std::mt19937_64 rng(5);
    std::uniform_real_distribution<double> v(-3, 3);
    for (double& x : values) x = std::round(v(rng) * 4) / 4;
    for (std::uint64_t i = 0; i < 2 * fields * 9000; ++i) values[i] = NAN;
    for (std::uint64_t i = 0; i < values.size(); i += 37) values[i] = (i / 37) % 2 ? 0.0 : -0.0;
    MeshView mesh;
    mesh.shader_kind = ShaderKind::nodal_fields;
    mesh.mapping.scale_strategy = ScaleStrategy::min_max;
    ASSERT_EQ(makeNdView<const double>(values.data(), {frames, nodes, 2 * fields}, &mesh.nodal_fields), Err::Ok);
    mesh.nodal_fields.shape[2] = fields;
    mesh.nodal_fields.strides[2] = 2;
    TaskPool pool;
    ASSERT_EQ(pool.start(6), Err::Ok);
    for (const FieldScaleScope scope : {FieldScaleScope{false, 0}, FieldScaleScope{false, 2}, FieldScaleScope{true, 0}}) {
        const FieldScale one = computeFieldScale(mesh, scope);
        for (std::uint64_t w : {2, 7}) {
            const FieldScale many = computeFieldScale(mesh, scope, WorkerPool{&pool, w});
            EXPECT_EQ(std::memcmp(&one.offset, &many.offset, sizeof one.offset), 0) << w;
            EXPECT_EQ(std::memcmp(&one.range, &many.range, sizeof one.range), 0) << w;
        }
    }
}

}  // namespace
}  // namespace kavri
