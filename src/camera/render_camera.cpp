/*
 * Turns a camera record into a render camera: pose matrices in both directions, sizes, the
 * point-spread kernel, a table of undistorted sub-pixel centres and a box around the undistorted
 * image. buildRenderCamera works on a local camera through buildInto and hands it over only when
 * every step succeeded. The table's memory is taken early but filled last, because the fill reads
 * the lens, image size and sub-pixel factor from the camera being built. The box follows from the
 * table's points, from points along the image's outer edges, or from both; without a lens model
 * there is neither fill nor box.
 */
#include "camera/render_camera.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "camera/sample_grid.h"
#include "core/numconv.h"

namespace kavri {

namespace {

// General 4 x 4 inverse: the adjugate times 1 / determinant (row-major).
void invert4x4(const double m[16], double out[16]) noexcept {
    double inv[16];
    // Entry inv[4 * c + r] is the cofactor of m[4 * r + c], so the transpose is already built in:
    // inv[4], at row 1 column 0, is the signed minor of m[1], at row 0 column 1.
    inv[0] = m[5] * m[10] * m[15] - m[5] * m[11] * m[14] - m[9] * m[6] * m[15] + m[9] * m[7] * m[14] +
             m[13] * m[6] * m[11] - m[13] * m[7] * m[10];
    inv[4] = -m[4] * m[10] * m[15] + m[4] * m[11] * m[14] + m[8] * m[6] * m[15] - m[8] * m[7] * m[14] -
             m[12] * m[6] * m[11] + m[12] * m[7] * m[10];
    inv[8] = m[4] * m[9] * m[15] - m[4] * m[11] * m[13] - m[8] * m[5] * m[15] + m[8] * m[7] * m[13] +
             m[12] * m[5] * m[11] - m[12] * m[7] * m[9];
    inv[12] = -m[4] * m[9] * m[14] + m[4] * m[10] * m[13] + m[8] * m[5] * m[14] - m[8] * m[6] * m[13] -
              m[12] * m[5] * m[10] + m[12] * m[6] * m[9];
    inv[1] = -m[1] * m[10] * m[15] + m[1] * m[11] * m[14] + m[9] * m[2] * m[15] - m[9] * m[3] * m[14] -
             m[13] * m[2] * m[11] + m[13] * m[3] * m[10];
    inv[5] = m[0] * m[10] * m[15] - m[0] * m[11] * m[14] - m[8] * m[2] * m[15] + m[8] * m[3] * m[14] +
             m[12] * m[2] * m[11] - m[12] * m[3] * m[10];
    inv[9] = -m[0] * m[9] * m[15] + m[0] * m[11] * m[13] + m[8] * m[1] * m[15] - m[8] * m[3] * m[13] -
             m[12] * m[1] * m[11] + m[12] * m[3] * m[9];
    inv[13] = m[0] * m[9] * m[14] - m[0] * m[10] * m[13] - m[8] * m[1] * m[14] + m[8] * m[2] * m[13] +
              m[12] * m[1] * m[10] - m[12] * m[2] * m[9];
    inv[2] = m[1] * m[6] * m[15] - m[1] * m[7] * m[14] - m[5] * m[2] * m[15] + m[5] * m[3] * m[14] +
             m[13] * m[2] * m[7] - m[13] * m[3] * m[6];
    inv[6] = -m[0] * m[6] * m[15] + m[0] * m[7] * m[14] + m[4] * m[2] * m[15] - m[4] * m[3] * m[14] -
             m[12] * m[2] * m[7] + m[12] * m[3] * m[6];
    inv[10] = m[0] * m[5] * m[15] - m[0] * m[7] * m[13] - m[4] * m[1] * m[15] + m[4] * m[3] * m[13] +
              m[12] * m[1] * m[7] - m[12] * m[3] * m[5];
    inv[14] = -m[0] * m[5] * m[14] + m[0] * m[6] * m[13] + m[4] * m[1] * m[14] - m[4] * m[2] * m[13] -
              m[12] * m[1] * m[6] + m[12] * m[2] * m[5];
    inv[3] = -m[1] * m[6] * m[11] + m[1] * m[7] * m[10] + m[5] * m[2] * m[11] - m[5] * m[3] * m[10] -
             m[9] * m[2] * m[7] + m[9] * m[3] * m[6];
    inv[7] = m[0] * m[6] * m[11] - m[0] * m[7] * m[10] - m[4] * m[2] * m[11] + m[4] * m[3] * m[10] +
             m[8] * m[2] * m[7] - m[8] * m[3] * m[6];
    inv[11] = -m[0] * m[5] * m[11] + m[0] * m[7] * m[9] + m[4] * m[1] * m[11] - m[4] * m[3] * m[9] -
              m[8] * m[1] * m[7] + m[8] * m[3] * m[5];
    inv[15] = m[0] * m[5] * m[10] - m[0] * m[6] * m[9] - m[4] * m[1] * m[10] + m[4] * m[2] * m[9] +
              m[8] * m[1] * m[6] - m[8] * m[2] * m[5];
    // Expansion along row 0 of m reuses the first column of inv, which holds that row's cofactors.
    const double det = m[0] * inv[0] + m[1] * inv[4] + m[2] * inv[8] + m[3] * inv[12];
    const double r = 1.0 / det;
    for (int i = 0; i < 16; ++i) out[i] = inv[i] * r;
}

// Widens the box by one point, each axis on its own: a NaN x is skipped while the same point's y
// still counts. There is no else between the tests, since on a box that starts inverted the first
// value must become minimum and maximum at once.
void foldBounds(FrameBounds& b, double x, double y) noexcept {
    if (!std::isnan(x)) {
        if (x < b.x_min) b.x_min = x;
        if (x > b.x_max) b.x_max = x;
    }
    if (!std::isnan(y)) {
        if (y < b.y_min) b.y_min = y;
        if (y > b.y_max) b.y_max = y;
    }
}

// Undistorted points along the edge from (x0, y0) to (x1, y1), both ends
// included, about one pixel apart.
Err foldEdge(const RenderCamera& cam, FrameBounds& b, double x0, double y0, double x1, double y1) noexcept {
    const double dx = x1 - x0, dy = y1 - y0;
    // With W = 640 and h = 3 the top edge runs from -3 to 643: len is 646, k is 647, and t reaches
    // exactly 1 at i = 646. An edge shorter than one pixel gives len 0 and yields its start point
    // alone.
    const double len = std::trunc(std::fmax(std::fabs(dx), std::fabs(dy)));
    const std::int64_t k = f64ToI64(len) + 1;
    for (std::int64_t i = 0; i < k; ++i) {
        const double t = len > 0 ? static_cast<double>(i) / len : 0.0;
        const UndistortResult u = undistortPixel(cam, x0 + t * dx, y0 + t * dy);
        KAVRI_TRY(u.err);
        foldBounds(b, u.x, u.y);
    }
    return Err::Ok;
}

// Nothing reads the table of a camera without a lens model, and for a large
// camera it could exhaust memory: it is built only with a lens. It is
// allocated before the kernel, so that a camera too large for its table
// fails on the table whatever its kernel.
bool hasCentreTable(const CameraRecord& cam) noexcept {
    return cam.distortion.model != DistortionModel::none && !cam.sub_pixel_center_map;
}

Err createCentreTable(const CameraRecord& cam, std::uint64_t n, NdArray* table) noexcept {
    const bool built = hasCentreTable(cam);
    const std::uint64_t rows = built ? cam.pixels_y * n : 0, cols = built ? cam.pixels_x * n : 0;
    // Each sub-pixel row holds its x positions, then its y positions: a job
    // copies both planes of a row as two runs.
    KAVRI_TRY(createNdArray(gpa(), {rows, cols, 2}, table));
    // Element (r, c, axis) lies at 2 * cols * r + c + cols * axis. With 4 pixels across and n = 2,
    // cols is 8: row 0 keeps x in elements 0 to 7 and y in 8 to 15, and row 1 starts at 16. The
    // memcpy calls in fillTableRows rely on the column stride of 1.
    table->strides[0] = 2 * cols;
    table->strides[1] = 1;
    table->strides[2] = cols;
    return Err::Ok;
}

// The table of undistorted sub-pixel centres, one pixel row at a time
// through the eight-lane sample-grid builder (so a job that copies its
// positions from the table gets exactly what it would compute itself), the
// rows split over the pool's workers. The error is that of the first failing
// row.
struct TableCtx {
    RenderCamera* rc;
    Err* row_err;  // per part: first error of the part's rows
    std::uint64_t parts;
};

void fillTableRows(void* p, std::uint64_t part, std::uint64_t first, std::uint64_t end) {
    const TableCtx& c = *static_cast<TableCtx*>(p);
    RenderCamera& rc = *c.rc;
    // The scratch buffer holds one pixel row: n sub-pixel rows of x, then n of y. With cols = 8
    // and n = 2, len is 32 and the y plane starts at 16, the n * cols used in the second copy.
    const std::uint64_t n = rc.sub_sample, cols = rc.subpx_center_table.shape[1], len = 2 * n * cols;
    double* tmp = nullptr;
    if (allocArray(gpa(), len, &tmp) != Err::Ok) {
        c.row_err[part] = Err::OutOfMemory;
        return;
    }
    for (std::uint64_t py = first; py < end; ++py) {
        const Err e = buildSubpxSampleGrid(rc, 0, std::int32_t(rc.pixels_x), std::int32_t(py), std::int32_t(py + 1),
                                           cols, tmp, len);
        // Rows are taken in ascending order, so this is the part's first error. Leaving by break
        // still reaches the freeArray below.
        if (e != Err::Ok) {
            c.row_err[part] = e;
            break;
        }
        for (std::uint64_t r = 0; r < n; ++r) {
            std::memcpy(&rc.subpx_center_table.at(py * n + r, 0, 0), tmp + r * cols, cols * sizeof(double));
            std::memcpy(&rc.subpx_center_table.at(py * n + r, 0, 1), tmp + n * cols + r * cols, cols * sizeof(double));
        }
    }
    freeArray(gpa(), tmp, len);
}

Err fillCentreTable(RenderCamera& rc, WorkerPool pool) noexcept {
    // A worker count of 0 runs as one part. The cap at 256 has to come before errs is indexed, as
    // that array has 256 slots: 300 workers on 1080 rows end up as 256 parts.
    std::uint64_t parts = pool.worker_count == 0 ? 1 : pool.worker_count;
    if (parts > rc.pixels_y) parts = rc.pixels_y;
    Err errs[256];
    if (parts > 256) parts = 256;
    for (std::uint64_t i = 0; i < parts; ++i) errs[i] = Err::Ok;
    TableCtx ctx{&rc, errs, parts};
    // The capped count is passed on because fillTableRows uses its part number as an index into
    // errs. Both ctx and errs live in this stack frame, so every part must have ended when the
    // call returns.
    KAVRI_TRY(parallelForStatic({pool.io, parts}, &ctx, fillTableRows, rc.pixels_y));
    // Parts hold increasing row ranges: the first part with an error holds
    // the first failing row.
    for (std::uint64_t i = 0; i < parts; ++i) KAVRI_TRY(errs[i]);
    return Err::Ok;
}

Err fillTableAndBounds(RenderCamera& rc, WorkerPool pool) noexcept {
    const bool lens = rc.lens.model != DistortionModel::none;
    const std::uint64_t rows = rc.subpx_center_table.shape[0], cols = rc.subpx_center_table.shape[1];
    if (rows > 0 && cols > 0) KAVRI_TRY(fillCentreTable(rc, pool));
    if (!lens) return Err::Ok;
    const double inf = std::numeric_limits<double>::infinity();
    FrameBounds b{inf, -inf, inf, -inf, false};
    for (std::uint64_t r = 0; r < rows; ++r) {
        const double* x = &rc.subpx_center_table.at(r, 0, 0);
        const double* y = &rc.subpx_center_table.at(r, 0, 1);
        for (std::uint64_t i = 0; i < cols; ++i) foldBounds(b, x[i], y[i]);
    }
    // The table holds only centres inside the image, which is enough without a halo. A halo
    // reaches beyond them, and a camera with sub_pixel_center_map has no table at all, so in both
    // cases the four edges, moved out by h pixels, are sampled too.
    if (rc.sub_pixel_center_map || rc.psf_kernel.halo_px != 0) {
        const double h = rc.psf_kernel.halo_px, W = rc.pixels_x, H = rc.pixels_y;
        KAVRI_TRY(foldEdge(rc, b, -h, -h, W + h, -h));
        KAVRI_TRY(foldEdge(rc, b, -h, H + h, W + h, H + h));
        KAVRI_TRY(foldEdge(rc, b, -h, -h, -h, H + h));
        KAVRI_TRY(foldEdge(rc, b, W + h, -h, W + h, H + h));
    }
    // One pixel of margin on each side leaves room for extremes that fall between the sampled
    // points.
    rc.frame_bounds = {b.x_min - 1, b.x_max + 1, b.y_min - 1, b.y_max + 1, true};
    return Err::Ok;
}

Err buildInto(const CameraRecord& cam, RenderCamera& rc, WorkerPool pool) noexcept {
    KAVRI_TRY(buildLensModel(cam.distortion, &rc.lens));
    rc.sub_sample = cam.sub_sample == 0 ? 2 : cam.sub_sample;
    KAVRI_TRY(createCentreTable(cam, rc.sub_sample, &rc.subpx_center_table));
    rc.psf = cam.psf;

    rc.pixel_size_x_m = cam.pixel_size_x_m;
    rc.pixel_size_y_m = cam.pixel_size_y_m;
    rc.pos_x_m = cam.pos_x_m;
    rc.pos_y_m = cam.pos_y_m;
    rc.pos_z_m = cam.pos_z_m;
    rc.rot_alpha_z = cam.rot_alpha_z;
    rc.rot_beta_y = cam.rot_beta_y;
    rc.rot_gamma_x = cam.rot_gamma_x;
    for (int i = 0; i < 9; ++i) rc.rot_matrix[i] = cam.rot_matrix[i];
    rc.roi_cent_x_m = cam.roi_cent_x_m;
    rc.roi_cent_y_m = cam.roi_cent_y_m;
    rc.roi_cent_z_m = cam.roi_cent_z_m;
    rc.focal_length_m = cam.focal_length_m;
    rc.sensor_size_x_m = static_cast<double>(cam.pixels_x) * cam.pixel_size_x_m;
    rc.sensor_size_y_m = static_cast<double>(cam.pixels_y) * cam.pixel_size_y_m;
    const double dx = cam.pos_x_m - cam.roi_cent_x_m, dy = cam.pos_y_m - cam.roi_cent_y_m,
                 dz = cam.pos_z_m - cam.roi_cent_z_m;
    rc.roi_plane_dist_m = std::sqrt(((dx * dx + dy * dy) + dz * dz));
    // By similar triangles, the plane is larger than the sensor by distance over focal length: a
    // 0.01 m sensor with a 0.05 m focal length at 1 m gives q = 20 and a plane 0.2 m wide.
    const double q = rc.roi_plane_dist_m / cam.focal_length_m;
    rc.roi_plane_size_x_m = q * rc.sensor_size_x_m;
    rc.roi_plane_size_y_m = q * rc.sensor_size_y_m;
    const double* R = cam.rot_matrix;
    const double c2w[16] = {R[0], R[1], R[2], cam.pos_x_m, R[3], R[4], R[5], cam.pos_y_m,
                            R[6], R[7], R[8], cam.pos_z_m, 0,    0,    0,    1};
    for (int i = 0; i < 16; ++i) rc.camera_to_world[i] = c2w[i];
    invert4x4(rc.camera_to_world, rc.world_to_camera);

    // fillTableAndBounds reads the image size, the map flag and the kernel's halo from rc, not
    // from cam, so all of them must be set before the call at the end.
    rc.pixels_x = cam.pixels_x;
    rc.pixels_y = cam.pixels_y;
    rc.coord_sys = cam.coord_sys == CoordSys::opencv;
    rc.sub_pixel_center_map = cam.sub_pixel_center_map;
    rc.frame_bounds = FrameBounds{};
    KAVRI_TRY(preparePsfKernel(cam.psf, rc.sub_sample, &rc.psf_kernel));
    return fillTableAndBounds(rc, pool);
}

}  // namespace

Err buildRenderCamera(const CameraRecord& cam, RenderCamera* out, WorkerPool pool) noexcept {
    RenderCamera rc;
    Err e = buildInto(cam, rc, pool);
    // The local camera may be partly filled here, and freeing it releases whatever the table and
    // kernel steps had allocated. On failure *out keeps its earlier value; on success it is
    // overwritten without being freed, so a camera already held there must be released by the
    // caller first.
    if (e != Err::Ok) {
        freeRenderCamera(rc);
        return e;
    }
    *out = rc;
    return Err::Ok;
}

void freeRenderCamera(RenderCamera& cam) noexcept {
    freePsfKernel(&cam.psf_kernel);
    freeNdArrayData(gpa(), cam.subpx_center_table);
}

}  // namespace kavri
