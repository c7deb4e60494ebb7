#include "placement/framing.h"

#include <cmath>
#include <limits>

#include "core/batch.h"

namespace kavri {

Err fitModeFromU32(std::uint32_t raw, FitMode* out) noexcept {
    if (raw > 3) return Err::Unsupported;
    *out = static_cast<FitMode>(raw);
    return Err::Ok;
}

EulerZyx eulerFromAngles(double alpha, double beta, double gamma) noexcept {
    EulerZyx e;
    e.rot_alpha_z = alpha;
    e.rot_beta_y = beta;
    e.rot_gamma_x = gamma;
    rotationFromEulerZYX(alpha, beta, gamma, e.rot_matrix);
    return e;
}

namespace {

// Rows 0 and 1 of the inverse of R, by cofactors over the determinant rather
// than the transpose, so that a matrix that is not quite orthonormal is
// still inverted consistently. They map a world vector to its coordinates
// along the camera x and y axes.
struct CameraXY {
    double x[3];
    double y[3];
};

CameraXY cameraXYRows(const double* R) noexcept {
    const double det = R[2] * (R[3] * R[7] - R[4] * R[6]) +
                       (R[0] * (R[4] * R[8] - R[5] * R[7]) - R[1] * (R[3] * R[8] - R[5] * R[6]));
    const double inv = 1.0 / det;
    CameraXY c;
    c.x[0] = (R[4] * R[8] - R[5] * R[7]) * inv;
    c.x[1] = -(R[1] * R[8] - R[2] * R[7]) * inv;
    c.x[2] = (R[1] * R[5] - R[2] * R[4]) * inv;
    c.y[0] = -(R[3] * R[8] - R[5] * R[6]) * inv;
    c.y[1] = (R[0] * R[8] - R[2] * R[6]) * inv;
    c.y[2] = -(R[0] * R[5] - R[2] * R[3]) * inv;
    return c;
}

inline double dot3(const double* r, double x, double y, double z) noexcept { return (x * r[0] + y * r[1]) + z * r[2]; }


// Distance at which `extent` spans the field of view of `count` pixels of
// `pitch` behind a lens of `focal`.
double axisDistance(double scaled_extent, std::uint32_t count, double pitch, double focal) noexcept {
    const double sensor = static_cast<double>(count) * pitch;
    const double fov = 2.0 * std::atan(sensor / (2.0 * focal));
    return scaled_extent / (2.0 * std::tan(0.5 * fov));
}

double chooseDistance(FitMode fit, double dist_x, double dist_y) noexcept {
    switch (fit) {
        case FitMode::contain: return fmaxNan(dist_x, dist_y);
        case FitMode::cover: return fminNan(dist_x, dist_y);
        case FitMode::fit_width: return dist_x;
        case FitMode::fit_height: return dist_y;
    }
    return fmaxNan(dist_x, dist_y);  // not reached: FitMode has four values
}

template <class Points>
void boxCentreOf(const Points& pts, double out[3]) noexcept {
    constexpr double inf = std::numeric_limits<double>::infinity();
    double lo[3] = {inf, inf, inf};
    double hi[3] = {-inf, -inf, -inf};
    pts.forEach([&](const double* p) {
        for (int k = 0; k < 3; ++k) {
            lo[k] = fminNan(lo[k], p[k]);
            hi[k] = fmaxNan(hi[k], p[k]);
        }
    });
    // An empty box gives (+inf) + (-inf) = NaN.
    for (int k = 0; k < 3; ++k) out[k] = (lo[k] + hi[k]) * 0.5;
}

template <class Points>
void framePositionOf(const Points& pts, const FrameParams& p, double out[3]) noexcept {
    const CameraXY c = cameraXYRows(p.rot.rot_matrix);
    // The points themselves are projected (orthographically); only the
    // differences matter for the extents.
    RunningRange u, v;
    pts.forEach([&](const double* q) {
        u.add(dot3(c.x, q[0], q[1], q[2]));
        v.add(dot3(c.y, q[0], q[1], q[2]));
    });
    const double extent_x = u.hi - u.lo;
    const double extent_y = v.hi - v.lo;
    const double dist_x = axisDistance(p.fov_scale * extent_x, p.pixels_x, p.pixel_size_x, p.focal_length);
    const double dist_y = axisDistance(p.fov_scale * extent_y, p.pixels_y, p.pixel_size_y, p.focal_length);
    const double dist = chooseDistance(p.fit, dist_x, dist_y);
    double centre[3];
    boxCentreOf(pts, centre);
    // Back off along the camera's own +z axis: it then looks at the centre.
    const double* R = p.rot.rot_matrix;
    out[0] = centre[0] + dist * R[2];
    out[1] = centre[1] + dist * R[5];
    out[2] = centre[2] + dist * R[8];
}

template <class Points>
void frameAroundTargetOf(const Points& pts, const FrameParams& p, const double target[3], double out[3]) noexcept {
    const CameraXY c = cameraXYRows(p.rot.rot_matrix);
    RunningRange ax, ay;  // only the maxima are used
    pts.forEach([&](const double* q) {
        const double dx = q[0] - target[0], dy = q[1] - target[1], dz = q[2] - target[2];
        ax.add(std::fabs(dot3(c.x, dx, dy, dz)));
        ay.add(std::fabs(dot3(c.y, dx, dy, dz)));
    });
    // Centred on the target, the frame must reach the farthest offset on
    // either side: twice the largest offset stands in for the extent.
    const double twice_scale = 2.0 * p.fov_scale;
    const double dist_x = axisDistance(twice_scale * ax.hi, p.pixels_x, p.pixel_size_x, p.focal_length);
    const double dist_y = axisDistance(twice_scale * ay.hi, p.pixels_y, p.pixel_size_y, p.focal_length);
    const double dist = chooseDistance(p.fit, dist_x, dist_y);
    const double* R = p.rot.rot_matrix;
    out[0] = target[0] + dist * R[2];
    out[1] = target[1] + dist * R[5];
    out[2] = target[2] + dist * R[8];
}

}  // namespace

void framePosition(const CoordPoints& pts, const FrameParams& p, double out[3]) noexcept {
    framePositionOf(pts, p, out);
}
void framePosition(const MeshPoints& pts, const FrameParams& p, double out[3]) noexcept {
    framePositionOf(pts, p, out);
}

void frameAroundTarget(const CoordPoints& pts, const FrameParams& p, const double target[3],
                       double out[3]) noexcept {
    frameAroundTargetOf(pts, p, target, out);
}
void frameAroundTarget(const MeshPoints& pts, const FrameParams& p, const double target[3],
                       double out[3]) noexcept {
    frameAroundTargetOf(pts, p, target, out);
}

void boxCentre(const CoordPoints& pts, double out[3]) noexcept { boxCentreOf(pts, out); }
void boxCentre(const MeshPoints& pts, double out[3]) noexcept { boxCentreOf(pts, out); }

}  // namespace kavri
