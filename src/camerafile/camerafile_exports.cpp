// Camera and stereo-pair file exports (not built yet).
#include "api/c_export.h"
#include "kavri.h"

using kavri::Err;
using kavri::runExport;

extern "C" {

int kavriLoadCamera(const char*, const char*, double*, size_t, KavriCamera*) {
    return runExport([] { return Err::Unimplemented; });
}

int kavriSaveCamera(const char*, const char*, size_t, const KavriCamera*) {
    return runExport([] { return Err::Unimplemented; });
}

int kavriLoadStereoPair(const char*, const char*, double*, size_t, double*, size_t, KavriCamera*, KavriCamera*) {
    return runExport([] { return Err::Unimplemented; });
}

int kavriSaveStereoPair(const char*, const char*, const KavriCamera*, const KavriCamera*) {
    return runExport([] { return Err::Unimplemented; });
}

}  // extern "C"
