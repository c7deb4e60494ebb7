// The render entry point (not built yet).
#include "api/c_export.h"
#include "kavri.h"

extern "C" int kavriRaster(const KavriMesh*, size_t, const KavriCamera*, size_t, const KavriRenderOptions*,
                           const char*, const KavriOutputBuffer*) {
    return kavri::runExport([] { return kavri::Err::Unimplemented; });
}
