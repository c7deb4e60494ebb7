// Placement and framing exports (not built yet).
#include "api/c_export.h"
#include "kavri.h"

using kavri::Err;
using kavri::runExport;

extern "C" {

int kavriPosOrbitCam(double*, double*, double, double, double, KavriVec3) {
    return runExport([] { return Err::Unimplemented; });
}

int kavriPosStereoPair(double*, double*, double*, double*, double, double, double, KavriVec3) {
    return runExport([] { return Err::Unimplemented; });
}

double kavriCoverageToFovScale(double x) { return 1.0 / x; }
double kavriFovScaleToCoverage(double x) __attribute__((alias("kavriCoverageToFovScale")));

int kavriRoiCentFromCoords(const KavriArray2D*, double*) { return runExport([] { return Err::Unimplemented; }); }

int kavriPosFrameCoords(const KavriArray2D*, KavriPixels, uint32_t, double*, double, double, double, double,
                        KavriVec3) {
    return runExport([] { return Err::Unimplemented; });
}

int kavriPosFillFrameFromRot(const KavriArray2D*, KavriPixels, double*, double, double, double, double, KavriVec3) {
    return runExport([] { return Err::Unimplemented; });
}

int kavriPosFrameCoordsTarg(const KavriArray2D*, KavriPixels, uint32_t, double*, double, double, double, double,
                            KavriVec3, KavriVec3) {
    return runExport([] { return Err::Unimplemented; });
}

int kavriPosFrameMeshes(const KavriMesh*, size_t, KavriPixels, uint32_t, double*, double, double, double, double,
                        KavriVec3) {
    return runExport([] { return Err::Unimplemented; });
}

int kavriPosFillFrameFromRotOverMeshes(const KavriMesh*, size_t, KavriPixels, double*, double, double, double,
                                       double, KavriVec3) {
    return runExport([] { return Err::Unimplemented; });
}

int kavriPosFrameMeshesTarg(const KavriMesh*, size_t, KavriPixels, uint32_t, double*, double, double, double,
                            double, KavriVec3, KavriVec3) {
    return runExport([] { return Err::Unimplemented; });
}

int kavriRoiCentOverMeshes(const KavriMesh*, size_t, double*) { return runExport([] { return Err::Unimplemented; }); }

}  // extern "C"
