#include "core/alloc.h"

#include <bit>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

namespace kavri {
namespace {

constexpr std::size_t kPage = 4096;

void* systemAllocate(std::size_t bytes, std::size_t align) noexcept {
    if (align < alignof(std::max_align_t)) return std::malloc(bytes);
    // aligned_alloc wants a size multiple of the alignment.
    std::size_t rounded = (bytes + align - 1) / align * align;
    if (rounded < bytes) return nullptr;
    return std::aligned_alloc(align, rounded);
}

// Blocks of a huge page or more are huge-page aligned, whole huge pages
// long, and ask the kernel for huge pages: their first touch then takes one
// fault per 2 MiB instead of one per 4 KiB, which is most of the cost of
// fresh memory. Only advice: contents and results are the same.
constexpr std::size_t kHugePage = kHugePageBytes;

void* adviseHugePages(void* p, std::size_t bytes) noexcept {
    if (!p || bytes < kHugePage) return p;
    const std::uintptr_t a = reinterpret_cast<std::uintptr_t>(p);
    const std::uintptr_t first = (a + kHugePage - 1) / kHugePage * kHugePage;
    const std::uintptr_t last = (a + bytes) / kHugePage * kHugePage;
    if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
    return p;
}

// A large block from the system: page aligned, and huge-page aligned and
// rounded up to whole huge pages from one huge page on.
std::size_t hugeBlockBytes(std::size_t size) noexcept {
    const std::size_t whole = (size + kHugePage - 1) / kHugePage * kHugePage;
    return whole < size ? 0 : whole;
}

void* largeSystemBlock(std::size_t size) noexcept {
    if (size < kHugePage) return systemAllocate(size, kPage);
    const std::size_t whole = hugeBlockBytes(size);
    if (whole == 0) return nullptr;
    return adviseHugePages(systemAllocate(whole, kHugePage), whole);
}

// Large blocks: eight size steps per power of two (at most 1/8 unused), all
// page aligned, so a kept block fits every request of its step and any
// alignment up to a page.
constexpr int kMinLog = 16;  // log2(kLargeBlockBytes)
constexpr int kSteps = 8;
constexpr int kClassCount = (64 - kMinLog) * kSteps;
// Kept bytes beyond this are handed back at once.
constexpr std::size_t kKeepLimit = std::size_t{1} << 30;
// Steps above its own that a request may take a kept block from.
constexpr int kReachSteps = 2;

std::size_t classSize(int cls) noexcept {
    const int log = kMinLog + cls / kSteps;
    return (std::size_t{1} << log) + std::size_t(cls % kSteps) * (std::size_t{1} << (log - 3));
}

// Step of a large size: the smallest step holding `bytes` (up) or the
// largest step not above it (down), with that step's size; false when the
// size is beyond every step.
bool largeClass(std::size_t bytes, bool up, int* cls, std::size_t* size) noexcept {
    const int log = 63 - std::countl_zero(static_cast<std::uint64_t>(bytes));  // 2^log <= bytes
    if (log < kMinLog || log >= 62) return false;
    const std::size_t step = std::size_t{1} << (log - 3);
    const std::size_t over = bytes - (std::size_t{1} << log);
    const std::size_t steps = up ? (over + step - 1) / step : over / step;  // 0 .. 8
    *cls = (log - kMinLog) * kSteps + static_cast<int>(steps);
    *size = (std::size_t{1} << log) + steps * step;
    return true;
}

struct KeptBlock {
    KeptBlock* next;
    std::uint64_t epoch;  // the scopes' closes before its release
};

class GeneralAllocator final : public Allocator {
public:
    // What is retained goes back at process exit.
    ~GeneralAllocator() override { handBack(takeKept(false)); }

    void* allocate(std::size_t bytes, std::size_t align) noexcept override {
        if (bytes == 0) return nullptr;
        int cls;
        std::size_t size;
        if (bytes < kLargeBlockBytes || align > kPage || !largeClass(bytes, true, &cls, &size))
            return systemAllocate(bytes, align);
        {
            // A kept block of this step or of one of the next few steps
            // (so that buffers growing a little from frame to frame still
            // find last frame's blocks). A huge-page block holds up to a
            // huge page and a page more than it was asked for (the C
            // library's aligned allocation) and is kept by what it holds.
            int last = cls + kReachSteps;
            if (size >= kHugePage) {
                int top;
                std::size_t top_size;
                if (largeClass(hugeBlockBytes(size) + kHugePage + kPage, false, &top, &top_size) && top > last)
                    last = top;
            }
            std::lock_guard<std::mutex> lk(mu_);
            for (int c = cls; c < kClassCount && c <= last; ++c) {
                if (KeptBlock* b = kept_[c]) {
                    kept_[c] = b->next;
                    kept_bytes_ -= classSize(c);
                    return b;
                }
            }
        }
        return largeSystemBlock(size);
    }
    // A block is kept by what it really holds (the C library's usable size),
    // so it is handed out again only for requests it can hold.
    void release(void* p, std::size_t, std::size_t) noexcept override {
        if (!p) return;
        int cls;
        std::size_t size;
        if (reinterpret_cast<std::uintptr_t>(p) % kPage == 0 &&
            largeClass(malloc_usable_size(p), false, &cls, &size)) {
            std::lock_guard<std::mutex> lk(mu_);
            if (scopes_ > 0 && kept_bytes_ + size <= kKeepLimit) {
                auto* b = static_cast<KeptBlock*>(p);
                b->epoch = epoch_;
                b->next = kept_[cls];
                kept_[cls] = b;
                kept_bytes_ += size;
                return;
            }
        }
        std::free(p);
    }

    void openScope() noexcept {
        std::lock_guard<std::mutex> lk(mu_);
        ++scopes_;
    }
    void closeScope(bool retain) noexcept {
        KeptBlock* all = nullptr;
        {
            std::lock_guard<std::mutex> lk(mu_);
            if (--scopes_ > 0) return;
            all = takeKept(retain);
            ++epoch_;
        }
        handBack(all);
    }
    std::size_t keptBytes() noexcept {
        std::lock_guard<std::mutex> lk(mu_);
        return kept_bytes_;
    }

private:
    std::mutex mu_;
    std::uint64_t scopes_ = 0;
    std::uint64_t epoch_ = 0;  // closes of the last open scope so far
    std::size_t kept_bytes_ = 0;
    KeptBlock* kept_[kClassCount] = {};

    // Unlinks the kept blocks that go back, as one list: all of them, or
    // with `retain` all but the ones released since the last close, the
    // largest first as far as kRetainedBlockBytes. Under the mutex (or at
    // exit).
    KeptBlock* takeKept(bool retain) noexcept {
        KeptBlock* all = nullptr;
        std::size_t retained = 0;
        for (int c = kClassCount - 1; c >= 0; --c) {
            KeptBlock** link = &kept_[c];
            while (KeptBlock* b = *link) {
                if (retain && b->epoch == epoch_ && classSize(c) <= kRetainedBlockBytes - retained) {
                    retained += classSize(c);
                    link = &b->next;
                    continue;
                }
                *link = b->next;
                b->next = all;
                all = b;
            }
        }
        kept_bytes_ = retained;
        return all;
    }
    static void handBack(KeptBlock* all) noexcept {
        while (all) {
            KeptBlock* next = all->next;
            std::free(all);
            all = next;
        }
    }
};

GeneralAllocator& general() noexcept {
    static GeneralAllocator g;
    return g;
}

constexpr std::size_t kHeader = Arena::kBlockHeader;

}  // namespace

namespace {

bool readHugePageSetting() noexcept {
    const int fd = ::open("/sys/kernel/mm/transparent_hugepage/enabled", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char text[128];
    const ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (n <= 0) return false;
    text[n] = 0;
    return std::strstr(text, "[always]") || std::strstr(text, "[madvise]");
}

}  // namespace

// Read once per process: the setting is the machine's, and a call sizes
// several arenas.
bool hugePagesAvailable() noexcept {
    static const bool available = readHugePageSetting();
    return available;
}

Allocator& gpa() noexcept { return general(); }

void* allocateZeroedBlock(std::size_t bytes) noexcept {
    if (bytes == 0) return nullptr;
    if (bytes < kHugePage) return std::calloc(1, bytes);
    // Mapped one huge page longer than whole huge pages, then trimmed to an
    // aligned span.
    const std::size_t whole = hugeBlockBytes(bytes);
    if (whole == 0 || whole + kHugePage < whole) return nullptr;
    void* m = mmap(nullptr, whole + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED) return nullptr;
    const std::uintptr_t base = reinterpret_cast<std::uintptr_t>(m);
    const std::uintptr_t first = (base + kHugePage - 1) / kHugePage * kHugePage;
    if (first > base) munmap(m, first - base);
    munmap(reinterpret_cast<void*>(first + whole), base + kHugePage - first);  // at least a page
    return adviseHugePages(reinterpret_cast<void*>(first), whole);
}

void releaseZeroedBlock(void* p, std::size_t bytes) noexcept {
    if (!p) return;
    if (bytes < kHugePage) {
        std::free(p);
        return;
    }
    munmap(p, hugeBlockBytes(bytes));
}

BlockReuseScope::BlockReuseScope(OnLastClose on_last_close) noexcept : on_last_close_(on_last_close) {
    general().openScope();
}
BlockReuseScope::~BlockReuseScope() { general().closeScope(on_last_close_ == OnLastClose::retain); }

std::size_t gpaKeptBytes() noexcept { return general().keptBytes(); }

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
    Block* b = newBlock(want > block_bytes_ ? want : block_bytes_);
    return b ? tryBlock(b) : nullptr;
}

Arena::Block* Arena::newBlock(std::size_t size, BlockTouch touch, void* ctx) noexcept {
    if (size + kHeader < size) return nullptr;
    auto* b = static_cast<Block*>(parent_.allocate(size + kHeader, 64));
    if (!b) return nullptr;
    if (touch) touch(ctx, b, size + kHeader);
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
    return b;
}

Err Arena::reserve(std::size_t bytes, BlockTouch touch, void* ctx) noexcept {
    std::lock_guard<std::mutex> lock(mu_);
    if (head_ || bytes == 0) return Err::Ok;
    std::size_t size = bytes;
    if (size + kHeader >= kHugePage) {
        // Whole huge pages with the header, the same for later blocks.
        const std::size_t whole = hugeBlockBytes(size + kHeader);
        if (whole == 0 || size + kHeader < size) return Err::OutOfMemory;
        size = whole - kHeader;
        if (block_bytes_ < kHugePage - kHeader) block_bytes_ = kHugePage - kHeader;
    }
    return newBlock(size, touch, ctx) ? Err::Ok : Err::OutOfMemory;
}

Arena::Span Arena::firstBlock() const noexcept {
    std::lock_guard<std::mutex> lock(mu_);
    if (!head_) return {};
    return {reinterpret_cast<unsigned char*>(head_) + kHeader, head_->size};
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
