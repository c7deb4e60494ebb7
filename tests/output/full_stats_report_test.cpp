// The full-statistics report: its whole text from a fixed record, the
// iteration block, the zero-divisor guards, and the iteration statistics of
// the counted and the sorted form against a direct computation.
#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "output/full_stats_report.h"
#include "test_basics.h"

namespace kavri {
namespace {

using kavri_test::kNaN;

// An iters plane viewing the given values.
struct ItersPlane {
    // Backing storage for plane.map, which is built over values.data(). The struct has to stay
    // alive while a FrameStats that was given its plane is being read.
    std::vector<double> values;
    StatsPlane plane;
    // An empty vector gives a view of shape {1, 0}, and makeNdView is expected to accept that too;
    // the "an empty plane" case of the iteration block depends on it.
    explicit ItersPlane(std::vector<double> v) : values(std::move(v)) {
        // Without this flag the report would be expected to treat the plane as absent and print
        // its "No iter map data available." text in place of the statistics.
        plane.enabled = true;
        EXPECT_EQ(makeNdView(values.data(), {1, values.size()}, &plane.map), Err::Ok);
    }
};

// The sub-pixel total follows from these three numbers as W * n * H * n, so 640 x 480 at n = 2
// gives the 1,228,800 that the whole-text test expects.
RenderCamera camera(std::uint32_t W, std::uint32_t H, std::uint32_t n) {
    RenderCamera c;
    c.pixels_x = W;
    c.pixels_y = H;
    c.sub_sample = n;
    return c;
}

// nodes feeds the operation rate at the end of the report. A failed composition is recorded by the
// EXPECT and the text is still returned, so the caller's own comparison then fails as well and
// shows what was produced.
std::string compose(const FrameStats& stats, std::uint64_t frame, const RenderCamera& cam, double nodes) {
    std::string text;
    EXPECT_EQ(composeFullStatsReport(stats, frame, cam, nodes, &text), Err::Ok);
    return text;
}

// Compares the complete text, so a change to a label, a space, the line order or the rounding
// shows up here. The times below all differ from one another, which makes a line that prints the
// wrong one visible.
TEST(FullStatsReport, WholeTextOfAFixedRecord) {
    FrameStats stats;
    FrameStatsHead& h = stats.head;
    // These counts give the ratios by hand: 50 of 200 elements cropped is 25.00%, 3500 iterations
    // over 1000 calls is 3.50, 100 failures in 1000 calls is 10.00%, and 500 passes in 2000 checks
    // is 25.00%. The two coverage lines divide by the sub-pixels instead: 1000 / 1,228,800 is
    // 0.08% and 2000 / 1,228,800 is 0.16%.
    h.total_elems = 200;
    h.vis_elems = 150;
    h.solver_calls = 1000;
    h.solver_iters = 3500;
    h.solver_failed = 100;
    h.tess_checks = 2000;
    h.tess_passes = 500;
    h.shaded_subpx = 600000;
    h.max_elems_in_tile = 17;
    h.depth_tests = 8;
    h.depth_tests_failed = 2;
    FrameSummary& t = h.summary;
    // Times are in nanoseconds and print as milliseconds, so 250 becomes 0.000250. The last two
    // lines use three decimals, which rounds 12345678 to 12.346. Cull Ops and Scratch Resolve Time
    // get no value here and are expected as zero.
    t.setup_frame_buff_ns = 1500000;
    t.prep_frame_ns = 250;
    t.geometry_ns = 2000000;
    t.coord_ops_ns = 1234567;
    t.prep_hulls_shaders_ns = 750000;
    t.remap_inds_ns = 10;
    t.elem_tile_overlap_ns = 3000000;
    t.cam_invert_ns = 400000;
    t.elem_loop_ns = 5000000;
    t.raster_loop_ns = 8000000;
    t.save_frame_ns = 1000000;
    t.active_frame_ns = 12345678;
    t.frame_latency_ns = 20000000;
    // Positive values 4, 1, 3 and 2 among ones the statistics leave out.
    ItersPlane iters({0, 4, 1, kNaN, 3, -2, 2, 0});
    // Sorted, the kept values are 1, 2, 3, 4: median 2.50, quartiles 1.50 and 3.50 from the halves
    // {1, 2} and {3, 4}. The distances from the median, sorted, are 0.5, 0.5, 1.5, 1.5, which
    // makes the MAD 1.00.
    stats.plane(StatsPlaneId::iters) = iters.plane;
    const std::string rule_eq(80, '='), rule_dash(80, '-');
    const std::string expected = rule_eq + "\n" +
                                 "SOFTWARE RASTER REPORT - FRAME 3\n" + rule_eq + "\n" +
                                 "\n"
                                 "--- GEOMETRY PIPELINE ---\n"
                                 "Total Elems in Mesh  = 200\n"
                                 "Elems after Crop     = 150\n"
                                 "Elems Cropped        = 50 (25.00%)\n"
                                 "\n"
                                 "--- SOLVER & TESSELLATION STATS ---\n"
                                 "Total Solver Calls      = 1000\n"
                                 "Avg Iters / Solver Call = 3.50\n"
                                 "Conv %             = 90.00%\n"
                                 "Diverged/Failed %       = 10.00%\n"
                                 "Solver Diverged/Failed  = 100\n"
                                 "Solver Coverage %       = 0.08%\n"
                                 "Tessellation Checks     = 2000\n"
                                 "Tessellation Coverage % = 0.16%\n"
                                 "Tessellation Pass %     = 25.00%\n" +
                                 rule_dash + "\n" +
                                 "Min Iterations          = 1\n"
                                 "Max Iterations          = 4\n"
                                 "Median Iterations       = 2.50\n"
                                 "Lower Quartile (Q1)     = 1.50\n"
                                 "Upper Quartile (Q3)     = 3.50\n"
                                 "Median Abs. Dev (MAD)   = 1.00\n"
                                 "\n"
                                 "--- TILING & RASTERIZATION ---\n"
                                 "Total Shaded Pixels     = 600000\n"
                                 "Max Elems in a Tile  = 17\n"
                                 "Total Depth Tests       = 8\n"
                                 "Depth Tests Failed      = 2 (25.00%)\n" +
                                 rule_dash + "\n" +
                                 "Vis Elems               = 150\n"
                                 "Total Elems             = 200\n"
                                 "Vis %                   = 75.00%\n"
                                 "Total SubPx             = 1228800\n"
                                 "Shaded SubPx            = 600000\n"
                                 "Shaded %                = 48.83%\n"
                                 "\n"
                                 "--- PIPELINE TIMINGS (User Summary) ---\n"
                                 "Setup Frame Buff      = 1.500000 ms\n"
                                 "Prep Frame              = 0.000250 ms\n"
                                 "Geometry Preparation    = 2.000000 ms\n"
                                 "  Coord Ops             = 1.234567 ms\n"
                                 "  Cull Ops              = 0.000000 ms\n"
                                 "  Prep Hulls Shaders    = 0.750000 ms\n"
                                 "  Remap Inds            = 0.000010 ms\n"
                                 "Elem/Tile Overlap       = 3.000000 ms\n"
                                 "Cam Invert Time         = 0.400000 ms\n"
                                 "Elem Loop Time          = 5.000000 ms\n"
                                 "Scratch Resolve Time    = 0.000000 ms\n"
                                 "Raster loop time        = 8.000000 ms\n"
                                 "Save Time               = 1.000000 ms\n" +
                                 rule_dash + "\n" +
                                 "ACTIVE FRAME TIME       = 12.346 ms\n"
                                 "FRAME LATENCY           = 20.000 ms\n" +
                                 rule_dash + "\n" +
                                 "MElem/second            = 0.04\n"
                                 "MPx/second              = 38.40\n"
                                 "MsubPx/second           = 153.60\n"
                                 "MOps/second             = 447.90\n" +
                                 rule_eq + "\n";
    // The expected rates match these sums: 307,200 pixels and 1,228,800 sub-pixels over the 8 ms
    // raster loop give 38.40 and 153.60, 200 elements over the 5 ms element loop give 0.04, and
    // 1,228,800 * 4.5 nodes over the 12.345678 ms active time gives 447.90.
    EXPECT_EQ(compose(stats, 3, camera(640, 480, 2), 4.5), expected);
}

TEST(FullStatsReport, ZeroDivisorsPrintZero) {
    // An empty record of an empty camera: every ratio has a zero divisor.
    FrameStats stats;
    stats.head.solver_failed = 3;  // failures without calls
    // The count itself must still print as 4; just the percentage beside it falls back to zero, as
    // no depth tests were made.
    stats.head.depth_tests_failed = 4;
    const std::string text = compose(stats, 0, camera(0, 0, 2), 6.0);
    // Conv % must read 0.00% as well, although 100% minus a failure share of zero would give 100%.
    // The first entry runs on into the next heading to pin the blank line between the sections.
    for (const char* line : {
             "Elems Cropped        = 0 (0.00%)\n\n--- SOLVER",
             "Avg Iters / Solver Call = 0.00\n",
             "Conv %             = 0.00%\n",
             "Diverged/Failed %       = 0.00%\n",
             "Solver Coverage %       = 0.00%\n",
             "Tessellation Coverage % = 0.00%\n",
             "Tessellation Pass %     = 0.00%\n",
             "Depth Tests Failed      = 4 (0.00%)\n",
             "Vis %                   = 0.00%\n",
             "Total SubPx             = 0\n",
             "Shaded %                = 0.00%\n",
             "MElem/second            = 0.00\n",
             "MPx/second              = 0.00\n",
             "MsubPx/second           = 0.00\n",
             "MOps/second             = 0.00\n",
         })
        EXPECT_NE(text.find(line), std::string::npos) << line;
    // NaN times fail the "> 0" guards as well.
    stats.head.summary.active_frame_ns = kNaN;
    // A negative time would turn the pixel rates negative if the guard merely tested for zero.
    stats.head.summary.raster_loop_ns = -5;
    // This camera has 16 pixels, so the dividends are no longer zero and the 0.00 rates can come
    // from the guards alone.
    const std::string nan_text = compose(stats, 0, camera(4, 4, 1), 6.0);
    EXPECT_NE(nan_text.find("MOps/second             = 0.00\n"), std::string::npos);
    EXPECT_NE(nan_text.find("MPx/second              = 0.00\n"), std::string::npos);
    // The guards cover the rates, not the times: the time line shows the NaN as it is.
    EXPECT_NE(nan_text.find("ACTIVE FRAME TIME       = nan ms\n"), std::string::npos);
}

// Each case writes its six values in the order min, max, median, Q1, Q3, MAD, and the loop joins
// them with the labels into the block the report must contain.
TEST(FullStatsReport, IterationBlock) {
    struct Case {
        const char* what;
        std::vector<double> values;
        const char* lines;  // the six statistics lines, or the text without a plane
    };
    // For an odd count the middle value belongs to the upper half: 1 to 5 splits into {1, 2} and
    // {3, 4, 5}, so Q1 is 1.50 and Q3 is 4.00. A single value therefore leaves the lower half
    // empty, which reads 0.00, while Q3 is the value itself. With 1, 3, 2000 the upper half {3,
    // 2000} gives 1001.50, and the distances 2, 0, 1997 give a MAD of 2.00.
    const Case cases[] = {
        {"four values", {1, 2, 3, 4}, "= 1\n= 4\n= 2.50\n= 1.50\n= 3.50\n= 1.00\n"},
        {"five values, unsorted", {5, 1, 4, 2, 3}, "= 1\n= 5\n= 3.00\n= 1.50\n= 4.00\n= 1.00\n"},
        {"one value", {0, 7, 0}, "= 7\n= 7\n= 7.00\n= 0.00\n= 7.00\n= 0.00\n"},
        {"no positive value", {0, -1, kNaN, -kNaN}, "= 0\n= 0\n= 0.00\n= 0.00\n= 0.00\n= 0.00\n"},
        {"an empty plane", {}, "= 0\n= 0\n= 0.00\n= 0.00\n= 0.00\n= 0.00\n"},
        // Fractions are sorted; min and max print their shortest digits.
        {"fractions", {2.5, 0.5, 1e-12}, "= 0.000000000001\n= 2.5\n= 0.50\n= 0.00\n= 1.50\n= 0.50\n"},
        // A whole count beyond the counted range.
        {"a large count", {2000, 1, 3}, "= 1\n= 2000\n= 3.00\n= 1.00\n= 1001.50\n= 2.00\n"},
        // A fraction among whole counts after the first ones were counted.
        {"counts then a fraction", {1, 1, 2, 2.5}, "= 1\n= 2.5\n= 1.50\n= 1.00\n= 2.25\n= 0.50\n"},
    };
    // Same order as the values in Case::lines, padded to the report's column width of 24
    // characters; both must change together with the report's labels.
    const char* labels[6] = {"Min Iterations          ", "Max Iterations          ",
                             "Median Iterations       ", "Lower Quartile (Q1)     ",
                             "Upper Quartile (Q3)     ", "Median Abs. Dev (MAD)   "};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FrameStats stats;
        ItersPlane iters(c.values);
        stats.plane(StatsPlaneId::iters) = iters.plane;
        const std::string text = compose(stats, 0, camera(2, 2, 1), 3);
        std::string block;
        std::string values = c.lines;
        for (const char* label : labels) {
            // Takes one line off the front of values per label, newline included. A case with
            // fewer than six lines would make eol + 1 wrap to 0, adding a bare label that the
            // report cannot match.
            const std::size_t eol = values.find('\n');
            block += label + values.substr(0, eol + 1);
            values.erase(0, eol + 1);
        }
        // Ending on the next heading proves that nothing follows the MAD line but one blank line;
        // the dashed rule in front of the block does the same for its start.
        block += "\n--- TILING & RASTERIZATION ---\n";
        EXPECT_NE(text.find(std::string(80, '-') + "\n" + block), std::string::npos) << text;
    }
    // A FrameStats as constructed, with no iters plane set, must give one line of text in place of
    // the six, which differs from a plane that is present but holds no positive value.
    FrameStats off;
    const std::string text = compose(off, 0, camera(2, 2, 1), 3);
    EXPECT_NE(text.find(std::string(80, '-') + "\nNo iter map data available.\n\n--- TILING & RASTERIZATION ---\n"),
              std::string::npos)
        << text;
}

// The statistics computed straight from their definition.
IterationStats directStats(const std::vector<double>& plane) {
    // The test v > 0 drops zeros, negative values and NaN alike, since a comparison with NaN is
    // false. It also keeps NaN away from the sort, whose ordering it would break.
    std::vector<double> a;
    for (double v : plane)
        if (v > 0) a.push_back(v);
    IterationStats s;
    if (a.empty()) return s;
    std::sort(a.begin(), a.end());
    // Median of the sorted range [lo, hi): the middle value for an odd count, the mean of the two
    // middle ones for an even count, and 0 for an empty range, which is what Q1 becomes when a
    // single value was kept.
    const auto median = [](const std::vector<double>& r, std::size_t lo, std::size_t hi) {
        const std::size_t k = hi - lo;
        if (k == 0) return 0.0;
        return k % 2 ? r[lo + k / 2] : (r[lo + k / 2 - 1] + r[lo + k / 2]) * 0.5;
    };
    s.min = a.front();
    s.max = a.back();
    s.median = median(a, 0, a.size());
    // Both quartiles split at size / 2 rounded down, so the ranges neither overlap nor leave a
    // gap: five values give [0, 2) and [2, 5).
    s.q1 = median(a, 0, a.size() / 2);
    s.q3 = median(a, a.size() / 2, a.size());
    std::vector<double> d;
    for (double v : a) d.push_back(std::fabs(v - s.median));
    // The distances need a sort of their own, because ascending values do not give ascending
    // distances: 1, 2, 3, 4 around 2.5 gives 1.5, 0.5, 0.5, 1.5.
    std::sort(d.begin(), d.end());
    s.mad = median(d, 0, d.size());
    return s;
}

TEST(IterationStats, CountedAndSortedFormsAgreeWithTheDefinition) {
    // The fixed seed gives the same planes on each run, so a failure can be repeated.
    std::mt19937_64 rng(7);
    struct Case {
        const char* what;
        std::size_t size;
        bool fractions;
    };
    for (const Case& c : {Case{"whole counts, odd size", 30001, false}, Case{"whole counts, even size", 40000, false},
                          Case{"fractions", 30001, true}, Case{"fractions, even size", 40000, true}}) {
        SCOPED_TRACE(c.what);
        std::vector<double> plane(c.size);
        for (double& v : plane) {
            const double r = static_cast<double>(rng() % 12) - 1.0;  // -1 to 10
            // The added part runs from 0 to 999 / 997, slightly above 1, and is rarely whole,
            // which brings in the fractions that the report's cases describe as sorted rather than
            // counted.
            v = c.fractions ? r + static_cast<double>(rng() % 1000) / 997.0 : r;
        }
        // Set after the fill, which would overwrite it. Both computations have to skip this cell.
        plane[5] = kNaN;
        IterationStats got;
        NdArray view;
        ASSERT_EQ(makeNdView(plane.data(), {1, plane.size()}, &view), Err::Ok);
        ASSERT_EQ(iterationStats(view, &got), Err::Ok);
        const IterationStats want = directStats(plane);
        // The comparisons are exact, without a tolerance, so iterationStats must round its
        // midpoints just as directStats does, in the counted form too.
        EXPECT_EQ(got.min, want.min);
        EXPECT_EQ(got.max, want.max);
        EXPECT_EQ(got.median, want.median);
        EXPECT_EQ(got.q1, want.q1);
        EXPECT_EQ(got.q3, want.q3);
        EXPECT_EQ(got.mad, want.mad);
    }
}

}  // namespace
}  // namespace kavri
