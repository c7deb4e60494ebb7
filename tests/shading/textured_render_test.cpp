// Textured meshes rendered through kavriRaster: a head-on square of two
// three-node triangles carrying a linear-ramp texture images the ramp at
// every pixel centre; three-channel textures fill three fields; the buffer
// modes and thread counts agree.
#include <gtest/gtest.h>

#include <string>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

#include "kavri.h"
#include "scene.h"

namespace {

using kavri_test::lastError;
using kavri_test::Scene;

constexpr std::uint64_t kCols = 1001;  // texel k holds k: u maps to 1000 u

// The unit square seen head-on from z = 2 through a 10 mm lens with 5 um
// pixels: one pixel spans 1 mm of the square, and the 32 x 24 image lies
// around (0.5, 0.5), well inside the square and the texture.
struct RampScene : Scene {
    std::vector<double> ramp;
    std::vector<std::uint8_t> ramp_u8;
    std::vector<double> image;

    explicit RampScene(int channels = 1) {
        for (int c = 0; c < channels; ++c)
            for (int r = 0; r < 2; ++r)
                for (std::uint64_t k = 0; k < kCols; ++k) ramp.push_back(static_cast<double>(k) * (c + 1));
        useTextureMonoF64();
        mesh.shader_tag = channels == 3 ? KAVRI_SHADER_TEXTURE_RGB : KAVRI_SHADER_TEXTURE_MONO;
        mesh.texture_f64 = {ramp.data(), static_cast<std::uint64_t>(channels), 2, kCols};
        mesh.displacement = {};
        mesh.tex_sample = KAVRI_TEX_BILINEAR;
        mesh.tex_sample_mode = KAVRI_TEX_EXACT;
        opts.save_strategy = KAVRI_SAVE_MEMORY;
    }

    int render(std::uint64_t fields) {
        image.assign(fields * cam.pixels_y * cam.pixels_x, -1.0);
        KavriOutputBuffer out;
        out.data = image.data();
        const std::uint64_t dims[5] = {1, 1, fields, cam.pixels_y, cam.pixels_x};
        for (int k = 0; k < 5; ++k) out.dims[k] = dims[k];
        return kavriRaster(&mesh, 1, &cam, 1, &opts, nullptr, &out);
    }
    double at(std::uint64_t field, std::uint64_t y, std::uint64_t x) const {
        return image[(field * cam.pixels_y + y) * cam.pixels_x + x];
    }
};

// The ramp at the centre of pixel (x, y): the camera's axis meets the square
// at (0.5, 0.5), the image centre; one pixel is 1 mm of the square, so a
// pixel centre lies (x + 0.5 - 16) mm from the axis along the image rows
// (the direction of +X in the square, up to the sign of the convention).
double rampAtPixel(double x, double sign) { return 1000.0 * (0.5 + sign * (x + 0.5 - 16.0) * 1e-3); }

// Every pixel of a rendered ramp scene holds the ramp at the pixel centre;
// the ramp's direction is read from the first two pixels.
void expectRampImage(const RampScene& s, const std::string& what) {
    const double sign = s.at(0, 0, 1) > s.at(0, 0, 0) ? 1.0 : -1.0;
    for (std::uint64_t y = 0; y < s.cam.pixels_y; ++y)
        for (std::uint64_t x = 0; x < s.cam.pixels_x; ++x)
            ASSERT_NEAR(s.at(0, y, x), rampAtPixel(static_cast<double>(x), sign), 1e-9)
                << what << " pixel " << x << ", " << y;
}

TEST(TexturedRender, HeadOnRampIsImagedAtEveryPixelCentre) {
    const std::uint32_t filters[] = {KAVRI_TEX_BILINEAR, KAVRI_TEX_CATMULL_ROM, KAVRI_TEX_MITCHELL,
                                     KAVRI_TEX_CUBIC_BSPLINE, KAVRI_TEX_QUINTIC_BSPLINE};
    for (std::uint32_t buffer : {KAVRI_BUFFER_TILE_LOCAL, KAVRI_BUFFER_GLOBAL_SUBPX_FULL})
        for (std::uint32_t filter : filters) {
            RampScene s;
            s.mesh.tex_sample = filter;
            s.opts.buffer_mode = buffer;
            ASSERT_EQ(s.render(1), 0) << lastError();
            expectRampImage(s, "filter " + std::to_string(filter) + " buffer " + std::to_string(buffer));
        }
}

TEST(TexturedRender, ObliquePlaneIsTexturedPerspectiveCorrectly) {
    // The square tilted about its centre line X = 0.5: z = 0.5 (X - 0.5). The
    // ray of pixel column x leaves the camera at (0.5, 0.5, 2) with direction
    // (a, b, -1), a = +-(x + 0.5 - 16) 5e-4; it meets the plane at
    // X = 0.5 + 2 a / (1 + 0.5 a), whatever b. One sample per pixel.
    for (std::uint32_t filter : {KAVRI_TEX_BILINEAR, KAVRI_TEX_CUBIC_BSPLINE}) {
        RampScene s;
        s.cam.sub_sample = 1;
        for (int node = 0; node < 4; ++node) s.coords[3 * node + 2] = 0.5 * (s.coords[3 * node] - 0.5);
        s.mesh.tex_sample = filter;
        ASSERT_EQ(s.render(1), 0) << lastError();
        const double sign = s.at(0, 0, 1) > s.at(0, 0, 0) ? 1.0 : -1.0;
        for (std::uint64_t y = 0; y < s.cam.pixels_y; ++y)
            for (std::uint64_t x = 0; x < s.cam.pixels_x; ++x) {
                const double a = sign * (static_cast<double>(x) + 0.5 - 16.0) * 5e-4;
                const double X = 0.5 + 2 * a / (1 + 0.5 * a);
                ASSERT_NEAR(s.at(0, y, x), 1000.0 * X, 1e-9) << "filter " << filter << " pixel " << x << ", " << y;
            }
    }
}

// The unit square as one element of each Newton-solved type (two for tri6),
// flat, with its mid-side and centre nodes at the mid-sides and the centre.
struct SquareMesh {
    std::uint32_t type;
    std::uint64_t npe;
    std::vector<double> coords, uvs;
    std::vector<std::uint64_t> conn;
};

SquareMesh square(std::uint32_t type) {
    SquareMesh m{type, 0, {}, {}, {}};
    auto node = [&](double x, double y) {
        m.coords.insert(m.coords.end(), {x, y, 0.0});
        m.uvs.insert(m.uvs.end(), {x, y});
        return static_cast<std::uint64_t>(m.coords.size() / 3 - 1);
    };
    if (type == KAVRI_MESH_TRI6) {
        m.npe = 6;
        // Corners 0-3, mid-sides of the two triangles (0, 1, 2) and (0, 2, 3).
        for (auto [x, y] : {std::pair{0.0, 0.0}, {1.0, 0.0}, {1.0, 1.0}, {0.0, 1.0}}) node(x, y);
        const std::uint64_t m01 = node(0.5, 0), m12 = node(1, 0.5), m20 = node(0.5, 0.5), m23 = node(0.5, 1),
                            m30 = node(0, 0.5);
        m.conn = {0, 1, 2, m01, m12, m20, 0, 2, 3, m20, m23, m30};
        return m;
    }
    const double xs[9] = {0, 1, 1, 0, 0.5, 1, 0.5, 0, 0.5}, ys[9] = {0, 0, 1, 1, 0, 0.5, 1, 0.5, 0.5};
    m.npe = type == KAVRI_MESH_QUAD4 ? 4 : type == KAVRI_MESH_QUAD8 ? 8 : 9;
    for (std::uint64_t k = 0; k < m.npe; ++k) m.conn.push_back(node(xs[k], ys[k]));
    return m;
}

TEST(TexturedRender, NewtonSolvedTypesImageTheRampAtEveryPixelCentre) {
    const std::uint32_t filters[] = {KAVRI_TEX_BILINEAR, KAVRI_TEX_CATMULL_ROM, KAVRI_TEX_MITCHELL,
                                     KAVRI_TEX_CUBIC_BSPLINE, KAVRI_TEX_QUINTIC_BSPLINE};
    for (std::uint32_t type : {KAVRI_MESH_QUAD4, KAVRI_MESH_QUAD8, KAVRI_MESH_QUAD9, KAVRI_MESH_TRI6})
        for (std::uint32_t filter : filters) {
            const SquareMesh m = square(type);
            RampScene s;
            s.mesh.mesh_type = m.type;
            s.mesh.coords = {m.coords.data(), m.coords.size() / 3, 3};
            s.mesh.connectivity = {m.conn.data(), m.conn.size() / m.npe, m.npe};
            s.mesh.uvs = {m.uvs.data(), m.uvs.size() / 2, 2};
            s.mesh.tex_sample = filter;
            ASSERT_EQ(s.render(1), 0) << lastError();
            expectRampImage(s, "type " + std::to_string(type) + " filter " + std::to_string(filter));
        }
}

TEST(TexturedRender, NewtonSolvedTypesMatchTwoTrianglesWithNearestTexels) {
    // A 63 x 63 checkerboard: texel boundaries at (k + 0.5) / 63 in u and v.
    constexpr int kSide = 63;
    std::vector<double> checker(kSide * kSide);
    for (int r = 0; r < kSide; ++r)
        for (int c = 0; c < kSide; ++c) checker[r * kSide + c] = ((r + c) % 2) * 100.0 + r;
    auto setUp = [&](RampScene& s) {
        s.mesh.texture_f64 = {checker.data(), 1, kSide, kSide};
        s.mesh.tex_sample = KAVRI_TEX_NEAREST;
    };
    RampScene tri;
    setUp(tri);
    ASSERT_EQ(tri.render(1), 0) << lastError();
    // Pixels whose four sub-pixels lie off every texel boundary by more than
    // 1e-6 of the square (either orientation of the image axes).
    auto nearBoundary = [&](double offset_px) {
        const double X = 0.5 + offset_px * 1e-3;
        const double t = X * (kSide - 1) - 0.5;
        return std::fabs(t - std::round(t)) < 1e-6 * (kSide - 1);
    };
    for (std::uint32_t type : {KAVRI_MESH_QUAD4, KAVRI_MESH_QUAD8, KAVRI_MESH_QUAD9, KAVRI_MESH_TRI6}) {
        const SquareMesh m = square(type);
        RampScene s;
        setUp(s);
        s.mesh.mesh_type = m.type;
        s.mesh.coords = {m.coords.data(), m.coords.size() / 3, 3};
        s.mesh.connectivity = {m.conn.data(), m.conn.size() / m.npe, m.npe};
        s.mesh.uvs = {m.uvs.data(), m.uvs.size() / 2, 2};
        ASSERT_EQ(s.render(1), 0) << lastError();
        int compared = 0;
        for (std::uint64_t y = 0; y < s.cam.pixels_y; ++y)
            for (std::uint64_t x = 0; x < s.cam.pixels_x; ++x) {
                bool skip = false;
                for (double d : {-0.25, 0.25}) {
                    for (double sg : {-1.0, 1.0}) {
                        skip |= nearBoundary(sg * (static_cast<double>(x) + 0.5 + d - 16.0));
                        skip |= nearBoundary(sg * (static_cast<double>(y) + 0.5 + d - 12.0));
                    }
                }
                if (skip) continue;
                ++compared;
                EXPECT_EQ(s.at(0, y, x), tri.at(0, y, x)) << "type " << type << " pixel " << x << ", " << y;
            }
        EXPECT_GT(compared, 600);
    }
}

TEST(TexturedRender, ThreeChannelTexturesFillThreeFields) {
    RampScene s(3);
    s.opts.image_mode = KAVRI_IMAGE_RGB;
    ASSERT_EQ(s.render(3), 0) << lastError();
    for (std::uint64_t y = 0; y < s.cam.pixels_y; ++y)
        for (std::uint64_t x = 0; x < s.cam.pixels_x; ++x)
            for (std::uint64_t c = 1; c < 3; ++c)
                EXPECT_NEAR(s.at(c, y, x), (c + 1) * s.at(0, y, x), 1e-9);
}

TEST(TexturedRender, BufferModesAndThreadCountsGiveTheSameImage) {
    // A speckle texture, so that every pixel differs; three-node triangles
    // and the Newton-solved types.
    std::vector<double> speckle(2 * kCols);
    std::uint32_t state = 12345;
    for (double& t : speckle) {
        state = state * 1664525u + 1013904223u;
        t = static_cast<double>(state >> 24);
    }
    struct Config {
        std::uint32_t buffer;
        std::uint16_t threads;
    };
    const Config configs[] = {{KAVRI_BUFFER_GLOBAL_SUBPX_FULL, 1}, {KAVRI_BUFFER_GLOBAL_SUBPX_FULL, 8},
                              {KAVRI_BUFFER_TILE_LOCAL, 1},        {KAVRI_BUFFER_TILE_LOCAL, 8},
                              {KAVRI_BUFFER_GLOBAL_SUBPX_STRIPE, 8}};
    for (std::uint32_t type : {KAVRI_MESH_TRI3, KAVRI_MESH_QUAD9, KAVRI_MESH_TRI6})
        for (std::uint32_t filter : {KAVRI_TEX_NEAREST, KAVRI_TEX_BILINEAR, KAVRI_TEX_LANCZOS3}) {
            std::vector<double> reference;
            for (const Config cfg : configs) {
                RampScene s;
                const SquareMesh m = square(type == KAVRI_MESH_TRI3 ? static_cast<std::uint32_t>(KAVRI_MESH_QUAD4) : type);
                if (type != KAVRI_MESH_TRI3) {
                    s.mesh.mesh_type = m.type;
                    s.mesh.coords = {m.coords.data(), m.coords.size() / 3, 3};
                    s.mesh.connectivity = {m.conn.data(), m.conn.size() / m.npe, m.npe};
                    s.mesh.uvs = {m.uvs.data(), m.uvs.size() / 2, 2};
                }
                s.cam.sub_sample = 1;  // one sub-pixel per pixel: both resolves are plain copies
                s.mesh.texture_f64 = {speckle.data(), 1, 2, kCols};
                s.mesh.tex_sample = filter;
                s.opts.buffer_mode = cfg.buffer;
                s.opts.parallel_mode = KAVRI_PARALLEL_EXPLICIT_COUNT;
                s.opts.thread_count = cfg.threads;
                ASSERT_EQ(s.render(1), 0) << lastError();
                if (reference.empty()) {
                    reference = s.image;
                    continue;
                }
                ASSERT_EQ(s.image.size(), reference.size());
                EXPECT_EQ(std::memcmp(s.image.data(), reference.data(), reference.size() * sizeof(double)), 0)
                    << "type " << type << " filter " << filter << " buffer " << cfg.buffer << " threads "
                    << cfg.threads;
            }
        }
}

// Non-finite texture coordinates (input checks off) under the bilinear
// filter: where two NaNs meet, every pixel carries the same one, the first
// in the fixed order of the kernel tests, in the walks that shade inline
// (report mode none, one channel) and in those that call the shared form
// (the statistics modes, three channels), whatever the instruction set.
// u = NaN a at node 0 and v = NaN b at node 2: the position's u comes
// first, so NaN a; u = +inf at node 0 with the same v: the default NaN of
// inf x 0 in the top row's blend comes first.
TEST(TexturedRender, NonFiniteCoordinatesGiveFixedNaNBitsInEveryWalk) {
    const double na = std::bit_cast<double>(0x7ff8000000000a00ull), nb = std::bit_cast<double>(0xfff8000000000b00ull);
    struct Case {
        double u0, v2;
        std::uint64_t expected;
    };
    const Case cases[] = {{na, nb, 0x7ff8000000000a00ull},
                          {std::numeric_limits<double>::infinity(), nb, 0xfff8000000000000ull}};
    std::vector<std::uint8_t> t8(3 * 2 * kCols);
    std::vector<std::uint16_t> t16(t8.size());
    std::vector<double> t64(t8.size());
    for (std::size_t i = 0; i < t8.size(); ++i) {
        t8[i] = static_cast<std::uint8_t>(i * 7);
        t16[i] = static_cast<std::uint16_t>(i * 13);
        t64[i] = static_cast<double>(i) / 3.0;
    }
    for (const Case& k : cases)
        for (std::uint32_t storage : {KAVRI_TEX_UINT8, KAVRI_TEX_UINT16, KAVRI_TEX_FLOAT64})
            for (std::uint64_t channels : {1, 3})
                for (std::uint32_t report : {KAVRI_REPORT_NONE, KAVRI_REPORT_FRAME_STATS, KAVRI_REPORT_FULL_STATS})
                    for (std::uint32_t buffer : {KAVRI_BUFFER_TILE_LOCAL, KAVRI_BUFFER_GLOBAL_SUBPX_FULL}) {
                        RampScene s;
                        s.uvs[0] = k.u0;
                        s.uvs[5] = k.v2;
                        s.mesh.shader_tag = channels == 3 ? KAVRI_SHADER_TEXTURE_RGB : KAVRI_SHADER_TEXTURE_MONO;
                        s.mesh.texture_storage = storage;
                        s.mesh.texture_f64 = {};
                        if (storage == KAVRI_TEX_UINT8) s.mesh.texture_u8 = {t8.data(), channels, 2, kCols};
                        if (storage == KAVRI_TEX_UINT16) s.mesh.texture_u16 = {t16.data(), channels, 2, kCols};
                        if (storage == KAVRI_TEX_FLOAT64) s.mesh.texture_f64 = {t64.data(), channels, 2, kCols};
                        s.opts.validate_input_mode = KAVRI_VALIDATE_OFF;
                        s.opts.image_mode = channels == 3 ? KAVRI_IMAGE_RGB : KAVRI_IMAGE_MONO;
                        s.opts.report_mode = report;
                        s.opts.buffer_mode = buffer;
                        s.cam.sub_sample = 1;  // the resolves copy the samples
                        ASSERT_EQ(s.render(channels), 0) << lastError();
                        std::size_t wrong = 0;
                        for (double p : s.image) wrong += std::bit_cast<std::uint64_t>(p) != k.expected;
                        EXPECT_EQ(wrong, 0u) << "u0 " << k.u0 << " storage " << storage << " channels " << channels
                                             << " report " << report << " buffer " << buffer;
                    }
}

// NaN texels at finite positions, every filter (the inline walks of report
// mode none and the shared form of the statistics modes, one and three
// channels), one and two sub-pixels per pixel (where the resolve's sums
// meet the sub-pixels' NaNs): every buffer mode and thread count gives each
// NaN pixel the same bits, and those bits are the same on every
// instruction set (the hash of the NaN pixels, the same in the release and
// the baseline build). Every third texel is NaN, its payload its column,
// row and plane, its sign its column's parity.
TEST(TexturedRender, NaNTexelsGiveTheSameBitsInEveryBufferModeAndThreadCount) {
    std::vector<double> texels;
    for (std::uint64_t c = 0; c < 3; ++c)
        for (std::uint64_t r = 0; r < 2; ++r)
            for (std::uint64_t k = 0; k < kCols; ++k)
                texels.push_back(k % 3 != 0 ? static_cast<double>(k * (c + 1))
                                            : std::bit_cast<double>((k % 2 ? 0xfff8000000000000ull : 0x7ff8000000000000ull) |
                                                                    k << 8 | r << 4 | c));
    struct Config {
        std::uint32_t buffer, threads, report;
    };
    const Config configs[] = {{KAVRI_BUFFER_TILE_LOCAL, 1, KAVRI_REPORT_NONE},
                              {KAVRI_BUFFER_TILE_LOCAL, 4, KAVRI_REPORT_NONE},
                              {KAVRI_BUFFER_TILE_LOCAL, 4, KAVRI_REPORT_FRAME_STATS},
                              {KAVRI_BUFFER_GLOBAL_SUBPX_FULL, 1, KAVRI_REPORT_NONE},
                              {KAVRI_BUFFER_GLOBAL_SUBPX_FULL, 4, KAVRI_REPORT_FRAME_STATS}};
    std::uint64_t hash = kavri_test::kNaNHashStart;
    std::size_t nan_samples = 0;
    for (std::uint32_t sub : {1u, 2u})
        for (std::uint64_t channels : {1, 3})
            for (std::uint32_t filter = KAVRI_TEX_BILINEAR; filter <= KAVRI_TEX_LANCZOS2; ++filter)
                for (std::uint32_t mode : {KAVRI_TEX_EXACT, KAVRI_TEX_LUT_NEAREST}) {
                    if (filter == KAVRI_TEX_BILINEAR && mode != KAVRI_TEX_EXACT) continue;
                    std::vector<double> reference;
                    for (const Config& cfg : configs) {
                        RampScene s(static_cast<int>(channels));
                        s.mesh.texture_f64 = {texels.data(), channels, 2, kCols};
                        s.mesh.tex_sample = filter;
                        s.mesh.tex_sample_mode = mode;
                        s.cam.sub_sample = sub;
                        s.opts.validate_input_mode = KAVRI_VALIDATE_OFF;
                        s.opts.image_mode = channels == 3 ? KAVRI_IMAGE_RGB : KAVRI_IMAGE_MONO;
                        s.opts.buffer_mode = cfg.buffer;
                        s.opts.report_mode = cfg.report;
                        s.opts.parallel_mode = KAVRI_PARALLEL_EXPLICIT_COUNT;
                        s.opts.thread_count = cfg.threads;
                        ASSERT_EQ(s.render(channels), 0) << lastError();
                        if (reference.empty()) {
                            reference = s.image;
                            kavri_test::hashNaNs(reference, hash, nan_samples);
                            continue;
                        }
                        // Finite pixels: the same bits where the resolve is a copy, within
                        // rounding between the box sums of the two buffers.
                        ASSERT_EQ(s.image.size(), reference.size());
                        std::size_t wrong = 0;
                        for (std::size_t i = 0; i < reference.size(); ++i) {
                            const double a = reference[i], b = s.image[i];
                            if (std::isnan(a) || std::isnan(b) || sub == 1 || cfg.buffer == KAVRI_BUFFER_TILE_LOCAL)
                                wrong += std::bit_cast<std::uint64_t>(a) != std::bit_cast<std::uint64_t>(b);
                            else
                                wrong += !(std::fabs(a - b) <= 1e-9 * std::fabs(a));
                        }
                        EXPECT_EQ(wrong, 0u) << "sub-pixels " << sub << " channels " << channels << " filter "
                                             << filter << " mode " << mode << " buffer " << cfg.buffer << " threads "
                                             << cfg.threads << " report " << cfg.report;
                    }
                }
    EXPECT_GT(nan_samples, 1000u);
    EXPECT_EQ(hash, 0x4c0633be48b7c3e5ull) << std::hex << hash;
}

// Small textured triangles (boxes of a few sub-pixels, and of up to about
// 28 columns, which the walks of report mode none take two rows at a time,
// sampling a pair's batches after its last group) in every texel storage,
// channel count and filter, with and without a lens: the image of report
// mode none is that of full statistics (whose walks test every lane row by
// row and shade each batch at once) in the same buffer family, bit for bit.
TEST(TexturedRender, SmallTrianglesGiveTheImageOfTheFullStatisticsWalk) {
    // Cells per side of the unit square, two triangles each: boxes of about
    // 8 and 27 sub-pixel columns.
    for (const int kCells : {10, 3}) {
        std::vector<double> coords, uvs;
        std::vector<std::uint64_t> conn;
        for (int j = 0; j <= kCells; ++j)
            for (int i = 0; i <= kCells; ++i) {
                const double x = double(i) / kCells, y = double(j) / kCells;
                coords.insert(coords.end(), {x, y, 0.0});
                uvs.insert(uvs.end(), {x, y});
            }
        for (int j = 0; j < kCells; ++j)
            for (int i = 0; i < kCells; ++i) {
                const std::uint64_t a = std::uint64_t(j * (kCells + 1) + i), b = a + 1, c = a + kCells + 1, d = c + 1;
                conn.insert(conn.end(), {a, b, d, a, d, c});
            }
        // A speckle of 61 x 53 texels: about half a texel per sub-pixel.
        const std::uint64_t rows = 53, cols = 61;
        std::vector<std::uint8_t> t8(3 * rows * cols);
        std::vector<std::uint16_t> t16(t8.size());
        std::vector<double> t64(t8.size());
        std::uint32_t state = 777;
        for (std::size_t i = 0; i < t8.size(); ++i) {
            state = state * 1664525u + 1013904223u;
            t8[i] = static_cast<std::uint8_t>(state >> 24);
            t16[i] = static_cast<std::uint16_t>(state >> 16);
            t64[i] = static_cast<double>(state >> 8) / 3.0;
        }
        for (std::uint32_t storage : {KAVRI_TEX_UINT8, KAVRI_TEX_UINT16, KAVRI_TEX_FLOAT64})
            for (std::uint64_t channels : {1, 3})
                for (std::uint32_t filter = KAVRI_TEX_NEAREST; filter <= KAVRI_TEX_LANCZOS2; ++filter)
                    for (std::uint32_t mode : {KAVRI_TEX_EXACT, KAVRI_TEX_LUT_LERP}) {
                        if (filter <= KAVRI_TEX_BILINEAR && mode != KAVRI_TEX_EXACT) continue;
                        Scene s;
                        s.mesh.coords = {coords.data(), coords.size() / 3, 3};
                        s.mesh.connectivity = {conn.data(), conn.size() / 3, 3};
                        s.mesh.shader_tag = channels == 3 ? KAVRI_SHADER_TEXTURE_RGB : KAVRI_SHADER_TEXTURE_MONO;
                        s.mesh.nodal_fields = {};
                        s.mesh.uvs = {uvs.data(), uvs.size() / 2, 2};
                        s.mesh.texture_storage = storage;
                        if (storage == KAVRI_TEX_UINT8) s.mesh.texture_u8 = {t8.data(), channels, rows, cols};
                        if (storage == KAVRI_TEX_UINT16) s.mesh.texture_u16 = {t16.data(), channels, rows, cols};
                        if (storage == KAVRI_TEX_FLOAT64) s.mesh.texture_f64 = {t64.data(), channels, rows, cols};
                        s.mesh.tex_sample = filter;
                        s.mesh.tex_sample_mode = mode;
                        // The whole square in about 40 x 40 pixels, seen a little
                        // obliquely; two sub-pixels per pixel.
                        s.cam.pixels_x = 48;
                        s.cam.pixels_y = 44;
                        s.cam.pixel_size_x_m = s.cam.pixel_size_y_m = 125e-6;
                        s.cam.rot_beta_y = 0.06;
                        s.cam.rot_gamma_x = -0.05;
                        s.cam.sub_sample = 2;
                        s.opts.save_strategy = KAVRI_SAVE_MEMORY;
                        s.opts.image_mode = channels == 3 ? KAVRI_IMAGE_RGB : KAVRI_IMAGE_MONO;
                        // Without a lens the pair walk reads column and row terms,
                        // under one each lane's own position in the job's grid.
                        for (bool lens : {false, true}) {
                            s.cam.distortion_model = lens ? KAVRI_DISTORT_BROWN_CONRADY : KAVRI_DISTORT_NONE;
                            s.cam.k1 = lens ? -0.3 : 0.0;
                            s.cam.p1 = lens ? 0.002 : 0.0;
                            std::vector<double> reference;
                            for (int config = 0; config < 4; ++config) {
                                // Full statistics, then mode none, in each buffer family.
                                s.opts.report_mode = config % 2 == 0 ? KAVRI_REPORT_FULL_STATS : KAVRI_REPORT_NONE;
                                s.opts.buffer_mode =
                                    config < 2 ? KAVRI_BUFFER_GLOBAL_SUBPX_FULL : KAVRI_BUFFER_TILE_LOCAL;
                                std::vector<double> image(channels * s.cam.pixels_y * s.cam.pixels_x, -1.0);
                                KavriOutputBuffer out;
                                out.data = image.data();
                                const std::uint64_t dims[5] = {1, 1, channels, s.cam.pixels_y, s.cam.pixels_x};
                                for (int k = 0; k < 5; ++k) out.dims[k] = dims[k];
                                ASSERT_EQ(kavriRaster(&s.mesh, 1, &s.cam, 1, &s.opts, nullptr, &out), 0) << lastError();
                                if (config % 2 == 0) {
                                    int covered = 0;
                                    for (double v : image) covered += v != 0.0;
                                    EXPECT_GT(covered, int(channels) * 1200);
                                    reference = image;
                                    continue;
                                }
                                EXPECT_EQ(
                                    std::memcmp(image.data(), reference.data(), reference.size() * sizeof(double)), 0)
                                    << "cells " << kCells << " storage " << storage << " channels " << channels
                                    << " filter " << filter << " mode " << mode << " lens " << lens << " config "
                                    << config;
                            }
                        }
                    }
    }
}

}  // namespace
