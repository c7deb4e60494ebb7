// The image file writer and its five formats.
//
// Every file is streamed through one 4096-byte buffer: samples are scaled
// and formatted a chunk at a time, never into a whole-file buffer. The file
// is written under a temporary name and renamed over its final name only
// after the last byte was written and the file closed, so a failed write
// never destroys an earlier file of the same name.
#include "output/image_file.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <type_traits>

#include <unistd.h>

#if defined(__AVX2__)
#include <immintrin.h>
#endif

#include "api/name_format.h"
#include "core/batch.h"
#include "core/format.h"
#include "core/numconv.h"
#include "output/file_writer.h"

namespace kavri {
namespace {

// Pixels converted per chunk before they are formatted into the buffer.
constexpr std::size_t kChunk = 512;
constexpr std::size_t kBufBytes = FileWriter::kBufBytes;

// How a channel's samples become the numbers a file stores.
enum class MapKind : std::uint8_t {
    identity,    // v
    scaled,      // mul * v
    normalised,  // ((v - offset) / range) * mul
    to_range,    // (lo + ((v - offset) / range) * span) * mul
};

struct ChannelMap {
    MapKind kind = MapKind::identity;
    double offset = 0, range = 1, lo = 0, span = 0, mul = 1;
};

template <class T>
inline T splat(double v) noexcept {
    if constexpr (std::is_same_v<T, double>) {
        return v;
    } else {
        return T{v, v, v, v};
    }
}

// One sample, or four lanes of V4d: the same IEEE operations either way.
template <MapKind K, class T>
inline T mapSample(const ChannelMap& m, T v) noexcept {
    if constexpr (K == MapKind::identity) {
        return v;
    } else if constexpr (K == MapKind::scaled) {
        return splat<T>(m.mul) * v;
    } else if constexpr (K == MapKind::normalised) {
        return ((v - splat<T>(m.offset)) / splat<T>(m.range)) * splat<T>(m.mul);
    } else {
        return (splat<T>(m.lo) + ((v - splat<T>(m.offset)) / splat<T>(m.range)) * splat<T>(m.span)) *
               splat<T>(m.mul);
    }
}

// toLevel on one sample or four lanes. The clamp comes first, so a NaN
// (whose comparisons fail) takes the maximum level. Adding
// 0.49999999999999994, the largest double below one half, and truncating
// rounds halves up without lifting 0.49999999999999994 itself. The sum lies
// in [0, 65536): adding and removing 2^52 rounds it to a whole number, one
// less when that rounded up, which truncates it; the whole number then sits
// in the low mantissa bits of itself plus 2^52. Unlike a conversion
// instruction this is defined for every input and runs four lanes at once.
template <class T>
inline T levelBits(T x, double max_level) noexcept {
    const T top = splat<T>(max_level), zero = splat<T>(0.0), magic = splat<T>(0x1p52);
    const T a = x < top ? x : top;
    const T b = a > zero ? a : zero;
    const T z = b + splat<T>(0.49999999999999994);
    T r = (z + magic) - magic;
    r = r > z ? r - splat<T>(1.0) : r;
    return r + magic;
}

inline std::uint32_t levelOf(double x, double max_level) noexcept {
    return static_cast<std::uint32_t>(std::bit_cast<std::uint64_t>(levelBits(x, max_level)) & 0xffffffffu);
}

template <MapKind K, class Out>
void levelsRowT(const ChannelMap& map, double max_level, const double* src, std::size_t n, Out* dst) noexcept {
    // A local copy: byte stores to dst could otherwise alias the map and
    // force its fields to be reloaded for every four samples.
    const ChannelMap m = map;
    std::size_t i = 0;
#if defined(__AVX2__)
    if constexpr (sizeof(Out) <= 2) {
        // Sixteen samples at a time: the levels sit in the low 32 bits of
        // each lane; they are gathered and packed with whole-register
        // shuffles instead of being taken out one lane at a time.
        for (; i + 16 <= n; i += 16) {
            __m256 q[4];
            for (std::size_t j = 0; j < 4; ++j) {
                V4d v;
                std::memcpy(&v, src + i + 4 * j, sizeof v);
                q[j] = reinterpret_cast<__m256>(levelBits(mapSample<K>(m, v), max_level));
            }
            // Low words: per 128-bit half [0 1 4 5 | 2 3 6 7] and [8 9 12 13 | 10 11 14 15].
            const __m256i ab = _mm256_castps_si256(_mm256_shuffle_ps(q[0], q[1], 0x88));
            const __m256i cd = _mm256_castps_si256(_mm256_shuffle_ps(q[2], q[3], 0x88));
            // Levels are below 2^16, so the saturating pack keeps them; the
            // permutation puts the sixteen 16-bit levels in sample order.
            const __m256i w = _mm256_permutevar8x32_epi32(_mm256_packus_epi32(ab, cd),
                                                          _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
            if constexpr (sizeof(Out) == 2) {
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i), w);
            } else {
                // Levels below 2^8 (depths of at most 8 bits) pass the byte pack unchanged.
                const __m256i b = _mm256_permute4x64_epi64(_mm256_packus_epi16(w, w), 0x08);
                _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm256_castsi256_si128(b));
            }
        }
    }
#endif
    for (; i + 4 <= n; i += 4) {
        V4d v;
        std::memcpy(&v, src + i, sizeof v);
        // The level is in the low bits of each lane; narrowing keeps them.
        typedef Out OutV4 __attribute__((vector_size(4 * sizeof(Out))));
        const V4i bits = reinterpret_cast<V4i>(levelBits(mapSample<K>(m, v), max_level));
        const OutV4 narrow = __builtin_convertvector(bits, OutV4);
        std::memcpy(dst + i, &narrow, sizeof narrow);
    }
    for (; i < n; ++i) dst[i] = static_cast<Out>(levelOf(mapSample<K>(m, src[i]), max_level));
}

template <MapKind K>
void valuesRowT(const ChannelMap& m, const double* src, std::size_t n, double* dst) noexcept {
    for (std::size_t i = 0; i < n; ++i) dst[i] = mapSample<K>(m, src[i]);
}

// Levels of n samples; the map kind picks a loop compiled for it.
template <class Out>
void levelsRow(const ChannelMap& m, double max_level, const double* src, std::size_t n, Out* dst) noexcept {
    switch (m.kind) {
        case MapKind::identity: return levelsRowT<MapKind::identity>(m, max_level, src, n, dst);
        case MapKind::scaled: return levelsRowT<MapKind::scaled>(m, max_level, src, n, dst);
        case MapKind::normalised: return levelsRowT<MapKind::normalised>(m, max_level, src, n, dst);
        case MapKind::to_range: return levelsRowT<MapKind::to_range>(m, max_level, src, n, dst);
    }
}

void valuesRow(const ChannelMap& m, const double* src, std::size_t n, double* dst) noexcept {
    switch (m.kind) {
        case MapKind::identity: return valuesRowT<MapKind::identity>(m, src, n, dst);
        case MapKind::scaled: return valuesRowT<MapKind::scaled>(m, src, n, dst);
        case MapKind::normalised: return valuesRowT<MapKind::normalised>(m, src, n, dst);
        case MapKind::to_range: return valuesRowT<MapKind::to_range>(m, src, n, dst);
    }
}

// What a format stores for the samples of one channel.
ChannelMap channelMap(ImageFormat fmt, const ImageSaveOptions& o, ChannelRange r, double max_level) noexcept {
    const bool depth_set = o.bit_depth.present;
    ChannelMap m;
    m.offset = r.offset;
    m.range = r.range;
    m.lo = o.scale_min;
    m.span = o.scale_max - o.scale_min;
    // csv without a bit depth keeps the normalised value; every other case
    // spreads it over the levels.
    m.mul = fmt == ImageFormat::csv && !depth_set ? 1.0 : max_level;
    switch (o.scale_strategy) {
        case ScaleStrategy::raw:
            // ppm without a bit depth reads raw samples as fractions of 255;
            // bmp and tiff take them as levels.
            if (fmt == ImageFormat::ppm && !depth_set) {
                m.kind = MapKind::scaled;
                m.mul = 255.0;
            } else {
                m.kind = MapKind::identity;
            }
            break;
        case ScaleStrategy::min_max:
        case ScaleStrategy::fixed_range: m.kind = MapKind::normalised; break;
        case ScaleStrategy::min_max_to_range: m.kind = MapKind::to_range; break;
    }
    return m;
}

ChannelRange samplesRange(const double* p, std::uint64_t n, const ImageSaveOptions& opts) noexcept {
    ChannelRange r;
    switch (opts.scale_strategy) {
        case ScaleStrategy::raw: return r;
        case ScaleStrategy::fixed_range:
            r.offset = opts.scale_min;
            r.range = opts.scale_min < opts.scale_max ? opts.scale_max - opts.scale_min : 1.0;
            return r;
        case ScaleStrategy::min_max:
        case ScaleStrategy::min_max_to_range: break;
    }
    if (n == 0) return r;
    // Until the first number, the running values are NaN and every sample
    // replaces them; after it, the comparisons below never take a NaN sample.
    std::uint64_t i = 0;
    while (i < n && std::isnan(p[i])) ++i;
    if (i == n) {
        r.offset = p[0];
        return r;
    }
    double lo = p[i], hi = p[i];
    ++i;
    // Four lanes at a time: a lane keeps its running value unless a sample
    // is strictly beyond it, so NaN samples are never taken.
    if (n - i >= 8) {
        V4d lo4 = {lo, lo, lo, lo}, hi4 = lo4;
        for (; i + 4 <= n; i += 4) {
            V4d v;
            std::memcpy(&v, p + i, sizeof v);
            lo4 = v < lo4 ? v : lo4;
            hi4 = hi4 < v ? v : hi4;
        }
        for (int k = 0; k < 4; ++k) {
            lo = lo4[k] < lo ? lo4[k] : lo;
            hi = hi < hi4[k] ? hi4[k] : hi;
        }
    }
    for (; i < n; ++i) {
        const double s = p[i];
        lo = s < lo ? s : lo;
        hi = hi < s ? s : hi;
    }
    // In one pass in order, a zero extreme is the first zero met (a later
    // zero of the other sign is not strictly beyond it); the lanes may have
    // met another one first.
    if (lo == 0.0 || hi == 0.0) {
        std::uint64_t z = 0;
        while (p[z] != 0.0) ++z;
        if (lo == 0.0) lo = p[z];
        if (hi == 0.0) hi = p[z];
    }
    r.offset = lo;
    r.range = lo < hi ? hi - lo : 1.0;
    return r;
}

struct Block {
    const double* plane[8];  // first sample of each written channel
    std::size_t channels;    // channels of the block (k), at most 8
    std::uint64_t w, h;
};

const double* rowOf(const double* plane, std::uint64_t w, std::uint64_t y) noexcept { return plane + y * w; }

void writeCsv(FileWriter& out, const Block& b, const ImageSaveOptions& o, double max_level) noexcept {
    const std::size_t nc = b.channels;
    ChannelMap maps[8];
    for (std::size_t c = 0; c < nc; ++c)
        maps[c] = channelMap(ImageFormat::csv, o, samplesRange(b.plane[c], b.w * b.h, o), max_level);
    const bool levels = o.scale_strategy == ScaleStrategy::raw && o.bit_depth.present;
    double vals[8][kChunk];
    for (std::uint64_t y = 0; y < b.h; ++y) {
        for (std::uint64_t x0 = 0; x0 < b.w; x0 += kChunk) {
            const std::size_t n = static_cast<std::size_t>(b.w - x0 < kChunk ? b.w - x0 : kChunk);
            for (std::size_t c = 0; c < nc; ++c) valuesRow(maps[c], rowOf(b.plane[c], b.w, y) + x0, n, vals[c]);
            for (std::size_t i = 0; i < n; ++i) {
                for (std::size_t c = 0; c < nc; ++c) {
                    char* p = out.room(kMaxShortestChars + 1);
                    std::size_t len = 0;
                    if (c > 0) p[len++] = ':';
                    else if (x0 + i > 0) p[len++] = ',';
                    if (levels) {
                        len += static_cast<std::size_t>(
                            std::to_chars(p + len, p + len + 12, levelOf(vals[c][i], max_level)).ptr - (p + len));
                    } else {
                        len += formatShortest(p + len, vals[c][i]);
                    }
                    out.advance(len);
                }
            }
        }
        out.putByte('\n');
    }
}

void writeFimg(FileWriter& out, const Block& b) noexcept {
    const std::size_t nc = b.channels;
    out.putText("FIMG\n");
    out.putUint(b.w);
    out.putByte(' ');
    out.putUint(b.h);
    out.putByte(' ');
    out.putUint(nc);
    out.putByte('\n');
    const std::uint64_t n = b.w * b.h;
    for (std::size_t c = 0; c < nc; ++c) {
        if constexpr (std::endian::native == std::endian::little) {
            out.put(b.plane[c], static_cast<std::size_t>(n * sizeof(double)));
        } else {
            for (std::uint64_t i = 0; i < n; ++i) {
                std::uint64_t bits = std::bit_cast<std::uint64_t>(b.plane[c][i]);
                out.putLe32(static_cast<std::uint32_t>(bits));
                out.putLe32(static_cast<std::uint32_t>(bits >> 32));
            }
        }
    }
}

// Ranges and maps of the three colour channels of ppm and bmp: red, green
// and blue read file channels 0, 1 and 2, a channel the block lacks is
// replaced by channel 0 (with channel 0's range).
struct ColourMaps {
    const double* plane[3];
    ChannelMap map[3];
    std::size_t source[3];  // file channel that each colour reads
};

// Levels of n pixels of row y from column x0 for red, green and blue;
// lv[c] points at colour c's levels. A colour that repeats channel 0 shares
// channel 0's levels rather than converting the samples again.
template <class Sample>
void colourLevels(const ColourMaps& cm, double max_level, std::uint64_t w, std::uint64_t y, std::uint64_t x0,
                  std::size_t n, Sample (&store)[3][kChunk], const Sample* (&lv)[3]) noexcept {
    for (std::size_t c = 0; c < 3; ++c) {
        if (cm.source[c] != c) {
            lv[c] = store[cm.source[c]];
            continue;
        }
        levelsRow(cm.map[c], max_level, rowOf(cm.plane[c], w, y) + x0, n, store[c]);
        lv[c] = store[c];
    }
}

ColourMaps colourMaps(ImageFormat fmt, const Block& b, const ImageSaveOptions& o, double max_level) noexcept {
    ColourMaps cm;
    for (std::size_t c = 0; c < 3; ++c) {
        const std::size_t src = c < b.channels ? c : 0;
        cm.source[c] = src;
        cm.plane[c] = b.plane[src];
        if (src != c) {
            cm.map[c] = cm.map[0];
            continue;
        }
        cm.map[c] = channelMap(fmt, o, samplesRange(b.plane[c], b.w * b.h, o), max_level);
    }
    return cm;
}

void writePpm(FileWriter& out, const Block& b, const ImageSaveOptions& o, std::uint32_t max_level) noexcept {
    out.putText("P3\n");
    out.putUint(b.w);
    out.putByte(' ');
    out.putUint(b.h);
    out.putByte('\n');
    out.putUint(max_level);
    out.putByte('\n');
    const ColourMaps cm = colourMaps(ImageFormat::ppm, b, o, max_level);
    std::uint32_t store[3][kChunk];
    const std::uint32_t* lv[3];
    for (std::uint64_t y = 0; y < b.h; ++y) {
        for (std::uint64_t x0 = 0; x0 < b.w; x0 += kChunk) {
            const std::size_t n = static_cast<std::size_t>(b.w - x0 < kChunk ? b.w - x0 : kChunk);
            colourLevels(cm, max_level, b.w, y, x0, n, store, lv);
            for (std::size_t i = 0; i < n; ++i) {
                char* p = out.room(3 * 11);
                char* q = p;
                for (std::size_t c = 0; c < 3; ++c) {
                    q = std::to_chars(q, q + 10, lv[c][i]).ptr;
                    *q++ = ' ';
                }
                out.advance(static_cast<std::size_t>(q - p));
            }
        }
        out.putByte('\n');
    }
}

// Stores n levels as samples of Sample's width, little-endian.
template <class Sample>
void putSamples(char* p, const Sample* lv, std::size_t n, std::size_t step) noexcept {
    for (std::size_t i = 0; i < n; ++i, p += step) {
        if constexpr (sizeof(Sample) == 1) {
            p[0] = static_cast<char>(lv[i]);
        } else {
            p[0] = static_cast<char>(lv[i] & 0xffu);
            p[1] = static_cast<char>(lv[i] >> 8);
        }
    }
}

template <class Sample>
void bmpPixels(FileWriter& out, const Block& b, const ColourMaps& cm, double max_level,
               std::uint64_t padding) noexcept {
    constexpr std::size_t bpp = 3 * sizeof(Sample);
    Sample store[3][kChunk];
    const Sample* lv[3];
    for (std::uint64_t row = 0; row < b.h; ++row) {
        const std::uint64_t y = b.h - 1 - row;  // bottom row first
        for (std::uint64_t x0 = 0; x0 < b.w; x0 += kChunk) {
            const std::size_t n = static_cast<std::size_t>(b.w - x0 < kChunk ? b.w - x0 : kChunk);
            colourLevels(cm, max_level, b.w, y, x0, n, store, lv);
            char* p = out.room(n * bpp);
            // Pixels are stored blue, green, red.
            for (std::size_t i = 0; i < n; ++i, p += bpp) {
                putSamples(p, lv[2] + i, 1, 0);
                putSamples(p + sizeof(Sample), lv[1] + i, 1, 0);
                putSamples(p + 2 * sizeof(Sample), lv[0] + i, 1, 0);
            }
            out.advance(n * bpp);
        }
        for (std::uint64_t i = 0; i < padding; ++i) out.putByte(0);
    }
}

struct BmpSizes {
    std::uint64_t bytes_per_pixel, row, data;
};

BmpSizes bmpSizes(std::uint64_t w, std::uint64_t h, bool wide) noexcept {
    BmpSizes s;
    s.bytes_per_pixel = wide ? 6 : 3;
    s.row = (w * s.bytes_per_pixel + 3) / 4 * 4;
    s.data = s.row * h;
    return s;
}

void writeBmp(FileWriter& out, const Block& b, const ImageSaveOptions& o, unsigned depth,
              std::uint32_t max_level) noexcept {
    const bool wide = depth > 8;
    const BmpSizes s = bmpSizes(b.w, b.h, wide);
    out.putText("BM");
    out.putLe32(static_cast<std::uint32_t>(54 + s.data));
    out.putLe16(0);
    out.putLe16(0);
    out.putLe32(54);
    out.putLe32(40);
    out.putLe32(static_cast<std::uint32_t>(b.w));
    out.putLe32(static_cast<std::uint32_t>(b.h));
    out.putLe16(1);
    out.putLe16(wide ? 48 : 24);
    out.putLe32(0);
    out.putLe32(static_cast<std::uint32_t>(s.data));
    out.putLe32(2835);
    out.putLe32(2835);
    out.putLe32(0);
    out.putLe32(0);
    const ColourMaps cm = colourMaps(ImageFormat::bmp, b, o, max_level);
    const std::uint64_t padding = s.row - b.w * s.bytes_per_pixel;
    if (wide) bmpPixels<std::uint16_t>(out, b, cm, max_level, padding);
    else bmpPixels<std::uint8_t>(out, b, cm, max_level, padding);
}

void writeTiffIfdEntry(FileWriter& out, const TiffIfdEntry& e) noexcept {
    out.putLe16(e.tag);
    out.putLe16(e.type);
    out.putLe32(e.count);
    out.putLe32(e.value);
}

struct TiffSizes {
    std::uint64_t data, ifd_offset, file;
};

TiffSizes tiffSizes(std::uint64_t w, std::uint64_t h, bool wide) noexcept {
    TiffSizes s;
    s.data = w * h * (wide ? 2 : 1);
    s.ifd_offset = 8 + s.data + (s.data & 1);
    s.file = s.ifd_offset + 2 + 10 * 12 + 4;
    return s;
}

template <class Sample>
void tiffSamples(FileWriter& out, const Block& b, const ChannelMap& m, double max_level) noexcept {
    // The plane's rows follow one another in the file as in memory, so the
    // samples are converted as one sequence, a buffer's worth at a time.
    constexpr std::size_t kStep = kBufBytes / sizeof(Sample);
    const double* src = b.plane[0];
    const std::uint64_t total = b.w * b.h;
    for (std::uint64_t i = 0; i < total; i += kStep) {
        const std::size_t n = static_cast<std::size_t>(total - i < kStep ? total - i : kStep);
        char* p = out.room(n * sizeof(Sample));
        if constexpr (sizeof(Sample) == 1) {
            levelsRow(m, max_level, src + i, n, reinterpret_cast<unsigned char*>(p));
        } else {
            Sample lv[kStep];
            levelsRow(m, max_level, src + i, n, lv);
            if constexpr (std::endian::native == std::endian::little) std::memcpy(p, lv, n * sizeof(Sample));
            else putSamples(p, lv, n, sizeof(Sample));
        }
        out.advance(n * sizeof(Sample));
    }
}

void writeTiff(FileWriter& out, const Block& b, const ImageSaveOptions& o, unsigned depth,
               std::uint32_t max_level) noexcept {
    const bool wide = depth > 8;
    const TiffSizes s = tiffSizes(b.w, b.h, wide);
    out.putText("II");
    out.putLe16(42);
    out.putLe32(static_cast<std::uint32_t>(s.ifd_offset));
    const ChannelMap m = channelMap(ImageFormat::tiff, o, samplesRange(b.plane[0], b.w * b.h, o), max_level);
    if (wide) tiffSamples<std::uint16_t>(out, b, m, max_level);
    else tiffSamples<std::uint8_t>(out, b, m, max_level);
    if (s.data & 1) out.putByte(0);
    // Extents that do not fit a SHORT are stored as LONG, which readers
    // accept for these tags.
    const auto extent = [](std::uint16_t tag, std::uint64_t v) {
        return TiffIfdEntry{tag, static_cast<std::uint16_t>(v > 65535 ? 4 : 3), 1, static_cast<std::uint32_t>(v)};
    };
    // A depth of 9 to 16 bits is held in 16-bit samples; the file declares
    // the sample width, the levels stay below 2^depth.
    const TiffIfdEntry entries[10] = {
        extent(256, b.w),
        extent(257, b.h),
        {258, 3, 1, wide ? 16u : 8u},
        {259, 3, 1, 1},
        {262, 3, 1, 1},
        {273, 4, 1, 8},
        {277, 3, 1, 1},
        extent(278, b.h),
        {279, 4, 1, static_cast<std::uint32_t>(s.data)},
        {296, 3, 1, 2},
    };
    out.putLe16(10);
    for (const TiffIfdEntry& e : entries) writeTiffIfdEntry(out, e);
    out.putLe32(0);
}

bool contiguous3d(const NdArray& a) noexcept {
    return a.ndim == 3 && a.strides[2] == 1 && a.strides[1] == a.shape[2] && a.strides[0] == a.shape[1] * a.shape[2];
}

// Refuses, before any file is created, what the format cannot hold.
Err checkFormatLimits(ImageFormat fmt, std::uint64_t w, std::uint64_t h, bool wide) noexcept {
    constexpr std::uint64_t kMax32 = 0xffffffffu;
    if (fmt == ImageFormat::bmp) {
        // Below 2^31 pixels a row takes less than 2^34 bytes; only the
        // product with the height can wrap, which the division finds.
        if (w > 0x7fffffffu || h > 0x7fffffffu) return Err::FileTooBig;
        const BmpSizes s = bmpSizes(w, h, wide);
        if (s.row != 0 && (s.data / s.row != h || s.data > kMax32 - 54)) return Err::FileTooBig;
    } else if (fmt == ImageFormat::tiff) {
        if (w > kMax32 || h > kMax32) return Err::FileTooBig;
        std::uint64_t px;
        if (mulOverflow(w, h, &px) || px > kMax32) return Err::FileTooBig;
        if (tiffSizes(w, h, wide).file > kMax32) return Err::FileTooBig;
    }
    return Err::Ok;
}

}  // namespace

std::uint32_t toLevel(double x, double max_level) noexcept { return levelOf(x, max_level); }

ChannelRange channelRange(const NdArray& image, std::uint64_t channel, const ImageSaveOptions& opts) noexcept {
    return samplesRange(image.data + channel * image.strides[0], image.shape[1] * image.shape[2], opts);
}

std::string_view imageExtension(ImageFormat f) noexcept {
    switch (f) {
        case ImageFormat::csv: return ".csv";
        case ImageFormat::fimg: return ".fimg";
        case ImageFormat::ppm: return ".ppm";
        case ImageFormat::bmp: return ".bmp";
        case ImageFormat::tiff: return ".tiff";
    }
    return {};
}

Err writeImageFile(const DirHandle& dir, std::string_view name, const NdArray& image, std::uint64_t field_start,
                   const ImageSaveOptions& opts) noexcept {
    const std::string_view ext = imageExtension(opts.image_format);
    if (ext.empty()) return Err::InvalidImageFormat;
    if (static_cast<std::uint8_t>(opts.scale_strategy) > 3) return Err::InvalidScaleStrategy;
    const unsigned depth = effectiveDepth(opts);
    if (depth < 1 || depth > 16) return Err::InvalidBits;
    const std::uint64_t k = opts.channels_per_image;
    if (!dir.present || !contiguous3d(image) || k == 0 || field_start > image.shape[0] ||
        k > image.shape[0] - field_start)
        return Err::Unexpected;
    const std::uint64_t w = image.shape[2], h = image.shape[1];
    if (w * h != 0 && !image.data) return Err::Unexpected;
    if (name.size() + ext.size() > kMaxNameBytes) return Err::NoSpaceLeft;
    KAVRI_TRY(checkFormatLimits(opts.image_format, w, h, depth > 8));

    char full[kMaxNameBytes];
    std::memcpy(full, name.data(), name.size());
    std::memcpy(full + name.size(), ext.data(), ext.size());

    Block b;
    b.channels = static_cast<std::size_t>(k < 8 ? k : 8);
    b.w = w;
    b.h = h;
    for (std::size_t c = 0; c < b.channels; ++c)
        b.plane[c] = image.data ? image.data + (field_start + c) * image.strides[0] : nullptr;

    // The file is first written under a shorter temporary name, so a name
    // the directory cannot hold would only fail at the final rename, after
    // all the work; it is refused with the system's error up front.
    const std::size_t full_len = name.size() + ext.size();
    const long name_max = ::fpathconf(dir.fd, _PC_NAME_MAX);
    if (name_max > 0 && full_len > static_cast<unsigned long>(name_max)) return Err::NameTooLong;

    AtomicFile file;
    KAVRI_TRY(file.open(dir.fd, std::string_view(full, full_len)));
    FileWriter out(file);
    const std::uint32_t max_level = maxLevel(depth);
    switch (opts.image_format) {
        case ImageFormat::csv: writeCsv(out, b, opts, max_level); break;
        case ImageFormat::fimg: writeFimg(out, b); break;
        case ImageFormat::ppm: writePpm(out, b, opts, max_level); break;
        case ImageFormat::bmp: writeBmp(out, b, opts, depth, max_level); break;
        case ImageFormat::tiff: writeTiff(out, b, opts, depth, max_level); break;
    }
    return finishFile(out, file);
}

}  // namespace kavri
