/*
 * Reads "key,value" text into a hash map and answers lookups on it. Bytes from a descriptor or
 * from memory pass through LineReader, which cuts lines; readPairs splits them and insertPair
 * stores copies of both texts. The table uses open addressing with linear probing, and it relies
 * on two rules: its capacity is a power of two, and at least one slot stays free. A failed parse
 * releases what it stored and leaves an empty map; after a success the caller owns the map and
 * must call freeKeyMap.
 */
#include "camerafile/key_value.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "camerafile/number_text.h"
#include "core/fs.h"

namespace kavri {
namespace {

std::uint64_t hashBytes(std::string_view s) noexcept {
    // The multiplication wraps modulo 2^64, which is defined for unsigned types and part of the
    // hash.
    std::uint64_t h = 1469598103934665603ull;  // FNV-1a
    for (unsigned char c : s) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return h;
}

const KeyMapEntry* findEntry(const KeyMap& m, std::string_view key) noexcept {
    if (m.capacity == 0) return nullptr;
    // Capacity starts at 16 and only doubles, so masking equals taking the remainder.
    const std::size_t mask = m.capacity - 1;
    for (std::size_t i = hashBytes(key) & mask;; i = (i + 1) & mask) {
        const KeyMapEntry& e = m.slots[i];
        // Entries are never removed one by one, so the first free slot proves that the key is
        // absent. The loop ends because growIfNeeded keeps free slots.
        if (!e.used) return nullptr;
        if (e.keyText() == key) return &e;
    }
}

Err copyText(Allocator& a, std::string_view s, const char** out) noexcept {
    *out = nullptr;
    // Empty text is stored as a null pointer with length 0 and takes no allocation. Copies carry
    // no terminating NUL, so the length must be kept beside the pointer.
    if (s.empty()) return Err::Ok;
    char* p = nullptr;
    KAVRI_TRY(allocArray(a, s.size(), &p));
    std::memcpy(p, s.data(), s.size());
    *out = p;
    return Err::Ok;
}

void releaseText(Allocator& a, const char* p, std::size_t n) noexcept {
    freeArray(a, const_cast<char*>(p), n);
}

// Doubles the table (or creates it) so that one more entry keeps the load
// below 3/4.
Err growIfNeeded(KeyMap& m) noexcept {
    // At capacity 16 the limit is 48: the 11th entry gives 44 and fits, the 12th gives 48 and
    // doubles the table to 32.
    if (m.capacity != 0 && (m.count + 1) * 4 < m.capacity * 3) return Err::Ok;
    const std::size_t cap = m.capacity == 0 ? 16 : m.capacity * 2;
    // Doubling that wraps around yields a smaller number, which is treated as out of memory.
    if (cap < m.capacity) return Err::OutOfMemory;
    KeyMapEntry* slots = nullptr;
    KAVRI_TRY(allocZeroed(*m.alloc, cap, &slots));
    for (std::size_t i = 0; i < m.capacity; ++i) {
        const KeyMapEntry& e = m.slots[i];
        if (!e.used) continue;
        // The mask has changed, so each entry needs a new home slot; old positions cannot be
        // carried over.
        std::size_t j = hashBytes(e.keyText()) & (cap - 1);
        while (slots[j].used) j = (j + 1) & (cap - 1);
        // Only the pointers move. The key and value texts stay where they are, so just the old
        // slot array is freed afterwards.
        slots[j] = e;
    }
    freeArray(*m.alloc, m.slots, m.capacity);
    m.slots = slots;
    m.capacity = cap;
    return Err::Ok;
}

Err insertPair(Allocator& a, KeyMap& m, std::string_view key, std::string_view value) noexcept {
    if (KeyMapEntry* e = const_cast<KeyMapEntry*>(findEntry(m, key))) {
        // The key text already in the map stays; the value is replaced.
        const char* v = nullptr;
        // The new copy is made before the old value is released, so a failed allocation leaves the
        // entry intact. With "k1,0.1" followed by "k1,0.2" the map ends up holding "0.2".
        KAVRI_TRY(copyText(a, value, &v));
        releaseText(a, e->value, e->value_len);
        e->value = v;
        e->value_len = static_cast<std::uint32_t>(value.size());
        return Err::Ok;
    }
    // Must come before the slot search, because growing replaces the slots and the mask.
    KAVRI_TRY(growIfNeeded(m));
    const char* k = nullptr;
    const char* v = nullptr;
    KAVRI_TRY(copyText(a, key, &k));
    if (Err err = copyText(a, value, &v); err != Err::Ok) {
        // The key copy is not in the table yet, so freeKeyMap would not find it.
        releaseText(a, k, key.size());
        return err;
    }
    const std::size_t mask = m.capacity - 1;
    std::size_t i = hashBytes(key) & mask;
    while (m.slots[i].used) i = (i + 1) & mask;
    m.slots[i] = KeyMapEntry{k, v, static_cast<std::uint32_t>(key.size()),
                             static_cast<std::uint32_t>(value.size()), true};
    ++m.count;
    return Err::Ok;
}

std::string_view trim(std::string_view s) noexcept {
    // Dropping '\r' lets files with CRLF line ends parse like those with plain line feeds. Blanks
    // inside the text are kept.
    auto ws = [](char c) { return c == ' ' || c == '\r' || c == '\t'; };
    while (!s.empty() && ws(s.front())) s.remove_prefix(1);
    while (!s.empty() && ws(s.back())) s.remove_suffix(1);
    return s;
}

// Byte sources for the line reader.
struct FdSource {
    int fd;
    Err read(char* dst, std::size_t n, std::size_t* got) noexcept {
        for (;;) {
            ssize_t r = ::read(fd, dst, n);
            if (r < 0) {
                // A signal interrupted the call before any data arrived, so the read is repeated.
                // Other failures, including EAGAIN on a descriptor that is still non-blocking,
                // become ReadFailed.
                if (errno == EINTR) continue;
                return Err::ReadFailed;
            }
            *got = static_cast<std::size_t>(r);
            return Err::Ok;
        }
    }
};

struct MemSource {
    std::string_view rest;
    Err read(char* dst, std::size_t n, std::size_t* got) noexcept {
        // Once `rest` is empty this gives 0, the same end mark that read() gives for a file.
        const std::size_t k = n < rest.size() ? n : rest.size();
        if (k) std::memcpy(dst, rest.data(), k);
        rest.remove_prefix(k);
        *got = k;
        return Err::Ok;
    }
};

// Hands out lines through one fixed buffer of kKeyValueLineMax bytes.
template <class Source>
class LineReader {
public:
    // Returned lines are views into `buf`, which must hold kKeyValueLineMax bytes; the next call
    // may move or overwrite them.
    explicit LineReader(Source& src, char* buf) noexcept : src_(src), buf_(buf) {}

    // *line gets the next line without its line feed; *done is set at the end.
    Err next(std::string_view* line, bool* done) noexcept {
        *done = false;
        for (;;) {
            if (const void* nl = std::memchr(buf_ + start_, '\n', end_ - start_)) {
                const std::size_t pos = static_cast<std::size_t>(static_cast<const char*>(nl) - buf_);
                *line = std::string_view(buf_ + start_, pos - start_);
                start_ = pos + 1;
                return Err::Ok;
            }
            if (eof_) {
                if (start_ == end_) {
                    *done = true;
                    return Err::Ok;
                }
                *line = std::string_view(buf_ + start_, end_ - start_);
                start_ = end_;
                return Err::Ok;
            }
            // Move the partial line to the front and read more.
            if (start_ > 0) {
                // Source and target can overlap, which memcpy does not allow.
                std::memmove(buf_, buf_ + start_, end_ - start_);
                end_ -= start_;
                start_ = 0;
            }
            if (end_ == kKeyValueLineMax) {
                // A full buffer without a line feed is too long, unless the
                // file ends right here (a last line of exactly the limit).
                char probe;
                std::size_t got = 0;
                KAVRI_TRY(src_.read(&probe, 1, &got));
                if (got != 0) return Err::StreamTooLong;
                eof_ = true;
                continue;
            }
            std::size_t got = 0;
            // The requested size is at least 1 here, because a full buffer was handled above; a
            // result of 0 therefore means the end of the input.
            KAVRI_TRY(src_.read(buf_ + end_, kKeyValueLineMax - end_, &got));
            if (got == 0) eof_ = true;
            end_ += got;
        }
    }

private:
    Source& src_;
    char* buf_;
    // Unread bytes lie in [start_, end_), with start_ <= end_ <= kKeyValueLineMax.
    std::size_t start_ = 0, end_ = 0;
    bool eof_ = false;
};

template <class Source>
Err readPairs(Allocator& a, Source& src, KeyMap& m) noexcept {
    std::unique_ptr<char[]> buf(new (std::nothrow) char[kKeyValueLineMax]);
    if (!buf) return Err::OutOfMemory;
    LineReader<Source> reader(src, buf.get());
    bool header_possible = true;
    for (;;) {
        std::string_view line;
        bool done = false;
        KAVRI_TRY(reader.next(&line, &done));
        if (done) return Err::Ok;
        line = trim(line);
        if (line.empty()) continue;
        // Only the first non-blank line can be the header. A later "key,value" line is stored as
        // an ordinary pair.
        if (header_possible) {
            header_possible = false;
            if (line == "key,value") continue;
        }
        const std::size_t comma = line.find(',');
        if (comma == std::string_view::npos) return Err::InvalidCameraCsv;
        // Exactly one comma is allowed: "a,b,c" is refused, while "k1," is accepted with an empty
        // value.
        if (line.find(',', comma + 1) != std::string_view::npos) return Err::InvalidCameraCsv;
        KAVRI_TRY(insertPair(a, m, trim(line.substr(0, comma)), trim(line.substr(comma + 1))));
    }
}

template <class Source>
Err parseWith(Allocator& a, Source& src, KeyMap* out) noexcept {
    KeyMap m;
    // growIfNeeded takes its memory through m.alloc, so this must be set before the first
    // insertion.
    m.alloc = &a;
    Err e = readPairs(a, src, m);
    if (e != Err::Ok) {
        freeKeyMap(a, m);
        *out = KeyMap{};
        return e;
    }
    *out = m;
    return Err::Ok;
}

}  // namespace

Err parseKeyValueFile(Allocator& a, int dirfd, std::string_view name, KeyMap* out) noexcept {
    *out = KeyMap{};
    std::string path;
    try {
        path.assign(name);
    } catch (...) {
        return Err::OutOfMemory;
    }
    // c_str() would end at an embedded NUL and open a different, shorter name.
    if (path.find('\0') != std::string::npos) return Err::BadPathName;
    // Opened without blocking so that a name of a FIFO cannot stall the
    // call; anything but a regular file then reads as a plain byte stream.
    const int fd = ::openat(dirfd, path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return errnoToErr(errno);
    struct stat st {};
    const bool have_stat = ::fstat(fd, &st) == 0;
    // Opening a directory read-only succeeds, so it is caught here; otherwise the first read would
    // fail with the less precise ReadFailed.
    if (have_stat && S_ISDIR(st.st_mode)) {
        ::close(fd);
        return Err::IsDir;
    }
    if (have_stat && S_ISREG(st.st_mode)) {
        const int fl = ::fcntl(fd, F_GETFL);
        if (fl >= 0) ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
    }
    FdSource src{fd};
    Err e = parseWith(a, src, out);
    ::close(fd);
    return e;
}

// The texts are copied into the map, so `bytes` needs to live only for this call.
Err parseKeyValueBytes(Allocator& a, std::string_view bytes, KeyMap* out) noexcept {
    MemSource src{bytes};
    return parseWith(a, src, out);
}

// The view points at the map's own copy, so it must not be used after the key's value is replaced
// or the map is freed.
Err getRequiredKey(const KeyMap& m, std::string_view key, std::string_view* out) noexcept {
    const KeyMapEntry* e = findEntry(m, key);
    if (!e) return Err::MissingCameraField;
    *out = e->valueText();
    return Err::Ok;
}

Err getOptionalFloatKey(const KeyMap& m, std::string_view key, double* out) noexcept {
    const KeyMapEntry* e = findEntry(m, key);
    // Only absence gives the default 0.0; a value that is present but unparsable is an error.
    if (!e) {
        *out = 0.0;
        return Err::Ok;
    }
    return parseFloatText(e->valueText(), out);
}

bool hasKey(const KeyMap& m, std::string_view key) noexcept { return findEntry(m, key) != nullptr; }

// Texts go back to `a` and the slot array to m.alloc, so `a` must be the allocator the map was
// parsed with. The reset at the end makes a second call harmless.
void freeKeyMap(Allocator& a, KeyMap& m) noexcept {
    for (std::size_t i = 0; i < m.capacity; ++i) {
        KeyMapEntry& e = m.slots[i];
        if (!e.used) continue;
        releaseText(a, e.key, e.key_len);
        releaseText(a, e.value, e.value_len);
    }
    if (m.alloc) freeArray(*m.alloc, m.slots, m.capacity);
    m = KeyMap{};
}

}  // namespace kavri
