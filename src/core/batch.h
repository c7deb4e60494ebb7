// The eight-lane batch: two four-wide vectors of doubles (lanes 0-3, 4-7)
// under an eight-flag lane mask. Built on GCC vector extensions so the same
// source compiles to AVX2 or to baseline SSE2 with identical results: every
// operation is a separately rounded IEEE operation, fma() is the only fused
// one.
#pragma once

#include <cmath>
#include <cstdint>

namespace kavri {

typedef double V4d __attribute__((vector_size(32)));
typedef std::int64_t V4i __attribute__((vector_size(32)));

// Eight live flags; bit k = lane k.
struct LaneMask {
    std::uint8_t bits = 0;
    constexpr bool test(int k) const noexcept { return (bits >> k) & 1u; }
    constexpr bool any() const noexcept { return bits != 0; }
    constexpr bool all() const noexcept { return bits == 0xff; }
    constexpr int count() const noexcept { return __builtin_popcount(bits); }
    friend constexpr LaneMask operator&(LaneMask a, LaneMask b) noexcept { return {std::uint8_t(a.bits & b.bits)}; }
    friend constexpr LaneMask operator|(LaneMask a, LaneMask b) noexcept { return {std::uint8_t(a.bits | b.bits)}; }
    friend constexpr LaneMask operator~(LaneMask a) noexcept { return {std::uint8_t(~a.bits)}; }
    friend constexpr bool operator==(LaneMask a, LaneMask b) noexcept { return a.bits == b.bits; }
};

struct F64x8 {
    V4d lo, hi;

    static F64x8 splat(double v) noexcept { return {V4d{v, v, v, v}, V4d{v, v, v, v}}; }
    static F64x8 load(const double* p) noexcept {
        F64x8 r;
        __builtin_memcpy(&r.lo, p, 32);
        __builtin_memcpy(&r.hi, p + 4, 32);
        return r;
    }
    void store(double* p) const noexcept {
        __builtin_memcpy(p, &lo, 32);
        __builtin_memcpy(p + 4, &hi, 32);
    }
    double operator[](int k) const noexcept { return k < 4 ? lo[k] : hi[k - 4]; }
    void set(int k, double v) noexcept {
        if (k < 4) lo[k] = v; else hi[k - 4] = v;
    }

    friend F64x8 operator+(F64x8 a, F64x8 b) noexcept { return {a.lo + b.lo, a.hi + b.hi}; }
    friend F64x8 operator-(F64x8 a, F64x8 b) noexcept { return {a.lo - b.lo, a.hi - b.hi}; }
    friend F64x8 operator*(F64x8 a, F64x8 b) noexcept { return {a.lo * b.lo, a.hi * b.hi}; }
    friend F64x8 operator/(F64x8 a, F64x8 b) noexcept { return {a.lo / b.lo, a.hi / b.hi}; }
    friend F64x8 operator-(F64x8 a) noexcept { return {-a.lo, -a.hi}; }
    F64x8& operator+=(F64x8 b) noexcept { return *this = *this + b; }
    F64x8& operator-=(F64x8 b) noexcept { return *this = *this - b; }
    F64x8& operator*=(F64x8 b) noexcept { return *this = *this * b; }
};

namespace batch_detail {
inline LaneMask fromCmp(V4i lo, V4i hi) noexcept {
    unsigned m = 0;
    for (int k = 0; k < 4; ++k) m |= (lo[k] != 0 ? 1u : 0u) << k;
    for (int k = 0; k < 4; ++k) m |= (hi[k] != 0 ? 1u : 0u) << (k + 4);
    return {static_cast<std::uint8_t>(m)};
}
inline V4i maskHalf(LaneMask m, int base) noexcept {
    return V4i{m.test(base) ? -1 : 0, m.test(base + 1) ? -1 : 0, m.test(base + 2) ? -1 : 0,
               m.test(base + 3) ? -1 : 0};
}
}  // namespace batch_detail

inline LaneMask cmpLt(F64x8 a, F64x8 b) noexcept { return batch_detail::fromCmp(a.lo < b.lo, a.hi < b.hi); }
inline LaneMask cmpLe(F64x8 a, F64x8 b) noexcept { return batch_detail::fromCmp(a.lo <= b.lo, a.hi <= b.hi); }
inline LaneMask cmpGt(F64x8 a, F64x8 b) noexcept { return batch_detail::fromCmp(a.lo > b.lo, a.hi > b.hi); }
inline LaneMask cmpGe(F64x8 a, F64x8 b) noexcept { return batch_detail::fromCmp(a.lo >= b.lo, a.hi >= b.hi); }
inline LaneMask cmpEq(F64x8 a, F64x8 b) noexcept { return batch_detail::fromCmp(a.lo == b.lo, a.hi == b.hi); }
// Lanes whose value is not NaN and not infinite.
inline LaneMask isFinite(F64x8 a) noexcept {
    F64x8 d = a - a;  // 0 for finite lanes, NaN otherwise
    return batch_detail::fromCmp(d.lo == d.lo, d.hi == d.hi);
}

// m ? a : b, lane by lane.
inline F64x8 select(LaneMask m, F64x8 a, F64x8 b) noexcept {
    V4i ml = batch_detail::maskHalf(m, 0), mh = batch_detail::maskHalf(m, 4);
    return {ml ? a.lo : b.lo, mh ? a.hi : b.hi};
}

// Fused a*b + c in every lane (one rounding).
inline F64x8 fma(F64x8 a, F64x8 b, F64x8 c) noexcept {
    F64x8 r;
    for (int k = 0; k < 4; ++k) r.lo[k] = std::fma(a.lo[k], b.lo[k], c.lo[k]);
    for (int k = 0; k < 4; ++k) r.hi[k] = std::fma(a.hi[k], b.hi[k], c.hi[k]);
    return r;
}

inline F64x8 sqrt(F64x8 a) noexcept {
    F64x8 r;
    for (int k = 0; k < 4; ++k) r.lo[k] = __builtin_sqrt(a.lo[k]);
    for (int k = 0; k < 4; ++k) r.hi[k] = __builtin_sqrt(a.hi[k]);
    return r;
}

inline F64x8 abs(F64x8 a) noexcept {
    F64x8 r;
    for (int k = 0; k < 4; ++k) r.lo[k] = __builtin_fabs(a.lo[k]);
    for (int k = 0; k < 4; ++k) r.hi[k] = __builtin_fabs(a.hi[k]);
    return r;
}

// Plain minimum/maximum with the comparison a < b ? a : b (NaN in a gives b).
inline F64x8 min(F64x8 a, F64x8 b) noexcept { return {a.lo < b.lo ? a.lo : b.lo, a.hi < b.hi ? a.hi : b.hi}; }
inline F64x8 max(F64x8 a, F64x8 b) noexcept { return {a.lo > b.lo ? a.lo : b.lo, a.hi > b.hi ? a.hi : b.hi}; }

// Minimum/maximum ignoring NaN: when one operand is NaN the other is returned.
inline double fminNan(double a, double b) noexcept {
    if (a != a) return b;
    if (b != b) return a;
    return b < a ? b : a;
}
inline double fmaxNan(double a, double b) noexcept {
    if (a != a) return b;
    if (b != b) return a;
    return b > a ? b : a;
}

// Running NaN-ignoring range: it starts from the first value it sees, a NaN
// never displaces a number, and it stays (0, 0) when it sees nothing.
struct RunningRange {
    double lo = 0, hi = 0;
    bool seen = false;
    void add(double v) noexcept {
        if (!seen) {
            lo = hi = v;
            seen = true;
        } else {
            lo = fminNan(lo, v);
            hi = fmaxNan(hi, v);
        }
    }
};

// Sets n doubles to v, four at a time (the compiler keeps a plain loop
// scalar at this optimisation level).
inline void fillDoubles(double* p, std::uint64_t n, double v) noexcept {
    const V4d v4 = {v, v, v, v};
    std::uint64_t i = 0;
    for (; i + 4 <= n; i += 4) __builtin_memcpy(p + i, &v4, sizeof v4);
    for (; i < n; ++i) p[i] = v;
}

}  // namespace kavri
