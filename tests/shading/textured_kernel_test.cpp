// Textured shading kernels on hand-built batches: texel-space rounding and
// clamps, the bilinear order of operations, the sampler paths, masks and
// store modes, texel storages, and the interpolation of every element group.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "shading/textured_kernel.h"
#include "shading/textured_kernels.h"

namespace kavri {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

std::uint64_t bitsOf(double v) {
    std::uint64_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}
double fromBits(std::uint64_t b) {
    double v;
    std::memcpy(&v, &b, sizeof v);
    return v;
}

// A texture held in all three storages: texel values must be integers in
// [0, 255] for the integer storages to match; f64 may hold anything.
struct Texture {
    int channels = 1;
    std::int64_t rows = 1, cols = 1;
    std::vector<double> f64;
    std::vector<std::uint16_t> u16;
    std::vector<std::uint8_t> u8;

    Texture(int c, std::int64_t h, std::int64_t w, std::vector<double> texels)
        : channels(c), rows(h), cols(w), f64(std::move(texels)) {
        for (double t : f64) {
            const bool integral = t >= 0 && t <= 65535 && t == std::floor(t);
            u16.push_back(integral ? static_cast<std::uint16_t>(t) : 0);
            u8.push_back(integral && t <= 255 ? static_cast<std::uint8_t>(t) : 0);
        }
    }

    // Shader over the storage of a shader kind.
    TexturedShader shader(ShaderKind kind, int filter, int weight_mode, double scale = 1, double offset = 0) const {
        TexturedShader s;
        const int storage = (static_cast<int>(kind) - 1) % 3;  // 0 u8, 1 u16, 2 f64
        const std::uint64_t shape[3] = {static_cast<std::uint64_t>(channels), static_cast<std::uint64_t>(rows),
                                        static_cast<std::uint64_t>(cols)};
        const std::uint64_t strides[3] = {shape[1] * shape[2], shape[2], 1};
        auto fill = [&](auto& view, auto* data) {
            view.data = data;
            view.count = f64.size();
            view.ndim = 3;
            for (int d = 0; d < 3; ++d) {
                view.shape[d] = shape[d];
                view.strides[d] = strides[d];
            }
        };
        if (storage == 0) fill(s.texture.u8, u8.data());
        else if (storage == 1) fill(s.texture.u16, u16.data());
        else fill(s.texture.f64, f64.data());
        s.rows = static_cast<std::uint64_t>(rows);
        s.cols = static_cast<std::uint64_t>(cols);
        s.scale = scale;
        s.offset = offset;
        s.filter = static_cast<std::uint8_t>(filter);
        s.weight_mode = static_cast<std::uint8_t>(weight_mode);
        return s;
    }
};

ShaderKind kindOf(int channels, int storage) {  // storage 0 u8, 1 u16, 2 f64
    return static_cast<ShaderKind>((channels == 3 ? 4 : 1) + storage);
}

LaneMask maskOf(std::initializer_list<int> lanes) {
    LaneMask m;
    for (int l : lanes) m.bits = static_cast<std::uint8_t>(m.bits | (1u << l));
    return m;
}
constexpr LaneMask kAll{0xff};

// Output planes: three planes with room around the batch, filled with
// NaN-payload sentinels that differ per slot.
struct Planes {
    static constexpr std::uint64_t kStride = 40;
    static constexpr std::uint64_t kOut = 13;
    std::vector<double> data = std::vector<double>(3 * kStride);
    Planes() {
        for (std::uint64_t i = 0; i < data.size(); ++i) data[i] = fromBits(0x7ff8dead00000000ull + i);
    }
    PlaneSet set() { return PlaneSet{data.data(), data.size(), 3, kStride}; }
    double at(int c, int lane) const { return data[c * kStride + kOut + lane]; }
    bool untouched(std::uint64_t i) const { return bitsOf(data[i]) == 0x7ff8dead00000000ull + i; }
};

// A batch of a four-node element whose lanes get u and v exactly: node 0's
// shape value is the lane's u (u_0 = 1, v_0 = 0), node 1's its v (u_1 = 0,
// v_1 = 1), nodes 2 and 3 are zero.
struct UvBatch {
    ShapeValueBlock shape{};
    ElementAttrs attrs{};
    UvBatch(const double (&u)[8], const double (&v)[8]) {
        for (int l = 0; l < 8; ++l) {
            shape.v[0][l] = u[l];
            shape.v[1][l] = v[l];
        }
        double* us = attrs.slot[0];
        double* vs = attrs.slot[1];
        us[0] = 1;
        vs[1] = 1;
    }
};

void run(MeshType type, const TexturedShader& sh, const ShapeValueBlock& shape, const ElementAttrs& attrs,
         Planes& planes, LaneMask mask, bool by_lane, ShaderKind kind,
         const InverseDepthBlock& inv = kNoInverseDepth, F64x8 lane_depth = F64x8::splat(1.0)) {
    ShadeBatch b;
    b.out_index = Planes::kOut;
    b.store_by_lane = by_lane ? 1 : 0;
    b.lane_bits = mask.bits;
    PlaneSet ps = planes.set();
    texturedKernelFor(type, kind)(b, shape, inv, attrs, sh, ps, mask, lane_depth);
}

// Every valid (filter, weight mode) pair, and weight mode 3.
struct Path {
    int filter, mode;
};
std::vector<Path> allPaths() {
    std::vector<Path> p = {{0, 0}, {1, 0}};
    for (int f = 2; f <= 7; ++f)
        for (int m = 0; m <= 3; ++m) p.push_back({f, m});
    return p;
}

// ---------------------------------------------------------------------------

TEST(TexturedKernel, NearestRoundsHalfAwayAndSaturatesToTheEdges) {
    // One row of five texels, column k holding 10 k + 1 (plane c adds 100 c).
    std::vector<double> t;
    for (int c = 0; c < 3; ++c)
        for (int k = 0; k < 5; ++k) t.push_back(10 * k + 1 + 100 * c);
    const Texture tex1(1, 1, 5, {t.begin(), t.begin() + 5});
    const Texture tex3(3, 1, 5, t);
    struct Case {
        double u;
        int column;
    };
    // x = 4 u.
    const Case cases[] = {
        {0.625, 3},                       // x = 2.5
        {0.49999999999999994 / 4, 0},     // x just below 0.5
        {0.125, 1},                       // x = 0.5
        {-0.125, 0},                      // x = -0.5 rounds to -1
        {-0.1, 0},                        // x = -0.4
        {1.0, 4},                         // x = W - 1
        {1.1, 4},                         // x = 4.4
        {1e300, 4},                       // beyond the range of an index
        {kInf, 4},
        {kNaN, 0},
        {-kInf, 0},
        {-1e300, 0},
        {0.375, 2},                       // x = 1.5 rounds to 2
        {2.3e18, 4},
        {0.0, 0},
        {-0.0, 0},
    };
    for (int channels : {1, 3})
        for (int storage = 0; storage < 3; ++storage)
            for (int mode = 0; mode < 4; ++mode)
                for (std::size_t first = 0; first < std::size(cases); first += 8) {
                    double u[8], v[8];
                    for (int l = 0; l < 8; ++l) {
                        u[l] = cases[first + l].u;
                        v[l] = 0;
                    }
                    UvBatch batch(u, v);
                    const Texture& tex = channels == 1 ? tex1 : tex3;
                    Planes planes;
                    run(MeshType::quad4, tex.shader(kindOf(channels, storage), 0, mode), batch.shape,
                        batch.attrs, planes, kAll, true, kindOf(channels, storage));
                    for (int l = 0; l < 8; ++l)
                        for (int c = 0; c < channels; ++c)
                            EXPECT_EQ(planes.at(c, l), 10 * cases[first + l].column + 1 + 100 * c)
                                << "u " << u[l] << " channels " << channels << " storage " << storage;
                }
}

TEST(TexturedKernel, BilinearBlendsAlongRowsThenBetweenRows) {
    struct Case {
        const char* what;
        int rows, cols;
        std::vector<double> texels;
        double u, v, expected;
        bool integer;  // representable in u8 (and so in u16)
    };
    const Case cases[] = {
        {"row-first order", 2, 2, {0, 0, 0, 3}, 0.1, 0.3, 0.09000000000000001, true},
        {"float texels", 2, 2, {0.1, 0.7, 0.3, 0.9}, 0.3, 0.6, 0.4, false},
        {"mid-point", 2, 2, {10, 20, 30, 40}, 0.25, 0.5, 22.5, true},
        {"just below 7.03", 2, 2, {0, 1, 10, 10}, 0.1, 0.7, 7.029999999999999, true},
        {"16-bit halfway", 1, 2, {0, 65535}, 0.5, 0, 32767.5, false},
        {"8-bit quarter", 1, 2, {255, 0}, 0.25, 0, 191.25, true},
        {"interior column", 3, 5, {0, 1, 2, 3, 4, 100, 101, 102, 103, 104, 200, 201, 202, 203, 204}, 0.9375, 0.5,
         103.75, true},
        {"last column", 3, 5, {0, 1, 2, 3, 4, 100, 101, 102, 103, 104, 200, 201, 202, 203, 204}, 1.0, 0.5, 104,
         true},
        {"left of the texture", 3, 5, {0, 1, 2, 3, 4, 100, 101, 102, 103, 104, 200, 201, 202, 203, 204}, -0.1,
         0.5, 100, true},
        {"far beyond the texture reads the last column", 3, 5,
         {0, 1, 2, 3, 4, 100, 101, 102, 103, 104, 200, 201, 202, 203, 204}, 1e300, 0.5, 104, true},
        {"far left reads the first column", 3, 5,
         {0, 1, 2, 3, 4, 100, 101, 102, 103, 104, 200, 201, 202, 203, 204}, -1e300, 0.5, 100, true},
        {"one column", 3, 1, {0, 100, 200}, 0.7, 0.25, 50, true},
        {"one row", 1, 5, {0, 1, 2, 3, 4}, 0.375, 0.9, 1.5, true},
    };
    for (const Case& k : cases)
        for (int storage = 0; storage < 3; ++storage) {
            if (storage == 0 && !k.integer) continue;
            if (storage == 1 && !k.integer && k.expected != 32767.5) continue;
            std::vector<double> t3;
            for (int c = 0; c < 3; ++c)
                for (double t : k.texels) t3.push_back(t);
            const Texture tex1(1, k.rows, k.cols, k.texels), tex3(3, k.rows, k.cols, t3);
            double u[8], v[8];
            for (int l = 0; l < 8; ++l) {
                u[l] = k.u;
                v[l] = k.v;
            }
            UvBatch batch(u, v);
            for (int channels : {1, 3}) {
                Planes planes;
                const ShaderKind kind = kindOf(channels, storage);
                run(MeshType::quad4, (channels == 1 ? tex1 : tex3).shader(kind, 1, 0), batch.shape, batch.attrs,
                    planes, kAll, false, kind);
                for (int c = 0; c < channels; ++c)
                    for (int l = 0; l < 8; ++l)
                        EXPECT_EQ(planes.at(c, l), k.expected) << k.what << " storage " << storage;
            }
        }
}

TEST(TexturedKernel, BilinearNonFiniteTexelsAndPositions) {
    // 5 x 5 float texture, +inf at column 3, row 2; x = 4 u, y = 4 v.
    std::vector<double> t(25, 1.0);
    t[2 * 5 + 3] = kInf;
    const Texture tex(1, 5, 5, t);
    const double xs[8] = {3, 2, 3, 3.5, 0.5, 0, 4, 1};
    const double ys[8] = {2, 2, 1, 2.5, 0.5, 0, 4, 1};
    double u[8], v[8];
    for (int l = 0; l < 8; ++l) {
        u[l] = xs[l] / 4;
        v[l] = ys[l] / 4;
    }
    UvBatch batch(u, v);
    Planes planes;
    run(MeshType::quad4, tex.shader(ShaderKind::tex_mono_f64, 1, 0), batch.shape, batch.attrs, planes, kAll, true,
        ShaderKind::tex_mono_f64);
    for (int l = 0; l < 4; ++l) EXPECT_TRUE(std::isnan(planes.at(0, l))) << l;
    for (int l = 4; l < 8; ++l) EXPECT_EQ(planes.at(0, l), 1.0) << l;

    // Non-finite positions give NaN; the reads stay inside the texture.
    const double bad[8] = {kNaN, kInf, -kInf, 0.5, kNaN, kInf, -kInf, 0.25};
    for (int l = 0; l < 8; ++l) {
        u[l] = bad[l];
        v[l] = 0.5;
    }
    UvBatch nb(u, v);
    Planes p2;
    run(MeshType::quad4, tex.shader(ShaderKind::tex_mono_f64, 1, 0), nb.shape, nb.attrs, p2, kAll, true,
        ShaderKind::tex_mono_f64);
    for (int l : {0, 1, 2, 4, 5, 6}) EXPECT_TRUE(std::isnan(p2.at(0, l))) << l;
}

// Where two NaN operands meet, the bilinear lane carries the first one in a
// fixed order, the same bits on every instruction set: in the sums of the
// coordinates the earlier node's, in a node's product its coordinate's
// before its weight's, in the blend the left operand's (the position's
// before a difference, the top row's before the bottom's). A signalling NaN
// comes out quiet. Every case holds in all eight lanes, for three-node
// triangles (perspective, unit depths) and four- and nine-node quads, one
// and three channels, every texel storage (a NaN texel: float64 only).
TEST(TexturedKernel, BilinearNaNLanesCarryTheFirstNaNInAFixedOrder) {
    const double na = fromBits(0x7ff8000000000a00ull), nb = fromBits(0xfff8000000000b00ull);
    const double ns = fromBits(0x7ff4000000000c00ull);  // signalling
    constexpr std::uint64_t kDefault = 0xfff8000000000000ull;  // the processor's NaN (inf x 0, inf - inf)
    struct Case {
        const char* what;
        double u[3], v[3], n[3];  // the first three nodes; the others weigh 0
        bool nan_texel;           // texel (0, 0) of plane 0 is the NaN nb
        std::uint64_t expected;   // plane 0; the other planes expect the same unless nan_texel
        std::uint64_t expected_other;
    };
    const Case cases[] = {
        {"two NaN coordinates: the first node's", {na, 0.5, nb}, {0.5, 0.5, 0.5}, {0.25, 0.25, 0.5}, false,
         0x7ff8000000000a00ull, 0x7ff8000000000a00ull},
        {"a NaN after infinity times 0: the default NaN", {kInf, na, 0.5}, {0.5, 0.5, 0.5}, {0, 0.5, 0.5}, false,
         kDefault, kDefault},
        {"NaN u before NaN v", {0.5, na, 0.5}, {nb, 0.5, 0.5}, {0.25, 0.25, 0.5}, false, 0x7ff8000000000a00ull,
         0x7ff8000000000a00ull},
        {"infinite u before NaN v", {kInf, 0.5, 0.5}, {0.5, 0.5, nb}, {0.25, 0.25, 0.5}, false, kDefault, kDefault},
        {"finite u, NaN v", {0.5, 0.5, 0.5}, {0.5, nb, 0.5}, {0.25, 0.25, 0.5}, false, 0xfff8000000000b00ull,
         0xfff8000000000b00ull},
        {"a signalling NaN comes out quiet", {ns, na, 0.5}, {0.5, 0.5, 0.5}, {0.25, 0.25, 0.5}, false,
         0x7ffc000000000c00ull, 0x7ffc000000000c00ull},
        {"NaN coordinate before NaN weight", {na, 0.5, 0.5}, {0.5, 0.5, 0.5}, {nb, 0.25, 0.5}, false,
         0x7ff8000000000a00ull, 0x7ff8000000000a00ull},
        {"NaN texel before NaN position", {na, 0.5, 0.5}, {0.0, 0.0, 0.0}, {0.25, 0.25, 0.5}, true,
         0xfff8000000000b00ull, 0x7ff8000000000a00ull},
    };
    // 5 x 3 texels, 100 r + k (1000 more in each further plane).
    std::vector<double> t1, t3;
    for (int c = 0; c < 3; ++c)
        for (int r = 0; r < 3; ++r)
            for (int k = 0; k < 5; ++k) t3.push_back(100 * r + k + 1000 * c);
    t1.assign(t3.begin(), t3.begin() + 15);
    for (const Case& k : cases)
        for (MeshType type : {MeshType::tri3, MeshType::quad4, MeshType::quad9})
            for (int channels : {1, 3})
                for (int storage = 0; storage < 3; ++storage) {
                    if (k.nan_texel && storage != 2) continue;
                    std::vector<double> texels = channels == 1 ? t1 : t3;
                    if (k.nan_texel) texels[0] = nb;
                    const Texture tex(channels, 3, 5, texels);
                    ShapeValueBlock shape{};
                    ElementAttrs attrs{};
                    InverseDepthBlock inv{};
                    for (int node = 0; node < 3; ++node) {
                        attrs.slot[0][node] = k.u[node];
                        attrs.slot[1][node] = k.v[node];
                        for (int l = 0; l < 8; ++l) {
                            shape.v[node][l] = k.n[node];
                            inv.v[node][l] = 1;
                        }
                    }
                    const ShaderKind kind = kindOf(channels, storage);
                    Planes planes;
                    run(type, tex.shader(kind, 1, 0, 2, 1), shape, attrs, planes, kAll, channels == 1, kind, inv);
                    for (int c = 0; c < channels; ++c)
                        for (int l = 0; l < 8; ++l)
                            EXPECT_EQ(bitsOf(planes.at(c, l)), c == 0 ? k.expected : k.expected_other)
                                << k.what << ", mesh type " << int(type) << ", channels " << channels << ", storage "
                                << storage << ", plane " << c << ", lane " << l;
                }
}

// The filtered paths with float64 texels: a lane whose value is NaN takes
// the first NaN texel among its taps (tap rows top to bottom, each left to
// right, clamped at the edges), quieted, even where infinities among the
// taps come first, or the default NaN where infinities alone cancel; the
// same bits for every weight mode, element type and channel count, on
// every instruction set. 8 x 8 texels, x = 7 u and y = 7 v; in plane c NaN
// a + c at row 3, column 4, NaN b + c at row 4, column 2, a signalling NaN
// at row 6, column 6, +inf at row 0, column 7 and -inf at row 1, column 7.
TEST(TexturedKernel, FilteredNaNTexelsGiveTheFirstNaNAmongTheTaps) {
    constexpr std::uint64_t a = 0x7ff80000000a0000ull, b = 0xfff80000000b0000ull;
    constexpr std::uint64_t sig = 0x7ff00000000c0000ull, quiet_sig = 0x7ff80000000c0000ull;
    constexpr std::uint64_t kDefault = 0xfff8000000000000ull, kFinite = 0;
    struct Lane {
        double x, y;
        std::uint64_t four, six;  // expected bits in plane 0 with 4 and 6 taps (kFinite: a number)
    };
    const Lane lanes[8] = {
        {3.5, 3.5, a, a},                  // the earlier row's NaN
        {0.21, 4.5, b, b},                 // taps clamped at the left edge
        {6.5, 6.5, quiet_sig, quiet_sig},  // taps clamped at the bottom right: quieted
        {7.0, 0.5, kDefault, kDefault},    // +inf and -inf only
        {1.5, 1.5, kFinite, a},            // only the wider kernel reaches a
        {4.5, 2.5, a, a},                  // infinities in earlier rows do not win
        {2.5, 3.5, a, a},                  // a before b in the tap order
        {1.5, 4.5, b, a},
    };
    std::vector<double> t;
    for (int c = 0; c < 3; ++c)
        for (int k = 0; k < 64; ++k) t.push_back(k + 100 * c);
    for (int c = 0; c < 3; ++c) {
        double* p = t.data() + 64 * c;
        p[3 * 8 + 4] = fromBits(a + c);
        p[4 * 8 + 2] = fromBits(b + c);
        p[6 * 8 + 6] = fromBits(sig + c);
        p[0 * 8 + 7] = kInf;
        p[1 * 8 + 7] = -kInf;
    }
    const Texture tex1(1, 8, 8, {t.begin(), t.begin() + 64}), tex3(3, 8, 8, t);
    double u[8], v[8];
    for (int l = 0; l < 8; ++l) {
        u[l] = lanes[l].x / 7;
        v[l] = lanes[l].y / 7;
    }
    const UvBatch quad(u, v);
    InverseDepthBlock ones{};
    for (int k = 0; k < 3; ++k)
        for (int l = 0; l < 8; ++l) ones.v[k][l] = 1;
    for (int filter = 2; filter <= 7; ++filter)
        for (int mode = 0; mode <= 3; ++mode)
            for (int channels : {1, 3})
                for (MeshType type : {MeshType::tri3, MeshType::quad4, MeshType::quad9}) {
                    const ShaderKind kind = kindOf(channels, 2);
                    Planes planes;
                    run(type, (channels == 1 ? tex1 : tex3).shader(kind, filter, mode), quad.shape, quad.attrs, planes,
                        kAll, true, kind, ones);
                    const bool six = filter == 4 || filter == 6;  // lanczos3, quintic B-spline
                    for (int c = 0; c < channels; ++c)
                        for (int l = 0; l < 8; ++l) {
                            const std::uint64_t e = six ? lanes[l].six : lanes[l].four;
                            const double got = planes.at(c, l);
                            if (e == kFinite)
                                EXPECT_FALSE(std::isnan(got)) << "lane " << l << " filter " << filter;
                            else
                                EXPECT_EQ(bitsOf(got), e == kDefault ? e : e + std::uint64_t(c))
                                    << "filter " << filter << ", mode " << mode << ", channels " << channels
                                    << ", mesh type " << int(type) << ", plane " << c << ", lane " << l;
                        }
                }
}

TEST(TexturedKernel, IntegerTexelsAreNotNormalised) {
    // 255 with scale 2 and offset -1 is 509, through nearest, bilinear and the
    // three-node triangle member.
    const Texture tex(1, 2, 2, {255, 255, 255, 255});
    double u[8] = {0, 0.2, 0.4, 0.6, 0.8, 1, 0.5, 0.1}, v[8] = {0, 0, 0.5, 0.5, 1, 1, 0.3, 0.9};
    UvBatch batch(u, v);
    for (int filter : {0, 1}) {
        Planes planes;
        run(MeshType::quad4, tex.shader(ShaderKind::tex_mono_u8, filter, 0, 2, -1), batch.shape, batch.attrs,
            planes, kAll, false, ShaderKind::tex_mono_u8);
        for (int l = 0; l < 8; ++l) EXPECT_EQ(planes.at(0, l), 509.0);
    }
    ShapeValueBlock w{};
    InverseDepthBlock inv{};
    ElementAttrs attrs{};
    for (int l = 0; l < 8; ++l) {
        w.v[0][l] = 0.5;
        w.v[1][l] = 0.25;
        w.v[2][l] = 0.25;
        for (int k = 0; k < 3; ++k) inv.v[k][l] = 1.0;
    }
    attrs.slot[0][1] = 1;
    attrs.slot[1][2] = 1;
    Planes planes;
    run(MeshType::tri3, tex.shader(ShaderKind::tex_mono_u8, 0, 0, 2, -1), w, attrs, planes, kAll, true,
        ShaderKind::tex_mono_u8, inv, F64x8::splat(1.0));
    for (int l = 0; l < 8; ++l) EXPECT_EQ(planes.at(0, l), 509.0);
}

TEST(TexturedKernel, CatmullRomOvershootPassesUnclamped) {
    // 0, 255, 255, 255, 255 at x = 1.5: 255 * 1.0625 = 270.9375 in every
    // channel, through the eight-lane and the per-lane samplers.
    std::vector<double> row = {0, 255, 255, 255, 255};
    std::vector<double> t3;
    for (int c = 0; c < 3; ++c) t3.insert(t3.end(), row.begin(), row.end());
    const Texture tex1(1, 1, 5, row), tex3(3, 1, 5, t3);
    double u[8], v[8];
    for (int l = 0; l < 8; ++l) {
        u[l] = 0.375;
        v[l] = 0;
    }
    UvBatch batch(u, v);
    for (MeshType type : {MeshType::quad4, MeshType::quad9})
        for (int channels : {1, 3})
            for (int storage = 0; storage < 3; ++storage) {
                ShapeValueBlock shape = batch.shape;
                ElementAttrs attrs{};
                attrs.slot[0][0] = 1;
                attrs.slot[1][1] = 1;
                Planes planes;
                const ShaderKind kind = kindOf(channels, storage);
                run(type, (channels == 1 ? tex1 : tex3).shader(kind, 2, 0), shape, attrs, planes, kAll, true, kind);
                for (int c = 0; c < channels; ++c)
                    for (int l = 0; l < 8; ++l) EXPECT_EQ(planes.at(c, l), 270.9375);
            }
}

// A varied batch of positions, some outside the texture.
void variedUv(double (&u)[8], double (&v)[8]) {
    const double us[8] = {0.11, 0.5, 0.93, -0.05, 0.33, 1.02, 0.61, 0.27};
    const double vs[8] = {0.2, 0.77, 0.4, 0.5, 1.1, 0.05, -0.2, 0.66};
    for (int l = 0; l < 8; ++l) {
        u[l] = us[l];
        v[l] = vs[l];
    }
}

Texture speckle(int channels, int rows, int cols, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<double> t(static_cast<std::size_t>(channels * rows * cols));
    for (double& x : t) x = static_cast<double>(rng() % 256);
    return Texture(channels, rows, cols, t);
}

TEST(TexturedKernel, ContiguousRunsReadTheSameTexelsAsSingleReads) {
    // Eight lanes on eight neighbouring texel columns of one row read as one
    // block; shuffled lanes read texel by texel. Both give the same values,
    // also where the run meets the last column (x = 57.5 + k, W = 65).
    const Texture tex1 = speckle(1, 3, 65, 14), tex3 = speckle(3, 3, 65, 15);
    const int shuffle[8] = {3, 7, 0, 5, 1, 6, 2, 4};
    for (double x0 : {10.25, 57.5, 0.0, 60.0, 3.0})
        for (int filter : {0, 1})
            for (int channels : {1, 3})
                for (int storage = 0; storage < 3; ++storage) {
                    double u[8], v[8], us[8], vs[8];
                    for (int l = 0; l < 8; ++l) {
                        u[l] = (x0 + l) / 64;
                        v[l] = 0.75;
                    }
                    for (int l = 0; l < 8; ++l) {
                        us[l] = u[shuffle[l]];
                        vs[l] = v[shuffle[l]];
                    }
                    UvBatch run_batch(u, v), shuffled(us, vs);
                    const ShaderKind kind = kindOf(channels, storage);
                    const TexturedShader sh = (channels == 1 ? tex1 : tex3).shader(kind, filter, 0);
                    Planes a, b;
                    run(MeshType::quad4, sh, run_batch.shape, run_batch.attrs, a, kAll, false, kind);
                    run(MeshType::quad4, sh, shuffled.shape, shuffled.attrs, b, kAll, false, kind);
                    for (int c = 0; c < channels; ++c)
                        for (int l = 0; l < 8; ++l)
                            EXPECT_EQ(bitsOf(b.at(c, l)), bitsOf(a.at(c, shuffle[l])))
                                << "x0 " << x0 << " filter " << filter << " storage " << storage << " channels " << channels << " lane " << l;
                }
}

TEST(TexturedKernel, MasksAndStoreModesTouchOnlyLiveSlots) {
    const Texture tex1 = speckle(1, 7, 9, 1), tex3 = speckle(3, 7, 9, 2);
    double u[8], v[8];
    variedUv(u, v);
    UvBatch batch(u, v);
    const LaneMask masks[] = {LaneMask{0}, maskOf({5}), maskOf({0, 2, 5, 7}), kAll};
    for (const Path& p : allPaths())
        for (int channels : {1, 3}) {
            const ShaderKind kind = kindOf(channels, 1);
            const TexturedShader sh = (channels == 1 ? tex1 : tex3).shader(kind, p.filter, p.mode, 0.5, 3);
            Planes reference;
            run(MeshType::quad4, sh, batch.shape, batch.attrs, reference, kAll, true, kind);
            for (const LaneMask m : masks)
                for (bool by_lane : {true, false}) {
                    Planes planes;
                    run(MeshType::quad4, sh, batch.shape, batch.attrs, planes, m, by_lane, kind);
                    for (std::uint64_t i = 0; i < planes.data.size(); ++i) {
                        const int c = static_cast<int>(i / Planes::kStride);
                        const std::int64_t lane = static_cast<std::int64_t>(i % Planes::kStride) -
                                                  static_cast<std::int64_t>(Planes::kOut);
                        const bool live = c < channels && lane >= 0 && lane < 8 && m.test(static_cast<int>(lane));
                        if (live)
                            EXPECT_EQ(bitsOf(planes.data[i]), bitsOf(reference.data[i]))
                                << "filter " << p.filter << " mode " << p.mode << " lane " << lane;
                        else
                            EXPECT_TRUE(planes.untouched(i)) << "filter " << p.filter << " mode " << p.mode
                                                             << " slot " << i << " by_lane " << by_lane;
                    }
                }
        }
}

// The row pairs' stores take a batch's live lanes as a vector mask from a
// table, one load a half: for every set of live lanes, the mask the stores
// take from the lane bits (lane k all ones where bit k is set, else zero).
TEST(TexturedKernel, LiveLaneMasksFromTheTableAreTheLaneBitsMasks) {
    for (unsigned bits = 0; bits < 256; ++bits) {
        const M64x8 got = shade::liveLaneMask(bits), want = M64x8::fromLaneMask(LaneMask{std::uint8_t(bits)});
        for (int k = 0; k < 4; ++k) {
            EXPECT_EQ(got.lo[k], want.lo[k]) << "bits " << bits << ", lane " << k;
            EXPECT_EQ(got.hi[k], want.hi[k]) << "bits " << bits << ", lane " << k + 4;
        }
    }
}

TEST(TexturedKernel, DeadLanesWithNonFiniteCoordinatesChangeNoLiveValue) {
    const Texture tex1 = speckle(1, 6, 8, 3), tex3 = speckle(3, 6, 8, 4);
    double u[8], v[8];
    variedUv(u, v);
    const LaneMask live = maskOf({0, 2, 4, 5, 7});
    const double poison[3] = {kNaN, kInf, -1e300};
    for (const Path& p : allPaths())
        for (int channels : {1, 3})
            for (MeshType type : {MeshType::quad4, MeshType::tri3}) {
                const ShaderKind kind = kindOf(channels, 2);
                const TexturedShader sh = (channels == 1 ? tex1 : tex3).shader(kind, p.filter, p.mode);
                // tri3 with all depths 1 and weights (1 - u - v, u, v) on nodes at
                // (0, 0), (1, 0), (0, 1) in texture space gives the same u and v.
                auto build = [&](double bad, ShapeValueBlock& shape, ElementAttrs& attrs, InverseDepthBlock& inv) {
                    shape = {};
                    attrs = {};
                    inv = {};
                    for (int l = 0; l < 8; ++l) {
                        const double ul = live.test(l) ? u[l] : bad, vl = live.test(l) ? v[l] : bad;
                        if (type == MeshType::quad4) {
                            shape.v[0][l] = ul;
                            shape.v[1][l] = vl;
                        } else {
                            shape.v[0][l] = live.test(l) ? 0.0 : bad;
                            shape.v[1][l] = ul;
                            shape.v[2][l] = vl;
                            for (int k = 0; k < 3; ++k) inv.v[k][l] = 1.0;
                        }
                    }
                    attrs.slot[0][type == MeshType::quad4 ? 0 : 1] = 1;
                    attrs.slot[1][type == MeshType::quad4 ? 1 : 2] = 1;
                };
                ShapeValueBlock s0, s1;
                ElementAttrs a0, a1;
                InverseDepthBlock i0, i1;
                build(0.25, s0, a0, i0);
                Planes clean;
                run(type, sh, s0, a0, clean, live, true, kind, i0, F64x8::splat(1.0));
                for (double bad : poison) {
                    build(bad, s1, a1, i1);
                    F64x8 depth = F64x8::splat(1.0);
                    for (int l = 0; l < 8; ++l)
                        if (!live.test(l)) depth.set(l, bad);
                    for (bool by_lane : {true, false}) {
                        Planes planes;
                        run(type, sh, s1, a1, planes, live, by_lane, kind, i1, depth);
                        for (std::uint64_t i = 0; i < planes.data.size(); ++i)
                            EXPECT_EQ(bitsOf(planes.data[i]), bitsOf(clean.data[i]))
                                << "filter " << p.filter << " mode " << p.mode << " slot " << i << " bad " << bad;
                    }
                }
            }
}

// The eight-lane exact samplers skip a half (lanes 0-3 or 4-7) without a
// live lane. The live half must keep the bits of the full batch in every
// storage and filter, up to the texture edges and beyond them (clamped),
// whatever the dead half holds: positions on another texel row or far away
// (which keep the full batch off the 8-bit window path), non-finite ones.
TEST(TexturedKernel, ExactSamplersGiveLiveHalvesTheBitsOfTheFullBatch) {
    const Texture tex = speckle(1, 21, 26, 12);
    struct Dead {
        const char* name;
        bool fixed;      // true: the dead lanes' u and v are `at`
        double du, dv;   // otherwise: their offset from the live lanes
        double at;
    };
    const Dead deads[] = {
        {"same row", false, 0.01, 0.0, 0},   {"next texel row", false, 0.0, 0.06, 0},
        {"far columns", false, 0.7, 0.0, 0}, {"NaN", true, 0, 0, kNaN},
        {"infinite", true, 0, 0, kInf},      {"huge negative", true, 0, 0, -1e300},
    };
    const LaneMask masks[] = {maskOf({0, 1, 2, 3}), maskOf({4, 5, 6, 7}), maskOf({3}), maskOf({4}),
                              maskOf({1, 2})};
    std::mt19937 rng(13);
    std::uniform_real_distribution<double> start(-0.12, 1.12), step(0.0, 0.015);
    for (int round = 0; round < 24; ++round) {
        const double u0 = round % 6 == 0 ? 1.0 : start(rng), v0 = round % 5 == 0 ? 1.0 : start(rng);
        const double du = round % 6 == 0 ? -step(rng) : step(rng);
        for (const Dead& d : deads)
            for (const LaneMask m : masks) {
                const bool lo_live = (m.bits & 0x0f) != 0;
                double u[8], v[8];
                for (int l = 0; l < 8; ++l) {
                    const bool live_half = (l < 4) == lo_live;
                    const int k = l % 4;
                    u[l] = u0 + du * k;
                    v[l] = v0;
                    if (!live_half) {
                        u[l] = d.fixed ? d.at : u[l] + d.du;
                        v[l] = d.fixed ? d.at : v[l] + d.dv;
                    }
                }
                UvBatch batch(u, v);
                for (int filter = 2; filter <= 7; ++filter)
                    for (int storage = 0; storage < 3; ++storage) {
                        const ShaderKind kind = kindOf(1, storage);
                        const TexturedShader sh = tex.shader(kind, filter, 0);
                        Planes full, part;
                        run(MeshType::quad4, sh, batch.shape, batch.attrs, full, kAll, true, kind);
                        run(MeshType::quad4, sh, batch.shape, batch.attrs, part, m, true, kind);
                        for (int l = 0; l < 8; ++l) {
                            if (!m.test(l)) continue;
                            EXPECT_EQ(bitsOf(part.at(0, l)), bitsOf(full.at(0, l)))
                                << d.name << " filter " << filter << " storage " << storage << " round " << round
                                << " mask " << int(m.bits) << " lane " << l;
                        }
                    }
            }
    }
}

// Every partial mask: the dead lanes of a batch take the positions of live
// ones before sampling, so that what they hold keeps no batch off the paths
// that read windows by half. Whatever they hold (NaN, another texel row,
// columns far away), each live lane keeps the bits of the full batch, for
// every filter, in the 8-bit and f64 storages, on one row of eight lanes
// and on two rows of four.
TEST(TexturedKernel, EveryPartialMaskGivesItsLiveLanesTheBitsOfTheFullBatch) {
    const Texture tex1 = speckle(1, 19, 27, 14), tex3 = speckle(3, 19, 27, 15);
    struct Dead {
        const char* name;
        double du, dv;  // added to the lane's own u and v (NaN: replaced)
    };
    const Dead deads[] = {{"NaN", kNaN, kNaN}, {"next texel row", 0.0, 0.07}, {"far columns", 0.6, 0.0}};
    std::mt19937 rng(17);
    std::uniform_real_distribution<double> start(0.05, 0.6), step(0.0, 0.012);
    for (int layout = 0; layout < 2; ++layout) {
        double u[8], v[8];
        const double u0 = start(rng), v0 = start(rng), du = step(rng);
        for (int l = 0; l < 8; ++l) {
            const int k = layout == 0 ? l : l % 4;
            u[l] = u0 + du * k;
            v[l] = v0 + (layout == 1 && l >= 4 ? 1.0 / 18.0 : 0.0);
        }
        const UvBatch full(u, v);
        for (int filter = 0; filter <= 7; ++filter)
            for (int channels : {1, 3})
                for (int storage : {0, 2}) {
                    const ShaderKind kind = kindOf(channels, storage);
                    const TexturedShader sh = (channels == 1 ? tex1 : tex3).shader(kind, filter, 0, 0.5, 2);
                    Planes reference;
                    run(MeshType::quad4, sh, full.shape, full.attrs, reference, kAll, true, kind);
                    for (const Dead& d : deads)
                        for (unsigned bits = 1; bits < 255; ++bits) {
                            const LaneMask m{static_cast<std::uint8_t>(bits)};
                            double pu[8], pv[8];
                            for (int l = 0; l < 8; ++l) {
                                pu[l] = m.test(l) ? u[l] : (std::isnan(d.du) ? kNaN : u[l] + d.du);
                                pv[l] = m.test(l) ? v[l] : (std::isnan(d.dv) ? kNaN : v[l] + d.dv);
                            }
                            const UvBatch part_batch(pu, pv);
                            Planes part;
                            run(MeshType::quad4, sh, part_batch.shape, part_batch.attrs, part, m, true, kind);
                            for (int c = 0; c < channels; ++c)
                                for (int l = 0; l < 8; ++l) {
                                    if (!m.test(l)) continue;
                                    ASSERT_EQ(bitsOf(part.at(c, l)), bitsOf(reference.at(c, l)))
                                        << d.name << " filter " << filter << " storage " << storage << " layout "
                                        << layout << " mask " << bits << " lane " << l;
                                }
                        }
                }
    }
}

TEST(TexturedKernel, IntegerValuedTexturesGiveTheSameBitsInEveryStorage) {
    const Texture tex1 = speckle(1, 9, 11, 5), tex3 = speckle(3, 9, 11, 6);
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> pos(-0.2, 1.2);
    for (int round = 0; round < 4; ++round) {
        double u[8], v[8];
        for (int l = 0; l < 8; ++l) {
            u[l] = pos(rng);
            v[l] = pos(rng);
        }
        UvBatch batch(u, v);
        for (const Path& p : allPaths())
            for (int channels : {1, 3}) {
                Planes out[3];
                for (int storage = 0; storage < 3; ++storage) {
                    const ShaderKind kind = kindOf(channels, storage);
                    run(MeshType::quad4, (channels == 1 ? tex1 : tex3).shader(kind, p.filter, p.mode, 0.75, -2),
                        batch.shape, batch.attrs, out[storage], kAll, true, kind);
                }
                for (int c = 0; c < channels; ++c)
                    for (int l = 0; l < 8; ++l) {
                        EXPECT_EQ(bitsOf(out[0].at(c, l)), bitsOf(out[2].at(c, l))) << p.filter << " " << p.mode;
                        EXPECT_EQ(bitsOf(out[1].at(c, l)), bitsOf(out[2].at(c, l))) << p.filter << " " << p.mode;
                        EXPECT_TRUE(std::isfinite(out[2].at(c, l)));
                    }
            }
    }
}

// Lanes a few texels apart on one texel row, or on two rows of four (lanes
// 4-7 one sub-pixel row below lanes 0-3), as the walks hand them over: the
// 8-bit storage reads such rows in sixteen-texel windows (one per row of
// each half) wherever they fit inside the texture, and must give the bits of
// the other storages there, at the last rows and columns, and beyond the
// edges (clamped). Besides random rows, a table places the lanes' taps
// against each edge: the window reads take their columns and rows without
// clamps where every tap lies inside, and clamp them otherwise.
TEST(TexturedKernel, NeighbouringLanesGiveTheSameBitsInEveryStorageUpToTheEdges) {
    const std::int64_t rows = 20, cols = 23;
    const Texture tex1 = speckle(1, rows, cols, 8), tex3 = speckle(3, rows, cols, 9);
    struct Lanes {
        double u[8], v[8];
        std::string name;
    };
    std::vector<Lanes> batches;
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> start(-0.15, 1.15), step(-0.04, 0.04);
    for (int round = 0; round < 48; ++round) {
        Lanes b;
        const double u0 = start(rng), v0 = start(rng), du = step(rng), dv = round % 4 == 3 ? step(rng) / 8 : 0;
        for (int l = 0; l < 8; ++l) {
            b.u[l] = round % 8 == 0 ? 1.0 - 0.01 * l : u0 + du * l;  // some rounds end on the last column
            b.v[l] = round % 6 == 1 ? 1.0 : v0 + dv * l;
        }
        b.name = "round " + std::to_string(round);
        batches.push_back(b);
        // The same first four lanes over two rows: lanes 4-7 below lanes
        // 0-3, less than a texel (often on the next texel row) or whole rows
        // apart.
        const double drow = round % 3 == 0 ? 0.45 / double(rows - 1) : (round % 3 == 1 ? 1.0 : 2.0) / double(rows - 1);
        for (int l = 0; l < 8; ++l) {
            b.u[l] = b.u[l % 4];
            b.v[l] = b.v[l % 4] + (l < 4 ? 0.0 : drow);
        }
        b.name = "two rows, round " + std::to_string(round);
        batches.push_back(b);
    }
    // Texel-space placements (x = u (cols - 1), y = v (rows - 1)) of lane 0,
    // the lanes dx apart along the row. Four-tap filters read columns
    // floor(x) - 1 .. floor(x) + 2 (six-tap ones one more on each side),
    // bilinear floor(x) and floor(x) + 1; the rows likewise.
    struct Along {
        const char* name;
        double x0, dx;
    };
    const Along alongs[] = {
        {"first tap left of column 0", 0.3, 0.45},
        {"first tap on column 0", 1.2, 0.45},
        {"six taps from column 0", 2.0, 0.45},
        {"last tap on the last column", 17.35, 0.45},
        {"last tap past the last column", 18.35, 0.45},
        {"whole positions up to the last column", 15.0, 1.0},
        {"lanes wider than a window", 1.5, 2.1},
        {"two columns of every lane just within a window", 1.25, 2.0},
        {"first columns fifteen apart", 1.25, 15.0 / 7.0},
    };
    const double ys[] = {0.5, 1.5, 2.5, 8.0, 16.5, 17.5, 18.5, 19.0};
    for (const Along& a : alongs)
        for (double y : ys) {
            Lanes b;
            for (int l = 0; l < 8; ++l) {
                b.u[l] = (a.x0 + a.dx * l) / double(cols - 1);
                b.v[l] = y / double(rows - 1);
            }
            b.name = std::string(a.name) + ", y " + std::to_string(y);
            batches.push_back(b);
            // Two rows of four lanes, the second 0.45 and 1 texel rows below.
            for (double dy : {0.45, 1.0}) {
                for (int l = 0; l < 8; ++l) {
                    b.u[l] = (a.x0 + a.dx * (l % 4)) / double(cols - 1);
                    b.v[l] = (l < 4 ? y : y + dy) / double(rows - 1);
                }
                b.name = std::string(a.name) + ", two rows from y " + std::to_string(y) + " + " + std::to_string(dy);
                batches.push_back(b);
            }
        }
    for (const Lanes& lanes : batches) {
        UvBatch batch(lanes.u, lanes.v);
        for (const Path& p : allPaths()) {
            if (p.filter > 1 && p.mode != 0) continue;
            for (int channels : {1, 3}) {
                Planes out[3];
                for (int storage = 0; storage < 3; ++storage) {
                    const ShaderKind kind = kindOf(channels, storage);
                    run(MeshType::quad4, (channels == 1 ? tex1 : tex3).shader(kind, p.filter, p.mode),
                        batch.shape, batch.attrs, out[storage], kAll, true, kind);
                }
                for (int c = 0; c < channels; ++c)
                    for (int l = 0; l < 8; ++l) {
                        EXPECT_EQ(bitsOf(out[0].at(c, l)), bitsOf(out[2].at(c, l)))
                            << "filter " << p.filter << ", " << lanes.name << ", lane " << l;
                        EXPECT_EQ(bitsOf(out[1].at(c, l)), bitsOf(out[2].at(c, l)))
                            << "filter " << p.filter << ", " << lanes.name << ", lane " << l;
                    }
            }
        }
    }
}

// A one-channel speckle with its 8-bit and float64 samplings, and a
// batch of a row pair as the pair walk keeps it: the pair-window tests.
struct PairSpeckle {
    struct Batch {
        F64x8 x, y;
        unsigned bits;
    };
    Texture tex;
    shade::TexSampling<std::uint8_t> ts8;
    shade::TexSampling<double> ts64;
    PairSpeckle(int rows, int cols, unsigned seed)
        : tex(speckle(1, rows, cols, seed)),
          ts8(shade::TexSampling<std::uint8_t>::of(tex.shader(ShaderKind::tex_mono_u8, 1, 0))),
          ts64(shade::TexSampling<double>::of(tex.shader(ShaderKind::tex_mono_f64, 1, 0))) {}
    PairSpeckle(const PairSpeckle&) = delete;  // the samplings point into tex

    // The batches the pair's windows hold (a bit each), each held batch's
    // live lanes compared with the per-batch bilinear path over float64
    // texels; the form for batches held as one vector of eight lanes holds
    // the same batches with the same bits.
    unsigned heldBatches(const shade::PairWindows& windows, const std::vector<Batch>& batches,
                         const std::string& name) const {
        unsigned mask = 0;
        for (std::size_t i = 0; i < batches.size(); ++i) {
            const Batch& b = batches[i];
            F64x8 got, want[1];
            V8d got8;
            const bool held8 = windows.lanes(tex::joinHalves(b.x), tex::joinHalves(b.y), b.bits, got8);
            const bool held = windows.lanes(b.x, b.y, b.bits, got);
            EXPECT_EQ(held8, held) << name << ", batch " << i;
            if (!held) continue;
            mask |= 1u << i;
            shade::sampledLanes<true, double, 1, 1>(ts64, b.x, b.y, LaneMask{std::uint8_t(b.bits)}, want);
            for (int l = 0; l < 8; ++l) {
                if ((b.bits >> l) & 1u) {
                    EXPECT_EQ(bitsOf(got[l]), bitsOf(want[0][l])) << name << ", batch " << i << ", lane " << l;
                    if (held8) {
                        EXPECT_EQ(bitsOf(got8[l]), bitsOf(got[l])) << name << ", batch " << i << ", lane " << l;
                    }
                }
            }
        }
        return mask;
    }
};

// The batches of a row pair (lanes 0-3 on the upper row, 4-7 on the lower
// one) read through windows placed once for the whole pair give every live
// lane the bits of the per-batch bilinear path over float64 texels; a
// batch the windows do not hold is refused (it takes the per-batch path).
// The positions are what the pair walk keeps (every lane's own position,
// the dead lanes' included), and the same pairs with their dead lanes
// filled from the live ones (texelPositions), +inf or NaN: what a dead lane
// holds changes no live lane and no batch the windows hold.
TEST(TexturedKernel, RowPairWindowsGiveLiveLanesTheBitsOfThePerBatchPath) {
    const std::int64_t rows = 20, cols = 23;
    const PairSpeckle sp(rows, cols, 21);
    const auto& ts8 = sp.ts8;
    using Batch = PairSpeckle::Batch;
    // The batches of a pair: texel-space x of lane 0 of the first batch and
    // the step between columns (a batch holds four), y of the two rows and
    // the lower row's drift a column, each batch's live lanes, a lane of
    // the first batch at a NaN x.
    enum class Dead { own, filled, inf, nan };
    Dead dead = Dead::own;
    auto make = [&](double x0, double dx, double yu, double yl, double drift, const std::vector<unsigned>& bits,
                    int nan_lane = -1) {
        std::vector<Batch> batches;
        for (std::size_t i = 0; i < bits.size(); ++i) {
            F64x8 u, v;
            for (int l = 0; l < 8; ++l) {
                const double col = double(4 * i + std::size_t(l % 4));
                u.set(l, (x0 + dx * col) / double(cols - 1));
                v.set(l, (l < 4 ? yu : yl + drift * col) / double(rows - 1));
            }
            if (i == 0 && nan_lane >= 0) u.set(nan_lane, kNaN);
            Batch b;
            b.bits = bits[i];
            shade::texelPositions(u, v, F64x8::splat(ts8.cols_m1), F64x8::splat(ts8.rows_m1),
                                  LaneMask{std::uint8_t(b.bits)}, b.x, b.y);
            if (dead != Dead::filled) {
                const M64x8 live = M64x8::fromLaneMask(LaneMask{std::uint8_t(b.bits)});
                const F64x8 x = u * F64x8::splat(ts8.cols_m1), y = v * F64x8::splat(ts8.rows_m1);
                const F64x8 held = F64x8::splat(dead == Dead::inf ? kInf : kNaN);
                b.x = dead == Dead::own ? x : select(live, x, held);
                b.y = dead == Dead::own ? y : select(live, y, held);
            }
            batches.push_back(b);
        }
        return batches;
    };
    // The batches the windows hold (a bit each), each compared lane by lane.
    auto held = [&](const std::string& name, const std::vector<Batch>& batches) {
        shade::PairWindows windows;
        if (!windows.init(ts8, batches.front(), batches.back())) return 0u;
        return sp.heldBatches(windows, batches, name);
    };
    // Batch i's lanes moved dx columns.
    auto shifted = [](std::vector<Batch> batches, std::size_t i, double dx) {
        batches[i].x = batches[i].x + F64x8::splat(dx);
        return batches;
    };
    // Lane l of batch i at column x (a place the lane test cannot hold
    // as a small whole number: far right, infinite).
    auto placed = [](std::vector<Batch> batches, std::size_t i, int l, double x) {
        batches[i].x.set(l, x);
        return batches;
    };
    struct Pair {
        const char* name;
        std::vector<Batch> batches;
        unsigned held;  // the batches the windows hold
    };
    for (const Dead form : {Dead::own, Dead::filled, Dead::inf, Dead::nan}) {
        dead = form;
        const char* const form_names[] = {"dead lanes at their own positions", "dead lanes filled", "dead lanes +inf",
                                          "dead lanes NaN"};
        const std::string form_name = form_names[int(form)];
        const Pair pairs[] = {
            {"one full batch", make(2.3, 0.45, 5.2, 6.1, 0, {0xff}), 1},
            {"one batch, upper half live", make(2.3, 0.45, 5.2, 6.1, 0, {0x0e}), 1},
            {"one batch, one live lane", make(2.3, 0.45, 5.2, 6.1, 0, {0x40}), 1},
            {"one batch wider than a window", make(0.5, 5.0, 5.2, 6.1, 0, {0xff}), 0},
            {"three full batches", make(2.3, 0.45, 5.2, 6.1, 0, {0xff, 0xff, 0xff}), 7},
            {"both rows on one texel row", make(2.3, 0.45, 5.2, 5.7, 0, {0xff, 0xff}), 3},
            {"mirrored columns", make(14.9, -0.45, 5.2, 6.1, 0, {0xff, 0xff, 0xff}), 7},
            {"upper half dead in the first batch", make(2.3, 0.45, 5.2, 6.1, 0, {0xf0, 0xff, 0x3f}), 7},
            {"lower half dead at both ends", make(2.3, 0.45, 5.2, 6.1, 0, {0x0f, 0xff, 0x0f}), 5},
            {"lower half dead in every batch", make(2.3, 0.45, 5.2, 6.1, 0, {0x0f, 0x07}), 3},
            {"upper half dead in every batch", make(2.3, 0.45, 5.2, 6.1, 0, {0xf0, 0xe0, 0x10}), 7},
            {"single live lanes", make(2.3, 0.45, 5.2, 6.1, 0, {0x10, 0x80, 0x01, 0x18}), 15},
            {"second last column", make(18.4, 0.45, 5.2, 6.1, 0, {0xff, 0xff}), 3},
            {"a lane on the last column", make(18.9, 0.45, 5.2, 6.1, 0, {0xff, 0xff}), 1},
            {"dead lanes on the last column", make(18.9, 0.45, 5.2, 6.1, 0, {0xff, 0x77}), 3},
            {"a lane left of column 0", make(-0.2, 0.45, 5.2, 6.1, 0, {0xff, 0xff}), 0},
            {"columns fourteen apart", make(0.5, 2.0, 5.2, 6.1, 0, {0xff, 0xff}), 3},
            {"columns fifteen apart", make(0.5, 15.0 / 7.0, 5.2, 6.1, 0, {0xff, 0xff}), 1},
            {"every lane on one column", make(6.0, 0.0, 5.2, 6.1, 0, {0xff, 0xff, 0xff}), 7},
            {"middle batch left of the ends", shifted(make(6.0, 0.45, 5.2, 6.1, 0, {0xff, 0xff, 0xff}), 1, -3.0), 5},
            {"rows above the texture", make(2.3, 0.45, -0.6, -0.1, 0, {0xff, 0xff}), 3},
            {"rows at and below the last row", make(2.3, 0.45, 19.0, 19.8, 0, {0xff, 0xff}), 3},
            {"rows far below the texture", make(2.3, 0.45, 1e6, 1e6 + 1, 0, {0xff, 0xff}), 3},
            {"rows past 2^62", make(2.3, 0.45, 0x1p63, 0x1p63, 0, {0xff, 0xff}), 0},
            {"upper row at -0", make(2.3, 0.45, -0.0, 0.6, 0, {0xff, 0xff}), 3},
            {"rows at +inf", make(2.3, 0.45, kInf, kInf, 0, {0xff, 0xff}), 0},
            {"rows at -inf and NaN", make(2.3, 0.45, -kInf, kNaN, 0, {0xff, 0xff}), 0},
            {"a NaN column in a live lane", make(2.3, 0.45, 5.2, 6.1, 0, {0xff, 0xff}, 5), 2},
            {"a NaN column in a dead lane", make(2.3, 0.45, 5.2, 6.1, 0, {0xdf, 0xff}, 5), 3},
            {"lower row crossing a texel row", make(2.3, 0.45, 5.2, 5.95, 0.01, {0xff, 0xff, 0xff}), 1},
            {"a column 2^32 right of the first",
             placed(make(2.3, 0.45, 5.2, 6.1, 0, {0xff, 0xff, 0xff}), 1, 5, 0x1p32 + 3.5), 5},
            {"a column 2^31 right of the first",
             placed(make(2.3, 0.45, 5.2, 6.1, 0, {0xff, 0xff, 0xff}), 1, 2, 0x1p31 + 2.5), 5},
            {"a column at +inf", placed(make(2.3, 0.45, 5.2, 6.1, 0, {0xff, 0xff, 0xff}), 1, 0, kInf), 5},
            // A dead lane far right: its place (the conversion's limit) is
            // never tested, and its picks wrap without deciding anything.
            {"a dead lane 2^31 right of the first",
             placed(make(2.3, 0.45, 5.2, 6.1, 0, {0xff, 0xdf, 0xff}), 1, 5, 0x1p31 + 2.5), 7},
            {"a dead lane at -inf", placed(make(2.3, 0.45, 5.2, 6.1, 0, {0xff, 0x7f, 0xff}), 1, 7, -kInf), 7},
            {"a column at -inf", placed(make(2.3, 0.45, 5.2, 6.1, 0, {0xff, 0xff, 0xff}), 1, 7, -kInf), 5},
            // Lanes on whole columns and one step of the doubles left of
            // them: each lane's place is its column's, not the next one's.
            {"lanes on whole columns", make(3.0, 1.0, 5.2, 6.1, 0, {0xff, 0xff}), 3},
            {"lanes just left of whole columns",
             placed(placed(placed(make(3.0, 1.0, 5.2, 6.1, 0, {0xff, 0xff}), 0, 1, std::nextafter(4.0, 0.0)), 1, 6,
                           std::nextafter(9.0, 0.0)),
                    1, 3, std::nextafter(10.0, 0.0)),
             3},
            {"a lane at -0 on column 0", placed(make(0.0, 0.5, 5.2, 6.1, 0, {0xff, 0xff}), 0, 0, -0.0), 3},
        };
        for (const Pair& p : pairs)
            EXPECT_EQ(held(form_name + ", " + p.name, p.batches), p.held) << form_name << ", " << p.name;
    }
    dead = Dead::own;
    // Random pairs: two to eight batches, any live lanes, columns either
    // way, rows anywhere; the windows must hold a good share of them.
    std::mt19937 rng(23);
    std::uniform_real_distribution<double> x0(-1.0, 22.5), dx(-0.6, 0.6), y(-1.0, 20.5), dy(0.3, 1.2);
    int batches = 0, taken = 0;
    for (int r = 0; r < 400; ++r) {
        std::vector<unsigned> bits(2 + rng() % 7);
        for (unsigned& b : bits) b = 1 + rng() % 255;
        const double yu = y(rng);
        batches += int(bits.size());
        taken += __builtin_popcount(
            held("random pair " + std::to_string(r), make(x0(rng), dx(rng), yu, yu + dy(rng), 0, bits)));
    }
    EXPECT_GT(taken, batches / 4);
}

// The windows' columns fixed once for an element from its nodes' columns
// (PairColumns::ofElement): where they are fixed, every batch of lanes
// inside the element (or up to a column outside it) that the pair's own
// columns hold is held too, and every held batch gives its live lanes the
// bits of the per-batch bilinear path over float64 texels; elements whose
// columns reach past a window, past column 0, or hold no finite column
// leave the pairs their own columns.
TEST(TexturedKernel, ElementColumnsHoldWhatThePairsOwnColumnsHold) {
    const std::int64_t rows = 20, cols = 23;
    const PairSpeckle sp(rows, cols, 31);
    const auto& ts8 = sp.ts8;
    const auto& ts64 = sp.ts64;
    using Batch = PairSpeckle::Batch;
    struct Element {
        const char* name;
        double x[3];  // the nodes' texel columns
        bool fixed;
        double base;  // the windows' first column where fixed
    };
    const Element elements[] = {
        {"narrow", {3.2, 5.9, 7.4}, true, 2.0},
        {"mirrored", {7.4, 5.9, 3.2}, true, 2.0},
        {"one column", {6.5, 6.5, 6.5}, true, 5.0},
        {"twelve columns apart", {1.5, 13.99, 7.0}, true, 0.0},
        {"thirteen columns apart", {1.5, 14.0, 7.0}, false, 0.0},
        {"least column 1", {1.0, 4.0, 2.0}, true, 0.0},
        {"least column in 0 .. 1", {0.9, 4.0, 2.0}, false, 0.0},
        {"left of column 0", {-0.5, 4.0, 2.0}, false, 0.0},
        {"up to the last column", {16.0, 22.0, 19.0}, true, 15.0},
        {"right of the last column", {22.5, 24.0, 23.0}, true, 21.0},
        {"from the last column", {23.0, 24.0, 23.5}, false, 0.0},
        {"a NaN column", {3.2, kNaN, 7.4}, true, 2.0},
        {"an infinite column", {3.2, kInf, 7.4}, false, 0.0},
        {"every column NaN", {kNaN, kNaN, kNaN}, false, 0.0},
    };
    std::mt19937 rng(41);
    std::uniform_real_distribution<double> unit(0.0, 1.0), y(-1.0, 20.5), dy(0.3, 1.2);
    int held_batches = 0;
    for (const Element& el : elements) {
        const double u[3] = {el.x[0] / ts8.cols_m1, el.x[1] / ts8.cols_m1, el.x[2] / ts8.cols_m1};
        shade::PairColumns columns;
        const bool fixed = shade::PairColumns::ofElement(ts8, u, columns);
        EXPECT_EQ(fixed, el.fixed) << el.name;
        if (!fixed || !el.fixed) continue;
        EXPECT_EQ(columns.base[0], el.base) << el.name;
        // Lanes between the finite node columns, a share up to a column
        // outside them.
        double lo = kInf, hi = -kInf;
        for (double x : el.x)
            if (x == x) lo = std::min(lo, x), hi = std::max(hi, x);
        for (int r = 0; r < 200; ++r) {
            std::vector<Batch> batches(1 + rng() % 8);
            const double yu = y(rng), yl = yu + dy(rng);
            for (Batch& b : batches) {
                b.bits = 1 + rng() % 255;
                for (int l = 0; l < 8; ++l) {
                    const double reach = r % 4 == 0 ? 0.99 : 0.0;
                    b.x.set(l, lo - reach + (hi - lo + 2 * reach) * unit(rng));
                    b.y.set(l, l < 4 ? yu : yl);
                }
            }
            shade::PairWindows own, given;
            const bool own_placed = own.init(ts8, batches.front(), batches.back());
            const bool given_placed = given.init(ts8, batches.front(), columns);
            for (std::size_t i = 0; i < batches.size(); ++i) {
                const Batch& b = batches[i];
                F64x8 got, want[1];
                const bool own_held = own_placed && own.lanes(b.x, b.y, b.bits, got);
                if (!given_placed || !given.lanes(b.x, b.y, b.bits, got)) {
                    EXPECT_FALSE(own_held) << el.name << ", pair " << r << ", batch " << i;
                    continue;
                }
                ++held_batches;
                shade::sampledLanes<true, double, 1, 1>(ts64, b.x, b.y, LaneMask{std::uint8_t(b.bits)}, want);
                for (int l = 0; l < 8; ++l) {
                    if ((b.bits >> l) & 1u) {
                        EXPECT_EQ(bitsOf(got[l]), bitsOf(want[0][l]))
                            << el.name << ", pair " << r << ", batch " << i << ", lane " << l;
                    }
                }
            }
        }
    }
    EXPECT_GT(held_batches, 2000);
}

// With the element's columns the windows take each half's row from the
// first lane of the pair's first batch, live or not (the walk keeps every
// lane's own position): where that lane lies on the live lanes' texel row
// the pair is held as with rows from live lanes; where it lies on another
// row (a dead lane past a texel row's edge, NaN, infinite) the batches with
// live lanes on that half are refused, and every batch held still gives
// its live lanes the bits of the per-batch bilinear path.
TEST(TexturedKernel, ElementColumnsTakeEachHalfsRowFromTheFirstBatchsFirstLane) {
    const PairSpeckle sp(20, 23, 37);
    const auto& ts8 = sp.ts8;
    using Batch = PairSpeckle::Batch;
    const double u[3] = {3.2 / ts8.cols_m1, 9.1 / ts8.cols_m1, 6.0 / ts8.cols_m1};
    shade::PairColumns columns;
    ASSERT_TRUE(shade::PairColumns::ofElement(ts8, u, columns));
    struct Case {
        const char* name;
        double yu, yl;          // the live lanes' rows
        double first_u, first_l;  // lanes 0 and 4 of the first batch
        unsigned first_bits;    // the first batch's live lanes
        unsigned held;          // the batches held (a bit each), of three
    };
    const Case cases[] = {
        {"first lanes live", 5.2, 6.1, 5.2, 6.1, 0xff, 7},
        {"first lanes dead on their rows", 5.2, 6.1, 5.9, 6.05, 0xee, 7},
        {"upper first lane a row up", 5.2, 6.1, 4.99, 6.1, 0xee, 0},
        {"lower first lane a row down", 5.2, 6.1, 5.2, 7.0, 0xee, 0},
        {"upper first lane NaN, upper halves live", 5.2, 6.1, kNaN, 6.1, 0xee, 0},
        {"upper first lane NaN, upper halves dead", 5.2, 6.1, kNaN, 6.1, 0xe0, 7},
        {"lower first lane +inf, lower halves dead", 5.2, 6.1, 5.2, kInf, 0x0e, 7},
        {"both first lanes -inf", 5.2, 6.1, -kInf, -kInf, 0xee, 0},
        {"rows above the texture", -0.6, -0.1, -0.9, -0.2, 0xee, 7},
        {"rows at the last row", 19.0, 19.8, 19.5, 19.1, 0xee, 7},
    };
    for (const Case& c : cases) {
        std::vector<Batch> batches(3);
        for (std::size_t i = 0; i < batches.size(); ++i) {
            Batch& b = batches[i];
            for (int l = 0; l < 8; ++l) {
                b.x.set(l, 3.4 + 0.45 * double(4 * i + std::size_t(l % 4)));
                b.y.set(l, l < 4 ? c.yu : c.yl);
            }
            // Later batches hold their first batch's live halves.
            b.bits = i == 0 ? c.first_bits : (c.first_bits & 0x0fu ? 0x0fu : 0u) | (c.first_bits & 0xf0u ? 0xf0u : 0u);
        }
        batches[0].y.set(0, c.first_u);
        batches[0].y.set(4, c.first_l);
        shade::PairWindows windows;
        const unsigned held = windows.init(ts8, batches.front(), columns) ? sp.heldBatches(windows, batches, c.name) : 0u;
        EXPECT_EQ(held, c.held) << c.name;
    }
}

TEST(TexturedKernel, WeightModeThreeIsLinearTableBlending) {
    const Texture tex3 = speckle(3, 5, 6, 8), tex1 = speckle(1, 5, 6, 9);
    double u[8], v[8];
    variedUv(u, v);
    UvBatch batch(u, v);
    for (int filter = 0; filter <= 7; ++filter)
        for (int channels : {1, 3}) {
            const ShaderKind kind = kindOf(channels, 0);
            const Texture& tex = channels == 1 ? tex1 : tex3;
            Planes two, three;
            const int two_mode = filter < 2 ? 0 : 2;
            run(MeshType::quad4, tex.shader(kind, filter, two_mode), batch.shape, batch.attrs, two, kAll, true, kind);
            run(MeshType::quad4, tex.shader(kind, filter, 3), batch.shape, batch.attrs, three, kAll, true, kind);
            for (std::uint64_t i = 0; i < two.data.size(); ++i) EXPECT_EQ(bitsOf(two.data[i]), bitsOf(three.data[i]));
        }
}

// A two-texel ramp, 0 and 1: bilinear returns x = u exactly for u in [0, 1].
const Texture& ramp() {
    static const Texture t(1, 1, 2, {0, 1});
    return t;
}

TEST(TexturedKernel, PerspectiveCoordinatesWeighByReciprocalDepth) {
    const double z[3] = {1, 2, 4};
    const double uk[3] = {0.1, 0.9, 0.5}, vk[3] = {0.2, 0.3, 0.95};
    ShapeValueBlock w{};
    InverseDepthBlock inv{};
    ElementAttrs attrs{};
    F64x8 depth;
    const double wl[8][3] = {{1.0 / 3, 1.0 / 3, 1.0 / 3}, {0.5, 0.5, 0}, {0, 0.5, 0.5}, {0.5, 0, 0.5},
                             {0.2, 0.3, 0.5},             {0.6, 0.2, 0.2}, {0.1, 0.8, 0.1}, {0.25, 0.25, 0.5}};
    for (int l = 0; l < 8; ++l) {
        double d = 0;
        for (int k = 0; k < 3; ++k) {
            w.v[k][l] = wl[l][k];
            inv.v[k][l] = 1 / z[k];
            d += wl[l][k] / z[k];
        }
        depth.set(l, 1 / d);
    }
    for (int k = 0; k < 3; ++k) {
        attrs.slot[0][k] = uk[k];
        attrs.slot[1][k] = vk[k];
    }
    Planes planes;
    run(MeshType::tri3, ramp().shader(ShaderKind::tex_mono_f64, 1, 0), w, attrs, planes, kAll, true,
        ShaderKind::tex_mono_f64, inv, depth);
    for (int l = 0; l < 8; ++l) {
        long double num = 0, den = 0, affine = 0;
        for (int k = 0; k < 3; ++k) {
            num += static_cast<long double>(wl[l][k]) * uk[k] / z[k];
            den += static_cast<long double>(wl[l][k]) / z[k];
            affine += static_cast<long double>(wl[l][k]) * uk[k];
        }
        const double expected = static_cast<double>(num / den);
        EXPECT_NEAR(planes.at(0, l), expected, 1e-15) << l;
        EXPECT_GT(std::fabs(planes.at(0, l) - static_cast<double>(affine)), 1e-6) << l;
    }
    // The three-channel member gives the same u (planes 0-2 of a grey ramp).
    const Texture ramp3(3, 1, 2, {0, 1, 0, 1, 0, 1});
    Planes rgb;
    run(MeshType::tri3_opt, ramp3.shader(ShaderKind::tex_rgb_f64, 1, 0), w, attrs, rgb, kAll, false,
        ShaderKind::tex_rgb_f64, inv, depth);
    for (int c = 0; c < 3; ++c)
        for (int l = 0; l < 8; ++l) EXPECT_EQ(bitsOf(rgb.at(c, l)), bitsOf(planes.at(0, l)));
}

TEST(TexturedKernel, NineNodeSumRunsInNodeOrder) {
    const double n[9] = {1.0 / 64, -3.0 / 64, 9.0 / 64, -3.0 / 64, -3.0 / 32, 9.0 / 32, 9.0 / 32, -3.0 / 32, 9.0 / 16};
    const double uk[9] = {0.2, 0.5, 0.9, 0.6, 0.3, 0.6, 0.4, 0.9, 0.9};
    ShapeValueBlock shape{};
    ElementAttrs attrs{};
    for (int k = 0; k < 9; ++k) {
        for (int l = 0; l < 8; ++l) shape.v[k][l] = n[k];
        attrs.slot[0][k] = uk[k];
    }
    for (int channels : {1, 3}) {
        const Texture ramp3(3, 1, 2, {0, 1, 0, 1, 0, 1});
        const ShaderKind kind = kindOf(channels, 2);
        Planes planes;
        run(MeshType::quad9, (channels == 1 ? ramp() : ramp3).shader(kind, 1, 0), shape, attrs, planes, kAll, true,
            kind);
        for (int l = 0; l < 8; ++l) EXPECT_EQ(planes.at(0, l), 0.7531249999999999);
    }
}

// Random shape values and coordinates of an element of `nodes` nodes.
void randomElement(unsigned seed, int nodes, ShapeValueBlock& shape, ElementAttrs& attrs) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> nv(-0.3, 0.7), cv(0, 1);
    shape = {};
    attrs = {};
    for (int k = 0; k < nodes; ++k) {
        for (int l = 0; l < 8; ++l) shape.v[k][l] = nv(rng);
        attrs.slot[0][k] = cv(rng);
        attrs.slot[1][k] = cv(rng);
    }
}

// The same element with extra zero nodes appended.
void padded(const ShapeValueBlock& shape, const ElementAttrs& attrs, int from, int to, ShapeValueBlock& ps,
            ElementAttrs& pa) {
    ps = shape;
    pa = {};
    for (int k = 0; k < from; ++k) {
        pa.slot[0][k] = attrs.slot[0][k];
        pa.slot[1][k] = attrs.slot[1][k];
    }
    for (int k = from; k < to; ++k)
        for (int l = 0; l < 8; ++l) ps.v[k][l] = 0;
}

TEST(TexturedKernel, ZeroPaddedElementsMatchTheLargerElementBitForBit) {
    const Texture tex1 = speckle(1, 40, 50, 12), tex3 = speckle(3, 40, 50, 13);
    struct Pair {
        MeshType small, large;
        int from, to;
        bool mono_only;
    };
    const Pair pairs[] = {{MeshType::quad8, MeshType::quad9, 8, 9, false},
                          {MeshType::tri6, MeshType::quad8, 6, 8, true},
                          {MeshType::quad4, MeshType::quad8, 4, 8, false}};
    for (const Pair& pr : pairs)
        for (unsigned seed = 0; seed < 3; ++seed) {
            ShapeValueBlock s, ps;
            ElementAttrs a, pa;
            randomElement(seed, pr.from, s, a);
            padded(s, a, pr.from, pr.to, ps, pa);
            for (const Path& p : allPaths())
                for (int channels : {1, 3}) {
                    if (pr.mono_only && channels == 3) continue;
                    const ShaderKind kind = kindOf(channels, 2);
                    const TexturedShader sh = (channels == 1 ? tex1 : tex3).shader(kind, p.filter, p.mode);
                    Planes a_out, b_out;
                    run(pr.small, sh, s, a, a_out, kAll, true, kind);
                    run(pr.large, sh, ps, pa, b_out, kAll, true, kind);
                    for (std::uint64_t i = 0; i < a_out.data.size(); ++i)
                        EXPECT_EQ(bitsOf(a_out.data[i]), bitsOf(b_out.data[i]))
                            << "filter " << p.filter << " mode " << p.mode << " nodes " << pr.to;
                }
        }
}

TEST(TexturedKernel, TexelOrderVisitsStoreWhatLaneOrderVisitsStore) {
    // The same u and v through a three-node triangle (weights 0, u, v on
    // nodes with uv (0, 0), (1, 0), (0, 1), all depths 1) and a four-node
    // element: lanes out of texel order, some dead, every path.
    const Texture tex1 = speckle(1, 16, 16, 16), tex3 = speckle(3, 16, 16, 17);
    const double u[8] = {0.9, 0.1, 0.5, 0.1, 0.7, 0.3, 0.95, 0.0};
    const double v[8] = {0.8, 0.9, 0.1, 0.2, 0.5, 0.5, 0.05, 1.0};
    UvBatch quad(u, v);
    ShapeValueBlock w{};
    InverseDepthBlock inv{};
    ElementAttrs attrs{};
    for (int l = 0; l < 8; ++l) {
        w.v[0][l] = 0;
        w.v[1][l] = u[l];
        w.v[2][l] = v[l];
        for (int k = 0; k < 3; ++k) inv.v[k][l] = 1;
    }
    attrs.slot[0][1] = 1;
    attrs.slot[1][2] = 1;
    for (const LaneMask m : {kAll, maskOf({0, 1, 3, 4, 6})})
        for (const Path& p : allPaths())
            for (int channels : {1, 3}) {
                const ShaderKind kind = kindOf(channels, 1);
                const TexturedShader sh = (channels == 1 ? tex1 : tex3).shader(kind, p.filter, p.mode);
                Planes a, b;
                run(MeshType::quad4, sh, quad.shape, quad.attrs, a, m, true, kind);
                run(MeshType::tri3, sh, w, attrs, b, m, true, kind, inv, F64x8::splat(1.0));
                for (std::uint64_t i = 0; i < a.data.size(); ++i)
                    EXPECT_EQ(bitsOf(a.data[i]), bitsOf(b.data[i])) << "filter " << p.filter << " mode " << p.mode;
            }
}

TEST(TexturedKernel, LaneOnANodeGetsThatNodesCoordinatesExactly) {
    for (MeshType type : {MeshType::quad4, MeshType::tri6, MeshType::quad8, MeshType::quad9}) {
        const int n = nodesPerElement(type);
        ShapeValueBlock shape{};
        ElementAttrs attrs{};
        std::mt19937 rng(static_cast<unsigned>(n));
        std::uniform_real_distribution<double> cv(0, 1);
        for (int k = 0; k < n; ++k) {
            attrs.slot[0][k] = cv(rng);
            attrs.slot[1][k] = cv(rng);
        }
        for (int first = 0; first < n; first += 8) {
            for (int l = 0; l < 8; ++l)
                for (int k = 0; k < n; ++k) shape.v[k][l] = (k == (first + l) % n) ? 1.0 : (k % 2 ? -0.0 : 0.0);
            // u through the ramp in plane 0; v through a ramp over rows.
            const Texture rows_ramp(1, 2, 1, {0, 1});
            Planes pu, pv;
            run(type, ramp().shader(ShaderKind::tex_mono_f64, 1, 0), shape, attrs, pu, kAll, true,
                ShaderKind::tex_mono_f64);
            run(type, rows_ramp.shader(ShaderKind::tex_mono_f64, 1, 0), shape, attrs, pv, kAll, true,
                ShaderKind::tex_mono_f64);
            for (int l = 0; l < 8; ++l) {
                const int k = (first + l) % n;
                EXPECT_EQ(pu.at(0, l), attrs.slot[0][k]) << "nodes " << n << " node " << k;
                EXPECT_EQ(pv.at(0, l), attrs.slot[1][k]) << "nodes " << n << " node " << k;
            }
        }
    }
}

TEST(TexturedKernel, ThreeNodeTrianglesVisitLiveLanesInTexelOrder) {
    // Texture of 10 columns and 8 rows: key = (row << 32) | column of the
    // floored, clamped position.
    struct Case {
        const char* what;
        LaneMask mask;
        double x[8], y[8];
        std::vector<int> order;
    };
    const Case cases[] = {
        {"lower row first", maskOf({0, 1}), {1, 1, 0, 0, 0, 0, 0, 0}, {5, 2, 0, 0, 0, 0, 0, 0}, {1, 0}},
        {"smaller column first within a row", maskOf({2, 5}), {0, 0, 7.5, 0, 0, 3.2, 0, 0},
         {0, 0, 4, 0, 0, 4.9, 0, 0}, {5, 2}},
        {"equal keys keep lane order", kAll, {2.1, 2.2, 2.3, 2.4, 2.5, 2.6, 2.7, 2.8}, {3, 3, 3, 3, 3, 3, 3, 3},
         {0, 1, 2, 3, 4, 5, 6, 7}},
        {"clamped keys: beyond the last column, left of the first, NaN", maskOf({0, 1, 2, 3}),
         {50, -0.25, kNaN, 9, 0, 0, 0, 0}, {1, 1, 1, 1, 0, 0, 0, 0}, {1, 2, 0, 3}},
        {"rows beyond the texture clamp to the last row", maskOf({0, 1, 2}), {0, 3, 1, 0, 0, 0, 0, 0},
         {kInf, 7, 1e300, 0, 0, 0, 0, 0}, {0, 2, 1}},
        {"one live lane", maskOf({6}), {0, 0, 0, 0, 0, 0, 9, 0}, {0, 0, 0, 0, 0, 0, 7, 0}, {6}},
        {"no live lane", LaneMask{0}, {}, {}, {}},
    };
    for (const Case& k : cases) {
        F64x8 x, y;
        for (int l = 0; l < 8; ++l) {
            x.set(l, k.x[l]);
            y.set(l, k.y[l]);
        }
        int order[8];
        const int n = shade::liveOrder<true>(k.mask, x, y, 9, 7, order);
        EXPECT_EQ(std::vector<int>(order, order + n), k.order) << k.what;
        // Other element types visit in lane order.
        const int m = shade::liveOrder<false>(k.mask, x, y, 9, 7, order);
        std::vector<int> lanes;
        for (int l = 0; l < 8; ++l)
            if (k.mask.test(l)) lanes.push_back(l);
        EXPECT_EQ(std::vector<int>(order, order + m), lanes) << k.what;
    }
}

TEST(TexturedKernel, SamplerPathsSplitPositionsIntoInRangeOriginsAndUnitFractions) {
    struct Case {
        double x;
        std::int64_t i;
        double f;
    };
    const Case cases[] = {
        {0, 0, 0},
        {-2.75, -3, 0.25},
        {2.75, 2, 0.75},
        {-0x1p-60, -1, 1.0},
        {63.0 * 0x1p60, 0x4000000000000000LL, 0},
        {kInf, 0x4000000000000000LL, 0},
        {-kInf, -0x4000000000000000LL, 0},
        {kNaN, -0x4000000000000000LL, 0},
    };
    for (const Case& k : cases) {
        std::int64_t i;
        double f;
        shade::splitPosition(k.x, i, f);
        EXPECT_EQ(i, k.i) << k.x;
        EXPECT_EQ(f, k.f) << k.x;
    }
}

TEST(TexturedKernel, SelectionTableFollowsShaderKindAndElementGroup) {
    EXPECT_EQ(texturedKernelFor(MeshType::tri3, ShaderKind::tex_mono_u8), &shadeTexTri3MonoU8);
    EXPECT_EQ(texturedKernelFor(MeshType::tri3_opt, ShaderKind::tex_rgb_f64), &shadeTexTri3RgbF64);
    EXPECT_EQ(texturedKernelFor(MeshType::tri6, ShaderKind::tex_rgb_u16), &shadeTexTri6RgbU16);
    EXPECT_EQ(texturedKernelFor(MeshType::quad4, ShaderKind::tex_mono_f64), &shadeTexQuad4MonoF64);
    EXPECT_EQ(texturedKernelFor(MeshType::quad8, ShaderKind::tex_rgb_u8), &shadeTexQuad8RgbU8);
    EXPECT_EQ(texturedKernelFor(MeshType::quad9, ShaderKind::tex_mono_u16), &shadeTexQuad9MonoU16);
}

}  // namespace
}  // namespace kavri
