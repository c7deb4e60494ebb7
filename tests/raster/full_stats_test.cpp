// Report mode full_stats on small scenes, one worker: the image of every
// element type and shader kind equals that of report mode none, the counters
// equal those of frame_stats, and the diagnostic planes, the normals map and
// the per-tile arrays hold what the frame's samples found.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "frame_counters.h"
#include "full_frame_rig.h"
#include "raster/diag_planes.h"

namespace kavri {
namespace {

// No shading in these tests is built to give this value: the nodal field x + 2y stays within 0 to
// 3 and the texels within 0 to 1. Counting values that differ from it therefore counts what was
// drawn.
constexpr double kBackground = -3.0;

// A curved patch over world [0, 1] x [0, 1] (z = 0.08 sin(pi x) sin(pi y))
// meshed with k x k cells of one element type: two triangles per cell for
// the triangles, one element per cell for the quadrilaterals, mid-side and
// centre nodes on a (2k + 1)-point grid.
struct Patch {
    std::uint32_t type;
    // The mesh record below holds raw pointers into these vectors, so a patch must outlive every
    // use of its mesh. Growing a vector after the pointers are set would leave them dangling.
    std::vector<double> coords, uvs, field;
    std::vector<std::uint64_t> conn;
    std::uint64_t npe = 0;
    std::vector<std::uint8_t> tex_u8;
    std::vector<std::uint16_t> tex_u16;
    std::vector<double> tex_f64;
    KavriMesh mesh;

    // Builds the point grid first, then the connectivity over it, then the record that points at
    // both, and ends with nodal shading. A lift of 0 gives an exactly flat square.
    Patch(std::uint32_t t, int k, double lift = 0.08) : type(t) {
        const bool quadratic = t == KAVRI_MESH_TRI6 || t == KAVRI_MESH_QUAD8 || t == KAVRI_MESH_QUAD9;
        // Quadratic elements need a point between each pair of corners: k = 2 gives 5 points per
        // side for them and 3 for the linear types.
        const int g = quadratic ? 2 * k + 1 : k + 1;  // grid points per side
        for (int j = 0; j < g; ++j)
            for (int i = 0; i < g; ++i) {
                const double x = double(i) / (g - 1), y = double(j) / (g - 1);
                coords.insert(coords.end(), {x, y, lift * std::sin(M_PI * x) * std::sin(M_PI * y)});
                uvs.insert(uvs.end(), {x, y});
                // The two axes get different weights, so a swap of x and y would change the shaded
                // values.
                field.push_back(x + 2.0 * y);
            }
        // Row-major index that matches the push order above, where j is the outer loop and i the
        // inner one.
        auto id = [&](int i, int j) { return std::uint64_t(j * g + i); };
        for (int cj = 0; cj < k; ++cj)
            for (int ci = 0; ci < k; ++ci) {
                // A quadratic cell spans two grid steps, so neighbouring cells share their corner
                // and mid-side points: with k = 2 the second cell of a row starts at grid column
                // 2.
                const int s = quadratic ? 2 : 1, i0 = ci * s, j0 = cj * s;
                switch (t) {
                    case KAVRI_MESH_TRI3:
                    case KAVRI_MESH_TRI3_OPT:
                        // Both triangles run counter-clockwise in x and y and share the diagonal
                        // from (i0, j0) to the opposite corner.
                        conn.insert(conn.end(), {id(i0, j0), id(i0 + 1, j0), id(i0 + 1, j0 + 1)});
                        conn.insert(conn.end(), {id(i0, j0), id(i0 + 1, j0 + 1), id(i0, j0 + 1)});
                        break;
                    case KAVRI_MESH_TRI6:
                        // Corners come first, then the mid-side nodes in the order side 0-1, side
                        // 1-2, side 2-0. Node 5 lies at the cell centre, the middle of the shared
                        // diagonal, which the second triangle uses as its node 3. tri6Shape below
                        // relies on this order.
                        conn.insert(conn.end(), {id(i0, j0), id(i0 + 2, j0), id(i0 + 2, j0 + 2), id(i0 + 1, j0),
                                                 id(i0 + 2, j0 + 1), id(i0 + 1, j0 + 1)});
                        conn.insert(conn.end(), {id(i0, j0), id(i0 + 2, j0 + 2), id(i0, j0 + 2), id(i0 + 1, j0 + 1),
                                                 id(i0 + 1, j0 + 2), id(i0, j0 + 1)});
                        break;
                    case KAVRI_MESH_QUAD4:
                        conn.insert(conn.end(), {id(i0, j0), id(i0 + 1, j0), id(i0 + 1, j0 + 1), id(i0, j0 + 1)});
                        break;
                    default:
                        // Serves quad8 and quad9: four corners, then the mid-sides starting at
                        // side 0-1. For quad8 the cell's centre point stays in the coordinates but
                        // no element refers to it. quad9Shape below relies on the same order.
                        conn.insert(conn.end(), {id(i0, j0), id(i0 + 2, j0), id(i0 + 2, j0 + 2), id(i0, j0 + 2),
                                                 id(i0 + 1, j0), id(i0 + 2, j0 + 1), id(i0 + 1, j0 + 2),
                                                 id(i0, j0 + 1)});
                        if (t == KAVRI_MESH_QUAD9) conn.push_back(id(i0 + 1, j0 + 1));
                }
            }
        // Must be known before the connectivity view is made, since the row count is the index
        // count divided by it: quad9 with k = 2 has 36 indices, 9 per element, so 4 rows.
        npe = nodesPerElement(MeshType(t));
        // Fields not assigned afterwards stay zero. This has to precede the call of nodal(), whose
        // settings it would otherwise wipe.
        std::memset(&mesh, 0, sizeof mesh);
        mesh.mesh_type = t;
        mesh.coords = {coords.data(), coords.size() / 3, 3};
        mesh.connectivity = {conn.data(), conn.size() / npe, npe};
        mesh.bits = -1;
        nodal();
    }
    // A copied mesh record would still point into the source patch's vectors.
    Patch(const Patch&) = delete;

    // Each shading setter calls this first, so the record never carries the inputs of two shadings
    // at once. The normal type and the function parameters are left as they are.
    void clearShader() {
        mesh.nodal_fields = {};
        mesh.uvs = {};
        mesh.texture_f64 = mesh.texture_u8 = mesh.texture_u16 = {};
    }
    void nodal() {
        clearShader();
        mesh.shader_tag = KAVRI_SHADER_NODAL_FIELD;
        // One scalar per grid point, read straight from the field vector without a copy.
        mesh.nodal_fields = {field.data(), 1, field.size(), 1};
    }
    // A checkerboard of 6 x 6 texels with a ramp, in 1 or 3 channels.
    void texture(bool rgb, std::uint32_t storage) {
        clearShader();
        const std::uint64_t ch = rgb ? 3 : 1, n = 6;
        // A patch can be shaded several times in turn. Without clearing, the new texels would be
        // appended behind the old ones while the view still started at the old ones.
        tex_f64.clear(), tex_u8.clear(), tex_u16.clear();
        for (std::uint64_t c = 0; c < ch; ++c)
            for (std::uint64_t r = 0; r < n; ++r)
                for (std::uint64_t q = 0; q < n; ++q) {
                    // The highest value is 0.8 + 0.02 * (5 + 2) = 0.94, so the scaled integers
                    // below stay in range: 239 of 255 for eight bits. The ramp sets columns apart,
                    // and the channel term sets the channels 0.02 apart, so mixing up either
                    // changes the image.
                    const double v = ((r + q) % 2 ? 0.8 : 0.2) + 0.02 * double(q + c);
                    tex_f64.push_back(v);
                    tex_u8.push_back(std::uint8_t(v * 255));
                    tex_u16.push_back(std::uint16_t(v * 65535));
                }
        mesh.shader_tag = rgb ? KAVRI_SHADER_TEXTURE_RGB : KAVRI_SHADER_TEXTURE_MONO;
        mesh.uvs = {uvs.data(), uvs.size() / 2, 2};
        mesh.texture_storage = storage;
        mesh.tex_sample = KAVRI_TEX_BILINEAR;
        // All three arrays were filled above, but just the requested storage gets a view; the
        // other two stay empty from clearShader().
        if (storage == KAVRI_TEX_UINT8) mesh.texture_u8 = {tex_u8.data(), ch, n, n};
        if (storage == KAVRI_TEX_UINT16) mesh.texture_u16 = {tex_u16.data(), ch, n, n};
        if (storage == KAVRI_TEX_FLOAT64) mesh.texture_f64 = {tex_f64.data(), ch, n, n};
    }
    void function(bool rgb) {
        clearShader();
        mesh.shader_tag = rgb ? KAVRI_SHADER_FUNCTION_RGB : KAVRI_SHADER_FUNCTION_MONO;
        mesh.func_shader_builtin = KAVRI_FUNC_SINUSOID;
        mesh.func_coord_mode = KAVRI_COORD_WORLD;
        mesh.func_shader_params[0] = mesh.func_shader_params[1] = 1.0;
        mesh.func_shader_params[4] = 1.0;  // gain
        const double sp[14] = {0.5, 0.4, 3.0, 2.0, 4.0, 1.0, 0.5, 0.2, 0.5, 0.5, 0.5, 0.3, 0.25, 0.2};
        for (int i = 0; i < 14; ++i) mesh.sinusoid_params[i] = sp[i];
    }
};

// The nine shadings by shader kind value.
void shade(Patch& p, int kind) {
    // The order has to agree with fieldsOf() below, which takes kinds 4, 5, 6 and 8 as
    // three-channel. A kind outside 0 to 8 leaves the shading unchanged.
    switch (kind) {
        case 0: p.nodal(); break;
        case 1: p.texture(false, KAVRI_TEX_UINT8); break;
        case 2: p.texture(false, KAVRI_TEX_UINT16); break;
        case 3: p.texture(false, KAVRI_TEX_FLOAT64); break;
        case 4: p.texture(true, KAVRI_TEX_UINT8); break;
        case 5: p.texture(true, KAVRI_TEX_UINT16); break;
        case 6: p.texture(true, KAVRI_TEX_FLOAT64); break;
        case 7: p.function(false); break;
        case 8: p.function(true); break;
    }
}

// A camera 2 m above the patch, turned a little, 40 x 32 pixels.
KavriCamera camera(std::uint32_t n) {
    KavriCamera c;
    std::memset(&c, 0, sizeof c);
    c.pixels_x = 40;
    c.pixels_y = 32;
    c.pixel_size_x_m = c.pixel_size_y_m = 1e-3;
    // The scale is 0.09 / 1e-3 = 90 pixels at depth 1, so about 45 pixels per metre at 2 m.
    c.focal_length_m = 0.09;
    c.pos_x_m = 0.5;
    c.pos_y_m = 0.5;
    c.pos_z_m = 2.0;
    c.roi_cent_x_m = 0.5;
    c.roi_cent_y_m = 0.5;
    // The turn makes camera-space depth vary even over a flat patch, so interpolated depth is not
    // constant there.
    c.rot_beta_y = 0.12;
    c.rot_gamma_x = -0.08;
    c.sub_sample = n;
    return c;
}

KavriRenderOptions options(std::uint32_t report, std::uint32_t buffer, std::uint64_t fields = 1) {
    KavriRenderOptions o;
    // Options not named below are zero, among them the solver table, which the file-writing test
    // switches on itself.
    std::memset(&o, 0, sizeof o);
    o.save_strategy = KAVRI_SAVE_MEMORY;
    o.validate_input_mode = KAVRI_VALIDATE_STRUCTURE_AND_DATA;
    o.parallel_mode = KAVRI_PARALLEL_SINGLE_THREAD;
    o.distort_edge_spacing = 1.0;
    o.buffer_mode = buffer;
    o.report_mode = report;
    o.background_value = kBackground;
    o.hull_mode = KAVRI_HULL_HULL;
    o.newton_seed_mode = KAVRI_SEED_CORNER_TRIANGLE;
    // All these diagnostics are requested by default; a test that needs one off clears its switch
    // on the returned copy.
    o.diag_iters = o.diag_xi = o.diag_eta = o.diag_conv = o.diag_jac_det = 1;
    o.diag_tile_timing = o.diag_tile_density = o.diag_tile_occupancy = o.diag_normals = 1;
    o.diag_inv_z = o.diag_earlyout = o.diag_occupancy = 1;
    // The image mode follows the field count, so callers pass fieldsOf(kind) here and the same
    // number to the render.
    o.image_mode = fields == 3 ? KAVRI_IMAGE_RGB : KAVRI_IMAGE_MONO;
    return o;
}

std::uint64_t fieldsOf(int kind) { return (kind >= 4 && kind <= 6) || kind == 8 ? 3 : 1; }

// kavriRaster into a buffer of `fields` fields; "" or the error's name.
std::string renderPublic(const KavriMesh& m, const KavriCamera& cam, KavriRenderOptions o, std::uint64_t fields,
                         std::vector<double>& out) {
    // NaN marks pixels the call never writes. The rig's image starts at 0 instead, so a pixel left
    // unwritten by both would still show up as a difference between them.
    out.assign(fields * cam.pixels_x * cam.pixels_y, std::nan(""));
    const KavriOutputBuffer ob{out.data(), {1, 1, fields, cam.pixels_y, cam.pixels_x}};
    // No output directory is passed, so the call has nowhere to put report files; the image comes
    // back through the buffer alone.
    if (kavriRaster(&m, 1, &cam, 1, &o, nullptr, &ob) == 0) return "";
    char e[256];
    kavriGetLastError(e, sizeof e);
    return e;
}

// Stricter than comparing values: 0.0 and -0.0 count as different, while NaNs of the same bit
// pattern count as equal. The sizes are checked first so that the byte comparison stays within
// both vectors.
bool sameBits(const std::vector<double>& a, const std::vector<double>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

const std::uint32_t kTypes[] = {KAVRI_MESH_TRI3,  KAVRI_MESH_TRI3_OPT, KAVRI_MESH_TRI6,
                                KAVRI_MESH_QUAD4, KAVRI_MESH_QUAD8,    KAVRI_MESH_QUAD9};
// One mode with a tile-local buffer and one with a frame-wide buffer; the tests loop over both
// because jobs, and so the paths to the planes, differ between them.
const std::uint32_t kBuffers[] = {KAVRI_BUFFER_TILE_LOCAL, KAVRI_BUFFER_GLOBAL_SUBPX_FULL};

TEST(FullStats, ImagesAndCountersMatchTheOtherReportModes) {
    // Every element type, shader kind and buffer family: the full-statistics
    // image is that of report mode none (one thread and eight) bit for bit,
    // with planes and through a call that records none, and the head
    // counters are those of frame statistics.
    for (std::uint32_t type : kTypes)
        for (int kind = 0; kind < 9; ++kind)
            for (std::uint32_t buffer : kBuffers) {
                SCOPED_TRACE(::testing::Message() << "type " << type << " kind " << kind << " buffer " << buffer);
                // Two cells per side put shared edges and, for the triangles, shared diagonals
                // inside the image, where a changed draw order or depth result would show.
                Patch p(type, 2);
                shade(p, kind);
                const KavriCamera cam = camera(2);
                const std::uint64_t F = fieldsOf(kind);
                FullFrameRig full, frame;
                ASSERT_EQ(full.run({p.mesh}, cam, options(KAVRI_REPORT_FULL_STATS, buffer, F), F), Err::Ok);
                ASSERT_EQ(frame.run({p.mesh}, cam, options(KAVRI_REPORT_FRAME_STATS, buffer, F), F), Err::Ok);
                std::vector<double> none1, none8;
                ASSERT_EQ(renderPublic(p.mesh, cam, options(KAVRI_REPORT_NONE, buffer, F), F, none1), "");
                KavriRenderOptions o8 = options(KAVRI_REPORT_NONE, buffer, F);
                // Sharing the work among eight threads must not change a single bit, so this image
                // is compared with the one-worker image as well.
                o8.parallel_mode = KAVRI_PARALLEL_EXPLICIT_COUNT;
                o8.thread_count = 8;
                ASSERT_EQ(renderPublic(p.mesh, cam, o8, F, none8), "");
                // A render call without an output directory records no planes.
                std::vector<double> full_call;
                ASSERT_EQ(renderPublic(p.mesh, cam, options(KAVRI_REPORT_FULL_STATS, buffer, F), F, full_call), "");
                EXPECT_TRUE(sameBits(full_call, none1));
                EXPECT_TRUE(sameBits(full.image, none1));
                EXPECT_TRUE(sameBits(full.image, none8));
                EXPECT_TRUE(sameBits(full.image, frame.image));
                int drawn = 0;
                // Counts values, not pixels, so an RGB pixel can count three times. The lower
                // bound keeps the equalities above from passing on images that are nothing but
                // background.
                for (double v : full.image) drawn += v != kBackground;
                EXPECT_GT(drawn, 100);
                const FrameStatsHead& a = full.stats.head;
                test::expectSameCounters(a, frame.stats.head);
                EXPECT_EQ(a.depth_tests + a.depth_tests_failed, 0u);
                // Holds for the three-node types too: their walks count solver calls per batch
                // although they run no iterations.
                EXPECT_GT(a.solver_calls, 0u);
            }
}


// Sum over a tile-local frame's element references of their box sub-pixels.
std::uint64_t boxSubpixels(const FullFrameRig& r) {
    // Valid only for a frame that has a raster plan, which the caller asserts first. An element
    // that reaches into several tiles has one reference per tile, and each adds its own box. Boxes
    // are half-open and in whole pixels: one of 5 x 3 pixels at factor 2 adds 15 * 4 = 60.
    const RasterPlan& plan = r.geo.raster_plan;
    std::uint64_t sum = 0;
    for (std::uint64_t i = 0; i < plan.ref_count; ++i) {
        const ElementRef& e = plan.refs[i];
        sum += std::uint64_t(e.x1 - e.x0) * std::uint64_t(e.y1 - e.y0);
    }
    return sum * r.cam.sub_sample * r.cam.sub_sample;
}

TEST(FullStats, PretestAndSolverCountsFollowTheElementBoxes) {
    // With hull points every box sub-pixel is pre-tested and the solves are
    // the passes; without them every box sub-pixel is solved.
    for (std::uint32_t type : {KAVRI_MESH_TRI6, KAVRI_MESH_QUAD4, KAVRI_MESH_QUAD8, KAVRI_MESH_QUAD9})
        for (std::uint32_t hull : {std::uint32_t(KAVRI_HULL_HULL), std::uint32_t(KAVRI_HULL_NODE_BOX)}) {
            SCOPED_TRACE(::testing::Message() << "type " << type << " hull " << hull);
            Patch p(type, 2);
            KavriRenderOptions o = options(KAVRI_REPORT_FULL_STATS, KAVRI_BUFFER_TILE_LOCAL);
            // The mode alone decides which branch below applies; mesh, camera and buffer stay the
            // same.
            o.hull_mode = hull;
            FullFrameRig r;
            ASSERT_EQ(r.run({p.mesh}, camera(2), o), Err::Ok);
            ASSERT_TRUE(r.geo.has_raster_plan);
            const FrameStatsHead& h = r.stats.head;
            const std::uint64_t box = boxSubpixels(r);
            if (hull == KAVRI_HULL_HULL) {
                EXPECT_EQ(h.tess_checks, box);
                EXPECT_EQ(h.solver_calls, h.tess_passes);
                // Strictly fewer: the pre-test has to reject something. Were every sample to pass,
                // the equality of solves and passes could not tell a working pre-test from one
                // that lets everything through.
                EXPECT_LT(h.tess_passes, box);
            } else {
                EXPECT_EQ(h.tess_checks + h.tess_passes, 0u);
                EXPECT_EQ(h.solver_calls, box);
            }
            EXPECT_GE(h.solver_iters, h.solver_calls);
            // Ten is the iteration limit per solve, the same number the solver planes show for
            // solves that reach it.
            EXPECT_LE(h.solver_iters, 10 * h.solver_calls);
        }
}

// The quad9 and tri6 shape functions and derivatives written out.
void lagrange(double t, double L[3], double dL[3]) {
    // Quadratic basis on the points -1, 0 and 1: each function is 1 at its own point and 0 at the
    // other two, so t = 1 gives 0, 0, 1. The functions add up to 1 and their derivatives to 0 at
    // every t.
    L[0] = 0.5 * t * (t - 1), L[1] = 1 - t * t, L[2] = 0.5 * t * (t + 1);
    dL[0] = t - 0.5, dL[1] = -2 * t, dL[2] = t + 0.5;
}
void quad9Shape(double xi, double eta, double* N, double* dx, double* de) {
    // For each node, its place 0, 1 or 2 along xi and along eta. Node 4 has places 1 and 0, so it
    // sits at xi = 0, eta = -1, the middle of side 0-1. The tables must follow the node order that
    // Patch writes for quad9.
    static const int px[9] = {0, 2, 2, 0, 1, 2, 1, 0, 1}, py[9] = {0, 0, 2, 2, 0, 1, 2, 1, 1};
    double Lx[3], dLx[3], Ly[3], dLy[3];
    lagrange(xi, Lx, dLx);
    lagrange(eta, Ly, dLy);
    for (int i = 0; i < 9; ++i) {
        N[i] = Lx[px[i]] * Ly[py[i]];
        dx[i] = dLx[px[i]] * Ly[py[i]];
        de[i] = Lx[px[i]] * dLy[py[i]];
    }
}
void tri6Shape(double xi, double eta, double* N, double* dx, double* de) {
    // L is the third area coordinate and belongs to node 0, with xi and eta belonging to nodes 1
    // and 2.
    const double L = 1 - xi - eta;
    const double n[6] = {L * (2 * L - 1), xi * (2 * xi - 1), eta * (2 * eta - 1), 4 * xi * L, 4 * xi * eta, 4 * eta * L};
    // Since L falls by 1 as xi or eta grows by 1, each derivative of a term with L gains a minus
    // sign: 4 xi L gives 4 (L - xi) along xi and -4 xi along eta.
    const double a[6] = {-(4 * L - 1), 4 * xi - 1, 0, 4 * (L - xi), 4 * eta, -4 * eta};
    const double b[6] = {-(4 * L - 1), 0, 4 * eta - 1, -4 * xi, 4 * xi, 4 * (L - eta)};
    for (int i = 0; i < 6; ++i) N[i] = n[i], dx[i] = a[i], de[i] = b[i];
}

TEST(FullStats, SolverPlanesAgreeWithAnIndependentEvaluation) {
    // One curved element: wherever it was solved, the status planes agree
    // with each other and the residuals, depth, Jacobian and domain
    // violation are those of the element evaluated anew at the stored
    // (xi, eta) for the ray through the sub-pixel centre.
    for (std::uint32_t type : {KAVRI_MESH_QUAD9, KAVRI_MESH_TRI6})
        for (std::uint32_t buffer : kBuffers) {
            SCOPED_TRACE(::testing::Message() << "type " << type << " buffer " << buffer);
            Patch p(type, 1, 0.25);
            // Matters for tri6, where one cell makes two triangles. With a single element in the
            // frame, no later solve can overwrite a cell, so each stored value can be traced to
            // this element.
            p.mesh.connectivity.rows = 1;  // the first element alone
            FullFrameRig r;
            KavriRenderOptions o = options(KAVRI_REPORT_FULL_STATS, buffer);
            o.hull_mode = KAVRI_HULL_NODE_BOX;  // solve the whole box: failures too
            ASSERT_EQ(r.run({p.mesh}, camera(2), o), Err::Ok);
            const MeshPrep& prep = r.geo.mesh_preps[0];
            const NdArray& c = prep.elem_coords;
            const int nn = int(p.npe);
            // The element's coordinates are three rows, x, y and z, one stride apart. Element 0
            // starts at the data pointer, so no element offset is needed.
            const double *X = c.data, *Y = c.data + c.strides[1], *Z = c.data + 2 * c.strides[1];
            // The factor is kept as a double so that the divisions for the ray below are not
            // integer divisions.
            const double n = r.cam.sub_sample, cx = r.cam.pixels_x / 2.0, cy = r.cam.pixels_y / 2.0;
            int solved = 0, status_seen[7] = {};
            for (std::uint64_t row = 0; row < r.subRows(); ++row)
                for (std::uint64_t col = 0; col < r.subCols(); ++col) {
                    const double iters = r.at(planeIndex(StatsPlaneId::iters), row, col);
                    const double status = r.at(planeIndex(StatsPlaneId::solver_status), row, col);
                    // Zero iterations means no solve reached the cell, and the planes still hold
                    // their starting values: NaN for the measured quantities, 0 for the flags and
                    // 5 for the status. A status of 5 alone is therefore ambiguous; the iteration
                    // count tells an untouched cell from a solve that ran into the limit.
                    if (iters == 0) {
                        ASSERT_EQ(status, 5.0);
                        ASSERT_EQ(r.at(planeIndex(StatsPlaneId::conv), row, col), 0.0);
                        ASSERT_EQ(r.at(planeIndex(StatsPlaneId::hit_iter_lim), row, col), 0.0);
                        ASSERT_EQ(r.at(planeIndex(StatsPlaneId::pre_dom_conv), row, col), 0.0);
                        for (int q : {planeIndex(StatsPlaneId::xi), planeIndex(StatsPlaneId::eta), planeIndex(StatsPlaneId::jac_det), planeIndex(StatsPlaneId::resid_mag), planeIndex(StatsPlaneId::resid_x),
                                      planeIndex(StatsPlaneId::resid_y), planeIndex(StatsPlaneId::interp_w), planeIndex(StatsPlaneId::norm_resid_mag), planeIndex(StatsPlaneId::dom_violation)})
                            ASSERT_TRUE(std::isnan(r.at(q, row, col))) << q;
                        continue;
                    }
                    ++solved;
                    ASSERT_TRUE(status == 0 || status == 4 || status == 5 || status == 6) << status;
                    ++status_seen[int(status)];
                    EXPECT_EQ(r.at(planeIndex(StatsPlaneId::conv), row, col), status == 0 ? 1.0 : 0.0);
                    // Status 4 is a solve that converged outside the element's domain: it counts
                    // as converged before the domain check but not in the final convergence plane.
                    EXPECT_EQ(r.at(planeIndex(StatsPlaneId::pre_dom_conv), row, col), status <= 4 ? 1.0 : 0.0);
                    EXPECT_EQ(r.at(planeIndex(StatsPlaneId::hit_iter_lim), row, col), status == 5 ? 1.0 : 0.0);
                    if (status == 5) {
                        EXPECT_EQ(iters, 10.0);
                    }
                    const double xi = r.at(planeIndex(StatsPlaneId::xi), row, col), eta = r.at(planeIndex(StatsPlaneId::eta), row, col);
                    // A diverged solve can store non-finite coordinates, at which the shape
                    // functions mean nothing. Its status has been checked by then, and it still
                    // counts as solved.
                    if (!std::isfinite(xi) || !std::isfinite(eta)) continue;
                    double N[9], dx[9], de[9];
                    if (nn == 9)
                        quad9Shape(xi, eta, N, dx, de);
                    else
                        tri6Shape(xi, eta, N, dx, de);
                    // The ray crosses depth 1 at this point, measured in pixels from the image
                    // centre. Column 0 at factor 2 on 40 pixels gives 0.5 / 2 - 20 = -19.75.
                    const double a = (double(col) + 0.5) / n - cx, b = (double(row) + 0.5) / n - cy;
                    double rx = 0, ry = 0, w = 0, xx = 0, xe = 0, yx = 0, ye = 0;
                    for (int i = 0; i < nn; ++i) {
                        // A surface point lies on the ray when X = a Z and Y = b Z, so both sums
                        // are zero at an exact solution and measure the miss otherwise.
                        rx += N[i] * (a * Z[i] - X[i]);
                        ry += N[i] * (b * Z[i] - Y[i]);
                        w += N[i] * Z[i];
                        xx += dx[i] * X[i], xe += de[i] * X[i], yx += dx[i] * Y[i], ye += de[i] * Y[i];
                    }
                    // Built from the derivatives of x and y alone; the depth derivatives do not
                    // enter.
                    const double J = xx * ye - xe * yx;
                    // Adds up how far each coordinate lies outside: xi = 1.2 and eta = -1.1 give
                    // 0.2 + 0.1 = 0.3 on the quadrilateral, xi = -0.1 and eta = 0.5 give 0.1 on
                    // the triangle. Inside or on the edge the sum is 0.
                    const double dom = nn == 9 ? std::max(std::fabs(xi) - 1, 0.0) + std::max(std::fabs(eta) - 1, 0.0)
                                               : std::max(-xi, 0.0) + std::max(-eta, 0.0) + std::max(xi + eta - 1, 0.0);
                    // At a solution the residual is the small rest of large terms that cancel, so
                    // a tolerance relative to the residual itself would be far too tight. This
                    // scale follows the size of those terms: depth 2 at a = -19.75, b = -15.75
                    // gives 2 * 36.5 = 73.
                    const double scale = std::fabs(w) * (1 + std::fabs(a) + std::fabs(b));
                    EXPECT_NEAR(r.at(planeIndex(StatsPlaneId::resid_x), row, col), rx, 1e-12 * scale);
                    EXPECT_NEAR(r.at(planeIndex(StatsPlaneId::resid_y), row, col), ry, 1e-12 * scale);
                    EXPECT_NEAR(r.at(planeIndex(StatsPlaneId::interp_w), row, col), w, 1e-13 * std::fabs(w));
                    EXPECT_NEAR(r.at(planeIndex(StatsPlaneId::jac_det), row, col), J, 1e-12 * std::fabs(J));
                    EXPECT_NEAR(r.at(planeIndex(StatsPlaneId::dom_violation), row, col), dom, 1e-14);
                    EXPECT_NEAR(r.at(planeIndex(StatsPlaneId::resid_mag), row, col), std::hypot(rx, ry), 1e-12 * scale);
                    if (status == 4) {
                        EXPECT_GT(dom, 0.0);
                    }
                }
            // These bounds make sure the loop met enough solved and converged cells, as its checks
            // say nothing about cells it skips.
            EXPECT_GT(solved, 50);
            EXPECT_GT(status_seen[0], 20);
            EXPECT_GT(status_seen[4] + status_seen[5] + status_seen[6], 0);  // the box corners miss
        }
}

TEST(FullStats, HiddenLaterElementOwnsTheSolverPlanesVisibleOneTheNormals) {
    // Two parallel squares, the near one drawn first: where they overlap the
    // solver planes hold the far square's solve, the normals the near one's
    // (each as the square rendered alone has them).
    Patch nearP(KAVRI_MESH_QUAD4, 1, 0.0), farP(KAVRI_MESH_QUAD4, 1, 0.0);
    for (std::size_t i = 2; i < nearP.coords.size(); i += 3) nearP.coords[i] = 0.3;
    // The height runs from 0 to 0.2 over the patch, below the near square's 0.3 throughout, so the
    // far square stays hidden wherever the two overlap. The tilt also gives it a different normal.
    for (std::size_t i = 0; i < farP.coords.size(); i += 3) farP.coords[i + 2] = 0.2 * farP.coords[i];  // tilted
    nearP.mesh.normal_type = farP.mesh.normal_type = KAVRI_NORMAL_NODAL;
    for (std::uint32_t buffer : kBuffers) {
        const KavriRenderOptions o = options(KAVRI_REPORT_FULL_STATS, buffer);
        FullFrameRig both, nearOnly, farOnly;
        ASSERT_EQ(both.run({nearP.mesh, farP.mesh}, camera(2), o), Err::Ok);
        ASSERT_EQ(nearOnly.run({nearP.mesh}, camera(2), o), Err::Ok);
        ASSERT_EQ(farOnly.run({farP.mesh}, camera(2), o), Err::Ok);
        int overlap = 0, normals_differ = 0;
        for (std::uint64_t row = 0; row < both.subRows(); ++row)
            for (std::uint64_t col = 0; col < both.subCols(); ++col) {
                // A cell counts as overlap when each square, rendered alone, converged there;
                // edges and cells that only one of them reaches are left out.
                if (nearOnly.at(planeIndex(StatsPlaneId::conv), row, col) != 1.0 || farOnly.at(planeIndex(StatsPlaneId::conv), row, col) != 1.0) continue;
                ++overlap;
                normals_differ += nearOnly.at(planeIndex(StatsPlaneId::normals), row, col, 0) != farOnly.at(planeIndex(StatsPlaneId::normals), row, col, 0);
                // The solver planes take the latest solve whether or not it wins the depth test.
                // Exact equality is expected because a solve depends on the element and the ray,
                // not on what was drawn before.
                for (int q : {planeIndex(StatsPlaneId::xi), planeIndex(StatsPlaneId::eta), planeIndex(StatsPlaneId::interp_w), planeIndex(StatsPlaneId::iters)})
                    ASSERT_EQ(both.at(q, row, col), farOnly.at(q, row, col)) << q;
                for (std::uint64_t ch = 0; ch < 3; ++ch)
                    ASSERT_EQ(both.at(planeIndex(StatsPlaneId::normals), row, col, ch), nearOnly.at(planeIndex(StatsPlaneId::normals), row, col, ch));
            }
        EXPECT_GT(overlap, 100);
        // The squares' normals must differ in every overlap cell; otherwise the match with the
        // near square would not show whose normal was stored.
        EXPECT_EQ(normals_differ, overlap);
    }
}

TEST(FullStats, NormalsMapIsTheSameForEveryShaderKind) {
    // Node normals of the same shape give the same map whatever shades it;
    // without normals, or with the map off, the map keeps its contents.
    for (std::uint32_t type : kTypes)
        for (std::uint32_t buffer : kBuffers) {
            SCOPED_TRACE(::testing::Message() << "type " << type << " buffer " << buffer);
            Patch p(type, 2);
            p.mesh.normal_type = KAVRI_NORMAL_NODAL;
            FullFrameRig ref;
            ASSERT_EQ(ref.run({p.mesh}, camera(2), options(KAVRI_REPORT_FULL_STATS, buffer)), Err::Ok);
            const NdArray& m = ref.plane(planeIndex(StatsPlaneId::normals)).map;
            int written = 0;
            // The map starts at zero, so a non-zero component marks a cell that received a normal.
            for (std::uint64_t i = 0; i < m.count; ++i) written += m.data[i] != 0.0;
            EXPECT_GT(written, 300);
            for (int kind = 1; kind < 9; ++kind) {
                shade(p, kind);
                p.mesh.normal_type = KAVRI_NORMAL_NODAL;
                FullFrameRig r;
                ASSERT_EQ(r.run({p.mesh}, camera(2), options(KAVRI_REPORT_FULL_STATS, buffer, fieldsOf(kind)),
                                fieldsOf(kind)),
                          Err::Ok);
                const NdArray& k = r.plane(planeIndex(StatsPlaneId::normals)).map;
                // Equal sizes are a precondition of the byte comparison that follows.
                ASSERT_EQ(k.count, m.count);
                EXPECT_EQ(std::memcmp(k.data, m.data, m.count * sizeof(double)), 0) << kind;
            }
            // Puts back a one-field shading, since the loop ends on an RGB one and the runs below
            // use the default field count.
            p.nodal();
            p.mesh.normal_type = KAVRI_NORMAL_NONE;
            FullFrameRig none;
            ASSERT_EQ(none.run({p.mesh}, camera(2), options(KAVRI_REPORT_FULL_STATS, buffer)), Err::Ok);
            const NdArray& z = none.plane(planeIndex(StatsPlaneId::normals)).map;
            for (std::uint64_t i = 0; i < z.count; ++i) ASSERT_EQ(z.data[i], 0.0);
            KavriRenderOptions off = options(KAVRI_REPORT_FULL_STATS, buffer);
            off.diag_normals = 0;
            p.mesh.normal_type = KAVRI_NORMAL_NODAL;
            FullFrameRig offr;
            ASSERT_EQ(offr.run({p.mesh}, camera(2), off), Err::Ok);
            EXPECT_FALSE(offr.plane(planeIndex(StatsPlaneId::normals)).enabled);
        }
}

TEST(FullStats, PerTileFigures) {
    // Tile-local jobs: each tile's density is its job's reference count, the
    // occupancies add up to the shaded sub-pixels, tiles without elements
    // hold 0, every tile with elements has a time. Frame-wide: the same
    // sums.
    for (std::uint32_t buffer : kBuffers) {
        SCOPED_TRACE(buffer);
        Patch p(KAVRI_MESH_QUAD9, 2);
        // Scales x alone, which squeezes the patch into world x from 0 to 0.5.
        for (std::size_t i = 0; i < p.coords.size(); i += 3) p.coords[i] *= 0.5;  // the right half stays empty
        FullFrameRig r;
        ASSERT_EQ(r.run({p.mesh}, camera(2), options(KAVRI_REPORT_FULL_STATS, buffer)), Err::Ok);
        const NdArray &dens = r.plane(planeIndex(StatsPlaneId::tile_density)).map, &occ = r.plane(planeIndex(StatsPlaneId::tile_occupancy)).map,
                      &tim = r.plane(planeIndex(StatsPlaneId::tile_timing)).map;
        double occ_sum = 0, dens_sum = 0;
        int empty = 0;
        for (std::uint64_t i = 0; i < occ.count; ++i) {
            occ_sum += occ.data[i];
            dens_sum += dens.data[i];
            if (dens.data[i] == 0) {
                ++empty;
                EXPECT_EQ(occ.data[i], 0.0);
            } else {
                EXPECT_GT(tim.data[i], 0.0) << i;
            }
        }
        // Exact comparison of doubles is sound here: both sides are sums of whole numbers small
        // enough to be held exactly.
        EXPECT_EQ(occ_sum, double(r.stats.head.shaded_subpx));
        EXPECT_GT(empty, 0);
        if (buffer == KAVRI_BUFFER_TILE_LOCAL) {
            const RasterPlan& plan = r.geo.raster_plan;
            // Tiles per row, rounded up so that a partial last tile counts: with an edge of 16, 40
            // pixels give (40 + 15) / 16 = 3. The job whose core starts at pixel (32, 16) would
            // then map to cell 1 * 3 + 2 = 5.
            const std::uint64_t T = r.geo.tile_edge, tx = (r.cam.pixels_x + T - 1) / T;
            for (std::uint64_t j = 0; j < plan.job_count; ++j) {
                const RasterJob& job = plan.jobs[j];
                EXPECT_EQ(dens.data[(job.core_y0 / T) * tx + job.core_x0 / T], double(job.ref_count));
            }
            // The loop checks only tiles that have a job. Together with it, this total shows that
            // the remaining tiles add nothing.
            EXPECT_EQ(dens_sum, double(plan.ref_count));
        } else {
            EXPECT_EQ(dens_sum, double(r.summary.frame_wide_stats.ref_count_total));
        }
    }
}

TEST(FullStats, PointSpreadHaloRecordsNothingOffTheFrame) {
    // A mesh reaching past every image edge under a Gaussian spread with a
    // halo, one sub-pixel per pixel: the outer jobs solve and shade halo
    // samples left of and above the frame (batches starting at negative
    // columns), yet no store leaves a plane (the address sanitizer watches)
    // and, within a buffer family, every plane equals that of the same
    // camera without the spread: no in-frame cell takes a halo lane's value.
    for (std::uint32_t type : {KAVRI_MESH_TRI3, KAVRI_MESH_TRI3_OPT, KAVRI_MESH_QUAD9})
        for (std::uint32_t buffer : kBuffers)
            for (int kind : {0, 3}) {
                SCOPED_TRACE(::testing::Message() << "type " << type << " buffer " << buffer << " kind " << kind);
                Patch p(type, 3);
                shade(p, kind);
                p.mesh.normal_type = KAVRI_NORMAL_NODAL;
                KavriCamera sharp = camera(1);
                // Only the focal length and the spread differ from the shared camera, and both
                // renders use the same focal length, so the spread is the one difference between
                // them.
                sharp.focal_length_m = 0.16;  // 80 pixels per metre at 2 m: the patch overfills 40 x 32
                KavriCamera spread = sharp;
                spread.psf_type = KAVRI_PSF_GAUSSIAN;
                spread.psf_sigma_x = spread.psf_sigma_y = 1.0;
                spread.psf_radius = 3.0;
                FullFrameRig a, b;
                ASSERT_EQ(a.run({p.mesh}, sharp, options(KAVRI_REPORT_FULL_STATS, buffer)), Err::Ok);
                ASSERT_EQ(b.run({p.mesh}, spread, options(KAVRI_REPORT_FULL_STATS, buffer)), Err::Ok);
                // Without a halo both renders would shade the same samples and the comparison
                // below would prove nothing.
                ASSERT_GT(b.cam.psf_kernel.halo_px, 0u);
                // Relies on the order of the plane numbers: comparison stops before tile_timing,
                // because measured times differ from run to run.
                for (int q = 0; q < planeIndex(StatsPlaneId::tile_timing); ++q) {
                    if (!a.plane(q).enabled) continue;
                    const NdArray &x = a.plane(q).map, &y = b.plane(q).map;
                    ASSERT_EQ(x.count, y.count);
                    EXPECT_EQ(std::memcmp(x.data, y.data, x.count * sizeof(double)), 0) << q;
                }
                EXPECT_GT(b.stats.head.shaded_subpx, a.stats.head.shaded_subpx);  // the halo is shaded too
            }
}


// Returns an empty string for a file that cannot be opened as well as for an empty one, so the
// checks below treat a missing file and an empty file alike.
std::string readAll(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return "";
    std::string text;
    char buf[4096];
    for (std::size_t k; (k = std::fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, k);
    std::fclose(f);
    return text;
}

TEST(FullStats, RenderCallWritesTheFramesStatisticsFiles) {
    // Through kavriRaster with an output directory: the report, the maps and
    // a solver table with one row per sub-pixel the solver reached, as the
    // frame's planes hold them.
    Patch p(KAVRI_MESH_QUAD9, 2);
    p.mesh.normal_type = KAVRI_NORMAL_NODAL;
    KavriRenderOptions o = options(KAVRI_REPORT_FULL_STATS, KAVRI_BUFFER_TILE_LOCAL);
    // Set before both renders, so the call that writes files and the rig that only keeps its
    // planes work from the same options.
    o.diag_solver_csv = 1;
    char dir[] = "/tmp/kavri_full_stats_XXXXXX";
    // The call replaces the trailing X characters in place, which is why the path is a writable
    // array and not a pointer to a literal.
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::vector<double> image(40 * 32);
    const KavriOutputBuffer ob{image.data(), {1, 1, 1, 32, 40}};
    const KavriCamera cam = camera(2);
    ASSERT_EQ(kavriRaster(&p.mesh, 1, &cam, 1, &o, dir, &ob), 0);
    FullFrameRig r;
    ASSERT_EQ(r.run({p.mesh}, cam, o), Err::Ok);
    std::uint64_t reached = 0;
    for (std::uint64_t row = 0; row < r.subRows(); ++row)
        for (std::uint64_t col = 0; col < r.subCols(); ++col) reached += r.at(planeIndex(StatsPlaneId::iters), row, col) > 0;
    const std::string base = std::string(dir) + "/";
    const std::string table = readAll(base + "diag_cam0_frame0_solver.csv");
    std::uint64_t lines = 0;
    for (char ch : table) lines += ch == '\n';
    EXPECT_GT(reached, 100u);
    EXPECT_EQ(lines, reached + 1);  // the header and one row per reached sub-pixel
    // An equals sign shows that the report has at least one entry; a missing file reads as empty
    // and fails here too.
    EXPECT_NE(readAll(base + "report_stats_cam0_frame0.txt").find("="), std::string::npos);
    for (const char* map : {"diag_cam0_frame0_iters.csv", "diag_cam0_frame0_normals.bmp", "diag_cam0_frame0_xi.bmp"})
        EXPECT_FALSE(readAll(base + map).empty()) << map;
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace kavri
