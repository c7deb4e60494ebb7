/*
 * Looks up error names in a table built at compile time and indexed by code.
 */
#include "core/error.h"

#include <array>

namespace kavri {
namespace {

// The extra slot makes code 240 a valid index; unlisted codes keep an empty name.
constexpr std::array<std::string_view, kErrorCount + 1> makeNameTable() {
    std::array<std::string_view, kErrorCount + 1> t{};
#define KAVRI_ERROR_NAME(code, name) t[code] = #name;
    KAVRI_ERROR_LIST(KAVRI_ERROR_NAME)
#undef KAVRI_ERROR_NAME
    return t;
}

constexpr auto kNames = makeNameTable();

}  // namespace

std::string_view errorName(Err e) noexcept {
    auto code = static_cast<std::uint16_t>(e);
    // Code 241 or above would index past the table.
    if (code > kErrorCount) return kNames[static_cast<std::uint16_t>(Err::Unexpected)];
    return kNames[code];
}

}  // namespace kavri
