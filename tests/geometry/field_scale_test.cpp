// The data range of nodal-field meshes by scale strategy and scope.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "core/task_pool.h"
#include "geometry/field_scale.h"
#include "geometry/node_ops.h"
#include "geometry_test_util.h"

namespace kavri {
namespace {

using kavri_geo_test::downCamera;
using kavri_geo_test::OwnedCamera;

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

TEST(FieldScale, OneFieldRangeIsTheValueByValueRange) {
    // The range of one field's values over a node range is RunningRange::add
    // taken value by value, bit for bit: leading NaNs, NaNs only (each with
    // its own payload), zeros of both signs at either end (the first of
    // equal values stays), infinities, one value and none, the field strided
    // through a wider array.
    auto nan = [](std::uint64_t payload) { return std::bit_cast<double>(0x7ff8000000000000ull | payload); };
    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<std::vector<double>> sequences = {
        {nan(1), nan(2), 3.0, -1.0, 5.0, nan(3), 2.0},
        {nan(1), nan(2), nan(3)},
        {-0.0, 1.0, 0.0, 2.0},
        {0.0, -0.0, -0.0, nan(4)},
        {-1.0, 0.0, -0.0, -2.0},
        {2.0, -inf, inf, 1.0, nan(5), -inf},
        {nan(6), -0.0},
        {4.5},
        {},
    };
    for (std::size_t c = 0; c < sequences.size(); ++c) {
        const std::vector<double>& seq = sequences[c];
        for (const std::uint64_t stride : {1, 3}) {
            SCOPED_TRACE(testing::Message() << "sequence " << c << " stride " << stride);
            const std::uint64_t n = seq.size() + 2;  // one node before and after the range
            std::vector<double> values(2 * n * stride, 99.0);
            for (std::size_t i = 0; i < seq.size(); ++i) values[(n + 1 + i) * stride] = seq[i];  // frame 1
            MeshView mesh;
            mesh.shader_kind = ShaderKind::nodal_fields;
            ASSERT_EQ(makeNdView<const double>(values.data(), {2, n, 1}, &mesh.nodal_fields), Err::Ok);
            mesh.nodal_fields.strides[0] = n * stride, mesh.nodal_fields.strides[1] = stride;
            RunningRange want;
            for (const double v : seq) want.add(v);
            const RunningRange got = frameFieldRange(mesh, 1, 1, 1 + seq.size());
            EXPECT_EQ(got.seen, want.seen);
            EXPECT_EQ(std::bit_cast<std::uint64_t>(got.lo), std::bit_cast<std::uint64_t>(want.lo));
            EXPECT_EQ(std::bit_cast<std::uint64_t>(got.hi), std::bit_cast<std::uint64_t>(want.hi));
        }
    }
}

// Three frames of 20,000 nodes with two fields, strided through a wider
// array: runs of NaN (a whole first block among them), and positive values
// but for zeros of both signs at the low end, so that the first of equal
// values decides the sign of the offset.
struct TrickyFields {
    static constexpr std::uint64_t frames = 3, nodes = 20000, fields = 2;
    std::vector<double> values = std::vector<double>(frames * nodes * fields * 2);
    std::vector<double> coords = std::vector<double>(nodes * 3, 0.0);
    MeshView mesh;
    bool ok = false;
    TrickyFields() {
        std::mt19937_64 rng(5);
        std::uniform_real_distribution<double> v(-3, 3);
        for (double& x : values) x = 0.25 + std::fabs(std::round(v(rng) * 4) / 4);
        for (std::uint64_t i = 0; i < 2 * fields * 9000; ++i) values[i] = NAN;
        for (std::uint64_t i = 0; i < values.size(); i += 37) values[i] = (i / 74) % 2 ? 0.0 : -0.0;
        mesh.mesh_type = MeshType::tri3;
        mesh.coords = {coords.data(), coords.size(), nodes, 3};
        mesh.shader_kind = ShaderKind::nodal_fields;
        mesh.mapping.scale_strategy = ScaleStrategy::min_max;
        ok = makeNdView<const double>(values.data(), {frames, nodes, 2 * fields}, &mesh.nodal_fields) == Err::Ok;
        mesh.nodal_fields.shape[2] = fields;
        mesh.nodal_fields.strides[2] = 2;
    }
};

bool sameScale(const FieldScale& a, const FieldScale& b) {
    return a.present == b.present && std::memcmp(&a.offset, &b.offset, sizeof a.offset) == 0 &&
           std::memcmp(&a.range, &b.range, sizeof a.range) == 0;
}

TEST(FieldScale, SameRangeOnAnyNumberOfWorkers) {
    TrickyFields t;
    ASSERT_TRUE(t.ok);
    TaskPool pool;
    ASSERT_EQ(pool.start(6), Err::Ok);
    for (const FieldScaleScope scope : {FieldScaleScope{false, 0}, FieldScaleScope{false, 2}, FieldScaleScope{true, 0}}) {
        const FieldScale one = computeFieldScale(t.mesh, scope);
        for (std::uint64_t w : {2, 7}) EXPECT_TRUE(sameScale(one, computeFieldScale(t.mesh, scope, WorkerPool{&pool, w}))) << w;
    }
}

TEST(FieldScale, NodePassScanGivesTheFramesScale) {
    // The node pass of a frame makes the same field scale as the scan of
    // that frame on its own, on any number of workers, frames past the last
    // taking the last.
    TrickyFields t;
    ASSERT_TRUE(t.ok);
    ASSERT_TRUE(fieldScaleScansValues(t.mesh));
    OwnedCamera oc(downCamera(64, 48, 2.0, false));
    ASSERT_TRUE(oc.ok);
    TaskPool pool;
    ASSERT_EQ(pool.start(6), Err::Ok);
    for (const std::uint64_t frame : {0, 1, 2, 5}) {
        const FieldScale expected = computeFieldScale(t.mesh, FieldScaleScope{false, frame});
        for (std::uint64_t w : {1, 2, 7}) {
            Arena a;
            NodeArrays nodes;
            ASSERT_EQ(allocNodeArrays(a, t.mesh, &nodes), Err::Ok);
            FieldScale fs;
            ASSERT_EQ(runNodeOps(WorkerPool{&pool, w}, oc.cam, t.mesh, frame, nodes, &fs), Err::Ok);
            EXPECT_TRUE(sameScale(expected, fs)) << "frame " << frame << " workers " << w;
        }
    }
}

}  // namespace
}  // namespace kavri
