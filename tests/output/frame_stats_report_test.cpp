// The per-frame reports of report mode frame_stats, byte for byte from fixed
// records, and their dispatch: nothing in report mode none, one piece per
// report on the descriptor, WriteFailed when the descriptor refuses it.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "output/frame_report.h"
#include "output/frame_stats_report.h"

namespace kavri {
namespace {

// The rule lines are std::string and not literals so that + can join them with the literal blocks
// of the expected texts.
const std::string kDouble = std::string(80, '=') + "\n";
const std::string kDash = std::string(80, '-') + "\n";

// Sets only what the tests vary; everything else keeps the RenderCamera defaults. The global
// report's expected pixel_box comes from such a default.
RenderCamera camera(std::uint32_t w, std::uint32_t h, std::uint32_t n, std::uint16_t halo) {
    RenderCamera c;
    c.pixels_x = w;
    c.pixels_y = h;
    c.sub_sample = n;
    c.psf_kernel.halo_px = halo;
    return c;
}

// A tile-local frame: 640 x 480 pixels at n = 2, round times.
FrameStatsHead tileLocalHead() {
    // frame_wide is left at its default, and that selects the tile-local text; stripeHead sets it
    // for the global one.
    FrameStatsHead h;
    FrameSummary& s = h.summary;
    // Times are in nanoseconds and the report prints milliseconds, so 1e6 reads as 1.000000 ms.
    s.setup_frame_buff_ns = 1e6;
    s.prep_frame_ns = 2e6;
    s.geometry_ns = 3e6;
    s.coord_ops_ns = 0.5e6;
    s.cull_ops_ns = 0.25e6;
    s.prep_hulls_shaders_ns = 0.125e6;
    // An uneven value that needs all six decimals: 1234 ns must print as 0.001234 ms.
    s.remap_inds_ns = 1234;
    s.elem_tile_overlap_ns = 1e6;
    s.cam_invert_ns = 0.4e6;
    s.elem_loop_ns = 5e6;
    s.scratch_resolve_ns = 0.6e6;
    // Both raster rates divide by this time. 1228800 total sub-pixels in 8 ms give 153.60
    // MSubPx/s, so the expected rate counts all sub-pixels and not the shaded ones; 307200 pixels
    // give 38.40 MPx/s.
    s.raster_loop_ns = 8e6;
    s.save_frame_ns = 2e6;
    s.active_frame_ns = 16e6;
    s.frame_latency_ns = 20e6;
    // The geometry rates divide by geometry plus element/tile overlap, 3 + 1 = 4 ms here: 1000
    // nodes give 0.25 MNodes/s and 200 elements give 0.05 MElem/s.
    h.total_nodes = 1000;
    h.total_elems = 200;
    h.vis_elems = 150;
    // Half of 640 * 480 * 2 * 2 = 1228800 sub-pixels, for a shaded share of 50.00%.
    h.shaded_subpx = 614400;
    return h;
}

TEST(FrameStatsReport, TileLocalTextByteForByte) {
    RenderCamera cam = camera(640, 480, 2, 3);
    // The report prints this model under the shorter label brown_con, not under its enumerator
    // name.
    cam.lens.model = DistortionModel::brown_conrady;
    cam.psf.type = PsfType::gaussian;
    const FrameStatsHead head = tileLocalHead();
    // Filled by position: camera, tile edge, frame, camera index, output directory, head. It holds
    // pointers to cam and head, so both must live until the report has been written.
    FrameStatsReportInputs in{&cam, 32, 7, 1, "/tmp/out", &head};
    std::string text;
    appendFrameStatsReport(text, in);
    // The first rule is spelled out because its line feed belongs to the title literal. Any change
    // of label, column width or decimals in the report has to be repeated in this text.
    EXPECT_EQ(text, std::string(80, '=') + "\nKAVRI TILE LOCAL RASTER: Frame 7, Camera 1\n" + kDouble +
                        "Camera Pixels              = 640x480\n"
                        "Camera Distortion          = brown_con\n"
                        "Camera PSF                 = gaussian\n"
                        "Camera Subsamples          = 2x2\n"
                        "Tile Size Pixels           = 32x32\n"
                        "Tile Size Subpixels        = 64x64\n"
                        "Tile Halo Pixels           = 3\n" +
                        kDash +
                        "Vis Elems                  = 150\n"
                        "Total Elems                = 200\n"
                        "Vis %                      = 75.00%\n"
                        "Total SubPx                = 1228800\n"
                        "Shaded SubPx               = 614400\n"
                        "Shaded %                   = 50.00%\n" +
                        kDash +
                        "Setup Frame Buff           = 1.000000 ms\n"
                        "Prep Frame                 = 2.000000 ms\n"
                        "Geometry Preparation       = 3.000000 ms\n"
                        "  Coord Ops                = 0.500000 ms\n"
                        "  Cull Ops                 = 0.250000 ms\n"
                        "  Prep Hulls Shaders       = 0.125000 ms\n"
                        "  Remap Inds               = 0.001234 ms\n"
                        "Elem/Tile Overlap          = 1.000000 ms\n"
                        "Cam Invert Time            = 0.400000 ms\n"
                        "Elem Loop Time             = 5.000000 ms\n"
                        "Scratch Resolve Time       = 0.600000 ms\n"
                        "Raster Loop                = 8.000000 ms\n"
                        "Save Frame                 = 2.000000 ms\n" +
                        kDash +
                        "ACTIVE FRAME TIME          = 16.000 ms\n"
                        "FRAME LATENCY              = 20.000 ms\n" +
                        kDash +
                        "Geom. Node Throughput      = 0.25 MNodes/s\n"
                        "Geom. Elem. Throughput     = 0.05 MElem/s\n"
                        "Subpx Raster Throughput    = 153.60 MSubPx/s\n"
                        "Raster Throughput          = 38.40 MPx/s\n"
                        "Active Frame Throughput    = 19.20 MPx/s\n"
                        "Output Frame Path          = /tmp/out\n" +
                        kDouble);
}

// A stripe frame: 100 x 50 pixels at n = 2, halo 1, three bands.
FrameStatsHead stripeHead() {
    // The numbers must fit together as those of a real frame, because the report derives further
    // values from them; change one and the related ones and the expected text must follow.
    FrameStatsHead h;
    FrameSummary& s = h.summary;
    s.frame_wide = true;
    FrameWideBufferStats& g = s.frame_wide_stats;
    g.buffer_mode = std::uint8_t(BufferMode::global_subpx_stripe);
    // The core is the camera size times the sub-samples: 100 * 2 by 50 * 2.
    g.core_width_subpx = 200;
    g.core_height_subpx = 100;
    // One halo pixel at n = 2 is two sub-pixels. It is added on both sides, so the scratch edge is
    // 64 + 2 * 2 = 68 and the buffer 204 by 44.
    g.edge_halo_subpx = 2;
    g.tile_core_subpx = 64;
    g.scratch_edge_subpx = 68;
    // Tiles of 64 over 200 x 100 sub-pixels make 4 * 2 = 8; with 6 jobs the report shows 2 empty
    // tiles.
    g.tile_grid_count = 8;
    g.job_count = 6;
    // Shown as a mean per active tile: 15 / 6 = 2.50.
    g.ref_count_total = 15;
    g.max_job_refs = 5;
    // Stripes of 40 rows over 100 rows make three bands, the last one with 100 - 2 * 40 = 20 rows.
    g.stripe_core_rows = 40;
    g.band_count = 3;
    g.final_band_rows = 20;
    g.buffer_width_subpx = 204;
    g.buffer_height_subpx = 44;
    // Three full-size bands store 26928 samples. Taking off the core of 200 * 100 = 20000 leaves
    // the 6928 samples reported as repeated halo storage.
    g.stored_samples = 3 * 204 * 44;
    s.raster_workers_requested = 4;
    s.raster_workers_used = 3;
    s.resolve_workers_requested = 4;
    s.resolve_workers_used = 4;
    // The report adds this to the planning time in one line: 1 + 0.5 = 1.500 ms.
    s.elem_tile_overlap_ns = 1e6;
    s.buffer_planning_ns = 0.5e6;
    // Divisor of two rates: 10000 shaded sub-pixels in 2 ms are 5.000 Msubpx/s, and the 20000 core
    // sub-pixels are 10.000.
    s.tile_raster_ns = 2e6;
    s.global_resolve_ns = 1e6;
    s.save_frame_ns = 0.25e6;
    s.active_frame_ns = 4e6;
    s.frame_latency_ns = 5e6;
    h.shaded_subpx = 10000;
    return h;
}

TEST(FrameStatsReport, GlobalSubpixelTextByteForByte) {
    const RenderCamera cam = camera(100, 50, 2, 1);
    const FrameStatsHead head = stripeHead();
    // The empty directory name stands for memory output, which the last line of the expected text
    // states in place of a path.
    FrameStatsReportInputs in{&cam, 32, 0, 3, {}, &head};
    std::string text;
    appendFrameStatsReport(text, in);
    EXPECT_EQ(text, std::string(80, '=') + "\nKAVRI GLOBAL SUBPIXEL RASTER: Frame 0, Camera 3\n" + kDouble +
                        "Mode                         = global_subpx_stripe\n"
                        "Output Core                  = 100 x 50 px | 200 x 100 subpx\n"
                        "Subsample                    = 2 x 2\n"
                        "PSF / Support                = pixel_box | 1 px\n" +
                        kDash +
                        "TILE DOMAIN\n"
                        "Tile Core                    = 64 x 64 subpx\n"
                        "Interior Tile Halo           = 0 x 0 px\n"
                        "Outer Frame Halo             = 2 x 2 subpx\n"
                        "Scratch Capacity             = 68 x 68 subpx\n"
                        "Raster Workers (Req / Used)  = 4 / 3\n"
                        "Resolve Workers (Req / Used) = 4 / 4\n"
                        "Tile Grid / Active / Empty   = 8 / 6 / 2\n"
                        "Overlap Refs / Active Tile   = mean 2.50 | max 5\n" +
                        kDash +
                        "STRIPE DOMAIN\n"
                        "Core Height                  = 40 subpx\n"
                        "Stripe Count / Final Height  = 3 / 20 subpx\n"
                        "Stripe Edge Halo             = x: 2 | y: 2 subpx\n"
                        "Peak Stripe Storage          = 204 x 44 subpx\n"
                        "Repeated Halo Storage        = 6928 samples\n" +
                        kDash +
                        "WALL-CLOCK TIMINGS\n"
                        "Global Buffer + Planning     = 1.500 ms\n"
                        "Global Tile Raster           = 2.000 ms\n"
                        "Global Resolve               = 1.000 ms\n"
                        "Save Frame                   = 0.250 ms\n"
                        "Active Frame                 = 4.000 ms\n"
                        "Frame Latency                = 5.000 ms\n" +
                        kDash +
                        "RATES\n"
                        "Executed Shade Rate          = 5.000 Msubpx/s\n"
                        "Output Sample Rate           = 10.000 Msubpx/s\n"
                        "Global Resolve Rate          = 5.000 MPx/s\n"
                        "Active Frame Rate            = 1.250 MPx/s\n" +
                        kDash + "Output Frame Path            = not written (memory output)\n" + kDouble);
}

TEST(FrameStatsReport, LinesOfEdgeCases) {
    struct Case {
        const char* name;
        bool frame_wide;
        // Lambdas without captures convert to this plain function pointer, so an edit can only
        // reach the frame through its three arguments.
        void (*edit)(FrameStatsHead&, RenderCamera&, FrameStatsReportInputs&);
        std::vector<std::string> present, absent;
    } cases[] = {
        {"640 x 480 at n = 2", false, [](FrameStatsHead&, RenderCamera&, FrameStatsReportInputs&) {},
         {"Camera Pixels              = 640x480\n", "Camera Subsamples          = 2x2\n",
          "Total SubPx                = 1228800\n"},
         {"KAVRI GLOBAL"}},
        {"tile edge 32 at n = 4", false,
         [](FrameStatsHead&, RenderCamera& c, FrameStatsReportInputs&) { c.sub_sample = 4; },
         {"Tile Size Pixels           = 32x32\n", "Tile Size Subpixels        = 128x128\n"},
         {}},
        {"zero divisors (tile-local)", false,
         [](FrameStatsHead& h, RenderCamera&, FrameStatsReportInputs&) {
             // The counts above these divisors stay non-zero, so an unguarded division would print
             // inf; the report must show 0.00 instead.
             h.total_elems = 0;
             h.summary.raster_loop_ns = 0;
             h.summary.active_frame_ns = 0;
             h.summary.geometry_ns = h.summary.elem_tile_overlap_ns = 0;
         },
         {"Vis %                      = 0.00%\n", "Subpx Raster Throughput    = 0.00 MSubPx/s\n",
          "Raster Throughput          = 0.00 MPx/s\n", "Active Frame Throughput    = 0.00 MPx/s\n",
          "Geom. Node Throughput      = 0.00 MNodes/s\n"},
         {}},
        {"memory output (tile-local)", false,
         [](FrameStatsHead&, RenderCamera&, FrameStatsReportInputs& in) { in.output_dir_name = {}; },
         {"Output Frame Path          = not written (memory output)\n" + kDouble},
         {}},
        {"global_subpx_full has no stripe section", true,
         [](FrameStatsHead& h, RenderCamera&, FrameStatsReportInputs&) {
             // The stripe numbers stay in the head on purpose: the section has to vanish because
             // of the mode, not because its values are zero.
             h.summary.frame_wide_stats.buffer_mode = std::uint8_t(BufferMode::global_subpx_full);
         },
         {"Mode                         = global_subpx_full\n",
          "Overlap Refs / Active Tile   = mean 2.50 | max 5\n" + kDash + "WALL-CLOCK TIMINGS\n",
          "Interior Tile Halo           = 0 x 0 px\n", "Output Frame Path            = /out\n"},
         {"STRIPE DOMAIN", "Core Height", "Repeated Halo"}},
        {"zero divisors (global)", true,
         [](FrameStatsHead& h, RenderCamera&, FrameStatsReportInputs&) {
             FrameSummary& s = h.summary;
             // The mean of 15 references over no jobs must read 0.00, while the maximum is printed
             // as stored and all 8 tiles count as empty.
             s.frame_wide_stats.job_count = 0;
             // Fewer stored samples than the 20000 of the core: the difference must stop at 0 and
             // not go negative or wrap round.
             s.frame_wide_stats.stored_samples = 100;
             s.tile_raster_ns = s.global_resolve_ns = s.active_frame_ns = 0;
         },
         {"Tile Grid / Active / Empty   = 8 / 0 / 8\n", "Overlap Refs / Active Tile   = mean 0.00 | max 5\n",
          "Repeated Halo Storage        = 0 samples\n", "Executed Shade Rate          = 0.000 Msubpx/s\n",
          "Output Sample Rate           = 0.000 Msubpx/s\n", "Global Resolve Rate          = 0.000 MPx/s\n",
          "Active Frame Rate            = 0.000 MPx/s\n"},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The size has to match the head chosen on the next line, since totals and rates combine
        // values from both.
        RenderCamera cam = camera(c.frame_wide ? 100 : 640, c.frame_wide ? 50 : 480, 2, 1);
        FrameStatsHead head = c.frame_wide ? stripeHead() : tileLocalHead();
        FrameStatsReportInputs in{&cam, 32, 0, 0, "/out", &head};
        // in already points to cam and head, so edits made to them after it was built still reach
        // the report.
        c.edit(head, cam, in);
        std::string text;
        appendFrameStatsReport(text, in);
        // Plain substring searches: a case fixes only the lines it is about, and the byte-for-byte
        // tests hold the rest of the layout.
        for (const std::string& p : c.present) EXPECT_NE(text.find(p), std::string::npos) << p;
        for (const std::string& a : c.absent) EXPECT_EQ(text.find(a), std::string::npos) << a;
    }
}

// Owns everything that the pointers in args refer to, so it must outlive the arguments it hands
// out. Tests change cfg and stats first or afterwards, and the call sees the change through the
// pointers.
struct ReportCall {
    RenderConfig cfg;
    RenderCamera cam = camera(640, 480, 2, 3);
    FrameStats stats;
    FrameSummary summary = tileLocalHead().summary;
    FrameReportArgs args() {
        FrameReportArgs a{};
        a.config = &cfg;
        a.tile_edge = 32;
        a.camera = &cam;
        a.frame_index = 7;
        a.camera_index = 1;
        a.output_dir_name = "/tmp/out";
        a.stats = &stats;
        a.summary = &summary;
        // The totals travel beside the summary because they are not part of it; the call copies
        // them into the head of stats.
        a.total_nodes = 1000;
        a.total_elements = 200;
        a.visible_elements = 150;
        return a;
    }
};

TEST(FrameReportDispatch, NoneTouchesNothingAndFrameStatsWritesOnePiece) {
    ReportCall none;
    FrameReportArgs a = none.args();
    a.io.out_fd = -1;  // would fail any write
    // Ok with a descriptor of -1 shows that no write was tried, and the checks below show that the
    // head was left alone.
    EXPECT_EQ(writeFrameReport(a), Err::Ok);
    EXPECT_EQ(none.stats.head.total_nodes, 0u);
    EXPECT_EQ(none.stats.head.summary.geometry_ns, 0.0);

    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    ReportCall fs;
    fs.cfg.report_mode = ReportMode::frame_stats;
    // The arguments have no field for shaded sub-pixels: the report takes the count from the head,
    // where it must stand before the call.
    fs.stats.head.shaded_subpx = 614400;
    a = fs.args();
    a.io.out_fd = fds[1];
    // Nothing reads the pipe until this returns, so the report has to fit in the pipe's buffer or
    // the write would block.
    ASSERT_EQ(writeFrameReport(a), Err::Ok);
    // With the write end closed, the read below returns 0 if nothing arrived, where it would
    // otherwise wait for ever.
    close(fds[1]);
    // The head took the summary and totals first; the report read them there.
    EXPECT_EQ(fs.stats.head.total_nodes, 1000u);
    EXPECT_EQ(fs.stats.head.vis_elems, 150u);
    EXPECT_EQ(fs.stats.head.summary.raster_loop_ns, 8e6);
    std::string expected;
    // The expected text is built from the head that the call filled in, so this checks delivery;
    // the wording is checked by the byte-for-byte tests.
    FrameStatsReportInputs in{&fs.cam, 32, 7, 1, "/tmp/out", &fs.stats.head};
    appendFrameStatsReport(expected, in);
    // The 16 spare bytes let surplus output show up in the comparison and not be cut off to a
    // matching length.
    std::string first(expected.size() + 16, '\0');
    // One read takes the whole report: it reached the pipe in one write.
    const ssize_t n = read(fds[0], first.data(), first.size());
    close(fds[0]);
    // Must stop the test here: a result of -1 would turn into a huge size in the resize below.
    ASSERT_GT(n, 0);
    first.resize(std::size_t(n));
    EXPECT_EQ(first, expected);

    ReportCall failing;
    failing.cfg.report_mode = ReportMode::frame_stats;
    a = failing.args();
    a.io.out_fd = -1;
    // A write to descriptor -1 fails, and the failure has to come back to the caller instead of
    // being dropped.
    EXPECT_EQ(writeFrameReport(a), Err::WriteFailed);
}

}  // namespace
}  // namespace kavri
