/*
 * Checks the text that kavriSaveCamera writes, without loading it back. saveText writes a camera
 * to a scratch directory and returns the contents; lines and keyValues then split them for the
 * tests. Whole files are compared with stored expected ones, and single keys with values derived
 * from simple camera geometry, including a zero focal length.
 */
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "fixture_cameras.h"
#include "kavri.h"
#include "test_util.h"

namespace {

using kavri_test::lastError;

// getline drops the newline, and the one that ends the text adds no empty last line, so the size
// is the number of lines written.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::stringstream ss(text);
    std::string l;
    while (std::getline(ss, l)) out.push_back(l);
    return out;
}

std::map<std::string, std::string> keyValues(const std::string& text) {
    std::map<std::string, std::string> m;
    for (const auto& l : lines(text)) {
        auto c = l.find(',');
        // Splits at the first comma; a repeated key keeps its last value. A line without a comma
        // maps to itself, because npos + 1 wraps to 0.
        m[l.substr(0, c)] = l.substr(c + 1);
    }
    return m;
}

std::string fixturePath(const std::string& name) { return std::string(KAVRI_SOURCE_DIR) + "/tests/camerafile/data/camera_" + name + ".csv"; }

std::string saveText(const KavriCamera& cam, std::size_t idx) {
    kavri_test::ScratchDir dir;
    // EXPECT and not ASSERT, because ASSERT returns without a value and so compiles only in void
    // functions.
    EXPECT_EQ(kavriSaveCamera(dir.path().c_str(), "cam.csv", idx, &cam), 0) << lastError();
    return kavri_test::readFile(dir / "cam.csv");
}

// Every lens-model family, polynomial degrees 1, 2 and 7, both pose
// conventions: the written text must match the expected file byte for byte.
TEST(CameraFileText, MatchesExpectedFilesForEveryModel) {
    for (const auto& f : kavri_test::fixtureCameras()) {
        const std::string want = kavri_test::readFile(fixturePath(f.name));
        ASSERT_FALSE(want.empty()) << f.name;
        const std::string got = saveText(f.cam, f.idx);
        EXPECT_EQ(got, want) << f.name;
        const std::size_t n = lines(got).size();
        const std::size_t d = f.cam.poly_degree;
        // Polynomial models add two lines and (d + 1) * (d + 2) coefficients: degree 2 gives 44 +
        // 2 + 12 = 58 lines.
        EXPECT_EQ(n, f.cam.distortion_model >= 3 ? 44 + 2 + (d + 1) * (d + 2) : 44u) << f.name;
        EXPECT_EQ(got.find('\r'), std::string::npos);
        EXPECT_EQ(got.back(), '\n');
    }
}

TEST(CameraFileText, DerivedKeysOfASimpleCamera) {
    const auto cams = kavri_test::fixtureCameras();
    // Expected values follow from the geometry: fx is 0.1 / 0.001 = 100 pixels, the plane width is
    // 0.1 * 10 / 0.1 = 10 m, and 10 m over 100 pixels is 0.1 m each.
    const auto kv = keyValues(saveText(cams[0].cam, 0));  // 100 x 50 pixels of 1 mm, f = 0.1 m, 10 m away
    const std::map<std::string, std::string> want = {
        {"sensor_size_x_m", "0.100000000000"},   {"sensor_size_y_m", "0.050000000000"},
        {"fx_px", "100.000000000000"},           {"fy_px", "100.000000000000"},
        {"cx_px", "50.000000000000"},            {"cy_px", "25.000000000000"},
        {"roi_plane_dist_m", "10.000000000000"}, {"roi_plane_size_x_m", "10.000000000000"},
        {"roi_plane_size_y_m", "5.000000000000"}, {"avg_leng_per_pixel_m", "0.100000000000"},
        {"avg_pixel_per_leng", "10.000000000000"}, {"distortion_model", "none"},
        {"k1", "0.000000000000"},                {"tau_y", "0.000000000000"},
        {"camera_idx", "0"},                     {"coord_sys", "opengl"},
    };
    for (const auto& [k, v] : want) EXPECT_EQ(kv.at(k), v) << k;
    EXPECT_EQ(kv.count("poly_degree"), 0u);
}

// Flagging a camera opencv changes only how the pose is stored.
TEST(CameraFileText, ConventionChangesOnlyThePoseLines) {
    for (const auto& f : kavri_test::fixtureCameras()) {
        KavriCamera gl = f.cam, cv = f.cam;
        gl.coord_sys = 0;
        cv.coord_sys = 1;
        const auto a = lines(saveText(gl, f.idx));
        const auto b = lines(saveText(cv, f.idx));
        ASSERT_EQ(a.size(), b.size());
        for (std::size_t i = 0; i < a.size(); ++i) {
            const std::string key = a[i].substr(0, a[i].find(','));
            // rfind with position 0 matches only at the start, so it serves as a prefix test.
            const bool pose = key == "coord_sys" || key.rfind("pos_", 0) == 0 || key.rfind("rot_", 0) == 0;
            if (!pose) {
                EXPECT_EQ(a[i], b[i]) << f.name;
            }
        }
    }
}

TEST(CameraFileText, OpencvAnglesAreReDerivedIntoRange) {
    // The angles are 7, 4 and -9 radians, outside the usual ranges. The opengl file keeps them, so
    // 7 becomes 401.07 degrees; the opencv file holds angles within 180, 90 and 180.
    KavriCamera c = kavri_test::baseCamera(10, 10, 1e-5, 1e-5, 0.01, 1, 2, 3, 7.0, 4.0, -9.0, 0, 0, 0, 1, 0, 0);
    auto gl = keyValues(saveText(c, 0));
    EXPECT_EQ(gl["rot_alpha_z_deg"], "401.070456591576");
    EXPECT_EQ(gl["rot_beta_y_deg"], "229.183118052329");
    c.coord_sys = 1;
    auto cv = keyValues(saveText(c, 0));
    const char* keys[] = {"rot_alpha_z_deg", "rot_beta_y_deg", "rot_gamma_x_deg"};
    const double limit[] = {180, 90, 180};
    for (int i = 0; i < 3; ++i) {
        const double v = std::stod(cv[keys[i]]);
        EXPECT_LE(std::fabs(v), limit[i]) << keys[i];
    }
}

TEST(CameraFileText, ZeroFocalLengthWritesNonFiniteValues) {
    // Dividing by the zero focal length gives an infinite plane size, and its reciprocal scale is
    // then 0.
    KavriCamera c = kavri_test::baseCamera(100, 50, 1e-3, 1e-3, 0.0, 0, 0, 10, 0, 0, 0, 0, 0, 0, 1, 0, 0);
    auto kv = keyValues(saveText(c, 0));
    EXPECT_EQ(kv["fx_px"], "0.000000000000");
    EXPECT_EQ(kv["roi_plane_size_x_m"], "inf");
    EXPECT_EQ(kv["avg_leng_per_pixel_m"], "inf");
    EXPECT_EQ(kv["avg_pixel_per_leng"], "0.000000000000");
    // Signs carry through: a positive width over -0.0 gives -inf, while the negative height over
    // -0.0 gives inf.
    c.pixel_size_y_m = -1e-3;
    c.focal_length_m = -0.0;
    kv = keyValues(saveText(c, 0));
    EXPECT_EQ(kv["focal_length_m"], "-0.000000000000");
    EXPECT_EQ(kv["roi_plane_size_x_m"], "-inf");
    EXPECT_EQ(kv["roi_plane_size_y_m"], "inf");
}

}  // namespace
