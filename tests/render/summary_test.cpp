// The render summary text and the rule writers: labels, widths, units and
// values for fixed plans, and write failures of standard output.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "output/report_rules.h"
#include "reader_gone.h"
#include "render/render_summary.h"

namespace kavri {
namespace {

// Runs `write` against a writer on a pipe and returns what reached it.
template <class F>
std::string captured(std::size_t buffer_bytes, F write) {
    // Everything is written before anything is read, on one thread, so the text has to fit in the
    // pipe's own capacity; a longer one would block the write forever.
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    std::string text;
    {
        // Declared before the writer so that it outlives it. A buffer_bytes of 0 gives a writer
        // without any buffer space.
        std::string buf(buffer_bytes, '\0');
        TextWriter w(fds[1], buf.data(), buf.size());
        EXPECT_EQ(write(w), Err::Ok);
        EXPECT_EQ(w.flush(), Err::Ok);
    }
    // With the last write end closed, the read loop below gets 0 once the pipe is empty; left
    // open, it would wait forever.
    close(fds[1]);
    char chunk[4096];
    ssize_t n;
    while ((n = read(fds[0], chunk, sizeof chunk)) > 0) text.append(chunk, static_cast<std::size_t>(n));
    close(fds[0]);
    return text;
}

const std::string kRule = std::string(80, '=') + "\n";

RenderCamera camera(std::uint32_t w, std::uint32_t h, std::uint32_t n) {
    RenderCamera c;
    c.pixels_x = w;
    c.pixels_y = h;
    c.sub_sample = n;
    return c;
}

// One plan and the lines that depend on it; the expected text around `middle` is the same for all
// cases apart from the mode name.
struct SummaryCase {
    const char* name;
    BufferMode mode;
    std::uint16_t tile_min;
    OptU16 tile_override;
    OptU16 stripe_override;
    // Goes to the first of the two cameras only. With 3, a minimum tile of 64 subpixels holds 21
    // whole pixels, hence the expected 63; with 2 the 64 divides evenly and stays.
    std::uint32_t sub_sample;
    std::string middle;  // lines between the buffer mode and the times
};

TEST(RenderSummary, TextForFixedPlans) {
    const SummaryCase cases[] = {
        {"tile_local has no tile lines", BufferMode::tile_local, 64, {}, {}, 3, ""},
        {"tile cut to whole pixels", BufferMode::global_subpx_full, 64, {}, {}, 3,
         "Global Raster Tile      = 63 subpx\n"},
        {"tile override", BufferMode::global_subpx_full, 64, {true, 128}, {}, 4, "Global Raster Tile      = 128 subpx\n"},
        {"stripe override", BufferMode::global_subpx_stripe, 64, {}, {true, 512}, 2,
         "Global Raster Tile      = 64 subpx\nGlobal Stripe Height    = 512 subpx\n"},
    };
    for (const SummaryCase& c : cases) {
        SCOPED_TRACE(c.name);
        RenderConfig cfg;
        cfg.report_mode = ReportMode::frame_stats;
        cfg.buffer_mode = c.mode;
        cfg.global_subpx_tile_size_min = c.tile_min;
        cfg.global_subpx_tile_size_override = c.tile_override;
        cfg.global_subpx_stripe_size_override = c.stripe_override;
        // Two cameras of 5000 pixels over 4 frames are 8 images and 40000 pixels: 500 ms / 8 =
        // 62.5 ms, and 0.04 MPx in 0.5 s is 0.080 MPx/s. The sub-samples do not enter the
        // throughput, so it is the same in every case.
        const RenderCamera cams[2] = {camera(100, 50, c.sub_sample), camera(100, 50, 1)};
        // Call start at 1 s, setup 2.5 ms, dispatch ends 0.5 s after the start.
        RenderTimes t{1000000000, 1002500000, 1002600000, 1500000000};
        const std::string text = captured(1024, [&](TextWriter& w) {
            return writeRenderSummary(w, cfg, cams, 2, 4, t);
        });
        const char* mode = c.mode == BufferMode::tile_local          ? "tile_local"
                           : c.mode == BufferMode::global_subpx_full ? "global_subpx_full"
                                                                     : "global_subpx_stripe";
        // Compared as a whole, so an added, missing or reordered line fails too. The dispatch time
        // counts from the third time stamp: 1500.0 - 1002.6 = 497.4 ms.
        const std::string want = kRule + "KAVRI RASTER RENDER SUMMARY\n" + kRule +
                                 "Buffer Mode             = " + mode + "\n" + c.middle +
                                 "Setup Time              = 2.500 ms\n"
                                 "Dispatch Time           = 497.400 ms\n"
                                 "Total Render Time       = 500.000 ms\n"
                                 "Avg. Frame Time         = 62.500 ms\n"
                                 "Avg. Frame Throughput   = 0.080 MPx/s\n" +
                                 kRule;
        EXPECT_EQ(text, want);
    }
}

TEST(RenderSummary, NoCamerasPrintsZeroAveragesAndLargeCamerasDoNotWrap) {
    RenderConfig cfg;
    cfg.buffer_mode = BufferMode::global_subpx_full;
    // Equal time stamps and no cameras make both the elapsed time and the image count zero, so the
    // averages must print as 0.000 and not as the result of a division by zero.
    RenderTimes zero{5, 5, 5, 5};
    const std::string none = captured(64, [&](TextWriter& w) { return writeRenderSummary(w, cfg, nullptr, 0, 1, zero); });
    EXPECT_NE(none.find("Global Raster Tile      = 64 subpx\n"), std::string::npos);
    EXPECT_NE(none.find("Avg. Frame Time         = 0.000 ms\n"), std::string::npos);
    EXPECT_NE(none.find("Avg. Frame Throughput   = 0.000 MPx/s\n"), std::string::npos);
    // 70000 x 70000 pixels overflow 32 bits; counted in 64 bits: 4900 MPx in 1 s.
    const RenderCamera big = camera(70000, 70000, 1);
    RenderTimes one{0, 0, 0, 1000000000};
    // A 16-byte buffer is shorter than a single line of the summary, so the text also has to
    // survive being sent in many pieces.
    const std::string text = captured(16, [&](TextWriter& w) { return writeRenderSummary(w, cfg, &big, 1, 1, one); });
    EXPECT_NE(text.find("Avg. Frame Throughput   = 4900.000 MPx/s\n"), std::string::npos);
}

TEST(RenderSummary, ClosedStandardOutputIsWriteFailed) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    close(fds[0]);
    close(fds[1]);
    // The summaries expected above are shorter than this buffer, so the error can't come from it
    // filling up: writeRenderSummary has to flush before it returns.
    char buf[1024];
    TextWriter w(fds[1], buf, sizeof buf);  // a descriptor that is no longer open
    RenderConfig cfg;
    EXPECT_EQ(writeRenderSummary(w, cfg, nullptr, 0, 1, RenderTimes{}), Err::WriteFailed);
    // One byte would fit in the buffer, so this error is the earlier failure, which the writer
    // keeps and reports again.
    EXPECT_EQ(w.write("x"), Err::WriteFailed);
}

TEST(ReportRules, RulesThroughLargeAndSmallBuffers) {
    // A rule line is 81 bytes with its newline: 80 is one byte short of holding it, 81 holds it
    // exactly, 4096 holds both rules and 0 buffers nothing.
    for (std::size_t cap : {0u, 1u, 7u, 80u, 81u, 4096u}) {
        SCOPED_TRACE(cap);
        const std::string text = captured(cap, [](TextWriter& w) {
            KAVRI_TRY(writeRuleDash(w));
            return writeRuleDouble(w);
        });
        EXPECT_EQ(text, std::string(80, '-') + "\n" + kRule);
    }
    // Exactly one rule line fits, so the invalid descriptor goes unnoticed until the flush.
    char buf[81];
    TextWriter w(-1, buf, sizeof buf);
    ASSERT_EQ(writeRuleDash(w), Err::Ok);
    EXPECT_EQ(w.buffered(), std::string(80, '-') + "\n");
    EXPECT_EQ(w.flush(), Err::WriteFailed);
}

// What has reached the read end of a pipe so far (non-blocking).
std::string drained(int fd) {
    // The descriptor must be non-blocking: the write end is still open here, so an empty pipe ends
    // the loop through a failed read, where a blocking read would hang.
    std::string text;
    char chunk[256];
    ssize_t n;
    while ((n = read(fd, chunk, sizeof chunk)) > 0) text.append(chunk, static_cast<std::size_t>(n));
    return text;
}

TEST(TextWriter, PiecesThatFitTheBufferAreNotSplitAcrossSinkWrites) {
    struct Step {
        const char* piece;
        const char* sink_after;  // everything the sink has seen after this write
    };
    struct Case {
        const char* name;
        // With 10, "abcdef" leaves 4 free bytes, so "ghijkl" first sends it out whole. With 4,
        // "cdefghij" can't fit at all: "ab" goes out, then "cdef", and "ghij" stays buffered.
        std::size_t capacity;
        std::vector<Step> steps;
    } cases[] = {
        {"second line drains the first whole", 10, {{"abcdef", ""}, {"ghijkl", "abcdef"}, {"mn", "abcdef"}}},
        {"a piece filling the buffer exactly stays buffered", 8, {{"abc", ""}, {"defgh", ""}, {"i", "abcdefgh"}}},
        {"a piece longer than the buffer goes out in parts", 4, {{"ab", ""}, {"cdefghij", "abcdef"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        ASSERT_EQ(fcntl(fds[0], F_SETFL, O_NONBLOCK), 0);
        std::string buf(c.capacity, '\0');
        TextWriter w(fds[1], buf.data(), buf.size());
        // Draining removes bytes from the pipe, so `seen` gathers them over the steps to match the
        // cumulative `sink_after`.
        std::string seen, all;
        for (const Step& s : c.steps) {
            ASSERT_EQ(w.write(s.piece), Err::Ok);
            all += s.piece;
            seen += drained(fds[0]);
            EXPECT_EQ(seen, s.sink_after) << "after " << s.piece;
        }
        ASSERT_EQ(w.flush(), Err::Ok);
        seen += drained(fds[0]);
        // After the flush nothing may be lost, repeated or out of order, however the pieces were
        // split.
        EXPECT_EQ(seen, all);
        close(fds[0]);
        close(fds[1]);
    }
}

TEST(TextWriter, ReaderGoneIsWriteFailedNotTheEndOfTheProcess) {
    // Standard output is a pipe whose reader has exited: the write fails
    // with "WriteFailed" and the host lives on, with SIGPIPE at its default
    // action (which would end the process) and no handler of the library.
    // Runs in a child so that a regression cannot take the test runner down.
    for (std::size_t capacity : {0u, 1024u}) {
        SCOPED_TRACE(capacity);
        kavri_test::expectInChildWithReaderGone([&](int fd) {
            std::string buf(capacity, '\0');
            TextWriter w(fd, buf.data(), buf.size());
            // Without a buffer the rule itself hits the closed pipe; with 1024 bytes it is only
            // stored, and the flush below meets the failure.
            Err e = writeRuleDouble(w);
            if (e == Err::Ok) e = w.flush();
            sigset_t pending;
            sigpending(&pending);
            // A SIGPIPE that was merely blocked during the write would still be pending here and
            // would end the process once unblocked, so the write has to consume it as well.
            const bool left_pending = sigismember(&pending, SIGPIPE) == 1;
            return e == Err::WriteFailed && !left_pending;
        });
    }
}

TEST(ReportRules, NamesOfLensModelsAndPsfs) {
    // The lens model names are shortened forms of the enumerators while the PSF name is spelled in
    // full, so the texts can't be derived from the enumerators by one rule.
    EXPECT_EQ(distortionModelName(DistortionModel::brown_conrady_ext_polynomial), "brown_con_ext_poly");
    EXPECT_EQ(distortionModelName(DistortionModel::polynomial), "poly");
    EXPECT_EQ(psfTypeName(PsfType::anisotropic_gaussian), "anisotropic_gaussian");
}

}  // namespace
}  // namespace kavri
