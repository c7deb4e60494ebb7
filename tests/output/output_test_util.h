// Helpers of the image output tests: a scratch output directory, images
// built from sample lists, and little-endian field readers.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "api/render_config.h"
#include "core/fs.h"
#include "core/ndarray.h"

namespace kavri::test {

// Short names of the two scale strategies most tests use.
inline constexpr auto kRaw = ScaleStrategy::raw;
inline constexpr auto kMinMax = ScaleStrategy::min_max;

// A fresh directory below /tmp, opened as an output directory and removed
// with its files afterwards.
class ScratchDir {
public:
    ScratchDir() {
        char tmpl[] = "/tmp/kavri_output_XXXXXX";
        const char* p = ::mkdtemp(tmpl);
        if (p) path_ = p;
        if (!path_.empty()) (void)openDir(path_.c_str(), &dir_);
    }
    ~ScratchDir() {
        closeDir(dir_);
        if (path_.empty()) return;
        for (const std::string& f : files()) ::unlink((path_ + "/" + f).c_str());
        ::rmdir(path_.c_str());
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const DirHandle& dir() const { return dir_; }
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

    // Names of the entries, sorted, "." and ".." left out (hidden
    // temporaries included, so a leftover shows up).
    std::vector<std::string> files() const {
        std::vector<std::string> out;
        DIR* d = ::opendir(path_.c_str());
        if (!d) return out;
        while (dirent* e = ::readdir(d)) {
            std::string n = e->d_name;
            if (n != "." && n != "..") out.push_back(n);
        }
        ::closedir(d);
        std::sort(out.begin(), out.end());
        return out;
    }

    std::string read(const std::string& name) const {
        std::string s;
        Err e = readFileAt(dir_.fd, name.c_str(), std::size_t{1} << 30, &s);
        EXPECT_EQ(e, Err::Ok) << name;
        return s;
    }

    void writeRaw(const std::string& name, const std::string& bytes) const {
        int fd = ::openat(dir_.fd, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        ::close(fd);
    }

private:
    std::string path_;
    DirHandle dir_;
};

// A contiguous [C, H, W] image owning its samples.
struct TestImage {
    std::vector<double> samples;
    NdArray view;
    TestImage(std::uint64_t c, std::uint64_t h, std::uint64_t w, std::vector<double> s = {}) : samples(std::move(s)) {
        samples.resize(c * h * w);
        (void)makeNdView(samples.data(), {c, h, w}, &view);
    }
    TestImage(const TestImage&) = delete;
    TestImage& operator=(const TestImage&) = delete;
};

inline ImageSaveOptions options(ImageFormat f, ScaleStrategy s = ScaleStrategy::raw, int depth = 0,
                                std::uint64_t k = 1, double lo = 0, double hi = 0) {
    ImageSaveOptions o;
    o.image_format = f;
    o.scale_strategy = s;
    o.channels_per_image = k;
    o.scale_min = lo;
    o.scale_max = hi;
    if (depth > 0) o.bit_depth = {true, static_cast<std::uint8_t>(depth)};
    return o;
}

inline std::uint32_t le16(const std::string& b, std::size_t at) {
    return static_cast<std::uint8_t>(b.at(at)) | static_cast<std::uint32_t>(static_cast<std::uint8_t>(b.at(at + 1))) << 8;
}
inline std::uint32_t le32(const std::string& b, std::size_t at) { return le16(b, at) | le16(b, at + 2) << 16; }
inline std::uint8_t byteAt(const std::string& b, std::size_t at) { return static_cast<std::uint8_t>(b.at(at)); }

}  // namespace kavri::test
