// The lens model evaluators shared by the lens functions and the geometry
// stage's inline eight-lane paths.
#pragma once

#include <type_traits>

#include "camera/camera_record.h"
#include "core/batch.h"

namespace kavri::lens_eval {

// Arithmetic shared by the scalar (double) and eight-lane (F64x8) paths. The
// model evaluators are written once over T; a constant is broadcast once
// when the evaluator is built, so both paths round identically.

template <class T>
inline T lit(double v) noexcept {
    if constexpr (std::is_same_v<T, double>) return v;
    else return F64x8::splat(v);
}

// Forward value and Jacobian of a lens stage at one point (or eight).
template <class T>
struct Eval {
    T fx, fy;
    T j00, j01, j10, j11;  // dFx/dx, dFx/dy, dFy/dx, dFy/dy
};

// Brown-Conrady: radial k1..k3, tangential p1, p2.
template <class T>
struct BcModel {
    T one, k1, k2, k3, p1, p2;
    T k2x2, k3x3, p1x2, p2x2, p1x6, p2x6;

    explicit BcModel(const BrownConrady& c) noexcept
        : one(lit<T>(1.0)), k1(lit<T>(c.k1)), k2(lit<T>(c.k2)), k3(lit<T>(c.k3)), p1(lit<T>(c.p1)),
          p2(lit<T>(c.p2)), k2x2(lit<T>(c.k2 + c.k2)), k3x3(lit<T>(c.k3 * 3.0)), p1x2(lit<T>(c.p1 + c.p1)),
          p2x2(lit<T>(c.p2 + c.p2)), p1x6(lit<T>(c.p1 * 6.0)), p2x6(lit<T>(c.p2 * 6.0)) {}

    template <bool kJac>
    Eval<T> eval(T x, T y) const noexcept {
        const T r2 = x * x + y * y;
        const T r4 = r2 * r2;
        const T r6 = r2 * r4;
        const T radial = ((one + k1 * r2) + k2 * r4) + k3 * r6;
        Eval<T> e{};
        e.fx = (x * radial + (p1x2 * x) * y) + p2 * (r2 + x * (x + x));
        e.fy = (y * radial + p1 * (r2 + y * (y + y))) + (p2x2 * x) * y;
        if constexpr (kJac) {
            const T rd = (k1 + k2x2 * r2) + k3x3 * r4;  // d radial / d r2
            const T G = rd + rd;
            e.j00 = ((radial + (G * x) * x) + p1x2 * y) + p2x6 * x;
            e.j01 = (p1x2 * x + (G * y) * x) + p2x2 * y;
            e.j10 = (p1x2 * x + (G * x) * y) + p2x2 * y;
            e.j11 = ((radial + (G * y) * y) + p1x6 * y) + p2x2 * x;
        }
        return e;
    }
};

}  // namespace kavri::lens_eval
