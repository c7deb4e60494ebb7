// Camera key files: formatting numbers, producing a whole camera file and
// reading one back from memory.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "api/import_camera.h"
#include "camerafile/camera_file.h"
#include "camerafile/key_value.h"
#include "camerafile/number_text.h"
#include "core/alloc.h"

namespace {

// The returned camera points into coeffs, so the caller must keep that vector alive and unresized
// while the camera is in use.
KavriCamera degree7Camera(std::vector<double>& coeffs) {
    KavriCamera c{};
    c.pixels_x = 2048;
    c.pixels_y = 1536;
    c.pixel_size_x_m = c.pixel_size_y_m = 3.45e-6;
    c.focal_length_m = 0.025;
    c.pos_x_m = 0.1, c.pos_y_m = -0.2, c.pos_z_m = 1.5;
    c.rot_alpha_z = 0.1, c.rot_beta_y = -0.2, c.rot_gamma_x = 0.3;
    c.sub_sample = 2;
    c.distortion_model = 5;
    c.k1 = -0.12, c.k2 = 0.034, c.tau_x = 0.01;
    c.poly_degree = 7;
    c.poly_mode = 0;
    coeffs.resize(72);
    // Runs from 1/3 to 1/74, all distinct and non-zero.
    for (std::size_t i = 0; i < coeffs.size(); ++i) coeffs[i] = 1.0 / (3.0 + static_cast<double>(i));
    c.poly_coeffs = coeffs.data();
    c.poly_coeff_count = coeffs.size();
    c.psf_separable = 1;
    c.coord_sys = 1;
    return c;
}

void BM_FixedText(benchmark::State& st) {
    std::string s;
    double v = 0.1234567;
    for (auto _ : st) {
        // The formatter appends, so without the clear the text would grow with each pass.
        s.clear();
        kavri::appendFixed12(s, v);
        // A new value each pass keeps the formatting from being reduced to one constant case; the
        // integer part gains digits as the run goes on.
        v += 1.000001;
        benchmark::DoNotOptimize(s.data());
    }
}
BENCHMARK(BM_FixedText);

void BM_FormatCameraFileDegree7(benchmark::State& st) {
    std::vector<double> coeffs;
    const KavriCamera c = degree7Camera(coeffs);
    kavri::CameraRecord rec;
    // SkipWithError does not return from the function; it makes the loop below run zero times.
    if (kavri::importCamera(c, &rec) != kavri::Err::Ok) st.SkipWithError("import failed");
    std::string text;
    for (auto _ : st) {
        benchmark::DoNotOptimize(kavri::formatCameraFile(0, rec, &text));
        benchmark::DoNotOptimize(text.data());
    }
    // The record never changes, so the size of the last text stands for every pass.
    st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations()) * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_FormatCameraFileDegree7);

void BM_ReadCameraFileDegree7(benchmark::State& st) {
    std::vector<double> coeffs;
    const KavriCamera c = degree7Camera(coeffs);
    kavri::CameraRecord rec;
    std::string text;
    // Formatting runs only if the import succeeded; the text is made once and then parsed in each
    // pass.
    if (kavri::importCamera(c, &rec) != kavri::Err::Ok || kavri::formatCameraFile(0, rec, &text) != kavri::Err::Ok)
        st.SkipWithError("setup failed");
    for (auto _ : st) {
        // Arena, map and result are created anew in each pass, so their set-up and teardown are
        // part of the measured time.
        kavri::Arena arena;
        kavri::KeyMap m;
        kavri::CameraFileResult r;
        if (kavri::parseKeyValueBytes(arena, text, &m) != kavri::Err::Ok ||
            kavri::parseCameraKeys(arena, m, &r) != kavri::Err::Ok)
            st.SkipWithError("read failed");
        // Takes the arena the map was parsed with, and so must come before that arena ends with
        // the loop body.
        kavri::freeKeyMap(arena, m);
        benchmark::DoNotOptimize(r.record.pos_x_m);
    }
    st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations()) * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_ReadCameraFileDegree7);

}  // namespace

BENCHMARK_MAIN();
