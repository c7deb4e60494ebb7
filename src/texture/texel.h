// Texel policies: reading one texel, or a run of four adjacent ones, of an
// 8-bit, 16-bit or double texture as doubles. Integer texels keep their
// integer values (0..255, 0..65535); nothing is rescaled.
#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "core/batch.h"
#include "core/numconv_lanes.h"

#if defined(__AVX2__)
#include <immintrin.h>
#endif

namespace kavri::tex {

template <class T>
struct Texel;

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
    static void pairs8(const double* p, const I64x8& e, F64x8& lo, F64x8& hi) noexcept {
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
    // The two texels of a lane are one 16-bit (8-bit texels) or 32-bit
    // (16-bit texels) read; the reads are packed into 64-bit words, split in
    // the vector and converted exactly.
    static void pairs8(const U* p, const I64x8& e, F64x8& lo, F64x8& hi) noexcept {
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
};
template <>
struct Texel<std::uint16_t> : IntegerTexel<std::uint16_t> {};
template <>
struct Texel<std::uint8_t> : IntegerTexel<std::uint8_t> {};

// Sixteen adjacent 8-bit texels of one row, read with one load, from which
// each lane picks its own: where every lane's texels lie within sixteen
// columns of one row, a batch reads each tap row once instead of once per
// lane. The places of four lanes in the window (whole numbers 0-15, held as
// doubles) become one byte-shuffle pattern once per batch; a pick is then
// one shuffle that zero-extends each lane's texel into a 32-bit lane and one
// exact conversion of the four to doubles.
struct ByteWindow {
    static constexpr int kSpan = 16;
    typedef std::uint8_t V16b __attribute__((vector_size(16)));
    typedef std::int32_t V4w __attribute__((vector_size(16)));
    typedef std::uint32_t V4u __attribute__((vector_size(16)));
    using Pattern = V4w;

    V16b bytes;
    static ByteWindow at(const std::uint8_t* p) noexcept {
        ByteWindow w;
        std::memcpy(&w.bytes, p, sizeof w.bytes);
        return w;
    }

    // Four places as whole 32-bit lanes.
    static V4w places(V4d place) noexcept { return numconv_detail::truncateHalf(place); }

    // The pattern of the places K further right (every place plus K at most
    // 15): byte 0 of each 32-bit lane holds the place plus K, bytes 1-3 a
    // high bit that makes the shuffle write zero. The high bytes differ from
    // lane to lane, which leaves the constant a single operand read from
    // memory (one instruction) where an equal-lane constant would be built
    // in registers (three).
    // The sum wraps (unsigned lanes): a place outside 0-15, such as a dead
    // lane's, gives some pattern, whose picks are not used.
    template <int K>
    static Pattern pattern(V4w places) noexcept {
        static_assert(K >= 0 && K < kSpan);
        return Pattern(V4u(places) + V4u{0x80808000u + K, 0x81818100u + K, 0x82828200u + K, 0x83838300u + K});
    }

    // The texels at a pattern's four places, as 32-bit integers (0-255).
    V4w whole(Pattern pattern) const noexcept {
#if defined(__AVX2__)
        return V4w(_mm_shuffle_epi8(__m128i(bytes), __m128i(pattern)));
#else
        return V4w{bytes[pattern[0] & 15], bytes[pattern[1] & 15], bytes[pattern[2] & 15], bytes[pattern[3] & 15]};
#endif
    }
    // Four 32-bit integers as doubles (exact).
    static V4d doubles(V4w v) noexcept {
#if defined(__AVX2__)
        return V4d(_mm256_cvtepi32_pd(__m128i(v)));
#else
        return __builtin_convertvector(v, V4d);
#endif
    }
    // The texels at a pattern's four places, as doubles.
    V4d pick(Pattern pattern) const noexcept { return doubles(whole(pattern)); }
    // The differences of the texels at two patterns' places (b's minus
    // a's, -255 to 255), as doubles: exact, so the same as the difference
    // of the two picks, without waiting on their conversions.
    // (The subtraction wraps, unsigned, for picks of any pattern.)
    V4d pickDifference(Pattern a, Pattern b) const noexcept { return doubles(V4w(V4u(whole(b)) - V4u(whole(a)))); }
};

// Lanes 0-3 and 4-7 of a batch in one vector of eight doubles, joined from
// its halves and split back into them.
inline V8d joinHalves(const F64x8& a) noexcept {
#if defined(__AVX512F__)
    // One insertion: gcc makes the shuffle a move of each half (clearing
    // its upper lanes) and a shuffle of the two. The zero-masked form with
    // every lane kept (the plain one leaves its pass-through undefined,
    // which gcc takes for a read of an uninitialised value).
    return V8d(_mm512_maskz_insertf64x4(__mmask8(0xff), _mm512_castpd256_pd512(__m256d(a.lo)), __m256d(a.hi), 1));
#else
    return __builtin_shufflevector(a.lo, a.hi, 0, 1, 2, 3, 4, 5, 6, 7);
#endif
}
inline F64x8 splitHalves(V8d a) noexcept {
    return {__builtin_shufflevector(a, a, 0, 1, 2, 3), __builtin_shufflevector(a, a, 4, 5, 6, 7)};
}
// A batch's lanes as halves, however they are held.
inline const F64x8& asHalves(const F64x8& a) noexcept { return a; }
inline F64x8 asHalves(V8d a) noexcept { return splitHalves(a); }

// The windows of both halves of a batch side by side (lanes 0-3 from the
// first, 4-7 from the second), read and picked together: a pick is one
// shuffle of the 32 bytes by the two halves' patterns (each in its own 16
// bytes, ByteWindow::pattern) and one conversion of the eight texels, the
// texels of the two halves' ByteWindow picks.
struct ByteWindowPair {
    typedef std::uint8_t V32b __attribute__((vector_size(32)));
    typedef std::int32_t V8w __attribute__((vector_size(32)));
    typedef std::uint32_t V8u __attribute__((vector_size(32)));
    using Pattern = V8w;

    V32b bytes;
    static ByteWindowPair at(const std::uint8_t* a, const std::uint8_t* b) noexcept {
        ByteWindowPair w;
#if defined(__AVX2__)
        w.bytes = V32b(_mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(b), reinterpret_cast<const __m128i*>(a)));
#else
        std::memcpy(&w.bytes, a, 16);
        std::memcpy(reinterpret_cast<char*>(&w.bytes) + 16, b, 16);
#endif
        return w;
    }

    // The places of the two halves (ByteWindow::places) side by side: with
    // AVX one insertion (gcc makes the shuffle a move of each half that
    // clears its upper lanes, then the insertion).
    static V8w places(ByteWindow::V4w a, ByteWindow::V4w b) noexcept {
#if defined(__AVX__)
        return V8w(_mm256_set_m128i(__m128i(b), __m128i(a)));
#else
        return __builtin_shufflevector(a, b, 0, 1, 2, 3, 4, 5, 6, 7);
#endif
    }
    // The two halves' patterns of the places K further right
    // (ByteWindow::pattern; the sum wraps, in unsigned lanes, for the places
    // of dead lanes).
    template <int K>
    static Pattern pattern(V8w places) noexcept {
        static_assert(K >= 0 && K < ByteWindow::kSpan);
        constexpr std::uint32_t a = 0x80808000u + K, b = 0x81818100u + K, c = 0x82828200u + K, d = 0x83838300u + K;
        return Pattern(V8u(places) + V8u{a, b, c, d, a, b, c, d});
    }

    // The texels at the two halves' patterns, as 32-bit integers (0-255).
    V8w whole(Pattern pattern) const noexcept {
#if defined(__AVX2__)
        return V8w(_mm256_shuffle_epi8(__m256i(bytes), __m256i(pattern)));
#else
        V8w r;
        for (int l = 0; l < 8; ++l) r[l] = bytes[(l & 4) * 4 + (pattern[l] & 15)];
        return r;
#endif
    }
    // Eight 32-bit integers as doubles (exact).
    static V8d doubles(V8w v) noexcept {
#if defined(__AVX512F__)
        return V8d(_mm512_maskz_cvtepi32_pd(__mmask8(0xff), __m256i(v)));
#else
        return __builtin_convertvector(v, V8d);
#endif
    }
    // The differences of the texels at two patterns' places (b's minus
    // a's), as doubles: ByteWindow::pickDifference of both halves.
    V8d pickDifference(Pattern a, Pattern b) const noexcept { return doubles(V8w(V8u(whole(b)) - V8u(whole(a)))); }
    // The texels at the two halves' patterns, as doubles.
    V8d pick(Pattern pattern) const noexcept { return doubles(whole(pattern)); }
};

// Whether a storage type reads through the byte window.
template <class T>
inline constexpr bool kByteWindowTexels = std::is_same_v<T, std::uint8_t>;

}  // namespace kavri::tex
