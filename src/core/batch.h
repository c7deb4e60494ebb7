// The eight-lane batch: two four-wide vectors of doubles (lanes 0-3, 4-7)
// under an eight-flag lane mask. Built on GCC vector extensions so the same
// source compiles to AVX2 or to baseline SSE2 with identical results: every
// operation is a separately rounded IEEE operation, fma() is the only fused
// one.
#pragma once

#include <immintrin.h>

#include <cmath>
#include <cstdint>

namespace kavri {

typedef double V4d __attribute__((vector_size(32)));
typedef std::int64_t V4i __attribute__((vector_size(32)));
// Four doubles at any 8-byte boundary. Loads and stores through it alias
// doubles only (not the integers and pointers of the records around them),
// so a loop that stores lanes keeps its counts and pointers in registers.
typedef double V4dU __attribute__((vector_size(32), aligned(8)));

// Lane bits of a four-lane comparison result (each lane all ones or all
// zeros): bit k = lane k, one sign-bit gather with AVX.
inline unsigned laneBits(V4i m) noexcept {
#if defined(__AVX__)
    return static_cast<unsigned>(_mm256_movemask_pd(_mm256_castsi256_pd(__m256i(m))));
#else
    unsigned bits = 0;
    for (int k = 0; k < 4; ++k) bits |= (m[k] != 0 ? 1u : 0u) << k;
    return bits;
#endif
}

// The rows a, b, c, d of a 4 x 4 block as its columns: out[k] = {a[k], b[k],
// c[k], d[k]} (values moved, never computed).
[[gnu::always_inline]] inline void transpose4(V4d a, V4d b, V4d c, V4d d, V4d (&out)[4]) noexcept {
    const V4d ab_even = __builtin_shufflevector(a, b, 0, 4, 2, 6), ab_odd = __builtin_shufflevector(a, b, 1, 5, 3, 7);
    const V4d cd_even = __builtin_shufflevector(c, d, 0, 4, 2, 6), cd_odd = __builtin_shufflevector(c, d, 1, 5, 3, 7);
    out[0] = __builtin_shufflevector(ab_even, cd_even, 0, 1, 4, 5);
    out[1] = __builtin_shufflevector(ab_odd, cd_odd, 0, 1, 4, 5);
    out[2] = __builtin_shufflevector(ab_even, cd_even, 2, 3, 6, 7);
    out[3] = __builtin_shufflevector(ab_odd, cd_odd, 2, 3, 6, 7);
}

// |x| of four doubles: the sign bits cleared (NaN payloads kept).
inline V4d absLanes(V4d x) noexcept {
    return __builtin_bit_cast(V4d, __builtin_bit_cast(V4i, x) & V4i{INT64_MAX, INT64_MAX, INT64_MAX, INT64_MAX});
}

// Eight doubles in one vector (one register with 512-bit vectors), and
// their |x| as absLanes's.
typedef double V8d __attribute__((vector_size(64)));
typedef std::int64_t V8i __attribute__((vector_size(64)));
inline V8d absLanes(V8d x) noexcept { return __builtin_bit_cast(V8d, __builtin_bit_cast(V8i, x) & INT64_MAX); }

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
        return {*reinterpret_cast<const V4dU*>(p), *reinterpret_cast<const V4dU*>(p + 4)};
    }
    void store(double* p) const noexcept {
        *reinterpret_cast<V4dU*>(p) = lo;
        *reinterpret_cast<V4dU*>(p + 4) = hi;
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

// The vector mask of an F64x8: lane k is all ones (set) or all zeros (clear),
// as a packed-double comparison produces it. Comparisons, select, blended
// stores and the mask logic stay in vector registers; with AVX each is one
// instruction per four-lane half. `laneMask()` packs it into a LaneMask.
// Every way of making one (comparisons, fromLaneMask, firstLanes, the logic
// operators) keeps each lane all ones or all zeros, which the AVX and the
// baseline forms of select and the stores both rely on.
struct M64x8 {
    V4i lo, hi;

    static M64x8 none() noexcept { return {V4i{0, 0, 0, 0}, V4i{0, 0, 0, 0}}; }
    static M64x8 all() noexcept { return {V4i{-1, -1, -1, -1}, V4i{-1, -1, -1, -1}}; }
    // Lane k set when bit k of m is set.
    static M64x8 fromLaneMask(LaneMask m) noexcept {
        const std::int64_t b = m.bits;
        const V4i v = {b, b, b, b};
        const V4i lo_bits = {1, 2, 4, 8}, hi_bits = {16, 32, 64, 128};
        return {(v & lo_bits) == lo_bits, (v & hi_bits) == hi_bits};
    }
    // Lanes 0 .. count - 1 set (count clamped to 0..8).
    static M64x8 firstLanes(std::int64_t count) noexcept {
        const V4i c = {count, count, count, count};
        return {V4i{0, 1, 2, 3} < c, V4i{4, 5, 6, 7} < c};
    }

    // Bit k = lane k.
    LaneMask laneMask() const noexcept {
#if defined(__AVX__)
        const int m = _mm256_movemask_pd(_mm256_castsi256_pd(__m256i(lo))) |
                      (_mm256_movemask_pd(_mm256_castsi256_pd(__m256i(hi))) << 4);
#else
        const __m128i* l = reinterpret_cast<const __m128i*>(&lo);
        const __m128i* h = reinterpret_cast<const __m128i*>(&hi);
        const int m = _mm_movemask_pd(_mm_castsi128_pd(l[0])) | (_mm_movemask_pd(_mm_castsi128_pd(l[1])) << 2) |
                      (_mm_movemask_pd(_mm_castsi128_pd(h[0])) << 4) | (_mm_movemask_pd(_mm_castsi128_pd(h[1])) << 6);
#endif
        return {static_cast<std::uint8_t>(m)};
    }
    bool any() const noexcept {
#if defined(__AVX__)
        const __m256i x = __m256i(lo | hi);
        return !_mm256_testz_si256(x, x);
#else
        return laneMask().any();
#endif
    }
    bool none_set() const noexcept { return !any(); }
    // Every lane set: one sign-bit test of both halves together.
    bool all_set() const noexcept {
#if defined(__AVX__)
        return _mm256_testc_pd(_mm256_castsi256_pd(__m256i(lo & hi)), _mm256_castsi256_pd(_mm256_set1_epi64x(-1)));
#else
        return laneMask().all();
#endif
    }
    bool test(int k) const noexcept { return (k < 4 ? lo[k] : hi[k - 4]) != 0; }

    friend M64x8 operator&(M64x8 a, M64x8 b) noexcept { return {a.lo & b.lo, a.hi & b.hi}; }
    friend M64x8 operator|(M64x8 a, M64x8 b) noexcept { return {a.lo | b.lo, a.hi | b.hi}; }
    friend M64x8 operator^(M64x8 a, M64x8 b) noexcept { return {a.lo ^ b.lo, a.hi ^ b.hi}; }
    friend M64x8 operator~(M64x8 a) noexcept { return {~a.lo, ~a.hi}; }
    M64x8& operator&=(M64x8 b) noexcept { return *this = *this & b; }
    M64x8& operator|=(M64x8 b) noexcept { return *this = *this | b; }
};

// a & ~b: the lanes of a that are not in b.
inline M64x8 andNot(M64x8 a, M64x8 b) noexcept { return {a.lo & ~b.lo, a.hi & ~b.hi}; }

// Ordered IEEE comparisons lane by lane (false where either lane is NaN);
// != is the unordered one (true where either lane is NaN).
inline M64x8 operator<(F64x8 a, F64x8 b) noexcept { return {a.lo < b.lo, a.hi < b.hi}; }
inline M64x8 operator<=(F64x8 a, F64x8 b) noexcept { return {a.lo <= b.lo, a.hi <= b.hi}; }
inline M64x8 operator>(F64x8 a, F64x8 b) noexcept { return {a.lo > b.lo, a.hi > b.hi}; }
inline M64x8 operator>=(F64x8 a, F64x8 b) noexcept { return {a.lo >= b.lo, a.hi >= b.hi}; }
inline M64x8 operator==(F64x8 a, F64x8 b) noexcept { return {a.lo == b.lo, a.hi == b.hi}; }
inline M64x8 operator!=(F64x8 a, F64x8 b) noexcept { return {a.lo != b.lo, a.hi != b.hi}; }

namespace batch_detail {
inline V4d blendHalf(V4i m, V4d a, V4d b) noexcept {
#if defined(__AVX__)
    return V4d(_mm256_blendv_pd(__m256d(b), __m256d(a), _mm256_castsi256_pd(__m256i(m))));
#else
    typedef std::uint64_t V4u __attribute__((vector_size(32)));
    const V4u r = (V4u(m) & V4u(a)) | (~V4u(m) & V4u(b));
    return V4d(r);
#endif
}
inline void storeHalfMasked(double* p, V4i m, V4d a) noexcept {
#if defined(__AVX__)
    _mm256_maskstore_pd(p, __m256i(m), __m256d(a));
#else
    for (int k = 0; k < 4; ++k)
        if (m[k]) p[k] = a[k];
#endif
}
}  // namespace batch_detail

// m ? a : b, lane by lane.
inline F64x8 select(M64x8 m, F64x8 a, F64x8 b) noexcept {
    return {batch_detail::blendHalf(m.lo, a.lo, b.lo), batch_detail::blendHalf(m.hi, a.hi, b.hi)};
}

// Writes the set lanes of v to p[0..7] and nothing else: a clear lane's
// memory is neither read nor written, so other threads may own it. With AVX
// one masked store per half; on the baseline one scalar store per set lane.
inline void storeMasked(double* p, M64x8 m, F64x8 v) noexcept {
    batch_detail::storeHalfMasked(p, m.lo, v.lo);
    batch_detail::storeHalfMasked(p + 4, m.hi, v.hi);
}

// Full-width blended store into memory the caller owns: p[0..7] receive v in
// the set lanes and keep their value in the others (all eight are read and
// written back).
inline void storeBlend(double* p, M64x8 m, F64x8 v) noexcept {
    select(m, v, F64x8::load(p)).store(p);
}

inline LaneMask cmpLt(F64x8 a, F64x8 b) noexcept { return (a < b).laneMask(); }
inline LaneMask cmpLe(F64x8 a, F64x8 b) noexcept { return (a <= b).laneMask(); }
inline LaneMask cmpGt(F64x8 a, F64x8 b) noexcept { return (a > b).laneMask(); }
inline LaneMask cmpGe(F64x8 a, F64x8 b) noexcept { return (a >= b).laneMask(); }
inline LaneMask cmpEq(F64x8 a, F64x8 b) noexcept { return (a == b).laneMask(); }
// Lanes whose value is not NaN and not infinite.
inline M64x8 finiteLanes(F64x8 a) noexcept {
    const F64x8 d = a - a;  // 0 for finite lanes, NaN otherwise
    return d == d;
}
inline LaneMask isFinite(F64x8 a) noexcept { return finiteLanes(a).laneMask(); }
// True when some lane is NaN (with AVX one unordered comparison of the two
// halves).
inline bool anyNaN(F64x8 a) noexcept {
#if defined(__AVX__)
    return _mm256_movemask_pd(_mm256_cmp_pd(__m256d(a.lo), __m256d(a.hi), _CMP_UNORD_Q)) != 0;
#else
    return (a != a).any();
#endif
}

// Where both operands of a sum or a product are NaN, the processor returns
// the first one (quieted), and which operand is first is the compiler's
// choice. Code that fixes which NaN a result carries uses these.
// The NaN an invalid operation gives (infinity minus infinity, 0 x infinity).
inline constexpr double kDefaultNaN = __builtin_bit_cast(double, 0xfff8000000000000ull);
// a with its quiet bit set: what an operation returns for a NaN operand a.
inline double quietNaN(double a) noexcept {
    return __builtin_bit_cast(double, __builtin_bit_cast(std::uint64_t, a) | 0x0008000000000000ull);
}
// The four lanes summed in pairs: NaN where one of them is (or where
// infinities of both signs meet).
inline double pairwiseSum(V4d s) noexcept { return (s[0] + s[1]) + (s[2] + s[3]); }
// False where no value of p[0 .. n) is NaN: their sum, formed four lanes
// at a time, is a number. True where one is, and where infinities or an
// overflow make the sum NaN.
inline bool mayHoldNaN(const double* p, std::uint64_t n) noexcept {
    V4d s = {0, 0, 0, 0};
    std::uint64_t k = 0;
#pragma GCC unroll 4
    for (; k + 4 <= n; k += 4) s += *reinterpret_cast<const V4dU*>(p + k);
    double t = pairwiseSum(s);
    for (; k < n; ++k) t += p[k];
    return t != t;
}
// The first NaN of the values at(0) .. at(n - 1), quieted, or the default
// NaN where none is NaN.
template <class At>
inline double firstNaN(std::uint64_t n, At&& at) noexcept {
    for (std::uint64_t k = 0; k < n; ++k) {
        const double v = at(k);
        if (v != v) return quietNaN(v);
    }
    return kDefaultNaN;
}

// m ? a : b, lane by lane.
inline F64x8 select(LaneMask m, F64x8 a, F64x8 b) noexcept { return select(M64x8::fromLaneMask(m), a, b); }

// Fused a*b + c in every lane (one rounding).
inline F64x8 fma(F64x8 a, F64x8 b, F64x8 c) noexcept {
#if defined(__FMA__)
    return {V4d(_mm256_fmadd_pd(__m256d(a.lo), __m256d(b.lo), __m256d(c.lo))),
            V4d(_mm256_fmadd_pd(__m256d(a.hi), __m256d(b.hi), __m256d(c.hi)))};
#else
    F64x8 r;
    for (int k = 0; k < 4; ++k) r.lo[k] = std::fma(a.lo[k], b.lo[k], c.lo[k]);
    for (int k = 0; k < 4; ++k) r.hi[k] = std::fma(a.hi[k], b.hi[k], c.hi[k]);
    return r;
#endif
}

// Rounding to an integral value lane by lane, exactly as std::floor and
// std::trunc (NaN and infinities pass through).
inline F64x8 floor(F64x8 a) noexcept {
#if defined(__AVX__)
    return {V4d(_mm256_round_pd(__m256d(a.lo), _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC)),
            V4d(_mm256_round_pd(__m256d(a.hi), _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC))};
#else
    F64x8 r;
    for (int k = 0; k < 4; ++k) r.lo[k] = __builtin_floor(a.lo[k]);
    for (int k = 0; k < 4; ++k) r.hi[k] = __builtin_floor(a.hi[k]);
    return r;
#endif
}
inline F64x8 trunc(F64x8 a) noexcept {
#if defined(__AVX__)
    return {V4d(_mm256_round_pd(__m256d(a.lo), _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC)),
            V4d(_mm256_round_pd(__m256d(a.hi), _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC))};
#else
    F64x8 r;
    for (int k = 0; k < 4; ++k) r.lo[k] = __builtin_trunc(a.lo[k]);
    for (int k = 0; k < 4; ++k) r.hi[k] = __builtin_trunc(a.hi[k]);
    return r;
#endif
}

// The magnitude of mag with the sign bit of sgn, lane by lane (std::copysign).
inline F64x8 copysign(F64x8 mag, F64x8 sgn) noexcept {
    typedef std::uint64_t V4u __attribute__((vector_size(32)));
    const std::uint64_t sb = 0x8000000000000000ull;
    const V4u s = {sb, sb, sb, sb};
    return {V4d((V4u(mag.lo) & ~s) | (V4u(sgn.lo) & s)), V4d((V4u(mag.hi) & ~s) | (V4u(sgn.hi) & s))};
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
// With AVX the processor's minimum and maximum, which are exactly these
// choices (the second operand where the comparison fails: NaN or equal).
inline F64x8 min(F64x8 a, F64x8 b) noexcept {
#if defined(__AVX__)
    return {V4d(_mm256_min_pd(__m256d(a.lo), __m256d(b.lo))), V4d(_mm256_min_pd(__m256d(a.hi), __m256d(b.hi)))};
#else
    return {a.lo < b.lo ? a.lo : b.lo, a.hi < b.hi ? a.hi : b.hi};
#endif
}
inline F64x8 max(F64x8 a, F64x8 b) noexcept {
#if defined(__AVX__)
    return {V4d(_mm256_max_pd(__m256d(a.lo), __m256d(b.lo))), V4d(_mm256_max_pd(__m256d(a.hi), __m256d(b.hi)))};
#else
    return {a.lo > b.lo ? a.lo : b.lo, a.hi > b.hi ? a.hi : b.hi};
#endif
}

// The smallest and the largest of the eight lanes, for lanes without NaN
// (of equal lanes, which one is unspecified).
// The largest and the smallest of four lanes (no NaN among them).
inline double maxOf4(V4d v) noexcept {
    const V4d w = __builtin_shufflevector(v, v, 2, 3, 0, 1);
    const V4d m = v > w ? v : w;
    return m[0] > m[1] ? m[0] : m[1];
}
inline double minOf4(V4d v) noexcept {
    const V4d w = __builtin_shufflevector(v, v, 2, 3, 0, 1);
    const V4d m = v < w ? v : w;
    return m[0] < m[1] ? m[0] : m[1];
}
inline double laneMin(F64x8 a) noexcept {
    const V4d m = a.lo < a.hi ? a.lo : a.hi;
    const double p = m[0] < m[1] ? m[0] : m[1], q = m[2] < m[3] ? m[2] : m[3];
    return p < q ? p : q;
}
inline double laneMax(F64x8 a) noexcept {
    const V4d m = a.lo > a.hi ? a.lo : a.hi;
    const double p = m[0] > m[1] ? m[0] : m[1], q = m[2] > m[3] ? m[2] : m[3];
    return p > q ? p : q;
}

// The same in every lane: the two halves, then pairs of lanes, folded
// with min (Max false) or max (lanes without NaN).
template <bool Max>
inline F64x8 laneFoldSplat(F64x8 a) noexcept {
    auto pick = [](V4d x, V4d y) { return Max ? (x > y ? x : y) : (x < y ? x : y); };
    V4d m = pick(a.lo, a.hi);
    m = pick(m, __builtin_shufflevector(m, m, 2, 3, 0, 1));
    m = pick(m, __builtin_shufflevector(m, m, 1, 0, 3, 2));
    return {m, m};
}
inline F64x8 laneMinSplat(F64x8 a) noexcept { return laneFoldSplat<false>(a); }
inline F64x8 laneMaxSplat(F64x8 a) noexcept { return laneFoldSplat<true>(a); }

// Eight 64-bit integer lanes as two four-wide halves (lanes 0-3, 4-7).
struct I64x8 {
    V4i lo, hi;
    static I64x8 splat(std::int64_t v) noexcept { return {V4i{v, v, v, v}, V4i{v, v, v, v}}; }
    friend I64x8 operator+(const I64x8& a, const I64x8& b) noexcept { return {a.lo + b.lo, a.hi + b.hi}; }
    std::int64_t operator[](int k) const noexcept { return k < 4 ? lo[k] : hi[k - 4]; }
    // Lane k holds lane 0's value plus k.
    bool consecutive() const noexcept {
        const std::int64_t b = lo[0];
        const V4i l = lo - V4i{b, b + 1, b + 2, b + 3}, h = hi - V4i{b + 4, b + 5, b + 6, b + 7};
        const V4i z = l | h;
        return (z[0] | z[1] | z[2] | z[3]) == 0;
    }
};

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
    for (; i + 4 <= n; i += 4) *reinterpret_cast<V4dU*>(p + i) = v4;
    for (; i < n; ++i) p[i] = v;
}

// fillDoubles for large fills that nothing reads soon: the whole cache lines
// of the range are written with non-temporal stores, which go to memory
// without first reading each line into the cache, so the fill moves half
// the bytes; the partial lines at both ends are written as fillDoubles
// does. The stores are weakly ordered until streamFence(), which the caller
// runs once after its fills and before any other thread may read them.
inline void streamDoubles(double* p, std::uint64_t n, double v) noexcept {
    const std::uintptr_t a = reinterpret_cast<std::uintptr_t>(p);
    const std::uint64_t head = ((64 - a % 64) % 64) / sizeof(double);
    if (a % sizeof(double) != 0 || n < head + 8) {
        fillDoubles(p, n, v);
        return;
    }
    fillDoubles(p, head, v);
    const std::uint64_t lines = (n - head) / 8;
    double* q = p + head;
#if defined(__AVX__)
    const __m256d x = _mm256_set1_pd(v);
    for (std::uint64_t k = 0; k < lines; ++k, q += 8) {
        _mm256_stream_pd(q, x);
        _mm256_stream_pd(q + 4, x);
    }
#else
    const __m128d x = _mm_set1_pd(v);
    for (std::uint64_t k = 0; k < lines; ++k, q += 8) {
        _mm_stream_pd(q, x);
        _mm_stream_pd(q + 2, x);
        _mm_stream_pd(q + 4, x);
        _mm_stream_pd(q + 6, x);
    }
#endif
    fillDoubles(q, n - head - lines * 8, v);
}

// Orders the non-temporal stores of streamDoubles before every later store.
inline void streamFence() noexcept { _mm_sfence(); }

}  // namespace kavri
