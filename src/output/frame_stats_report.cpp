/*
 * Turns one frame's statistics into a text report and writes it to a descriptor. computeValues
 * first derives the rates, percentages and differences; appendRows then walks one of two constant
 * tables whose rows hold a label, a unit and a function that formats the value. The frame_wide
 * flag of the summary picks the table, and the buffer mode decides whether the stripe rows appear.
 * The text is completed in memory before the descriptor is touched, so running out of memory while
 * formatting leaves no partial report behind.
 */
#include "output/frame_stats_report.h"

#include <new>

#include "core/format.h"
#include "core/text_writer.h"
#include "output/report_rules.h"

namespace kavri {

namespace {

// The values a report prints, computed before its first line.
struct ReportValues {
    // These references point into the caller's inputs, camera and statistics head, so a
    // ReportValues must not outlive them. computeValues fills the five by position, so their order
    // here has to match its braced list.
    const FrameStatsReportInputs& in;
    const RenderCamera& cam;
    const FrameSummary& s;
    const FrameWideBufferStats& g;
    const FrameStatsHead& head;
    // Tile-local report.
    double pixels = 0, subpx = 0, node_rate = 0, elem_rate = 0, subpx_raster_rate = 0, raster_rate = 0,
           active_rate = 0, vis_pct = 0, shaded_pct = 0;
    // Global sub-pixel report.
    std::uint64_t out_samples = 0, empty_tiles = 0, repeated_halo = 0;
    // Kept as doubles because the divisions below are rarely exact; the three counts above stay
    // integers and print without rounding.
    double out_pixels = 0, mean_refs = 0, shade_rate = 0, sample_rate = 0, resolve_rate = 0, active_frame_rate = 0;
};

// count / (seconds x 1e6); 0 unless the time is positive.
double megaRate(double count, double seconds) noexcept { return seconds > 0 ? count / (seconds * 1e6) : 0.0; }

// Computes the values of both layouts whichever one will be printed. Every division is guarded, so
// a zero count or an unset time prints as 0 rather than as infinity or NaN.
ReportValues computeValues(const FrameStatsReportInputs& in) noexcept {
    const FrameStatsHead& h = *in.head;
    ReportValues v{in, *in.camera, h.summary, h.summary.frame_wide_stats, h};
    const FrameSummary& s = h.summary;
    // Converted before multiplying, so the pixel product is formed in floating point and cannot
    // wrap in the width of the camera's integer fields.
    const double W = static_cast<double>(v.cam.pixels_x), H = static_cast<double>(v.cam.pixels_y);
    const double n = static_cast<double>(v.cam.sub_sample);
    v.pixels = W * H;
    // Each pixel is split n by n: 2000 x 1000 pixels with n = 2 are 2,000,000 pixels and 8,000,000
    // subpixels.
    v.subpx = v.pixels * n * n;
    // Both geometry rates are taken over geometry plus element/tile overlap. With 1,500,000 ns and
    // 500,000 ns that is 0.002 s, so 100,000 nodes give 50 MNodes/s.
    const double geometry_s = (s.geometry_ns + s.elem_tile_overlap_ns) / 1e9;
    const double raster_s = s.raster_loop_ns / 1e9;
    const double active_s = s.active_frame_ns / 1e9;
    v.node_rate = megaRate(static_cast<double>(h.total_nodes), geometry_s);
    v.elem_rate = megaRate(static_cast<double>(h.total_elems), geometry_s);
    // Shares its time with raster_rate below, so the two differ just by the factor n x n.
    v.subpx_raster_rate = megaRate(v.subpx, raster_s);
    v.raster_rate = megaRate(v.pixels, raster_s);
    v.active_rate = megaRate(v.pixels, active_s);
    // 250 visible of 1,000 elements give 25; a frame without elements gives 0.
    v.vis_pct = h.total_elems == 0 ? 0.0
                                   : 100.0 * static_cast<double>(h.vis_elems) / static_cast<double>(h.total_elems);
    v.shaded_pct = v.subpx > 0 ? 100.0 * static_cast<double>(h.shaded_subpx) / v.subpx : 0.0;

    const FrameWideBufferStats& g = v.g;
    // One factor is widened first so that the square is computed in 64 bits.
    const std::uint64_t nn = std::uint64_t{v.cam.sub_sample} * v.cam.sub_sample;
    v.out_samples = g.core_width_subpx * g.core_height_subpx;
    // Turns samples back into pixels: a core of 2000 x 1000 subpixels with a subsample of 2 is
    // 2,000,000 / 4 = 500,000 pixels. A subsample of 0 gives 0 instead of a division by zero.
    v.out_pixels = nn == 0 ? 0.0 : static_cast<double>(v.out_samples) / static_cast<double>(nn);
    // References averaged over the jobs, not over the whole tile grid, so empty tiles do not lower
    // the mean.
    v.mean_refs = g.job_count == 0 ? 0.0
                                   : static_cast<double>(g.ref_count_total) / static_cast<double>(g.job_count);
    // The counts are unsigned, so the comparison comes before the subtraction; otherwise more jobs
    // than grid tiles would wrap to a huge number. A grid of 100 tiles with 90 jobs has 10 empty
    // ones.
    v.empty_tiles = g.job_count > g.tile_grid_count ? 0 : g.tile_grid_count - g.job_count;
    // Samples stored beyond the output core, clamped at 0 for the same reason: 1,040,000 stored
    // for a core of 1,000,000 leaves 40,000.
    v.repeated_halo = v.out_samples > g.stored_samples ? 0 : g.stored_samples - v.out_samples;
    const double tile_raster_s = s.tile_raster_ns / 1e9;
    // This rate and the next divide by the tile raster time alone; the resolve has its own time
    // and rate, and the last rate covers the whole active frame.
    v.shade_rate = megaRate(static_cast<double>(h.shaded_subpx), tile_raster_s);
    v.sample_rate = megaRate(static_cast<double>(v.out_samples), tile_raster_s);
    v.resolve_rate = megaRate(v.out_pixels, s.global_resolve_ns / 1e9);
    v.active_frame_rate = megaRate(v.out_pixels, active_s);
    return v;
}

// A row of a report layout.
enum class RowKind : std::uint8_t {
    banner,       // double rule, the text with frame and camera, double rule
    section,      // dash rule, then the text as a title line
    dash_rule,
    double_rule,
    line,         // label, value, unit
    constant,     // the text as a whole line
    output_path,  // "Output Frame Path" or its memory-output form
};

using ValueFn = void (*)(std::string& out, const ReportValues& v);

// The tables are constexpr, so a row holds only views of literals and a plain function pointer;
// the lambdas in the tables must therefore stay without captures.
struct ReportRow {
    RowKind kind;
    std::string_view text;
    // Called without a null check for rows of kind line, so each of those needs one; the other
    // kinds never use it.
    ValueFn value = nullptr;
    // Carries its own leading space where one is wanted: " ms" has it, "%" does not.
    std::string_view unit = {};
    // True for rows that are skipped unless the caller asks for the stripe rows; only the global
    // table sets it.
    bool stripe_only = false;
};

// Nanoseconds to milliseconds: 1,500,000 ns is 1.5 ms, given six decimals here and three in ms3.
void ms6(std::string& o, double ns) { appendFixed(o, ns * 1e-6, 6); }
void ms3(std::string& o, double ns) { appendFixed(o, ns * 1e-6, 3); }
// a, sep, b
void pair(std::string& o, std::uint64_t a, std::string_view sep, std::uint64_t b) {
    // Appends without clearing, so a row can chain several calls and add text between them.
    appendUint(o, a);
    o += sep;
    appendUint(o, b);
}

// Must exceed the longest label of its table, now 23 characters, to keep the equals signs in one
// column.
constexpr std::size_t kTileLocalLabel = 27;  // then "= "
// Rows print from top to bottom as listed, so moving an entry moves its line in the report. Labels
// that start with two spaces are shown as parts of the line above them.
constexpr ReportRow kTileLocalRows[] = {
    {RowKind::banner, "KAVRI TILE LOCAL RASTER: Frame "},
    {RowKind::line, "Camera Pixels", [](std::string& o, const ReportValues& v) {
         pair(o, v.cam.pixels_x, "x", v.cam.pixels_y);
     }},
    {RowKind::line, "Camera Distortion",
     [](std::string& o, const ReportValues& v) { o += distortionModelName(v.cam.lens.model); }},
    {RowKind::line, "Camera PSF", [](std::string& o, const ReportValues& v) { o += psfTypeName(v.cam.psf.type); }},
    {RowKind::line, "Camera Subsamples", [](std::string& o, const ReportValues& v) {
         pair(o, v.cam.sub_sample, "x", v.cam.sub_sample);
     }},
    {RowKind::line, "Tile Size Pixels", [](std::string& o, const ReportValues& v) {
         pair(o, v.in.tile_edge, "x", v.in.tile_edge);
     }},
    {RowKind::line, "Tile Size Subpixels", [](std::string& o, const ReportValues& v) {
         // Widened before the product; a tile edge of 32 with a subsample of 4 prints 128x128.
         const std::uint64_t t = std::uint64_t{v.in.tile_edge} * v.cam.sub_sample;
         pair(o, t, "x", t);
     }},
    {RowKind::line, "Tile Halo Pixels",
     [](std::string& o, const ReportValues& v) { appendUint(o, v.cam.psf_kernel.halo_px); }},
    {RowKind::dash_rule, ""},
    {RowKind::line, "Vis Elems", [](std::string& o, const ReportValues& v) { appendUint(o, v.head.vis_elems); }},
    {RowKind::line, "Total Elems", [](std::string& o, const ReportValues& v) { appendUint(o, v.head.total_elems); }},
    {RowKind::line, "Vis %", [](std::string& o, const ReportValues& v) { appendFixed(o, v.vis_pct, 2); }, "%"},
    {RowKind::line, "Total SubPx", [](std::string& o, const ReportValues& v) { appendFixed(o, v.subpx, 0); }},
    {RowKind::line, "Shaded SubPx",
     [](std::string& o, const ReportValues& v) { appendFixed(o, static_cast<double>(v.head.shaded_subpx), 0); }},
    {RowKind::line, "Shaded %", [](std::string& o, const ReportValues& v) { appendFixed(o, v.shaded_pct, 2); },
     "%"},
    {RowKind::dash_rule, ""},
    {RowKind::line, "Setup Frame Buff", [](std::string& o, const ReportValues& v) { ms6(o, v.s.setup_frame_buff_ns); },
     " ms"},
    {RowKind::line, "Prep Frame", [](std::string& o, const ReportValues& v) { ms6(o, v.s.prep_frame_ns); }, " ms"},
    {RowKind::line, "Geometry Preparation", [](std::string& o, const ReportValues& v) { ms6(o, v.s.geometry_ns); },
     " ms"},
    {RowKind::line, "  Coord Ops", [](std::string& o, const ReportValues& v) { ms6(o, v.s.coord_ops_ns); }, " ms"},
    {RowKind::line, "  Cull Ops", [](std::string& o, const ReportValues& v) { ms6(o, v.s.cull_ops_ns); }, " ms"},
    {RowKind::line, "  Prep Hulls Shaders",
     [](std::string& o, const ReportValues& v) { ms6(o, v.s.prep_hulls_shaders_ns); }, " ms"},
    {RowKind::line, "  Remap Inds", [](std::string& o, const ReportValues& v) { ms6(o, v.s.remap_inds_ns); }, " ms"},
    {RowKind::line, "Elem/Tile Overlap",
     [](std::string& o, const ReportValues& v) { ms6(o, v.s.elem_tile_overlap_ns); }, " ms"},
    {RowKind::line, "Cam Invert Time", [](std::string& o, const ReportValues& v) { ms6(o, v.s.cam_invert_ns); },
     " ms"},
    {RowKind::line, "Elem Loop Time", [](std::string& o, const ReportValues& v) { ms6(o, v.s.elem_loop_ns); }, " ms"},
    {RowKind::line, "Scratch Resolve Time",
     [](std::string& o, const ReportValues& v) { ms6(o, v.s.scratch_resolve_ns); }, " ms"},
    {RowKind::line, "Raster Loop", [](std::string& o, const ReportValues& v) { ms6(o, v.s.raster_loop_ns); }, " ms"},
    {RowKind::line, "Save Frame", [](std::string& o, const ReportValues& v) { ms6(o, v.s.save_frame_ns); }, " ms"},
    {RowKind::dash_rule, ""},
    {RowKind::line, "ACTIVE FRAME TIME", [](std::string& o, const ReportValues& v) { ms3(o, v.s.active_frame_ns); },
     " ms"},
    {RowKind::line, "FRAME LATENCY", [](std::string& o, const ReportValues& v) { ms3(o, v.s.frame_latency_ns); },
     " ms"},
    {RowKind::dash_rule, ""},
    {RowKind::line, "Geom. Node Throughput",
     [](std::string& o, const ReportValues& v) { appendFixed(o, v.node_rate, 2); }, " MNodes/s"},
    {RowKind::line, "Geom. Elem. Throughput",
     [](std::string& o, const ReportValues& v) { appendFixed(o, v.elem_rate, 2); }, " MElem/s"},
    {RowKind::line, "Subpx Raster Throughput",
     [](std::string& o, const ReportValues& v) { appendFixed(o, v.subpx_raster_rate, 2); }, " MSubPx/s"},
    {RowKind::line, "Raster Throughput",
     [](std::string& o, const ReportValues& v) { appendFixed(o, v.raster_rate, 2); }, " MPx/s"},
    {RowKind::line, "Active Frame Throughput",
     [](std::string& o, const ReportValues& v) { appendFixed(o, v.active_rate, 2); }, " MPx/s"},
    {RowKind::output_path, "Output Frame Path"},
    {RowKind::double_rule, ""},
};

// The longest label has 28 characters. The constant row "Interior Tile Halo" is padded by hand to
// this width (18 characters and 11 spaces), so changing the number means editing that text too.
constexpr std::size_t kGlobalLabel = 29;  // then "= "
// Layout for frames whose summary is marked frame_wide. The stripe section and its rows carry the
// trailing true and drop out together, heading included, in the other buffer modes.
constexpr ReportRow kGlobalRows[] = {
    {RowKind::banner, "KAVRI GLOBAL SUBPIXEL RASTER: Frame "},
    {RowKind::line, "Mode",
     [](std::string& o, const ReportValues& v) { o += bufferModeName(static_cast<BufferMode>(v.g.buffer_mode)); }},
    {RowKind::line, "Output Core", [](std::string& o, const ReportValues& v) {
         pair(o, v.cam.pixels_x, " x ", v.cam.pixels_y);
         o += " px | ";
         // Ends without a unit because the row's own " subpx" belongs to this second pair; the
         // "px" of the first pair has to be written by hand.
         pair(o, v.g.core_width_subpx, " x ", v.g.core_height_subpx);
     }, " subpx"},
    {RowKind::line, "Subsample", [](std::string& o, const ReportValues& v) {
         pair(o, v.cam.sub_sample, " x ", v.cam.sub_sample);
     }},
    {RowKind::line, "PSF / Support", [](std::string& o, const ReportValues& v) {
         o += psfTypeName(v.cam.psf.type);
         o += " | ";
         appendUint(o, v.cam.psf_kernel.halo_px);
     }, " px"},
    {RowKind::section, "TILE DOMAIN"},
    {RowKind::line, "Tile Core", [](std::string& o, const ReportValues& v) {
         pair(o, v.g.tile_core_subpx, " x ", v.g.tile_core_subpx);
     }, " subpx"},
    {RowKind::constant, "Interior Tile Halo           = 0 x 0 px"},
    {RowKind::line, "Outer Frame Halo", [](std::string& o, const ReportValues& v) {
         // One stored halo value serves both axes.
         pair(o, v.g.edge_halo_subpx, " x ", v.g.edge_halo_subpx);
     }, " subpx"},
    {RowKind::line, "Scratch Capacity", [](std::string& o, const ReportValues& v) {
         pair(o, v.g.scratch_edge_subpx, " x ", v.g.scratch_edge_subpx);
     }, " subpx"},
    {RowKind::line, "Raster Workers (Req / Used)", [](std::string& o, const ReportValues& v) {
         pair(o, v.s.raster_workers_requested, " / ", v.s.raster_workers_used);
     }},
    {RowKind::line, "Resolve Workers (Req / Used)", [](std::string& o, const ReportValues& v) {
         pair(o, v.s.resolve_workers_requested, " / ", v.s.resolve_workers_used);
     }},
    {RowKind::line, "Tile Grid / Active / Empty", [](std::string& o, const ReportValues& v) {
         // Grid, jobs and empty tiles read like "100 / 90 / 10"; the last is the clamped
         // difference from computeValues.
         pair(o, v.g.tile_grid_count, " / ", v.g.job_count);
         o += " / ";
         appendUint(o, v.empty_tiles);
     }},
    {RowKind::line, "Overlap Refs / Active Tile", [](std::string& o, const ReportValues& v) {
         o += "mean ";
         // The mean is derived, while the maximum comes straight from the statistics, so the two
         // can be compared to spot an uneven load.
         appendFixed(o, v.mean_refs, 2);
         o += " | max ";
         appendUint(o, v.g.max_job_refs);
     }},
    {RowKind::section, "STRIPE DOMAIN", nullptr, {}, true},
    {RowKind::line, "Core Height", [](std::string& o, const ReportValues& v) { appendUint(o, v.g.stripe_core_rows); },
     " subpx", true},
    {RowKind::line, "Stripe Count / Final Height", [](std::string& o, const ReportValues& v) {
         pair(o, v.g.band_count, " / ", v.g.final_band_rows);
     }, " subpx", true},
    {RowKind::line, "Stripe Edge Halo", [](std::string& o, const ReportValues& v) {
         o += "x: ";
         // The separator holds the second axis label, so a halo of 8 reads "x: 8 | y: 8".
         pair(o, v.g.edge_halo_subpx, " | y: ", v.g.edge_halo_subpx);
     }, " subpx", true},
    {RowKind::line, "Peak Stripe Storage", [](std::string& o, const ReportValues& v) {
         pair(o, v.g.buffer_width_subpx, " x ", v.g.buffer_height_subpx);
     }, " subpx", true},
    {RowKind::line, "Repeated Halo Storage",
     [](std::string& o, const ReportValues& v) { appendUint(o, v.repeated_halo); }, " samples", true},
    {RowKind::section, "WALL-CLOCK TIMINGS"},
    {RowKind::line, "Global Buffer + Planning", [](std::string& o, const ReportValues& v) {
         // Two separately timed stages are added before conversion and shown as one line.
         ms3(o, v.s.elem_tile_overlap_ns + v.s.buffer_planning_ns);
     }, " ms"},
    {RowKind::line, "Global Tile Raster", [](std::string& o, const ReportValues& v) { ms3(o, v.s.tile_raster_ns); },
     " ms"},
    {RowKind::line, "Global Resolve", [](std::string& o, const ReportValues& v) { ms3(o, v.s.global_resolve_ns); },
     " ms"},
    {RowKind::line, "Save Frame", [](std::string& o, const ReportValues& v) { ms3(o, v.s.save_frame_ns); }, " ms"},
    {RowKind::line, "Active Frame", [](std::string& o, const ReportValues& v) { ms3(o, v.s.active_frame_ns); },
     " ms"},
    {RowKind::line, "Frame Latency", [](std::string& o, const ReportValues& v) { ms3(o, v.s.frame_latency_ns); },
     " ms"},
    {RowKind::section, "RATES"},
    {RowKind::line, "Executed Shade Rate",
     [](std::string& o, const ReportValues& v) { appendFixed(o, v.shade_rate, 3); }, " Msubpx/s"},
    {RowKind::line, "Output Sample Rate",
     [](std::string& o, const ReportValues& v) { appendFixed(o, v.sample_rate, 3); }, " Msubpx/s"},
    {RowKind::line, "Global Resolve Rate",
     [](std::string& o, const ReportValues& v) { appendFixed(o, v.resolve_rate, 3); }, " MPx/s"},
    {RowKind::line, "Active Frame Rate",
     [](std::string& o, const ReportValues& v) { appendFixed(o, v.active_frame_rate, 3); }, " MPx/s"},
    {RowKind::dash_rule, ""},
    {RowKind::output_path, "Output Frame Path"},
    {RowKind::double_rule, ""},
};

// Walks one layout.
template <std::size_t N>
void appendRows(std::string& out, const ReportRow (&rows)[N], std::size_t label_width, const ReportValues& v,
                bool stripes) {
    // One string reused for all rows, so its storage is kept from line to line instead of being
    // allocated anew.
    std::string value;
    for (const ReportRow& r : rows) {
        // Checked before the kind, so a section heading can be left out as well as a value line.
        if (r.stripe_only && !stripes) continue;
        switch (r.kind) {
            case RowKind::banner:
                appendRule(out, '=');
                out += r.text;
                // The banner text already ends in "Frame ", so the index follows directly, as in
                // "Frame 3, Camera 0".
                appendUint(out, v.in.frame_index);
                out += ", Camera ";
                appendUint(out, v.in.camera_index);
                out += '\n';
                appendRule(out, '=');
                break;
            case RowKind::section:
                appendRule(out, '-');
                out += r.text;
                out += '\n';
                break;
            case RowKind::dash_rule: appendRule(out, '-'); break;
            case RowKind::double_rule: appendRule(out, '='); break;
            case RowKind::line:
                // The value functions only append; without this a line would begin with the values
                // of the rows before it.
                value.clear();
                r.value(value, v);
                appendReportLine(out, r.text, label_width, value, r.unit);
                break;
            case RowKind::constant:
                out += r.text;
                out += '\n';
                break;
            case RowKind::output_path:
                // An empty directory name is the sign that the frame was kept in memory.
                appendReportLine(out, r.text, label_width,
                                 v.in.output_dir_name.empty() ? "not written (memory output)" : v.in.output_dir_name,
                                 "");
                break;
        }
    }
}

}  // namespace

// Adds to whatever the string already holds. It may throw when the string cannot grow, leaving
// part of the report in it, so a noexcept caller has to catch that.
void appendFrameStatsReport(std::string& out, const FrameStatsReportInputs& in) {
    const ReportValues v = computeValues(in);
    // Frame-wide frames use the global table, with stripe rows only in global_subpx_stripe mode;
    // all others use the tile-local table, which has no stripe rows.
    if (v.s.frame_wide)
        appendRows(out, kGlobalRows, kGlobalLabel, v,
                   static_cast<BufferMode>(v.g.buffer_mode) == BufferMode::global_subpx_stripe);
    else
        appendRows(out, kTileLocalRows, kTileLocalLabel, v, false);
}

// Reports failure through its return value. Only bad_alloc is caught, and since the function is
// noexcept any other exception would end the process, so the value functions must not throw one.
Err writeFrameStatsReport(int fd, const FrameStatsReportInputs& in) noexcept {
    std::string text;
    try {
        // A starting size that spares repeated growth, not a limit; a longer report still fits.
        text.reserve(4096);
        appendFrameStatsReport(text, in);
    } catch (const std::bad_alloc&) {
        // Nothing has reached the descriptor at this point.
        return Err::OutOfMemory;
    }
    // No buffer: the whole text goes to the descriptor in one write call
    // (repeated only for what a short write leaves).
    TextWriter w(fd, nullptr, 0);
    return w.write(text);
}

}  // namespace kavri
