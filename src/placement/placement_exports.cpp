// Placement and framing exports: orbit and stereo poses, coverage to margin
// factor, and the framing of coordinate arrays and meshes.
#include "api/c_export.h"
#include "api/mesh_record.h"
#include "core/alloc.h"
#include "kavri.h"
#include "placement/framing.h"
#include "placement/orbit.h"

using namespace kavri;

namespace {

void copy3(double* dst, const double* src) noexcept {
    dst[0] = src[0];
    dst[1] = src[1];
    dst[2] = src[2];
}

// The checks every coordinate-array export makes, in order; the output
// pointer is refused before the array is looked at.
Err checkCoords(const KavriArray2D* coords, const double* out, CoordPoints* pts) noexcept {
    if (!out || !coords) return Err::NullPointer;
    if (coords->cols != 3) return Err::InvalidCoordsShape;
    if (!coords->data && coords->rows != 0) return Err::NullPointer;
    *pts = {static_cast<const double*>(coords->data), coords->rows};
    return Err::Ok;
}

FrameParams frameParams(KavriPixels pixels, FitMode fit, double pixel_size_x, double pixel_size_y,
                        double focal_length, double fov_scale, KavriVec3 rot) noexcept {
    FrameParams p;
    p.pixels_x = pixels.x;
    p.pixels_y = pixels.y;
    p.pixel_size_x = pixel_size_x;
    p.pixel_size_y = pixel_size_y;
    p.focal_length = focal_length;
    p.fov_scale = fov_scale;
    p.fit = fit;
    p.rot = eulerFromAngles(rot.x, rot.y, rot.z);
    return p;
}

// The two point sources share one calling frame each: check or import the
// points, run the body into a local result, and only then write the
// caller's array, so a failure leaves it untouched.
template <class Body>
int withCoords(const KavriArray2D* coords, double* out, Body&& body) noexcept {
    return runExport([&]() -> Err {
        CoordPoints pts;
        KAVRI_TRY(checkCoords(coords, out, &pts));
        double r[3];
        KAVRI_TRY(body(pts, r));
        copy3(out, r);
        return Err::Ok;
    });
}

// The meshes are imported into a call arena (released on every path); the
// views borrow the caller's coordinate arrays, nothing is copied.
template <class Body>
int withMeshes(const KavriMesh* meshes, size_t n_meshes, double* out, Body&& body) noexcept {
    return runExport([&]() -> Err {
        if (!out) return Err::NullPointer;
        Arena arena;
        MeshView* views = nullptr;
        KAVRI_TRY(importMeshes(arena, meshes, n_meshes, &views));
        const MeshPoints pts{views, n_meshes};
        double r[3];
        KAVRI_TRY(body(pts, r));
        copy3(out, r);
        return Err::Ok;
    });
}

// Body of the box-centred framing exports.
auto framing(KavriPixels pixels, uint32_t fit_mode, double pixel_size_x, double pixel_size_y, double focal_length,
             double fov_scale, KavriVec3 rot) noexcept {
    return [=](const auto& pts, double* r) -> Err {
        FitMode fit;
        KAVRI_TRY(fitModeFromU32(fit_mode, &fit));
        framePosition(pts, frameParams(pixels, fit, pixel_size_x, pixel_size_y, focal_length, fov_scale, rot), r);
        return Err::Ok;
    };
}

// Body of the target framing exports.
auto targetFraming(KavriPixels pixels, uint32_t fit_mode, double pixel_size_x, double pixel_size_y,
                   double focal_length, double fov_scale, KavriVec3 target, KavriVec3 rot) noexcept {
    return [=](const auto& pts, double* r) -> Err {
        FitMode fit;
        KAVRI_TRY(fitModeFromU32(fit_mode, &fit));
        const double t[3] = {target.x, target.y, target.z};
        frameAroundTarget(pts, frameParams(pixels, fit, pixel_size_x, pixel_size_y, focal_length, fov_scale, rot),
                          t, r);
        return Err::Ok;
    };
}

auto centre() noexcept {
    return [](const auto& pts, double* r) -> Err {
        boxCentre(pts, r);
        return Err::Ok;
    };
}

}  // namespace

extern "C" {

int kavriPosOrbitCam(double* out_pos, double* out_rot, double azimuth, double elevation, double distance,
                     KavriVec3 target) {
    return runExport([&]() -> Err {
        if (!out_pos || !out_rot) return Err::NullPointer;
        const double t[3] = {target.x, target.y, target.z};
        const OrbitPose o = orbitPose(t, azimuth, elevation, distance);
        copy3(out_pos, o.pos);
        copy3(out_rot, o.rot);
        return Err::Ok;
    });
}

int kavriPosStereoPair(double* out_pos0, double* out_rot0, double* out_pos1, double* out_rot1, double distance,
                       double separation, double centre_azimuth, KavriVec3 target) {
    return runExport([&]() -> Err {
        if (!out_pos0 || !out_rot0 || !out_pos1 || !out_rot1) return Err::NullPointer;
        const double t[3] = {target.x, target.y, target.z};
        const double half = separation * 0.5;
        // Both level with the target; camera 1 is the counter-clockwise one.
        const OrbitPose c0 = orbitPose(t, centre_azimuth - half, 0.0, distance);
        const OrbitPose c1 = orbitPose(t, centre_azimuth + half, 0.0, distance);
        copy3(out_pos0, c0.pos);
        copy3(out_rot0, c0.rot);
        copy3(out_pos1, c1.pos);
        copy3(out_rot1, c1.rot);
        return Err::Ok;
    });
}

// Coverage (the fraction of the frame the set spans) and margin factor are
// reciprocals, so one function serves both directions. It has no failure
// path and leaves the last-error text alone.
double kavriCoverageToFovScale(double x) { return 1.0 / x; }
double kavriFovScaleToCoverage(double x) __attribute__((alias("kavriCoverageToFovScale")));

int kavriRoiCentFromCoords(const KavriArray2D* coords, double* out_centre) {
    return withCoords(coords, out_centre, centre());
}

int kavriPosFrameCoords(const KavriArray2D* coords, KavriPixels pixels, uint32_t fit_mode, double* out_pos,
                        double pixel_size_x, double pixel_size_y, double focal_length, double fov_scale,
                        KavriVec3 rot) {
    return withCoords(coords, out_pos,
                      framing(pixels, fit_mode, pixel_size_x, pixel_size_y, focal_length, fov_scale, rot));
}

int kavriPosFillFrameFromRot(const KavriArray2D* coords, KavriPixels pixels, double* out_pos, double pixel_size_x,
                             double pixel_size_y, double focal_length, double fov_scale, KavriVec3 rot) {
    return withCoords(coords, out_pos,
                      framing(pixels, KAVRI_FIT_CONTAIN, pixel_size_x, pixel_size_y, focal_length, fov_scale, rot));
}

int kavriPosFrameCoordsTarg(const KavriArray2D* coords, KavriPixels pixels, uint32_t fit_mode, double* out_pos,
                            double pixel_size_x, double pixel_size_y, double focal_length, double fov_scale,
                            KavriVec3 target, KavriVec3 rot) {
    return withCoords(coords, out_pos,
                      targetFraming(pixels, fit_mode, pixel_size_x, pixel_size_y, focal_length, fov_scale, target,
                                    rot));
}

int kavriPosFrameMeshes(const KavriMesh* meshes, size_t n_meshes, KavriPixels pixels, uint32_t fit_mode,
                        double* out_pos, double pixel_size_x, double pixel_size_y, double focal_length,
                        double fov_scale, KavriVec3 rot) {
    return withMeshes(meshes, n_meshes, out_pos,
                      framing(pixels, fit_mode, pixel_size_x, pixel_size_y, focal_length, fov_scale, rot));
}

int kavriPosFillFrameFromRotOverMeshes(const KavriMesh* meshes, size_t n_meshes, KavriPixels pixels,
                                       double* out_pos, double pixel_size_x, double pixel_size_y,
                                       double focal_length, double fov_scale, KavriVec3 rot) {
    return withMeshes(meshes, n_meshes, out_pos,
                      framing(pixels, KAVRI_FIT_CONTAIN, pixel_size_x, pixel_size_y, focal_length, fov_scale, rot));
}

int kavriPosFrameMeshesTarg(const KavriMesh* meshes, size_t n_meshes, KavriPixels pixels, uint32_t fit_mode,
                            double* out_pos, double pixel_size_x, double pixel_size_y, double focal_length,
                            double fov_scale, KavriVec3 target, KavriVec3 rot) {
    return withMeshes(meshes, n_meshes, out_pos,
                      targetFraming(pixels, fit_mode, pixel_size_x, pixel_size_y, focal_length, fov_scale, target,
                                    rot));
}

int kavriRoiCentOverMeshes(const KavriMesh* meshes, size_t n_meshes, double* out_centre) {
    return withMeshes(meshes, n_meshes, out_centre, centre());
}

}  // extern "C"
