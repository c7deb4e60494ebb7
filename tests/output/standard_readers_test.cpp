// Files written by the library, opened by standard readers: Python's
// imaging library (Debian's python3-pil, run by /usr/bin/python3) and
// ImageMagick's identify. A test is skipped when its reader is missing.
#include <unistd.h>

#include <cstdio>
#include <sstream>

#include <gtest/gtest.h>

#include "output/image_file.h"
#include "output_test_util.h"

namespace kavri {
namespace {

using test::options;
using test::ScratchDir;
using test::TestImage;

// Runs a shell command and returns its standard output (ok = exit status 0).
bool runCommand(const std::string& cmd, std::string* out) {
    out->clear();
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return false;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out->append(buf, n);
    return ::pclose(p) == 0;
}

bool havePil() {
    std::string out;
    return ::access("/usr/bin/python3", X_OK) == 0 && runCommand("/usr/bin/python3 -c 'import PIL' 2>/dev/null", &out);
}

bool haveIdentify() {
    std::string out;
    return runCommand("command -v identify >/dev/null 2>&1", &out);
}

constexpr const char* kPilScript =
    "import sys\n"
    "from PIL import Image\n"
    "im = Image.open(sys.argv[1])\n"
    "px = []\n"
    "for v in im.getdata():\n"
    "    px.extend(v if isinstance(v, tuple) else (v,))\n"
    "print(im.format, im.mode, im.size[0], im.size[1], *px)\n";

struct ReaderCase {
    const char* what;
    ImageFormat format;
    int depth;
    std::uint64_t channels;
    std::uint32_t modulus;  // samples are levels (i * step) % modulus
    std::uint32_t step;
};

const ReaderCase kCases[] = {
    {"ppm 8 bits, rgb", ImageFormat::ppm, 8, 3, 256, 37},
    {"bmp 8 bits, rgb", ImageFormat::bmp, 8, 3, 256, 37},
    {"bmp 8 bits, grey, padded rows", ImageFormat::bmp, 8, 1, 256, 53},
    {"tiff 8 bits", ImageFormat::tiff, 8, 1, 256, 37},
    {"tiff 12 bits", ImageFormat::tiff, 12, 1, 4096, 97},
    {"tiff 16 bits", ImageFormat::tiff, 16, 1, 65536, 4099},
};

constexpr std::uint64_t kW = 5, kH = 3;

// Level of sample i of the case's image.
std::uint64_t levelAt(const ReaderCase& c, std::uint64_t i) { return (i * c.step) % c.modulus; }

// Writes the case's image (raw levels) and returns the file name.
std::string writeCase(const ScratchDir& d, const ReaderCase& c, TestImage& img) {
    for (std::size_t i = 0; i < img.samples.size(); ++i) img.samples[i] = static_cast<double>(levelAt(c, i));
    EXPECT_EQ(writeImageFile(d.dir(), "r", img.view, 0, options(c.format, ScaleStrategy::raw, c.depth, c.channels)),
              Err::Ok);
    return d.file(std::string("r") + std::string(imageExtension(c.format)));
}

TEST(StandardReaders, PythonImagingLibraryReadsSizeAndSamples) {
    if (!havePil()) GTEST_SKIP() << "/usr/bin/python3 with PIL is not installed";
    ScratchDir d;
    const std::string script = d.file("read.py");
    d.writeRaw("read.py", kPilScript);
    for (const ReaderCase& c : kCases) {
        TestImage img(c.channels, kH, kW);
        const std::string file = writeCase(d, c, img);
        std::string out;
        ASSERT_TRUE(runCommand("/usr/bin/python3 " + script + " " + file + " 2>&1", &out)) << c.what << ": " << out;
        std::istringstream in(out);
        std::string fmt, mode;
        std::uint64_t w = 0, h = 0;
        in >> fmt >> mode >> w >> h;
        EXPECT_EQ(w, kW) << c.what;
        EXPECT_EQ(h, kH) << c.what;
        const bool colour = c.format != ImageFormat::tiff;
        EXPECT_EQ(mode, colour ? "RGB" : c.depth > 8 ? "I;16" : "L") << c.what;
        // Pixels in reading order; colour files repeat channel 0 where the
        // block has a single channel.
        for (std::uint64_t p = 0; p < kW * kH; ++p) {
            for (std::uint64_t ch = 0; ch < (colour ? 3u : 1u); ++ch) {
                const std::uint64_t src = ch < c.channels ? ch : 0;
                std::uint64_t got = 0;
                in >> got;
                EXPECT_EQ(got, levelAt(c, src * kW * kH + p))
                    << c.what << " pixel " << p << " channel " << ch;
            }
        }
        EXPECT_TRUE(in) << c.what << ": " << out;
    }
}

TEST(StandardReaders, IdentifyReadsSizeAndDepth) {
    if (!haveIdentify()) GTEST_SKIP() << "ImageMagick identify is not installed";
    ScratchDir d;
    for (const ReaderCase& c : kCases) {
        TestImage img(c.channels, kH, kW);
        const std::string file = writeCase(d, c, img);
        std::string out;
        ASSERT_TRUE(runCommand("identify -format '%w %h %z' " + file + " 2>&1", &out)) << c.what << ": " << out;
        // The tiff of 12 bits declares its 16-bit samples.
        const int depth = c.format == ImageFormat::tiff && c.depth > 8 ? 16 : c.depth;
        EXPECT_EQ(out, std::to_string(kW) + " " + std::to_string(kH) + " " + std::to_string(depth)) << c.what;
    }
}

}  // namespace
}  // namespace kavri
