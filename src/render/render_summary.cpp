/*
 * Turns a finished render's clock readings, cameras and configuration into a short text report.
 * Times are derived first, then job and pixel totals, and the lines go out in a fixed order
 * between double rules. Tile and stripe lines depend on the buffer mode.
 */
#include "render/render_summary.h"

#include <string>

#include "core/format.h"
#include "output/report_rules.h"

namespace kavri {

namespace {

constexpr std::size_t kLabelWidth = 24;  // then "= "

Err writeLine(TextWriter& w, std::string_view label, std::string_view value, std::string_view unit) noexcept {
    std::string line;
    appendReportLine(line, label, kLabelWidth, value, unit);
    return w.write(line);
}

Err writeMs(TextWriter& w, std::string_view label, double v, std::string_view unit = " ms") noexcept {
    std::string s;
    appendFixed(s, v, 3);
    return writeLine(w, label, s, unit);
}

}  // namespace

Err writeRenderSummary(TextWriter& w, const RenderConfig& cfg, const RenderCamera* cameras,
                       std::uint64_t camera_count, std::uint64_t max_frames, const RenderTimes& t) noexcept {
    KAVRI_TRY(writeRuleDouble(w));
    KAVRI_TRY(w.write("KAVRI RASTER RENDER SUMMARY\n"));
    KAVRI_TRY(writeRuleDouble(w));
    KAVRI_TRY(writeLine(w, "Buffer Mode", bufferModeName(cfg.buffer_mode), ""));
    if (cfg.buffer_mode != BufferMode::tile_local) {
        // The tile edge cut down to whole pixels of the first camera (a
        // factor of 1 when there is no camera).
        const std::uint64_t n = camera_count > 0 && cameras[0].sub_sample > 0 ? cameras[0].sub_sample : 1;
        const std::uint64_t tile = cfg.globalSubpxTileEdge();
        std::string s;
        // Integer division drops the partial pixel: a tile of 100 with n = 8 prints 96.
        appendUint(s, (tile / n) * n);
        KAVRI_TRY(writeLine(w, "Global Raster Tile", s, " subpx"));
    }
    if (cfg.buffer_mode == BufferMode::global_subpx_stripe) {
        std::string s;
        appendUint(s, cfg.globalSubpxStripeHeight());
        KAVRI_TRY(writeLine(w, "Global Stripe Height", s, " subpx"));
    }
    const double setup_ms = static_cast<double>(t.setup_end_ns - t.call_start_ns) / 1e6;
    const double dispatch_ms = static_cast<double>(t.dispatch_end_ns - t.dispatch_start_ns) / 1e6;
    // Runs from the call's start, so the average and the throughput below include setup as well as
    // dispatch.
    const double total_ns = static_cast<double>(t.dispatch_end_ns - t.call_start_ns);
    const double total_ms = total_ns / 1e6;
    std::uint64_t jobs;
    // A job is one camera in one frame; a product too large for 64 bits is capped instead of
    // wrapping to a small count.
    if (mulOverflow(max_frames, camera_count, &jobs)) jobs = UINT64_MAX;
    // An average over zero jobs is printed as 0.
    const double avg_ms = jobs > 0 ? total_ms / static_cast<double>(jobs) : 0.0;
    // Pixels of one frame summed over the cameras, which may differ in size; the frame count is
    // multiplied in afterwards.
    std::uint64_t pixels = 0;
    for (std::uint64_t c = 0; c < camera_count; ++c)
        pixels += static_cast<std::uint64_t>(cameras[c].pixels_x) * cameras[c].pixels_y;
    std::uint64_t total_pixels;
    if (mulOverflow(pixels, max_frames, &total_pixels)) total_pixels = UINT64_MAX;
    const double secs = total_ns / 1e9;
    // Two cameras of 1000 x 500 over 10 frames make 10,000,000 pixels; in 2 s that is 5 MPx/s, and
    // 2000 ms over 20 jobs averages 100 ms. A zero or negative time prints 0.
    const double mpx = secs > 0 ? static_cast<double>(total_pixels) / (secs * 1e6) : 0.0;
    KAVRI_TRY(writeMs(w, "Setup Time", setup_ms));
    KAVRI_TRY(writeMs(w, "Dispatch Time", dispatch_ms));
    KAVRI_TRY(writeMs(w, "Total Render Time", total_ms));
    KAVRI_TRY(writeMs(w, "Avg. Frame Time", avg_ms));
    KAVRI_TRY(writeMs(w, "Avg. Frame Throughput", mpx, " MPx/s"));
    KAVRI_TRY(writeRuleDouble(w));
    return w.flush();
}

}  // namespace kavri
