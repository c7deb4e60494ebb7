#include "output/full_stats_outputs.h"

#include <cstring>
#include <string>

#include "core/text_writer.h"
#include "output/file_writer.h"
#include "output/full_stats_report.h"
#include "output/image_file.h"
#include "output/solver_csv.h"
#include "output/stats_files.h"

namespace kavri {

namespace {

// Tiles along an edge of `extent` pixels.
std::uint64_t tileCount(std::uint32_t extent, std::uint16_t t) noexcept {
    return extent > 0 ? (extent - 1u) / t + 1u : 0;
}

// Every pixel of the H x W image takes the value of its tile. The first
// pixel row of a band of tiles is filled run by run, the band's other rows
// are copies of it.
void expandTiles(const double* tiles, std::uint32_t W, std::uint32_t H, std::uint16_t t, double* image) noexcept {
    const std::uint64_t tx_count = tileCount(W, t);
    for (std::uint64_t y0 = 0, ty = 0; y0 < H; y0 += t, ++ty) {
        double* row = image + y0 * W;
        for (std::uint64_t x0 = 0, tx = 0; x0 < W; x0 += t, ++tx) {
            const std::uint64_t x1 = x0 + t < W ? x0 + t : W;
            const double v = tiles[ty * tx_count + tx];
            for (std::uint64_t x = x0; x < x1; ++x) row[x] = v;
        }
        const std::uint64_t y1 = y0 + t < H ? y0 + t : H;
        for (std::uint64_t y = y0 + 1; y < y1; ++y) std::memcpy(image + y * W, row, W * sizeof(double));
    }
}

// One file per format; `channels` (when not 0) replaces the entry's
// channels_per_image.
Err writeInFormats(const DirHandle& dir, std::string_view name, const NdArray& image, const ImageSaveOptions* formats,
                   std::uint64_t format_count, std::uint64_t channels = 0) noexcept {
    for (std::uint64_t i = 0; i < format_count; ++i) {
        ImageSaveOptions o = formats[i];
        if (channels != 0) o.channels_per_image = channels;
        KAVRI_TRY(writeImageFile(dir, name, image, 0, o));
    }
    return Err::Ok;
}

// Expands into `image` (H x W doubles) and writes it.
Err writeTileMapInto(double* image, const DirHandle& dir, std::uint32_t W, std::uint32_t H, std::uint16_t t,
                     const NdArray& tiles, std::string_view name, const ImageSaveOptions* formats,
                     std::uint64_t format_count) noexcept {
    if (t == 0) return Err::DivisionByZero;
    if (tiles.count < tileCount(W, t) * tileCount(H, t) || (tiles.count > 0 && !tiles.data)) return Err::Unexpected;
    expandTiles(tiles.data, W, H, t, image);
    NdArray view;
    KAVRI_TRY(makeNdView(image, {1, H, W}, &view));
    return writeInFormats(dir, name, view, formats, format_count);
}

// The report's bytes to a file of the directory, through a temporary name.
Err writeReportFile(const DirHandle& dir, std::string_view name, std::string_view text) noexcept {
    AtomicFile file;
    KAVRI_TRY(file.open(dir.fd, name));
    FileWriter out(file);
    out.putText(text);
    return finishFile(out, file);
}

// One frame's map of a plane; `tile_image` is the H x W buffer of the tile
// maps, allocated on first use.
struct MapWriter {
    Allocator& a;
    const FullStatsOutputArgs& args;
    NdArray tile_image;

    ~MapWriter() {
        if (tile_image.data) freeNdArrayData(a, tile_image);
    }

    Err write(const DiagMap& m) noexcept {
        const StatsPlane& plane = args.stats->plane(m.plane);
        if (!plane.enabled) return Err::Ok;
        const RenderCamera& cam = *args.camera;
        const std::uint64_t n = cam.sub_sample, W = cam.pixels_x, H = cam.pixels_y;
        StatsFileName name;
        KAVRI_TRY(composeStatsFileName("diag_cam", args.camera_index, args.frame_index, m.suffix, &name));
        NdArray image;
        switch (m.grid) {
            case MapGrid::subpx: KAVRI_TRY(statsPlaneImage(plane, 1, H * n, W * n, &image)); break;
            case MapGrid::pixel: KAVRI_TRY(statsPlaneImage(plane, 1, H, W, &image)); break;
            case MapGrid::normals:
                KAVRI_TRY(statsPlaneImage(plane, 3, H * n, W * n, &image));
                return writeInFormats(args.output_dir, name.view(), image, args.formats, args.format_count, 3);
            case MapGrid::tile:
                if (args.tile_edge == 0) return Err::DivisionByZero;
                if (!tile_image.data) KAVRI_TRY(createNdArray(a, {H, W}, &tile_image));
                return writeTileMapInto(tile_image.data, args.output_dir, cam.pixels_x, cam.pixels_y, args.tile_edge,
                                        plane.map, name.view(), args.formats, args.format_count);
        }
        return writeInFormats(args.output_dir, name.view(), image, args.formats, args.format_count);
    }
};

}  // namespace

Err writeTileStatsMap(Allocator& a, const DirHandle& dir, std::uint32_t W, std::uint32_t H, std::uint16_t t,
                      const NdArray& tiles, std::string_view name, const ImageSaveOptions* formats,
                      std::uint64_t format_count) noexcept {
    if (t == 0) return Err::DivisionByZero;
    NdArray image;
    KAVRI_TRY(createNdArray(a, {H, W}, &image));
    const Err e = writeTileMapInto(image.data, dir, W, H, t, tiles, name, formats, format_count);
    freeNdArrayData(a, image);
    return e;
}

Err writeFullStatsOutputs(Allocator& a, const FullStatsOutputArgs& args) noexcept {
    if (!args.output_dir.present) return Err::Ok;
    if (!args.stats || !args.camera) return Err::Unexpected;
    std::string report;
    KAVRI_TRY(composeFullStatsReport(*args.stats, args.frame_index, *args.camera, args.mean_nodes_per_element, &report));
    StatsFileName name;
    KAVRI_TRY(composeStatsFileName("report_stats_cam", args.camera_index, args.frame_index, ".txt", &name));
    KAVRI_TRY(writeReportFile(args.output_dir, name.view(), report));
    // The same bytes in one unbuffered write.
    TextWriter err(args.error_fd, nullptr, 0);
    KAVRI_TRY(err.write(report));
    if (args.diag_solver_csv && solverCsvPlanesPresent(*args.stats))
        KAVRI_TRY(writeSolverCsv(args.output_dir, args.camera_index, args.frame_index, *args.stats, *args.camera));
    MapWriter maps{a, args, {}};
    for (const DiagMap& m : kDiagMaps) KAVRI_TRY(maps.write(m));
    return Err::Ok;
}

}  // namespace kavri
