// What the text reports share: the rule lines and the names printed
// for lens models and point-spread functions.
#pragma once

#include <string_view>

#include "camera/camera_record.h"
#include "core/error.h"
#include "core/text_writer.h"

namespace kavri {

inline constexpr std::size_t kRuleWidth = 80;

// 80 "-" then a line feed; the writer's first error is returned.
Err writeRuleDash(TextWriter& w) noexcept;
// 80 "=" then a line feed.
Err writeRuleDouble(TextWriter& w) noexcept;

std::string_view distortionModelName(DistortionModel m) noexcept;
std::string_view psfTypeName(PsfType t) noexcept;

}  // namespace kavri
