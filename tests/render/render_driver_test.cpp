// The render driver end to end below the C interface: every frame of every
// camera reaches its place (output buffer or saved image) in both render
// modes and both save paths, the slot ring, saver failures, the first-error
// rule and the release of every thread.
#include <gtest/gtest.h>

#include "thread_count.h"

using kavri_test::settledThreadCount;
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "core/fs.h"
#include "core/platform_thread.h"
#include "render/render_groups.h"
#include "render/run_render.h"
#include "render/save_pipeline.h"
#include "render/thread_plan.h"

namespace kavri {
namespace {

// What the test's image output saw of each saved frame.
struct SavedFrame {
    std::uint64_t fields = 0, height = 0, width = 0;
    double min = 0, max = 0;
    int times = 0;
};

struct SaveLog {
    std::mutex mu;
    std::map<std::pair<std::uint64_t, std::uint64_t>, SavedFrame> frames;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> order;  // (camera, frame) in saving order
    std::uint64_t fail_camera = ~0ull;  // frames of this camera fail to save
    std::uint64_t fail_frame = ~0ull;   // only this frame of it (all when unset)
    Err fail_error = Err::Ok;
    bool write_files = false;  // write one small file per frame into the directory
    void reset() {
        std::lock_guard<std::mutex> lk(mu);
        frames.clear();
        order.clear();
        fail_camera = ~0ull;
        fail_frame = ~0ull;
        fail_error = Err::Ok;
        write_files = false;
    }
};
SaveLog g_log;

// mono, rgb and fields pass through; grey_to_rgb makes channel k = value + k
// so that the planes of the caller's buffer can be told apart.
Err testToImage(Allocator& a, ImageMode mode, const NdArray& frame, NdArray* image) noexcept {
    if (mode != ImageMode::grey_to_rgb) {
        *image = frame;
        return Err::Ok;
    }
    KAVRI_TRY(createNdArray(a, {3, frame.shape[1], frame.shape[2]}, image));
    for (std::uint64_t k = 0; k < 3; ++k)
        for (std::uint64_t y = 0; y < frame.shape[1]; ++y)
            for (std::uint64_t x = 0; x < frame.shape[2]; ++x) image->at(k, y, x) = frame.at(0, y, x) + double(k);
    return Err::Ok;
}

Err testSave(const DirHandle& dir, std::uint64_t camera, std::uint64_t frame, std::uint32_t fields,
             const NdArray& image, OptU64, const ImageSaveOptions*, std::uint64_t, std::string_view) noexcept {
    SavedFrame s;
    s.fields = fields;
    s.height = image.shape[1];
    s.width = image.shape[2];
    s.min = INFINITY;
    s.max = -INFINITY;
    for (std::uint64_t k = 0; k < image.shape[0]; ++k)
        for (std::uint64_t y = 0; y < s.height; ++y)
            for (std::uint64_t x = 0; x < s.width; ++x) {
                s.min = std::min(s.min, image.at(k, y, x));
                s.max = std::max(s.max, image.at(k, y, x));
            }
    bool write = false;
    {
        std::lock_guard<std::mutex> lk(g_log.mu);
        SavedFrame& e = g_log.frames[{camera, frame}];
        const int times = e.times;
        e = s;
        e.times = times + 1;
        g_log.order.push_back({camera, frame});
        if (camera == g_log.fail_camera && (g_log.fail_frame == ~0ull || frame == g_log.fail_frame))
            return g_log.fail_error;
        write = g_log.write_files;
    }
    if (write && dir.present) {
        AtomicFile f;
        KAVRI_TRY(f.open(dir.fd, "cam" + std::to_string(camera) + "_frame" + std::to_string(frame) + ".txt"));
        KAVRI_TRY(f.write("frame\n"));
        KAVRI_TRY(f.commit());
    }
    return Err::Ok;
}

const ImageOutputOps kTestOps{testToImage, testSave};

CameraRecord makeCamera(std::uint32_t w, std::uint32_t h) {
    CameraRecord c;
    c.pixels_x = w;
    c.pixels_y = h;
    c.pixel_size_x_m = c.pixel_size_y_m = 1e-5;
    c.focal_length_m = 0.05;
    c.pos_z_m = 1.0;
    c.sub_sample = 1;
    return c;
}


struct Render {
    std::vector<CameraRecord> cameras;
    RenderConfig cfg;
    std::uint64_t frames = 1;
    std::uint8_t fields = 1;
    std::uint16_t threads = 4;
    std::string out_dir;
    NdArray* output = nullptr;
    int summary_fd = 1;
    int err_fd = 2;
    // With `count_threads`: the process's threads before the call, and once
    // the render returned but before its groups' workers are joined.
    bool count_threads = false;
    std::size_t threads_before = 0, threads_after_render = 0;

    Err run() {
        cfg.parallel.mode = ParallelMode::explicit_count;
        cfg.parallel.thread_count = threads;
        const ThreadPlan plan = planThreads(cfg, cameras.size(), frames, 0);
        if (count_threads) threads_before = kavri_test::threadCount();
        RenderGroupSet groups;
        KAVRI_TRY(groups.create(plan));
        RunRenderArgs a;
        a.groups = groups.groups();
        a.group_count = groups.count();
        a.cameras = cameras.data();
        a.camera_count = cameras.size();
        a.config = &cfg;
        a.out_dir = out_dir;
        a.output = output;
        a.max_frames = frames;
        a.max_mesh_fields = fields;
        a.image_ops = &kTestOps;
        a.report_io.out_fd = summary_fd;
        a.report_io.err_fd = err_fd;
        a.start_ns = monoNowNs();
        const Err e = runRender(a);
        if (count_threads) threads_after_render = settledThreadCount(threads_before);
        return e;
    }
};

// A caller's buffer [cameras, frames, fields, H, W] filled with NaN.
struct OutputBuffer {
    std::vector<double> data;
    NdArray view;
    OutputBuffer(std::uint64_t c, std::uint64_t f, std::uint64_t k, std::uint64_t h, std::uint64_t w)
        : data(c * f * k * h * w, NAN) {
        EXPECT_EQ(makeNdView(data.data(), {c, f, k, h, w}, &view), Err::Ok);
    }
};

class DriverTest : public ::testing::Test {
protected:
    void SetUp() override { g_log.reset(); }
};

struct PlacementCase {
    const char* name;
    RenderMode mode;
    ImageMode image;
    bool same_size;
    std::uint16_t threads;
    bool async = false;  // background saving asked for: files_and_memory still saves in place
};

TEST_F(DriverTest, EveryFrameReachesItsPlaceInTheOutputBuffer) {
    const PlacementCase cases[] = {
        {"job_queue, rendered into the buffer", RenderMode::job_queue, ImageMode::mono, true, 4},
        {"frame_by_frame, rendered into the buffer", RenderMode::frame_by_frame, ImageMode::mono, true, 3},
        {"job_queue, copied with a border", RenderMode::job_queue, ImageMode::grey_to_rgb, false, 5},
        {"frame_by_frame, copied with a border", RenderMode::frame_by_frame, ImageMode::grey_to_rgb, false, 2},
        {"one thread, copied", RenderMode::job_queue, ImageMode::grey_to_rgb, false, 1},
        {"background saving asked for, copied", RenderMode::job_queue, ImageMode::grey_to_rgb, false, 3, true},
        {"background saving asked for, rendered into the buffer", RenderMode::frame_by_frame, ImageMode::mono, true,
         2, true},
    };
    for (const PlacementCase& pc : cases) {
        SCOPED_TRACE(pc.name);
        g_log.reset();
        Render r;
        r.cameras = {makeCamera(6, 4), pc.same_size ? makeCamera(6, 4) : makeCamera(3, 2), makeCamera(6, 4)};
        r.frames = 4;
        r.threads = pc.threads;
        r.cfg.render_mode = pc.mode;
        r.cfg.image_mode = pc.image;
        r.cfg.save_strategy = SaveStrategy::files_and_memory;
        r.cfg.async_save = pc.async;
        r.cfg.background_value = 7.5;
        const std::uint64_t planes = pc.image == ImageMode::grey_to_rgb ? 3 : 1;
        OutputBuffer out(3, 4, planes, 4, 6);
        r.output = &out.view;
        ASSERT_EQ(r.run(), Err::Ok);
        for (std::uint64_t c = 0; c < 3; ++c)
            for (std::uint64_t f = 0; f < 4; ++f) {
                const std::uint64_t w = r.cameras[c].pixels_x, h = r.cameras[c].pixels_y;
                EXPECT_EQ((g_log.frames[{c, f}].times), 1) << c << "," << f;
                for (std::uint64_t k = 0; k < planes; ++k)
                    for (std::uint64_t y = 0; y < 4; ++y)
                        for (std::uint64_t x = 0; x < 6; ++x) {
                            const bool inside = x < w && y < h;
                            const double want = 7.5 + (inside ? double(k) : 0.0);
                            ASSERT_EQ(out.view.at(c, f, k, y, x), want)
                                << "camera " << c << " frame " << f << " plane " << k << " at " << x << "," << y;
                        }
            }
    }
}

// The call's last pass lets the workers of every group go as soon as the
// group has no job left: by the time the render returns they have exited
// (the groups have not been shut down yet), in both render modes, with one
// or several groups, saving in place or in the background; every frame is
// still saved once.
TEST_F(DriverTest, WorkersLeaveOnceTheirGroupHasNoJobLeftInTheLastPass) {
    for (RenderMode mode : {RenderMode::job_queue, RenderMode::frame_by_frame}) {
        for (std::uint16_t threads : {2, 5, 8}) {
            for (bool async : {false, true}) {
                SCOPED_TRACE(testing::Message() << "mode " << int(mode) << ", threads " << threads
                                                << (async ? ", saving in the background" : ""));
                g_log.reset();
                Render r;
                r.cameras = {makeCamera(6, 4), makeCamera(5, 3), makeCamera(6, 4)};
                r.frames = 3;
                r.threads = threads;
                r.cfg.render_mode = mode;
                r.cfg.async_save = async;
                r.cfg.save_strategy = SaveStrategy::files;
                r.count_threads = true;
                ASSERT_EQ(r.run(), Err::Ok);
                EXPECT_LE(r.threads_after_render, r.threads_before);
                ASSERT_EQ(g_log.frames.size(), 9u);
                for (const auto& [key, frame] : g_log.frames)
                    EXPECT_EQ(frame.times, 1) << key.first << "," << key.second;
            }
        }
    }
}

TEST_F(DriverTest, OneGroupTakesTheJobsFrameByFrame) {
    // With one group the saving order is the job order: every camera of
    // frame 0 before any camera of frame 1, in both render modes and both
    // save paths (the saver takes the lowest ready slot).
    const std::vector<std::pair<std::uint64_t, std::uint64_t>> want = {{0, 0}, {1, 0}, {0, 1},
                                                                       {1, 1}, {0, 2}, {1, 2}};
    for (RenderMode mode : {RenderMode::job_queue, RenderMode::frame_by_frame}) {
        for (bool async : {false, true}) {
            SCOPED_TRACE(async);
            g_log.reset();
            Render r;
            r.cameras = {makeCamera(4, 3), makeCamera(4, 3)};
            r.frames = 3;
            r.threads = 1;
            r.cfg.render_mode = mode;
            r.cfg.async_save = async;
            r.cfg.save_frame_buff_count = 1;
            ASSERT_EQ(r.run(), Err::Ok);
            EXPECT_EQ(g_log.order, want) << "mode " << int(mode);
        }
    }
}

TEST_F(DriverTest, AGroupArrivingAfterTheLastJobClaimsNothing) {
    // The counter is already past the end: the group sets up (with a saver
    // when saving in the background), claims nothing, stops and succeeds.
    CameraRecord rec[2] = {makeCamera(4, 4), makeCamera(4, 4)};
    RenderCamera* cams = nullptr;
    ASSERT_EQ(buildRenderCameras(rec, 2, WorkerPool{}, &cams), Err::Ok);
    TaskPool pool;
    ASSERT_EQ(pool.start(1), Err::Ok);
    const RenderGroup group{&pool, 2};
    const std::size_t before = kavri_test::threadCount();
    for (bool async : {false, true}) {
        for (bool queue : {false, true}) {
            SCOPED_TRACE(async);
            g_log.reset();
            FirstErrorSlot slot;
            SharedRenderState sh;
            sh.cameras = cams;
            sh.camera_count = 2;
            sh.config.async_save = async;
            sh.config.save_frame_buff_count = 2;
            sh.frame = queue ? 3 : 1;
            sh.first_error = &slot;
            sh.image_ops = &kTestOps;
            sh.next_job.store(queue ? 6 : 2);
            const Err e = queue ? runRenderGroupQueue(group, sh) : runRenderGroupPerFrame(group, sh);
            EXPECT_EQ(e, Err::Ok);
            EXPECT_TRUE(g_log.order.empty());
            EXPECT_LE(settledThreadCount(before), before);
        }
    }
    freeRenderCameras(cams, 2);
}

TEST_F(DriverTest, SlotRingSavesEveryFrameAtItsCameraSize) {
    for (std::uint64_t slots : {1ull, 3ull}) {
        for (RenderMode mode : {RenderMode::job_queue, RenderMode::frame_by_frame}) {
            SCOPED_TRACE(slots);
            g_log.reset();
            Render r;
            r.cameras = {makeCamera(8, 2), makeCamera(3, 5), makeCamera(4, 4)};
            r.frames = 5;
            r.threads = 2;
            r.cfg.render_mode = mode;
            r.cfg.async_save = true;
            r.cfg.save_strategy = SaveStrategy::files;
            r.cfg.save_frame_buff_count = slots;
            r.cfg.background_value = -2.0;
            const std::size_t before = kavri_test::threadCount();
            ASSERT_EQ(r.run(), Err::Ok);
            EXPECT_LE(settledThreadCount(before), before);
            ASSERT_EQ(g_log.frames.size(), 15u);
            for (const auto& [key, s] : g_log.frames) {
                const CameraRecord& cam = r.cameras[key.first];
                EXPECT_EQ(s.times, 1);
                EXPECT_EQ(s.width, cam.pixels_x);
                EXPECT_EQ(s.height, cam.pixels_y);
                EXPECT_EQ(s.min, -2.0);
                EXPECT_EQ(s.max, -2.0);
            }
        }
    }
}

TEST_F(DriverTest, FailingSaverFailsTheCallWithThePlatformErrorAndLeavesNoThread) {
    // Files cannot be created in /proc: the platform reports "FileNotFound".
    for (bool async : {true, false}) {
        SCOPED_TRACE(async);
        g_log.reset();
        g_log.write_files = true;
        Render r;
        r.cameras = {makeCamera(4, 4), makeCamera(4, 4)};
        r.frames = 6;
        r.threads = 3;
        r.cfg.render_mode = RenderMode::job_queue;
        r.cfg.async_save = async;
        r.cfg.save_frame_buff_count = 2;
        r.out_dir = "/proc";
        const std::size_t before = kavri_test::threadCount();
        EXPECT_EQ(r.run(), Err::FileNotFound);
        EXPECT_LE(settledThreadCount(before), before);
    }
}

TEST_F(DriverTest, AFailingGroupStopsLaterPassesAndItsErrorIsReturned) {
    Render r;
    r.cameras = {makeCamera(4, 4), makeCamera(4, 4), makeCamera(4, 4), makeCamera(4, 4)};
    r.frames = 4;
    r.threads = 2;
    r.cfg.render_mode = RenderMode::frame_by_frame;
    g_log.fail_camera = 2;
    g_log.fail_error = Err::NoSpaceLeft;
    EXPECT_EQ(r.run(), Err::NoSpaceLeft);
    // The failing pass is the first one: no later frame was started.
    for (const auto& [key, s] : g_log.frames) EXPECT_EQ(key.second, 0u) << "camera " << key.first;

    // A failure in the second of four frames: the first pass is complete,
    // the second ends with its groups joined, frames 2 and 3 never start.
    g_log.reset();
    g_log.fail_camera = 2;
    g_log.fail_frame = 1;
    g_log.fail_error = Err::InputOutput;
    EXPECT_EQ(r.run(), Err::InputOutput);
    for (std::uint64_t c = 0; c < 4; ++c) EXPECT_EQ((g_log.frames[{c, 0}].times), 1) << "camera " << c;
    for (const auto& [key, s] : g_log.frames) {
        if (s.times > 0) {
            EXPECT_LE(key.second, 1u) << "camera " << key.first;
        }
    }
}

TEST_F(DriverTest, MemoryStrategyWithoutBufferIsNoResult) {
    Render r;
    r.cameras = {makeCamera(4, 4)};
    r.cfg.save_strategy = SaveStrategy::memory;
    EXPECT_EQ(r.run(), Err::NoResult);
}

TEST_F(DriverTest, OutputDirectoryBelowAFileFailsBeforeRendering) {
    char tmpl[] = "/tmp/kavri_driver_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string file = std::string(tmpl) + "/plain";
    std::FILE* fp = std::fopen(file.c_str(), "w");
    ASSERT_NE(fp, nullptr);
    std::fclose(fp);
    Render r;
    r.cameras = {makeCamera(4, 4)};
    r.out_dir = file + "/sub";
    EXPECT_EQ(r.run(), Err::NotDir);
    EXPECT_TRUE(g_log.frames.empty());
    // An existing directory is accepted and receives the files.
    g_log.write_files = true;
    r.out_dir = tmpl;
    EXPECT_EQ(r.run(), Err::Ok);
    EXPECT_EQ(unlink((std::string(tmpl) + "/cam0_frame0.txt").c_str()), 0);
    unlink(file.c_str());
    rmdir(tmpl);
}

TEST_F(DriverTest, OutputDirectoryBeyondThePathLimitMakesNoDirectory) {
    char tmpl[] = "/tmp/kavri_driver_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    // 2,100 nested names of one letter: longer than the path limit.
    std::string deep = tmpl;
    for (int i = 0; i < 2100; ++i) deep += "/d";
    Render r;
    r.cameras = {makeCamera(4, 4)};
    r.out_dir = deep;
    EXPECT_EQ(r.run(), Err::NameTooLong);
    EXPECT_TRUE(g_log.frames.empty());
    // Nothing was made below the temporary directory.
    EXPECT_EQ(rmdir(tmpl), 0);
}

TEST_F(DriverTest, StatisticsPlanesAreReleasedOnceOnEveryPath) {
    // Full statistics with every map: the planes of frames saved in place and
    // of frames handed to slots are each released exactly once (the leak and
    // double-free checkers of the sanitizer build watch this).
    for (bool async : {false, true}) {
        for (bool fail : {false, true}) {
            SCOPED_TRACE(async);
            g_log.reset();
            if (fail) {
                g_log.fail_camera = 1;
                g_log.fail_error = Err::InputOutput;
            }
            Render r;
            r.cameras = {makeCamera(5, 3), makeCamera(4, 4)};
            r.frames = 3;
            r.cfg.report_mode = ReportMode::full_stats;
            r.cfg.diag_iters = r.cfg.diag_xi = r.cfg.diag_normals = r.cfg.diag_tile_timing = true;
            r.cfg.diag_occupancy = r.cfg.diag_tile_occupancy = true;
            r.cfg.async_save = async;
            r.cfg.save_frame_buff_count = 2;
            r.summary_fd = -1;  // the summary write fails after a complete render
            EXPECT_EQ(r.run(), fail ? Err::InputOutput : Err::WriteFailed);
        }
    }
}

TEST_F(DriverTest, FullStatisticsFramesWriteTheirFilesAndTheReportToTheErrorDescriptor) {
    // In place and through the saver thread: every frame of every camera
    // writes its report file, the same text on the error descriptor and its
    // maps; without an output directory nothing.
    for (bool async : {false, true}) {
        for (bool with_dir : {true, false}) {
            SCOPED_TRACE(testing::Message() << "async " << async << " dir " << with_dir);
            char tmpl[] = "/tmp/kavri_driver_XXXXXX";
            ASSERT_NE(mkdtemp(tmpl), nullptr);
            std::FILE* err = std::tmpfile();
            ASSERT_NE(err, nullptr);
            Render r;
            r.cameras = {makeCamera(5, 3), makeCamera(4, 4)};
            r.frames = 2;
            r.threads = 1;
            r.cfg.report_mode = ReportMode::full_stats;
            r.cfg.diag_iters = r.cfg.diag_conv = r.cfg.diag_earlyout = r.cfg.diag_solver_csv = true;
            r.cfg.async_save = async;
            r.summary_fd = -1;  // the render summary fails after the last frame
            r.err_fd = fileno(err);
            if (with_dir) r.out_dir = tmpl;
            EXPECT_EQ(r.run(), Err::WriteFailed);
            std::string err_text;
            char buf[4096];
            ssize_t n;
            for (off_t at = 0; (n = pread(fileno(err), buf, sizeof buf, at)) > 0; at += n)
                err_text.append(buf, static_cast<std::size_t>(n));
            std::fclose(err);
            std::vector<std::string> files;
            if (DIR* d = opendir(tmpl)) {
                while (dirent* e = readdir(d))
                    if (e->d_name[0] != '.') files.push_back(e->d_name);
                closedir(d);
            }
            std::string reports;
            for (int c = 0; c < 2; ++c) {
                for (int f = 0; f < 2; ++f) {
                    const std::string name = "report_stats_cam" + std::to_string(c) + "_frame" + std::to_string(f) + ".txt";
                    const std::string tag = "diag_cam" + std::to_string(c) + "_frame" + std::to_string(f);
                    const std::string path = std::string(tmpl) + "/" + name;
                    EXPECT_EQ(std::count(files.begin(), files.end(), name), with_dir ? 1 : 0);
                    EXPECT_EQ(std::count(files.begin(), files.end(), tag + "_iters.csv"), with_dir ? 1 : 0);
                    EXPECT_EQ(std::count(files.begin(), files.end(), tag + "_solver.csv"), with_dir ? 1 : 0);
                    std::string text;
                    if (with_dir) {
                        ASSERT_EQ(readFileAt(AT_FDCWD, path.c_str(), 1 << 20, &text), Err::Ok);
                    }
                    EXPECT_NE(err_text.find(text), std::string::npos);
                    reports += text;
                }
            }
            // Frames are reported one after another, each whole.
            EXPECT_EQ(err_text.size(), reports.size());
            // 2 x 2 frames, each with its report, solver table and 9 maps of two files.
            EXPECT_EQ(files.size(), with_dir ? 4u * 20u : 0u);
            for (const std::string& f : files) unlink((std::string(tmpl) + "/" + f).c_str());
            rmdir(tmpl);
        }
    }
}

TEST(MeanNodesPerElement, EachMeshCountsOnce) {
    struct Case {
        std::vector<MeshType> types;
        double mean;
    };
    const Case cases[] = {
        {{}, 0.0},
        {{MeshType::quad9}, 9.0},
        {{MeshType::tri3, MeshType::quad9}, 6.0},
        {{MeshType::tri3_opt, MeshType::tri6, MeshType::quad4, MeshType::quad8}, 5.25},
    };
    for (const Case& c : cases) {
        std::vector<RenderMesh> meshes(c.types.size());
        for (std::size_t m = 0; m < c.types.size(); ++m) meshes[m].view.mesh_type = c.types[m];
        EXPECT_EQ(meanNodesPerElement(meshes.data(), meshes.size()), c.mean);
    }
}

TEST_F(DriverTest, SummaryAfterTheLastPass) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    Render r;
    r.cameras = {makeCamera(10, 10), makeCamera(10, 10)};
    r.frames = 2;
    r.cfg.report_mode = ReportMode::frame_stats;
    r.cfg.buffer_mode = BufferMode::global_subpx_stripe;
    r.summary_fd = fds[1];
    ASSERT_EQ(r.run(), Err::Ok);
    close(fds[1]);
    std::string text;
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(n));
    close(fds[0]);
    // The four frames' reports come first, the summary after them.
    const std::size_t summary_at = text.find(std::string(80, '=') + "\nKAVRI RASTER RENDER SUMMARY\n");
    ASSERT_NE(summary_at, std::string::npos);
    const std::string reports = text.substr(0, summary_at);
    std::size_t banners = 0;
    for (std::size_t at = reports.find("KAVRI GLOBAL SUBPIXEL RASTER: Frame "); at != std::string::npos;
         at = reports.find("KAVRI GLOBAL SUBPIXEL RASTER: Frame ", at + 1))
        ++banners;
    EXPECT_EQ(banners, 4u);
    text = text.substr(summary_at);
    // Mask the time figures: each number of a "ms" or "MPx/s" line becomes N.
    std::string masked;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t eol = text.find('\n', pos);
        std::string line = text.substr(pos, eol - pos);
        if (line.find(" ms") != std::string::npos || line.find("MPx/s") != std::string::npos) {
            const std::size_t value = line.find("= ") + 2;
            std::string m = line.substr(0, value);
            for (char ch : line.substr(value)) {
                const bool num = (ch >= '0' && ch <= '9') || ch == '.';
                if (!num) m += ch;
                else if (m.back() != 'N') m += 'N';
            }
            line = m;
        }
        masked += line + "\n";
        pos = eol + 1;
    }
    std::string rule(80, '=');
    EXPECT_EQ(masked, rule + "\nKAVRI RASTER RENDER SUMMARY\n" + rule +
                          "\nBuffer Mode             = global_subpx_stripe\n"
                          "Global Raster Tile      = 64 subpx\n"
                          "Global Stripe Height    = 256 subpx\n"
                          "Setup Time              = N ms\n"
                          "Dispatch Time           = N ms\n"
                          "Total Render Time       = N ms\n"
                          "Avg. Frame Time         = N ms\n"
                          "Avg. Frame Throughput   = N MPx/s\n" +
                          rule + "\n");
}

}  // namespace
}  // namespace kavri
