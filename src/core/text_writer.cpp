#include "core/text_writer.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kavri {

Err TextWriter::sink(const char* p, std::size_t n) noexcept {
    while (n > 0) {
        ssize_t w = ::write(fd_, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return Err::WriteFailed;
        }
        if (w == 0) return Err::WriteFailed;
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return Err::Ok;
}

Err TextWriter::drain() noexcept {
    if (failed_ != Err::Ok) return failed_;
    Err e = sink(buf_, used_);
    used_ = 0;
    failed_ = e;
    return e;
}

Err TextWriter::write(std::string_view text) noexcept {
    if (failed_ != Err::Ok) return failed_;
    if (cap_ == 0) {
        failed_ = sink(text.data(), text.size());
        return failed_;
    }
    // A piece that does not fit behind the buffered text drains the buffer
    // first instead of being split across two sink writes: text shorter than
    // the buffer reaches the sink whole, so concurrent writers to one sink
    // interleave only between pieces. Only a piece larger than the whole
    // buffer goes out in buffer-sized parts.
    if (text.size() > cap_ - used_ && used_ > 0) KAVRI_TRY(drain());
    while (!text.empty()) {
        if (used_ == cap_) KAVRI_TRY(drain());
        std::size_t room = cap_ - used_;
        std::size_t n = text.size() < room ? text.size() : room;
        std::memcpy(buf_ + used_, text.data(), n);
        used_ += n;
        text.remove_prefix(n);
    }
    return Err::Ok;
}

}  // namespace kavri
