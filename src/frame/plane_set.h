// The value planes a job writes: equally sized planes of doubles, one per
// output field. Plane c starts plane_stride * c doubles after data.
#pragma once

#include <cstdint>

namespace kavri {

struct PlaneSet {
    double* data = nullptr;
    std::uint64_t count = 0;         // doubles in all planes together
    std::uint64_t plane_count = 0;
    std::uint64_t plane_stride = 0;  // doubles from one plane's start to the next

    double* plane(std::uint64_t c) const noexcept { return data + c * plane_stride; }
};

}  // namespace kavri
