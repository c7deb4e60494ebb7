/*
 * Tests saving and loading two cameras as a stereo pair, a small key,value file that names two
 * camera files beside it. The name cases call formStereoCameraNames directly; the rest go through
 * the C entry points, which return 0 or 1 and leave a text for lastError. Each of those tests has
 * a ScratchDir of its own, so file counts and missing files don't depend on earlier tests. Where a
 * failed load must not touch a record, the record is first filled with a byte pattern and compared
 * afterwards.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "camerafile/stereo_pair.h"
#include "fixture_cameras.h"
#include "kavri.h"
#include "test_util.h"

using kavri::Err;

namespace {

using kavri_test::lastError;
using kavri_test::ScratchDir;

// The numbers reappear in the expected pair file: focal length 0.02 over pixel sizes 1e-5 and 2e-5
// gives fx 2000 and fy 1000, and half of 64 by 49 pixels gives the centre 32 and 24.5. The angle
// alpha is in radians.
KavriCamera camAt(double x, double y, double z, double alpha) {
    return kavri_test::baseCamera(64, 49, 1e-5, 2e-5, 0.02, x, y, z, alpha, 0.0, 0.0, 0.5, 0.25, -1.0, 1, 0, 0);
}

// The prefix stereo_data takes 11 bytes and the last four bytes are dropped whatever they are, so
// .txt works like .csv and A1234 leaves the suffix A. Names under 15 bytes or with another prefix
// fall back to the plain camera names. A camera name is 13 bytes plus the suffix: 51 letters make
// 64 bytes, which fits, and 52 make 65, which is refused.
TEST(StereoPairNames, FromThePairFileName) {
    const struct {
        std::string file;
        Err err;
        // Null for both names means that only the length and the match between the two names are
        // checked.
        const char* cam0;
        const char* cam1;
    } cases[] = {
        {"stereo_data.csv", Err::Ok, "cam0_data.csv", "cam1_data.csv"},
        {"stereo_data_run7.csv", Err::Ok, "cam0_data_run7.csv", "cam1_data_run7.csv"},
        {"stereo_data_run7.txt", Err::Ok, "cam0_data_run7.csv", "cam1_data_run7.csv"},
        {"stereo_dataXY", Err::Ok, "cam0_data.csv", "cam1_data.csv"},  // 13 bytes: too short for a suffix
        {"stereo_data_1", Err::Ok, "cam0_data.csv", "cam1_data.csv"},
        {"stereo_data_12", Err::Ok, "cam0_data.csv", "cam1_data.csv"},
        {"stereo_dataA1234", Err::Ok, "cam0_dataA.csv", "cam1_dataA.csv"},
        {"stereo_data", Err::Ok, "cam0_data.csv", "cam1_data.csv"},
        {"stereo_dat.csv", Err::Ok, "cam0_data.csv", "cam1_data.csv"},
        {"Stereo_data_x.csv", Err::Ok, "cam0_data.csv", "cam1_data.csv"},
        {"pair.csv", Err::Ok, "cam0_data.csv", "cam1_data.csv"},
        {"stereo_data" + std::string(51, 's') + ".csv", Err::Ok, nullptr, nullptr},  // 66 bytes: 64-byte names
        {"stereo_data" + std::string(52, 's') + ".csv", Err::NoSpaceLeft, nullptr, nullptr},
    };
    for (const auto& c : cases) {
        // The placeholders make an output that was never assigned fail the comparison.
        std::string n0 = "?", n1 = "?";
        EXPECT_EQ(kavri::formStereoCameraNames(c.file, &n0, &n1), c.err) << c.file;
        if (c.err != Err::Ok) continue;
        if (c.cam0) {
            EXPECT_EQ(n0, c.cam0) << c.file;
            EXPECT_EQ(n1, c.cam1) << c.file;
        } else {
            EXPECT_EQ(n0.size(), 64u);
            // The second name must be the first with only the camera digit changed.
            EXPECT_EQ(n1, "cam1" + n0.substr(4));
        }
    }
}

TEST(StereoPair, FileTextAndDerivedValues) {
    ScratchDir dir;
    // Dividing by degrees per radian gives 179 and -179 degrees. The relative angle is then -179 -
    // 179 = -358, which must be written as it is and not wrapped to 2.
    KavriCamera c0 = camAt(0, 0, 0, 179.0 / 57.29577951308232);
    KavriCamera c1 = camAt(3, 4, 0, -179.0 / 57.29577951308232);
    // An odd width shows that the centre keeps its half pixel, 1001 / 2 = 500.5. With the longer
    // focal length, camera 1 gets fx 0.05 / 1e-5 = 5000 and fy 2500.
    c1.pixels_x = 1001;
    c1.focal_length_m = 0.05;
    c1.roi_cent_x_m = 99;  // camera 1's ROI centre is not written
    ASSERT_EQ(kavriSaveStereoPair(dir.path().c_str(), "stereo_data_a.csv", &c0, &c1), 0) << lastError();
    // Pins the file byte for byte, including key order and twelve decimals. The baseline is camera
    // 1's position minus camera 0's, (3, 4, 0), with length 5.
    const std::string want =
        "key,value\n"
        "cam0_file,cam0_data_a.csv\n"
        "cam1_file,cam1_data_a.csv\n"
        "roi_cent_x_m,0.500000000000\n"
        "roi_cent_y_m,0.250000000000\n"
        "roi_cent_z_m,-1.000000000000\n"
        "baseline_x_m,3.000000000000\n"
        "baseline_y_m,4.000000000000\n"
        "baseline_z_m,0.000000000000\n"
        "baseline_len_m,5.000000000000\n"
        "rel_rot_alpha_z_deg,-358.000000000000\n"
        "rel_rot_beta_y_deg,0.000000000000\n"
        "rel_rot_gamma_x_deg,0.000000000000\n"
        "cam0_fx_px,2000.000000000000\n"
        "cam0_fy_px,1000.000000000000\n"
        "cam0_cx_px,32.000000000000\n"
        "cam0_cy_px,24.500000000000\n"
        "cam0_focal_length_m,0.020000000000\n"
        "cam1_fx_px,5000.000000000000\n"
        "cam1_fy_px,2500.000000000000\n"
        "cam1_cx_px,500.500000000000\n"
        "cam1_cy_px,24.500000000000\n"
        "cam1_focal_length_m,0.050000000000\n";
    EXPECT_EQ(kavri_test::readFile(dir / "stereo_data_a.csv"), want);
    // The pair file and the two camera files, with no temporary file left over.
    EXPECT_EQ(kavri_test::entryCount(dir.path()), 3);
    // The camera files are ordinary camera files with their camera numbers.
    EXPECT_NE(kavri_test::readFile(dir / "cam0_data_a.csv").find("\ncamera_idx,0\n"), std::string::npos);
    EXPECT_NE(kavri_test::readFile(dir / "cam1_data_a.csv").find("\ncamera_idx,1\n"), std::string::npos);

    // The same cameras flagged opencv give the same pair file.
    c0.coord_sys = c1.coord_sys = 1;
    ASSERT_EQ(kavriSaveStereoPair(dir.path().c_str(), "stereo_data_b.csv", &c0, &c1), 0) << lastError();
    std::string b = kavri_test::readFile(dir / "stereo_data_b.csv");
    // The camera names inside the text carry the pair file's suffix, so they are mapped back
    // before comparing. Each pass removes one match, so the loop ends.
    for (std::string::size_type p; (p = b.find("_data_b")) != std::string::npos;) b.replace(p, 7, "_data_a");
    EXPECT_EQ(b, want);
}

TEST(StereoPair, SaveThenLoad) {
    ScratchDir root;
    const auto fx = kavri_test::fixtureCameras();
    const KavriCamera& c0 = fx[5].cam;  // polynomial degree 2, opencv
    const KavriCamera& c1 = fx[3].cam;  // polynomial degree 1
    const std::string dir = root / "pair";  // created by the save
    ASSERT_EQ(kavriSaveStereoPair(dir.c_str(), "stereo_data_x.csv", &c0, &c1), 0) << lastError();
    // Twelve and six values are exactly what the two cameras need, so this also tests a capacity
    // with nothing to spare.
    std::vector<double> p0(12, -1), p1(6, -1);
    KavriCamera o0, o1;
    std::memset(&o0, 0, sizeof o0);
    std::memset(&o1, 0, sizeof o1);
    ASSERT_EQ(kavriLoadStereoPair(dir.c_str(), "stereo_data_x.csv", p0.data(), 12, p1.data(), 6, &o0, &o1), 0)
        << lastError();
    // The loaded records point into the caller's buffers, so the buffers must outlive the records.
    EXPECT_EQ(o0.poly_coeffs, p0.data());
    EXPECT_EQ(o1.poly_coeffs, p1.data());
    EXPECT_EQ(p0, fx[5].coeffs);
    EXPECT_EQ(p1, fx[3].coeffs);
    EXPECT_EQ(o0.coord_sys, 1u);
    EXPECT_EQ(o1.pixels_y, 49u);
    EXPECT_NEAR(o0.pos_z_m, c0.pos_z_m, 1e-11);

    // Loading with camera 1's buffer one short: camera 0 is already filled.
    KavriCamera q0, q1;
    std::memset(&q0, 0, sizeof q0);
    std::memset(&q1, 0x33, sizeof q1);
    const KavriCamera q1_before = q1;
    std::vector<double> s1(5, -1);
    // A failed load can therefore leave the pair half loaded: camera 0's record is new, while
    // camera 1's record and its short buffer keep their old bytes.
    EXPECT_EQ(kavriLoadStereoPair(dir.c_str(), "stereo_data_x.csv", p0.data(), 12, s1.data(), 5, &q0, &q1), 1);
    EXPECT_EQ(lastError(), "InsufficientPolyCapacity");
    EXPECT_EQ(q0.pixels_x, 320u);
    EXPECT_EQ(std::memcmp(&q1, &q1_before, sizeof q1), 0);
    EXPECT_EQ(s1, std::vector<double>(5, -1));
}

TEST(StereoPair, LoadErrorsLeaveRecordsUnchanged) {
    ScratchDir dir;
    KavriCamera c = camAt(0, 0, 0, 0);
    ASSERT_EQ(kavriSaveCamera(dir.path().c_str(), "a.csv", 0, &c), 0);
    ASSERT_EQ(kavriSaveCamera(dir.path().c_str(), "b.csv", 1, &c), 0);
    kavri_test::writeFile(dir / "/x", "key,value\n");
    // An empty error text marks a case that must succeed. The second one also shows that unknown
    // keys are ignored and that spaces around a value are trimmed. In the last case the pair file
    // names itself as camera 0, so it is read as a camera file and lacks the camera fields.
    const struct {
        const char* name;
        std::string text;
        const char* error;
    } cases[] = {
        {"only the two names", "cam0_file,a.csv\ncam1_file,b.csv\n", ""},
        {"names with other keys, any order", "junk,1\ncam1_file, b.csv \nkey,value\ncam0_file,a.csv\n", ""},
        {"no cam1_file", "key,value\ncam0_file,a.csv\n", "MissingCameraField"},
        {"missing camera file", "cam0_file,a.csv\ncam1_file,c.csv\n", "FileNotFound"},
        {"parent directory", "cam0_file,../x\ncam1_file,b.csv\n", "BadPathName"},
        {"absolute path", "cam0_file,a.csv\ncam1_file,/etc/passwd\n", "BadPathName"},
        {"subdirectory", "cam0_file,sub/a.csv\ncam1_file,b.csv\n", "BadPathName"},
        {"dot-dot", "cam0_file,a.csv\ncam1_file,..\n", "BadPathName"},
        {"dot", "cam0_file,.\ncam1_file,b.csv\n", "BadPathName"},
        {"empty name", "cam0_file,\ncam1_file,b.csv\n", "BadPathName"},
        {"broken line", "cam0_file,a.csv\ncam1_file;b.csv\n", "InvalidCameraCsv"},
        {"camera file is the pair file", "cam0_file,pair.csv\ncam1_file,b.csv\n", "MissingCameraField"},
    };
    for (const auto& c : cases) {
        kavri_test::writeFile(dir / "pair.csv", c.text);
        KavriCamera o0, o1;
        std::memset(&o0, 0x44, sizeof o0);
        std::memset(&o1, 0x55, sizeof o1);
        const KavriCamera b0 = o0, b1 = o1;
        // No coefficient buffers are needed, since neither a.csv nor b.csv holds coefficients.
        const int rc = kavriLoadStereoPair(dir.path().c_str(), "pair.csv", nullptr, 0, nullptr, 0, &o0, &o1);
        EXPECT_EQ(rc, *c.error ? 1 : 0) << c.name;
        // A successful load must leave the last-error text empty.
        EXPECT_EQ(lastError(), c.error) << c.name;
        if (rc != 0) {
            // Even when only camera 1's file is missing, camera 0's record must stay unchanged,
            // unlike the short buffer in SaveThenLoad.
            EXPECT_EQ(std::memcmp(&o0, &b0, sizeof o0), 0) << c.name;
            EXPECT_EQ(std::memcmp(&o1, &b1, sizeof o1), 0) << c.name;
        }
    }
    KavriCamera o;
    // The pair.csv left by the last case would itself fail with MissingCameraField, so this shows
    // that the null record is reported first.
    EXPECT_EQ(kavriLoadStereoPair(dir.path().c_str(), "pair.csv", nullptr, 0, nullptr, 0, &o, nullptr), 1);
    EXPECT_EQ(lastError(), "NullPointer");
    EXPECT_EQ(kavriLoadStereoPair((dir / "none").c_str(), "pair.csv", nullptr, 0, nullptr, 0, &o, &o), 1);
    EXPECT_EQ(lastError(), "FileNotFound");
}

TEST(StereoPair, SaveFailures) {
    ScratchDir root;
    KavriCamera c = camAt(0, 0, 0, 0);
    KavriCamera bad = c;
    bad.psf_type = 7;
    const std::string long_name = "stereo_data" + std::string(52, 's') + ".csv";
    // Each case gets a directory that does not exist yet, so its absence afterwards proves that
    // the save stopped before creating it.
    const struct {
        const char* name;
        std::string dir;
        std::string file;
        const KavriCamera* c1;
        const char* error;
    } cases[] = {
        {"names too long", root / "a", long_name, &c, "NoSpaceLeft"},
        {"camera 1 invalid", root / "b", "stereo_data.csv", &bad, "InvalidPsfType"},
        {"suffix with a slash", root / "c", "stereo_data_x/y.csv", &c, "BadPathName"},
        {"NULL camera", root / "d", "stereo_data.csv", nullptr, "NullPointer"},
    };
    for (const auto& k : cases) {
        EXPECT_EQ(kavriSaveStereoPair(k.dir.c_str(), k.file.c_str(), &c, k.c1), 1) << k.name;
        EXPECT_EQ(lastError(), k.error) << k.name;
        EXPECT_FALSE(kavri_test::exists(k.dir)) << k.name;  // checked before anything is created
    }

    // Camera 1's file cannot replace a directory of that name: camera 0's
    // file is written, the pair file is not, and no temporary file stays.
    const std::string dir = root / "e";
    ASSERT_EQ(::mkdir(dir.c_str(), 0777), 0);
    // A directory in the place of camera 1's file makes the save fail midway, after the checks
    // have passed.
    ASSERT_EQ(::mkdir((dir + "/cam1_data.csv").c_str(), 0777), 0);
    EXPECT_EQ(kavriSaveStereoPair(dir.c_str(), "stereo_data.csv", &c, &c), 1);
    EXPECT_EQ(lastError(), "IsDir");
    EXPECT_TRUE(kavri_test::exists(dir + "/cam0_data.csv"));
    EXPECT_FALSE(kavri_test::exists(dir + "/stereo_data.csv"));
    // Camera 0's file and the directory made above.
    EXPECT_EQ(kavri_test::entryCount(dir), 2);
}

}  // namespace
