#include "core/alloc.h"

#include <cstdlib>

namespace kavri {
namespace {

class GeneralAllocator final : public Allocator {
public:
    void* allocate(std::size_t bytes, std::size_t align) noexcept override {
        if (bytes == 0) return nullptr;
        if (align < alignof(std::max_align_t)) return std::malloc(bytes);
        // aligned_alloc wants a size multiple of the alignment.
        std::size_t rounded = (bytes + align - 1) / align * align;
        if (rounded < bytes) return nullptr;
        return std::aligned_alloc(align, rounded);
    }
    void release(void* p, std::size_t, std::size_t) noexcept override { std::free(p); }
};

constexpr std::size_t kHeader = 64;  // keeps block payloads 64-byte aligned

}  // namespace

Allocator& gpa() noexcept {
    static GeneralAllocator g;
    return g;
}

Arena::Arena(Allocator& parent, std::size_t block_bytes) noexcept
    : parent_(parent), block_bytes_(block_bytes < 4096 ? 4096 : block_bytes) {}

Arena::~Arena() {
    Block* b = head_;
    while (b) {
        Block* next = b->next;
        parent_.release(b, b->size + kHeader, 64);
        b = next;
    }
}

void* Arena::allocate(std::size_t bytes, std::size_t align) noexcept {
    if (bytes == 0) return nullptr;
    if (align == 0 || (align & (align - 1)) != 0 || align > 4096) return nullptr;
    std::lock_guard<std::mutex> lock(mu_);
    auto tryBlock = [&](Block* b) -> void* {
        auto base = reinterpret_cast<std::uintptr_t>(b) + kHeader;
        std::uintptr_t p = (base + b->used + align - 1) & ~(std::uintptr_t(align) - 1);
        std::size_t off = p - base;
        if (off > b->size || b->size - off < bytes) return nullptr;
        total_used_ += off + bytes - b->used;
        b->used = off + bytes;
        return reinterpret_cast<void*>(p);
    };
    // Fill the current block, then any kept block after it.
    for (Block* b = current_; b; b = b->next) {
        if (void* p = tryBlock(b)) {
            current_ = b;
            return p;
        }
    }
    std::size_t want = bytes + align;
    if (want < bytes) return nullptr;
    std::size_t size = want > block_bytes_ ? want : block_bytes_;
    if (size + kHeader < size) return nullptr;
    auto* b = static_cast<Block*>(parent_.allocate(size + kHeader, 64));
    if (!b) return nullptr;
    b->next = nullptr;
    b->size = size;
    b->used = 0;
    // Append at the end of the list so reset() replays blocks in order.
    if (!head_) {
        head_ = b;
    } else {
        Block* last = current_ ? current_ : head_;
        while (last->next) last = last->next;
        last->next = b;
    }
    current_ = b;
    return tryBlock(b);
}

void Arena::reset() noexcept {
    std::lock_guard<std::mutex> lock(mu_);
    for (Block* b = head_; b; b = b->next) b->used = 0;
    current_ = head_;
    total_used_ = 0;
}

std::size_t Arena::used() const noexcept {
    std::lock_guard<std::mutex> lock(mu_);
    return total_used_;
}

}  // namespace kavri
