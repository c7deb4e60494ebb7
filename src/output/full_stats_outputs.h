// The statistics files of a frame in report mode full_stats: the report (in
// its file and on the error descriptor), the solver table and the
// diagnostic maps, each map as one image file per full-statistics format.
#pragma once

#include <cstdint>
#include <string_view>

#include "api/render_config.h"
#include "camera/render_camera.h"
#include "core/alloc.h"
#include "core/error.h"
#include "core/fs.h"
#include "core/ndarray.h"
#include "frame/frame_stats.h"

namespace kavri {

enum class MapGrid : std::uint8_t {
    subpx,    // one value per sub-pixel: H*n rows of W*n
    pixel,    // one value per pixel: H rows of W
    normals,  // three channels per sub-pixel, one three-channel image
    tile,     // one value per tile, expanded to the pixels it covers
};

// One diagnostic map: the file name's suffix and the plane it shows.
struct DiagMap {
    std::string_view suffix;
    StatsPlaneId plane;
    MapGrid grid;
};

// The eighteen maps in the order they are written.
inline constexpr DiagMap kDiagMaps[18] = {
    {"_iters", StatsPlaneId::iters, MapGrid::subpx},
    {"_xi", StatsPlaneId::xi, MapGrid::subpx},
    {"_eta", StatsPlaneId::eta, MapGrid::subpx},
    {"_conv", StatsPlaneId::conv, MapGrid::subpx},
    {"_pre_dom_conv", StatsPlaneId::pre_dom_conv, MapGrid::subpx},
    {"_hit_iter_lim", StatsPlaneId::hit_iter_lim, MapGrid::subpx},
    {"_Jdet", StatsPlaneId::jac_det, MapGrid::subpx},
    {"_resid_mag", StatsPlaneId::resid_mag, MapGrid::subpx},
    {"_W", StatsPlaneId::interp_w, MapGrid::subpx},
    {"_norm_resid_mag", StatsPlaneId::norm_resid_mag, MapGrid::subpx},
    {"_dom_violation", StatsPlaneId::dom_violation, MapGrid::subpx},
    {"_occupancy", StatsPlaneId::occupancy, MapGrid::pixel},
    {"_depth", StatsPlaneId::inv_z, MapGrid::subpx},
    {"_normals", StatsPlaneId::normals, MapGrid::normals},
    {"_earlyout", StatsPlaneId::earlyout, MapGrid::subpx},
    {"_tile_timing", StatsPlaneId::tile_timing, MapGrid::tile},
    {"_tile_density", StatsPlaneId::tile_density, MapGrid::tile},
    {"_tile_occupancy", StatsPlaneId::tile_occupancy, MapGrid::tile},
};

struct FullStatsOutputArgs {
    const FrameStats* stats = nullptr;
    int error_fd = 2;  // receives a copy of the report (standard error)
    DirHandle output_dir;
    std::uint64_t camera_index = 0, frame_index = 0;
    double mean_nodes_per_element = 0;
    const RenderCamera* camera = nullptr;
    std::uint16_t tile_edge = 0;
    const ImageSaveOptions* formats = kFullStatsImageFormats;
    std::uint64_t format_count = 2;
    bool diag_solver_csv = false;
};

// Writes, in this order: "report_stats_cam{c}_frame{f}.txt", the same bytes
// to the error descriptor, the solver table when asked for and the frame has
// its planes, then every map of kDiagMaps whose plane the frame has, as
// "diag_cam{c}_frame{f}{suffix}" plus each format's extension, formats in
// list order. Without an output directory nothing is written and the result
// is Ok. The first failure ends the call: files completed before it stay,
// the failing one is not left half-written.
Err writeFullStatsOutputs(Allocator& a, const FullStatsOutputArgs& args) noexcept;

// The per-tile array (tile rows first, ceil(W/t) tiles a row) expanded to an
// H x W image, every pixel taking its tile's value, written once per format
// as `name` plus the format's extension. DivisionByZero for t = 0,
// Unexpected for an array with fewer values than tiles; the expanded image
// comes from `a` and is released before return.
Err writeTileStatsMap(Allocator& a, const DirHandle& dir, std::uint32_t W, std::uint32_t H, std::uint16_t t,
                      const NdArray& tiles, std::string_view name, const ImageSaveOptions* formats,
                      std::uint64_t format_count) noexcept;

}  // namespace kavri
