// Scene queries: the output shape of a render and the pixel footprint.
#include <cmath>

#include "api/c_export.h"
#include "api/import_camera.h"
#include "api/import_scene.h"
#include "api/mesh_record.h"
#include "api/render_config.h"
#include "api/validate.h"
#include "placement/scene_queries.h"

namespace kavri {

// The result is built in a local and copied out last, so a failure leaves *out untouched. With
// both lists empty, the missing meshes are what gets reported.
Err computeOutputDims(const CameraRecord* cams, std::size_t n_cams, const MeshView* meshes, std::size_t n_meshes,
                      ImageMode image_mode, OutputDims* out) noexcept {
    if (n_meshes == 0) return Err::NoMeshes;
    if (n_cams == 0) return Err::NoCameras;
    OutputDims d;
    d.n_cameras = n_cams;
    const MeshExtent m = meshExtent(meshes, n_meshes);
    d.n_frames = m.frames;
    std::uint8_t fields;
    KAVRI_TRY(outputFieldsForImageMode(image_mode, m.fields, &fields));
    d.n_fields = fields;
    // One extent serves all cameras, so the output can stay a rectangular array.
    const ImageExtent px = largestImage(cams, n_cams);
    d.pixels_y = px.pixels_y;
    d.pixels_x = px.pixels_x;
    *out = d;
    return Err::Ok;
}

// Scales the pixel pitch by depth over focal length. At depth 2 m with a 0.05 m lens and 5e-6 m
// pixels, the ratio is 40 and the result 0.0002 m per pixel.
double pixelResolution(const CameraRecord& c, double px, double py, double pz) noexcept {
    const double* R = c.rot_matrix;
    // Projects the offset from point to camera onto the third column of R, the camera's z axis, so
    // sideways displacement does not count.
    double depth = ((c.pos_x_m - px) * R[2] + (c.pos_y_m - py) * R[5]) + (c.pos_z_m - pz) * R[8];
    // A true absolute value: a comparison would keep the sign of -0.0.
    depth = std::fabs(depth);
    double ratio = depth / c.focal_length_m;
    double nx = static_cast<double>(c.pixels_x), ny = static_cast<double>(c.pixels_y);
    // The pixel count cancels apart from rounding, leaving ratio times pitch.
    double sx = (ratio * (nx * c.pixel_size_x_m)) / nx;
    double sy = (ratio * (ny * c.pixel_size_y_m)) / ny;
    // Pixels that are not square get the mean of their two footprints.
    return (sx + sy) * 0.5;
}

}  // namespace kavri

using namespace kavri;

extern "C" int kavriCalcOutputDimsScene(const KavriMesh* meshes, size_t n_meshes, const KavriCamera* cameras,
                                        size_t n_cameras, const KavriRenderOptions* options, uint64_t out_dims[5]) {
    return runExport([&]() -> Err {
        if (!out_dims) return Err::NullPointer;
        // Declared before the scene and kept until the lambda returns, so what the import places
        // in it outlives the shape computation.
        Arena arena;
        ImportedScene sc;
        KAVRI_TRY(importScene(arena, meshes, n_meshes, cameras, n_cameras, options, &sc));
        OutputDims d;
        KAVRI_TRY(computeOutputDims(sc.cameras, n_cameras, sc.meshes, n_meshes, sc.config.image_mode, &d));
        // Reached only after import and shape rule both succeed; until then the caller's array is
        // unchanged.
        out_dims[0] = d.n_cameras;
        out_dims[1] = d.n_frames;
        out_dims[2] = d.n_fields;
        out_dims[3] = d.pixels_y;
        out_dims[4] = d.pixels_x;
        return Err::Ok;
    });
}

extern "C" int kavriCalcPixelResolution(const KavriCamera* camera, double* out_m_per_px, KavriVec3 point) {
    return runExport([&]() -> Err {
        if (!camera || !out_m_per_px) return Err::NullPointer;
        CameraRecord rec;
        KAVRI_TRY(importCamera(*camera, &rec));
        *out_m_per_px = pixelResolution(rec, point.x, point.y, point.z);
        return Err::Ok;
    });
}
