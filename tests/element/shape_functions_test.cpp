// Shape functions and derivatives of every element type, checked against
// the properties any correct set must have rather than against a copy of
// the formulas.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "element/element_traits.h"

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
