// f64ToI64 on eight lanes: the same integers as the one-value conversion of
// numconv.h, lane by lane, for every input (NaN, infinities and values
// beyond the range included). Kept apart from numconv.h so that the units
// that convert single values do not read the vector headers.
#pragma once

#include <immintrin.h>

#include <cstdint>
#include <cstring>

#include "core/batch.h"
#include "core/numconv.h"

namespace kavri {

namespace numconv_detail {

typedef std::int32_t V4si __attribute__((vector_size(16)));

// The processor's truncating conversion of four doubles to 32-bit integers
// (lanes outside the 32-bit range give the integer indefinite; the caller
// uses it only for lanes inside).
inline V4si truncateHalf(V4d h) noexcept {
#if defined(__AVX__)
    return V4si(_mm256_cvttpd_epi32(__m256d(h)));
#else
    __m128d a, b;
    std::memcpy(&a, &h, sizeof a);
    std::memcpy(&b, reinterpret_cast<const char*>(&h) + sizeof a, sizeof b);
    return V4si(_mm_unpacklo_epi64(_mm_cvttpd_epi32(a), _mm_cvttpd_epi32(b)));
#endif
}

#if defined(__AVX512F__)
typedef std::int32_t V8si __attribute__((vector_size(32)));
// truncateHalf of eight doubles at once: lanes 0-3 and 4-7 the two halves'
// integers side by side (one conversion of a 512-bit register).
// (The zero-masked form with every lane kept: the plain one leaves its
// pass-through operand undefined, which gcc takes for a read of an
// uninitialised value.)
inline V8si truncateEight(V8d d) noexcept { return V8si(_mm512_maskz_cvttpd_epi32(__mmask8(0xff), __m512d(d))); }
#endif

// Sign extension of four 32-bit integers to 64 bits.
inline V4i widenHalf(V4si t) noexcept {
#if defined(__AVX2__)
    return V4i(_mm256_cvtepi32_epi64(__m128i(t)));
#else
    return __builtin_convertvector(t, V4i);
#endif
}

inline M64x8 inFastRange(F64x8 d) noexcept {
    return (d > F64x8::splat(-2147483649.0)) & (d < F64x8::splat(2147483648.0));
}

inline I64x8 truncateInRange(F64x8 d) noexcept { return {widenHalf(truncateHalf(d.lo)), widenHalf(truncateHalf(d.hi))}; }

[[gnu::cold, gnu::noinline]] inline void f64x8ToI64ByLane(const F64x8* d, I64x8* out, int n) noexcept {
    for (int i = 0; i < n; ++i)
        for (int k = 0; k < 4; ++k) {
            out[i].lo[k] = f64ToI64(d[i].lo[k]);
            out[i].hi[k] = f64ToI64(d[i].hi[k]);
        }
}

}  // namespace numconv_detail

// f64ToI64 of every lane of N batches. When every lane lies strictly
// between -2^31 - 1 and 2^31 (the texel indices and offsets of the
// eight-lane texture paths), four lanes at a time by the truncating
// conversion to 32 bits and a sign extension; otherwise lane by lane with
// f64ToI64.
template <int N>
[[gnu::always_inline]] inline void f64x8ToI64(const F64x8 (&d)[N], I64x8 (&out)[N]) noexcept {
    M64x8 inside = numconv_detail::inFastRange(d[0]);
#pragma GCC unroll 16
    for (int i = 1; i < N; ++i) inside &= numconv_detail::inFastRange(d[i]);
    if (!inside.laneMask().all()) [[unlikely]] {
        numconv_detail::f64x8ToI64ByLane(d, out, N);
        return;
    }
#pragma GCC unroll 16
    for (int i = 0; i < N; ++i) out[i] = numconv_detail::truncateInRange(d[i]);
}

inline I64x8 f64x8ToI64(F64x8 d) noexcept {
    const F64x8 in[1] = {d};
    I64x8 out[1];
    f64x8ToI64(in, out);
    return out[0];
}

// The processor's truncating conversion of one double to a 64-bit integer:
// the value truncated toward zero where it lies in the range, INT64_MIN
// (the integer indefinite) for NaN and every value beyond it. Defined for
// every input, unlike a plain cast; for callers that use the integer only
// where they know the value in range (without that knowledge, f64ToI64).
inline std::int64_t truncatedOf(double v) noexcept { return _mm_cvttsd_si64(_mm_set_sd(v)); }

// biasedIntOf lane by lane (VI: the integer vector of the same lanes).
template <class VI, class VD>
inline VI biasedIntsOf(VD biased) noexcept {
    constexpr std::int64_t kb = __builtin_bit_cast(std::int64_t, kSmallIntBias);
    return __builtin_bit_cast(VI, biased) - kb;
}
// smallIntOf on a vector of doubles: each a double that holds a whole number
// of magnitude below 2^51, the same integers lane by lane.
template <class VI, class VD>
inline VI smallIntsOf(VD v) noexcept {
    return biasedIntsOf<VI>(v + kSmallIntBias);
}
inline V4i smallIntsOf(V4d v) noexcept { return smallIntsOf<V4i>(v); }

}  // namespace kavri
