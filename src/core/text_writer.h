// A buffered text writer over a file descriptor (standard output, standard
// error or a file). The buffer is the caller's; when a write does not fit
// into its free part, the buffered text is drained to the descriptor first. The first failure is kept:
// every later write and flush returns it and writes nothing.
#pragma once

#include <cstddef>
#include <string_view>

#include "core/error.h"

namespace kavri {

class TextWriter {
public:
    TextWriter(int fd, char* buffer, std::size_t capacity) noexcept : fd_(fd), buf_(buffer), cap_(capacity) {}
    TextWriter(const TextWriter&) = delete;
    TextWriter& operator=(const TextWriter&) = delete;

    Err write(std::string_view text) noexcept;
    Err writeByte(char c) noexcept { return write(std::string_view(&c, 1)); }
    // Hands the buffered text to the descriptor.
    Err drain() noexcept;
    Err flush() noexcept { return drain(); }

    std::string_view buffered() const noexcept { return {buf_, used_}; }

private:
    Err sink(const char* p, std::size_t n) noexcept;
    int fd_;
    char* buf_;
    std::size_t cap_;
    std::size_t used_ = 0;
    Err failed_ = Err::Ok;
};

}  // namespace kavri
