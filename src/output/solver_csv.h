// The solver table: one comma-separated row for every sub-pixel of a frame
// where the inverse mapping left a trace, with the values of the solver
// planes there.
#pragma once

#include <cstdint>
#include <string_view>

#include "camera/render_camera.h"
#include "core/error.h"
#include "core/fs.h"
#include "frame/frame_stats.h"

namespace kavri {

// The table's header line, without its line feed.
inline constexpr std::string_view kSolverCsvHeader =
    "subpx_x,subpx_y,iters,conv,solver_status,"
    "pre_dom_conv,hit_iter_lim,resid_x,resid_y,"
    "interp_w,resid_mag,norm_resid_mag,"
    "jac_det,xi,eta,dom_violation,earlyout,inv_z";

// Name of a solver status code: a finite value in [0, 9) truncated to its
// code ("conv_resid" ... "fail_invalid_step"); anything else "unknown".
std::string_view solverStatusName(double code) noexcept;

// True when the frame has what the table needs: the iters, conv and
// earlyout planes.
bool solverCsvPlanesPresent(const FrameStats& stats) noexcept;

// Writes "diag_cam{camera}_frame{frame}_solver.csv" into the directory: the
// header, then in row-major sub-pixel order one row for every sub-pixel whose
// iters, conv and earlyout are not all <= 0 (a NaN keeps the row). Numbers
// are shortest positional decimals, a NaN with its sign bit "-nan"; a plane
// the frame lacks reads "nan" ("0" for pre_dom_conv and hit_iter_lim,
// "unknown" for the status). The file appears only when written completely;
// an earlier file of the name stays on failure.
// Errors: Unexpected (a required plane missing or a plane not shaped
// [H*n, W*n]), NoSpaceLeft (name), the system's error on creation,
// WriteFailed.
Err writeSolverCsv(const DirHandle& dir, std::uint64_t camera_index, std::uint64_t frame_index,
                   const FrameStats& stats, const RenderCamera& camera) noexcept;

}  // namespace kavri
