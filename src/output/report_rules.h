// What the text reports share: the report line, the rule lines and the
// names printed for lens models, point-spread functions and buffer modes.
#pragma once

#include <string>
#include <string_view>

#include "api/enums.h"
#include "camera/camera_record.h"
#include "core/error.h"
#include "core/text_writer.h"

namespace kavri {

inline constexpr std::size_t kRuleWidth = 80;

// Appends one report line: the label padded with spaces to `label_width`
// characters, "= ", the value, the unit and a line feed.
void appendReportLine(std::string& out, std::string_view label, std::size_t label_width, std::string_view value,
                      std::string_view unit);

// Appends a rule line: 80 times c, then a line feed.
inline void appendRule(std::string& out, char c) {
    out.append(kRuleWidth, c);
    out += '\n';
}

// 80 "-" then a line feed; the writer's first error is returned.
Err writeRuleDash(TextWriter& w) noexcept;
// 80 "=" then a line feed.
Err writeRuleDouble(TextWriter& w) noexcept;

std::string_view distortionModelName(DistortionModel m) noexcept;
std::string_view psfTypeName(PsfType t) noexcept;
std::string_view bufferModeName(BufferMode m) noexcept;

}  // namespace kavri
