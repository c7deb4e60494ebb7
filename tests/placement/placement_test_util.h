// Shared helpers of the placement tests: the last-error text, meshes over
// caller coordinates, and an independent camera model.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "kavri.h"
#include "test_basics.h"

// Readable test names for parameters that carry vectors.
inline void PrintTo(const KavriVec3& v, std::ostream* os) { *os << '(' << v.x << ", " << v.y << ", " << v.z << ')'; }

namespace kavri_test {

// The eight corners of the unit cube, x y z per corner.
inline const std::vector<double> kUnitCube = {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0, 0, 0, 1, 1, 0, 1, 0, 1, 1, 1, 1, 1};

// Whether the first n doubles of a and b have the same bits.
inline bool sameBits(const double* a, const double* b, int n = 3) { return std::memcmp(a, b, n * sizeof(double)) == 0; }

// A three-node triangle mesh with a constant function shader over the given
// node coordinates. One element uses the first three nodes (when there are
// three); every other node is referenced by nothing.
struct TestMesh {
    std::vector<double> xyz;
    std::vector<std::uint64_t> connect;
    KavriMesh rec;

    explicit TestMesh(std::vector<double> coords) : xyz(std::move(coords)) {
        std::memset(&rec, 0, sizeof rec);
        if (xyz.size() >= 9) connect = {0, 1, 2};
        rec.mesh_type = 0;
        rec.coords = {xyz.empty() ? nullptr : xyz.data(), xyz.size() / 3, 3};
        rec.connectivity = {connect.empty() ? nullptr : connect.data(), connect.size() / 3, 3};
        rec.shader_tag = 3;  // function shader, constant builtin
        rec.bits = -1;
    }
    TestMesh(const TestMesh& o) : TestMesh(o.xyz) {}
    TestMesh& operator=(const TestMesh&) = delete;
};

inline std::vector<KavriMesh> records(const std::vector<TestMesh>& ms) {
    std::vector<KavriMesh> r;
    for (const TestMesh& m : ms) r.push_back(m.rec);
    return r;
}

// R = Rz(a) Ry(b) Rx(g), row-major, built as a plain matrix product.
struct Mat3 {
    double m[9];
    double operator()(int r, int c) const { return m[r * 3 + c]; }
};

inline Mat3 mul(const Mat3& a, const Mat3& b) {
    Mat3 r{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k) r.m[i * 3 + j] += a(i, k) * b(k, j);
    return r;
}

inline Mat3 rotZYX(double a, double b, double g) {
    const Mat3 rz{{std::cos(a), -std::sin(a), 0, std::sin(a), std::cos(a), 0, 0, 0, 1}};
    const Mat3 ry{{std::cos(b), 0, std::sin(b), 0, 1, 0, -std::sin(b), 0, std::cos(b)}};
    const Mat3 rx{{1, 0, 0, 0, std::cos(g), -std::sin(g), 0, std::sin(g), std::cos(g)}};
    return mul(mul(rz, ry), rx);
}

// Pinhole camera with the axes as the columns of R, looking along -z; image
// x to the right, image y downwards, principal point at the image centre.
struct Pinhole {
    Mat3 R;
    double pos[3];
    double fx, fy, cx, cy;

    // Returns false for a point behind the camera.
    bool project(const double p[3], double* px, double* py) const {
        const double d0 = p[0] - pos[0], d1 = p[1] - pos[1], d2 = p[2] - pos[2];
        const double xc = R(0, 0) * d0 + R(1, 0) * d1 + R(2, 0) * d2;
        const double yc = R(0, 1) * d0 + R(1, 1) * d1 + R(2, 1) * d2;
        const double zc = R(0, 2) * d0 + R(1, 2) * d1 + R(2, 2) * d2;
        const double d = -zc;
        if (!(d > 0)) return false;
        *px = cx + fx * xc / d;
        *py = cy - fy * yc / d;
        return true;
    }
};

}  // namespace kavri_test
