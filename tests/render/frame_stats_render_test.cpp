// Report mode frame_stats through kavriRaster: images equal to report mode
// none bit for bit for every buffer mode, element type and shader kind; one
// whole report per frame on standard output; a standard output whose reader
// has gone fails the call with WriteFailed and leaves the host running.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "kavri.h"
#include "reader_gone.h"
#include "shape_scenes.h"
#include "test_basics.h"

namespace {

using namespace kavri_test;

// Standard output redirected into a pipe drained by a thread, until stop().
class StdoutCapture {
public:
    // Swaps descriptor 1 for the write end of a pipe and keeps a duplicate of the old one in
    // saved_. From here until stop(), whatever the process writes to standard output ends up in
    // text_, including output from library threads that bypasses stdio.
    StdoutCapture() {
        // Text already buffered by stdio belongs to the old output; unflushed, it would come out
        // later inside the capture.
        std::fflush(stdout);
        int fds[2];
        if (pipe(fds) != 0) std::abort();
        saved_ = dup(1);
        dup2(fds[1], 1);
        // Descriptor 1 is now this process's one write end of the pipe. A second one left open
        // would keep the reader from seeing end of file, and the join in stop() would hang.
        close(fds[1]);
        // Reads while the render is still writing: a pipe holds a limited number of bytes, so a
        // writer with no concurrent reader would block once it is full.
        reader_ = std::thread([this, fd = fds[0]] {
            char buf[4096];
            ssize_t n;
            while ((n = read(fd, buf, sizeof buf)) > 0) text_.append(buf, std::size_t(n));
            close(fd);
        });
    }
    ~StdoutCapture() { stop(); }
    // Ends the capture on the first call and returns the same text on later ones: saved_ goes to
    // -1, so the destructor's call after an explicit stop() does nothing. The join comes before
    // text_ is handed out because the reader thread appends to it without a lock. The reference
    // lasts as long as the capture.
    const std::string& stop() {
        if (saved_ >= 0) {
            // Must come before descriptor 1 is switched back, or the tail still held by stdio
            // would go to the real output and be lost from text_.
            std::fflush(stdout);
            // Restoring descriptor 1 also closes the pipe's write end, which makes the reader's
            // read() return 0 and its loop finish.
            dup2(saved_, 1);
            close(saved_);
            saved_ = -1;
            reader_.join();
        }
        return text_;
    }

private:
    int saved_ = -1;
    std::thread reader_;
    std::string text_;
};

using kavri_test::lastError;

KavriRenderOptions options(std::uint32_t buffer, std::uint32_t report, std::uint16_t threads) {
    KavriRenderOptions o = kavri_test::smallTileOptions(buffer, report);
    o.validate_input_mode = KAVRI_VALIDATE_STRUCTURE_AND_DATA;
    o.parallel_mode = KAVRI_PARALLEL_EXPLICIT_COUNT;
    o.thread_count = threads;
    o.hull_mode = KAVRI_HULL_NODE_BOX;
    return o;
}

// The reports in a text, split at their banners: (banner line after
// "KAVRI ", report).
std::vector<std::pair<std::string, std::string>> splitReports(const std::string& text) {
    // 80 rule characters, a newline and "KAVRI " make 87 characters. A report's closing rule does
    // not match, since "KAVRI " does not follow it directly.
    const std::string open = std::string(80, '=') + "\nKAVRI ";
    std::vector<std::pair<std::string, std::string>> out;
    std::size_t at = text.find(open);
    // Fails for an empty text too, because find() then returns npos.
    EXPECT_EQ(at, 0u) << "text before the first report";
    while (at != std::string::npos) {
        const std::size_t next = text.find(open, at + 1);
        const std::string r = text.substr(at, next == std::string::npos ? std::string::npos : next - at);
        // Index 80 is the newline after the rule, so the search for the banner's own newline
        // starts at 81; the banner text after "KAVRI " starts at 87.
        const std::size_t banner_end = r.find('\n', 81);
        out.emplace_back(r.substr(87, banner_end - 87), r);  // the banner after "KAVRI "
        at = next;
    }
    return out;
}

TEST(FrameStatsRender, ImagesEqualReportModeNoneBitForBit) {
    const std::uint32_t buffers[] = {KAVRI_BUFFER_TILE_LOCAL, KAVRI_BUFFER_GLOBAL_SUBPX_FULL,
                                     KAVRI_BUFFER_GLOBAL_SUBPX_STRIPE};
    const KavriCamera cam = shapeCamera(2);
    std::size_t renders = 0, reports = 0;
    for (std::uint32_t buffer : buffers)
        for (std::uint32_t type : kAllTypes)
            for (Kind kind : kAllKinds) {
                SCOPED_TRACE("buffer " + std::to_string(buffer) + " type " + std::to_string(type) + " kind " +
                             std::to_string(int(kind)));
                ShapeMesh m(type, kind);
                const std::uint64_t F = fieldsOf(kind), size = F * cam.pixels_x * cam.pixels_y;
                std::vector<double> img[2];
                // The report mode doubles as the index into img: 0 is the reference image, 1 the
                // image rendered with reports.
                for (std::uint32_t report : {0u, 1u}) {
                    img[report].assign(size, std::nan(""));
                    // Dimensions run camera, frame, field, row, column; the second test's {2, 3,
                    // 1, 40, 48} shows the order with two cameras and three frames.
                    const KavriOutputBuffer ob{img[report].data(), {1, 1, F, cam.pixels_y, cam.pixels_x}};
                    KavriRenderOptions o = options(buffer, report, 4);
                    if (F == 3) o.image_mode = KAVRI_IMAGE_RGB;
                    StdoutCapture capture;
                    const int rc = kavriRaster(&m.mesh, 1, &cam, 1, &o, nullptr, &ob);
                    // Stopped before the assertions, so that their failure messages reach the real
                    // standard output instead of the pipe.
                    const std::string text = capture.stop();
                    ASSERT_EQ(rc, 0) << lastError();
                    if (report == 0) {
                        EXPECT_EQ(text, "");
                    } else {
                        reports += splitReports(text).size();
                    }
                }
                std::size_t drawn = 0;
                // Values other than -7.0 count as drawn. Requiring more than 100 of them keeps two
                // blank images from passing as equal.
                for (double v : img[0]) drawn += v != -7.0;
                EXPECT_GT(drawn, 100u);
                // Compares bits rather than values: 0.0 and -0.0 count as different, and identical
                // NaNs as equal.
                ASSERT_EQ(std::memcmp(img[0].data(), img[1].data(), size * sizeof(double)), 0);
                ++renders;
            }
    // One report per frame_stats render, and its render summary.
    EXPECT_EQ(reports, 2 * renders);
}

TEST(FrameStatsRender, OneWholeReportPerFrame) {
    struct Case {
        const char* name;
        std::uint32_t buffer, render_mode;
        bool async_files;
    } cases[] = {
        {"frame-wide, job queue", KAVRI_BUFFER_GLOBAL_SUBPX_FULL, KAVRI_RENDER_JOB_QUEUE, false},
        {"stripes, frame by frame", KAVRI_BUFFER_GLOBAL_SUBPX_STRIPE, KAVRI_RENDER_FRAME_BY_FRAME, false},
        {"tile-local, saved in the background", KAVRI_BUFFER_TILE_LOCAL, KAVRI_RENDER_JOB_QUEUE, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ShapeMesh m(KAVRI_MESH_QUAD4, Kind::nodal);
        std::vector<double> disp(3 * 4 * 3, 0.0);
        // Moves only the x component: node n of frame f has i = 3 * (4 * f + n), so frame 1 starts
        // at 1.2e-3 and each of the three frames differs.
        for (std::size_t i = 0; i < disp.size(); i += 3) disp[i] = 1e-4 * double(i);
        m.mesh.displacement = {disp.data(), 3, 4, 3};
        const KavriCamera cams[2] = {shapeCamera(1), shapeCamera(2)};
        KavriRenderOptions o = options(c.buffer, KAVRI_REPORT_FRAME_STATS, 4);
        o.render_mode = c.render_mode;
        std::string dir;
        if (c.async_files) {
            // A writable array, because mkdtemp replaces the XXXXXX in place.
            char tmpl[] = "/tmp/kavri_reports_XXXXXX";
            ASSERT_NE(mkdtemp(tmpl), nullptr);
            dir = tmpl;
            o.save_strategy = KAVRI_SAVE_FILES;
            o.async_save = 1;
            o.image_format = KAVRI_FORMAT_CSV;
        }
        std::vector<double> out(2 * 3 * 40 * 48);
        const KavriOutputBuffer ob{out.data(), {2, 3, 1, 40, 48}};
        StdoutCapture capture;
        // Exactly one destination is passed: the directory when files are saved, otherwise the
        // memory buffer.
        const int rc = kavriRaster(&m.mesh, 1, cams, 2, &o, dir.empty() ? nullptr : dir.c_str(),
                                   dir.empty() ? &ob : nullptr);
        const std::string text = capture.stop();
        ASSERT_EQ(rc, 0) << lastError();
        if (!dir.empty()) std::system(("rm -rf " + dir).c_str());
        const auto reports = splitReports(text);
        ASSERT_EQ(reports.size(), 7u);  // six frames, then the render summary
        EXPECT_EQ(reports.back().first, "RASTER RENDER SUMMARY");
        const bool tile = c.buffer == KAVRI_BUFFER_TILE_LOCAL;
        const std::string path = "Output Frame Path" + std::string(tile ? 10 : 12, ' ') + "= " +
                                 (dir.empty() ? "not written (memory output)" : dir) + "\n";
        // A set, since frames may be reported in any order. With six frame reports, a repeated
        // banner would leave fewer than six entries and fail the final comparison.
        std::set<std::string> frames;
        for (std::size_t i = 0; i + 1 < reports.size(); ++i) {
            const auto& [banner, r] = reports[i];
            frames.insert(banner);
            // rfind with position 0 can match only at the start, so this is a prefix test.
            EXPECT_EQ(banner.rfind(tile ? "TILE LOCAL RASTER: Frame " : "GLOBAL SUBPIXEL RASTER: Frame ", 0), 0u)
                << banner;
            // Whole: from its banner to its closing rule, nothing of another.
            const std::string tail = path + std::string(80, '=') + "\n";
            // Guards the unsigned subtraction below, which would wrap for a report shorter than
            // its tail.
            ASSERT_GE(r.size(), tail.size());
            EXPECT_EQ(r.substr(r.size() - tail.size()), tail) << banner;
            std::size_t lines = 0;
            for (char ch : r) lines += ch == '\n';
            // The exact line count catches lines lost from the middle of a report or mixed in from
            // another, which the checks on its two ends would miss.
            EXPECT_EQ(lines, tile ? 42u : c.buffer == KAVRI_BUFFER_GLOBAL_SUBPX_STRIPE ? 41u : 34u) << banner;
        }
        std::set<std::string> expected;
        for (int f = 0; f < 3; ++f)
            for (int cam = 0; cam < 2; ++cam)
                expected.insert(std::string(tile ? "TILE LOCAL" : "GLOBAL SUBPIXEL") + " RASTER: Frame " +
                                std::to_string(f) + ", Camera " + std::to_string(cam));
        EXPECT_EQ(frames, expected);
    }
}

TEST(FrameStatsRender, ReaderGoneIsWriteFailed) {
    // Runs in a child whose standard output is a pipe without a reader, with
    // SIGPIPE at its default action: the call returns 1 with WriteFailed and
    // the child lives on to report it.
    for (std::uint32_t buffer : {KAVRI_BUFFER_TILE_LOCAL, KAVRI_BUFFER_GLOBAL_SUBPX_FULL}) {
        SCOPED_TRACE(buffer);
        expectInChildWithReaderGone([&](int fd) {
            // Only the child's descriptor 1 is replaced; the test process keeps its own output.
            dup2(fd, 1);
            ShapeMesh m(KAVRI_MESH_TRI3, Kind::nodal);
            const KavriCamera cam = shapeCamera(1);
            std::vector<double> out(40 * 48);
            const KavriOutputBuffer ob{out.data(), {1, 1, 1, 40, 48}};
            const KavriRenderOptions o = options(buffer, KAVRI_REPORT_FRAME_STATS, 2);
            // Reaching this return at all shows that SIGPIPE did not end the child.
            return kavriRaster(&m.mesh, 1, &cam, 1, &o, nullptr, &ob) == 1 && lastError() == "WriteFailed";
        });
    }
}

}  // namespace
