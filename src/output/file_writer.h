// The buffer every output file is streamed through: text and binary values
// are formatted straight into a 4096-byte buffer that is handed to an
// AtomicFile, never into a whole-file buffer. finishFile() commits the file
// under its final name only when every byte was written.
#pragma once

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "core/error.h"
#include "core/fs.h"

namespace kavri {

class FileWriter {
public:
    static constexpr std::size_t kBufBytes = 4096;

    explicit FileWriter(AtomicFile& f) noexcept : file_(f) {}
    FileWriter(const FileWriter&) = delete;
    FileWriter& operator=(const FileWriter&) = delete;

    // Pointer to at least n free bytes (n <= kBufBytes); advance() by what
    // was actually filled.
    char* room(std::size_t n) noexcept {
        if (kBufBytes - used_ < n) flush();
        return buf_ + used_;
    }
    void advance(std::size_t n) noexcept { used_ += n; }

    void put(const void* data, std::size_t n) noexcept {
        const char* s = static_cast<const char*>(data);
        while (n > 0) {
            if (used_ == kBufBytes) flush();
            std::size_t c = kBufBytes - used_ < n ? kBufBytes - used_ : n;
            std::memcpy(buf_ + used_, s, c);
            used_ += c;
            s += c;
            n -= c;
        }
    }
    void putText(std::string_view s) noexcept { put(s.data(), s.size()); }
    void putByte(std::uint8_t b) noexcept {
        *room(1) = static_cast<char>(b);
        advance(1);
    }
    void putLe16(std::uint32_t v) noexcept {
        char* p = room(2);
        p[0] = static_cast<char>(v & 0xffu);
        p[1] = static_cast<char>((v >> 8) & 0xffu);
        advance(2);
    }
    void putLe32(std::uint32_t v) noexcept {
        char* p = room(4);
        for (int i = 0; i < 4; ++i) p[i] = static_cast<char>((v >> (8 * i)) & 0xffu);
        advance(4);
    }
    void putUint(std::uint64_t v) noexcept {
        char* p = room(20);
        advance(static_cast<std::size_t>(std::to_chars(p, p + 20, v).ptr - p));
    }

    // Hands the buffered bytes to the file. After the first failure the
    // writer drops everything; ok() reports it.
    void flush() noexcept {
        if (used_ > 0 && ok_ && file_.write(buf_, used_) != Err::Ok) ok_ = false;
        used_ = 0;
    }
    bool ok() const noexcept { return ok_; }

private:
    AtomicFile& file_;
    std::size_t used_ = 0;
    bool ok_ = true;
    char buf_[kBufBytes];
};

// Flushes the writer, closes the file and renames it over its final name.
// A failed write or close is WriteFailed (the temporary is removed and an
// earlier file of the name is left as it was); a failed rename names the
// system's reason.
inline Err finishFile(FileWriter& out, AtomicFile& file) noexcept {
    out.flush();
    if (!out.ok()) {
        file.abort();
        return Err::WriteFailed;
    }
    const Err e = file.commit();
    if (e == Err::NoSpaceLeft || e == Err::DiskQuota || e == Err::FileTooBig || e == Err::InputOutput)
        return Err::WriteFailed;
    return e;
}

}  // namespace kavri
