/* A C99 host: compiles against the public header and calls the library. */
#include <stdio.h>
#include <string.h>

#include "kavri.h"

int main(void) {
    char text[64];
    KavriRenderOptions opts;
    uint64_t dims[5];
    memset(&opts, 0, sizeof opts);
    /* Each check exits with its own code, which tells which one broke. The mesh count is 0 here
       too, yet NullPointer is expected first. */
    if (kavriCalcOutputDimsScene(NULL, 0, NULL, 0, &opts, NULL) != 1) return 1;
    /* The returned length leaves out the terminator. */
    if (kavriGetLastError(text, sizeof text) != strlen("NullPointer")) return 2;
    if (strcmp(text, "NullPointer") != 0) return 3;
    if (kavriCalcOutputDimsScene(NULL, 0, NULL, 0, &opts, dims) != 1) return 4;
    kavriGetLastError(text, sizeof text);
    if (strcmp(text, "NoMeshes") != 0) return 5;
    /* 0.5 is exact in binary, so != is reliable. */
    if (kavriCoverageToFovScale(2.0) != 0.5 || kavriFovScaleToCoverage(2.0) != 0.5) return 6;
    printf("c host ok\n");
    return 0;
}
