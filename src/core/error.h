// The library's error set: 16-bit codes, 0 meaning success.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/error_list.h"

namespace kavri {

enum class Err : std::uint16_t {
    Ok = 0,
#define KAVRI_ERROR_ENUM(code, name) name = code,
    KAVRI_ERROR_LIST(KAVRI_ERROR_ENUM)
#undef KAVRI_ERROR_ENUM
};

inline constexpr std::uint16_t kErrorCount = 240;

// Name of a code as the caller sees it ("" for Ok, "Unexpected" for a code
// outside the set).
std::string_view errorName(Err e) noexcept;

// Propagate a non-zero code from an expression returning Err.
#define KAVRI_TRY(expr)                                  \
    do {                                                 \
        ::kavri::Err kavri_try_err_ = (expr);            \
        if (kavri_try_err_ != ::kavri::Err::Ok) return kavri_try_err_; \
    } while (0)

}  // namespace kavri
