#include "core/text_writer.h"

#include <pthread.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kavri {

namespace {

// A pipe whose reader has gone raises SIGPIPE in the writing thread, whose
// default action ends the host process. The library installs no handler;
// instead the signal is blocked in this thread for the duration of the
// write, so the write fails with EPIPE, and a SIGPIPE that the write left
// pending is taken back before the old mask returns.
class PipeSignalBlock {
public:
    PipeSignalBlock() noexcept {
        sigemptyset(&pipe_);
        sigaddset(&pipe_, SIGPIPE);
        blocked_ = pthread_sigmask(SIG_BLOCK, &pipe_, &old_) == 0;
        sigset_t pending;
        was_pending_ = sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
    }
    ~PipeSignalBlock() {
        if (!blocked_) return;
        if (raised_ && !was_pending_) {
            const timespec zero{0, 0};
            while (sigtimedwait(&pipe_, nullptr, &zero) < 0 && errno == EINTR) {
            }
        }
        pthread_sigmask(SIG_SETMASK, &old_, nullptr);
    }
    void raised() noexcept { raised_ = true; }

private:
    sigset_t pipe_{}, old_{};
    bool blocked_ = false, was_pending_ = false, raised_ = false;
};

}  // namespace

Err TextWriter::sink(const char* p, std::size_t n) noexcept {
    if (n == 0) return Err::Ok;
    PipeSignalBlock block;
    Err result = Err::Ok;
    while (n > 0) {
        ssize_t w = ::write(fd_, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            if (errno == EPIPE) block.raised();
            result = Err::WriteFailed;
            break;
        }
        if (w == 0) {
            result = Err::WriteFailed;
            break;
        }
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return result;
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
