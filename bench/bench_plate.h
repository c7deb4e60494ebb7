// The plate scenes of the shared benchmark folder (plate_*, plate_fine_*:
// node coordinates, three-node connectivity and a vertical displacement per
// node, raw little-endian arrays) and the reference camera the render
// benchmarks look at them through.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <sys/resource.h>

#include "kavri.h"

#ifndef KAVRI_SHARED_BENCH_DIR
#define KAVRI_SHARED_BENCH_DIR "../shared/bench"
#endif

namespace kavri_bench {

// Page faults of the process so far (each first touch of a fresh page) and
// its kernel time in seconds, over all threads.
struct ProcessUsage {
    long faults = 0;
    double sys_s = 0;
};
inline ProcessUsage processUsage() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return {u.ru_minflt, double(u.ru_stime.tv_sec) + 1e-6 * double(u.ru_stime.tv_usec)};
}

// The whole file as an array of T; false where it cannot be read.
template <class T>
bool readBinary(const std::string& path, std::vector<T>* out) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    std::fseek(f, 0, SEEK_END);
    const long bytes = std::ftell(f);
    std::fseek(f, 0, SEEK_SET);
    out->resize(static_cast<std::size_t>(bytes) / sizeof(T));
    const bool ok = std::fread(out->data(), sizeof(T), out->size(), f) == out->size();
    std::fclose(f);
    return ok;
}

// The plate scene `name` of the shared folder: coordinates [nodes, 3],
// connectivity [elements, 3] and, where uy is given, the displacement along
// y [nodes]. False where a file cannot be read.
inline bool readPlate(const std::string& name, std::vector<double>* coords, std::vector<std::uint64_t>* conn,
                      std::vector<double>* uy) {
    const std::string base = std::string(KAVRI_SHARED_BENCH_DIR) + "/" + name;
    return readBinary(base + "_coords.bin", coords) && readBinary(base + "_conn.bin", conn) &&
           (uy == nullptr || readBinary(base + "_uy.bin", uy));
}

// The reference camera: 2464 x 2056 pixels of 3.45 um, a 50 mm lens at
// 0.64 m above the plate looking straight down, 2 x 2 sub-pixels, no lens
// distortion.
constexpr std::uint32_t kRefPixelsX = 2464, kRefPixelsY = 2056, kRefSubSample = 2;
constexpr double kRefPixelSize = 3.45e-6, kRefFocal = 0.05, kRefCamZ = 0.64;

inline KavriCamera referenceCamera() {
    KavriCamera c;
    std::memset(&c, 0, sizeof c);
    c.pixels_x = kRefPixelsX;
    c.pixels_y = kRefPixelsY;
    c.pixel_size_x_m = c.pixel_size_y_m = kRefPixelSize;
    c.focal_length_m = kRefFocal;
    c.pos_z_m = kRefCamZ;
    c.sub_sample = kRefSubSample;
    return c;
}

}  // namespace kavri_bench
