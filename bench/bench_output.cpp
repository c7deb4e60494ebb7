// Writing one 2464 x 2056 single-field frame as tiff, bmp, fimg and csv,
// next to a plain write() of the same bytes in the same run. Rates are
// bytes of the file per second of wall time.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_out_dir.h"
#include "core/fs.h"
#include "output/image_file.h"

namespace kavri {
namespace {

// Times the library's image writer against bare system calls for the same bytes, one pair of
// benchmarks per format. Both sides take the image from one shared frame and write into one shared
// scratch directory, each built on first use and kept until the process exits. The plain side
// first has the library write its file, reads that back into memory and then times only the
// rewriting of those bytes, so it needs no earlier benchmark to have run.
constexpr std::uint64_t kW = 2464, kH = 2056;

struct Frame {
    std::vector<double> samples;
    NdArray view;
    // The samples get their full size before the view is made over their data; resizing them later
    // could move the storage away from under the view.
    Frame() : samples(kW * kH) {
        // A smooth, grainy pattern with full-precision values, like a
        // rendered intensity image.
        std::uint64_t state = 0x9e3779b97f4a7c15ull;
        for (std::uint64_t y = 0; y < kH; ++y)
            for (std::uint64_t x = 0; x < kW; ++x) {
                // Unsigned arithmetic wraps modulo 2^64, and the fixed start value gives the same
                // image in every run.
                state = state * 6364136223846793005ull + 1442695040888963407ull;
                // The shift keeps the top 53 bits, which a double holds exactly, so the product
                // lies in [0, 1).
                const double noise = static_cast<double>(state >> 11) * 0x1p-53;
                // The wave spans 0.1 to 0.9 and the noise adds less than 0.1, so samples stay
                // between 0.1 and 1.0.
                samples[y * kW + x] = 0.5 + 0.4 * std::sin(0.01 * static_cast<double>(x)) *
                                                std::cos(0.013 * static_cast<double>(y)) + 0.1 * noise;
            }
        (void)makeNdView(samples.data(), {1, kH, kW}, &view);
    }
};

const Frame& frame() {
    static const Frame f;
    return f;
}
BenchOutDir& outDir() {
    static BenchOutDir d("kavri_bench_output");
    return d;
}

ImageSaveOptions optionsFor(ImageFormat f) {
    ImageSaveOptions o;
    o.image_format = f;
    o.scale_strategy = ScaleStrategy::min_max;
    o.channels_per_image = 1;
    return o;
}

// Must match the name the writer gives the stem "frame", since both benchmarks look the file up by
// it.
std::string fileName(ImageFormat f) { return "frame" + std::string(imageExtension(f)); }

void BM_WriteImage(benchmark::State& state, ImageFormat f) {
    const ImageSaveOptions o = optionsFor(f);
    const NdArray& image = frame().view;  // made before the timing starts
    const DirHandle& dir = outDir().dir;
    for (auto _ : state) {
        if (writeImageFile(dir, "frame", image, 0, o) != Err::Ok) {
            state.SkipWithError("write failed");
            return;
        }
    }
    struct stat st;
    // Each iteration writes the same image under the same name, so one size taken after the loop
    // stands for all of them.
    if (::fstatat(dir.fd, fileName(f).c_str(), &st, 0) != 0) {
        state.SkipWithError("no file");
        return;
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(st.st_size) * state.iterations());
    state.counters["file_MB"] = static_cast<double>(st.st_size) / 1e6;
}

// The bytes of the library's file, written with open/write/close.
void BM_PlainWrite(benchmark::State& state, ImageFormat f) {
    std::string bytes;
    if (writeImageFile(outDir().dir, "frame", frame().view, 0, optionsFor(f)) != Err::Ok ||
        readFileAt(outDir().dir.fd, fileName(f).c_str(), std::size_t{1} << 31, &bytes) != Err::Ok) {
        state.SkipWithError("setup failed");
        return;
    }
    for (auto _ : state) {
        // Truncating makes every iteration write the whole length again, and the separate name
        // leaves the library's file alone.
        const int fd = ::openat(outDir().dir.fd, "frame.plain", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        std::size_t done = 0;
        // write() may accept only part of the request, so the loop resumes at the count already
        // done.
        while (fd >= 0 && done < bytes.size()) {
            const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        if (fd < 0 || done != bytes.size() || ::close(fd) != 0) {
            state.SkipWithError("plain write failed");
            return;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes.size()) * state.iterations());
}

// Real time matters for the rates: CPU time would leave out time spent blocked on the file system.
BENCHMARK_CAPTURE(BM_WriteImage, tiff, ImageFormat::tiff)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_PlainWrite, tiff, ImageFormat::tiff)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_WriteImage, bmp, ImageFormat::bmp)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_PlainWrite, bmp, ImageFormat::bmp)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_WriteImage, fimg, ImageFormat::fimg)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_PlainWrite, fimg, ImageFormat::fimg)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_WriteImage, csv, ImageFormat::csv)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_PlainWrite, csv, ImageFormat::csv)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace kavri

BENCHMARK_MAIN();
