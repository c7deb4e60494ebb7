// What the full-statistics output tests share: a frame whose statistics
// planes come from the geometry stage's set-up and are then filled by hand,
// readers of bmp and csv files written independently of the library's
// writers, and a file that stands in for standard error.
#pragma once

#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "output/full_stats_outputs.h"
#include "stats_planes.h"

namespace kavri::test {

// Switches of the diagnostic planes, all off by default.
struct Switches {
    bool iters = false, xi = false, eta = false, conv = false, jac_det = false, occupancy = false, inv_z = false,
         normals = false, earlyout = false, tile_timing = false, tile_density = false, tile_occupancy = false;
    static Switches all() {
        Switches s;
        s.iters = s.xi = s.eta = s.conv = s.jac_det = s.occupancy = s.inv_z = s.normals = s.earlyout = true;
        s.tile_timing = s.tile_density = s.tile_occupancy = true;
        return s;
    }
};

// A full-statistics frame of W x H pixels at n sub-pixels per pixel edge
// with tile edge t, its planes made as a render makes them.
class StatsFrame {
public:
    StatsFrame(std::uint32_t W, std::uint32_t H, std::uint32_t n, std::uint16_t t, const Switches& s = {}) {
        cfg.report_mode = ReportMode::full_stats;
        cfg.buffer_mode = BufferMode::tile_local;
        cfg.tile_size_override = {true, t};
        cfg.diag_iters = s.iters;
        cfg.diag_xi = s.xi;
        cfg.diag_eta = s.eta;
        cfg.diag_conv = s.conv;
        cfg.diag_jac_det = s.jac_det;
        cfg.diag_occupancy = s.occupancy;
        cfg.diag_inv_z = s.inv_z;
        cfg.diag_normals = s.normals;
        cfg.diag_earlyout = s.earlyout;
        cfg.diag_tile_timing = s.tile_timing;
        cfg.diag_tile_density = s.tile_density;
        cfg.diag_tile_occupancy = s.tile_occupancy;
        cam.pixels_x = W;
        cam.pixels_y = H;
        cam.sub_sample = n;
        EXPECT_EQ(createFramePlanes(cfg, cam, &stats), Err::Ok);
        EXPECT_EQ(frameTileEdge(cfg, cam), t);
    }
    ~StatsFrame() { freeFrameStatsBuffers(cfg.report_mode, stats); }
    StatsFrame(const StatsFrame&) = delete;
    StatsFrame& operator=(const StatsFrame&) = delete;

    StatsPlane& plane(StatsPlaneId id) { return stats.plane(id); }
    double& at(StatsPlaneId id, std::uint64_t row, std::uint64_t col, std::uint64_t channel = 0) {
        const NdArray& m = plane(id).map;
        return m.ndim == 3 ? m.at(channel, row, col) : m.at(row, col);
    }
    // Every value of the plane from its element index.
    void fill(StatsPlaneId id, const std::function<double(std::uint64_t)>& f) {
        const NdArray& m = plane(id).map;
        for (std::uint64_t k = 0; k < m.count; ++k) m.data[k] = f(k);
    }
    // Takes a plane away as if its switch were off.
    void disable(StatsPlaneId id) {
        StatsPlane& p = plane(id);
        if (p.enabled) freeNdArrayData(gpa(), p.map);
        p = StatsPlane{};
    }

    FullStatsOutputArgs args(const DirHandle& dir, int error_fd, std::uint64_t camera = 0,
                             std::uint64_t frame = 0) const {
        FullStatsOutputArgs a;
        a.stats = &stats;
        a.error_fd = error_fd;
        a.output_dir = dir;
        a.camera_index = camera;
        a.frame_index = frame;
        a.camera = &cam;
        a.tile_edge = cfg.tile_size_override.value;
        return a;
    }

    RenderConfig cfg;
    RenderCamera cam;
    FrameStats stats;
};

// A bmp file as pixel levels, top row first: rgb[(y * w + x) * 3 + c] with
// c = 0 red, 1 green, 2 blue. ok is false for anything but an uncompressed
// 24-bit file with bottom-up rows padded to four bytes.
struct BmpPixels {
    bool ok = false;
    std::uint32_t w = 0, h = 0;
    std::vector<std::uint8_t> rgb;
};

inline BmpPixels readBmp(const std::string& f) {
    BmpPixels b;
    const auto u8 = [&](std::size_t i) -> std::uint32_t { return static_cast<unsigned char>(f[i]); };
    const auto u16 = [&](std::size_t i) { return u8(i) | u8(i + 1) << 8; };
    const auto u32 = [&](std::size_t i) { return u16(i) | u16(i + 2) << 16; };
    if (f.size() < 54 || f[0] != 'B' || f[1] != 'M' || u32(2) != f.size()) return b;
    if (u32(14) != 40 || u16(26) != 1 || u16(28) != 24 || u32(30) != 0) return b;
    b.w = u32(18);
    b.h = u32(22);
    const std::size_t offset = u32(10), row = (std::size_t{b.w} * 3 + 3) / 4 * 4;
    if (offset + row * b.h != f.size()) return b;
    b.rgb.resize(std::size_t{b.w} * b.h * 3);
    for (std::uint32_t y = 0; y < b.h; ++y)
        for (std::uint32_t x = 0; x < b.w; ++x)
            for (int c = 0; c < 3; ++c)
                b.rgb[(std::size_t{y} * b.w + x) * 3 + c] =
                    static_cast<std::uint8_t>(u8(offset + (b.h - 1 - y) * row + std::size_t{x} * 3 + (2 - c)));
    b.ok = true;
    return b;
}

// The cells of a comma-separated text, line by line (every line, the last
// included, ends with a line feed; a text that does not is one row short).
inline std::vector<std::vector<std::string>> readCsv(const std::string& text) {
    std::vector<std::vector<std::string>> rows;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t eol = text.find('\n', pos);
        if (eol == std::string::npos) break;
        std::vector<std::string> cells;
        std::size_t a = pos;
        for (;;) {
            const std::size_t comma = text.find(',', a);
            if (comma == std::string::npos || comma > eol) {
                cells.push_back(text.substr(a, eol - a));
                break;
            }
            cells.push_back(text.substr(a, comma - a));
            a = comma + 1;
        }
        rows.push_back(std::move(cells));
        pos = eol + 1;
    }
    return rows;
}

// A number cell read back by the C library; NaN for anything else.
inline double cellValue(const std::string& s) {
    char* end = nullptr;
    const double v = std::strtod(s.c_str(), &end);
    return !s.empty() && end == s.c_str() + s.size() ? v : std::nan("");
}

// True when a and b are the same double (NaN equal to NaN of the same sign).
inline bool sameValue(double a, double b) {
    if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b) && std::signbit(a) == std::signbit(b);
    return a == b && std::signbit(a) == std::signbit(b);
}

// An unnamed file standing in for standard error.
class CapturedFd {
public:
    CapturedFd() : f_(std::tmpfile()) {}
    ~CapturedFd() {
        if (f_) std::fclose(f_);
    }
    CapturedFd(const CapturedFd&) = delete;
    CapturedFd& operator=(const CapturedFd&) = delete;
    int fd() const { return f_ ? ::fileno(f_) : -1; }
    std::string text() const {
        std::string s;
        char buf[4096];
        ssize_t n;
        for (off_t at = 0; (n = ::pread(fd(), buf, sizeof buf, at)) > 0; at += n) s.append(buf, static_cast<std::size_t>(n));
        return s;
    }

private:
    std::FILE* f_;
};

}  // namespace kavri::test
