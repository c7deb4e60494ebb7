/*
 * Writes one CSV row per sub-pixel sample from the solver's statistics planes. The planes are
 * first resolved to one data pointer per column, null where the frame lacks the plane, and only
 * then is the file opened. The row loop walks all planes with a single index, skips samples
 * without solver activity and fills absent columns with fixed text from the column table.
 */
#include "output/solver_csv.h"

#include <charconv>
#include <cstring>

#include "core/format.h"
#include "core/numconv.h"
#include "output/file_writer.h"
#include "output/stats_files.h"

namespace kavri {

namespace {

// The position is the status code, so code 4 reads "fail_dom". Reordering the names changes the
// meaning of the output.
constexpr std::string_view kStatusNames[9] = {
    "conv_resid",         "conv_step",          "conv_stagnated",    "conv_two_cycle", "fail_dom",
    "fail_iter_lim",      "fail_near_singular", "fail_invalid_state", "fail_invalid_step",
};

// Columns 3 to 18 in table order: the plane each shows and what it reads
// when the frame lacks that plane.
struct SolverColumn {
    StatsPlaneId plane;
    std::string_view absent;
};

// The order must stay in step with kSolverCsvHeader, which is written separately. The row loop
// puts x and y before these columns.
constexpr SolverColumn kColumns[] = {
    {StatsPlaneId::iters, "nan"},         {StatsPlaneId::conv, "nan"},
    {StatsPlaneId::solver_status, "unknown"},
    {StatsPlaneId::pre_dom_conv, "0"},    {StatsPlaneId::hit_iter_lim, "0"},
    {StatsPlaneId::resid_x, "nan"},       {StatsPlaneId::resid_y, "nan"},
    {StatsPlaneId::interp_w, "nan"},      {StatsPlaneId::resid_mag, "nan"},
    {StatsPlaneId::norm_resid_mag, "nan"}, {StatsPlaneId::jac_det, "nan"},
    {StatsPlaneId::xi, "nan"},            {StatsPlaneId::eta, "nan"},
    {StatsPlaneId::dom_violation, "nan"}, {StatsPlaneId::earlyout, "nan"},
    {StatsPlaneId::inv_z, "nan"},
};
constexpr std::size_t kColumnCount = sizeof kColumns / sizeof kColumns[0];

}  // namespace

std::string_view solverStatusName(double code) noexcept {
    // The negated test also catches NaN, for which both comparisons are false, and keeps the index
    // inside the nine names.
    if (!(code >= 0.0 && code < 9.0)) return "unknown";
    return kStatusNames[f64ToI64(code)];
}

// These three planes decide which rows are written, so they are required; any other plane may be
// missing.
bool solverCsvPlanesPresent(const FrameStats& stats) noexcept {
    return stats.plane(StatsPlaneId::iters).enabled && stats.plane(StatsPlaneId::conv).enabled &&
           stats.plane(StatsPlaneId::earlyout).enabled;
}

Err writeSolverCsv(const DirHandle& dir, std::uint64_t camera_index, std::uint64_t frame_index,
                   const FrameStats& stats, const RenderCamera& camera) noexcept {
    if (!dir.present || !solverCsvPlanesPresent(stats)) return Err::Unexpected;
    const std::uint64_t n = camera.sub_sample;
    // Widened to 64 bits before multiplying so that large images do not overflow. 640 pixels with
    // a sub_sample of 2 give 1280 columns.
    const std::uint64_t rows = std::uint64_t{camera.pixels_y} * n, cols = std::uint64_t{camera.pixels_x} * n;
    // Every column's values, or null for a plane the frame lacks; all share
    // the row length cols.
    const double* src[kColumnCount];
    for (std::size_t c = 0; c < kColumnCount; ++c) {
        const StatsPlane& p = stats.plane(kColumns[c].plane);
        src[c] = nullptr;
        if (!p.enabled) continue;
        NdArray view;
        KAVRI_TRY(statsPlaneImage(p, 1, rows, cols, &view));
        src[c] = view.data;
    }
    const double* iters = stats.plane(StatsPlaneId::iters).map.data;
    const double* conv = stats.plane(StatsPlaneId::conv).map.data;
    const double* earlyout = stats.plane(StatsPlaneId::earlyout).map.data;

    StatsFileName name;
    KAVRI_TRY(composeStatsFileName("diag_cam", camera_index, frame_index, "_solver.csv", &name));
    AtomicFile file;
    KAVRI_TRY(file.open(dir.fd, name.view()));
    FileWriter out(file);
    out.putText(kSolverCsvHeader);
    out.putByte('\n');
    for (std::uint64_t y = 0; y < rows; ++y) {
        for (std::uint64_t x = 0; x < cols; ++x) {
            // One index serves every plane, row by row. A sample with iters 0, earlyout 0 and conv
            // 1 is kept, since all three must be at or below zero to skip it.
            const std::uint64_t i = y * cols + x;
            // Ordered comparisons: a NaN in any of the three keeps the row.
            if (iters[i] <= 0.0 && earlyout[i] <= 0.0 && conv[i] <= 0.0) continue;
            // Coordinates count sub-pixels, not pixels: with a sub_sample of 2, x = 5 lies in
            // pixel 2.
            out.putUint(x);
            out.putByte(',');
            out.putUint(y);
            for (std::size_t c = 0; c < kColumnCount; ++c) {
                // Room for the comma and the longest number. The copies below have no bound check
                // of their own, so each status name and absent text must also fit in
                // kMaxShortestChars.
                char* p = out.room(kMaxShortestChars + 1);
                p[0] = ',';
                std::size_t len = 1;
                if (!src[c]) {
                    std::memcpy(p + len, kColumns[c].absent.data(), kColumns[c].absent.size());
                    len += kColumns[c].absent.size();
                } else if (kColumns[c].plane == StatsPlaneId::solver_status) {
                    const std::string_view s = solverStatusName(src[c][i]);
                    std::memcpy(p + len, s.data(), s.size());
                    len += s.size();
                } else {
                    len += formatShortest(p + len, src[c][i]);
                }
                // Commits only the bytes used, not the whole reservation.
                out.advance(len);
            }
            out.putByte('\n');
        }
    }
    // The put calls above yield no checked result, so this return value is what tells the caller
    // whether the writing succeeded.
    return finishFile(out, file);
}

}  // namespace kavri
