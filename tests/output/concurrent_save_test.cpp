// Several threads saving into one output directory, as render groups and
// saver threads do: different frames keep apart by name, and threads that
// write one name leave one complete file, never a mixture or a temporary.
#include <thread>

#include <gtest/gtest.h>

#include "output/image_file.h"
#include "output/image_output.h"
#include "output_test_util.h"

namespace kavri {
namespace {

using test::options;
using test::ScratchDir;
using test::TestImage;

TEST(ConcurrentSaving, FramesOfManyThreadsAllArrive) {
    ScratchDir d;
    constexpr int kThreads = 4, kFrames = 6;
    std::vector<std::thread> threads;
    std::vector<Err> errs(kThreads * kFrames, Err::Unexpected);
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            TestImage img(2, 3, 4);
            const ImageSaveOptions o[2] = {options(ImageFormat::tiff, ScaleStrategy::min_max),
                                           options(ImageFormat::csv)};
            for (int f = 0; f < kFrames; ++f) {
                for (std::size_t i = 0; i < img.samples.size(); ++i) img.samples[i] = t * 1000 + f * 10 + i;
                errs[t * kFrames + f] = saveFrameImages(d.dir(), t, f, 2, img.view, {}, o, 2, "c{camera}_f{frame}_{field}");
            }
        });
    }
    for (auto& th : threads) th.join();
    for (Err e : errs) EXPECT_EQ(e, Err::Ok);
    const std::vector<std::string> files = d.files();
    EXPECT_EQ(files.size(), static_cast<std::size_t>(kThreads * kFrames * 4));
    // Spot check: camera 3, frame 5, field 1 holds its own samples.
    EXPECT_EQ(d.read("c3_f5_1.csv"), "3062,3063,3064,3065\n3066,3067,3068,3069\n3070,3071,3072,3073\n");
}

TEST(ConcurrentSaving, OneNameFromManyThreadsIsOneCompleteFile) {
    ScratchDir d;
    constexpr int kThreads = 4, kRounds = 25;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            // Each thread writes a file of a different size and value.
            TestImage img(1, 40 + t, 50, std::vector<double>((40 + t) * 50, t + 1));
            for (int r = 0; r < kRounds; ++r) (void)writeImageFile(d.dir(), "same", img.view, 0, options(ImageFormat::csv));
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(d.files(), std::vector<std::string>{"same.csv"});
    const std::string f = d.read("same.csv");
    bool matches_one = false;
    for (int t = 0; t < kThreads; ++t) {
        std::string row;
        for (int x = 0; x < 50; ++x) row += (x ? "," : "") + std::to_string(t + 1);
        row += "\n";
        std::string whole;
        for (int y = 0; y < 40 + t; ++y) whole += row;
        matches_one |= f == whole;
    }
    EXPECT_TRUE(matches_one);
}

}  // namespace
}  // namespace kavri
