// Moving node values between rows of four (one node a vector: pixel x,
// pixel y, depth, field value) and the layouts the geometry stage writes:
// the nodes' values one kind a vector.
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

// The other way: the columns x, y, z of four rows of three, as the twelve
// values x0 y0 z0 x1 y1 z1 ... from p (values moved, never computed).
inline void storeRowsOf4x3(V4d x, V4d y, V4d z, double* p) noexcept {
    const V4d a = __builtin_shufflevector(__builtin_shufflevector(x, y, 0, 4, 1, 1), z, 0, 1, 4, 2);  // x0 y0 z0 x1
    const V4d b = __builtin_shufflevector(__builtin_shufflevector(y, z, 1, 5, 2, 2), x, 0, 1, 6, 2);  // y1 z1 x2 y2
    const V4d c = __builtin_shufflevector(__builtin_shufflevector(z, x, 2, 7, 3, 3), y, 0, 1, 7, 2);  // z2 x3 y3 z3
    *reinterpret_cast<V4dU*>(p) = a;
    *reinterpret_cast<V4dU*>(p + 4) = b;
    *reinterpret_cast<V4dU*>(p + 8) = c;
}

}  // namespace kavri
