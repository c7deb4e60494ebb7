// Dense row-major N-dimensional array views (1 to 5 dimensions) with the
// shape and strides held inline. The element type is a parameter: frame
// buffers and maps are double, textures can also be uint8 or uint16.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "core/alloc.h"
#include "core/error.h"

namespace kavri {

inline constexpr int kMaxDims = 5;

template <class T>
struct NdArrayT {
    T* data = nullptr;
    std::uint64_t count = 0;  // elements reachable through the view
    std::uint8_t ndim = 0;
    std::uint64_t shape[kMaxDims] = {};
    std::uint64_t strides[kMaxDims] = {};

    // Element offset of an index tuple (no bounds checks).
    template <class... I>
    std::uint64_t offset(I... idx) const noexcept {
        const std::uint64_t ids[] = {static_cast<std::uint64_t>(idx)...};
        std::uint64_t o = 0;
        for (std::size_t k = 0; k < sizeof...(I); ++k) o += ids[k] * strides[k];
        return o;
    }
    template <class... I>
    T& at(I... idx) const noexcept {
        return data[offset(idx...)];
    }
};

using NdArray = NdArrayT<double>;

// Fill shape and row-major strides; count = product of the extents.
// OutOfMemory when the product overflows or reaches 2^61.
template <class T>
Err makeNdView(T* data, std::initializer_list<std::uint64_t> shape, NdArrayT<T>* out) noexcept {
    NdArrayT<T> v;
    if (shape.size() == 0 || shape.size() > kMaxDims) return Err::Unexpected;
    v.ndim = static_cast<std::uint8_t>(shape.size());
    int k = 0;
    for (auto e : shape) v.shape[k++] = e;
    std::uint64_t stride = 1;
    bool overflow = false;
    for (int d = v.ndim - 1; d >= 0; --d) {
        v.strides[d] = stride;
        std::uint64_t next;
        if (mulOverflow(stride, v.shape[d], &next)) overflow = true;
        stride = next;
    }
    // When an extent is zero the product is zero whatever overflowed before.
    bool zero = false;
    for (int d = 0; d < v.ndim; ++d) zero |= v.shape[d] == 0;
    if (zero) {
        stride = 0;
        overflow = false;
    }
    if (overflow || stride >= (std::uint64_t{1} << 61)) return Err::OutOfMemory;
    v.count = stride;
    v.data = data;
    *out = v;
    return Err::Ok;
}

// A new uninitialised array of 1 to 4 dimensions from the allocator.
template <class T = double>
Err createNdArray(Allocator& a, std::initializer_list<std::uint64_t> shape, NdArrayT<T>* out) noexcept {
    if (shape.size() > 4) return Err::Unexpected;
    NdArrayT<T> v;
    KAVRI_TRY(makeNdView<T>(nullptr, shape, &v));
    KAVRI_TRY(allocArray(a, v.count, &v.data));
    *out = v;
    return Err::Ok;
}

// Release the data of an array made by createNdArray.
template <class T>
void freeNdArrayData(Allocator& a, NdArrayT<T>& v) noexcept {
    freeArray(a, v.data, v.count);
    v.data = nullptr;
    v.count = 0;
}

// View of the same data with the first one or two indices fixed. The
// indices must lie below their extents (not checked here).
template <class T>
NdArrayT<T> getNdArraySubview(const NdArrayT<T>& parent, std::uint64_t i0) noexcept {
    NdArrayT<T> v;
    v.ndim = static_cast<std::uint8_t>(parent.ndim - 1);
    for (int d = 0; d < v.ndim; ++d) {
        v.shape[d] = parent.shape[d + 1];
        v.strides[d] = parent.strides[d + 1];
    }
    v.data = parent.data + parent.strides[0] * i0;
    v.count = parent.strides[0];
    return v;
}

template <class T>
NdArrayT<T> getNdArraySubview(const NdArrayT<T>& parent, std::uint64_t i0, std::uint64_t i1) noexcept {
    NdArrayT<T> v;
    v.ndim = static_cast<std::uint8_t>(parent.ndim - 2);
    for (int d = 0; d < v.ndim; ++d) {
        v.shape[d] = parent.shape[d + 2];
        v.strides[d] = parent.strides[d + 2];
    }
    v.data = parent.data + parent.strides[0] * i0 + parent.strides[1] * i1;
    v.count = parent.strides[1];
    return v;
}

}  // namespace kavri
