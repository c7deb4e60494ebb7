// Camera framing: where a camera with a given rotation must stand so that a
// set of points fills its image, and the centre of the points' box.
//
// The point sets are the rows of a caller coordinate array or the nodes of
// imported meshes; both are walked by the same routines, so the mesh calls
// give bit for bit what the array calls give for the same points in the
// same order.
#pragma once

#include <cstddef>
#include <cstdint>

#include "api/mesh_record.h"
#include "camera/pose.h"
#include "core/error.h"

namespace kavri {

// Which of the two axis distances sets the camera distance.
enum class FitMode : std::uint8_t {
    contain = 0,     // the larger: the whole set is in view
    cover = 1,       // the smaller: the set fills the frame, one axis may be cut
    fit_width = 2,   // the width-based distance alone
    fit_height = 3,  // the height-based distance alone
};

// Only the four modes exist; anything else is refused rather than used to
// pick a case.
Err fitModeFromU32(std::uint32_t raw, FitMode* out) noexcept;

// The rotation angles and R = Rz(alpha) Ry(beta) Rx(gamma) of them.
EulerZyx eulerFromAngles(double alpha, double beta, double gamma) noexcept;

// Sensor, lens and margin of a framing.
struct FrameParams {
    std::uint32_t pixels_x = 0, pixels_y = 0;
    double pixel_size_x = 0, pixel_size_y = 0;
    double focal_length = 0;
    double fov_scale = 1;
    FitMode fit = FitMode::contain;
    EulerZyx rot{};
};

// n points of three values, row-major with row stride 3.
struct CoordPoints {
    const double* data;
    std::uint64_t rows;
    template <class F>
    void forEach(F&& f) const noexcept {
        for (std::uint64_t i = 0; i < rows; ++i) f(data + i * 3);
    }
};

// The nodes of every mesh, mesh 0 first, each mesh in row order.
struct MeshPoints {
    const MeshView* meshes;
    std::size_t count;
    template <class F>
    void forEach(F&& f) const noexcept {
        for (std::size_t m = 0; m < count; ++m) {
            const Array2DRec<double>& c = meshes[m].coords;
            for (std::uint64_t i = 0; i < c.rows; ++i) f(c.data + i * c.cols);
        }
    }
};

// Camera position that frames the points, looking at the centre of their
// axis-aligned box. The distance comes from the orthographic extents along
// the camera x and y axes. No points: NaN in all three components.
void framePosition(const CoordPoints& pts, const FrameParams& p, double out[3]) noexcept;
void framePosition(const MeshPoints& pts, const FrameParams& p, double out[3]) noexcept;

// Camera position that frames the points while looking at `target`: the
// frame must reach the farthest offset on either side of the target. No
// points: the target itself.
void frameAroundTarget(const CoordPoints& pts, const FrameParams& p, const double target[3],
                       double out[3]) noexcept;
void frameAroundTarget(const MeshPoints& pts, const FrameParams& p, const double target[3],
                       double out[3]) noexcept;

// Centre of the axis-aligned box of the points; NaN ignored per coordinate.
// No points: NaN in all three components.
void boxCentre(const CoordPoints& pts, double out[3]) noexcept;
void boxCentre(const MeshPoints& pts, double out[3]) noexcept;

}  // namespace kavri
