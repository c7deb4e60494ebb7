/*
 * Checks how camera records turn into key-value text and back. The reading tests take a fixture
 * camera, import it, format it to text, edit single lines of that text, then run it through the
 * key-value parser and the camera-key parser. The expected results pin down which of two faults is
 * reported, what missing optional keys default to, how angles and OpenCV poses are converted, and
 * who frees the coefficient array. The writer tests feed bad polynomial maps and check that the
 * output string stays as it was. A last test fails one allocation at a time to show that the
 * reader gives back its memory.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "api/import_camera.h"
#include "camerafile/camera_file.h"
#include "camerafile/key_value.h"
#include "core/alloc.h"
#include "fixture_cameras.h"

using kavri::Err;

namespace {

// The text the writer produces for a fixture camera.
std::string fixtureText(std::size_t which) {
    // cams has to outlive the formatting, because cam.poly_coeffs points into the vector held by
    // each fixture. The checks are EXPECT and not ASSERT because a fatal gtest assertion can't be
    // used in a function that returns a value.
    const auto cams = kavri_test::fixtureCameras();
    kavri::CameraRecord rec;
    EXPECT_EQ(kavri::importCamera(cams[which].cam, &rec), Err::Ok);
    std::string text;
    EXPECT_EQ(kavri::formatCameraFile(cams[which].idx, rec, &text), Err::Ok);
    return text;
}

// Positions in the vector that fixtureCameras() returns, so they must follow its order of
// insertion. They differ from the idx stored in a fixture: position 1 holds idx 3 and position 2
// holds idx 1.
constexpr std::size_t kNone = 0, kBrownConrady = 1, kExtOpencv = 2, kPolyDeg1 = 3, kPolyDeg7 = 4, kExtPolyDeg2 = 5;

// Sets `key` to `value` (replacing its line, or appending one).
std::string withKey(std::string text, const std::string& key, const std::string& value) {
    // The line feed ties the match to the start of a line and the comma ends the key, so
    // "poly_coeff_1" does not match the line of "poly_coeff_1_x". A key on the very first line has
    // no line feed before it and is not found.
    const std::string at = "\n" + key + ",";
    const std::size_t p = text.find(at);
    // Appending relies on the text ending in a line feed; without one the new pair would run on
    // from the last line.
    if (p == std::string::npos) return text + key + "," + value + "\n";
    // The search starts at p + 1 because p is itself a line feed. The line found must end in one
    // too, since substr throws when it is given npos.
    const std::size_t e = text.find('\n', p + 1);
    return text.substr(0, p + at.size()) + value + text.substr(e);
}

std::string withoutKey(std::string text, const std::string& key) {
    const std::string at = "\n" + key + ",";
    const std::size_t p = text.find(at);
    if (p == std::string::npos) return text;
    const std::size_t e = text.find('\n', p + 1);
    // Cuts from the line feed before the key up to the one after it, which is kept, so the
    // neighbours stay separate: "a,1\nk,2\nb,3\n" without k becomes "a,1\nb,3\n".
    return text.substr(0, p) + text.substr(e);
}

// Runs both reading stages with one allocator. The key map is freed before the caller sees the
// result, so nothing in out may depend on it. Coefficients of a polynomial camera remain with the
// caller, who must free them through the same allocator or pass an arena.
Err readText(const std::string& text, kavri::CameraFileResult* out, kavri::Allocator& a = kavri::gpa()) {
    kavri::KeyMap m;
    KAVRI_TRY(kavri::parseKeyValueBytes(a, text, &m));
    Err e = kavri::parseCameraKeys(a, m, out);
    kavri::freeKeyMap(a, m);
    return e;
}

struct ReadCase {
    const char* name;
    std::string text;
    Err err;
};

// Each case starts from writer output and changes a line or two. Cases with two faults fix the
// order of the checks: with pixels_x gone and poly_inv_u_0 added, the inverse map is reported and
// not the missing field. A poly_inv_ key is refused for its presence alone, even with an empty
// value.
TEST(CameraFileReader, ErrorsInReadingOrder) {
    const std::string none = fixtureText(kNone);
    // This model has no polynomial map, so stray poly_coeff_ keys and a degree of 0 go unnoticed
    // here, while the same faults in the polynomial text below are errors.
    const std::string bc = fixtureText(kBrownConrady);
    // Degree 2 has 3 * 4 / 2 = 6 terms, each with an x and a y value, so poly_coeff_6_x is the
    // first index out of range. Spellings such as poly_coeff_02_x pass the range check as term 2,
    // yet their "junk" value raises no error: the coefficient comes from the plain key
    // poly_coeff_2_x.
    const std::string poly = fixtureText(kExtPolyDeg2);  // degree 2: terms 0 to 5
    const std::vector<ReadCase> cases = {
        {"writer output", none, Err::Ok},
        {"poly_has_inv 0", withKey(none, "poly_has_inv", "0"), Err::Ok},
        {"poly_has_inv 1", withKey(none, "poly_has_inv", "1"), Err::UnsupportedInvPoly},
        {"poly_has_inv 256", withKey(none, "poly_has_inv", "256"), Err::Overflow},
        {"poly_has_inv empty", withKey(none, "poly_has_inv", ""), Err::InvalidCharacter},
        {"inverse map before missing keys", withKey(withoutKey(none, "pixels_x"), "poly_inv_u_0", "1"),
         Err::UnsupportedInvPoly},
        {"poly_inv_v_0", withKey(bc, "poly_inv_v_0", ""), Err::UnsupportedInvPoly},
        {"unknown model", withKey(none, "distortion_model", "fisheye"), Err::InvalidDistortModel},
        {"model in other case", withKey(none, "distortion_model", "None"), Err::InvalidDistortModel},
        {"missing model", withoutKey(none, "distortion_model"), Err::MissingCameraField},
        {"pixels_x with a point", withKey(none, "pixels_x", "64.0"), Err::InvalidCharacter},
        {"pixels_x beyond 32 bits", withKey(none, "pixels_x", "4294967296"), Err::Overflow},
        {"pixels_y negative", withKey(none, "pixels_y", "-1"), Err::InvalidCharacter},
        {"missing sub_sample", withoutKey(none, "sub_sample"), Err::MissingCameraField},
        {"missing pos_z_m", withoutKey(none, "pos_z_m"), Err::MissingCameraField},
        {"focal length not a number", withKey(none, "focal_length_m", "abc"), Err::InvalidCharacter},
        {"empty angle", withKey(none, "rot_beta_y_deg", ""), Err::InvalidCharacter},
        {"first failing key wins", withKey(withoutKey(none, "sub_sample"), "pixels_x", "x"), Err::InvalidCharacter},
        {"brown_conrady without k3", withoutKey(bc, "k3"), Err::MissingCameraField},
        {"brown_conrady ignores k4", withKey(bc, "k4", "junk"), Err::Ok},
        {"brown_conrady ignores polynomial keys", withKey(withKey(bc, "poly_coeff_99_z", "x"), "poly_degree", "0"),
         Err::Ok},
        {"extended without k6", withoutKey(fixtureText(kExtOpencv), "k6"), Err::MissingCameraField},
        {"bad optional term", withKey(fixtureText(kExtOpencv), "tau_x", "deg"), Err::InvalidCharacter},
        {"polynomial writer output", poly, Err::Ok},
        {"map read before the camera", withoutKey(withoutKey(poly, "poly_degree"), "pixels_x"),
         Err::MissingCameraField},
        {"degree 0 before missing pixels", withKey(withoutKey(poly, "pixels_x"), "poly_degree", "0"),
         Err::InvalidPolyDegree},
        {"degree 8", withKey(poly, "poly_degree", "8"), Err::InvalidPolyDegree},
        {"degree 256", withKey(poly, "poly_degree", "256"), Err::Overflow},
        {"unknown mode", withKey(poly, "poly_mode", "Coordinate"), Err::InvalidPolyMode},
        {"missing coefficient", withoutKey(poly, "poly_coeff_5_y"), Err::MissingCameraField},
        {"coefficient not a number", withKey(poly, "poly_coeff_3_x", "1e"), Err::InvalidCharacter},
        {"term beyond the degree", withKey(poly, "poly_coeff_6_x", "0"), Err::InvalidPolyCoeffCount},
        {"axis z", withKey(poly, "poly_coeff_2_z", "0"), Err::InvalidPolyCoeffCount},
        {"bare prefix", withKey(poly, "poly_coeff_", "0"), Err::InvalidPolyCoeffCount},
        {"no axis", withKey(poly, "poly_coeff_1", "0"), Err::InvalidPolyCoeffCount},
        {"index not a number", withKey(poly, "poly_coeff_a_x", "0"), Err::InvalidPolyCoeffCount},
        {"huge index", withKey(poly, "poly_coeff_99999999999999999999999_x", "0"), Err::InvalidPolyCoeffCount},
        {"index with leading zero passes", withKey(poly, "poly_coeff_02_x", "junk"), Err::Ok},
        {"index with plus passes", withKey(poly, "poly_coeff_+1_y", "junk"), Err::Ok},
        {"infinite coefficient", withKey(poly, "poly_coeff_0_x", "inf"), Err::NonFinitePolyCoeff},
        {"NaN coefficient", withKey(poly, "poly_coeff_5_y", "-nan"), Err::NonFinitePolyCoeff},
        {"stray key before non-finite", withKey(withKey(poly, "poly_coeff_0_x", "inf"), "poly_coeff_9_x", "0"),
         Err::InvalidPolyCoeffCount},
        {"broken line", none + "camera\n", Err::InvalidCameraCsv},
    };
    for (const auto& c : cases) {
        // A new arena per case takes the map and the coefficients, so the polynomial cases that
        // succeed need no freeCameraFileResult.
        kavri::Arena arena;
        kavri::CameraFileResult r;
        EXPECT_EQ(readText(c.text, &r, arena), c.err) << c.name;
    }
}

TEST(CameraFileReader, DefaultsAndConversions) {
    // Reused for several reads without being freed, which works because none of the cameras in
    // this test has a polynomial map.
    kavri::CameraFileResult r;
    // Extended model without the six thin-prism and tilt terms.
    std::string ext = fixtureText(kExtOpencv);
    // The fixture holds nonzero values for these terms, for example 1e-3 for s1 and -0.02 for
    // tau_y, so the zeros expected below can come only from the missing keys.
    for (const char* k : {"s1", "s2", "s3", "s4", "tau_x", "tau_y"}) ext = withoutKey(ext, k);
    ASSERT_EQ(readText(ext, &r), Err::Ok);
    EXPECT_EQ(r.record.distortion.ext.k6, 0.003);
    EXPECT_EQ(r.record.distortion.ext.s1, 0.0);
    EXPECT_EQ(r.record.distortion.ext.tau_y, 0.0);
    EXPECT_EQ(r.coeffs, nullptr);
    EXPECT_EQ(r.coeff_count, 0u);
    EXPECT_EQ(r.record.psf.type, kavri::PsfType::pixel_box);
    EXPECT_TRUE(r.record.sub_pixel_center_map);

    // Degrees become radians by a product with pi/180.
    const std::string none = fixtureText(kNone);
    ASSERT_EQ(readText(withKey(none, "rot_alpha_z_deg", "90"), &r), Err::Ok);
    // The comparison is exact, so the reader must multiply by this very constant. Multiplying by
    // pi first and dividing by 180 afterwards may round differently in the last bit.
    EXPECT_EQ(r.record.rot_alpha_z, 90 * 0.017453292519943295);

    // Only the exact text "opencv" selects the conversion.
    for (const char* cs : {"OpenCV", "opengl", "cv"}) {
        // Unknown names are no error, unlike an unknown distortion model. The position of 10 is
        // the fixture's own value and shows that no conversion ran.
        ASSERT_EQ(readText(withKey(none, "coord_sys", cs), &r), Err::Ok);
        EXPECT_EQ(r.record.coord_sys, kavri::CoordSys::opengl) << cs;
        EXPECT_EQ(r.record.pos_z_m, 10.0) << cs;
    }
    ASSERT_EQ(readText(withoutKey(none, "coord_sys"), &r), Err::Ok);
    EXPECT_EQ(r.record.coord_sys, kavri::CoordSys::opengl);

    // OpenCV extrinsics with no rotation, t = (0, 0, 5): centre (0, 0, -5),
    // axes diag(1, -1, -1); the ROI centre is a world point and stays.
    std::string cv = withKey(withKey(none, "coord_sys", "opencv"), "pos_z_m", "5");
    cv = withKey(cv, "roi_cent_x_m", "0.25");
    ASSERT_EQ(readText(cv, &r), Err::Ok);
    // The record keeps the coordinate system named in the file, although its pose has already been
    // converted.
    EXPECT_EQ(r.record.coord_sys, kavri::CoordSys::opencv);
    EXPECT_NEAR(r.record.pos_x_m, 0.0, 1e-15);
    EXPECT_NEAR(r.record.pos_y_m, 0.0, 1e-15);
    EXPECT_NEAR(r.record.pos_z_m, -5.0, 1e-15);
    // OpenCV cameras look along +z with y pointing down, OpenGL cameras along -z with y pointing
    // up, hence the sign change on the second and third axes.
    const double diag[9] = {1, 0, 0, 0, -1, 0, 0, 0, -1};
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(r.record.rot_matrix[i], diag[i], 1e-15) << i;
    EXPECT_EQ(r.record.roi_cent_x_m, 0.25);
}

// The record's polynomial pointer and r.coeffs are the same array, so it is freed once through the
// result, and the record's pointer must not be used after that.
TEST(CameraFileReader, PolynomialMapOwnership) {
    const auto cams = kavri_test::fixtureCameras();
    for (std::size_t which : {kPolyDeg1, kPolyDeg7, kExtPolyDeg2}) {
        kavri::CameraFileResult r;
        ASSERT_EQ(readText(fixtureText(which), &r), Err::Ok);
        const auto& want = cams[which].coeffs;
        // Has to be fatal: the memcmp below takes its length from want and would read past the end
        // of a shorter result.
        ASSERT_EQ(r.coeff_count, want.size());
        EXPECT_EQ(r.record.distortion.poly.poly_coeffs, r.coeffs);
        EXPECT_EQ(r.record.distortion.poly.poly_coeff_count, r.coeff_count);
        EXPECT_EQ(r.record.distortion.poly.poly_degree, cams[which].cam.poly_degree);
        // Shortest scientific digits read back to the same doubles, sign of zero included.
        EXPECT_EQ(std::memcmp(r.coeffs, want.data(), want.size() * sizeof(double)), 0);
        kavri::freeCameraFileResult(kavri::gpa(), r);
    }
}

TEST(CameraFileWriter, RefusesABadPolynomialMapBeforeWriting) {
    const auto cams = kavri_test::fixtureCameras();
    kavri::CameraRecord rec;
    ASSERT_EQ(kavri::importCamera(cams[kPolyDeg1].cam, &rec), Err::Ok);
    std::vector<double> c(6, 0.0);
    const struct {
        const char* name;
        int degree;
        // A map of degree d needs (d + 1) * (d + 2) values: 2 for degree 0, 6 for degree 1, 90 for
        // degree 8. The two degree cases carry matching counts, so the degree alone is at fault,
        // while 5 is wrong for degree 1.
        std::uint64_t count;
        double bad;
        Err err;
    } cases[] = {
        {"degree 0", 0, 2, 0.0, Err::InvalidPolyDegree},
        {"degree 8", 8, 90, 0.0, Err::InvalidPolyDegree},
        {"count", 1, 5, 0.0, Err::InvalidPolyCoeffCount},
        {"infinite", 1, 6, INFINITY, Err::NonFinitePolyCoeff},
        {"NaN", 1, 6, NAN, Err::NonFinitePolyCoeff},
    };
    for (const auto& k : cases) {
        // Large enough for the 90 values of the degree 8 case. The bad value at index 3 lies
        // within the 6 values of degree 1.
        std::vector<double> buf(100, 0.0);
        buf[3] = k.bad;
        kavri::CameraRecord r = rec;
        r.distortion.poly = {buf.data(), k.count, static_cast<std::uint8_t>(k.degree), kavri::PolyMode::coordinate};
        std::string text = "untouched";
        EXPECT_EQ(kavri::formatCameraFile(0, r, &text), k.err) << k.name;
        EXPECT_EQ(text, "untouched") << k.name;
    }
}

TEST(CameraFileWriter, PolyCoeffKeys) {
    char buf[64];
    std::string_view k;
    ASSERT_EQ(kavri::formatPolyCoeffKey(0, 'x', buf, &k), Err::Ok);
    EXPECT_EQ(k, "poly_coeff_0_x");
    ASSERT_EQ(kavri::formatPolyCoeffKey(35, 'y', buf, &k), Err::Ok);
    EXPECT_EQ(k, "poly_coeff_35_y");
    // The largest 64-bit index has 20 digits, which makes a key of 11 + 20 + 2 = 33 characters,
    // well within buf.
    ASSERT_EQ(kavri::formatPolyCoeffKey(~0ull, 'y', buf, &k), Err::Ok);
    EXPECT_EQ(k, "poly_coeff_18446744073709551615_y");
}

}  // namespace

namespace {

// Fails the n-th allocation and keeps count of what is outstanding.
class FailingAllocator final : public kavri::Allocator {
public:
    explicit FailingAllocator(int fail_at) : fail_at_(fail_at) {}
    void* allocate(std::size_t bytes, std::size_t align) noexcept override {
        // Counts from 0 and fails a single call; later calls succeed again. A reader that ignored
        // the failure and went on would therefore return Ok or leave bytes outstanding.
        if (calls_++ == fail_at_) return nullptr;
        void* p = kavri::gpa().allocate(bytes, align);
        if (p) outstanding_ += bytes;
        return p;
    }
    void release(void* p, std::size_t bytes, std::size_t align) noexcept override {
        // The total returns to zero only if the sizes released add up to the sizes allocated, so a
        // wrong size shows up as well as a leak.
        outstanding_ -= bytes;
        kavri::gpa().release(p, bytes, align);
    }
    std::size_t outstanding() const { return outstanding_; }

private:
    int fail_at_;
    int calls_ = 0;
    std::size_t outstanding_ = 0;
};

// Exhausting memory at every allocation in turn gives OutOfMemory, never a
// partial result, and every byte allocated is released.
TEST(CameraFileReader, OutOfMemoryAtEveryAllocation) {
    const std::string text = fixtureText(kPolyDeg7);
    bool succeeded = false;
    // The number of allocations need not be known. Once k passes the last one nothing fails, the
    // read succeeds and the loop ends; the bound of 10000 merely stops a reader that never
    // succeeds.
    for (int k = 0; !succeeded && k < 10000; ++k) {
        FailingAllocator a(k);
        kavri::KeyMap m;
        Err e = kavri::parseKeyValueBytes(a, text, &m);
        if (e == Err::Ok) {
            kavri::CameraFileResult r;
            e = kavri::parseCameraKeys(a, m, &r);
            // The map is freed whether or not the camera parsed. After a failed parse nothing else
            // is released here, so both parsers must clean up their own partial work for the count
            // below to reach zero.
            kavri::freeKeyMap(a, m);
            if (e == Err::Ok) {
                succeeded = true;
                // Degree 7 has 8 * 9 / 2 = 36 terms, with two values each.
                EXPECT_EQ(r.coeff_count, 72u);
                kavri::freeCameraFileResult(a, r);
            }
        }
        if (!succeeded) {
            EXPECT_EQ(e, Err::OutOfMemory) << "allocation " << k;
        }
        EXPECT_EQ(a.outstanding(), 0u) << "allocation " << k;
    }
    EXPECT_TRUE(succeeded);
}

}  // namespace
