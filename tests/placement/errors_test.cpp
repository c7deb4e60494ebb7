// Bad input gets its named error, return 1 and an untouched output; the
// checks run in their documented order (an output pointer first).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "kavri.h"
#include "placement_test_util.h"

namespace {

using kavri_test::lastError;
using kavri_test::TestMesh;

// Two points, (0, 0, 0) and (1, 2, 3), stored row by row.
const std::vector<double> kPts = {0, 0, 0, 1, 2, 3};
const KavriArray2D kGood{kPts.data(), 2, 3};
// Both the column count and the data pointer are wrong, so the reported error tells which check
// ran first.
const KavriArray2D kTwoCols{nullptr, 5, 2};
// One row of four columns stays inside the six stored values; just the shape is wrong.
const KavriArray2D kFourCols{kPts.data(), 1, 4};
const KavriArray2D kRowsNoData{nullptr, 5, 3};
// Zero rows need no data, so this array is valid input despite its null pointer.
const KavriArray2D kEmptyNoData{nullptr, 0, 3};
constexpr KavriPixels kPx{64, 48};

// Built on first use, which makes it ready for the namespace-scope meshes below that are copied
// from it. The static lives until the program ends, so the data pointer those copies share with it
// stays valid during the tests.
const TestMesh& goodMesh() {
    static const TestMesh m({0, 0, 0, 1, 0, 0, 0, 1, 0});
    return m;
}
// Like the two functions after it, this spoils one field of a valid record, so the error can have
// a single cause.
KavriMesh badTypeMesh() {
    KavriMesh m = goodMesh().rec;
    m.mesh_type = 3;
    return m;
}
KavriMesh badCoordsMesh() {
    KavriMesh m = goodMesh().rec;
    m.coords.cols = 2;
    return m;
}
KavriMesh nullCoordsMesh() {
    KavriMesh m = goodMesh().rec;
    m.coords.data = nullptr;
    return m;
}
// The case table takes the addresses of these records, so they must outlive the test run and
// cannot be temporaries.
const KavriMesh kBadType = badTypeMesh();
const KavriMesh kBadCoords = badCoordsMesh();
const KavriMesh kNullCoords = nullCoordsMesh();

// `out` is a twelve-value buffer; a call writes into its first values.
struct ErrorCase {
    // Also the suffix of the generated test name, so it must be unique and hold just letters,
    // digits or underscores.
    std::string name;
    // Runs one export with the fixed bad arguments and passes on its return code. The null-output
    // cases ignore the buffer, which must then stay untouched as well.
    std::function<int(double* out)> call;
    const char* error;  // nullptr: the call succeeds
};

// Supplies plain valid values for the pixel pitch, focal length, scale and rotation, leaving the
// array, the fit mode and the output as the things a case can get wrong.
int frameCoords(const KavriArray2D* a, std::uint32_t fit, double* out) {
    return kavriPosFrameCoords(a, kPx, fit, out, 1e-5, 1e-5, 1e-3, 1.0, {0, 0, 0});
}
int frameMeshes(const KavriMesh* m, size_t n, std::uint32_t fit, double* out) {
    return kavriPosFrameMeshes(m, n, kPx, fit, out, 1e-5, 1e-5, 1e-3, 1.0, {0, 0, 0});
}

// Cases with two mistakes pin the order of the checks: FrameNullOut passes a bad shape and fit
// mode 9 and still expects NullPointer, and FrameShapeBeforeFitMode expects the shape error
// although mode 4 is invalid too. Valid modes are 0 to 3. In the stereo cases the three remaining
// outputs sit at offsets 0, 3 and 6, so a write made before the null was noticed would disturb the
// buffer.
const ErrorCase kCases[] = {
    // Orbit and stereo placement: every output pointer is required.
    {"OrbitNullPos", [](double* o) { return kavriPosOrbitCam(nullptr, o, 0, 0, 1, {0, 0, 0}); }, "NullPointer"},
    {"OrbitNullRot", [](double* o) { return kavriPosOrbitCam(o, nullptr, 0, 0, 1, {0, 0, 0}); }, "NullPointer"},
    {"StereoNullPos0",
     [](double* o) { return kavriPosStereoPair(nullptr, o, o + 3, o + 6, 1, 0.1, 0, {0, 0, 0}); }, "NullPointer"},
    {"StereoNullRot0",
     [](double* o) { return kavriPosStereoPair(o, nullptr, o + 3, o + 6, 1, 0.1, 0, {0, 0, 0}); }, "NullPointer"},
    {"StereoNullPos1",
     [](double* o) { return kavriPosStereoPair(o, o + 3, nullptr, o + 6, 1, 0.1, 0, {0, 0, 0}); }, "NullPointer"},
    {"StereoNullRot1",
     [](double* o) { return kavriPosStereoPair(o, o + 3, o + 6, nullptr, 1, 0.1, 0, {0, 0, 0}); }, "NullPointer"},

    // Coordinate arrays: output pointer, array pointer, shape, data pointer.
    {"FrameNullOut", [](double*) { return frameCoords(&kTwoCols, 9, nullptr); }, "NullPointer"},
    {"FrameNullCoords", [](double* o) { return frameCoords(nullptr, 0, o); }, "NullPointer"},
    {"FrameTwoColumnsBeforeNullData", [](double* o) { return frameCoords(&kTwoCols, 0, o); }, "InvalidCoordsShape"},
    {"FrameFourColumns", [](double* o) { return frameCoords(&kFourCols, 0, o); }, "InvalidCoordsShape"},
    {"FrameRowsWithoutData", [](double* o) { return frameCoords(&kRowsNoData, 0, o); }, "NullPointer"},
    {"FrameNoRowsNoData", [](double* o) { return frameCoords(&kEmptyNoData, 0, o); }, nullptr},
    {"FrameShapeBeforeFitMode", [](double* o) { return frameCoords(&kFourCols, 4, o); }, "InvalidCoordsShape"},
    {"FrameFitModeFour", [](double* o) { return frameCoords(&kGood, 4, o); }, "Unsupported"},
    {"FrameFitModeMax", [](double* o) { return frameCoords(&kGood, 0xFFFFFFFFu, o); }, "Unsupported"},
    {"FillNullOut",
     [](double*) { return kavriPosFillFrameFromRot(&kGood, kPx, nullptr, 1e-5, 1e-5, 1e-3, 1, {0, 0, 0}); },
     "NullPointer"},
    {"FillRowsWithoutData",
     [](double* o) { return kavriPosFillFrameFromRot(&kRowsNoData, kPx, o, 1e-5, 1e-5, 1e-3, 1, {0, 0, 0}); },
     "NullPointer"},
    {"TargNullOut",
     [](double*) {
         return kavriPosFrameCoordsTarg(&kGood, kPx, 0, nullptr, 1e-5, 1e-5, 1e-3, 1, {0, 0, 0}, {0, 0, 0});
     },
     "NullPointer"},
    {"TargTwoColumns",
     [](double* o) {
         // The array has null data as well; the shape error shows that the target variant looks at
         // the columns first.
         return kavriPosFrameCoordsTarg(&kTwoCols, kPx, 0, o, 1e-5, 1e-5, 1e-3, 1, {0, 0, 0}, {0, 0, 0});
     },
     "InvalidCoordsShape"},
    {"TargFitModeFive",
     [](double* o) {
         return kavriPosFrameCoordsTarg(&kGood, kPx, 5, o, 1e-5, 1e-5, 1e-3, 1, {0, 0, 0}, {0, 0, 0});
     },
     "Unsupported"},
    {"CentreNullOut", [](double*) { return kavriRoiCentFromCoords(&kGood, nullptr); }, "NullPointer"},
    {"CentreNullCoords", [](double* o) { return kavriRoiCentFromCoords(nullptr, o); }, "NullPointer"},
    {"CentreFourColumns", [](double* o) { return kavriRoiCentFromCoords(&kFourCols, o); }, "InvalidCoordsShape"},
    {"CentreRowsWithoutData", [](double* o) { return kavriRoiCentFromCoords(&kRowsNoData, o); }, "NullPointer"},

    // Meshes: output pointer, then the import checks, then the fit mode.
    {"MeshesNullOutBeforeBadMesh", [](double*) { return frameMeshes(&kBadType, 1, 0, nullptr); }, "NullPointer"},
    {"MeshesNullArray", [](double* o) { return frameMeshes(nullptr, 1, 0, o); }, "NullPointer"},
    {"MeshesBadType", [](double* o) { return frameMeshes(&kBadType, 1, 0, o); }, "InvalidMeshType"},
    {"MeshesBadCoordsShape", [](double* o) { return frameMeshes(&kBadCoords, 1, 0, o); }, "InvalidCoordsShape"},
    {"MeshesNullCoordsData", [](double* o) { return frameMeshes(&kNullCoords, 1, 0, o); }, "NullPointer"},
    {"MeshesSecondBad",
     [](double* o) {
         // The first mesh is valid, so the error appears only if the import goes on to the second
         // one.
         const KavriMesh two[2] = {goodMesh().rec, kBadType};
         return frameMeshes(two, 2, 0, o);
     },
     "InvalidMeshType"},
    {"MeshesImportBeforeFitMode", [](double* o) { return frameMeshes(&kBadType, 1, 4, o); }, "InvalidMeshType"},
    {"MeshesFitModeFour", [](double* o) { return frameMeshes(&goodMesh().rec, 1, 4, o); }, "Unsupported"},
    {"MeshesNoneNullArray", [](double* o) { return frameMeshes(nullptr, 0, 0, o); }, nullptr},
    {"FillMeshesNullOut",
     [](double*) {
         return kavriPosFillFrameFromRotOverMeshes(&goodMesh().rec, 1, kPx, nullptr, 1e-5, 1e-5, 1e-3, 1, {0, 0, 0});
     },
     "NullPointer"},
    {"FillMeshesBadType",
     [](double* o) {
         return kavriPosFillFrameFromRotOverMeshes(&kBadType, 1, kPx, o, 1e-5, 1e-5, 1e-3, 1, {0, 0, 0});
     },
     "InvalidMeshType"},
    {"TargMeshesNullOut",
     [](double*) {
         return kavriPosFrameMeshesTarg(&goodMesh().rec, 1, kPx, 0, nullptr, 1e-5, 1e-5, 1e-3, 1, {0, 0, 0},
                                        {0, 0, 0});
     },
     "NullPointer"},
    {"TargMeshesNullArray",
     [](double* o) {
         // A null array is an error here because the count is 2. With a count of 0, as in
         // MeshesNoneNullArray, frameMeshes takes a null array.
         return kavriPosFrameMeshesTarg(nullptr, 2, kPx, 0, o, 1e-5, 1e-5, 1e-3, 1, {0, 0, 0}, {0, 0, 0});
     },
     "NullPointer"},
    {"TargMeshesFitModeSix",
     [](double* o) {
         return kavriPosFrameMeshesTarg(&goodMesh().rec, 1, kPx, 6, o, 1e-5, 1e-5, 1e-3, 1, {0, 0, 0}, {0, 0, 0});
     },
     "Unsupported"},
    {"CentreMeshesNullOut", [](double*) { return kavriRoiCentOverMeshes(&kBadType, 1, nullptr); }, "NullPointer"},
    {"CentreMeshesBadCoords", [](double* o) { return kavriRoiCentOverMeshes(&kBadCoords, 1, o); },
     "InvalidCoordsShape"},
    {"CentreMeshesNullArray", [](double* o) { return kavriRoiCentOverMeshes(nullptr, 3, o); }, "NullPointer"},
};

// GoogleTest finds this by argument lookup and prints the case name instead of the raw bytes of
// the struct.
void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name; }

class BadInput : public ::testing::TestWithParam<ErrorCase> {};

// Failing cases must return 1, name their error and leave the twelve values alone. Successful ones
// must return 0 with an empty error text, which is also where the clearing of the earlier error
// shows.
TEST_P(BadInput, NamedErrorAndUntouchedOutput) {
    const ErrorCase& c = GetParam();
    // A stale error from an earlier call must be cleared on entry.
    ASSERT_EQ(kavriRoiCentFromCoords(&kFourCols, nullptr), 1);

    double out[12];
    // -123.5 is exact in binary, so the check below can use plain equality, and it is no likely
    // result of these calls.
    for (double& v : out) v = -123.5;
    const int rc = c.call(out);
    if (c.error) {
        EXPECT_EQ(rc, 1);
        EXPECT_EQ(lastError(), c.error);
        // The whole buffer is compared, not just the first three values, so a partial write to any
        // of the outputs is caught.
        for (double v : out) EXPECT_EQ(v, -123.5);
    } else {
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(lastError(), "");
    }
}

// The name generator gives test names ending in the case name, such as OrbitNullPos, so one case
// can be picked with a filter.
INSTANTIATE_TEST_SUITE_P(Calls, BadInput, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ErrorCase>& i) { return i.param.name; });

}  // namespace
