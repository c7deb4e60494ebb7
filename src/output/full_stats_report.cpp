/*
 * Builds the complete statistics text of one frame in memory; the caller decides where it is
 * written. composeFullStatsReport first reduces the iteration plane to six numbers, then lets
 * composeReport append the sections in a fixed order to one string. The reduction counts whole
 * values and falls back to sorting for other data, and both routes read ranks through a callable,
 * so they share the same median and quartile code. Scratch lists report allocation failure through
 * Err, while growth of the string throws and is turned into an Err at the outer function.
 */
#include "output/full_stats_report.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "core/alloc.h"
#include "core/format.h"
#include "core/numconv.h"
#include "output/report_rules.h"

namespace kavri {

namespace {

// Median of the run [lo, hi) of ascending values read through `at`; 0 for an
// empty run.
template <class At>
double medianOfRun(const At& at, std::uint64_t lo, std::uint64_t hi) noexcept {
    // Length 3 from lo = 0 reads rank 1; for the four values 1, 2, 4, 9 ranks 1 and 2 are averaged
    // to 3.
    const std::uint64_t k = hi - lo;
    if (k == 0) return 0.0;
    if (k % 2 == 1) return at(lo + k / 2);
    return (at(lo + k / 2 - 1) + at(lo + k / 2)) * 0.5;
}

// Everything but the MAD, from n >= 1 ascending values.
template <class At>
void orderStats(const At& at, std::uint64_t n, IterationStats* s) noexcept {
    s->min = at(0);
    s->max = at(n - 1);
    s->median = medianOfRun(at, 0, n);
    // With an odd n the middle rank belongs to the upper half only: n = 5 gives Q1 from ranks 0
    // and 1 and Q3 from ranks 2 to 4. For n = 1 the lower half is empty, so Q1 is 0 while Q3 is
    // the value itself.
    s->q1 = medianOfRun(at, 0, n / 2);
    s->q3 = medianOfRun(at, n / 2, n);
}

// Distinct values in ascending order with how often each occurs: the value
// at rank i of the sorted list they stand for.
struct Runs {
    // Both arrays are borrowed and must outlive the object.
    const double* value;
    const std::uint64_t* count;
    std::size_t size;
    double operator()(std::uint64_t i) const noexcept {
        // Walks the runs, taking each count off the rank until it falls inside one. With values
        // {2, 5} and counts {3, 4}, rank 4 becomes 1 after the first run and yields 5. The last
        // run is returned without a test, so size must be at least 1 and i below the sum of the
        // counts.
        for (std::size_t k = 0; k + 1 < size; ++k) {
            if (i < count[k]) return value[k];
            i -= count[k];
        }
        return value[size - 1];
    }
};

// The counted form: every positive value is a whole number up to
// kCountedIterations. The deviations of a value's copies are equal, so the
// sorted deviation list is the distinct deviations, sorted, each repeated.
struct CountedIterations {
    // Indexed by the value itself. Slot 0 stays unused because the smallest positive whole number
    // is 1. The arrays below are filled only up to the number of distinct values.
    std::uint64_t counts[kCountedIterations + 1] = {};
    double value[kCountedIterations];
    std::uint64_t count[kCountedIterations];
    double dev_value[kCountedIterations];
    std::uint64_t dev_count[kCountedIterations];
    std::uint64_t dev_order[kCountedIterations];

    // False when a positive value is not a whole count in range.
    bool collect(const double* p, std::uint64_t n) noexcept {
        for (std::uint64_t i = 0; i < n; ++i) {
            const double v = p[i];
            // Written as a negation so that NaN is skipped together with zeros and negatives.
            if (!(v > 0.0)) continue;
            // The range test comes before the conversion to an index: it turns away infinity and
            // keeps the index within counts. A value such as 2.5 fails the floor test.
            if (!(v <= static_cast<double>(kCountedIterations)) || v != std::floor(v)) return false;
            ++counts[f64ToI64(v)];
        }
        return true;
    }

    // Needs a collect that returned true. For the values 1, 1, 2, 6 the runs are 1 twice, 2 once
    // and 6 once; the median is 1.5, the deviations are 0.5 three times and 4.5 once, and the MAD
    // is 0.5.
    void stats(IterationStats* s) noexcept {
        std::size_t runs = 0;
        std::uint64_t n = 0;
        for (std::uint64_t v = 1; v <= kCountedIterations; ++v) {
            if (counts[v] == 0) continue;
            value[runs] = static_cast<double>(v);
            count[runs] = counts[v];
            n += counts[v];
            ++runs;
        }
        // Leaves *s as it is, which relies on iterationStats having zeroed it.
        if (n == 0) return;
        const Runs a{value, count, runs};
        orderStats(a, n, s);
        for (std::size_t k = 0; k < runs; ++k) dev_order[k] = k;
        const double median = s->median;
        // Sorts run indices, at most kCountedIterations of them, however many samples the plane
        // has. Runs with equal deviations may land in either order, since the expanded list is the
        // same.
        std::sort(dev_order, dev_order + runs, [&](std::uint64_t x, std::uint64_t y) {
            return std::fabs(value[x] - median) < std::fabs(value[y] - median);
        });
        // Each count travels with its deviation, so the new runs still stand for n ranks.
        for (std::size_t k = 0; k < runs; ++k) {
            dev_value[k] = std::fabs(value[dev_order[k]] - median);
            dev_count[k] = count[dev_order[k]];
        }
        s->mad = medianOfRun(Runs{dev_value, dev_count, runs}, 0, n);
    }
};

// The sorted form, for planes holding fractions or very large counts.
Err sortedIterationStats(const double* p, std::uint64_t count, IterationStats* s) noexcept {
    // This pass sizes the lists exactly; the copy below must use the same test or it would not
    // fill them to n.
    std::uint64_t n = 0;
    for (std::uint64_t i = 0; i < count; ++i) n += p[i] > 0.0 ? 1 : 0;
    if (n == 0) return Err::Ok;
    double* a = nullptr;
    double* d = nullptr;
    KAVRI_TRY(allocArray(gpa(), n, &a));
    if (const Err e = allocArray(gpa(), n, &d); e != Err::Ok) {
        // Nothing else owns the first list, so it has to be released before this early return.
        freeArray(gpa(), a, n);
        return e;
    }
    std::uint64_t k = 0;
    for (std::uint64_t i = 0; i < count; ++i)
        if (p[i] > 0.0) a[k++] = p[i];
    // NaN never reaches the sort, which needs a consistent ordering, because the positive test has
    // dropped it.
    std::sort(a, a + n);
    const auto at = [a](std::uint64_t i) { return a[i]; };
    orderStats(at, n, s);
    for (std::uint64_t i = 0; i < n; ++i) d[i] = std::fabs(a[i] - s->median);
    // Around the median the deviations fall and then rise again, so they need a sort of their own.
    std::sort(d, d + n);
    s->mad = medianOfRun([d](std::uint64_t i) { return d[i]; }, 0, n);
    freeArray(gpa(), a, n);
    freeArray(gpa(), d, n);
    return Err::Ok;
}

// Label field widths of the report, "= " not counted.
constexpr std::size_t kNarrow = 21, kSetup = 22, kConv = 19, kWide = 24;

// Appends to the caller's string by reference, so its lines and the text composeReport adds
// directly appear in call order.
struct Composer {
    std::string& s;

    void line(std::string_view label, std::size_t width, std::string_view value, std::string_view unit) {
        appendReportLine(s, label, width, value, unit);
    }
    void uintLine(std::string_view label, std::size_t width, std::uint64_t v) {
        std::string t;
        appendUint(t, v);
        line(label, width, t, "");
    }
    void fixedLine(std::string_view label, std::size_t width, double v, int decimals, std::string_view unit = "") {
        std::string t;
        appendFixed(t, v, decimals);
        line(label, width, t, unit);
    }
    void shortestLine(std::string_view label, std::size_t width, double v) {
        std::string t;
        appendShortest(t, v);
        line(label, width, t, "");
    }
    // "count (percent%)"
    void countLine(std::string_view label, std::size_t width, std::uint64_t count, double percent) {
        std::string t;
        appendUint(t, count);
        t += " (";
        appendFixed(t, percent, 2);
        // The closing bracket is passed as the unit; the value text ends right after the number.
        line(label, width, t, "%)");
    }
    void rule(char c) { appendRule(s, c); }
};

// a / b, 0 unless b > 0 (false for NaN).
double ratio(double a, double b) noexcept { return b > 0.0 ? a / b : 0.0; }
// 100 * part / whole, 0 when whole is 0.
double percent(std::uint64_t part, std::uint64_t whole) noexcept {
    // Converts before multiplying, so 100 * part cannot wrap in integers; 1 of 8 gives 12.5.
    return whole == 0 ? 0.0 : 100.0 * static_cast<double>(part) / static_cast<double>(whole);
}

// Appends only, and may throw std::bad_alloc, which the caller must catch.
void composeReport(const FrameStats& stats, std::uint64_t frame_index, const RenderCamera& camera,
                   double mean_nodes_per_element, const IterationStats* iters, std::string& out) {
    const FrameStatsHead& h = stats.head;
    const FrameSummary& t = h.summary;
    // Held as doubles so the products below cannot wrap. A 1920 x 1080 image with n = 2 has P =
    // 2073600 pixels and S = 8294400 sub-pixels.
    const double W = camera.pixels_x, H = camera.pixels_y, n = camera.sub_sample;
    const double P = W * H;
    const double S = P * n * n;
    const double geometry_s = (t.geometry_ns + t.elem_tile_overlap_ns) / 1e9;
    const double raster_s = t.raster_loop_ns / 1e9;
    const double active_s = t.active_frame_ns / 1e9;

    Composer c{out};
    c.rule('=');
    out += "SOFTWARE RASTER REPORT - FRAME ";
    appendUint(out, frame_index);
    out += '\n';
    c.rule('=');
    out += "\n--- GEOMETRY PIPELINE ---\n";
    c.uintLine("Total Elems in Mesh", kNarrow, h.total_elems);
    c.uintLine("Elems after Crop", kNarrow, h.vis_elems);
    // An unsigned difference: it holds only while vis_elems does not exceed total_elems.
    const std::uint64_t cropped = h.total_elems - h.vis_elems;
    c.countLine("Elems Cropped", kNarrow, cropped, percent(cropped, h.total_elems));
    out += "\n--- SOLVER & TESSELLATION STATS ---\n";
    c.uintLine("Total Solver Calls", kWide, h.solver_calls);
    c.fixedLine("Avg Iters / Solver Call", kWide,
                h.solver_calls == 0 ? 0.0 : static_cast<double>(h.solver_iters) / static_cast<double>(h.solver_calls),
                2);
    c.fixedLine("Conv %", kConv, percent(h.solver_calls - h.solver_failed, h.solver_calls), 2, "%");
    c.fixedLine("Diverged/Failed %", kWide, percent(h.solver_failed, h.solver_calls), 2, "%");
    c.uintLine("Solver Diverged/Failed", kWide, h.solver_failed);
    c.fixedLine("Solver Coverage %", kWide, ratio(100.0 * static_cast<double>(h.solver_calls), S), 2, "%");
    c.uintLine("Tessellation Checks", kWide, h.tess_checks);
    c.fixedLine("Tessellation Coverage %", kWide, ratio(100.0 * static_cast<double>(h.tess_checks), S), 2, "%");
    c.fixedLine("Tessellation Pass %", kWide, percent(h.tess_passes, h.tess_checks), 2, "%");
    c.rule('-');
    // Null means the plane was not enabled. An enabled plane without positive values still prints
    // its rows, all zero.
    if (!iters) {
        out += "No iter map data available.\n\n";
    } else {
        c.shortestLine("Min Iterations", kWide, iters->min);
        c.shortestLine("Max Iterations", kWide, iters->max);
        c.fixedLine("Median Iterations", kWide, iters->median, 2);
        c.fixedLine("Lower Quartile (Q1)", kWide, iters->q1, 2);
        c.fixedLine("Upper Quartile (Q3)", kWide, iters->q3, 2);
        c.fixedLine("Median Abs. Dev (MAD)", kWide, iters->mad, 2);
        out += '\n';
    }
    out += "--- TILING & RASTERIZATION ---\n";
    c.uintLine("Total Shaded Pixels", kWide, h.shaded_subpx);
    c.uintLine("Max Elems in a Tile", kNarrow, h.max_elems_in_tile);
    c.uintLine("Total Depth Tests", kWide, h.depth_tests);
    c.countLine("Depth Tests Failed", kWide, h.depth_tests_failed, percent(h.depth_tests_failed, h.depth_tests));
    c.rule('-');
    c.uintLine("Vis Elems", kWide, h.vis_elems);
    c.uintLine("Total Elems", kWide, h.total_elems);
    c.fixedLine("Vis %", kWide, percent(h.vis_elems, h.total_elems), 2, "%");
    c.fixedLine("Total SubPx", kWide, S, 0);
    c.fixedLine("Shaded SubPx", kWide, static_cast<double>(h.shaded_subpx), 0);
    c.fixedLine("Shaded %", kWide, ratio(100.0 * static_cast<double>(h.shaded_subpx), S), 2, "%");
    out += "\n--- PIPELINE TIMINGS (User Summary) ---\n";
    // Each row names its phase by a pointer to member, so one loop prints them all; leading spaces
    // in a label indent a sub-phase.
    struct Timing {
        std::string_view label;
        std::size_t width;
        double FrameSummary::* ns;
    };
    static constexpr Timing kTimings[] = {
        {"Setup Frame Buff", kSetup, &FrameSummary::setup_frame_buff_ns},
        {"Prep Frame", kWide, &FrameSummary::prep_frame_ns},
        {"Geometry Preparation", kWide, &FrameSummary::geometry_ns},
        {"  Coord Ops", kWide, &FrameSummary::coord_ops_ns},
        {"  Cull Ops", kWide, &FrameSummary::cull_ops_ns},
        {"  Prep Hulls Shaders", kWide, &FrameSummary::prep_hulls_shaders_ns},
        {"  Remap Inds", kWide, &FrameSummary::remap_inds_ns},
        {"Elem/Tile Overlap", kWide, &FrameSummary::elem_tile_overlap_ns},
        {"Cam Invert Time", kWide, &FrameSummary::cam_invert_ns},
        {"Elem Loop Time", kWide, &FrameSummary::elem_loop_ns},
        {"Scratch Resolve Time", kWide, &FrameSummary::scratch_resolve_ns},
        {"Raster loop time", kWide, &FrameSummary::raster_loop_ns},
        {"Save Time", kWide, &FrameSummary::save_frame_ns},
    };
    // Nanoseconds to milliseconds; six decimals keep single nanoseconds visible, 1234567 ns
    // printing as 1.234567.
    for (const Timing& row : kTimings) c.fixedLine(row.label, row.width, t.*row.ns * 1e-6, 6, " ms");
    c.rule('-');
    c.fixedLine("ACTIVE FRAME TIME", kWide, t.active_frame_ns / 1e6, 3, " ms");
    c.fixedLine("FRAME LATENCY", kWide, t.frame_latency_ns / 1e6, 3, " ms");
    c.rule('-');
    // Seconds times 1e6 as divisor gives millions per second: 2000000 elements in 0.5 s print as
    // 4.00. A phase with no recorded time prints 0 through ratio instead of dividing by zero.
    c.fixedLine("MElem/second", kWide, ratio(static_cast<double>(h.total_elems), geometry_s * 1e6), 2);
    c.fixedLine("MPx/second", kWide, ratio(P, raster_s * 1e6), 2);
    c.fixedLine("MsubPx/second", kWide, ratio(S, raster_s * 1e6), 2);
    c.fixedLine("MOps/second", kWide, ratio(S * mean_nodes_per_element, active_s * 1e6), 2);
    c.rule('=');
}

}  // namespace

Err iterationStats(const NdArray& iters, IterationStats* out) noexcept {
    *out = IterationStats{};
    if (iters.count == 0) return Err::Ok;
    if (!iters.data) return Err::Unexpected;
    // The tables take about 48 KiB, so they live on the heap rather than the stack.
    CountedIterations* counted = nullptr;
    KAVRI_TRY(allocArray(gpa(), 1, &counted));
    // Runs the initialiser that zeroes counts, which collect only increments.
    new (counted) CountedIterations();
    Err e = Err::Ok;
    // When collect gives up midway its partial counts are ignored, and the sorted form starts
    // again from the plane.
    if (counted->collect(iters.data, iters.count)) counted->stats(out);
    else e = sortedIterationStats(iters.data, iters.count, out);
    freeArray(gpa(), counted, 1);
    return e;
}

// The iteration statistics come first, so a failure there leaves *out untouched; running out of
// memory later can leave it partly composed.
Err composeFullStatsReport(const FrameStats& stats, std::uint64_t frame_index, const RenderCamera& camera,
                           double mean_nodes_per_element, std::string* out) noexcept {
    IterationStats iters;
    const StatsPlane& plane = stats.plane(StatsPlaneId::iters);
    if (plane.enabled) KAVRI_TRY(iterationStats(plane.map, &iters));
    try {
        out->clear();
        out->reserve(4096);
        composeReport(stats, frame_index, camera, mean_nodes_per_element, plane.enabled ? &iters : nullptr, *out);
    } catch (const std::bad_alloc&) {
        return Err::OutOfMemory;
    }
    return Err::Ok;
}

}  // namespace kavri
