/*
 * Exercises kavriSaveCamera and kavriLoadCamera through the C interface, using real files in a
 * scratch directory. Most tests save a fixture camera, load it back and compare records,
 * coefficient buffers or file text; the others provoke an error and check the return code, the
 * last-error name and that nothing else changed. Records and buffers are filled with marker bytes
 * beforehand, so that a stray write shows. Loaded records borrow the caller's coefficient buffer,
 * which therefore has to outlive any later save of the record.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "camera/pose.h"
#include "fixture_cameras.h"
#include "kavri.h"
#include "test_util.h"

namespace {

using kavri_test::lastError;
using kavri_test::ScratchDir;

// Bitwise equality of every field but the coefficient pointer.
bool sameCamera(const KavriCamera& a, const KavriCamera& b) {
    // The bytes before the pointer and those from the count onward are compared apart. memcmp also
    // sees padding and the reserved field, which loading leaves alone, so callers must zero both
    // records before loading into them.
    const std::size_t p = offsetof(KavriCamera, poly_coeffs);
    const std::size_t q = offsetof(KavriCamera, poly_coeff_count);
    return std::memcmp(&a, &b, p) == 0 && std::memcmp(reinterpret_cast<const char*>(&a) + q,
                                                      reinterpret_cast<const char*>(&b) + q, sizeof a - q) == 0;
}

// Gives each byte a known value, so a test can tell a field that was written from one that was
// left alone.
KavriCamera filled(unsigned char byte) {
    KavriCamera c;
    std::memset(&c, byte, sizeof c);
    return c;
}

bool lastErrorIsClear() {
    char buf[512];
    return kavriGetLastError(buf, sizeof buf) == 0;
}

const std::vector<kavri_test::FixtureCamera>& cams() {
    // Built once and then shared. The tests pick cameras by position, so reordering the fixtures
    // changes what they cover.
    static const auto v = kavri_test::fixtureCameras();
    return v;
}

TEST(CameraExports, CoefficientBufferProtocol) {
    ScratchDir dir;
    const auto& poly = cams()[5];  // degree 2: 12 coefficients
    const auto& plain = cams()[1];
    ASSERT_EQ(kavriSaveCamera(dir.path().c_str(), "poly.csv", 0, &poly.cam), 0) << lastError();
    ASSERT_EQ(kavriSaveCamera(dir.path().c_str(), "plain.csv", 0, &plain.cam), 0) << lastError();
    struct Case {
        const char* name;
        const char* file;
        bool give_buffer;
        std::size_t cap;
        int rc;
        const char* error;
        std::size_t count;  // poly_coeff_count after success
        bool points_at_buffer;
        std::size_t copied;
    };
    // The rows fix the order of the checks. A null buffer with capacity 0 is a query; otherwise a
    // capacity that is too small is reported before a null buffer, so null with 5 gives
    // InsufficientPolyCapacity and null with 12 gives NullPointer. A camera without coefficients
    // accepts any combination.
    const Case cases[] = {
        {"query", "poly.csv", false, 0, 0, "", 12, false, 0},
        {"one short", "poly.csv", true, 11, 1, "InsufficientPolyCapacity", 0, false, 0},
        {"exact", "poly.csv", true, 12, 0, "", 12, true, 12},
        {"larger", "poly.csv", true, 20, 0, "", 12, true, 12},
        {"NULL with capacity", "poly.csv", false, 12, 1, "NullPointer", 0, false, 0},
        {"NULL with small capacity", "poly.csv", false, 5, 1, "InsufficientPolyCapacity", 0, false, 0},
        {"no map, query", "plain.csv", false, 0, 0, "", 0, false, 0},
        {"no map, buffer", "plain.csv", true, 4, 0, "", 0, false, 0},
        {"no map, NULL with capacity", "plain.csv", false, 3, 0, "", 0, false, 0},
    };
    for (const auto& c : cases) {
        // The buffer has 20 elements whatever capacity is passed, so a write past the stated
        // capacity lands on a marker and is noticed.
        std::vector<double> buf(20, -7.0);
        KavriCamera out = filled(0xAB);
        const KavriCamera before = out;
        const int rc = kavriLoadCamera(dir.path().c_str(), c.file, c.give_buffer ? buf.data() : nullptr, c.cap, &out);
        EXPECT_EQ(rc, c.rc) << c.name;
        EXPECT_EQ(lastError(), c.error) << c.name;
        // Elements are compared as bits: the first c.copied must equal the saved coefficients, the
        // rest must still hold -7.
        for (std::size_t i = 0; i < buf.size(); ++i) {
            const double want = i < c.copied ? poly.coeffs[i] : -7.0;
            EXPECT_EQ(std::memcmp(&buf[i], &want, sizeof want), 0) << c.name << " element " << i;
        }
        // On failure the whole record must be untouched, so the count and pointer checks below do
        // not apply.
        if (rc != 0) {
            EXPECT_EQ(std::memcmp(&out, &before, sizeof out), 0) << c.name;
            continue;
        }
        EXPECT_EQ(out.poly_coeff_count, c.count) << c.name;
        // A query returns the count with a null pointer, so a caller can allocate that many
        // doubles and load again.
        EXPECT_EQ(out.poly_coeffs, c.points_at_buffer ? buf.data() : nullptr) << c.name;
    }
}

TEST(CameraExports, LoadedRecordFields) {
    ScratchDir dir;
    KavriCamera src = cams()[1].cam;  // brown_conrady with stray k4, s1, tau_y
    // These four settings differ from what a load produces, so the checks below show that they do
    // not survive the file: type 2 comes back as 0, separable 0 as 1.
    src.psf_type = 2;
    src.psf_sigma_x = 1.5;
    src.psf_separable = 0;
    src.sub_pixel_center_map = 0;
    ASSERT_EQ(kavriSaveCamera(dir.path().c_str(), "c.csv", 0, &src), 0) << lastError();
    std::vector<double> buf(8, -1.0);
    KavriCamera out = filled(0x5A);
    ASSERT_EQ(kavriLoadCamera(dir.path().c_str(), "c.csv", buf.data(), buf.size(), &out), 0) << lastError();
    EXPECT_TRUE(lastErrorIsClear());
    EXPECT_EQ(out.distortion_model, 1u);
    EXPECT_EQ(out.k1, -0.12);
    EXPECT_EQ(out.p2, -2.5e-5);
    // The source has stray values in some of these, but its lens model does not use them, so they
    // come back as zero.
    for (double v : {out.k4, out.k5, out.k6, out.s1, out.s2, out.s3, out.s4, out.tau_x, out.tau_y}) EXPECT_EQ(v, 0.0);
    EXPECT_EQ(out.poly_coeffs, nullptr);
    EXPECT_EQ(out.poly_coeff_count, 0u);
    EXPECT_EQ(out.poly_degree, 0u);
    EXPECT_EQ(out.poly_mode, 1u);
    EXPECT_EQ(out.psf_type, 0u);
    EXPECT_EQ(out.psf_sigma_x, 0.0);
    EXPECT_EQ(out.psf_sigma_y, 0.0);
    EXPECT_EQ(out.psf_angle, 0.0);
    EXPECT_EQ(out.psf_radius, 0.0);
    EXPECT_EQ(out.psf_separable, 1u);
    EXPECT_EQ(out.sub_pixel_center_map, 1u);
    EXPECT_EQ(out.coord_sys, 0u);
    EXPECT_EQ(out.pad3_, 0x5A5A5A5Au);  // the reserved field is not written
    EXPECT_EQ(out.pixels_x, 640u);
    EXPECT_EQ(out.sub_sample, 1u);
    EXPECT_EQ(out.roi_cent_z_m, -0.03);
    // The model has no coefficients, so a buffer that is offered stays unwritten.
    for (double v : buf) EXPECT_EQ(v, -1.0);
}

// load -> save -> load gives the same record bit for bit, and saving that
// record again gives the same text. (The derived keys of the first save may
// differ from the expected file in the last decimals: they are computed from
// the pose as read, which the 12 decimals of the file have rounded.)
TEST(CameraExports, RoundTripsBitForBit) {
    for (const auto& f : cams()) {
        ScratchDir dir;
        const std::string want =
            kavri_test::readFile(std::string(KAVRI_SOURCE_DIR) + "/tests/camerafile/data/camera_" + f.name + ".csv");
        kavri_test::writeFile(dir / "a.csv", want);
        // 72 is the coefficient count of degree 7, (7 + 1) * (7 + 2), the largest among the
        // fixtures.
        std::vector<double> b1(72), b2(72);
        KavriCamera r1, r2;
        // Zeroing makes padding and the reserved field equal in both records; without it
        // sameCamera could fail on bytes that no load writes.
        std::memset(&r1, 0, sizeof r1);
        std::memset(&r2, 0, sizeof r2);
        const char* d = dir.path().c_str();
        ASSERT_EQ(kavriLoadCamera(d, "a.csv", b1.data(), b1.size(), &r1), 0) << f.name << lastError();
        EXPECT_EQ(r1.coord_sys, f.cam.coord_sys) << f.name;
        // For a polynomial camera r1 points into b1, so this save reads its coefficients from
        // there.
        ASSERT_EQ(kavriSaveCamera(d, "b.csv", f.idx, &r1), 0) << f.name << lastError();
        ASSERT_EQ(kavriLoadCamera(d, "b.csv", b2.data(), b2.size(), &r2), 0) << f.name << lastError();
        EXPECT_TRUE(sameCamera(r1, r2)) << f.name;
        // All 72 slots can be compared, because those beyond the camera's own count are still zero
        // in both vectors.
        EXPECT_EQ(std::memcmp(b1.data(), b2.data(), b1.size() * sizeof(double)), 0) << f.name;
        // The same file with carriage-return-line-feed line ends reads the same.
        std::string crlf;
        for (char ch : want) crlf += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
        kavri_test::writeFile(dir / "crlf.csv", crlf);
        KavriCamera rc;
        std::memset(&rc, 0, sizeof rc);
        // Loaded as a query, without a buffer. The record then differs from r1 only in the
        // pointer, which sameCamera skips.
        ASSERT_EQ(kavriLoadCamera(d, "crlf.csv", nullptr, 0, &rc), 0) << f.name << lastError();
        EXPECT_TRUE(sameCamera(r1, rc)) << f.name;
        ASSERT_EQ(kavriSaveCamera(d, "c.csv", f.idx, &r2), 0) << f.name << lastError();
        EXPECT_EQ(kavri_test::readFile(dir / "b.csv"), kavri_test::readFile(dir / "c.csv")) << f.name;
        // The pose read back is the host's OpenGL pose up to the 12 decimals.
        KavriCamera host = f.cam;
        // Only the position is compared with the host. The angles may come back as another triple
        // for the same rotation when the file holds an OpenCV pose.
        const double* want_pos[] = {&host.pos_x_m, &host.pos_y_m, &host.pos_z_m};
        const double got_pos[] = {r1.pos_x_m, r1.pos_y_m, r1.pos_z_m};
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(got_pos[i], *want_pos[i], 1e-11) << f.name;
    }
}

// Rotations by +-90 degrees about y are the degenerate case of the angle
// extraction; an OpenCV file must still bring the same camera back.
TEST(CameraExports, OpencvRoundTripKeepsTheRotation) {
    const double half_pi = 1.5707963267948966;
    const struct {
        double a, b, g;
    } poses[] = {
        {0.0, half_pi, 0.25}, {0.0, -half_pi, 0.25}, {0.3, half_pi, -1.0}, {-2.0, -half_pi, 2.5},
        {0.7, 0.2, -0.4},     {3.0, -1.2, 1.1},
    };
    for (const auto& p : poses) {
        ScratchDir dir;
        KavriCamera c = kavri_test::baseCamera(64, 48, 1e-5, 1e-5, 0.01, 0.5, -0.25, 2.0, p.a, p.b, p.g, 0.1, 0.2,
                                               0.3, 1, 1, 0);
        ASSERT_EQ(kavriSaveCamera(dir.path().c_str(), "c.csv", 0, &c), 0) << lastError();
        KavriCamera back;
        ASSERT_EQ(kavriLoadCamera(dir.path().c_str(), "c.csv", nullptr, 0, &back), 0) << lastError();
        // At beta = +-90 degrees only a combination of alpha and gamma is fixed, so different
        // angles can describe the same pose. The matrices are compared for that reason, not the
        // angles.
        double r0[9], r1[9];
        kavri::rotationFromEulerZYX(c.rot_alpha_z, c.rot_beta_y, c.rot_gamma_x, r0);
        kavri::rotationFromEulerZYX(back.rot_alpha_z, back.rot_beta_y, back.rot_gamma_x, r1);
        for (int i = 0; i < 9; ++i) EXPECT_NEAR(r1[i], r0[i], 1e-6) << "beta " << p.b << " element " << i;
        // Position returns to the caller's own values, so whatever conversion the save applied has
        // been undone by the load.
        EXPECT_NEAR(back.pos_x_m, 0.5, 1e-11);
        EXPECT_NEAR(back.pos_y_m, -0.25, 1e-11);
        EXPECT_NEAR(back.pos_z_m, 2.0, 1e-11);
        EXPECT_EQ(back.coord_sys, 1u);
    }
}

TEST(CameraExports, SaveDirectoriesAndValidation) {
    ScratchDir root;
    const KavriCamera& cam = cams()[0].cam;
    const std::string fresh = root / "fresh";
    const std::string file_dir = root / "plainfile";
    kavri_test::writeFile(file_dir, "x");
    KavriCamera bad_model = cam;
    bad_model.distortion_model = 9;
    KavriCamera bad_poly = cams()[3].cam;
    // A count must have the form (d + 1) * (d + 2), that is 2, 6, 12 and so on, so 5 fits no
    // degree.
    bad_poly.poly_coeff_count = 5;
    KavriCamera bad_coord = cam;
    bad_coord.coord_sys = 2;
    const struct {
        const char* name;
        std::string dir;
        const char* file;
        const KavriCamera* cam;
        const char* error;  // "" for success
    } cases[] = {
        {"missing directory with parent", fresh, "c.csv", &cam, ""},
        {"existing directory", fresh, "d.csv", &cam, ""},
        {"missing parent", root / "no/such", "c.csv", &cam, "FileNotFound"},
        {"directory is a file", file_dir, "c.csv", &cam, "NotDir"},
        {"bad model creates nothing", root / "m", "c.csv", &bad_model, "InvalidDistortModel"},
        {"bad coefficient count", root / "m", "c.csv", &bad_poly, "InvalidPolyCoeffCount"},
        {"bad convention", root / "m", "c.csv", &bad_coord, "InvalidCoordSys"},
        {"name ends in a slash", root / "m", "sub/", &cam, "BadPathName"},
        {"name is dot-dot", root / "m", "..", &cam, "BadPathName"},
        {"name in a missing subdirectory", fresh, "sub/c.csv", &cam, "FileNotFound"},
        {"NULL camera", fresh, "c.csv", nullptr, "NullPointer"},
    };
    // The cases run in order and share directories: the first one creates fresh, which later ones
    // need to exist. Saving creates the last directory level only, so no/such fails because no is
    // missing.
    for (const auto& c : cases) {
        const int rc = kavriSaveCamera(c.dir.c_str(), c.file, 0, c.cam);
        EXPECT_EQ(rc, *c.error ? 1 : 0) << c.name;
        EXPECT_EQ(lastError(), c.error) << c.name;
        if (!*c.error) {
            EXPECT_TRUE(kavri_test::exists(c.dir + "/" + c.file)) << c.name;
        }
    }
    // Camera and file name are checked before the directory is made, so the five rejected saves
    // into m leave no trace.
    EXPECT_FALSE(kavri_test::exists(root / "m"));
    EXPECT_EQ(kavriSaveCamera(nullptr, "c.csv", 0, &cam), 1);
    EXPECT_EQ(lastError(), "NullPointer");
    EXPECT_EQ(kavriSaveCamera(fresh.c_str(), nullptr, 0, &cam), 1);
    EXPECT_EQ(lastError(), "NullPointer");
    // A name with a directory part is the host's own choice and is honoured.
    ASSERT_EQ(::mkdir((fresh + "/sub").c_str(), 0777), 0);
    // The same name failed in the table above, since a save does not create directories named
    // inside the file name.
    EXPECT_EQ(kavriSaveCamera(fresh.c_str(), "sub/c.csv", 0, &cam), 0) << lastError();
    // Three entries are now expected in fresh: c.csv, d.csv and sub, which counts once whatever it
    // holds.
    EXPECT_TRUE(kavri_test::exists(fresh + "/sub/c.csv"));
    // Only the files asked for: no temporary file stays behind.
    EXPECT_EQ(kavri_test::entryCount(fresh), 3);
}

TEST(CameraExports, LoadErrors) {
    ScratchDir dir;
    // A row without a comma is malformed. The next file is well formed but lacks required keys,
    // which is reported as a different error.
    kavri_test::writeFile(dir / "bad.csv", "key,value\npixels_x\n");
    kavri_test::writeFile(dir / "crlf.csv", "key,value\r\ndistortion_model,none\r\n");
    KavriCamera out = filled(0x11);
    const KavriCamera before = out;
    const struct {
        std::string dir;
        const char* file;
        KavriCamera* out;
        const char* error;
    } cases[] = {
        {dir / "missing", "c.csv", &out, "FileNotFound"},
        {dir / "bad.csv", "c.csv", &out, "NotDir"},
        {dir.path(), "c.csv", &out, "FileNotFound"},
        {dir.path(), "bad.csv", &out, "InvalidCameraCsv"},
        {dir.path(), "crlf.csv", &out, "MissingCameraField"},
        {dir.path(), "c.csv", nullptr, "NullPointer"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(kavriLoadCamera(c.dir.c_str(), c.file, nullptr, 0, c.out), 1) << c.error;
        EXPECT_EQ(lastError(), c.error);
        EXPECT_EQ(std::memcmp(&out, &before, sizeof out), 0) << c.error;
    }
    // Unlike a save, a load must not create the directory it is given.
    EXPECT_FALSE(kavri_test::exists(dir / "missing"));

    // A FIFO without a writer reads as an empty file instead of blocking.
    ASSERT_EQ(::mkfifo((dir / "fifo.csv").c_str(), 0666), 0);
    // An ordinary blocking open would wait here for a writer and hang the test. Read as empty, the
    // file lacks its required keys.
    EXPECT_EQ(kavriLoadCamera(dir.path().c_str(), "fifo.csv", nullptr, 0, &out), 1);
    EXPECT_EQ(lastError(), "MissingCameraField");
}

// A save that fails while writing leaves the earlier file as it was and no
// temporary file behind.
TEST(CameraExports, FailedSaveKeepsTheEarlierFile) {
    ScratchDir dir;
    const std::string earlier = "key,value\nkeep,me\n";
    kavri_test::writeFile(dir / "c.csv", earlier);
    // Writes beyond 256 bytes fail with EFBIG (the signal is ignored).
    struct rlimit old;
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    // The default action of SIGXFSZ ends the process, so it must be ignored before the limit is
    // lowered for the write to return EFBIG.
    auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    // Only the soft limit is lowered; with the hard limit unchanged, the old value can be restored
    // without privileges.
    small.rlim_cur = 256;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    // No ASSERT may stand between here and the restoring calls: an early return would leave the
    // limit in force for the tests that follow.
    const int rc = kavriSaveCamera(dir.path().c_str(), "c.csv", 0, &cams()[4].cam);
    const std::string err = lastError();
    ::setrlimit(RLIMIT_FSIZE, &old);
    ::signal(SIGXFSZ, old_handler);
    EXPECT_EQ(rc, 1);
    EXPECT_EQ(err, "FileTooBig");
    EXPECT_EQ(kavri_test::readFile(dir / "c.csv"), earlier);
    // The single entry is the earlier c.csv, so the partly written temporary file was removed.
    EXPECT_EQ(kavri_test::entryCount(dir.path()), 1);

    // Renaming over a directory fails after the data was written.
    ASSERT_EQ(::mkdir((dir / "d.csv").c_str(), 0777), 0);
    // The target name is taken by a directory, so the error comes only at the final rename, and
    // the temporary file must still be removed. The two entries left are c.csv and d.csv.
    EXPECT_EQ(kavriSaveCamera(dir.path().c_str(), "d.csv", 0, &cams()[0].cam), 1);
    EXPECT_EQ(lastError(), "IsDir");
    EXPECT_EQ(kavri_test::entryCount(dir.path()), 2);
}

}  // namespace
