// The nodal shading a walk holds over an element's batches
// (NodalShade::held, through heldShade) writes the same bits as the
// shading's own batch, with the weights of three-node triangles and the
// shape values of the Newton-solved types (six and nine nodes): every plane
// count (none, one, several, past the eight planes shaded; its one-plane
// form over a buffer of one plane),
// every store (by lane, blended, and row pairs with
// either half or both), passing lanes from none to all, and node values,
// weights, scale and offset that include signed zeros, NaN, infinities,
// subnormals and values far apart, so that any operand or order changed on
// the way shows in some bit.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>
#include <vector>

#include "raster/raster_body.h"
#include "raster/shade_kinds.h"

namespace kavri {
namespace held_shading_test {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kSub = 4.9406564584124654e-324;

// The weights of one batch: lane i of b_k and q_k from small tables, with
// the special values in a few lanes.
Tri3Weights tri3WeightsOf(int variant) {
    const double b[3][8] = {{0.25, -0.0, 1.0, 0.5, 1e-300, 0.125, kNaN, 0.75},
                            {0.5, 1.0, -0.0, 0.25, 0.3, 1e300, 0.5, -1e-9},
                            {0.25, 0.0, 0.0, 0.25, 0.7, -0.125, 0.5, 0.25}};
    const double q[3] = {1.0 / 3.0, 0.1 + variant, 7.25};
    Tri3Weights w;
    for (int k = 0; k < 3; ++k) {
        w.b[k] = {V4d{b[k][0], b[k][1], b[k][2], b[k][3]}, V4d{b[k][4], b[k][5], b[k][6], b[k][7]}};
        if (variant == 1) w.b[k] = w.b[k] * F64x8::splat(-3.0);
        w.q[k] = F64x8::splat(q[k]);
    }
    w.W = ((F64x8::splat(0.0) + w.b[0] * w.q[0]) + w.b[1] * w.q[1]) + w.b[2] * w.q[2];
    w.inv_W = F64x8::splat(1.0) / w.W;
    return w;
}

// Shape values of N nodes for one batch: lane i of N_k from a table with
// the special values in a few lanes, each node's row its own.
template <int N>
ShapeWeights<N> shapeWeightsOf(int variant) {
    const double n[8] = {0.25, -0.0, 1.0, -0.125, 1e-300, 0.5, kNaN, 4.0};
    ShapeWeights<N> w;
    for (int k = 0; k < N; ++k) {
        double lane[8];
        for (int i = 0; i < 8; ++i) lane[i] = n[(i + k) % 8] * (variant == 1 ? -3.0 - k : 1.0 + 0.5 * k);
        w.n[k] = F64x8::load(lane);
    }
    w.xi = F64x8::splat(0.25), w.eta = F64x8::splat(0.5);
    return w;
}

// The weights of each kind, one batch by variant.
struct Tri3Kind {
    static constexpr int nodes = 3;
    static Tri3Weights of(int variant) { return tri3WeightsOf(variant); }
};
template <int N>
struct ShapeKind {
    static constexpr int nodes = N;
    static ShapeWeights<N> of(int variant) { return shapeWeightsOf<N>(variant); }
};

// The planes as both forms leave them, from the same filled start: a batch
// of each store at out_index 3 of planes of 40 doubles, row pairs 16
// doubles apart.
struct Planes {
    std::vector<double> data;
    PlaneSet set;
    explicit Planes(std::uint64_t count) : data(40 * (count + 1), -123.5) {
        set.data = data.data();
        set.plane_count = count;
        set.plane_stride = 40;
        set.count = 40 * count;
    }
};

template <class Store, class Shade, class Weights>
void shadeAll(const Shade& shade, const Weights& w, M64x8 pass, Planes& p) {
    shade.template batch<Store>(w, pass, 3, p.set, BatchPos{});
    shade.template batch<Store>(w, pass.laneMask(), 3, p.set, BatchPos{});
}

template <class Shade, class Weights>
void shadeEveryStore(const Shade& shade, const Weights& w, M64x8 pass, Planes& p) {
    shadeAll<MaskedLaneStore>(shade, w, pass, p);
    shadeAll<BlendedLaneStore>(shade, w, pass, p);
    for (int halves = 1; halves < 4; ++halves) {
        shade.template batch<RowPairStore<BlendedLaneStore>>(w, pass, 2, p.set, BatchPos{},
                                                             RowPairStore<BlendedLaneStore>{16, (halves & 1) != 0,
                                                                                            (halves & 2) != 0});
        shade.template batch<RowPairStore<MaskedLaneStore>>(w, pass, 9, p.set, BatchPos{},
                                                            RowPairStore<MaskedLaneStore>{16, (halves & 1) != 0,
                                                                                          (halves & 2) != 0});
    }
}

template <class Kind>
void expectHeldShadingWritesTheOwnBits() {
    constexpr int n = Kind::nodes;
    struct Values {
        double node[3];
        double scale, offset;
    };
    const Values values[] = {
        {{1.0, 2.0, 3.0}, 1.0, 0.0},
        {{-0.0, 0.0, -0.0}, -0.0, -0.0},
        {{1e300, -1e300, kSub}, 0.5, 1e-300},
        {{kNaN, 1.0, kInf}, 2.0, -1.0},
        {{0.1, 0.2, 0.3}, 3.0e-5, 273.15},
    };
    const std::uint64_t plane_counts[] = {0, 1, 2, 3, 8, 9};
    const unsigned masks[] = {0x00u, 0xffu, 0x0fu, 0xf0u, 0x5au, 0x81u};
    int cases = 0, one_plane_cases = 0;
    for (const Values& v : values)
        for (std::uint64_t planes : plane_counts) {
            NodalFieldShader shader;
            shader.scale = v.scale;
            shader.offset = v.offset;
            NodalShade shade;
            std::memset(&shade.attrs, 0, sizeof shade.attrs);
            shade.shader = &shader;
            // Field 0 from the case (the values again past the third node,
            // times the node's number), the others distinct (field f: those
            // values times f + 1, plus f); the slots past the element's
            // nodes hold values no sum may read.
            for (int f = 0; f < kElementAttrSlots; ++f)
                for (int k = 0; k < kMaxNodesPerElement; ++k)
                    shade.attrs.slot[f][k] =
                        k < n ? v.node[k % 3] * double(k / 3 + 1) * double(f + 1) + double(f) : 1e9 + k;
            for (int variant = 0; variant < 2; ++variant)
                for (unsigned m : masks) {
                    const auto w = Kind::of(variant);
                    Planes own(planes), held(planes), one_plane(planes);
                    const M64x8 pass = M64x8::fromLaneMask(LaneMask{std::uint8_t(m)});
                    shadeEveryStore(shade, w, pass, own);
                    shadeEveryStore(heldShade<n>(shade), w, pass, held);
                    ASSERT_EQ(std::memcmp(own.data.data(), held.data.data(), own.data.size() * sizeof(double)), 0)
                        << "planes " << planes << " mask " << m << " variant " << variant << " scale " << v.scale;
                    ++cases;
                    if (planes != 1) continue;
                    shadeEveryStore(heldShade<n, OnePlane>(shade), w, pass, one_plane);
                    ASSERT_EQ(std::memcmp(own.data.data(), one_plane.data.data(), own.data.size() * sizeof(double)), 0)
                        << "one-plane form, mask " << m << " variant " << variant << " scale " << v.scale;
                    ++one_plane_cases;
                }
        }
    EXPECT_EQ(cases, 5 * 6 * 2 * 6);
    EXPECT_EQ(one_plane_cases, 5 * 2 * 6);
}

TEST(HeldNodalShading, WritesTheBitsOfTheShadingsOwnBatches) {
    struct KindCase {
        const char* what;
        void (*check)();
    };
    const KindCase kinds[] = {{"tri3", &expectHeldShadingWritesTheOwnBits<Tri3Kind>},
                              {"tri6", &expectHeldShadingWritesTheOwnBits<ShapeKind<6>>},
                              {"quad9", &expectHeldShadingWritesTheOwnBits<ShapeKind<9>>}};
    for (const KindCase& k : kinds) {
        SCOPED_TRACE(k.what);
        k.check();
    }
}

// heldShade hands a shading without a held form back as itself, in either
// plane count; only nodal shading has a one-plane form.
TEST(HeldNodalShading, ShadingsWithoutAHeldFormAreUsedInPlace) {
    struct Plain {
        int id = 7;
    };
    Plain p;
    static_assert(std::is_same_v<decltype(heldShade<3>(p)), Plain&>);
    static_assert(std::is_same_v<decltype(heldShade<3, OnePlane>(p)), Plain&>);
    EXPECT_EQ(&heldShade<3>(p), &p);
    EXPECT_EQ((&heldShade<3, OnePlane>(p)), &p);
    static_assert(holdsOnePlane<3, NodalShade> && !holdsOnePlane<3, Plain>);
    static_assert(!holdsOnePlane<3, TexShade<1, 1>> && !holdsOnePlane<3, FuncShade<false>>);
}

// heldShadeValue, the form a function object carries: nodal shading as its
// held copy, which no later change of the shading reaches; a shading
// without a held form as its address, which shadeOf hands back.
TEST(HeldNodalShading, HeldValuesCarryTheCopyOrTheShadingsAddress) {
    struct Plain {
        int id = 7;
    };
    Plain p;
    const auto ref = heldShadeValue<6>(p);
    static_assert(std::is_same_v<decltype(shadeOf(ref)), Plain&>);
    EXPECT_EQ(&shadeOf(ref), &p);

    NodalFieldShader shader;
    shader.scale = 2.0, shader.offset = -1.0;
    NodalShade shade;
    std::memset(&shade.attrs, 0, sizeof shade.attrs);
    shade.shader = &shader;
    for (int k = 0; k < 6; ++k) shade.attrs.slot[0][k] = 0.5 * k;
    const auto held = heldShadeValue<6>(shade);
    static_assert(std::is_same_v<decltype(shadeOf(held)), const NodalShade::Held<6, BufferPlanes>&>);
    EXPECT_EQ(&shadeOf(held), &held);
    shade.attrs.slot[0][3] = 99.0, shader.scale = 5.0;
    EXPECT_EQ(held.first[3].lo[0], 1.5);
    EXPECT_EQ(held.scale.hi[3], 2.0);
    EXPECT_EQ(held.offset.lo[1], -1.0);
}

}  // namespace held_shading_test
}  // namespace kavri
