// The statistics files of a full-statistics frame: which files a frame
// writes and in what order, every map and the solver table read back by
// readers of the test's own, the expansion of per-tile arrays, and failed
// writes that leave no partial file.
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "full_stats_fixture.h"
#include "output/solver_csv.h"
#include "output_test_util.h"
#include "test_basics.h"

namespace kavri {
namespace {

using test::CapturedFd;
using test::ScratchDir;
using test::StatsFrame;
using test::Switches;

using kavri_test::kNaN;

std::vector<std::string> mapFiles(const std::string& prefix, std::initializer_list<const char*> suffixes) {
    std::vector<std::string> out;
    for (const char* s : suffixes) {
        out.push_back(prefix + s + ".bmp");
        out.push_back(prefix + s + ".csv");
    }
    return out;
}

std::vector<std::string> sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
}

TEST(FullStatsOutputs, EveryDiagnosticOptionOffGivesTheReportAndTheSixAlwaysPresentMaps) {
    StatsFrame f(4, 3, 2, 2);
    ScratchDir d;
    CapturedFd err;
    FullStatsOutputArgs a = f.args(d.dir(), err.fd(), 0, 5);
    a.diag_solver_csv = true;  // asked for, but the frame lacks the table's planes
    ASSERT_EQ(writeFullStatsOutputs(gpa(), a), Err::Ok);
    std::vector<std::string> want = mapFiles(
        "diag_cam0_frame5",
        {"_pre_dom_conv", "_hit_iter_lim", "_resid_mag", "_W", "_norm_resid_mag", "_dom_violation"});
    want.push_back("report_stats_cam0_frame5.txt");
    EXPECT_EQ(d.files(), sorted(want));
    const std::string report = d.read("report_stats_cam0_frame5.txt");
    EXPECT_EQ(report.rfind(std::string(80, '=') + "\nSOFTWARE RASTER REPORT - FRAME 5\n", 0), 0u) << report;
    EXPECT_EQ(err.text(), report);
}

TEST(FullStatsOutputs, NoOutputDirectoryWritesNothing) {
    StatsFrame f(4, 3, 2, 2, Switches::all());
    ScratchDir d;
    CapturedFd err;
    DirHandle none;
    none.fd = d.dir().fd;  // a descriptor without the present flag is no directory
    FullStatsOutputArgs a = f.args(none, err.fd());
    a.diag_solver_csv = true;
    EXPECT_EQ(writeFullStatsOutputs(gpa(), a), Err::Ok);
    EXPECT_TRUE(d.files().empty());
    EXPECT_EQ(err.text(), "");
}

TEST(FullStatsOutputs, SolverTableOnlyWithItsSwitchAndItsThreePlanes) {
    struct Case {
        bool table, iters, conv, earlyout, written;
    };
    const Case cases[] = {
        {true, true, true, true, true},    {false, true, true, true, false}, {true, false, true, true, false},
        {true, true, false, true, false},  {true, true, true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.table << c.iters << c.conv << c.earlyout);
        Switches s;
        s.iters = c.iters;
        s.conv = c.conv;
        s.earlyout = c.earlyout;
        StatsFrame f(3, 2, 1, 2, s);
        ScratchDir d;
        CapturedFd err;
        FullStatsOutputArgs a = f.args(d.dir(), err.fd(), 1, 4);
        a.diag_solver_csv = c.table;
        ASSERT_EQ(writeFullStatsOutputs(gpa(), a), Err::Ok);
        const std::vector<std::string> files = d.files();
        EXPECT_EQ(std::count(files.begin(), files.end(), "diag_cam1_frame4_solver.csv"), c.written ? 1 : 0);
    }
}

// What writeImageFile's min-max scaling makes of a channel, computed here
// from its definition: the range of the channel's numbers, each value mapped
// to round-half-up(255 * (v - min) / range); NaN takes the top level, a flat
// channel (or one without numbers) has range 1.
std::vector<int> expectedLevels(const std::vector<double>& channel) {
    double lo = kNaN, hi = kNaN;
    for (double v : channel) {
        if (std::isnan(v)) continue;
        if (std::isnan(lo) || v < lo) lo = v;
        if (std::isnan(hi) || v > hi) hi = v;
    }
    if (std::isnan(lo)) lo = channel.empty() ? 0 : channel[0];
    const double range = lo < hi ? hi - lo : 1.0;
    std::vector<int> out;
    for (double v : channel) {
        const double x = (v - lo) / range * 255.0;
        out.push_back(std::isnan(x) ? 255 : x <= 0 ? 0 : x >= 255 ? 255 : static_cast<int>(std::floor(x + 0.5)));
    }
    return out;
}

// Checks one map's two files against the values it must show: values[c]
// holds channel c, rows x cols, row-major.
void checkMap(const ScratchDir& d, const std::string& name, std::uint32_t rows, std::uint32_t cols,
              const std::vector<std::vector<double>>& values) {
    SCOPED_TRACE(name);
    const std::vector<std::vector<std::string>> csv = test::readCsv(d.read(name + ".csv"));
    ASSERT_EQ(csv.size(), rows);
    for (std::uint32_t y = 0; y < rows; ++y) {
        ASSERT_EQ(csv[y].size(), cols) << y;
        for (std::uint32_t x = 0; x < cols; ++x) {
            // Channels of a pixel are joined by ':'.
            std::string cell = csv[y][x];
            for (std::size_t c = 0; c < values.size(); ++c) {
                const std::size_t colon = cell.find(':');
                const std::string part = cell.substr(0, colon);
                cell = colon == std::string::npos ? "" : cell.substr(colon + 1);
                const double want = values[c][std::size_t{y} * cols + x];
                EXPECT_TRUE(test::sameValue(test::cellValue(part), want))
                    << "row " << y << " col " << x << " channel " << c << ": " << part << " vs " << want;
            }
        }
    }
    const test::BmpPixels bmp = test::readBmp(d.read(name + ".bmp"));
    ASSERT_TRUE(bmp.ok);
    ASSERT_EQ(bmp.w, cols);
    ASSERT_EQ(bmp.h, rows);
    for (std::size_t c = 0; c < 3; ++c) {
        const std::vector<int> lv = expectedLevels(values[c < values.size() ? c : 0]);
        for (std::size_t p = 0; p < lv.size(); ++p) ASSERT_EQ(bmp.rgb[p * 3 + c], lv[p]) << "pixel " << p << " colour " << c;
    }
}

TEST(FullStatsOutputs, EveryMapReadsBackAsItsPlane) {
    // 5 x 3 pixels, 2 sub-pixels per edge, tile edge 2: sub-pixel maps are
    // 10 x 6, pixel maps 5 x 3, the tile grid 3 x 2.
    const std::uint32_t W = 5, H = 3, n = 2;
    const std::uint16_t t = 2;
    StatsFrame f(W, H, n, t, Switches::all());
    for (const DiagMap& m : kDiagMaps) {
        if (m.plane == StatsPlaneId::tile_occupancy) continue;  // as the frame's set-up left it
        const double base = 10.0 * static_cast<double>(m.plane);
        f.fill(m.plane, [&](std::uint64_t k) {
            if (m.grid != MapGrid::tile && k % 7 == 3) return kNaN;  // cells without a value
            return base + 0.1 * static_cast<double>(k);
        });
    }
    // Tiles without a job keep the zero they start with.
    f.fill(StatsPlaneId::tile_density, [](std::uint64_t k) { return k == 4 ? 9.0 : 0.0; });
    ScratchDir d;
    CapturedFd err;
    FullStatsOutputArgs a = f.args(d.dir(), err.fd(), 3, 1);
    a.diag_solver_csv = true;
    ASSERT_EQ(writeFullStatsOutputs(gpa(), a), Err::Ok);

    // Per-tile arrays start at 0: tiles that no job touched read 0.
    EXPECT_EQ(d.read("diag_cam3_frame1_tile_occupancy.csv"), "0,0,0,0,0\n0,0,0,0,0\n0,0,0,0,0\n");
    std::vector<std::string> want{"report_stats_cam3_frame1.txt", "diag_cam3_frame1_solver.csv"};
    for (const DiagMap& m : kDiagMaps)
        for (const char* ext : {".bmp", ".csv"}) want.push_back("diag_cam3_frame1" + std::string(m.suffix) + ext);
    EXPECT_EQ(d.files(), sorted(want));

    for (const DiagMap& m : kDiagMaps) {
        const NdArray& p = f.plane(m.plane).map;
        std::uint32_t rows = H * n, cols = W * n;
        std::vector<std::vector<double>> values;
        switch (m.grid) {
            case MapGrid::subpx:
            case MapGrid::normals:
                for (std::uint64_t c = 0; c < (m.grid == MapGrid::normals ? 3u : 1u); ++c)
                    values.emplace_back(p.data + c * rows * cols, p.data + (c + 1) * rows * cols);
                break;
            case MapGrid::pixel:
                rows = H;
                cols = W;
                values.emplace_back(p.data, p.data + p.count);
                break;
            case MapGrid::tile: {
                rows = H;
                cols = W;
                const std::uint32_t tiles_x = (W + t - 1) / t;
                values.emplace_back();
                for (std::uint32_t y = 0; y < H; ++y)
                    for (std::uint32_t x = 0; x < W; ++x) values[0].push_back(p.data[(y / t) * tiles_x + x / t]);
                break;
            }
        }
        checkMap(d, "diag_cam3_frame1" + std::string(m.suffix), rows, cols, values);
    }
}

TEST(FullStatsOutputs, TileMapsCoverThePixelsOfTheirTile) {
    // W = 10, H = 5, t = 4: three tile columns, two tile rows; pixel columns
    // 8 and 9 belong to tile column 2, pixel row 4 to tile row 1.
    std::vector<double> tiles{1, 2, 3, 4, 5, 6};
    NdArray view;
    ASSERT_EQ(makeNdView(tiles.data(), {6}, &view), Err::Ok);
    ScratchDir d;
    ASSERT_EQ(writeTileStatsMap(gpa(), d.dir(), 10, 5, 4, view, "t", kFullStatsImageFormats, 2), Err::Ok);
    EXPECT_EQ(d.read("t.csv"),
              "1,1,1,1,2,2,2,2,3,3\n"
              "1,1,1,1,2,2,2,2,3,3\n"
              "1,1,1,1,2,2,2,2,3,3\n"
              "1,1,1,1,2,2,2,2,3,3\n"
              "4,4,4,4,5,5,5,5,6,6\n");
    const test::BmpPixels bmp = test::readBmp(d.read("t.bmp"));
    ASSERT_TRUE(bmp.ok);
    EXPECT_EQ(bmp.w, 10u);
    EXPECT_EQ(bmp.h, 5u);
    EXPECT_EQ(bmp.rgb[(0 * 10 + 0) * 3], 0);      // tile 0: the minimum
    EXPECT_EQ(bmp.rgb[(4 * 10 + 9) * 3], 255);    // tile 5: the maximum
    EXPECT_EQ(bmp.rgb[(4 * 10 + 0) * 3 + 2], 153);  // tile 3: 255 * 3 / 5

    EXPECT_EQ(writeTileStatsMap(gpa(), d.dir(), 10, 5, 0, view, "zero", kFullStatsImageFormats, 2),
              Err::DivisionByZero);
    NdArray short_view;
    ASSERT_EQ(makeNdView(tiles.data(), {5}, &short_view), Err::Ok);
    EXPECT_EQ(writeTileStatsMap(gpa(), d.dir(), 10, 5, 4, short_view, "short", kFullStatsImageFormats, 2),
              Err::Unexpected);
    EXPECT_EQ(d.files(), (std::vector<std::string>{"t.bmp", "t.csv"}));
}

TEST(FullStatsOutputs, CameraAndFrameNameTheFilesAndTheBmpComesFirst) {
    Switches s;
    s.iters = true;
    s.xi = true;
    StatsFrame f(3, 2, 2, 2, s);
    ScratchDir d;
    CapturedFd err;
    // A directory where the csv of the first map should go: the bmp is
    // already written, nothing after the csv is.
    ASSERT_EQ(::mkdirat(d.dir().fd, "diag_cam2_frame7_iters.csv", 0777), 0);
    EXPECT_EQ(writeFullStatsOutputs(gpa(), f.args(d.dir(), err.fd(), 2, 7)), Err::IsDir);
    EXPECT_EQ(d.files(), (std::vector<std::string>{"diag_cam2_frame7_iters.bmp", "diag_cam2_frame7_iters.csv",
                                                   "report_stats_cam2_frame7.txt"}));
    EXPECT_EQ(err.text(), d.read("report_stats_cam2_frame7.txt"));
    ::rmdir(d.file("diag_cam2_frame7_iters.csv").c_str());
}

TEST(FullStatsOutputs, AFailedReportWritesNothingElse) {
    StatsFrame f(3, 2, 2, 2, Switches::all());
    ScratchDir d;
    CapturedFd err;
    ASSERT_EQ(::mkdirat(d.dir().fd, "report_stats_cam0_frame0.txt", 0777), 0);
    FullStatsOutputArgs a = f.args(d.dir(), err.fd());
    a.diag_solver_csv = true;
    EXPECT_EQ(writeFullStatsOutputs(gpa(), a), Err::IsDir);
    EXPECT_EQ(d.files(), (std::vector<std::string>{"report_stats_cam0_frame0.txt"}));
    EXPECT_EQ(err.text(), "");
    ::rmdir(d.file("report_stats_cam0_frame0.txt").c_str());
}

// Runs `write` under a file-size limit, which makes the system refuse
// writes past it as a full device would.
Err underSizeLimit(rlim_t bytes, const std::function<Err()>& write) {
    rlimit old_limit;
    EXPECT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    rlimit small = old_limit;
    small.rlim_cur = bytes;
    auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const Err e = write();
    EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &old_limit), 0);
    std::signal(SIGXFSZ, old_handler);
    return e;
}

Err writeUnderSizeLimit(const FullStatsOutputArgs& a, rlim_t bytes) {
    return underSizeLimit(bytes, [&] { return writeFullStatsOutputs(gpa(), a); });
}

TEST(FullStatsOutputs, AFullDeviceKeepsTheFilesBeforeAndLeavesNoPartialFile) {
    // 40 x 30 pixels at 2 sub-pixels: a map's bmp takes 14,454 bytes, its csv
    // of 4,800 long numbers far more than the 20,000 allowed.
    StatsFrame f(40, 30, 2, 8);
    f.fill(StatsPlaneId::pre_dom_conv, [](std::uint64_t k) { return static_cast<double>(k) / 3.0; });
    ScratchDir d;
    CapturedFd err;
    EXPECT_EQ(writeUnderSizeLimit(f.args(d.dir(), err.fd()), 20000), Err::WriteFailed);
    EXPECT_EQ(d.files(), (std::vector<std::string>{"diag_cam0_frame0_pre_dom_conv.bmp", "report_stats_cam0_frame0.txt"}));

    // A report that does not fit leaves the earlier report as it was.
    d.writeRaw("report_stats_cam0_frame1.txt", "earlier\n");
    EXPECT_EQ(writeUnderSizeLimit(f.args(d.dir(), err.fd(), 0, 1), 100), Err::WriteFailed);
    EXPECT_EQ(d.read("report_stats_cam0_frame1.txt"), "earlier\n");
    EXPECT_EQ(d.files().size(), 3u);
}

// The solver table of a 3 x 1 pixel frame at 2 sub-pixels per edge (6 x 2
// sub-pixels) after `set` filled its planes.
std::string solverTable(const Switches& s, const std::function<void(StatsFrame&)>& set) {
    StatsFrame f(3, 1, 2, 2, s);
    set(f);
    ScratchDir d;
    EXPECT_EQ(writeSolverCsv(d.dir(), 0, 12, f.stats, f.cam), Err::Ok);
    EXPECT_EQ(d.files(), (std::vector<std::string>{"diag_cam0_frame12_solver.csv"}));
    return d.read("diag_cam0_frame12_solver.csv");
}

Switches solverSwitches(bool all) {
    Switches s = all ? Switches::all() : Switches{};
    s.iters = s.conv = s.earlyout = true;
    return s;
}

const std::string kHeader =
    "subpx_x,subpx_y,iters,conv,solver_status,pre_dom_conv,hit_iter_lim,resid_x,resid_y,interp_w,resid_mag,"
    "norm_resid_mag,jac_det,xi,eta,dom_violation,earlyout,inv_z\n";

TEST(SolverCsv, RowsOfTheSubpixelsWithATrace) {
    struct Cell {
        double iters, conv, earlyout;
        bool row;
    };
    const Cell cells[12] = {
        {0, 0, 0, false},       {-1, -0.5, -2, false}, {0, 1, 0, true},     {kNaN, 0, 0, true},
        {0, 0, kNaN, true},     {0, kNaN, 0, true},    {2, 0, 0, true},     {0, 0, 0.5, true},
        {0, -0.0, 0, false},    {0, 0, 0, false},      {0, 0, 0, false},    {1e-300, -1, -1, true},
    };
    const std::string text = solverTable(solverSwitches(false), [&](StatsFrame& f) {
        for (std::uint64_t k = 0; k < 12; ++k) {
            f.at(StatsPlaneId::iters, k / 6, k % 6) = cells[k].iters;
            f.at(StatsPlaneId::conv, k / 6, k % 6) = cells[k].conv;
            f.at(StatsPlaneId::earlyout, k / 6, k % 6) = cells[k].earlyout;
        }
    });
    const auto rows = test::readCsv(text);
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(text.substr(0, kHeader.size()), kHeader);
    std::vector<std::string> got, want;
    for (std::size_t r = 1; r < rows.size(); ++r) got.push_back(rows[r][0] + "," + rows[r][1]);
    for (std::uint64_t k = 0; k < 12; ++k)
        if (cells[k].row) want.push_back(std::to_string(k % 6) + "," + std::to_string(k / 6));
    EXPECT_EQ(got, want);
}

TEST(SolverCsv, ColumnsShowTheirPlanesInPositionalDecimals) {
    // Every plane present, one distinct value each at sub-pixel (4, 1).
    const std::string tiny = "0." + std::string(299, '0') + "15";  // 1.5e-300
    const std::string text = solverTable(solverSwitches(true), [](StatsFrame& f) {
        const auto set = [&](StatsPlaneId id, double v) { f.at(id, 1, 4) = v; };
        set(StatsPlaneId::iters, 3);
        set(StatsPlaneId::conv, 1);
        set(StatsPlaneId::solver_status, 4);
        set(StatsPlaneId::pre_dom_conv, 1);
        set(StatsPlaneId::hit_iter_lim, 0.5);
        set(StatsPlaneId::resid_x, 1e-12);
        set(StatsPlaneId::resid_y, 1.5e-300);
        set(StatsPlaneId::interp_w, 2.25);
        set(StatsPlaneId::resid_mag, 1e21);
        set(StatsPlaneId::norm_resid_mag, -kNaN);
        set(StatsPlaneId::jac_det, -3.5);
        set(StatsPlaneId::xi, 0.125);
        set(StatsPlaneId::eta, -0.75);
        set(StatsPlaneId::dom_violation, -std::numeric_limits<double>::infinity());
        set(StatsPlaneId::earlyout, 0);
        set(StatsPlaneId::inv_z, 7);
    });
    EXPECT_EQ(text, kHeader + "4,1,3,1,fail_dom,1,0.5,0.000000000001," + tiny +
                        ",2.25,1000000000000000000000,-nan,-3.5,0.125,-0.75,-inf,0,7\n");
}

TEST(SolverCsv, PlanesTheFrameLacks) {
    // Only the three planes the table needs: the others read nan, 0 for the
    // two flags and unknown for the status.
    const std::string text = solverTable(solverSwitches(false), [](StatsFrame& f) {
        for (StatsPlaneId id : {StatsPlaneId::solver_status, StatsPlaneId::pre_dom_conv, StatsPlaneId::hit_iter_lim,
                                StatsPlaneId::resid_mag, StatsPlaneId::resid_x, StatsPlaneId::resid_y,
                                StatsPlaneId::interp_w, StatsPlaneId::norm_resid_mag, StatsPlaneId::dom_violation})
            f.disable(id);
        f.at(StatsPlaneId::iters, 0, 0) = 1;
    });
    EXPECT_EQ(text, kHeader + "0,0,1,0,unknown,0,0,nan,nan,nan,nan,nan,nan,nan,nan,nan,0,nan\n");
}

TEST(SolverCsv, StatusNames) {
    struct Case {
        double code;
        const char* name;
    };
    const double inf = std::numeric_limits<double>::infinity();
    const Case cases[] = {
        {0, "conv_resid"},      {-0.0, "conv_resid"},     {1, "conv_step"},
        {2, "conv_stagnated"},  {3, "conv_two_cycle"},    {4, "fail_dom"},
        {4.7, "fail_dom"},      {5, "fail_iter_lim"},     {6, "fail_near_singular"},
        {7, "fail_invalid_state"}, {8, "fail_invalid_step"}, {8.999, "fail_invalid_step"},
        {9, "unknown"},         {-0.5, "unknown"},        {-1, "unknown"},
        {1e300, "unknown"},     {-1e300, "unknown"},      {kNaN, "unknown"},
        {-kNaN, "unknown"},     {inf, "unknown"},         {-inf, "unknown"},
    };
    for (const Case& c : cases) EXPECT_EQ(solverStatusName(c.code), c.name) << c.code;
}

TEST(SolverCsv, AFailedWriteKeepsTheEarlierTable) {
    StatsFrame f(40, 30, 2, 8, solverSwitches(false));
    f.fill(StatsPlaneId::iters, [](std::uint64_t) { return 1.0; });
    ScratchDir d;
    d.writeRaw("diag_cam0_frame0_solver.csv", "earlier\n");
    EXPECT_EQ(underSizeLimit(20000, [&] { return writeSolverCsv(d.dir(), 0, 0, f.stats, f.cam); }), Err::WriteFailed);
    EXPECT_EQ(d.files(), (std::vector<std::string>{"diag_cam0_frame0_solver.csv"}));
    EXPECT_EQ(d.read("diag_cam0_frame0_solver.csv"), "earlier\n");
}

}  // namespace
}  // namespace kavri
