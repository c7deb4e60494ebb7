// The last-error text. It is kept per calling thread: a host calling from
// several threads at once sees each thread's own last error, and no call
// races with another on the buffer. A single calling thread sees one
// process-wide text.
#include <cstring>

#include "api/c_export.h"
#include "kavri.h"

namespace kavri {
namespace {
constexpr std::size_t kLastErrorBytes = 512;
thread_local char g_last_error[kLastErrorBytes];
}  // namespace

void clearLastError() noexcept { std::memset(g_last_error, 0, kLastErrorBytes); }

void setLastErrorFromCode(Err e) noexcept {
    std::string_view name = errorName(e);
    std::memset(g_last_error, 0, kLastErrorBytes);
    std::size_t n = name.size() < kLastErrorBytes - 1 ? name.size() : kLastErrorBytes - 1;
    std::memcpy(g_last_error, name.data(), n);
}

}  // namespace kavri

extern "C" size_t kavriGetLastError(char* buf, size_t cap) {
    if (!buf || cap == 0) return 0;
    std::size_t n = ::strnlen(kavri::g_last_error, kavri::kLastErrorBytes);
    std::size_t m = n < cap - 1 ? n : cap - 1;
    std::memcpy(buf, kavri::g_last_error, m);
    buf[m] = '\0';
    return m;
}
