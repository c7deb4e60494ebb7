// Work of the geometry stage in fixed blocks: a range is cut into blocks
// whose bounds depend only on its length, and the workers claim blocks one
// at a time. Results written per block therefore do not depend on the
// number of workers, and a worker that is late (woken late, or sharing its
// core) holds up at most one block instead of a whole static part.
#pragma once

#include <cstdint>

#include "core/error.h"
#include "core/parallel.h"

namespace kavri {

struct Blocks {
    std::uint64_t count = 0;  // length of the range
    std::uint64_t n = 0;      // blocks

    std::uint64_t first(std::uint64_t b) const noexcept {
        return static_cast<std::uint64_t>((static_cast<unsigned __int128>(count) * b) / n);
    }
    std::uint64_t end(std::uint64_t b) const noexcept { return first(b + 1); }
};

// The most blocks blocksOf cuts a range into by default.
constexpr std::uint64_t kMaxBlocks = 256;

// About `block` items per block, at most `max_blocks` blocks, none for an
// empty range.
inline Blocks blocksOf(std::uint64_t count, std::uint64_t block = 512, std::uint64_t max_blocks = kMaxBlocks) noexcept {
    Blocks b;
    b.count = count;
    b.n = count == 0 ? 0 : (count + block - 1) / block;
    if (b.n > max_blocks) b.n = max_blocks;
    return b;
}

// Runs body(block, first, end) for every block on the pool's workers.
template <class F>
Err forEachBlock(WorkerPool pool, const Blocks& blocks, F&& body) noexcept {
    if (blocks.n == 0) return Err::Ok;
    return parallelForDynamic(pool, blocks.n, 1, [&](std::uint64_t, std::uint64_t a, std::uint64_t b) -> Err {
        for (std::uint64_t k = a; k < b; ++k) body(k, blocks.first(k), blocks.end(k));
        return Err::Ok;
    });
}

// Runs body(first, end) over [0, count) in blocks.
template <class F>
Err forEachRange(WorkerPool pool, std::uint64_t count, F&& body) noexcept {
    return forEachBlock(pool, blocksOf(count), [&](std::uint64_t, std::uint64_t a, std::uint64_t b) { body(a, b); });
}

}  // namespace kavri
