// The export convention: clear the last-error text on entry, run the body,
// store the first error's name on failure and return 1 (0 on success).
#pragma once

#include "core/error.h"

namespace kavri {

void clearLastError() noexcept;
void setLastErrorFromCode(Err e) noexcept;

template <class Body>
int runExport(Body&& body) noexcept {
    clearLastError();
    Err e = body();
    if (e == Err::Ok) return 0;
    setLastErrorFromCode(e);
    return 1;
}

}  // namespace kavri
