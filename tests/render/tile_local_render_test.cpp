// The default render path (buffer mode tile_local, report mode none) end to
// end: a frame does not depend on how it is cut into tiles, on the number of
// threads, or on whether a point-spread function's halo crosses tile
// borders; and it agrees with the frame-wide buffer mode.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "kavri.h"
#include "scene.h"

namespace {

// Two overlapping tri3 meshes with two nodal fields over a 75 x 61 camera:
// a 7 x 5 grid of quads split into triangles in z = 0 (fields x + 2y and
// x * y) over [0, 1] x [0, 0.8], and a tilted triangle in front of part of
// it (fields 3 and -1). A finer grid over another rectangle on request.
struct GridSpan {
    int nx = 7, ny = 5;
    double x0 = 0.0, width = 1.0, y0 = 0.0, height = 0.8;
};

struct TwoMeshScene {
    std::vector<double> grid_coords, grid_fields;
    std::vector<std::uint64_t> grid_conn;
    std::vector<double> tri_coords{0.15, 0.1, 0.2, 0.7, 0.25, 0.05, 0.35, 0.65, 0.3};
    std::vector<std::uint64_t> tri_conn{0, 1, 2};
    std::vector<double> tri_fields{3, -1, 3, -1, 3, -1};
    KavriMesh meshes[2];
    KavriCamera cam{};
    KavriRenderOptions opts{};
    std::uint64_t dims[5] = {};

    explicit TwoMeshScene(const GridSpan& span = GridSpan{}) {
        const int nx = span.nx, ny = span.ny;
        for (int j = 0; j <= ny; ++j)
            for (int i = 0; i <= nx; ++i) {
                const double x = span.x0 + span.width * double(i) / nx, y = span.y0 + span.height * double(j) / ny;
                grid_coords.insert(grid_coords.end(), {x, y, 0.0});
                grid_fields.insert(grid_fields.end(), {x + 2 * y, x * y});
            }
        for (int j = 0; j < ny; ++j)
            for (int i = 0; i < nx; ++i) {
                const std::uint64_t a = std::uint64_t(j * (nx + 1) + i), b = a + 1, c = a + nx + 2, d = a + nx + 1;
                grid_conn.insert(grid_conn.end(), {a, b, c, a, c, d});
            }
        std::memset(meshes, 0, sizeof meshes);
        KavriMesh& g = meshes[0];
        g.mesh_type = KAVRI_MESH_TRI3;
        g.coords = {grid_coords.data(), grid_coords.size() / 3, 3};
        g.connectivity = {grid_conn.data(), grid_conn.size() / 3, 3};
        g.shader_tag = KAVRI_SHADER_NODAL_FIELD;
        g.nodal_fields = {grid_fields.data(), 1, grid_coords.size() / 3, 2};
        g.bits = -1;
        KavriMesh& t = meshes[1];
        t = g;
        t.coords = {tri_coords.data(), 3, 3};
        t.connectivity = {tri_conn.data(), 1, 3};
        t.nodal_fields = {tri_fields.data(), 1, 3, 2};

        cam.pixels_x = 75;
        cam.pixels_y = 61;
        cam.pixel_size_x_m = cam.pixel_size_y_m = 1e-5;
        cam.pos_x_m = 0.45;
        cam.pos_y_m = 0.42;
        cam.pos_z_m = 2.0;
        cam.roi_cent_x_m = 0.45;
        cam.roi_cent_y_m = 0.42;
        cam.focal_length_m = 0.018;
        cam.sub_sample = 2;

        opts.save_strategy = KAVRI_SAVE_MEMORY;
        opts.image_mode = KAVRI_IMAGE_FIELDS;
        opts.validate_input_mode = KAVRI_VALIDATE_STRUCTURE_AND_DATA;
        opts.parallel_mode = KAVRI_PARALLEL_SINGLE_THREAD;
        opts.distort_edge_spacing = 1.0;
    }

    void gaussianPsf(double sigma_px, bool separable) {
        cam.psf_type = KAVRI_PSF_GAUSSIAN;
        cam.psf_sigma_x = cam.psf_sigma_y = sigma_px;
        cam.psf_radius = 3 * sigma_px;
        cam.psf_separable = separable ? 1 : 0;
    }

    std::vector<double> render() {
        EXPECT_EQ(kavriCalcOutputDimsScene(meshes, 2, &cam, 1, &opts, dims), 0) << kavri_test::lastError();
        std::vector<double> out(dims[0] * dims[1] * dims[2] * dims[3] * dims[4], -99.0);
        KavriOutputBuffer buf{};
        buf.data = out.data();
        std::memcpy(buf.dims, dims, sizeof dims);
        EXPECT_EQ(kavriRaster(meshes, 2, &cam, 1, &opts, nullptr, &buf), 0) << kavri_test::lastError();
        return out;
    }
};

// Exact equality that also holds for NaN and tells where the first
// difference is.
void expectSameImage(const std::vector<double>& a, const std::vector<double>& b, const char* what) {
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::memcmp(&a[i], &b[i], sizeof(double)) != 0) {
            ADD_FAILURE() << what << ": first difference at sample " << i << ": " << a[i] << " vs " << b[i];
            return;
        }
}

std::size_t countNot(const std::vector<double>& a, double v) {
    std::size_t n = 0;
    for (double x : a) n += x != v;
    return n;
}

struct Setting {
    std::uint32_t n;
    double psf_sigma;  // 0: no point-spread function
    bool separable;
};
const Setting kSettings[] = {{1, 0, false},  {2, 0, false},  {3, 0, false},   {4, 0, false},
                             {1, 0.8, false}, {1, 0.8, true}, {2, 1.3, false}, {2, 1.3, true},
                             {3, 0.6, true}};

// With a background of 0 every uncovered sample, filtered or averaged, is an
// exact 0, so the cut into tiles cannot change a bit of the frame.
TEST(TileLocalRender, TileEdgeDoesNotChangeTheFrame) {
    for (const Setting& s : kSettings) {
        TwoMeshScene sc;
        sc.cam.sub_sample = s.n;
        if (s.psf_sigma > 0) sc.gaussianPsf(s.psf_sigma, s.separable);
        const std::vector<double> ref = sc.render();
        ASSERT_GT(countNot(ref, 0.0), 500u) << "the scene must cover part of the image";
        struct Tiles {
            std::uint16_t min, max, override_edge;
        };
        // Minimum (one-pixel tiles), maximum (one tile), and odd edges that
        // do not divide the image.
        const Tiles tiles[] = {{1, 1, 0}, {1, 65535, 0}, {0, 0, 1}, {0, 0, 7}, {0, 0, 13}, {200, 200, 0}};
        for (const Tiles& t : tiles) {
            TwoMeshScene other;
            other.cam.sub_sample = s.n;
            if (s.psf_sigma > 0) other.gaussianPsf(s.psf_sigma, s.separable);
            other.opts.tile_size_min = t.min;
            other.opts.tile_size_max = t.max;
            other.opts.tile_size_override = t.override_edge;
            expectSameImage(ref, other.render(), "tile edge");
        }
    }
}

// One thread and several give the same frame, also where a worker claims
// several jobs at a time and a claim runs from the last jobs into the fill
// of the tiles without a job: edges of 5 pixels give 195 tiles (one job a
// claim on eight threads), edges of 6 pixels 143 tiles, whose claims on two
// and three threads hold four and two jobs where a tile's scratch rows are
// 16 sub-pixels or more (two sub-pixels a pixel, or a halo).
TEST(TileLocalRender, OneAndSeveralThreadsAreBitIdentical) {
    struct Case {
        std::uint16_t tile_edge, threads;
    };
    const Case cases[] = {{5, 8}, {6, 2}, {6, 3}};
    for (const Case& c : cases)
        for (const Setting& s : kSettings) {
            TwoMeshScene one, several;
            for (TwoMeshScene* sc : {&one, &several}) {
                sc->cam.sub_sample = s.n;
                if (s.psf_sigma > 0) sc->gaussianPsf(s.psf_sigma, s.separable);
                sc->opts.background_value = 0.3;
                sc->opts.tile_size_override = c.tile_edge;  // many jobs per worker
            }
            several.opts.parallel_mode = KAVRI_PARALLEL_EXPLICIT_COUNT;
            several.opts.thread_count = c.threads;
            SCOPED_TRACE(testing::Message() << "edge " << c.tile_edge << ", " << c.threads << " threads, n " << s.n
                                            << ", sigma " << s.psf_sigma);
            expectSameImage(one.render(), several.render(), "threads");
        }
}

// A fine mesh, about a hundred triangles a tile, claims up to sixteen jobs
// at a time: a 192 x 192 camera cut into 8-pixel tiles (576 jobs, scratch
// rows of 16 sub-pixels) over a grid of 180 x 180 quads of 1.3 pixels gives
// claims of 16, 12 and 7 jobs on two, three and five threads; the frames are
// the same bits as on one thread.
TEST(TileLocalRender, FineMeshesClaimingManyJobsAtATimeGiveTheSameBits) {
    const GridSpan fine{180, 180, 0.32, 0.26, 0.29, 0.26};
    TwoMeshScene one(fine);
    one.cam.pixels_x = one.cam.pixels_y = 192;
    one.opts.background_value = 0.3;
    one.opts.tile_size_override = 8;
    const std::vector<double> ref = one.render();
    ASSERT_EQ(countNot(ref, 0.3), ref.size()) << "the mesh must cover every pixel";
    for (std::uint32_t threads : {2u, 3u, 5u}) {
        TwoMeshScene several(fine);
        several.cam = one.cam;
        several.opts = one.opts;
        several.opts.parallel_mode = KAVRI_PARALLEL_EXPLICIT_COUNT;
        several.opts.thread_count = threads;
        SCOPED_TRACE(testing::Message() << threads << " threads");
        expectSameImage(ref, several.render(), "threads");
    }
}

// The frame-wide buffer mode renders the same scene; the two agree bit for
// bit for one sample per pixel without a point-spread function, and within
// rounding otherwise (other summation orders).
TEST(TileLocalRender, AgreesWithTheFrameWideBuffer) {
    for (const Setting& s : kSettings) {
        for (double bg : {0.0, 0.3}) {
            TwoMeshScene tile, wide;
            for (TwoMeshScene* sc : {&tile, &wide}) {
                sc->cam.sub_sample = s.n;
                if (s.psf_sigma > 0) sc->gaussianPsf(s.psf_sigma, s.separable);
                sc->opts.background_value = bg;
                sc->opts.tile_size_override = 9;
            }
            wide.opts.buffer_mode = KAVRI_BUFFER_GLOBAL_SUBPX_FULL;
            wide.opts.global_subpx_tile_size_override = 96;  // a multiple of every n here
            const std::vector<double> a = tile.render(), b = wide.render();
            if (s.n == 1 && s.psf_sigma == 0) {
                expectSameImage(a, b, "n = 1");
                continue;
            }
            ASSERT_EQ(a.size(), b.size());
            for (std::size_t i = 0; i < a.size(); ++i)
                ASSERT_NEAR(a[i], b[i], 1e-12) << "n=" << s.n << " sigma=" << s.psf_sigma << " bg=" << bg << " at " << i;
        }
    }
}

// NaN nodal values of payload 16 node + field (16 node + field + 8 on the
// front triangle), negative at odd nodes: field 0 at every second grid node,
// field 1 at every third, and on the front triangle field 0 at nodes 0 and
// 2, field 1 at node 1; input checks of the data off.
void placeNaNNodalValues(TwoMeshScene& sc) {
    auto nan = [](std::uint64_t payload, int node) {
        return std::bit_cast<double>((node % 2 ? 0xfff8000000000000ull : 0x7ff8000000000000ull) | payload);
    };
    for (int node = 0; 2 * node < int(sc.grid_fields.size()); ++node)
        for (int field : {0, 1})
            if (node % (field + 2) == 0) sc.grid_fields[2 * node + field] = nan(16 * node + field, node);
    for (int node : {0, 1, 2}) {
        const int field = node == 1 ? 1 : 0;
        sc.tri_fields[2 * node + field] = nan(16 * node + field + 8, node);
    }
    sc.opts.validate_input_mode = KAVRI_VALIDATE_STRUCTURE;
}

// Samples of img that differ from reference: NaNs and, with `exact`, every
// value by their bits, other values by more than 1e-12.
std::size_t countDifferences(const std::vector<double>& reference, const std::vector<double>& img, bool exact) {
    std::size_t wrong = 0;
    for (std::size_t i = 0; i < img.size(); ++i) {
        const double a = reference[i], b = img[i];
        if (std::isnan(a) || std::isnan(b) || exact)
            wrong += std::bit_cast<std::uint64_t>(a) != std::bit_cast<std::uint64_t>(b);
        else
            wrong += !(std::fabs(a - b) <= 1e-12);
    }
    return wrong;
}

// NaN nodal values, several in one element
// and in neighbouring elements: every sub-pixel of an element with a NaN in
// a field takes its first NaN in node order, and a pixel whose sub-pixels
// hold NaNs their first in row order, so both buffer modes and every thread
// count give each NaN pixel the same bits, the same on every instruction
// set (the hash of the NaN pixels, the same in the release and the
// baseline build). Finite pixels as in the tests above.
TEST(TileLocalRender, NaNNodalValuesGiveTheSameBitsInEveryBufferAndThreadCount) {
    struct Config {
        std::uint32_t buffer, threads;
    };
    const Config configs[] = {{KAVRI_BUFFER_TILE_LOCAL, 1},
                              {KAVRI_BUFFER_TILE_LOCAL, 4},
                              {KAVRI_BUFFER_GLOBAL_SUBPX_FULL, 1},
                              {KAVRI_BUFFER_GLOBAL_SUBPX_FULL, 4}};
    std::uint64_t hash = kavri_test::kNaNHashStart;
    std::size_t nan_samples = 0;
    for (std::uint32_t n : {1u, 2u, 3u}) {
        std::vector<double> reference;
        for (const Config& cfg : configs) {
            TwoMeshScene sc;
            placeNaNNodalValues(sc);
            sc.cam.sub_sample = n;
            sc.opts.buffer_mode = cfg.buffer;
            sc.opts.parallel_mode = KAVRI_PARALLEL_EXPLICIT_COUNT;
            sc.opts.thread_count = cfg.threads;
            sc.opts.tile_size_override = 9;
            sc.opts.global_subpx_tile_size_override = 96;
            const std::vector<double> img = sc.render();
            if (reference.empty()) {
                reference = img;
                kavri_test::hashNaNs(reference, hash, nan_samples);
                continue;
            }
            ASSERT_EQ(img.size(), reference.size());
            const std::size_t wrong = countDifferences(reference, img, n == 1 || cfg.buffer == KAVRI_BUFFER_TILE_LOCAL);
            EXPECT_EQ(wrong, 0u) << "n " << n << " buffer " << cfg.buffer << " threads " << cfg.threads;
        }
    }
    EXPECT_GT(nan_samples, 300u);
    EXPECT_EQ(hash, 0xe40e3586aeb8dc15ull) << std::hex << hash;
}

// NaN nodal values of field 0 at the grid nodes (i, j) with i + j odd
// (payload 16 node, negative at odd nodes): the two triangles of every
// other quad carry different NaNs on either side of its diagonal, which
// runs one way in the image, or the other with the grid mirrored in x (and
// its triangles' node order turned, to keep them facing the camera). A
// pixel on the diagonal then reaches NaNs of both triangles, the one in the
// earlier row beyond the kernel's reach from its first sub-pixel.
void placeNaNDiagonals(TwoMeshScene& sc, bool mirrored) {
    const int nx = 7;
    for (std::size_t node = 0; 3 * node < sc.grid_coords.size(); ++node) {
        const int i = int(node) % (nx + 1), j = int(node) / (nx + 1);
        if (mirrored) sc.grid_coords[3 * node] = 1.0 - sc.grid_coords[3 * node];
        if ((i + j) % 2 == 1)
            sc.grid_fields[2 * node] =
                std::bit_cast<double>((node % 2 ? 0xfff8000000000000ull : 0x7ff8000000000000ull) | (16 * node));
    }
    if (mirrored)  // the triangles keep facing the camera
        for (std::size_t t = 0; 3 * t < sc.grid_conn.size(); ++t)
            std::swap(sc.grid_conn[3 * t + 1], sc.grid_conn[3 * t + 2]);
    sc.cam.pixel_size_x_m = sc.cam.pixel_size_y_m = 1e-4;  // the image sees most of the grid
    sc.opts.validate_input_mode = KAVRI_VALIDATE_STRUCTURE;
}

// NaN nodal values through point-spread functions: a NaN pixel takes the
// first NaN, rows top to bottom and each left to right, of the sub-pixels
// its kernel reaches, so the separable and the two-dimensional kernel of one
// radius give the same NaN pixels with the same bits, in every buffer mode
// and thread count, the same on every instruction set (the hash of the NaN
// pixels, the same in the release and the baseline build). Finite pixels:
// the same bits over the thread counts of a buffer mode, within rounding
// across buffer modes and kernel forms.
TEST(TileLocalRender, NaNNodalValuesThroughAPointSpreadFunctionGiveTheSameBitsEverywhere) {
    struct Config {
        std::uint32_t buffer, threads;
        bool separable;
    };
    const Config configs[] = {
        {KAVRI_BUFFER_TILE_LOCAL, 1, true},         {KAVRI_BUFFER_TILE_LOCAL, 4, true},
        {KAVRI_BUFFER_GLOBAL_SUBPX_FULL, 1, true},  {KAVRI_BUFFER_GLOBAL_SUBPX_STRIPE, 4, true},
        {KAVRI_BUFFER_TILE_LOCAL, 1, false},        {KAVRI_BUFFER_TILE_LOCAL, 4, false},
        {KAVRI_BUFFER_GLOBAL_SUBPX_FULL, 4, false}, {KAVRI_BUFFER_GLOBAL_SUBPX_STRIPE, 1, false}};
    std::uint64_t hash = kavri_test::kNaNHashStart;
    std::size_t nan_samples = 0;
    for (int placement : {0, 1, 2})
        for (std::uint32_t n : {1u, 2u, 3u})
            for (double sigma : {0.4, 0.9}) {
                std::vector<double> reference, same_form;
                for (const Config& cfg : configs) {
                    TwoMeshScene sc;
                    if (placement == 0)
                        placeNaNNodalValues(sc);
                    else
                        placeNaNDiagonals(sc, placement == 2);
                    sc.cam.sub_sample = n;
                    sc.gaussianPsf(sigma, cfg.separable);
                    sc.opts.buffer_mode = cfg.buffer;
                    sc.opts.parallel_mode = KAVRI_PARALLEL_EXPLICIT_COUNT;
                    sc.opts.thread_count = cfg.threads;
                    sc.opts.background_value = 0.25;
                    sc.opts.tile_size_override = 9;
                    sc.opts.global_subpx_tile_size_override = 96;
                    sc.opts.global_subpx_stripe_size_min = 1;
                    sc.opts.global_subpx_stripe_size_override = std::uint16_t(7 * n);
                    const std::vector<double> img = sc.render();
                    if (reference.empty()) {
                        reference = img;
                        kavri_test::hashNaNs(reference, hash, nan_samples);
                    }
                    // The first image of each buffer mode and kernel form: the
                    // other thread count of the pair gives its bits.
                    const bool first_of_pair = (&cfg - configs) % 2 == 0;
                    if (first_of_pair) same_form = img;
                    ASSERT_EQ(img.size(), reference.size());
                    const auto where = [&] {
                        return "placement " + std::to_string(placement) + " n " + std::to_string(n) + " sigma " +
                               std::to_string(sigma) + " config " + std::to_string(&cfg - configs);
                    };
                    EXPECT_EQ(countDifferences(same_form, img, true), 0u) << where();
                    EXPECT_EQ(countDifferences(reference, img, false), 0u) << where();
                }
            }
    EXPECT_GT(nan_samples, 60000u);
    EXPECT_EQ(hash, 0x98c7f664931aaf02ull) << std::hex << hash;
}

// A call of several frames renders each frame as a call of that frame alone,
// whatever the frame before it left in the buffers the call reuses (the
// camera is large enough for the frame and scratch buffers to be kept from
// frame to frame): a frame that moves the meshes out of view comes between
// two that cover the image. Jobs write their whole tile and only tiles
// without a job are filled apart, so the cases vary what decides which
// tiles have jobs and how many workers share them: threads, tile edge and a
// point-spread halo.
TEST(TileLocalRender, EveryFrameOfACallEqualsTheFrameRenderedAlone) {
    struct Case {
        std::uint16_t threads, tile_edge;  // tile edge 0: the default
        double psf_sigma;                  // 0: no point-spread function
    };
    for (const Case c : {Case{4, 0, 0}, Case{1, 0, 0}, Case{8, 7, 0}, Case{3, 0, 1.1}, Case{8, 11, 0.7}}) {
        SCOPED_TRACE(testing::Message() << "threads " << c.threads << ", tile " << c.tile_edge << ", psf "
                                        << c.psf_sigma);
        const double shifts[] = {0.0, 5.0, 0.05, 0.0};  // x shift of both meshes per frame
        const std::uint64_t frames = std::size(shifts);
        auto scene = [&c](TwoMeshScene& sc) {
            sc.cam.pixels_x = 300;
            sc.cam.pixels_y = 244;
            sc.cam.pixel_size_x_m = sc.cam.pixel_size_y_m = 2.5e-6;
            sc.opts.background_value = 0.3;
            sc.opts.parallel_mode = KAVRI_PARALLEL_EXPLICIT_COUNT;
            sc.opts.thread_count = c.threads;
            sc.opts.tile_size_override = c.tile_edge;
            if (c.psf_sigma > 0) sc.gaussianPsf(c.psf_sigma, true);
        };
        // Displacements [frames, nodes, 3] of one mesh for the given shifts.
        auto displace = [](const KavriMesh& m, const double* xs, std::uint64_t n, std::vector<double>& d) {
            d.assign(n * m.coords.rows * 3, 0.0);
            for (std::uint64_t f = 0; f < n; ++f)
                for (std::uint64_t i = 0; i < m.coords.rows; ++i) d[(f * m.coords.rows + i) * 3] = xs[f];
            return KavriArray3D{d.data(), n, m.coords.rows, 3};
        };
        auto fieldsFor = [](TwoMeshScene& sc, std::uint64_t n) {
            // The nodal fields repeated for every frame.
            static std::vector<double> store[2];
            for (int m = 0; m < 2; ++m) {
                const std::vector<double>& one = m == 0 ? sc.grid_fields : sc.tri_fields;
                store[m].clear();
                for (std::uint64_t f = 0; f < n; ++f) store[m].insert(store[m].end(), one.begin(), one.end());
                sc.meshes[m].nodal_fields = {store[m].data(), n, one.size() / 2, 2};
            }
        };
        std::vector<double> alone[frames];
        for (std::uint64_t f = 0; f < frames; ++f) {
            TwoMeshScene sc;
            scene(sc);
            fieldsFor(sc, 1);
            std::vector<double> d0, d1;
            sc.meshes[0].displacement = displace(sc.meshes[0], &shifts[f], 1, d0);
            sc.meshes[1].displacement = displace(sc.meshes[1], &shifts[f], 1, d1);
            alone[f] = sc.render();
        }
        ASSERT_GT(countNot(alone[0], 0.3), 10000u) << "the scene must cover much of the image";
        ASSERT_EQ(countNot(alone[1], 0.3), 0u) << "the second frame must be empty";
        for (std::uint32_t mode : {KAVRI_RENDER_FRAME_BY_FRAME, KAVRI_RENDER_JOB_QUEUE}) {
            TwoMeshScene sc;
            scene(sc);
            sc.opts.render_mode = mode;
            fieldsFor(sc, frames);
            std::vector<double> d0, d1;
            sc.meshes[0].displacement = displace(sc.meshes[0], shifts, frames, d0);
            sc.meshes[1].displacement = displace(sc.meshes[1], shifts, frames, d1);
            const std::vector<double> all = sc.render();
            ASSERT_EQ(sc.dims[1], frames);
            const std::size_t per_frame = all.size() / frames;
            for (std::uint64_t f = 0; f < frames; ++f) {
                const std::vector<double> one(all.begin() + std::ptrdiff_t(f * per_frame),
                                              all.begin() + std::ptrdiff_t((f + 1) * per_frame));
                SCOPED_TRACE(testing::Message() << "render mode " << mode << ", frame " << f);
                expectSameImage(alone[f], one, "frame of a call");
            }
        }
    }
}

// A frame buffer of more than 16 MiB gets its background with streaming
// stores, a smaller one with plain stores. Two fields of a 1030 x 1024
// camera are above that size and one field is below it; the first field
// renders alike either way (each field is shaded on its own), in the tiles
// without a job, the uncovered pixels of covered tiles and the covered
// ones. Rows of 1030 values start at every offset inside a cache line.
TEST(TileLocalRender, LargeFramesFillTheirBackgroundAsSmallOnes) {
    for (std::uint16_t threads : {1, 4}) {
        SCOPED_TRACE(testing::Message() << "threads " << threads);
        TwoMeshScene two, one;
        std::vector<double> first_fields[2];
        for (TwoMeshScene* sc : {&two, &one}) {
            sc->cam.pixels_x = 1030;
            sc->cam.pixels_y = 1024;
            sc->cam.pixel_size_x_m = sc->cam.pixel_size_y_m = 1.8e-5;
            sc->opts.background_value = 0.3;
            sc->opts.parallel_mode = KAVRI_PARALLEL_EXPLICIT_COUNT;
            sc->opts.thread_count = threads;
        }
        for (int m = 0; m < 2; ++m) {
            const std::vector<double>& both = m == 0 ? one.grid_fields : one.tri_fields;
            for (std::size_t i = 0; i < both.size(); i += 2) first_fields[m].push_back(both[i]);
            one.meshes[m].nodal_fields = {first_fields[m].data(), 1, first_fields[m].size(), 1};
        }
        const std::vector<double> a = two.render(), b = one.render();
        ASSERT_EQ(a.size(), 2 * b.size());
        const std::size_t covered = countNot(b, 0.3);
        ASSERT_GT(covered, 10000u) << "the scene must cover part of the image";
        ASSERT_LT(covered, b.size() / 2) << "and leave much of it empty";
        expectSameImage(std::vector<double>(a.begin(), a.begin() + std::ptrdiff_t(b.size())), b, "first field");
    }
}

}  // namespace
