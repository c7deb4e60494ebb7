// A set of equal f64 planes, one per output field: plane p, element i at
// data[p * plane_stride + i]. The shading of a job writes through it.
#pragma once

#include <cstdint>

namespace kavri {

struct PlaneSet {
    double* data = nullptr;
    std::uint64_t planes = 0;
    std::uint64_t plane_stride = 0;
};

}  // namespace kavri
