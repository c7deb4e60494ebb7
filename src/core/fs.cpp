/*
 * Wraps POSIX file calls so that failures come back as Err values, and replaces files through a
 * temporary one. AtomicFile::open creates the temporary in the target directory, write collects
 * bytes in a buffer that flush empties through writeAll, and commit renames the result over the
 * final name. The first failed write is kept in failed_, which later writes and commit return. The
 * directory descriptor is borrowed: it must stay open until commit or abort has run, because both
 * use it again.
 */
#include "core/fs.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstring>
#include <new>

namespace kavri {

// Err::Ok never comes out, not even for 0, so a caller on its failure path still reports a
// failure.
Err errnoToErr(int e) noexcept {
    switch (e) {
        case 0: return Err::Unexpected;
        case EACCES: return Err::AccessDenied;
        case EPERM: return Err::PermissionDenied;
        case ENOENT: return Err::FileNotFound;
        case ENOTDIR: return Err::NotDir;
        case EISDIR: return Err::IsDir;
        case EEXIST: return Err::PathAlreadyExists;
        case ENOSPC: return Err::NoSpaceLeft;
        case EDQUOT: return Err::DiskQuota;
        case EFBIG: return Err::FileTooBig;
        case EIO: return Err::InputOutput;
        case EROFS: return Err::ReadOnlyFileSystem;
        case ENAMETOOLONG: return Err::NameTooLong;
        case ELOOP: return Err::SymLinkLoop;
        case EMLINK: return Err::LinkQuotaExceeded;
        case EMFILE: return Err::ProcessFdQuotaExceeded;
        case ENFILE: return Err::SystemFdQuotaExceeded;
        case ENOMEM: return Err::SystemResources;
        case EAGAIN: return Err::SystemResources;
        case EBUSY: return Err::DeviceBusy;
        case ETXTBSY: return Err::FileBusy;
        case EPIPE: return Err::BrokenPipe;
        case EBADF: return Err::NotOpenForWriting;
        case EINVAL: return Err::InvalidSyscallParameters;
        case ENODEV: return Err::NoDevice;
        case ENXIO: return Err::NoDevice;
        case EXDEV: return Err::CrossDevice;
        case ENOTEMPTY: return Err::DirNotEmpty;
        case ETIMEDOUT: return Err::Timeout;
        case EOVERFLOW: return Err::Overflow;
        case EOPNOTSUPP: return Err::OperationUnsupported;
        default: return Err::Unexpected;
    }
}

static Err mkdirOne(const char* path) noexcept {
    if (::mkdir(path, 0777) == 0) return Err::Ok;
    // Saved at once, since the stat below may overwrite errno.
    int e = errno;
    if (e == EEXIST) {
        struct stat st;
        // stat follows symbolic links, so a link to a directory is accepted, while a plain file or
        // a dangling link ends as NotDir.
        if (::stat(path, &st) == 0 && S_ISDIR(st.st_mode)) return Err::Ok;
        return Err::NotDir;
    }
    return errnoToErr(e);
}

Err makeDir(const char* path) noexcept {
    if (!path) return Err::NullPointer;
    if (!*path) return Err::BadPathName;
    return mkdirOne(path);
}

Err makePath(const char* path) noexcept {
    if (!path) return Err::NullPointer;
    if (!*path) return Err::BadPathName;
    // A path the system cannot name is refused before any of its
    // directories is made.
    if (std::strlen(path) >= PATH_MAX) return Err::NameTooLong;
    std::string p(path);
    // Starting at 1 skips a leading slash, and the second slash of a pair is skipped too: "/a//b"
    // makes "/a" here and "/a//b" after the loop.
    for (std::size_t i = 1; i < p.size(); ++i) {
        if (p[i] != '/' || p[i - 1] == '/') continue;
        p[i] = '\0';
        Err e = mkdirOne(p.c_str());
        p[i] = '/';
        if (e != Err::Ok) return e;
    }
    return mkdirOne(p.c_str());
}

Err openDir(const char* path, DirHandle* out) noexcept {
    if (!path) return Err::NullPointer;
    int fd = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errnoToErr(errno);
    out->fd = fd;
    out->present = true;
    return Err::Ok;
}

void closeDir(DirHandle& d) noexcept {
    // The handle is reset afterwards, so closing it a second time does nothing.
    if (d.present && d.fd >= 0) ::close(d.fd);
    d.fd = -1;
    d.present = false;
}

Err readFileAt(int dirfd, const char* name, std::size_t max_bytes, std::string* out) noexcept {
    if (!name) return Err::NullPointer;
    int fd = ::openat(dirfd, name, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errnoToErr(errno);
    struct stat st;
    // Opening a directory read-only succeeds, so it has to be refused here, before out is cleared.
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd);
        return Err::IsDir;
    }
    out->clear();
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            int e = errno;
            ::close(fd);
            return e == EISDIR ? Err::IsDir : Err::ReadFailed;
        }
        if (n == 0) break;
        // Tested before appending, so out never exceeds max_bytes and a file of exactly that size
        // passes. On failure out keeps the chunks read before.
        if (out->size() + static_cast<std::size_t>(n) > max_bytes) {
            ::close(fd);
            return Err::FileTooBig;
        }
        out->append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return Err::Ok;
}

bool isPlainFileName(std::string_view name) noexcept {
    if (name.empty() || name == "." || name == "..") return false;
    return name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

// Bytes an AtomicFile collects before it hands them to the system.
constexpr std::size_t kAtomicFileBuf = std::size_t{1} << 20;

AtomicFile::~AtomicFile() { abort(); }

Err AtomicFile::open(int dirfd, std::string_view name) noexcept {
    // Drops an unfinished earlier file, so that one object can serve several files in turn. This
    // happens even when the new name is then refused.
    abort();
    if (!isPlainFileName(name)) return Err::BadPathName;
    static std::atomic<std::uint64_t> counter{0};
    // Every allocation happens before a file exists, so running out of
    // memory is reported and leaves nothing behind.
    int fd = -1;
    try {
        // The whole buffer at once: growing it by doubling copies it and
        // faults in fresh pages at every step. Writes never grow it.
        buf_.reserve(kAtomicFileBuf);
        final_name_.assign(name);
        // A temporary left by a killed process of the same id (process ids
        // repeat, in containers from one run to the next) must not block
        // the file for good: a taken name moves on to the next number.
        for (int attempt = 0; attempt < 1024; ++attempt) {
            tmp_name_.assign(".");
            // Cut to 200 bytes so that the dot, ".tmp", the process id and the counter still fit
            // the usual 255-byte name limit.
            tmp_name_.append(name.substr(0, 200));
            tmp_name_.append(".tmp");
            tmp_name_.append(std::to_string(::getpid()));
            tmp_name_.push_back('_');
            tmp_name_.append(std::to_string(counter.fetch_add(1)));
            // O_EXCL makes the call fail with EEXIST instead of opening a file that is already
            // there; the retry depends on that.
            fd = ::openat(dirfd, tmp_name_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd >= 0 || errno != EEXIST) break;
        }
    } catch (const std::bad_alloc&) {
        tmp_name_.clear();
        return Err::OutOfMemory;
    }
    if (fd < 0) {
        tmp_name_.clear();
        return errnoToErr(errno);
    }
    dirfd_ = dirfd;
    fd_ = fd;
    failed_ = Err::Ok;
    buf_.clear();
    return Err::Ok;
}

Err AtomicFile::flush() noexcept {
    KAVRI_TRY(writeAll(buf_.data(), buf_.size()));
    buf_.clear();
    return Err::Ok;
}

Err AtomicFile::writeAll(const char* p, std::size_t left) noexcept {
    // The system may take fewer bytes than asked, so each round goes on from where the last one
    // stopped.
    while (left > 0) {
        ssize_t n = ::write(fd_, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            int e = errno;
            return (e == ENOSPC || e == EDQUOT || e == EFBIG || e == EIO) ? errnoToErr(e) : Err::WriteFailed;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return Err::Ok;
}

Err AtomicFile::write(const void* data, std::size_t bytes) noexcept {
    if (fd_ < 0) return Err::NotOpenForWriting;
    // After a failure part of the buffer may already be in the file, and flushing again would
    // repeat those bytes.
    if (failed_ != Err::Ok) return failed_;
    // With 1,000,000 bytes held, 100,000 more would pass the limit of 1,048,576, so the held bytes
    // go out first and the new ones are then buffered. Flushing first also keeps a large block
    // behind the bytes written before it.
    if (buf_.size() + bytes > kAtomicFileBuf) {
        if ((failed_ = flush()) != Err::Ok) return failed_;
        if (bytes >= kAtomicFileBuf) {  // large blocks go straight to the file
            failed_ = writeAll(static_cast<const char*>(data), bytes);
            return failed_;
        }
    }
    buf_.append(static_cast<const char*>(data), bytes);
    return Err::Ok;
}

Err AtomicFile::commit() noexcept {
    if (fd_ < 0) return Err::NotOpenForWriting;
    Err e = failed_ != Err::Ok ? failed_ : flush();
    int fd = fd_;
    // Reset whatever close returns, so that neither abort nor the destructor closes the same
    // descriptor number again.
    fd_ = -1;
    // close can report a write error that the earlier calls did not, so its failure also prevents
    // the rename.
    if (::close(fd) != 0 && e == Err::Ok) e = Err::WriteFailed;
    if (e == Err::Ok && ::renameat(dirfd_, tmp_name_.c_str(), dirfd_, final_name_.c_str()) != 0)
        e = errnoToErr(errno);
    if (e != Err::Ok) ::unlinkat(dirfd_, tmp_name_.c_str(), 0);
    tmp_name_.clear();
    return e;
}

void AtomicFile::abort() noexcept {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    // The name is non-empty only while a temporary may exist. commit clears it, so the destructor
    // after a commit removes nothing.
    if (!tmp_name_.empty()) {
        ::unlinkat(dirfd_, tmp_name_.c_str(), 0);
        tmp_name_.clear();
    }
    buf_.clear();
}

}  // namespace kavri
