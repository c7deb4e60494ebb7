// Writing an image file when memory runs out: a named error, no file and
// no leftover temporary. Global allocation is replaced in this test program
// so that large requests can be refused on demand.
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

#include <gtest/gtest.h>

#include "output/image_file.h"
#include "output_test_util.h"

namespace {
// Requests of at least this many bytes fail while a test asks for it.
std::atomic<std::size_t> g_refuse_from{SIZE_MAX};
}  // namespace

// The replacements pair malloc with free on purpose; the compiler only sees
// a free of what an operator new returned.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void* operator new(std::size_t n) {
    if (n >= g_refuse_from.load(std::memory_order_relaxed)) throw std::bad_alloc();
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { ::operator delete(p); }
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

namespace kavri {
namespace {

using test::options;
using test::ScratchDir;
using test::TestImage;

TEST(WriteImageFile, NoMemoryForTheWriteBufferIsOutOfMemory) {
    ScratchDir d;
    TestImage img(1, 1, 2, {1, 2});
    for (ImageFormat f : {ImageFormat::csv, ImageFormat::tiff}) {
        g_refuse_from = 64 * 1024;
        const Err e = writeImageFile(d.dir(), "img", img.view, 0, options(f));
        g_refuse_from = SIZE_MAX;
        EXPECT_EQ(e, Err::OutOfMemory);
        EXPECT_TRUE(d.files().empty());
    }
    // With memory back, the same call writes the file.
    ASSERT_EQ(writeImageFile(d.dir(), "img", img.view, 0, options(ImageFormat::csv)), Err::Ok);
    EXPECT_EQ(d.read("img.csv"), "1,2\n");
}

}  // namespace
}  // namespace kavri
