// The output name template: "{camera}", "{frame}" and "{field}"
// placeholders, each optionally zero-filled to a width ("{frame:04d}").
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/error.h"

namespace kavri {

inline constexpr std::size_t kMaxNameBytes = 1024;

// 0 or InvalidOutputNameFormat; reads only.
Err validateNameFormat(std::string_view tmpl) noexcept;

// Expands the template into buf (kMaxNameBytes bytes); *len receives the
// name's length. Errors: InvalidOutputNameFormat, NoSpaceLeft.
Err expandNameFormat(std::string_view tmpl, std::uint64_t camera, std::uint64_t frame, std::uint64_t field,
                     char* buf, std::size_t* len) noexcept;

}  // namespace kavri
