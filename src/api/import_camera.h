#pragma once

#include <cstddef>

#include "camera/camera_record.h"
#include "core/alloc.h"
#include "core/error.h"
#include "kavri.h"

namespace kavri {

// One KavriCamera to a CameraRecord; reads only the C record.
Err importCamera(const KavriCamera& c, CameraRecord* out) noexcept;

// NULL with count > 0 is NullPointer; count 0 gives nullptr.
Err importCameras(Allocator& a, const KavriCamera* cams, std::size_t count, CameraRecord** out) noexcept;

}  // namespace kavri
