// The output shape a render call demands of the caller's buffer, in every
// validation mode. Mode off checks nothing else, so its plan must still be
// the shape the render writes: frames from the meshes, fields from the
// shader kinds (converted only by rgb_to_grey and grey_to_rgb), and the
// largest pixel counts.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "scene.h"

using kavri_test::lastError;
using kavri_test::Scene;

namespace {

// Holds everything one kavriRaster call needs; the options come from `a` alone. The setup
// functions store pointers into `rgb` and `five_fields` in the meshes, so a Request must not be
// copied after setup: the copy's meshes would still point into the first object.
struct Request {
    Scene a, b;  // two meshes and two cameras available
    std::size_t n_meshes = 1, n_cams = 1;
    std::vector<double> rgb = std::vector<double>(3 * 4 * 4, 0.5);
    // 3 frames of 4 nodes with 5 fields each.
    std::vector<double> five_fields = std::vector<double>(3 * 4 * 5, 0.5);

    // Renders into a buffer of the given shape and returns the error text, which is empty on
    // success.
    std::string raster(const std::array<std::uint64_t, 5>& dims, std::vector<double>& storage) {
        KavriMesh meshes[2] = {a.mesh, b.mesh};
        KavriCamera cams[2] = {a.cam, b.cam};
        std::uint64_t n = 1;
        for (auto d : dims) n *= d;
        // The storage always holds as many values as the shape claims, so a refusal concerns the
        // shape and not a lack of memory.
        storage.assign(n, 0.0);
        KavriOutputBuffer out{storage.data(), {dims[0], dims[1], dims[2], dims[3], dims[4]}};
        kavriRaster(meshes, n_meshes, cams, n_cams, &a.opts, nullptr, &out);
        return lastError();
    }
    void useRgbTexture(Scene& s) {
        // The mono setup runs first, and only then are the shader tag and the texture array
        // replaced with the three-channel ones.
        s.useTextureMonoF64();
        s.mesh.shader_tag = KAVRI_SHADER_TEXTURE_RGB;
        s.mesh.texture_f64 = {rgb.data(), 3, 4, 4};
    }
};

struct PlanCase {
    const char* label;
    std::function<void(Request&)> setup;
    // Cameras, frames, fields, height, width.
    std::array<std::uint64_t, 5> dims;
    bool checked_modes_agree;  // false where only mode off accepts the request
};

const PlanCase kPlans[] = {
    {"one nodal field over 2 frames", [](Request&) {}, {1, 2, 1, 24, 32}, true},
    {"mono image of a 3-field mesh, planned unconverted",
     [](Request& r) {
         r.useRgbTexture(r.a);
         r.a.opts.image_mode = KAVRI_IMAGE_MONO;
     },
     {1, 1, 3, 24, 32}, false},
    {"rgb_to_grey of one field still plans 1",
     [](Request& r) { r.a.opts.image_mode = KAVRI_IMAGE_RGB_TO_GREY; }, {1, 2, 1, 24, 32}, false},
    {"grey_to_rgb of three fields still plans 3",
     [](Request& r) {
         r.useRgbTexture(r.a);
         r.a.opts.image_mode = KAVRI_IMAGE_GREY_TO_RGB;
     },
     {1, 1, 3, 24, 32}, false},
    {"rgb_to_grey of an rgb texture", [](Request& r) {
         r.useRgbTexture(r.a);
         r.a.opts.image_mode = KAVRI_IMAGE_RGB_TO_GREY;
     },
     {1, 1, 1, 24, 32}, true},
    {"fields mode takes the largest field count",
     [](Request& r) {
         // This mesh leads in both counts, with 3 frames against 2 and 5 fields against 1, so it
         // sets both planned dimensions.
         r.b.mesh.nodal_fields = {r.five_fields.data(), 3, 4, 5};
         r.n_meshes = 2;
         r.a.opts.image_mode = KAVRI_IMAGE_FIELDS;
     },
     {1, 3, 5, 24, 32}, true},
    {"displacement frames decide over nodal-field frames",
     [](Request& r) {
         r.a.useDisplacement(1);
         r.b.useDisplacement(7);
         r.b.useFunction(KAVRI_FUNC_CONSTANT);
         r.n_meshes = 2;
     },
     {1, 7, 1, 24, 32}, true},
    {"a single displacement frame caps a 2-frame nodal mesh", [](Request& r) { r.a.useDisplacement(1); },
     {1, 1, 1, 24, 32}, true},
    {"largest width and height from different cameras",
     [](Request& r) {
         // The maxima are taken separately: width 40 comes from the first camera and height 30
         // from the second, a shape that neither camera has.
         r.a.cam.pixels_x = 40;
         r.a.cam.pixels_y = 10;
         r.b.cam.pixels_x = 8;
         r.b.cam.pixels_y = 30;
         r.n_cams = 2;
     },
     {2, 2, 1, 30, 40}, true},
};

bool rejectedForItsBuffer(const std::string& err) { return err == "InvalidOutputBuff"; }

// For k = -1 the planned shape itself is offered; k from 0 to 4 enlarges one dimension by 1. A
// larger buffer is refused as well, so the shape must match exactly.
TEST(RenderPlan, BufferOfThePlannedShapeOnly) {
    for (const PlanCase& c : kPlans) {
        for (std::uint32_t mode : {0u, 1u, 2u}) {
            if (mode != 0 && !c.checked_modes_agree) continue;
            for (int k = -1; k < 5; ++k) {
                // A fresh request for every run, because setup changes it and the meshes point
                // into its arrays.
                Request r;
                r.a.opts.save_strategy = KAVRI_SAVE_MEMORY;
                r.a.opts.validate_input_mode = mode;
                c.setup(r);
                auto dims = c.dims;
                if (k >= 0) dims[k] += 1;  // one dimension too large
                std::vector<double> storage;
                std::string err = r.raster(dims, storage);
                if (k < 0) {
                    // Unchecked, a frame that does not suit the image mode
                    // passes planning and fails at its conversion.
                    const bool unsuited = mode == 0 && !c.checked_modes_agree &&
                                          err == "UnsuppedImageModeFieldCount";
                    EXPECT_TRUE(err.empty() || unsuited)
                        << c.label << " in mode " << mode << ": " << err;
                } else {
                    EXPECT_TRUE(rejectedForItsBuffer(err))
                        << c.label << " in mode " << mode << ", dimension " << k << ": " << err;
                }
            }
        }
    }
}

// What the checking modes refuse, mode off plans without complaint.
TEST(RenderPlan, CheckedModesRefuseUnsuitedFieldCounts) {
    Request r;
    r.useRgbTexture(r.a);
    r.a.opts.save_strategy = KAVRI_SAVE_MEMORY;
    r.a.opts.validate_input_mode = KAVRI_VALIDATE_STRUCTURE;
    std::vector<double> storage;
    // This is the shape that mode off plans for an rgb texture in mono, so the refusal comes from
    // the field count and not from the buffer.
    EXPECT_EQ(r.raster({1, 1, 3, 24, 32}, storage), "UnsuppedImageModeFieldCount");
}

TEST(RenderPlan, StrategiesWithoutBufferRefuseOne) {
    for (std::uint32_t strategy : {KAVRI_SAVE_FILES, KAVRI_SAVE_NO_OUTPUT}) {
        for (std::uint32_t mode : {0u, 1u, 2u}) {
            Request r;
            r.a.opts.save_strategy = strategy;
            r.a.opts.validate_input_mode = mode;
            std::vector<double> storage;
            // The shape is the correct plan for one nodal field over 2 frames, so the buffer is
            // refused for being there at all, in mode off too.
            EXPECT_EQ(r.raster({1, 2, 1, 24, 32}, storage), "InvalidOutputBuff")
                << "strategy " << strategy << " mode " << mode;
        }
    }
}

}  // namespace
