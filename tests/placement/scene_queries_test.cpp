/*
 * Checks two scene queries: one gives the five dimensions of the output array for a set of meshes
 * and cameras, the other the length on the object that one pixel spans at a given point. Each test
 * starts from default Scene objects, changes a few fields, passes the plain records to the C call
 * and compares the status, the result and, on failure, the last-error text. Failed calls must
 * leave the caller's output as it was, whereas degenerate but valid input succeeds and may yield
 * 0, infinity or NaN.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "scene.h"

using kavri_test::lastError;
using kavri_test::Scene;

namespace {

// The expected dims run: cameras, frames, fields or colour channels, rows, columns. With n_meshes
// or n_cams at 1 the second scene is still built and set up, but the query does not see that part
// of it.
struct DimsCase {
    const char* label;
    std::function<void(Scene&, Scene&)> setup;  // second scene supplies a second mesh/camera
    std::size_t n_meshes, n_cams;
    std::uint64_t dims[5];
};

TEST(OutputDims, Table) {
    // Static storage lets the lambdas below name these arrays without capturing them. The sizes
    // are frames x nodes x fields.
    static double fields5[2 * 4 * 5] = {};
    static double fields2[10 * 4 * 2] = {};
    const DimsCase cases[] = {
        {"nodal field frames without displacement", [](Scene&, Scene&) {}, 1, 1, {1, 2, 1, 24, 32}},
        {"displacement frames win over nodal frames",
         [](Scene& a, Scene& b) {
             // Ten nodal frames stand against five displacement frames. The expected 5 shows that
             // displacement takes precedence, rather than the larger count winning.
             a.mesh.nodal_fields = {fields2, 10, 4, 2};
             a.useDisplacement(5);
             b.useFunction(KAVRI_FUNC_CONSTANT);
             a.opts.image_mode = KAVRI_IMAGE_FIELDS;
         },
         2, 1, {1, 5, 2, 24, 32}},
        {"no frames anywhere gives one",
         [](Scene& a, Scene&) { a.useFunction(KAVRI_FUNC_CONSTANT); }, 1, 1, {1, 1, 1, 24, 32}},
        {"fields mode takes the largest field count",
         [](Scene& a, Scene& b) {
             a.opts.image_mode = KAVRI_IMAGE_FIELDS;
             b.mesh.nodal_fields = {fields5, 2, 4, 5};
         },
         2, 1, {1, 2, 5, 24, 32}},
        {"grey_to_rgb", [](Scene& a, Scene&) { a.opts.image_mode = KAVRI_IMAGE_GREY_TO_RGB; }, 1, 1,
         {1, 2, 3, 24, 32}},
        {"rgb_to_grey with an rgb function",
         [](Scene& a, Scene&) {
             a.useFunction(KAVRI_FUNC_CONSTANT);
             // The tag is set after useFunction so that nothing the helper writes can replace it.
             a.mesh.shader_tag = KAVRI_SHADER_FUNCTION_RGB;
             a.opts.image_mode = KAVRI_IMAGE_RGB_TO_GREY;
         },
         1, 1, {1, 1, 1, 24, 32}},
        {"largest pixels per axis from different cameras",
         [](Scene& a, Scene& b) {
             // The answer pairs 640 columns from the first camera with 960 rows from the second, a
             // size that neither camera has.
             a.cam.pixels_x = 640, a.cam.pixels_y = 480;
             b.cam.pixels_x = 320, b.cam.pixels_y = 960;
         },
         1, 2, {2, 2, 1, 960, 640}},
        {"a camera of 0 pixels is answered",
         [](Scene& a, Scene&) { a.cam.pixels_x = a.cam.pixels_y = 0; }, 1, 1, {1, 2, 1, 0, 0}},
    };
    for (const auto& c : cases) {
        Scene a, b;
        c.setup(a, b);
        // The records are copied only after setup has run, or its changes would be missed. Only
        // a.opts is passed on, so a case has to put its options on the first scene.
        KavriMesh meshes[2] = {a.mesh, b.mesh};
        KavriCamera cams[2] = {a.cam, b.cam};
        std::uint64_t dims[5] = {};
        ASSERT_EQ(kavriCalcOutputDimsScene(meshes, c.n_meshes, cams, c.n_cams, &a.opts, dims), 0)
            << c.label << ": " << lastError();
        for (int k = 0; k < 5; ++k) EXPECT_EQ(dims[k], c.dims[k]) << c.label << " dim " << k;
    }
}

TEST(OutputDims, Errors) {
    Scene s;
    std::uint64_t dims[5] = {7, 7, 7, 7, 7};
    EXPECT_EQ(kavriCalcOutputDimsScene(&s.mesh, 1, &s.cam, 1, &s.opts, nullptr), 1);
    EXPECT_EQ(lastError(), "NullPointer");
    // A null array with count 0 is reported as having no meshes. The null pointer error is for a
    // null array whose count says there is something to read, as with the cameras below.
    EXPECT_EQ(kavriCalcOutputDimsScene(nullptr, 0, &s.cam, 1, &s.opts, dims), 1);
    EXPECT_EQ(lastError(), "NoMeshes");
    EXPECT_EQ(kavriCalcOutputDimsScene(&s.mesh, 1, nullptr, 0, &s.opts, dims), 1);
    EXPECT_EQ(lastError(), "NoCameras");
    EXPECT_EQ(kavriCalcOutputDimsScene(&s.mesh, 1, &s.cam, 1, nullptr, dims), 1);
    EXPECT_EQ(lastError(), "NullPointer");
    EXPECT_EQ(kavriCalcOutputDimsScene(&s.mesh, 1, nullptr, 1, &s.opts, dims), 1);
    EXPECT_EQ(lastError(), "NullPointer");
    KavriCamera three[3] = {s.cam, s.cam, s.cam};
    // The bad model sits in the middle camera, so checking just the first or the last one would
    // miss it.
    three[1].distortion_model = 7;
    EXPECT_EQ(kavriCalcOutputDimsScene(&s.mesh, 1, three, 3, &s.opts, dims), 1);
    EXPECT_EQ(lastError(), "InvalidDistortModel");
    s.useTextureMonoF64();
    // A three-channel shader is refused under the scene's own image mode, while the table above
    // accepts one with rgb_to_grey.
    s.mesh.shader_tag = KAVRI_SHADER_TEXTURE_RGB;
    static double rgb[3 * 4 * 4] = {};
    s.mesh.texture_f64 = {rgb, 3, 4, 4};
    EXPECT_EQ(kavriCalcOutputDimsScene(&s.mesh, 1, &s.cam, 1, &s.opts, dims), 1);
    EXPECT_EQ(lastError(), "UnsuppedImageModeFieldCount");
    for (auto d : dims) EXPECT_EQ(d, 7u);  // untouched on failure
}

TEST(PixelResolution, WorkedValues) {
    Scene s;
    s.cam.pos_x_m = s.cam.pos_y_m = s.cam.pos_z_m = 0;
    s.cam.focal_length_m = 0.01;
    double m = 0;
    ASSERT_EQ(kavriCalcPixelResolution(&s.cam, &m, KavriVec3{0, 0, -2}), 0);
    // The depth is 2 and the focal length 0.01, a ratio of 200, so 1e-3 corresponds to a pixel
    // size of 5e-6.
    EXPECT_DOUBLE_EQ(m, 1e-3);
    double behind = 0;
    ASSERT_EQ(kavriCalcPixelResolution(&s.cam, &behind, KavriVec3{0, 0, 2}), 0);
    // A point behind the camera gives the same value, since the depth enters by its absolute
    // value.
    EXPECT_EQ(behind, m);
    s.cam.pixel_size_x_m = 4e-6;
    s.cam.pixel_size_y_m = 6e-6;
    ASSERT_EQ(kavriCalcPixelResolution(&s.cam, &m, KavriVec3{0, 0, -2}), 0);
    // Sizes of 4e-6 and 6e-6 average to 5e-6, hence the same result as before.
    EXPECT_DOUBLE_EQ(m, 1e-3);
    // Depth 0, zero focal length, zero pixels.
    ASSERT_EQ(kavriCalcPixelResolution(&s.cam, &m, KavriVec3{3, 1, 0}), 0);
    // The point lies 3 and 1 off the axis, so a result of 0 shows that depth along the view
    // direction counts, not the distance to the camera.
    EXPECT_EQ(m, 0.0);
    // Every term of the depth sum is -0.0 here; its absolute value is +0.0.
    s.cam.pos_z_m = -0.0;
    ASSERT_EQ(kavriCalcPixelResolution(&s.cam, &m, KavriVec3{3, 1, 0}), 0);
    EXPECT_EQ(m, 0.0);
    EXPECT_FALSE(std::signbit(m));
    s.cam.pos_z_m = 0;
    s.cam.focal_length_m = 0;
    ASSERT_EQ(kavriCalcPixelResolution(&s.cam, &m, KavriVec3{0, 0, -2}), 0);
    // Division by a zero focal length is not reported as an error: depth 2 gives infinity and
    // depth 0 gives NaN, both with status 0.
    EXPECT_TRUE(std::isinf(m));
    ASSERT_EQ(kavriCalcPixelResolution(&s.cam, &m, KavriVec3{0, 0, 0}), 0);
    EXPECT_TRUE(std::isnan(m));
    // The focal length is restored so that the NaN below can come only from the zero pixel count.
    s.cam.focal_length_m = 0.01;
    s.cam.pixels_x = 0;
    ASSERT_EQ(kavriCalcPixelResolution(&s.cam, &m, KavriVec3{0, 0, -2}), 0);
    EXPECT_TRUE(std::isnan(m));
    // The opencv flag does not change the pose that is used.
    Scene t;
    // A fresh scene is needed because s still has zero pixels, and a NaN would not compare equal
    // even to itself.
    double a = 0, b = 0;
    ASSERT_EQ(kavriCalcPixelResolution(&t.cam, &a, KavriVec3{0.1, 0.2, -1}), 0);
    t.cam.coord_sys = KAVRI_COORD_SYS_OPENCV;
    ASSERT_EQ(kavriCalcPixelResolution(&t.cam, &b, KavriVec3{0.1, 0.2, -1}), 0);
    EXPECT_EQ(a, b);
}

TEST(PixelResolution, Errors) {
    Scene s;
    double m = 42;
    EXPECT_EQ(kavriCalcPixelResolution(nullptr, &m, KavriVec3{0, 0, 0}), 1);
    EXPECT_EQ(lastError(), "NullPointer");
    EXPECT_EQ(kavriCalcPixelResolution(&s.cam, nullptr, KavriVec3{0, 0, 0}), 1);
    EXPECT_EQ(lastError(), "NullPointer");
    // The camera is validated before anything is computed, so an unknown psf_type fails the query
    // and m keeps its 42.
    s.cam.psf_type = 3;
    EXPECT_EQ(kavriCalcPixelResolution(&s.cam, &m, KavriVec3{0, 0, 0}), 1);
    EXPECT_EQ(lastError(), "InvalidPsfType");
    EXPECT_EQ(m, 42);
}

}  // namespace
