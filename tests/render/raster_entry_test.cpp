// The render call at the C interface: errors before anything is rendered
// reach the caller by name and leave no thread running.
#include <gtest/gtest.h>

#include "thread_count.h"

using kavri_test::settledThreadCount;
#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "kavri.h"
#include "test_basics.h"

namespace {

KavriCamera validCamera() {
    KavriCamera c;
    std::memset(&c, 0, sizeof c);
    c.pixels_x = 8;
    c.pixels_y = 6;
    c.pixel_size_x_m = c.pixel_size_y_m = 1e-5;
    c.pos_z_m = 1.0;
    c.focal_length_m = 0.05;
    c.sub_sample = 1;
    return c;
}

using kavri_test::lastError;


TEST(RasterEntry, ErrorsBeforeRenderingAreNamed) {
    KavriRenderOptions opts;
    std::memset(&opts, 0, sizeof opts);
    opts.parallel_mode = 2;  // explicit_count
    opts.thread_count = 4;
    opts.render_mode = 1;  // job_queue
    KavriCamera cams[3] = {validCamera(), validCamera(), validCamera()};
    cams[1].distortion_model = 99;

    const std::size_t before = kavri_test::threadCount();
    EXPECT_EQ(kavriRaster(nullptr, 0, cams, 3, &opts, nullptr, nullptr), 1);
    EXPECT_EQ(lastError(), "InvalidDistortModel");
    EXPECT_EQ(kavriRaster(nullptr, 0, cams, 1, nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(lastError(), "NullPointer");
    EXPECT_EQ(kavriRaster(nullptr, 0, nullptr, 2, &opts, nullptr, nullptr), 1);
    EXPECT_EQ(lastError(), "NullPointer");

    // An output directory below a plain file: the directory error, before
    // any frame is rendered.
    char tmpl[] = "/tmp/kavri_entry_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string file = std::string(tmpl) + "/plain";
    std::FILE* fp = std::fopen(file.c_str(), "w");
    ASSERT_NE(fp, nullptr);
    std::fclose(fp);
    const std::string below = file + "/out";
    EXPECT_EQ(kavriRaster(nullptr, 0, cams, 1, &opts, below.c_str(), nullptr), 1);
    EXPECT_EQ(lastError(), "NotDir");
    unlink(file.c_str());
    rmdir(tmpl);
    EXPECT_LE(settledThreadCount(before), before);
}

TEST(RasterEntry, NothingToRenderSucceedsAndAnEmptyDirectoryNameIsNoDirectory) {
    KavriRenderOptions opts;
    std::memset(&opts, 0, sizeof opts);  // validation off, files, one group per CPU
    EXPECT_EQ(kavriRaster(nullptr, 0, nullptr, 0, &opts, "", nullptr), 0) << lastError();
    EXPECT_EQ(kavriRaster(nullptr, 0, nullptr, 0, &opts, nullptr, nullptr), 0) << lastError();
    opts.report_mode = 5;
    EXPECT_EQ(kavriRaster(nullptr, 0, nullptr, 0, &opts, "", nullptr), 1);
    EXPECT_EQ(lastError(), "InvalidReportMode");
}

}  // namespace

namespace {

struct BufferCase {
    const char* name;
    bool with_data;
    std::uint64_t dims[5];
    const char* error;  // nullptr: accepted
};

TEST(RasterEntry, OutputBufferWithoutData) {
    // Memory output of a call without cameras or meshes: the planned buffer
    // is [0, 1, 1, 0, 0], so only a buffer of that shape is accepted.
    KavriRenderOptions opts;
    std::memset(&opts, 0, sizeof opts);
    opts.save_strategy = 1;  // memory
    opts.parallel_mode = 1;  // single thread
    double cell = 0;
    const std::uint64_t big = std::uint64_t{1} << 32;
    const BufferCase cases[] = {
        {"no data, a zero extent", false, {0, 1, 1, 0, 0}, nullptr},
        {"no data, no zero extent", false, {1, 1, 1, 2, 2}, "NullPointer"},
        // The element count overflows; without data this is still a
        // missing pointer, not a size problem.
        {"no data, overflowing count", false, {big, big, 1, 1, 1}, "NullPointer"},
        {"no data, count wrapping to zero", false, {big, big, big, 1, 1}, "NullPointer"},
        {"data, overflowing count", true, {big, big, 1, 1, 1}, "OutOfMemory"},
        {"data, wrong shape", true, {1, 1, 1, 1, 1}, "InvalidOutputBuff"},
    };
    for (const BufferCase& c : cases) {
        SCOPED_TRACE(c.name);
        KavriOutputBuffer out;
        out.data = c.with_data ? &cell : nullptr;
        for (int k = 0; k < 5; ++k) out.dims[k] = c.dims[k];
        const int rc = kavriRaster(nullptr, 0, nullptr, 0, &opts, nullptr, &out);
        if (c.error) {
            EXPECT_EQ(rc, 1);
            EXPECT_EQ(lastError(), c.error);
        } else {
            EXPECT_EQ(rc, 0) << lastError();
        }
    }
}

}  // namespace
