// Values and helpers that many test files use: the special doubles and the
// last-error text of the C interface. Test programs compile their files
// several to a unit, so files share these rather than define their own.
#pragma once

#include <limits>
#include <string>

#include "kavri.h"

namespace kavri_test {

inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
inline constexpr double kInf = std::numeric_limits<double>::infinity();

// The last-error text as a std::string.
inline std::string lastError() {
    char buf[512];
    kavriGetLastError(buf, sizeof buf);
    return buf;
}

}  // namespace kavri_test
