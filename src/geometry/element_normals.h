// Node normals of an element type from the transformed node positions: the
// tangent along xi crossed with the tangent along eta, from the constexpr
// derivative tables of the traits.
#pragma once

#include <cmath>

#include "geometry/element_cull.h"

namespace kavri {

struct Vec3 {
    double x, y, z;
};

// Unnormalised normal at node j of an element whose node positions are
// p[i * 3 + c] (i in node order).
template <class E>
inline Vec3 tangentNormal(const double* const* p, int j) noexcept {
    const NodeDerivatives<E>& t = kNodeDerivatives<E>;
    Vec3 a{p[0][0] * t.dxi[j][0], p[0][1] * t.dxi[j][0], p[0][2] * t.dxi[j][0]};
    Vec3 b{p[0][0] * t.deta[j][0], p[0][1] * t.deta[j][0], p[0][2] * t.deta[j][0]};
    for (int i = 1; i < E::kNodes; ++i) {
        a.x += p[i][0] * t.dxi[j][i];
        a.y += p[i][1] * t.dxi[j][i];
        a.z += p[i][2] * t.dxi[j][i];
        b.x += p[i][0] * t.deta[j][i];
        b.y += p[i][1] * t.deta[j][i];
        b.z += p[i][2] * t.deta[j][i];
    }
    return Vec3{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

// n / |n| when |n| > 1e-12, else n unchanged.
inline Vec3 normalised(Vec3 n) noexcept {
    const double len = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
    if (len > 1e-12) return Vec3{n.x / len, n.y / len, n.z / len};
    return n;
}

}  // namespace kavri
