// The statistics files of one full-statistics frame: 1024 x 768 pixels at
// 2 x 2 sub-pixels, every diagnostic switch and the solver table on, an
// object covering about half of the frame, written into a memory file
// system; next to it, in the same run, writeImageFile writing one csv of
// the same number of bytes. Rates are bytes of the files per second of wall
// time; the target is the statistics files within 1.5 times the csv's time
// per byte.
#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_out_dir.h"
#include "output/full_stats_outputs.h"
#include "output/image_file.h"
#include "stats_planes.h"

namespace kavri {
namespace {

constexpr std::uint32_t kW = 1024, kH = 768, kN = 2;
constexpr std::uint16_t kTile = 32;

// The frame's statistics as a render leaves them: inside an ellipse every
// sub-pixel was solved (whole iteration counts, full-precision coordinates,
// tiny residuals), outside the planes keep their starting values.
struct StatsFixture {
    RenderConfig cfg;
    RenderCamera cam;
    FrameStats stats;
    bool ok = false;

    StatsFixture() {
        cfg.report_mode = ReportMode::full_stats;
        cfg.tile_size_override = {true, kTile};
        cfg.diag_iters = cfg.diag_xi = cfg.diag_eta = cfg.diag_conv = cfg.diag_jac_det = true;
        cfg.diag_tile_timing = cfg.diag_tile_density = cfg.diag_tile_occupancy = true;
        cfg.diag_inv_z = cfg.diag_earlyout = cfg.diag_occupancy = cfg.diag_normals = true;
        cfg.diag_solver_csv = true;
        cam.pixels_x = kW;
        cam.pixels_y = kH;
        cam.sub_sample = kN;
        if (test::createFramePlanes(cfg, cam, &stats) != Err::Ok) return;
        const std::uint64_t cols = std::uint64_t{kW} * kN, rows = std::uint64_t{kH} * kN;
        const auto set = [&](StatsPlaneId id, std::uint64_t i, double v) { stats.plane(id).map.data[i] = v; };
        for (std::uint64_t y = 0; y < rows; ++y) {
            for (std::uint64_t x = 0; x < cols; ++x) {
                const double u = (static_cast<double>(x) + 0.5) / static_cast<double>(cols) * 2.0 - 1.0;
                const double v = (static_cast<double>(y) + 0.5) / static_cast<double>(rows) * 2.0 - 1.0;
                if (u * u + v * v > 0.64) continue;
                const std::uint64_t i = y * cols + x;
                const double xi = std::sin(3.0 * u), eta = std::cos(2.0 * v) - 0.5;
                set(StatsPlaneId::iters, i, static_cast<double>(2 + (x + y) % 4));
                set(StatsPlaneId::conv, i, 1);
                set(StatsPlaneId::solver_status, i, 0);
                set(StatsPlaneId::pre_dom_conv, i, 1);
                set(StatsPlaneId::xi, i, xi);
                set(StatsPlaneId::eta, i, eta);
                set(StatsPlaneId::jac_det, i, 1e-3 * (1.5 + xi * eta));
                set(StatsPlaneId::resid_x, i, 1e-13 * xi);
                set(StatsPlaneId::resid_y, i, -3e-14 * eta);
                set(StatsPlaneId::interp_w, i, 2.0 + 0.1 * u * v);
                set(StatsPlaneId::resid_mag, i, std::hypot(1e-13 * xi, 3e-14 * eta));
                set(StatsPlaneId::norm_resid_mag, i, std::hypot(1e-13 * xi, 3e-14 * eta) / (2.0 + 0.1 * u * v));
                set(StatsPlaneId::dom_violation, i, 0);
                const NdArray& nm = stats.plane(StatsPlaneId::normals).map;
                nm.at(0, y, x) = 0.5 + 0.5 * u;
                nm.at(1, y, x) = 0.5 + 0.5 * v;
                nm.at(2, y, x) = 0.5 + 0.5 * std::sqrt(1.0 - 0.5 * (u * u + v * v));
            }
        }
        for (StatsPlaneId id : {StatsPlaneId::tile_timing, StatsPlaneId::tile_density, StatsPlaneId::tile_occupancy}) {
            const NdArray& m = stats.plane(id).map;
            for (std::uint64_t k = 0; k < m.count; ++k) m.data[k] = static_cast<double>(k % 97) * 1234.5;
        }
        ok = true;
    }
    ~StatsFixture() { freeFrameStatsBuffers(cfg.report_mode, stats); }
};

StatsFixture& fixture() {
    static StatsFixture f;
    return f;
}

// The frame's directory with a descriptor that swallows the report's copy.
struct OutDir : BenchOutDir {
    int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    OutDir() : BenchOutDir("kavri_bench_full_stats") {}
    ~OutDir() {
        if (null_fd >= 0) ::close(null_fd);
    }
};

OutDir& outDir() {
    static OutDir d;
    return d;
}

FullStatsOutputArgs outputArgs() {
    FullStatsOutputArgs a;
    a.stats = &fixture().stats;
    a.error_fd = outDir().null_fd;
    a.output_dir = outDir().dir;
    a.camera = &fixture().cam;
    a.tile_edge = kTile;
    a.diag_solver_csv = true;
    return a;
}

// Bytes of one frame's statistics files, written once.
std::uint64_t statsBytes() {
    static const std::uint64_t bytes = [] {
        if (!fixture().ok || writeFullStatsOutputs(gpa(), outputArgs()) != Err::Ok) return std::uint64_t{0};
        return outDir().bytes("diag_cam0_frame0") + outDir().bytes("report_stats_cam0_frame0");
    }();
    return bytes;
}

void BM_WriteFullStatsOutputs(benchmark::State& state) {
    const std::uint64_t bytes = statsBytes();
    if (bytes == 0) {
        state.SkipWithError("setup failed");
        return;
    }
    const FullStatsOutputArgs a = outputArgs();
    for (auto _ : state) {
        if (writeFullStatsOutputs(gpa(), a) != Err::Ok) {
            state.SkipWithError("write failed");
            return;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes) * state.iterations());
    state.counters["files_MB"] = static_cast<double>(bytes) / 1e6;
}

// A csv of full-precision samples with as many bytes as the statistics
// files: 4096 columns, the rows measured from a first block.
struct CsvImage {
    std::vector<double> samples;
    NdArray view;
    std::uint64_t bytes = 0;
    CsvImage() {
        const std::uint64_t cols = 4096;
        const auto fill = [&](std::uint64_t rows) {
            samples.resize(rows * cols);
            std::uint64_t state = 0x9e3779b97f4a7c15ull;
            for (double& s : samples) {
                state = state * 6364136223846793005ull + 1442695040888963407ull;
                s = static_cast<double>(state >> 11) * 0x1p-53;
            }
            (void)makeNdView(samples.data(), {1, rows, cols}, &view);
        };
        ImageSaveOptions o = kFullStatsImageFormats[1];
        fill(64);
        if (writeImageFile(outDir().dir, "same_bytes", view, 0, o) != Err::Ok) return;
        const std::uint64_t per_row = outDir().bytes("same_bytes") / 64;
        fill(per_row > 0 ? (statsBytes() + per_row - 1) / per_row : 1);
        if (writeImageFile(outDir().dir, "same_bytes", view, 0, o) != Err::Ok) return;
        bytes = outDir().bytes("same_bytes");
    }
};

void BM_WriteImageFileSameCsvBytes(benchmark::State& state) {
    static const CsvImage image;
    if (image.bytes == 0) {
        state.SkipWithError("setup failed");
        return;
    }
    for (auto _ : state) {
        if (writeImageFile(outDir().dir, "same_bytes", image.view, 0, kFullStatsImageFormats[1]) != Err::Ok) {
            state.SkipWithError("write failed");
            return;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(image.bytes) * state.iterations());
    state.counters["files_MB"] = static_cast<double>(image.bytes) / 1e6;
}

BENCHMARK(BM_WriteFullStatsOutputs)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_WriteImageFileSameCsvBytes)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace
}  // namespace kavri

BENCHMARK_MAIN();
