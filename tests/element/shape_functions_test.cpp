// Shape functions and derivatives of every element type, checked against
// the properties any correct set must have rather than against a copy of
// the formulas.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "element/element_traits.h"
#include "element/inverse_map.h"

namespace kavri {
namespace {

template <class E>
class ShapeFunctionTest : public ::testing::Test {};

using AllElements = ::testing::Types<Tri3Traits, Tri6Traits, Quad4Traits, Quad8Traits, Quad9Traits>;
TYPED_TEST_SUITE(ShapeFunctionTest, AllElements);

// Points spread over (and, for the derivative checks, slightly beyond) the
// natural domain of either family.
struct Pt {
    double xi, eta;
};
const Pt kTriPoints[] = {{0.1, 0.2}, {1.0 / 3.0, 1.0 / 3.0}, {0.7, 0.05}, {0.0, 0.9}, {0.45, 0.45}, {-0.1, 0.3}};
const Pt kQuadPoints[] = {{0.1, 0.2}, {-0.7, 0.35}, {0.9, -0.95}, {0.0, 0.0}, {-1.0, 1.0}, {1.2, -0.3}};

template <class E>
const Pt* points(int* count) {
    if (E::kNodes == 3 || E::kNodes == 6) {
        *count = int(std::size(kTriPoints));
        return kTriPoints;
    }
    *count = int(std::size(kQuadPoints));
    return kQuadPoints;
}

TYPED_TEST(ShapeFunctionTest, NodeTableMatchesMeshType) {
    using E = TypeParam;
    EXPECT_EQ(E::kNodes, int(nodesPerElement(E::kType)));
    EXPECT_LE(E::kNodes, kMaxElementNodes);
}

// N_i is 1 at node i and 0 at every other node: a wrong node table or a
// swapped formula shows up here.
TYPED_TEST(ShapeFunctionTest, KroneckerAtNodes) {
    using E = TypeParam;
    for (int j = 0; j < E::kNodes; ++j) {
        double n[kMaxElementNodes];
        E::shape(E::kXi[j], E::kEta[j], n);
        for (int i = 0; i < E::kNodes; ++i) {
            EXPECT_NEAR(n[i], i == j ? 1.0 : 0.0, 1e-15) << "node " << j << " function " << i;
        }
    }
}

// Partition of unity and linear completeness: sum N_i = 1, sum N_i xi_i = xi,
// sum N_i eta_i = eta; the derivatives sum to 0 and reproduce the identity.
TYPED_TEST(ShapeFunctionTest, PartitionOfUnityAndCompleteness) {
    using E = TypeParam;
    int count = 0;
    const Pt* pts = points<E>(&count);
    for (int p = 0; p < count; ++p) {
        const double xi = pts[p].xi, eta = pts[p].eta;
        double n[kMaxElementNodes], dx[kMaxElementNodes], de[kMaxElementNodes];
        E::shape(xi, eta, n);
        E::derivs(xi, eta, dx, de);
        double s = 0, sx = 0, se = 0, ds = 0, dsx = 0, dse = 0, es = 0, esx = 0, ese = 0;
        for (int i = 0; i < E::kNodes; ++i) {
            s += n[i];
            sx += n[i] * E::kXi[i];
            se += n[i] * E::kEta[i];
            ds += dx[i];
            dsx += dx[i] * E::kXi[i];
            dse += dx[i] * E::kEta[i];
            es += de[i];
            esx += de[i] * E::kXi[i];
            ese += de[i] * E::kEta[i];
        }
        SCOPED_TRACE(testing::Message() << "xi " << xi << " eta " << eta);
        EXPECT_NEAR(s, 1.0, 1e-14);
        EXPECT_NEAR(sx, xi, 1e-14);
        EXPECT_NEAR(se, eta, 1e-14);
        EXPECT_NEAR(ds, 0.0, 1e-14);
        EXPECT_NEAR(dsx, 1.0, 1e-14);
        EXPECT_NEAR(dse, 0.0, 1e-14);
        EXPECT_NEAR(es, 0.0, 1e-14);
        EXPECT_NEAR(esx, 0.0, 1e-14);
        EXPECT_NEAR(ese, 1.0, 1e-14);
    }
}

// Derivatives agree with central differences of the shape functions.
TYPED_TEST(ShapeFunctionTest, DerivativesMatchCentralDifferences) {
    using E = TypeParam;
    const double h = 1e-6;
    int count = 0;
    const Pt* pts = points<E>(&count);
    for (int p = 0; p < count; ++p) {
        const double xi = pts[p].xi, eta = pts[p].eta;
        double dx[kMaxElementNodes], de[kMaxElementNodes];
        double np[kMaxElementNodes], nm[kMaxElementNodes], ep[kMaxElementNodes], em[kMaxElementNodes];
        E::derivs(xi, eta, dx, de);
        E::shape(xi + h, eta, np);
        E::shape(xi - h, eta, nm);
        E::shape(xi, eta + h, ep);
        E::shape(xi, eta - h, em);
        for (int i = 0; i < E::kNodes; ++i) {
            SCOPED_TRACE(testing::Message() << "xi " << xi << " eta " << eta << " node " << i);
            EXPECT_NEAR(dx[i], (np[i] - nm[i]) / (2 * h), 1e-8);
            EXPECT_NEAR(de[i], (ep[i] - em[i]) / (2 * h), 1e-8);
        }
    }
}

// The four-lane evaluation used by the solvers gives bit-identical values to
// the one-point evaluation used by the checks and the shaders.
TYPED_TEST(ShapeFunctionTest, VectorLanesMatchScalarBitForBit) {
    using E = TypeParam;
    const V4d xi{0.123456789, -0.987654321, 0.5, 1.0 / 3.0};
    const V4d eta{0.31, 0.000123, -0.77, 2.0 / 7.0};
    V4d n[kMaxElementNodes], dx[kMaxElementNodes], de[kMaxElementNodes];
    E::shape(xi, eta, n);
    E::derivs(xi, eta, dx, de);
    for (int k = 0; k < 4; ++k) {
        double sn[kMaxElementNodes], sdx[kMaxElementNodes], sde[kMaxElementNodes];
        E::shape(xi[k], eta[k], sn);
        E::derivs(xi[k], eta[k], sdx, sde);
        for (int i = 0; i < E::kNodes; ++i) {
            EXPECT_EQ(std::memcmp(&sn[i], &n[i][k], 8), 0) << "lane " << k << " node " << i;
            EXPECT_EQ(std::memcmp(&sdx[i], &dx[i][k], 8), 0) << "lane " << k << " node " << i;
            EXPECT_EQ(std::memcmp(&sde[i], &de[i][k], 8), 0) << "lane " << k << " node " << i;
        }
    }
}

// The eight-lane node-major block holds, lane by lane, the one-point values.
TYPED_TEST(ShapeFunctionTest, EightLaneBlockMatchesScalar) {
    using E = TypeParam;
    const double xs[8] = {0.1, -0.3, 0.25, 0.7, 0.0, 0.45, -0.9, 0.333};
    const double es[8] = {0.2, 0.6, -0.15, 0.1, 0.0, 0.45, 0.8, -0.5};
    F64x8 block[kMaxElementNodes];
    shapeValuesX8<E>(F64x8::load(xs), F64x8::load(es), block);
    for (int k = 0; k < 8; ++k) {
        double sn[kMaxElementNodes];
        E::shape(xs[k], es[k], sn);
        for (int i = 0; i < E::kNodes; ++i) {
            const double v = block[i][k];
            EXPECT_EQ(std::memcmp(&sn[i], &v, 8), 0) << "lane " << k << " node " << i;
        }
    }
}

// The serendipity corner functions keep the sum of their last factor in the
// order (xi xi_i + eta eta_i) - 1; a rearranged sum such as -((1 - sx) - se)
// is equal in exact arithmetic but rounds differently at most points, which
// would change every solve on quad8 elements. The table holds points where
// the two orders differ (checked below, so the test keeps its teeth).
TEST(Quad8Corners, LastFactorSummedInOrder) {
    const Pt pts[] = {{0.1, 0.1}, {0.1, 0.3}, {0.1, 0.7}, {0.1, -0.45}, {0.1, -0.6}, {0.35, 0.123456789}};
    int rearrangedDiffers = 0;
    for (const Pt& p : pts) {
        SCOPED_TRACE(testing::Message() << "xi " << p.xi << " eta " << p.eta);
        double n[Quad8Traits::kNodes];
        Quad8Traits::shape(p.xi, p.eta, n);
        V4d lanes[Quad8Traits::kNodes];
        Quad8Traits::shape(V4d{p.xi, p.xi, p.xi, p.xi}, V4d{p.eta, p.eta, p.eta, p.eta}, lanes);
        for (int i = 0; i < 4; ++i) {
            const double sx = p.xi * Quad8Traits::kXi[i], se = p.eta * Quad8Traits::kEta[i];
            const double want = (((1.0 + sx) * (1.0 + se)) * ((sx + se) - 1.0)) / 4.0;
            const double rearranged = (((1.0 + sx) * (1.0 + se)) * ((1.0 - sx) - se)) * -0.25;
            rearrangedDiffers += want != rearranged;
            EXPECT_EQ(n[i], want) << "node " << i;
            EXPECT_EQ(lanes[i][2], want) << "node " << i;
        }
    }
    EXPECT_GT(rearrangedDiffers, 0);
}

// The serendipity values and derivatives are the bits of their plain forms,
// each product formed left to right and scaled by 1/4 or 1/2 last, for one
// point and for four lanes: at points over and past the domain, next to the
// nodes' coordinates (where the factors 1 + t and t - 1 are as small as they
// get), at tiny and subnormal coordinates, at signed zeros and up to 2^339.
// Zero signs and NaNs are compared as bits.
struct Quad8Plain {
    double n[8], dxi[8], deta[8];
    static Quad8Plain at(double xi, double eta) {
        Quad8Plain p;
        for (int i = 0; i < 8; ++i) {
            const double xn = Quad8Traits::kXi[i], en = Quad8Traits::kEta[i];
            const double sx = xi * xn, se = eta * en;
            if (i < 4) {
                p.n[i] = (((1.0 + sx) * (1.0 + se)) * ((sx + se) - 1.0)) * 0.25;
                p.dxi[i] = ((xn * (1.0 + se)) * (2.0 * sx + se)) * 0.25;
                p.deta[i] = ((en * (1.0 + sx)) * (sx + 2.0 * se)) * 0.25;
            } else if (xn == 0.0) {
                p.n[i] = ((1.0 - xi * xi) * (1.0 + se)) * 0.5;
                p.dxi[i] = -xi * (1.0 + se);
                p.deta[i] = (en * (1.0 - xi * xi)) * 0.5;
            } else {
                p.n[i] = ((1.0 + sx) * (1.0 - eta * eta)) * 0.5;
                p.dxi[i] = (xn * (1.0 - eta * eta)) * 0.5;
                p.deta[i] = -eta * (1.0 + sx);
            }
        }
        return p;
    }
};

bool equalBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

std::vector<double> quad8Coordinates() {
    std::vector<double> c = {0.0, -0.0, 1.0, -1.0, 0.5, -0.5, 1.0 / 3.0, 2.0, -2.0, 0.123456789, 1e-300,
                             -1e-300, 5e-324, -5e-324, 2.2250738585072014e-308, 3e-310, std::ldexp(1.0, 339),
                             -std::ldexp(1.0, 339), std::ldexp(1.0, 200) / 3.0};
    for (int k = 1; k <= 4; ++k) {
        for (double base : {1.0, -1.0, 0.5, -0.5}) {
            c.push_back(base + std::ldexp(k, -53));
            c.push_back(base - std::ldexp(k, -53));
        }
    }
    std::uint64_t r = 0x9e3779b97f4a7c15ull;
    for (int k = 0; k < 24; ++k) {
        r = r * 6364136223846793005ull + 1442695040888963407ull;
        const double m = 1.0 + static_cast<double>(r >> 12) * 0x1p-52;  // [1, 2)
        c.push_back(std::ldexp((r & 1) ? -m : m, static_cast<int>((r >> 1) % 8) - 6));
        c.push_back(std::ldexp(m, -1060 + static_cast<int>((r >> 4) % 40)));  // subnormal and tiny normal
    }
    return c;
}

TEST(Quad8Scalings, SameBitsAsScalingLast) {
    const std::vector<double> cs = quad8Coordinates();
    // The points tell products rounded in another order apart: the
    // corner values with their first two factors' product taken last differ
    // at some of them (checked below, so the test keeps its teeth).
    int reassociatedDiffers = 0;
    for (double xi : cs) {
        for (double eta : cs) {
            SCOPED_TRACE(testing::Message() << "xi " << xi << " eta " << eta);
            const Quad8Plain want = Quad8Plain::at(xi, eta);
            double n[8], dxi[8], deta[8];
            Quad8Traits::shape(xi, eta, n);
            Quad8Traits::derivs(xi, eta, dxi, deta);
            V4d ln[8], ldxi[8], ldeta[8];
            const V4d vx{xi, xi, 0.25, -0.75}, ve{eta, -0.125, eta, 0.5};
            Quad8Traits::shape(vx, ve, ln);
            Quad8Traits::derivs(vx, ve, ldxi, ldeta);
            const Quad8Plain lane1 = Quad8Plain::at(xi, -0.125), lane2 = Quad8Plain::at(0.25, eta);
            for (int i = 0; i < 8; ++i) {
                ASSERT_TRUE(equalBits(n[i], want.n[i])) << "N node " << i << ": " << n[i] << " " << want.n[i];
                ASSERT_TRUE(equalBits(dxi[i], want.dxi[i])) << "dxi node " << i;
                ASSERT_TRUE(equalBits(deta[i], want.deta[i])) << "deta node " << i;
                ASSERT_TRUE(equalBits(ln[i][0], want.n[i]) && equalBits(ldxi[i][0], want.dxi[i]) &&
                            equalBits(ldeta[i][0], want.deta[i]))
                    << "lane 0, node " << i;
                ASSERT_TRUE(equalBits(ln[i][1], lane1.n[i]) && equalBits(ldeta[i][1], lane1.deta[i]))
                    << "lane 1, node " << i;
                ASSERT_TRUE(equalBits(ln[i][2], lane2.n[i]) && equalBits(ldxi[i][2], lane2.dxi[i]))
                    << "lane 2, node " << i;
            }
            const double sx = -xi, se = -eta;
            reassociatedDiffers += !equalBits(((1.0 + sx) * ((1.0 + se) * ((sx + se) - 1.0))) * 0.25, want.n[0]);
        }
    }
    EXPECT_GT(reassociatedDiffers, 0);
}

// The six-node triangle's values and derivatives are the bits of their plain
// forms (the mid-side nodes' products scaled by 4 last), for one point and
// for four lanes, at the coordinates of the quad8 table (tiny, subnormal,
// signed zeros, next to the nodes and up to 2^339).
struct Tri6Plain {
    double n[6], dxi[6], deta[6];
    static Tri6Plain at(double xi, double eta) {
        const double l = (1.0 - xi) - eta, d0 = 1.0 - 4.0 * l;
        return {{l * (2.0 * l - 1.0), xi * (2.0 * xi - 1.0), eta * (2.0 * eta - 1.0), 4.0 * (xi * l),
                 4.0 * (xi * eta), 4.0 * (eta * l)},
                {d0, 4.0 * xi - 1.0, 0.0, 4.0 * (l - xi), 4.0 * eta, -4.0 * eta},
                {d0, 0.0, 4.0 * eta - 1.0, -4.0 * xi, 4.0 * xi, 4.0 * (l - eta)}};
    }
};

TEST(Tri6Scalings, SameBitsAsThePlainForms) {
    for (double xi : quad8Coordinates()) {
        for (double eta : quad8Coordinates()) {
            SCOPED_TRACE(testing::Message() << "xi " << xi << " eta " << eta);
            const Tri6Plain want = Tri6Plain::at(xi, eta), lane1 = Tri6Plain::at(eta, 0.375);
            double n[6], dxi[6], deta[6];
            Tri6Traits::shape(xi, eta, n);
            Tri6Traits::derivs(xi, eta, dxi, deta);
            V4d ln[6], ldxi[6], ldeta[6];
            const V4d vx{xi, eta, 0.25, -0.75}, ve{eta, 0.375, eta, 0.5};
            Tri6Traits::shape(vx, ve, ln);
            Tri6Traits::derivs(vx, ve, ldxi, ldeta);
            for (int i = 0; i < 6; ++i) {
                ASSERT_TRUE(equalBits(n[i], want.n[i]) && equalBits(dxi[i], want.dxi[i]) &&
                            equalBits(deta[i], want.deta[i]))
                    << "node " << i;
                ASSERT_TRUE(equalBits(ln[i][0], want.n[i]) && equalBits(ldxi[i][0], want.dxi[i]) &&
                            equalBits(ldeta[i][0], want.deta[i]))
                    << "lane 0, node " << i;
                ASSERT_TRUE(equalBits(ln[i][1], lane1.n[i]) && equalBits(ldxi[i][1], lane1.dxi[i]) &&
                            equalBits(ldeta[i][1], lane1.deta[i]))
                    << "lane 1, node " << i;
            }
        }
    }
}

// Element types with scaled shapes: every product times its node's scale
// is the node's shape value or derivative, and exactly so (the value scaled
// back is the product), at the coordinates of the quad8 table within each
// type's bound; a solve may then move the scale onto the node rows.
template <class E>
void expectProductsScaleExactly(double bound) {
    for (double xi : quad8Coordinates()) {
        for (double eta : quad8Coordinates()) {
            if (std::fabs(xi) > bound || std::fabs(eta) > bound) continue;
            SCOPED_TRACE(testing::Message() << "xi " << xi << " eta " << eta);
            double n[E::kNodes], dxi[E::kNodes], deta[E::kNodes];
            E::shape(xi, eta, n);
            E::derivs(xi, eta, dxi, deta);
            const auto same = [](double value, double product, double s) {
                return equalBits(product * s, value) && equalBits(value / s, product);
            };
            E::shapeProducts(xi, eta, [&](auto node, double p) {
                constexpr int i = decltype(node)::value;
                EXPECT_TRUE(same(n[i], p, E::kNodeScale[i])) << "N node " << i;
            });
            E::derivProducts(xi, eta, [&](auto node, auto px, auto pe) {
                constexpr int i = decltype(node)::value;
                EXPECT_TRUE(same(dxi[i], elem::valueOf<double>(px), E::kNodeScale[i])) << "dxi node " << i;
                EXPECT_TRUE(same(deta[i], elem::valueOf<double>(pe), E::kNodeScale[i])) << "deta node " << i;
            });
        }
    }
}

TEST(ScaledShapes, ProductsTimesTheNodeScaleAreTheValues) {
    static_assert(elem::kScaledShapesOf<Quad4Traits> && elem::kScaledShapesOf<Tri6Traits>);
    struct TypeCase {
        const char* what;
        void (*check)(double);
        double bound;
    };
    const TypeCase cases[] = {
        {"quad4", &expectProductsScaleExactly<Quad4Traits>, 0x1p339},
        {"tri6", &expectProductsScaleExactly<Tri6Traits>, 0x1p339},
    };
    for (const TypeCase& c : cases) {
        SCOPED_TRACE(c.what);
        c.check(c.bound);
    }
}

// Domain tests at and around the tolerance, for one point and for four lanes.
struct DomainCase {
    bool triangle;
    double xi, eta;
    bool inside;
    double violation;
};
const DomainCase kDomainCases[] = {
    {false, 1.0 + 5e-8, 0.0, true, 5e-8},
    {false, 1.0 + 2e-7, 0.0, false, 2e-7},
    {false, -1.0, -1.0000001, true, 1e-7},
    {false, 0.3, -1.5, false, 0.5},
    {false, -2.0, 3.0, false, 3.0},
    {false, NAN, 0.0, false, 0.0},
    {true, -5e-8, 0.5, true, 5e-8},
    {true, 0.6, 0.4000001, true, 1e-7},
    {true, 1.0000001, 0.0, true, 1e-7},  // xi + eta exactly 1.0000001
    {true, -2e-7, 0.1, false, 2e-7},
    {true, 0.5, 0.5000002, false, 2e-7},
    {true, -0.25, -0.5, false, 0.75},
    {true, 2.0, 0.0, false, 1.0},
    {true, 0.2, NAN, false, 0.0},
};

TEST(ElementDomain, InsideAndViolationTable) {
    for (const DomainCase& c : kDomainCases) {
        SCOPED_TRACE(testing::Message() << (c.triangle ? "tri" : "quad") << " xi " << c.xi << " eta " << c.eta);
        const bool in = c.triangle ? Tri6Traits::inside(c.xi, c.eta) : Quad9Traits::inside(c.xi, c.eta);
        const V4i lanes = c.triangle ? Tri6Traits::inside(V4d{0.1, c.xi, 0.1, 0.1}, V4d{0.1, c.eta, 0.1, 0.1})
                                     : Quad4Traits::inside(V4d{0.0, c.xi, 0.0, 0.0}, V4d{0.0, c.eta, 0.0, 0.0});
        EXPECT_EQ(in, c.inside);
        EXPECT_EQ(lanes[1] != 0, c.inside);
        EXPECT_NE(lanes[0], 0);
        if (std::isfinite(c.xi) && std::isfinite(c.eta)) {
            const double v = c.triangle ? Tri6Traits::violation(c.xi, c.eta) : Quad8Traits::violation(c.xi, c.eta);
            EXPECT_NEAR(v, c.violation, 1e-14);
        }
    }
}

}  // namespace
}  // namespace kavri
