// Allocators: the general-purpose allocator and thread-safe arenas.
// Every allocation names its size and alignment, also when it is released.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <new>

#include "core/error.h"
#include "core/numconv.h"

namespace kavri {

class Allocator {
public:
    virtual ~Allocator() = default;
    // nullptr on failure (or for bytes == 0, which allocates nothing).
    virtual void* allocate(std::size_t bytes, std::size_t align) noexcept = 0;
    virtual void release(void* p, std::size_t bytes, std::size_t align) noexcept = 0;
};

// The process-wide general-purpose allocator (thread-safe). Blocks of at
// least kLargeBlockBytes are sized up to one of eight steps per power of two
// and, while a BlockReuseScope is open anywhere in the process, kept on
// release for the next request of the same step instead of being handed
// back to the system: a render call asks for the same large buffers frame
// after frame, and fresh pages cost a fault each on first touch.
Allocator& gpa() noexcept;

inline constexpr std::size_t kLargeBlockBytes = std::size_t{64} * 1024;
// Blocks of gpa() of at least this size are aligned to it, whole multiples
// of it, and advised to use huge pages.
inline constexpr std::size_t kHugePageBytes = std::size_t{2} << 20;

// Whether the kernel grants huge pages to advised blocks (transparent huge
// pages on "always" or "madvise"); false where that cannot be read.
bool hugePagesAvailable() noexcept;

// Opens block reuse of gpa() for its lifetime. Scopes nest and may overlap
// between threads; when the last one closes, every kept block is handed
// back, unless that scope retains them: a retaining scope (a render call's)
// keeps the blocks released since the close before its own, at most
// kRetainedBlockBytes of them (the largest first), for the next scope's
// requests, and hands back the rest, also the blocks an earlier scope
// retained that nothing took since. A call's arenas then find the last
// call's blocks in memory instead of fresh pages, which cost a fault and a
// clearing each on their first write (a huge page a couple of hundred
// microseconds), and the call returns without handing its blocks back.
// Whatever is retained is handed back at process exit.
class BlockReuseScope {
public:
    enum class OnLastClose : std::uint8_t { hand_back, retain };
    explicit BlockReuseScope(OnLastClose on_last_close = OnLastClose::hand_back) noexcept;
    ~BlockReuseScope();
    BlockReuseScope(const BlockReuseScope&) = delete;
    BlockReuseScope& operator=(const BlockReuseScope&) = delete;

private:
    OnLastClose on_last_close_;
};

// The most bytes of blocks a retaining scope keeps once it closes.
inline constexpr std::size_t kRetainedBlockBytes = std::size_t{64} << 20;

// Bytes of released blocks gpa() keeps for reuse right now (retained ones
// included).
std::size_t gpaKeptBytes() noexcept;

// A block of `bytes` zero bytes, aligned as malloc's, that is never a
// reused block: from a huge page on, fresh pages of the system, huge-page
// aligned and advised as gpa()'s large blocks are, so the kernel's zero
// pages are its contents and pages that are only read take no memory.
// nullptr on failure or for 0 bytes. Give it back with releaseZeroedBlock
// and the same size.
void* allocateZeroedBlock(std::size_t bytes) noexcept;
void releaseZeroedBlock(void* p, std::size_t bytes) noexcept;

// Allocate n objects of T (uninitialised storage). Sets *out to nullptr for
// n == 0. Fails with OutOfMemory on overflow or exhaustion.
template <class T>
Err allocArray(Allocator& a, std::uint64_t n, T** out) noexcept {
    *out = nullptr;
    if (n == 0) return Err::Ok;
    std::uint64_t bytes;
    if (mulOverflow(n, sizeof(T), &bytes) || bytes >= (std::uint64_t{1} << 62)) return Err::OutOfMemory;
    void* p = a.allocate(static_cast<std::size_t>(bytes), alignof(T) < 8 ? 8 : alignof(T));
    if (!p) return Err::OutOfMemory;
    *out = static_cast<T*>(p);
    return Err::Ok;
}

template <class T>
void freeArray(Allocator& a, T* p, std::uint64_t n) noexcept {
    if (p && n) a.release(p, static_cast<std::size_t>(n * sizeof(T)), alignof(T) < 8 ? 8 : alignof(T));
}

// Allocate n value-initialised objects of T.
template <class T>
Err allocZeroed(Allocator& a, std::uint64_t n, T** out) noexcept {
    KAVRI_TRY(allocArray(a, n, out));
    for (std::uint64_t i = 0; i < n; ++i) new (*out + i) T{};
    return Err::Ok;
}

// A thread-safe bump allocator over a parent allocator. Individual releases
// are ignored; the arena is freed as a whole (destructor) or reset, which
// keeps its blocks for reuse. An arena can be the parent of another arena.
class Arena final : public Allocator {
public:
    explicit Arena(Allocator& parent = gpa(), std::size_t block_bytes = 64 * 1024) noexcept;
    ~Arena() override;
    Arena(const Arena&) = delete;
    Arena& operator=(const Arena&) = delete;

    void* allocate(std::size_t bytes, std::size_t align) noexcept override;
    void release(void*, std::size_t, std::size_t) noexcept override {}

    // Sizes the arena once, before its first allocation: its first block
    // holds at least `bytes`. From a huge page on, the block is whole huge
    // pages (see kHugePageBytes) and every later block is at least one huge
    // page, so all of the arena's memory is advised to use huge pages.
    // OutOfMemory when the block cannot be had; nothing happens once the
    // arena has a block. `touch`, when given, is handed the new block
    // (start and length) before the arena writes anything into it, to take
    // its first touch (see reserveArena).
    using BlockTouch = void (*)(void* ctx, void* block, std::size_t bytes) noexcept;
    // A block's header, before its first allocation (keeps payloads 64-byte
    // aligned).
    static constexpr std::size_t kBlockHeader = 64;
    // The bytes at a new block's start that hold its header and the first
    // `payload` bytes handed out (all of them where that overflows).
    static constexpr std::size_t blockStartBytes(std::size_t payload) noexcept {
        return payload > SIZE_MAX - kBlockHeader ? SIZE_MAX : payload + kBlockHeader;
    }
    Err reserve(std::size_t bytes, BlockTouch touch = nullptr, void* ctx = nullptr) noexcept;
    // The usable memory of the first block (null and 0 without one).
    struct Span {
        void* data = nullptr;
        std::size_t bytes = 0;
    };
    Span firstBlock() const noexcept;

    // Forget every allocation but keep the memory.
    void reset() noexcept;
    // Bytes handed out since the last reset.
    std::size_t used() const noexcept;

private:
    struct Block {
        Block* next;
        std::size_t size;  // usable bytes after the header
        std::size_t used;
    };
    Allocator& parent_;
    std::size_t block_bytes_;
    Block* head_ = nullptr;     // all blocks, in creation order
    Block* current_ = nullptr;  // block being filled
    std::size_t total_used_ = 0;
    mutable std::mutex mu_;

    // Appended at the end; nullptr on failure. `touch` as in reserve.
    Block* newBlock(std::size_t size, BlockTouch touch = nullptr, void* ctx = nullptr) noexcept;
};

}  // namespace kavri
