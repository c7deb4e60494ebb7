// Texel policies: reading one texel, or a run of four adjacent ones, of an
// 8-bit, 16-bit or double texture as doubles, and the eight-lane reads of
// the bilinear and exact filtered paths (pairs8, taps4). Integer texels keep
// their integer values (0..255, 0..65535); nothing is rescaled. Where the
// instruction set has them (AVX2), the eight-lane reads are vector gathers
// that touch no byte outside the texels they return (or outside the array
// they are given); the baseline reads the same texels one by one.
#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "core/batch.h"

#if defined(__AVX2__)
#include <immintrin.h>
#endif

namespace kavri::tex {

template <class T>
struct Texel;

// Four rows of four doubles transposed (row l, column k -> row k, column l).
inline void transpose4(V4d& a, V4d& b, V4d& c, V4d& d) noexcept {
    const V4d t0 = __builtin_shufflevector(a, b, 0, 4, 2, 6);
    const V4d t1 = __builtin_shufflevector(a, b, 1, 5, 3, 7);
    const V4d t2 = __builtin_shufflevector(c, d, 0, 4, 2, 6);
    const V4d t3 = __builtin_shufflevector(c, d, 1, 5, 3, 7);
    a = __builtin_shufflevector(t0, t2, 0, 1, 4, 5);
    b = __builtin_shufflevector(t1, t3, 0, 1, 4, 5);
    c = __builtin_shufflevector(t0, t2, 2, 3, 6, 7);
    d = __builtin_shufflevector(t1, t3, 2, 3, 6, 7);
}

// taps4<Taps>(p, e, t) by four scalar-address runs (the baseline form):
// t[k] lane l receives the texel at e[l] + k, k < Taps.
template <class T, int Taps>
[[gnu::always_inline]] inline void tapsByRuns(const T* data, V4i e, V4d* t) noexcept {
    const T* p[4];
    for (int l = 0; l < 4; ++l) p[l] = data + e[l];
    t[0] = Texel<T>::run4(p[0]);
    t[1] = Texel<T>::run4(p[1]);
    t[2] = Texel<T>::run4(p[2]);
    t[3] = Texel<T>::run4(p[3]);
    transpose4(t[0], t[1], t[2], t[3]);
    if constexpr (Taps == 6) {
        V4d d2 = Texel<T>::run4(p[0] + 2), d3 = Texel<T>::run4(p[1] + 2);
        t[4] = Texel<T>::run4(p[2] + 2);
        t[5] = Texel<T>::run4(p[3] + 2);
        transpose4(d2, d3, t[4], t[5]);  // taps 2..5 per lane: keep 4 and 5
    }
}

// pairs8(p, e, lo, hi): for eight element offsets e[k], lane k of lo and hi
// receives the texels at e[k] and e[k] + 1 (one read of the two).
template <>
struct Texel<double> {
    static double at(const double* p) noexcept { return *p; }
    static V4d run4(const double* p) noexcept {
        V4d v;
        std::memcpy(&v, p, sizeof v);
        return v;
    }
    static void pairs8(const double* p, const I64x8& e, std::int64_t, F64x8& lo, F64x8& hi) noexcept {
#if defined(__AVX2__)
        lo.lo = V4d(_mm256_i64gather_pd(p, __m256i(e.lo), 8));
        lo.hi = V4d(_mm256_i64gather_pd(p, __m256i(e.hi), 8));
        hi.lo = V4d(_mm256_i64gather_pd(p + 1, __m256i(e.lo), 8));
        hi.hi = V4d(_mm256_i64gather_pd(p + 1, __m256i(e.hi), 8));
#else
        typedef double V2d __attribute__((vector_size(16)));
        auto half = [&](V4i ei, V4d& l, V4d& h) __attribute__((always_inline)) {
            V2d a, b, c, d;
            std::memcpy(&a, p + ei[0], sizeof a);
            std::memcpy(&b, p + ei[1], sizeof b);
            std::memcpy(&c, p + ei[2], sizeof c);
            std::memcpy(&d, p + ei[3], sizeof d);
            const V4d ac = __builtin_shufflevector(a, c, 0, 1, 2, 3), bd = __builtin_shufflevector(b, d, 0, 1, 2, 3);
            l = __builtin_shufflevector(ac, bd, 0, 4, 2, 6);
            h = __builtin_shufflevector(ac, bd, 1, 5, 3, 7);
        };
        half(e.lo, lo.lo, hi.lo);
        half(e.hi, lo.hi, hi.hi);
#endif
    }
    template <int Taps>
    [[gnu::always_inline]] static void taps4(const double* data, V4i e, V4d* t) noexcept {
#if defined(__AVX2__)
        for (int k = 0; k < Taps; ++k) t[k] = V4d(_mm256_i64gather_pd(data + k, __m256i(e), 8));
#else
        tapsByRuns<double, Taps>(data, e, t);
#endif
    }
};

// Four adjacent integer texels: widened to 32 bits, then converted (the
// compiler's generic conversion goes lane by lane).
template <class U>
struct IntegerTexel {
    typedef U V4u __attribute__((vector_size(4 * sizeof(U))));
    static double at(const U* p) noexcept { return static_cast<double>(*p); }
    static V4d run4(const U* p) noexcept {
#if defined(__AVX2__)
        __m128i w;
        if constexpr (sizeof(U) == 1) {
            std::int32_t bytes;
            std::memcpy(&bytes, p, sizeof bytes);
            w = _mm_cvtepu8_epi32(_mm_cvtsi32_si128(bytes));
        } else {
            w = _mm_cvtepu16_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
        }
        return reinterpret_cast<V4d>(_mm256_cvtepi32_pd(w));
#else
        V4u v;
        std::memcpy(&v, p, sizeof v);
        return __builtin_convertvector(v, V4d);
#endif
    }
#if defined(__AVX2__)
    // Four 32-bit gathers at the element offsets e (scale: the texel size).
    static __m128i gather4(const U* p, V4i e) noexcept {
        return _mm256_i64gather_epi32(reinterpret_cast<const int*>(p), __m256i(e), sizeof(U));
    }
    // Field k (bits 8k or 16k up) of every 32-bit lane, as doubles.
    template <int K>
    static V4d field(__m128i g) noexcept {
        constexpr int bits = 8 * sizeof(U);
        constexpr int mask = sizeof(U) == 1 ? 0xff : 0xffff;
        if constexpr (K > 0) g = _mm_srli_epi32(g, K * bits);
        if constexpr ((K + 1) * bits < 32) g = _mm_and_si128(g, _mm_set1_epi32(mask));
        return V4d(_mm256_cvtepi32_pd(g));
    }
#endif
    // The two texels of a lane are one 16-bit (8-bit texels) or 32-bit
    // (16-bit texels) read. With AVX2 they are one 32-bit gather per four
    // lanes (8-bit texels: where every read's four bytes lie below `end`,
    // the elements readable from p; otherwise as on the baseline). On the
    // baseline the reads are packed into 64-bit words, split in the vector
    // and converted exactly.
    static void pairs8(const U* p, const I64x8& e, std::int64_t end, F64x8& lo, F64x8& hi) noexcept {
#if defined(__AVX2__)
        const V4i last = {end - 4, end - 4, end - 4, end - 4};
        const __m256i over = __m256i((e.lo > last) | (e.hi > last));
        if (sizeof(U) == 2 || _mm256_testz_si256(over, over)) {
            const __m128i a = gather4(p, e.lo), b = gather4(p, e.hi);
            lo = {field<0>(a), field<0>(b)};
            hi = {field<1>(a), field<1>(b)};
            return;
        }
#else
        (void)end;
#endif
        typedef std::conditional_t<sizeof(U) == 1, std::uint16_t, std::uint32_t> Pair;
        constexpr int bits = 8 * sizeof(U);
        constexpr int per_word = 64 / (2 * bits);  // reads per 64-bit word: 4 or 2
        auto rd = [&](int k) __attribute__((always_inline)) {
            Pair h;
            std::memcpy(&h, p + e[k], sizeof h);
            return std::uint64_t(h);
        };
        typedef std::uint64_t V4q __attribute__((vector_size(32)));
        std::uint64_t q[4] = {0, 0, 0, 0};
#pragma GCC unroll 8
        for (int k = 0; k < 8; ++k) q[k / per_word] |= rd(k) << (2 * bits * (k % per_word));
        // Pairs as 2 x bits-wide fields of 32-bit lanes (u16 texels) or
        // 16-bit lanes (u8 texels), lane k holding read k.
        typedef std::int32_t V8i __attribute__((vector_size(32)));
        V8i lo8, hi8;
        if constexpr (sizeof(U) == 1) {
            typedef std::uint64_t V2q __attribute__((vector_size(16)));
            typedef std::uint16_t V8w __attribute__((vector_size(16)));
            const V8w w = __builtin_bit_cast(V8w, V2q{q[0], q[1]});
            lo8 = __builtin_convertvector(w & std::uint16_t(0xff), V8i);
            hi8 = __builtin_convertvector(w >> 8, V8i);
        } else {
            typedef std::uint32_t V8u __attribute__((vector_size(32)));
            const V8u w = __builtin_bit_cast(V8u, V4q{q[0], q[1], q[2], q[3]});
            lo8 = __builtin_bit_cast(V8i, w & std::uint32_t(0xffff));
            hi8 = __builtin_bit_cast(V8i, w >> 16);
        }
        lo.lo = __builtin_convertvector(__builtin_shufflevector(lo8, lo8, 0, 1, 2, 3), V4d);
        lo.hi = __builtin_convertvector(__builtin_shufflevector(lo8, lo8, 4, 5, 6, 7), V4d);
        hi.lo = __builtin_convertvector(__builtin_shufflevector(hi8, hi8, 0, 1, 2, 3), V4d);
        hi.hi = __builtin_convertvector(__builtin_shufflevector(hi8, hi8, 4, 5, 6, 7), V4d);
    }
    // t[k] lane l: the texel at e[l] + k, k < Taps; every read lies inside
    // the texture's row. With AVX2 one gather per two (16-bit) or four
    // (8-bit) taps; 8-bit taps 4 and 5 are the upper bytes of the read at 2.
    template <int Taps>
    [[gnu::always_inline]] static void taps4(const U* data, V4i e, V4d* t) noexcept {
#if defined(__AVX2__)
        if constexpr (sizeof(U) == 1) {
            const __m128i g = gather4(data, e);
            t[0] = field<0>(g);
            t[1] = field<1>(g);
            t[2] = field<2>(g);
            t[3] = field<3>(g);
            if constexpr (Taps == 6) {
                const __m128i h = gather4(data + 2, e);
                t[4] = field<2>(h);
                t[5] = field<3>(h);
            }
        } else {
            for (int k = 0; k < Taps; k += 2) {
                const __m128i g = gather4(data + k, e);
                t[k] = field<0>(g);
                t[k + 1] = field<1>(g);
            }
        }
#else
        tapsByRuns<U, Taps>(data, e, t);
#endif
    }
};
template <>
struct Texel<std::uint16_t> : IntegerTexel<std::uint16_t> {};
template <>
struct Texel<std::uint8_t> : IntegerTexel<std::uint8_t> {};

}  // namespace kavri::tex
