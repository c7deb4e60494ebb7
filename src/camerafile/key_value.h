// The "key,value" text files of cameras and stereo pairs: one pair per line,
// lines trimmed of " \r\t", blank lines skipped, an optional first line
// "key,value", the last of repeated keys winning. Reading yields a KeyMap,
// a hashed map that owns copies of every key and value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/alloc.h"
#include "core/error.h"

namespace kavri {

// Longest line, its line feed included (also the reading buffer's size).
inline constexpr std::size_t kKeyValueLineMax = 131072;

struct KeyMapEntry {
    const char* key;
    const char* value;
    std::uint32_t key_len;
    std::uint32_t value_len;
    bool used;

    std::string_view keyText() const noexcept { return {key ? key : "", key_len}; }
    std::string_view valueText() const noexcept { return {value ? value : "", value_len}; }
};

struct KeyMap {
    Allocator* alloc = nullptr;  // allocator of `slots`
    KeyMapEntry* slots = nullptr;
    std::size_t capacity = 0;    // a power of two, or 0
    std::size_t count = 0;

    // Calls f(key, value) for every entry, in no particular order.
    template <class F>
    void forEach(F&& f) const {
        for (std::size_t i = 0; i < capacity; ++i)
            if (slots[i].used) f(slots[i].keyText(), slots[i].valueText());
    }
};

// Reads `name` relative to the open directory `dirfd`. On failure nothing
// stays allocated and *out is left empty.
Err parseKeyValueFile(Allocator& a, int dirfd, std::string_view name, KeyMap* out) noexcept;
// The same reader over bytes in memory (same line rules and limits).
Err parseKeyValueBytes(Allocator& a, std::string_view bytes, KeyMap* out) noexcept;

// The value of a key (the empty text counts as present), or MissingCameraField.
Err getRequiredKey(const KeyMap& m, std::string_view key, std::string_view* out) noexcept;
// 0.0 when absent; the key's value read as a float otherwise.
Err getOptionalFloatKey(const KeyMap& m, std::string_view key, double* out) noexcept;
bool hasKey(const KeyMap& m, std::string_view key) noexcept;
// Releases the key and value copies with `a`, then the map's storage.
void freeKeyMap(Allocator& a, KeyMap& m) noexcept;

// Owns a KeyMap for one scope.
class KeyMapGuard {
public:
    KeyMapGuard(Allocator& a, KeyMap& m) noexcept : a_(a), m_(m) {}
    ~KeyMapGuard() { freeKeyMap(a_, m_); }
    KeyMapGuard(const KeyMapGuard&) = delete;
    KeyMapGuard& operator=(const KeyMapGuard&) = delete;

private:
    Allocator& a_;
    KeyMap& m_;
};

}  // namespace kavri
