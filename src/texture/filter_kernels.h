// The six separable reconstruction kernels of the filtered texture samplers:
// radius, taps per axis, first tap offset and the weight of a signed
// distance. One definition serves the exact samplers (scalar and four-wide)
// and the construction of the weight tables; every product and sum is a
// separate double operation in the order written, so a weight is fixed bit
// for bit by its distance (the sine of the Lanczos kernels excepted).
#pragma once

#include <cmath>
#include <cstdint>
#include <type_traits>
#include <utility>

#include "api/enums.h"
#include "core/batch.h"

namespace kavri::tex {

// What the quintic B-spline weighs a distance that is not a number: the
// eight-lane single-channel samplers test its pieces first and weigh it 0;
// the three-channel samplers test the radius first and let the last piece
// turn it into NaN.
enum class NanWeight : std::uint8_t { zero, nan };

// |x| for a double, four or eight doubles (sign bit cleared).
constexpr double magnitude(double x) noexcept { return __builtin_fabs(x); }
inline V4d magnitude(V4d x) noexcept { return absLanes(x); }
inline V8d magnitude(V8d x) noexcept { return absLanes(x); }

// Taps of a kernel: offsets kFirstOffset .. kFirstOffset + kTaps - 1.
template <int Taps>
struct TapWindow {
    static constexpr int kTaps = Taps;
    static constexpr int kFirstOffset = Taps == 4 ? -1 : -2;
    static constexpr int kRadius = Taps / 2;
};

// The polynomial kernels also name their pieces: piece<P>(a) evaluates
// piece P at the magnitude a, inPiece<P>(a) is true where the interval tests
// choose it, and kPieceOfTap gives the piece each tap falls in for a
// fraction strictly between 0 and 1. The one-lane samplers with exact
// weights evaluate that one piece when the lane lies in it, which gives the
// same bits as the full choice.
struct CatmullRom : TapWindow<4> {
    static constexpr TexSample kFilter = TexSample::catmull_rom;
    static constexpr int kPieceOfTap[4] = {1, 0, 0, 1};
    template <int P, class V>
    static constexpr V piece(V a) noexcept {
        if constexpr (P == 0) return ((1.5 * a - 2.5) * a) * a + 1.0;
        else return ((2.5 - 0.5 * a) * a - 4.0) * a + 2.0;
    }
    template <int P, class V>
    static constexpr auto inPiece(V a) noexcept {
        if constexpr (P == 0) return a <= 1.0;
        else return (a > 1.0) & (a < 2.0);
    }
    template <class V, NanWeight = NanWeight::zero>
    static constexpr V weight(V d) noexcept {
        const V a = magnitude(d);
        return a <= 1.0 ? piece<0>(a) : (a < 2.0 ? piece<1>(a) : V{});
    }
};

// Inner piece below 1, outer piece from 1 to below 2, each a numerator
// divided by 6. The full choice picks the numerator (0 outside both
// pieces) and divides once: the same bits as dividing each piece, with one
// division per weight where the four-wide form evaluates both pieces.
template <class Pieces>
struct TwoPieceCubic : TapWindow<4> {
    static constexpr int kPieceOfTap[4] = {1, 0, 0, 1};
    template <int P, class V>
    static constexpr V piece(V a) noexcept {
        return Pieces::template numerator<P>(a) / 6.0;
    }
    template <int P, class V>
    static constexpr auto inPiece(V a) noexcept {
        if constexpr (P == 0) return a < 1.0;
        else return (a >= 1.0) & (a < 2.0);
    }
    template <class V, NanWeight = NanWeight::zero>
    static constexpr V weight(V d) noexcept {
        const V a = magnitude(d);
        const V n = a < 1.0 ? Pieces::template numerator<0>(a)
                            : (a < 2.0 ? Pieces::template numerator<1>(a) : V{});
        return n / 6.0;
    }
};

struct Mitchell : TwoPieceCubic<Mitchell> {
    static constexpr TexSample kFilter = TexSample::mitchell;
    template <int P, class V>
    static constexpr V numerator(V a) noexcept {
        if constexpr (P == 0) return (((7.0 * a) * a) * a - (12.0 * a) * a) + 5.333333333333333;
        else return (((12.0 * a) * a - ((2.3333333333333335 * a) * a) * a) - 20.0 * a) + 10.666666666666666;
    }
};

// The inner numerator is ((3a) a) a - (6a) a + 4, in that order. It is
// formed with t = (3a) a and (6a) a taken as t + t: doubling is exact, so
// the two agree wherever (3a) a is a normal number or zero; where it is
// subnormal (a near 1e-160) both are below 1e-300 and the sum with 4
// rounds to 4 either way.
struct CubicBspline : TwoPieceCubic<CubicBspline> {
    static constexpr TexSample kFilter = TexSample::cubic_bspline;
    template <int P, class V>
    static constexpr V numerator(V a) noexcept {
        if constexpr (P == 0) {
            const V t = (3.0 * a) * a;
            return (t * a - (t + t)) + 4.0;
        } else {
            const V b = 2.0 - a;
            return (b * b) * b;
        }
    }
    // On the grid the outer weights are cubes of fractions in [0, 1] over 6
    // and the inner ones lie in [1/6, 2/3] (kPositiveGridWeights).
    static constexpr bool kGridWeightsPositive = true;
    // The four tap weights of fractions on the grid (see gridTapWeights):
    // there f + 1 and 2 - f are exact, so the outer piece's 2 - a is 1 - f
    // at tap 0 (tap 2's magnitude) and f itself at tap 3.
    template <class V>
    [[gnu::always_inline]] static void gridWeights(V f, V (&w)[4]) noexcept {
        V n[4];
        gridNumerators(f, n);
        w[0] = n[0] / 6.0;
        w[1] = n[1] / 6.0;
        w[2] = n[2] / 6.0;
        w[3] = n[3] / 6.0;
    }
    // Their numerators: each grid weight is its numerator divided by 6.
    template <class V>
    [[gnu::always_inline]] static void gridNumerators(V f, V (&n)[4]) noexcept {
        const V m = 1.0 - f;
        n[0] = (m * m) * m;
        n[1] = numerator<0>(f);
        n[2] = numerator<0>(m);
        n[3] = (f * f) * f;
    }
};

struct QuinticBspline : TapWindow<6> {
    static constexpr TexSample kFilter = TexSample::quintic_bspline;
    static constexpr int kPieceOfTap[6] = {2, 1, 0, 0, 1, 2};
    template <int P, class V>
    static constexpr V piece(V a) noexcept {
        if constexpr (P == 0) {
            return 0.55 + a * (a * (-0.5 + a * (a * (0.25 - a * 0.08333333333333333))));
        } else if constexpr (P == 1) {
            const V r = a + -1.0;
            return 0.21666666666666667 +
                   r * (-0.4166666666666667 +
                        r * (0.16666666666666666 +
                             r * (0.16666666666666666 + r * (-0.16666666666666666 + r * 0.041666666666666664))));
        } else {
            const V s = a + -2.0;
            return 0.008333333333333333 +
                   s * (-0.041666666666666664 +
                        s * (0.08333333333333333 +
                             s * (-0.08333333333333333 + s * (0.041666666666666664 - s * 0.008333333333333333))));
        }
    }
    template <int P, class V>
    static constexpr auto inPiece(V a) noexcept {
        if constexpr (P == 0) return a <= 1.0;
        else if constexpr (P == 1) return (a > 1.0) & (a <= 2.0);
        else return (a > 2.0) & (a < 3.0);
    }
    template <class V, NanWeight N = NanWeight::zero>
    static constexpr V weight(V d) noexcept {
        const V a = magnitude(d);
        const V p1 = piece<0>(a), p2 = piece<1>(a), p3 = piece<2>(a);
        if constexpr (N == NanWeight::zero)
            return a <= 1.0 ? p1 : (a <= 2.0 ? p2 : (a < 3.0 ? p3 : V{}));
        else
            return a >= 3.0 ? V{} : (a <= 1.0 ? p1 : (a <= 2.0 ? p2 : p3));
    }
};

// Lanczos kernel of radius A: sinc(d) sinc(d / A), 1 below 1e-6, 0 from A
// on; NaN stays NaN. The sines are taken only where the two tests leave the
// weight open (lane by lane in the four-wide form).
template <int A>
struct Lanczos : TapWindow<2 * A> {
    static constexpr TexSample kFilter = A == 2 ? TexSample::lanczos2 : TexSample::lanczos3;
    static constexpr double kPi = 3.141592653589793;
    template <class V, NanWeight = NanWeight::nan>
    static V weight(V d) noexcept {
        if constexpr (sizeof(V) == sizeof(double)) {
            const double a = magnitude(d);
            if (a < 1e-6) return 1.0;
            if (a >= double(A)) return 0.0;
            const double p = kPi * a;
            const double q = p / double(A);
            return (std::sin(p) / p) * (std::sin(q) / q);
        } else {
            V r;
            for (int k = 0; k < 4; ++k) r[k] = weight<double>(d[k]);
            return r;
        }
    }
};
using Lanczos2 = Lanczos<2>;
using Lanczos3 = Lanczos<3>;

// Kernel weights of eight distances: the full choice without a branch
// (every piece evaluated, each lane taking its own), which gives the bits
// of the piece a lane lies in. The eight-lane sampler's tap weights.
template <class K, NanWeight N = NanWeight::zero>
[[gnu::always_inline]] inline F64x8 kernelWeights(F64x8 d) noexcept {
    return {K::template weight<V4d, N>(d.lo), K::template weight<V4d, N>(d.hi)};
}

template <class K>
concept HasPieces = requires { K::kPieceOfTap[0]; };


// For fractions in [0, 1] the distance of tap k stays between two
// consecutive whole numbers, the interval of the tap's piece; the tap's
// piece alone gives the bits of the full choice there when it also does at
// those two ends (f = 0 and f = 1, the only whole distances the tap meets,
// however f + offset rounds). Checked at compile time, kernel by kernel.
template <class K>
constexpr bool piecesHoldOnUnitFractions() noexcept {
    if constexpr (!HasPieces<K>) {
        return false;
    } else {
        bool hold = true;
        [&]<int... k>(std::integer_sequence<int, k...>) {
            auto check = [&]<int Tap>(std::integral_constant<int, Tap>) {
                for (double f : {0.0, 1.0}) {
                    const double d = f + double(-(K::kFirstOffset + Tap));
                    const double a = d < 0 ? -d : d;
                    const double one = K::template piece<K::kPieceOfTap[Tap]>(a);
                    const double full = K::template weight<double>(d);
                    hold = hold && __builtin_bit_cast(std::uint64_t, one) == __builtin_bit_cast(std::uint64_t, full);
                }
            };
            (check(std::integral_constant<int, k>{}), ...);
        }(std::make_integer_sequence<int, K::kTaps>{});
        return hold;
    }
}

// The magnitude of the distance f + C of a fraction f in [0, 1]: with the
// sign known from C, f + C (C > 0), f (C = 0) or -C - f (C < 0), the same
// bits as |f + C| (a rounded difference is the negated rounded sum, and
// both are +0 where the distance is 0).
template <int C, class V>
[[gnu::always_inline]] inline V unitMagnitude(V f) noexcept {
    if constexpr (C > 0) return f + double(C);
    else if constexpr (C == 0) return f;
    else return double(-C) - f;
}

// Tap weights of four lanes (V4d) or eight (V8d) from their fractions f in
// [0, 1] (distance f minus the tap offset): the tap's own piece where the
// check above holds, else the full choice (four lanes at a time).
template <class K, int Tap, class V>
[[gnu::always_inline]] inline V unitTapWeights(V f) noexcept {
    constexpr int c = -(K::kFirstOffset + Tap);
    if constexpr (piecesHoldOnUnitFractions<K>()) {
        return K::template piece<K::kPieceOfTap[Tap]>(unitMagnitude<c>(f));
    } else if constexpr (sizeof(V) == sizeof(V4d)) {
        return K::template weight<V4d>(f + double(c));
    } else {
        const V4d lo = __builtin_shufflevector(f, f, 0, 1, 2, 3), hi = __builtin_shufflevector(f, f, 4, 5, 6, 7);
        return __builtin_shufflevector(K::template weight<V4d>(lo + double(c)), K::template weight<V4d>(hi + double(c)),
                                       0, 1, 2, 3, 4, 5, 6, 7);
    }
}

// Tap weights of four lanes from fractions on the grid: f in [0, 1] and a
// whole multiple of 2^-52, as the fraction of every position at or above 1
// is (such a position is itself a multiple of 2^-52, and it minus its floor
// is exact). A kernel with a gridWeights member forms them there with fewer
// operations; the bits are those of unitTapWeights.
template <class K>
concept HasGridWeights = requires(V4d f, V4d (&w)[K::kTaps]) { K::gridWeights(f, w); };

// A kernel whose grid weights are each a numerator over 6
// (gridNumerators).
template <class K>
concept HasGridNumerators = requires(V4d f, V4d (&n)[K::kTaps]) { K::gridNumerators(f, n); };

template <class K, class V>
[[gnu::always_inline]] inline void gridTapWeights(V f, V (&w)[K::kTaps]) noexcept {
    if constexpr (HasGridWeights<K>) {
        K::gridWeights(f, w);
    } else {
        [&]<int... k>(std::integer_sequence<int, k...>) __attribute__((always_inline)) {
            ((w[k] = unitTapWeights<K, k>(f)), ...);
        }(std::make_integer_sequence<int, K::kTaps>{});
    }
}

// A kernel whose weights on the grid are never negative (nor -0) and sum
// to at least 1/3 on each axis (a kGridWeightsPositive member): every
// product of two of them is +0 or above, and a window's weight sum lies far
// above kWeightSumFloor.
template <class K>
inline constexpr bool kPositiveGridWeights = requires { requires K::kGridWeightsPositive; };

// The same for one distance (the one-lane samplers with exact weights).
template <class K, int Tap, NanWeight N>
inline double tapWeight(double d) noexcept {
    if constexpr (HasPieces<K>) {
        constexpr int P = K::kPieceOfTap[Tap];
        const double a = magnitude(d);
        if (K::template inPiece<P>(a)) return K::template piece<P>(a);
    }
    return K::template weight<double, N>(d);
}

inline F64x8 lanczos2Weights(F64x8 d) noexcept { return kernelWeights<Lanczos2>(d); }
inline F64x8 lanczos3Weights(F64x8 d) noexcept { return kernelWeights<Lanczos3>(d); }

// Filter index 0..5 of the kernels, by TexSample value 2..7.
template <class K>
inline constexpr int kFilterIndex = static_cast<int>(K::kFilter) - 2;

}  // namespace kavri::tex
