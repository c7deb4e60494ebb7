// Whether pages of the test process are in memory, for the tests of
// backing memory ahead of its first write.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kavri_test {

// Whether this kernel backs pages ahead of their first write on request
// (older kernels refuse it; the population then does nothing).
inline bool kernelPopulatesAhead() {
    void* p = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return false;
    const bool ok = madvise(p, 4096, 23 /* MADV_POPULATE_WRITE */) == 0;
    munmap(p, 4096);
    return ok;
}

// The pages of [from, end) (page-aligned) that are not in memory; every one
// where mincore fails.
inline std::size_t pagesNotInMemory(std::uintptr_t from, std::uintptr_t end) {
    std::vector<unsigned char> in_memory((end - from) / 4096);
    if (mincore(reinterpret_cast<void*>(from), end - from, in_memory.data()) != 0) return in_memory.size();
    std::size_t missing = 0;
    for (unsigned char v : in_memory) missing += (v & 1) == 0;
    return missing;
}

}  // namespace kavri_test
