// The read-only view of a texture that every sampler takes: the texel data
// of plane 0, row 0, column 0, the height and width, and the element steps
// between channel planes and between rows. Texels within a row are adjacent
// (column step 1), as in every texture the importer wraps.
#pragma once

#include <cstdint>

#include "core/ndarray.h"

namespace kavri {

template <class T>
struct TextureView {
    const T* data = nullptr;
    std::int64_t rows = 0;          // height, at least 1
    std::int64_t cols = 0;          // width, at least 1
    std::int64_t plane_stride = 0;  // elements from one channel plane to the next
    std::int64_t row_stride = 0;    // elements from one row to the next
};

// View of a wrapped texture array of shape [channels, rows, cols].
template <class T>
inline TextureView<T> textureViewOf(const NdArrayT<const T>& tex) noexcept {
    TextureView<T> v;
    v.data = tex.data;
    v.rows = static_cast<std::int64_t>(tex.shape[1]);
    v.cols = static_cast<std::int64_t>(tex.shape[2]);
    v.plane_stride = static_cast<std::int64_t>(tex.strides[0]);
    v.row_stride = static_cast<std::int64_t>(tex.strides[1]);
    return v;
}

}  // namespace kavri
