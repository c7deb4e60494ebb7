// Fuzzes the "key,value" reader and the camera reader built on it. Whatever
// the bytes, reading must end in a named error or a camera; a camera that was
// read must format to a file that reads back to the same camera data.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "camerafile/camera_file.h"
#include "camerafile/key_value.h"
#include "camerafile/stereo_pair.h"
#include "core/alloc.h"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    kavri::Allocator& a = kavri::gpa();

    std::string n0, n1;
    (void)kavri::formStereoCameraNames(bytes, &n0, &n1);

    kavri::KeyMap m;
    if (kavri::parseKeyValueBytes(a, bytes, &m) != kavri::Err::Ok) {
        check(m.slots == nullptr && m.count == 0);
        return 0;
    }
    std::size_t seen = 0;
    m.forEach([&](std::string_view k, std::string_view) {
        ++seen;
        check(kavri::hasKey(m, k));
        check(k.find(',') == std::string_view::npos);
    });
    check(seen == m.count);

    kavri::CameraFileResult r;
    const kavri::Err e = kavri::parseCameraKeys(a, m, &r);
    kavri::freeKeyMap(a, m);
    if (e != kavri::Err::Ok) return 0;

    std::string text;
    check(kavri::formatCameraFile(0, r.record, &text) == kavri::Err::Ok);
    kavri::KeyMap m2;
    check(kavri::parseKeyValueBytes(a, text, &m2) == kavri::Err::Ok);
    kavri::CameraFileResult r2;
    check(kavri::parseCameraKeys(a, m2, &r2) == kavri::Err::Ok);
    kavri::freeKeyMap(a, m2);

    const kavri::CameraRecord &x = r.record, &y = r2.record;
    check(x.pixels_x == y.pixels_x && x.pixels_y == y.pixels_y && x.sub_sample == y.sub_sample);
    check(x.coord_sys == y.coord_sys && x.distortion.model == y.distortion.model);
    check(r.coeff_count == r2.coeff_count);
    for (std::uint64_t i = 0; i < r.coeff_count; ++i) check(sameBits(r.coeffs[i], r2.coeffs[i]));
    kavri::freeCameraFileResult(a, r);
    kavri::freeCameraFileResult(a, r2);
    return 0;
}
