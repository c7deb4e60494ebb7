// Moving node values between the layouts of the geometry stage: rows of
// three (x y z a node) as the nodes' values one kind a vector.
#pragma once

#include "core/batch.h"

namespace kavri {

// Four rows of three values, twelve in a row from p (x0 y0 z0 x1 y1 z1 ...),
// as their columns x, y, z (values moved, never computed).
inline void columnsOf4x3(const double* p, V4d& x, V4d& y, V4d& z) noexcept {
    const V4d a = *reinterpret_cast<const V4dU*>(p);      // x0 y0 z0 x1
    const V4d b = *reinterpret_cast<const V4dU*>(p + 4);  // y1 z1 x2 y2
    const V4d c = *reinterpret_cast<const V4dU*>(p + 8);  // z2 x3 y3 z3
    x = __builtin_shufflevector(__builtin_shufflevector(a, b, 0, 3, 6, 6), c, 0, 1, 2, 5);
    y = __builtin_shufflevector(__builtin_shufflevector(a, b, 1, 4, 7, 7), c, 0, 1, 2, 6);
    z = __builtin_shufflevector(__builtin_shufflevector(a, b, 2, 5, 5, 5), c, 0, 1, 4, 7);
}

}  // namespace kavri
