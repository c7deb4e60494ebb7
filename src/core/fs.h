// File-system layer: errno to error names, directories, and files written
// atomically (to a temporary name in the same directory, renamed over the
// final name only when every byte was written and the file closed).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/error.h"

namespace kavri {

// Maps an errno value to the error set.
Err errnoToErr(int e) noexcept;

// Handle of an open directory {descriptor, present}.
struct DirHandle {
    int fd = -1;
    bool present = false;
};

// mkdir -p (mode 0777 less the umask; existing directories are accepted).
Err makePath(const char* path) noexcept;
// mkdir of the last component only (the parent must exist); existing accepted.
Err makeDir(const char* path) noexcept;
Err openDir(const char* path, DirHandle* out) noexcept;
void closeDir(DirHandle& d) noexcept;

// Reads a whole file relative to a directory (dirfd AT_FDCWD allowed).
// Fails with FileTooBig beyond max_bytes.
Err readFileAt(int dirfd, const char* name, std::size_t max_bytes, std::string* out) noexcept;

// Writes a file relative to an open directory through a temporary name.
// Usage: open(), write()..., commit(). Destruction without commit() removes
// the temporary file and leaves an earlier file of the final name untouched.
class AtomicFile {
public:
    AtomicFile() = default;
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    // name must be a plain file name (no '/'): BadPathName otherwise.
    Err open(int dirfd, std::string_view name) noexcept;
    Err write(const void* data, std::size_t bytes) noexcept;
    Err write(std::string_view s) noexcept { return write(s.data(), s.size()); }
    // Flushes, closes and renames over the final name.
    Err commit() noexcept;
    void abort() noexcept;

private:
    Err flush() noexcept;
    Err writeAll(const char* p, std::size_t bytes) noexcept;
    int dirfd_ = -1;
    int fd_ = -1;
    std::string final_name_;
    std::string tmp_name_;
    std::string buf_;
    Err failed_ = Err::Ok;
};

// True when the name is a plain file name: non-empty, no '/', not "." or "..".
bool isPlainFileName(std::string_view name) noexcept;

}  // namespace kavri
