// Element traits: node count, natural coordinates of the nodes, shape
// functions and their derivatives, the inside/domain tests of every element
// type, and for the Newton-solved types the hull descriptors of their
// rasterization (hull point count, the natural coordinates each hull point
// stands for, fan or corner-pair pre-test, natural centre). One traits type per element serves the Newton inverse
// mapping, the seed checks, the normals and the shading interpolation. The
// derivatives are constexpr, so tables at the nodes are made at compile time.
//
// The shape functions are written once for two value types: a plain double
// (one point) and a four-wide vector V4d (one half of an eight-lane batch),
// so the one-point check and the batched solver evaluate bit-identical
// expressions. Nothing here is fused: the build uses -ffp-contract=off and
// the only fused operations are the explicit fmaV() calls of the residual
// and depth sums.
#pragma once

#include <cmath>
#include <cstdint>
#include <type_traits>
#include <utility>

#include "api/enums.h"
#include "core/batch.h"

namespace kavri {

namespace elem {

// Fused a*b + c (one rounding), for one point or four lanes.
inline double fmaV(double a, double b, double c) noexcept { return std::fma(a, b, c); }
inline V4d fmaV(V4d a, V4d b, V4d c) noexcept {
#if defined(__FMA__)
    return __builtin_ia32_vfmaddpd256(a, b, c);  // the same single rounding per lane
#else
    V4d r;
    for (int k = 0; k < 4; ++k) r[k] = std::fma(a[k], b[k], c[k]);
    return r;
#endif
}

inline double absV(double a) noexcept { return std::fabs(a); }
inline V4d absV(V4d a) noexcept { return absLanes(a); }

// A value of the evaluation type with every lane set to c.
template <class V>
constexpr V constant(double c) noexcept {
    if constexpr (std::is_same_v<V, double>) {
        return c;
    } else {
        return V{c, c, c, c};
    }
}

// A derivative that is zero wherever it is evaluated, as a product form may
// give it (derivProducts): no value, so that a caller whose sums may leave
// such a term out can (see HalfSolve); valueOf gives it as a value.
struct Zero {};
template <class V>
constexpr V valueOf(V v) noexcept {
    return v;
}
template <class V>
constexpr V valueOf(Zero) noexcept {
    return constant<V>(0.0);
}

// Logical and of two comparison results (bool for one point, lane masks of
// all-ones/all-zeros for four lanes).
inline bool andMask(bool a, bool b) noexcept { return a && b; }
inline V4i andMask(V4i a, V4i b) noexcept { return a & b; }

// Calls f(std::integral_constant<int, I>) for I = 0 .. N-1; lets each node's
// formula be chosen at compile time from the constant node tables.
// Always inlined: the Newton solver calls the shape functions built on it in
// every iteration.
template <int N, class F>
[[gnu::always_inline]] constexpr void forEachNode(F&& f) {
    [&]<int... I>(std::integer_sequence<int, I...>) __attribute__((always_inline)) {
        (f(std::integral_constant<int, I>{}), ...);
    }(std::make_integer_sequence<int, N>{});
}

// The shape values and derivatives of all nodes as arrays, from an element's
// node-by-node forms shapeNodes(xi, eta, f) and derivNodes(xi, eta, f),
// which call f(node, N_i) and f(node, dN_i/dxi, dN_i/deta) in node order
// (node an std::integral_constant). The node-by-node forms let a caller
// consume each node's values as they are formed (the Newton solver's sums)
// instead of holding every node's values at once.
template <class E>
struct NodeArrays {
    template <class V>
    static constexpr void shape(V xi, V eta, V* n) noexcept {
        E::shapeNodes(xi, eta, [&](auto node, V v) { n[decltype(node)::value] = v; });
    }
    template <class V>
    static constexpr void derivs(V xi, V eta, V* dxi, V* deta) noexcept {
        E::derivNodes(xi, eta, [&](auto node, V dx, V de) {
            dxi[decltype(node)::value] = dx;
            deta[decltype(node)::value] = de;
        });
    }
};

template <int I>
using Node = std::integral_constant<int, I>;

// How the pre-test of a Newton-solved element splits its pixel-space hull
// polygon into triangles: a fan about the mean of the hull points, or the two
// corner triangles (P0, P1, P2) and (P0, P2, P3) of a four-point hull.
enum class HullPretest : std::uint8_t { none, fan, corner_pair };

// Domain of the triangles: xi >= 0, eta >= 0, xi + eta <= 1.
struct TriangleDomain {
    // Inside with the solver's tolerance of 1e-7; NaN is never inside.
    template <class V>
    static auto inside(V xi, V eta) noexcept {
        return andMask(andMask(xi >= -1e-7, eta >= -1e-7), (xi + eta) <= 1.0000001);
    }
    // How far (xi, eta) lies outside the domain, 0 inside.
    static double violation(double xi, double eta) noexcept {
        const double a = -xi > 0.0 ? -xi : 0.0;
        const double b = -eta > 0.0 ? -eta : 0.0;
        const double s = (xi + eta) - 1.0;
        const double c = s > 0.0 ? s : 0.0;
        return (a + b) + c;
    }
};

// Domain of the quadrilaterals: |xi| <= 1, |eta| <= 1.
struct SquareDomain {
    template <class V>
    static auto inside(V xi, V eta) noexcept {
        return andMask(absV(xi) <= 1.0000001, absV(eta) <= 1.0000001);
    }
    static double violation(double xi, double eta) noexcept {
        const double dx = std::fabs(xi) - 1.0;
        const double dy = std::fabs(eta) - 1.0;
        return (dx > 0.0 ? dx : 0.0) + (dy > 0.0 ? dy : 0.0);
    }
};

// Hull polygon of the eight- and nine-node quadrilaterals: corner 0, edge
// 0-1, corner 1, edge 1-2, ... edge 3-0 (the centre node has no point),
// tested as a fan about the mean of the points, which stands for the centre
// (0, 0).
struct QuadEdgeHull {
    static constexpr int kHullPoints = 8;
    static constexpr double kHullXi[kHullPoints] = {-1.0, 0.0, 1.0, 1.0, 1.0, 0.0, -1.0, -1.0};
    static constexpr double kHullEta[kHullPoints] = {-1.0, -1.0, -1.0, 0.0, 1.0, 1.0, 1.0, 0.0};
    static constexpr HullPretest kHullPretest = HullPretest::fan;
    static constexpr double kCentreXi = 0.0;
    static constexpr double kCentreEta = 0.0;
    static constexpr bool kSeedWeightsByReciprocal = false;
};

}  // namespace elem

// Three-node triangle: nodes (0,0), (1,0), (0,1).
struct Tri3Traits : elem::TriangleDomain {
    static constexpr MeshType kType = MeshType::tri3;
    static constexpr int kNodes = 3;
    static constexpr double kXi[kNodes] = {0.0, 1.0, 0.0};
    static constexpr double kEta[kNodes] = {0.0, 0.0, 1.0};
    // Rasterized by its edge functions: no hull polygon.
    static constexpr int kHullPoints = 0;
    static constexpr elem::HullPretest kHullPretest = elem::HullPretest::none;

    template <class V>
    static void shape(V xi, V eta, V* n) noexcept {
        n[0] = (1.0 - xi) - eta;
        n[1] = xi;
        n[2] = eta;
    }
    template <class V>
    static constexpr void derivs(V xi, V eta, V* dxi, V* deta) noexcept {
        (void)xi;
        (void)eta;
        const V one = elem::constant<V>(1.0), zero = elem::constant<V>(0.0);
        dxi[0] = -one, dxi[1] = one, dxi[2] = zero;
        deta[0] = -one, deta[1] = zero, deta[2] = one;
    }
};

// Six-node triangle: corners as tri3, then the mid-sides of edges 0-1, 1-2, 2-0.
struct Tri6Traits : elem::TriangleDomain, elem::NodeArrays<Tri6Traits> {
    static constexpr MeshType kType = MeshType::tri6;
    static constexpr int kNodes = 6;
    static constexpr double kXi[kNodes] = {0.0, 1.0, 0.0, 0.5, 0.5, 0.0};
    static constexpr double kEta[kNodes] = {0.0, 0.0, 1.0, 0.0, 0.5, 0.5};

    // Hull polygon: corner 0, edge 0-1, corner 1, edge 1-2, corner 2, edge
    // 2-0; each point stands for the natural coordinates of the node it comes
    // from. The fan centre (mean of the points) stands for the centroid, which
    // is also the start point wherever no better guess exists (never (0, 0):
    // that is corner 0). The fan weights are formed with the reciprocal of
    // the triangle's doubled area.
    static constexpr int kHullPoints = 6;
    static constexpr double kHullXi[kHullPoints] = {0.0, 0.5, 1.0, 0.5, 0.0, 0.0};
    static constexpr double kHullEta[kHullPoints] = {0.0, 0.0, 0.0, 0.5, 1.0, 0.5};
    static constexpr elem::HullPretest kHullPretest = elem::HullPretest::fan;
    static constexpr double kCentreXi = 1.0 / 3.0;
    static constexpr double kCentreEta = 1.0 / 3.0;
    static constexpr bool kSeedWeightsByReciprocal = true;

    // The mid-side nodes' shape values and derivatives are products times
    // kNodeScale 4, the scaling last (4 (xi l), 4 (l - xi), -4 xi = 4 (-xi),
    // ...), the corners' products themselves (scale 1). shapeProducts and
    // derivProducts give the products unscaled, for a caller that scales
    // what they multiply instead: a product of a double with 4 is exact,
    // subnormals included, unless it overflows, so 4 p is the shape value
    // wherever no product p reaches 2^1021 in magnitude, which needs |xi| or
    // |eta| beyond 2^509.
    static constexpr double kNodeScale[kNodes] = {1.0, 1.0, 1.0, 4.0, 4.0, 4.0};
    template <class V, class F>
    [[gnu::always_inline]] static constexpr void shapeProducts(V xi, V eta, F&& f) noexcept {
        using elem::Node;
        const V l = (1.0 - xi) - eta;
        f(Node<0>{}, l * (2.0 * l - 1.0));
        f(Node<1>{}, xi * (2.0 * xi - 1.0));
        f(Node<2>{}, eta * (2.0 * eta - 1.0));
        f(Node<3>{}, xi * l);
        f(Node<4>{}, xi * eta);
        f(Node<5>{}, eta * l);
    }
    // The corners' derivatives along the side opposite are zero (elem::Zero).
    template <class V, class F>
    [[gnu::always_inline]] static constexpr void derivProducts(V xi, V eta, F&& f) noexcept {
        using elem::Node;
        const V l = (1.0 - xi) - eta;
        const V d0 = 1.0 - 4.0 * l;
        f(Node<0>{}, d0, d0);
        f(Node<1>{}, 4.0 * xi - 1.0, elem::Zero{});
        f(Node<2>{}, elem::Zero{}, 4.0 * eta - 1.0);
        f(Node<3>{}, l - xi, -xi);
        f(Node<4>{}, eta, xi);
        f(Node<5>{}, -eta, l - eta);
    }
    // A node's value from its product: p itself, or 4 p.
    template <int I, class V>
    [[gnu::always_inline]] static constexpr V scaled(V p) noexcept {
        if constexpr (kNodeScale[I] == 1.0) {
            return p;
        } else {
            return kNodeScale[I] * p;
        }
    }
    template <int I, class V>
    [[gnu::always_inline]] static constexpr V scaled(elem::Zero) noexcept {
        return elem::constant<V>(0.0);
    }
    template <class V, class F>
    [[gnu::always_inline]] static constexpr void shapeNodes(V xi, V eta, F&& f) noexcept {
        shapeProducts(xi, eta, [&](auto node, V p) __attribute__((always_inline)) {
            f(node, scaled<decltype(node)::value>(p));
        });
    }
    template <class V, class F>
    static constexpr void derivNodes(V xi, V eta, F&& f) noexcept {
        derivProducts(xi, eta, [&](auto node, auto dx, auto de) __attribute__((always_inline)) {
            constexpr int i = decltype(node)::value;
            f(node, scaled<i, V>(dx), scaled<i, V>(de));
        });
    }
};

// The corner nodes shared by the quadrilaterals, counter-clockwise from (-1,-1).
#define KAVRI_QUAD_CORNERS_XI -1.0, 1.0, 1.0, -1.0
#define KAVRI_QUAD_CORNERS_ETA -1.0, -1.0, 1.0, 1.0

// Four-node (bilinear) quadrilateral.
struct Quad4Traits : elem::SquareDomain, elem::NodeArrays<Quad4Traits> {
    static constexpr MeshType kType = MeshType::quad4;
    static constexpr int kNodes = 4;
    static constexpr double kXi[kNodes] = {KAVRI_QUAD_CORNERS_XI};
    static constexpr double kEta[kNodes] = {KAVRI_QUAD_CORNERS_ETA};

    // Hull polygon: the four projected corners, tested as the two corner
    // triangles split along the diagonal 0-2.
    static constexpr int kHullPoints = 4;
    static constexpr double kHullXi[kHullPoints] = {KAVRI_QUAD_CORNERS_XI};
    static constexpr double kHullEta[kHullPoints] = {KAVRI_QUAD_CORNERS_ETA};
    static constexpr elem::HullPretest kHullPretest = elem::HullPretest::corner_pair;
    static constexpr double kCentreXi = 0.0;
    static constexpr double kCentreEta = 0.0;
    static constexpr bool kSeedWeightsByReciprocal = false;

    // The shared-seed solve is inlined into the rasterizer's batch loop
    // (kInlineSolve), which is not flattened: the shape functions are
    // inlined there by their own attribute.
    static constexpr bool kInlineSolve = true;
    // The solver's Jacobian sums in two passes over the nodes, those of
    // the xi derivatives first (kJacobianInTwoPassesOf): so for every
    // quadrilateral.
    static constexpr bool kJacobianInTwoPasses = true;

    // Every shape value and derivative is a product times kShapeScale, the
    // scaling last: N_i = p_i 0.25 with p_i = (1 + xi xi_i)(1 + eta eta_i),
    // and the derivatives xi_i (1 + eta eta_i) 0.25 and eta_i (1 + xi xi_i)
    // 0.25. shapeProducts and derivProducts give the products unscaled, for
    // a caller that scales what they multiply instead.
    static constexpr double kShapeScale = 0.25;
    static constexpr double kNodeScale[kNodes] = {kShapeScale, kShapeScale, kShapeScale, kShapeScale};
    template <class V, class F>
    [[gnu::always_inline]] static constexpr void shapeProducts(V xi, V eta, F&& f) noexcept {
        elem::forEachNode<kNodes>([&](auto node) __attribute__((always_inline)) {
            constexpr int i = decltype(node)::value;
            f(node, (1.0 + xi * kXi[i]) * (1.0 + eta * kEta[i]));
        });
    }
    template <class V, class F>
    [[gnu::always_inline]] static constexpr void derivProducts(V xi, V eta, F&& f) noexcept {
        elem::forEachNode<kNodes>([&](auto node) __attribute__((always_inline)) {
            constexpr int i = decltype(node)::value;
            f(node, kXi[i] * (1.0 + eta * kEta[i]), kEta[i] * (1.0 + xi * kXi[i]));
        });
    }
    template <class V, class F>
    [[gnu::always_inline]] static constexpr void shapeNodes(V xi, V eta, F&& f) noexcept {
        shapeProducts(xi, eta, [&](auto node, V p) __attribute__((always_inline)) { f(node, p * kShapeScale); });
    }
    template <class V, class F>
    [[gnu::always_inline]] static constexpr void derivNodes(V xi, V eta, F&& f) noexcept {
        derivProducts(xi, eta, [&](auto node, V dx, V de) __attribute__((always_inline)) {
            f(node, dx * kShapeScale, de * kShapeScale);
        });
    }
};

// Eight-node serendipity quadrilateral: the quad4 corners, then the mid-sides
// (0,-1), (1,0), (0,1), (-1,0).
struct Quad8Traits : elem::SquareDomain, elem::QuadEdgeHull, elem::NodeArrays<Quad8Traits> {
    static constexpr MeshType kType = MeshType::quad8;
    static constexpr int kNodes = 8;
    static constexpr double kXi[kNodes] = {KAVRI_QUAD_CORNERS_XI, 0.0, 1.0, 0.0, -1.0};
    static constexpr double kEta[kNodes] = {KAVRI_QUAD_CORNERS_ETA, -1.0, 0.0, 1.0, 0.0};
    static constexpr bool kJacobianInTwoPasses = true;

    // The values are those of the plain forms
    //   corners:    (1 + sx)(1 + se)(sx + se - 1) / 4, the sum in that order
    //               (rearranged forms such as -(1 - sx - se) round differently),
    //               and the derivatives xn (1 + se)(2 sx + se) / 4,
    //               en (1 + sx)(sx + 2 se) / 4,
    //   mid-sides:  (1 - xi^2)(1 + eta en) / 2 and (1 + xi xn)(1 - eta^2) / 2,
    //               and the derivatives along the side en (1 - xi^2) / 2,
    //               xn (1 - eta^2) / 2,
    // each product formed left to right and then scaled, with the scaling
    // moved onto the first factor: (1 + sx) / 4, (1 + se) / 4, (1 - xi^2) / 2
    // and (1 - eta^2) / 2, one scaling for all the nodes that share it. The
    // same bits: every factor 1 + t, t - 1 or 1 - t of a double t is zero,
    // non-finite or at least 2^-53 in magnitude, so every product of two or
    // three of them is zero or at least 2^-159 and its quarter or half is
    // exact. A corner derivative's last factor 2 sx + se (sx + 2 se) is zero
    // or at least 2^-107 in magnitude where |eta| (|xi|) exceeds 2^-54, so
    // its product is zero or at least 2^-160; elsewhere 1 + se (1 + sx) is
    // exactly 1, and the product before the scaling is exact. This holds as
    // long as no product reaches 2^1022, which needs |xi| or |eta| beyond
    // 2^339.
    template <class V>
    struct Factors {
        // (1 - xi) / 4, (1 + xi) / 4, (1 - eta) / 4, (1 + eta) / 4, (1 - xi^2) / 2, (1 - eta^2) / 2
        V qx0, qx1, qe0, qe1, hx, he;
        [[gnu::always_inline]] static constexpr Factors of(V xi, V eta) noexcept {
            return {(1.0 + xi * -1.0) * 0.25, (1.0 + xi * 1.0) * 0.25,  (1.0 + eta * -1.0) * 0.25,
                    (1.0 + eta * 1.0) * 0.25, (1.0 - xi * xi) * 0.5, (1.0 - eta * eta) * 0.5};
        }
        // (1 + xi xn) / 4 and (1 + eta en) / 4 of a corner's xn and en:
        // the factor of a coordinate of -1 or that of 1.
        template <bool Minus>
        [[gnu::always_inline]] static constexpr V bySign(V minus, V plus) noexcept {
            if constexpr (Minus) {
                return minus;
            } else {
                return plus;
            }
        }
        template <int I>
        [[gnu::always_inline]] constexpr V quarterXi() const noexcept {
            return bySign<(kXi[I] < 0.0)>(qx0, qx1);
        }
        template <int I>
        [[gnu::always_inline]] constexpr V quarterEta() const noexcept {
            return bySign<(kEta[I] < 0.0)>(qe0, qe1);
        }
    };
    // v or -v: the product of v with a node coordinate of 1 or -1.
    template <class V>
    [[gnu::always_inline]] static constexpr V signed_(double c, V v) noexcept {
        if (c > 0.0) return v;
        return -v;
    }

    template <class V, class F>
    [[gnu::always_inline]] static constexpr void shapeNodes(V xi, V eta, F&& f) noexcept {
        const Factors<V> q = Factors<V>::of(xi, eta);
        elem::forEachNode<kNodes>([&](auto node) __attribute__((always_inline)) {
            constexpr int i = decltype(node)::value;
            constexpr double xn = kXi[i], en = kEta[i];
            if constexpr (i < 4) {
                const V sx = xi * xn, se = eta * en;
                f(node, (q.template quarterXi<i>() * (1.0 + se)) * ((sx + se) - 1.0));
            } else if constexpr (xn == 0.0) {
                f(node, q.hx * (1.0 + eta * en));
            } else {
                f(node, (1.0 + xi * xn) * q.he);
            }
        });
    }
    template <class V, class F>
    static constexpr void derivNodes(V xi, V eta, F&& f) noexcept {
        const Factors<V> q = Factors<V>::of(xi, eta);
        elem::forEachNode<kNodes>([&](auto node) __attribute__((always_inline)) {
            constexpr int i = decltype(node)::value;
            constexpr double xn = kXi[i], en = kEta[i];
            if constexpr (i < 4) {
                const V sx = xi * xn, se = eta * en;
                f(node, signed_(xn, q.template quarterEta<i>()) * (2.0 * sx + se),
                  signed_(en, q.template quarterXi<i>()) * (sx + 2.0 * se));
            } else if constexpr (xn == 0.0) {
                f(node, -xi * (1.0 + eta * en), signed_(en, q.hx));
            } else {
                f(node, signed_(xn, q.he), -eta * (1.0 + xi * xn));
            }
        });
    }
};

// Nine-node Lagrange quadrilateral: the quad8 nodes, then the centre.
struct Quad9Traits : elem::SquareDomain, elem::QuadEdgeHull, elem::NodeArrays<Quad9Traits> {
    static constexpr MeshType kType = MeshType::quad9;
    static constexpr int kNodes = 9;
    static constexpr double kXi[kNodes] = {KAVRI_QUAD_CORNERS_XI, 0.0, 1.0, 0.0, -1.0, 0.0};
    static constexpr double kEta[kNodes] = {KAVRI_QUAD_CORNERS_ETA, -1.0, 0.0, 1.0, 0.0, 0.0};
    static constexpr bool kJacobianInTwoPasses = true;

    // The one-dimensional quadratic Lagrange polynomials through -1, 0, 1
    // and their derivatives, indexed by node position + 1.
    template <class V>
    static constexpr void lagrange(V t, V* l) noexcept {
        l[0] = (t * (t - 1.0)) * 0.5;
        l[1] = 1.0 - t * t;
        l[2] = (t * (t + 1.0)) * 0.5;
    }
    template <class V>
    static constexpr void lagrangeDeriv(V t, V* d) noexcept {
        d[0] = t - 0.5;
        d[1] = -2.0 * t;
        d[2] = t + 0.5;
    }

    // Index of the Lagrange polynomial of a node coordinate -1, 0 or 1.
    static constexpr int lagrangeIndex(double c) noexcept { return c < 0.0 ? 0 : (c > 0.0 ? 2 : 1); }

    template <class V, class F>
    [[gnu::always_inline]] static constexpr void shapeNodes(V xi, V eta, F&& f) noexcept {
        V lx[3], le[3];
        lagrange(xi, lx);
        lagrange(eta, le);
        elem::forEachNode<kNodes>([&](auto node) __attribute__((always_inline)) {
            constexpr int i = decltype(node)::value;
            f(node, lx[lagrangeIndex(kXi[i])] * le[lagrangeIndex(kEta[i])]);
        });
    }
    template <class V, class F>
    static constexpr void derivNodes(V xi, V eta, F&& f) noexcept {
        V lx[3], le[3], dx[3], de[3];
        lagrange(xi, lx);
        lagrange(eta, le);
        lagrangeDeriv(xi, dx);
        lagrangeDeriv(eta, de);
        elem::forEachNode<kNodes>([&](auto node) __attribute__((always_inline)) {
            constexpr int i = decltype(node)::value;
            constexpr int ix = lagrangeIndex(kXi[i]), ie = lagrangeIndex(kEta[i]);
            f(node, dx[ix] * le[ie], lx[ix] * de[ie]);
        });
    }
};

#undef KAVRI_QUAD_CORNERS_XI
#undef KAVRI_QUAD_CORNERS_ETA

// The traits of a MeshType known at compile time (tri3_opt shares tri3's).
template <MeshType T>
struct ElementTraitsOf;
template <> struct ElementTraitsOf<MeshType::tri3> { using type = Tri3Traits; };
template <> struct ElementTraitsOf<MeshType::tri3_opt> { using type = Tri3Traits; };
template <> struct ElementTraitsOf<MeshType::tri6> { using type = Tri6Traits; };
template <> struct ElementTraitsOf<MeshType::quad4> { using type = Quad4Traits; };
template <> struct ElementTraitsOf<MeshType::quad8> { using type = Quad8Traits; };
template <> struct ElementTraitsOf<MeshType::quad9> { using type = Quad9Traits; };
template <MeshType T>
using ElementTraits = typename ElementTraitsOf<T>::type;

// The most nodes of any element type (sizes of per-node scratch arrays).
inline constexpr int kMaxElementNodes = 9;

// Shape values of eight points, node-major: out[i] holds N_i of lanes 0-7.
// This is the layout the shading kernels interpolate from.
template <class E>
inline void shapeValuesX8(const F64x8& xi, const F64x8& eta, F64x8* out) noexcept {
    V4d lo[E::kNodes], hi[E::kNodes];
    E::shape(xi.lo, eta.lo, lo);
    E::shape(xi.hi, eta.hi, hi);
#pragma GCC unroll 16
    for (int i = 0; i < E::kNodes; ++i) out[i] = F64x8{lo[i], hi[i]};
}

}  // namespace kavri
