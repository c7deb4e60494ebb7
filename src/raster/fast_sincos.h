// Branch-free sine and cosine of eight lanes for the `sinusoid_fast` function
// shader: reduction by pi/2 in three fused steps, odd and even polynomials in
// the reduced argument with fused Horner steps, and the quadrant taken from
// the low two bits of the nearest integer to g x 2/pi. The same evaluation
// serves every caller, so an image never depends on how it was requested.
// Within about one unit in the last place of std::sin/std::cos for |g| up to
// 1000; sin(pi/2) is exactly 1 and cos(pi) exactly -1.
#pragma once

#include "core/batch.h"

namespace kavri {

namespace fast_sincos_detail {

struct Reduced {
    F64x8 sin_r, cos_r;  // the two polynomials at the reduced argument
    M64x8 odd;           // bit 0 of the quadrant
    M64x8 q2;            // bit 1 of the quadrant
    M64x8 q12;           // quadrant 1 or 2
};

inline Reduced reduce(F64x8 g) noexcept {
    auto S = [](double v) { return F64x8::splat(v); };
    const F64x8 t = g * S(0.6366197723675814);
    // Nearest integer, halves away from zero; the constant is the largest
    // double below 0.5, so a t just below one half is not carried to 1.
    const F64x8 k = trunc(t + copysign(S(0.49999999999999994), t));
    F64x8 r = fma(-k, S(1.5707963267341256), g);
    r = fma(-k, S(6.077100506506192e-11), r);
    r = fma(-k, S(2.0222662487959506e-21), r);
    const F64x8 r2 = r * r;

    F64x8 p = S(-7.647163731819816e-13);
    p = fma(p, r2, S(1.6059043836821613e-10));
    p = fma(p, r2, S(-2.505210838544172e-08));
    p = fma(p, r2, S(2.7557319223985893e-06));
    p = fma(p, r2, S(-0.0001984126984126984));
    p = fma(p, r2, S(0.008333333333333333));
    p = fma(p, r2, S(-0.16666666666666666));
    Reduced out;
    out.sin_r = fma(r2 * r, p, r);

    F64x8 c = S(4.779477332387385e-14);
    c = fma(c, r2, S(-1.1470745597729725e-11));
    c = fma(c, r2, S(2.08767569878681e-09));
    c = fma(c, r2, S(-2.7557319223985894e-07));
    c = fma(c, r2, S(2.48015873015873e-05));
    c = fma(c, r2, S(-0.001388888888888889));
    c = fma(c, r2, S(0.041666666666666664));
    c = fma(c, r2, S(-0.5));
    c = fma(c, r2, S(1.0));
    out.cos_r = c;

    // The quadrant is the low two bits of k as a signed 64-bit integer, where
    // a k that does not fit (or NaN) counts as -2^63, whose low bits are 0.
    // quad = k - 4 floor(k / 4) is those two bits exactly for every integral
    // k below 2^63 in magnitude (each step is exact), 0 for larger ones
    // (multiples of 4) and NaN for NaN or infinite k, which every test below
    // reads as quadrant 0.
    const F64x8 quad = k - floor(k * S(0.25)) * S(4.0);
    const M64x8 is1 = quad == S(1.0), is2 = quad == S(2.0), is3 = quad == S(3.0);
    out.odd = is1 | is3;
    out.q2 = is2 | is3;
    out.q12 = is1 | is2;
    return out;
}

}  // namespace fast_sincos_detail

inline F64x8 fastSin8(F64x8 g) noexcept {
    const fast_sincos_detail::Reduced q = fast_sincos_detail::reduce(g);
    const F64x8 v = select(q.odd, q.cos_r, q.sin_r);
    return select(q.q2, -v, v);
}

inline F64x8 fastCos8(F64x8 g) noexcept {
    const fast_sincos_detail::Reduced q = fast_sincos_detail::reduce(g);
    const F64x8 v = select(q.odd, q.sin_r, q.cos_r);
    return select(q.q12, -v, v);
}

}  // namespace kavri
