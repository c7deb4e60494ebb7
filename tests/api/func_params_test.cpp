// The function-shader parameter array a mesh import builds: the six common
// values, then the block of the selected builtin at positions 0.., and for
// the checkerboard the two colours the import fills in. Validation reads
// exactly the selected block.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "api/mesh_record.h"
#include "api/validate.h"
#include "core/alloc.h"
#include "scene.h"

using namespace kavri;

namespace {

// The C block of each builtin and its length.
struct BlockOf {
    std::uint32_t builtin;
    double* (*block)(KavriMesh&);
    int length;  // values the caller supplies
};

const BlockOf kBlocks[] = {
    {KAVRI_FUNC_CONSTANT, [](KavriMesh& m) { return m.constant_params; }, 4},
    {KAVRI_FUNC_LINEAR, [](KavriMesh& m) { return m.linear_params; }, 12},
    {KAVRI_FUNC_QUADRATIC, [](KavriMesh& m) { return m.quadratic_params; }, 24},
    {KAVRI_FUNC_SINUSOID, [](KavriMesh& m) { return m.sinusoid_params; }, 14},
    {KAVRI_FUNC_SINUSOID_FAST, [](KavriMesh& m) { return m.sinusoid_params; }, 14},
    {KAVRI_FUNC_CHECKERBOARD, [](KavriMesh& m) { return m.checkerboard_params; }, 2},
    {KAVRI_FUNC_SMOOTH_WAVES, [](KavriMesh& m) { return m.smooth_waves_params; }, 1},
    {KAVRI_FUNC_NORMAL_SHADE, [](KavriMesh& m) { return m.normal_shade_params; }, 8},
    {KAVRI_FUNC_RAISED_COSINE_GRID, [](KavriMesh& m) { return m.raised_cosine_grid_params; }, 6},
};

// Every parameter field of the record gets a distinct value: a wrong
// block, or a block read from the wrong offset, shows up as a wrong value.
void markAllBlocks(KavriMesh& m) {
    for (int k = 0; k < 6; ++k) m.func_shader_params[k] = 1.0 + k;
    for (int b = 0; b < 9; ++b) {
        if (b == KAVRI_FUNC_SINUSOID_FAST) continue;  // shares the sinusoid block
        double* p = kBlocks[b].block(m);
        for (int k = 0; k < kBlocks[b].length; ++k) p[k] = 100.0 * (b + 1) + k + 1;
    }
}

MeshView importOne(const kavri_test::Scene& s, Arena& arena) {
    MeshView* v = nullptr;
    EXPECT_EQ(importMeshes(arena, &s.mesh, 1, &v), Err::Ok);
    return v ? *v : MeshView{};
}

TEST(FuncParams, SelectedBlockAtPositionZero) {
    for (const BlockOf& b : kBlocks) {
        kavri_test::Scene s;
        s.useFunction(b.builtin);
        markAllBlocks(s.mesh);
        Arena arena;
        MeshView v = importOne(s, arena);
        EXPECT_EQ(static_cast<std::uint32_t>(v.func.builtin), b.builtin);
        for (int k = 0; k < 6; ++k) EXPECT_EQ(v.func.common[k], 1.0 + k) << "common " << k;
        const double* src = b.block(s.mesh);
        for (int k = 0; k < b.length; ++k) EXPECT_EQ(v.func.block[k], src[k]) << "builtin " << b.builtin << " p" << k;
        if (b.builtin == KAVRI_FUNC_CHECKERBOARD) {
            const double colours[6] = {0, 0, 0, 1, 1, 1};  // p2..p4 black, p5..p7 white
            for (int k = 0; k < 6; ++k) EXPECT_EQ(v.func.block[2 + k], colours[k]) << "checkerboard p" << 2 + k;
        } else {
            for (int k = b.length; k < kFuncMaxBlock; ++k)
                EXPECT_EQ(v.func.block[k], 0.0) << "builtin " << b.builtin << " p" << k;
        }
    }
}

// A non-finite value at the last position of the selected block is refused;
// one in any other builtin's block is never read.
TEST(FuncParams, ValidationReadsExactlyTheSelectedBlock) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (const BlockOf& sel : kBlocks) {
        for (const BlockOf& other : kBlocks) {
            kavri_test::Scene s;
            s.useFunction(sel.builtin);
            double* p = other.block(s.mesh);
            const double keep = p[other.length - 1];
            p[other.length - 1] = nan;
            Arena arena;
            MeshView v = importOne(s, arena);
            const bool same_block = other.block(s.mesh) == sel.block(s.mesh);
            EXPECT_EQ(validateFuncShaderParams(v.func.builtin, v.func),
                      same_block ? Err::InvalidFuncShaderParams : Err::Ok)
                << "selected " << sel.builtin << ", NaN in the block of " << other.builtin;
            p[other.length - 1] = keep;
        }
    }
}

TEST(FuncParams, RangeRulesOnTheirPositions) {
    struct Rule {
        std::uint32_t builtin;
        int position;
        double value;
        Err expected;
    };
    const Rule rules[] = {
        {KAVRI_FUNC_SMOOTH_WAVES, 0, 0.0, Err::InvalidFuncShaderParams},
        {KAVRI_FUNC_SMOOTH_WAVES, 0, -1.0, Err::InvalidFuncShaderParams},
        {KAVRI_FUNC_SMOOTH_WAVES, 0, 1e-300, Err::Ok},
        {KAVRI_FUNC_RAISED_COSINE_GRID, 2, 0.0, Err::InvalidFuncShaderParams},
        {KAVRI_FUNC_RAISED_COSINE_GRID, 3, 0.0, Err::InvalidFuncShaderParams},
        {KAVRI_FUNC_RAISED_COSINE_GRID, 2, -2.0, Err::Ok},
        {KAVRI_FUNC_RAISED_COSINE_GRID, 0, 0.0, Err::Ok},
        {KAVRI_FUNC_RAISED_COSINE_GRID, 4, 0.0, Err::Ok},
        {KAVRI_FUNC_CHECKERBOARD, 1, std::numeric_limits<double>::infinity(), Err::InvalidFuncShaderParams},
    };
    for (const Rule& r : rules) {
        kavri_test::Scene s;
        s.useFunction(r.builtin);
        kBlocks[r.builtin].block(s.mesh)[r.position] = r.value;
        Arena arena;
        MeshView v = importOne(s, arena);
        EXPECT_EQ(validateFuncShaderParams(v.func.builtin, v.func), r.expected)
            << "builtin " << r.builtin << " p" << r.position << " = " << r.value;
    }
    // The common transform: scales finite and non-zero, the rest finite.
    const double bad[] = {0.0, std::numeric_limits<double>::quiet_NaN()};
    for (int k = 0; k < 6; ++k) {
        for (double x : bad) {
            kavri_test::Scene s;
            s.useFunction(KAVRI_FUNC_CONSTANT);
            s.mesh.func_shader_params[k] = x;
            Arena arena;
            MeshView v = importOne(s, arena);
            const bool refused = k < 2 || x != 0.0;
            EXPECT_EQ(validateFuncShaderParams(v.func.builtin, v.func),
                      refused ? Err::InvalidFuncShaderParams : Err::Ok)
                << "common " << k << " = " << x;
        }
    }
}

}  // namespace
