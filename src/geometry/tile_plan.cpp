#include "geometry/tile_plan.h"

#include <cmath>
#include <cstddef>
#include <cstring>

#include <immintrin.h>

#include "core/numconv.h"
#include "geometry/blocks.h"

namespace kavri {

namespace {

// Bounds of any pixel coordinate the plan works with; boxes further out are
// taken at these bounds, which changes no tile they reach.
constexpr std::int64_t kCoordLimit = std::int64_t{1} << 30;


// One axis of a tile grid: n tiles of edge T from `base`, the last ending at
// `limit`; tile k covers [base + k T, min(limit, base + (k + 1) T)) widened
// by `pad` on both sides, except that the first tile is widened below by
// `pad_first` and the last above by `pad_last` (pad_first, pad_last >= pad,
// so both ends of the rectangles grow with k).
struct AxisGrid {
    std::int64_t base = 0, limit = 0, T = 1, n = 0;
    std::int64_t pad = 0, pad_first = 0, pad_last = 0;
    // Made by prepare(): the rectangle of every tile as its two ends,
    // rect[2k] and rect[2k + 1], and the bounds [tab_lo, tab_hi] of the
    // coordinates of the axis's span table (see fillSpans). Tile indices and
    // rectangle ends fit these types: an axis has at most 65,535 pixels and
    // tiles, and pads are 16-bit.
    const std::int32_t* rect = nullptr;
    std::int64_t tab_lo = 0, tab_hi = -1;

    std::int64_t lo(std::int64_t k) const noexcept { return base + k * T - (k == 0 ? pad_first : pad); }
    std::int64_t hi(std::int64_t k) const noexcept {
        const std::int64_t end = base + (k + 1) * T;
        return (end < limit ? end : limit) + (k == n - 1 ? pad_last : pad);
    }
    // Entries of the span table (0 for an axis without tiles).
    std::uint64_t spanCount() const noexcept { return n == 0 ? 0 : static_cast<std::uint64_t>(tab_hi - tab_lo + 1); }

    Err prepare(Allocator& a) noexcept {
        if (n == 0) return Err::Ok;
        std::int32_t* r = nullptr;
        KAVRI_TRY(allocArray(a, 2 * static_cast<std::uint64_t>(n), &r));
        for (std::int64_t k = 0; k < n; ++k) {
            r[2 * k] = static_cast<std::int32_t>(lo(k));
            r[2 * k + 1] = static_cast<std::int32_t>(hi(k));
        }
        tab_lo = r[0] - 1;
        tab_hi = r[2 * n - 1] + 1;
        rect = r;
        return Err::Ok;
    }
    // For every coordinate c in [tab_lo, tab_hi], at out[c - tab_lo]: the
    // first tile whose rectangle ends above c in the low 16 bits, the number
    // of tiles whose rectangle starts below c in the high 16 bits.
    // Coordinates beyond the table take its nearer end, which gives the same
    // answers.
    void fillSpans(std::uint32_t* out) const noexcept {
        std::int64_t first = 0, end = 0;
        for (std::uint64_t i = 0, size = spanCount(); i < size; ++i) {
            const std::int64_t c = tab_lo + static_cast<std::int64_t>(i);
            while (first < n && rect[2 * first + 1] <= c) ++first;
            while (end < n && rect[2 * end] < c) ++end;
            out[i] = static_cast<std::uint32_t>(first) | static_cast<std::uint32_t>(end) << 16;
        }
    }
};

// The four sides x0, x1, y0, y1 of a box, or of a tile's rectangle.
typedef std::int32_t Sides __attribute__((vector_size(16)));

Sides sidesOf(const ElementBox& b) noexcept {
    Sides v;
    std::memcpy(&v, &b.x0, sizeof v);
    return v;
}

// A box's sides clipped to a tile's rectangle: the low sides from the
// larger, the high sides from the smaller.
Sides clipSides(Sides v, Sides r) noexcept {
    return __builtin_shufflevector(v > r ? v : r, v < r ? v : r, 0, 5, 2, 7);
}

#if defined(__AVX2__)
// The sides of eight boxes, one vector a side, box l in lane l.
struct Sides8 {
    __m256i x0, x1, y0, y1;
};

inline Sides8 sidesOf8(const ElementBox* eb) noexcept {
    const auto sides = [eb](int l) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(&eb[l].x0)); };
    // Box l in the low half, box l + 4 in the high one: x0 x1 y0 y1.
    __m256i r[4];
#pragma GCC unroll 4
    for (int l = 0; l < 4; ++l) r[l] = _mm256_inserti128_si256(_mm256_castsi128_si256(sides(l)), sides(l + 4), 1);
    const __m256i t0 = _mm256_unpacklo_epi32(r[0], r[1]), t1 = _mm256_unpackhi_epi32(r[0], r[1]);
    const __m256i t2 = _mm256_unpacklo_epi32(r[2], r[3]), t3 = _mm256_unpackhi_epi32(r[2], r[3]);
    return Sides8{_mm256_unpacklo_epi64(t0, t2), _mm256_unpackhi_epi64(t0, t2), _mm256_unpacklo_epi64(t1, t3),
                  _mm256_unpackhi_epi64(t1, t3)};
}
#endif

struct PlanGrid {
    AxisGrid x, y;
    // Both axes' span tables, x then y, and per side the bounds of its
    // axis's coordinates and the bias that turns a coordinate into its
    // entry (set by prepare).
    const std::uint32_t* span_tab = nullptr;
    Sides tab_lo{}, tab_hi{}, tab_bias{};
    bool frame_wide = false;       // sub-pixel rectangles filled, range from float boxes
    std::int64_t sub_sample = 0;  // frame-wide only
    std::uint64_t tileCount() const noexcept { return static_cast<std::uint64_t>(x.n * y.n); }

    Err prepare(Allocator& a) noexcept {
        KAVRI_TRY(x.prepare(a));
        KAVRI_TRY(y.prepare(a));
        const std::uint64_t nx = x.spanCount();
        std::uint32_t* t = nullptr;
        KAVRI_TRY(allocArray(a, nx + y.spanCount(), &t));
        x.fillSpans(t);
        y.fillSpans(t + nx);
        span_tab = t;
        const auto xl = static_cast<std::int32_t>(x.tab_lo), yl = static_cast<std::int32_t>(y.tab_lo);
        const auto xh = static_cast<std::int32_t>(x.tab_hi), yh = static_cast<std::int32_t>(y.tab_hi);
        const auto yb = static_cast<std::int32_t>(y.tab_lo - static_cast<std::int64_t>(nx));
        tab_lo = Sides{xl, xl, yl, yl};
        tab_hi = Sides{xh, xh, yh, yh};
        tab_bias = Sides{xl, xl, yb, yb};
        return Err::Ok;
    }
    // The rectangle of tile (tx, ty) as sides: each axis's two ends are one
    // eight-byte load.
    Sides tileRect(std::uint64_t tx, std::uint64_t ty) const noexcept {
        typedef std::int32_t Ends __attribute__((vector_size(8)));
        Ends ex, ey;
        std::memcpy(&ex, x.rect + 2 * tx, sizeof ex);
        std::memcpy(&ey, y.rect + 2 * ty, sizeof ey);
        return __builtin_shufflevector(ex, ey, 0, 1, 2, 3);
    }
};

std::int64_t clampCoord(std::int64_t v) noexcept {
    return v < -kCoordLimit ? -kCoordLimit : (v > kCoordLimit ? kCoordLimit : v);
}

// Low and high pixel bound of a float box side, rounded outward; a NaN side
// reaches as far as the grid goes.
std::int64_t floatLow(double v) noexcept {
    if (std::isnan(v)) return -kCoordLimit;
    return clampCoord(f64ToI64(std::floor(v)));
}
std::int64_t floatHigh(double v) noexcept {
    if (std::isnan(v)) return kCoordLimit;
    return clampCoord(f64ToI64(std::ceil(v)));
}

// A float box side pair clipped to one tile rectangle [lo, hi), rounded
// outward (a NaN side takes the bound).
void clipFloat(double a, double b, std::int64_t lo, std::int64_t hi, std::int64_t* c0, std::int64_t* c1) noexcept {
    *c0 = (std::isnan(a) || !(a > static_cast<double>(lo))) ? lo : floatLow(a);
    *c1 = (std::isnan(b) || !(b < static_cast<double>(hi))) ? hi : floatHigh(b);
}

// The frame-wide plan's integer box of a float box: its sides rounded
// outward (a NaN side as far as the grid goes), at the same position. The
// float box's range is that of these sides, and so is its clip to each tile
// of the range: clipFloat gives the tile's end where the side does not pass
// it and the side's rounding where it does, the larger low end and the
// smaller high end of the two, which is clipSides of these sides; an integer
// box meets every tile of its range, so no clip comes out empty. The float
// box's references are thus those the integer paths make of this box.
ElementBox outwardBox(const ElementFloatBox& f) noexcept {
    ElementBox o;
    o.x0 = static_cast<std::int32_t>(floatLow(f.x0));
    o.x1 = static_cast<std::int32_t>(floatHigh(f.x1));
    o.y0 = static_cast<std::int32_t>(floatLow(f.y0));
    o.y1 = static_cast<std::int32_t>(floatHigh(f.y1));
    return o;
}

// The tiles [tx0, tx1) x [ty0, ty1) of a box's range (empty: all zero), as
// one word of four 16-bit fields, tx0 lowest, so that the count puts it
// together from the span tables' entries with masks alone. Tile indices fit
// 16 bits: an axis has at most 65,535 pixels.
struct TileSpan {
    std::uint64_t bits = 0;
    std::uint32_t tx0() const noexcept { return static_cast<std::uint32_t>(bits & 0xFFFFu); }
    std::uint32_t tx1() const noexcept { return static_cast<std::uint32_t>(bits >> 16 & 0xFFFFu); }
    std::uint32_t ty0() const noexcept { return static_cast<std::uint32_t>(bits >> 32 & 0xFFFFu); }
    std::uint32_t ty1() const noexcept { return static_cast<std::uint32_t>(bits >> 48); }
    // The count's word for a box of one tile that lies inside that tile's
    // rectangle (its references need no clip): the tile in the high 32
    // bits, 1 in the low ones, which no range has (tx0 = 1, tx1 = 0 is
    // empty, and empty ranges are all zero).
    static constexpr std::uint32_t kInsideOneTile = 1;
    bool insideOneTile() const noexcept { return static_cast<std::uint32_t>(bits) == kInsideOneTile; }
    std::uint64_t tile() const noexcept { return bits >> 32; }
};

// The tiles of a box's sides v looked up on both axes, each axis as
// t0 | t1 << 16 (the low side's first tile, the high side's end; an empty
// axis has t0 >= t1), and the box's empty sides: 2 for x, 8 for y (0 for a
// non-empty box).
struct SpanLookup {
    std::uint32_t X, Y, empty;
};
[[gnu::always_inline]] inline SpanLookup lookUpSpan(const PlanGrid& g, Sides v) noexcept {
    Sides t = v < g.tab_lo ? g.tab_lo : v;
    t = (t > g.tab_hi ? g.tab_hi : t) - g.tab_bias;
    // Entries are never negative: unsigned indices need no sign extension.
    const std::uint32_t* const tab = g.span_tab;
    const auto at = [&](int k) { return tab[static_cast<std::uint32_t>(t[k])]; };
    const Sides below = v < __builtin_shufflevector(v, v, 1, 1, 3, 3);  // x0 < x1, -, y0 < y1, -
    const auto signs = static_cast<std::uint32_t>(_mm_movemask_ps(_mm_castsi128_ps(reinterpret_cast<__m128i>(below))));
    return SpanLookup{(at(0) & 0xFFFFu) | (at(1) & 0xFFFF0000u), (at(2) & 0xFFFFu) | (at(3) & 0xFFFF0000u),
                      (~signs & 5u) << 1};
}

// The range of one box, from its integer box (the frame-wide plan gives a
// float box its outward integer box first, outwardBox). Both axes are
// looked up and the range kept when both are non-empty.
inline TileSpan tileSpanOf(const PlanGrid& g, const ElementBox& box) noexcept {
    const SpanLookup l = lookUpSpan(g, sidesOf(box));
    // Empty ranges are rare: the branch is predicted.
    if (!((l.empty == 0) & ((l.X & 0xFFFFu) < (l.X >> 16)) & ((l.Y & 0xFFFFu) < (l.Y >> 16)))) [[unlikely]]
        return TileSpan{};
    return TileSpan{l.X | static_cast<std::uint64_t>(l.Y) << 32};
}

// The tiles of a box's range and its reference clipped to each of them:
// visit(tile, cx0, cx1, cy0, cy1). kFloat: the box has a float box, which
// clips it. An integer box meets every tile of its range (both are
// non-empty and overlap), so only float clips can come out empty. The count
// and the scatter visit a box's tiles through this one routine, so they
// agree.
template <bool kFloat, class Visit>
inline void forEachTileOfSpan(const PlanGrid& g, TileSpan s, const ElementBox& box, const ElementFloatBox* fbox,
                              Visit&& visit) noexcept {
    const Sides v = sidesOf(box);
    for (std::uint64_t ty = s.ty0(), ty1 = s.ty1(); ty < ty1; ++ty) {
        const std::int64_t ry0 = g.y.rect[2 * ty], ry1 = g.y.rect[2 * ty + 1];
        std::int64_t cy0 = 0, cy1 = 0;
        if constexpr (kFloat) {
            clipFloat(fbox->y0, fbox->y1, ry0, ry1, &cy0, &cy1);
            if (cy0 >= cy1) continue;
        }
        const std::uint64_t row = ty * static_cast<std::uint64_t>(g.x.n);
        for (std::uint64_t tx = s.tx0(), tx1 = s.tx1(); tx < tx1; ++tx) {
            if constexpr (kFloat) {
                std::int64_t cx0, cx1;
                clipFloat(fbox->x0, fbox->x1, g.x.rect[2 * tx], g.x.rect[2 * tx + 1], &cx0, &cx1);
                if (cx0 >= cx1) continue;
                visit(row + tx, Sides{static_cast<std::int32_t>(cx0), static_cast<std::int32_t>(cx1),
                                      static_cast<std::int32_t>(cy0), static_cast<std::int32_t>(cy1)});
            } else {
                visit(row + tx, clipSides(v, g.tileRect(tx, ty)));
            }
        }
    }
}

// The boxes of all meshes as one sequence in mesh order, then box order.
struct BoxSequence {
    const FrameBoxes& boxes;
    std::uint64_t total = 0;

    explicit BoxSequence(const FrameBoxes& b) noexcept : boxes(b) {
        for (std::uint64_t m = 0; m < b.mesh_count; ++m) total += b.visible_counts[m];
    }
    // Calls run(mesh, boxes, float boxes or null, i0, i1, k0) for the part
    // [i0, i1) of every mesh that the boxes [first, end) of the sequence
    // reach, in mesh order; box i of the mesh is box k0 + i of the sequence.
    template <class Run>
    void forEachMeshPart(std::uint64_t first, std::uint64_t end, Run&& run) const noexcept {
        std::uint64_t start = 0;
        for (std::uint64_t m = 0; m < boxes.mesh_count && start < end; ++m) {
            const std::uint64_t n = boxes.visible_counts[m];
            const std::uint64_t a = first > start ? first - start : 0;
            const std::uint64_t b = end - start < n ? end - start : n;
            if (a < b)
                run(m, boxes.element_boxes[m], boxes.element_fboxes ? boxes.element_fboxes[m] : nullptr, a, b, start);
            start += n;
        }
    }
};

// The count of the part [i0, i1) of a mesh without float boxes: each box's
// range into sp[i], its references added to the block's counters `row`. A
// range of at most two tiles on each axis, as most boxes have (tiles are
// larger than elements), has its tiles among c, c + 1, c + C and c + C + 1
// (C tiles a row, c its first tile): c takes one reference, c + 1 one more
// column's (nx - 1), c + C one more row's (ny - 1) and c + C + 1 both, so
// that the count adds them up without branching on the range's shape. A
// tile that takes 0 may lie past the end of the grid's row (the next row's
// first tile) or of the grid (the counters' padding); it gets nothing.
// Boxes of larger or empty ranges take the general path, one at a time.
class IntBoxCount {
public:
    IntBoxCount(const PlanGrid& g, std::uint32_t* row) noexcept
        : g_(g), row_(row), C_(static_cast<std::uint64_t>(g.x.n)) {}

    void run(const ElementBox* eb, std::uint64_t i0, std::uint64_t i1, TileSpan* sp) const noexcept {
        std::uint64_t i = i0;
#if defined(__AVX2__)
        const Lanes8 lanes(g_);
        for (; i + 8 <= i1; i += 8) eight(lanes, eb + i, sp + i);
#endif
        for (; i < i1; ++i) one(eb[i], sp[i]);
    }

private:
    // The block's counters of a small range from its first tile c and the
    // range's nx - 1 and ny - 1 (each 0 or 1). The counters of the next
    // column, n, are reached through a pointer the compiler cannot relate
    // to r, so that the four additions stay 32-bit ones: made as two 8-byte
    // additions (r[0], r[1] and r[C], r[C + 1]), a box whose range starts
    // one tile after the previous box's would load a pair that overlaps
    // that box's stored pair, and wait until the store has completed.
    void add(std::uint64_t c, std::uint32_t mx, std::uint32_t my) const noexcept {
        std::uint32_t* const r = row_ + c;
        std::uint32_t* n = r + 1;
        asm("" : "+r"(n));
        r[0] += 1;
        n[0] += mx;
        r[C_] += my;
        n[C_] += mx & my;
    }
    // A range the small-range sums do not take: tile by tile.
    void general(const ElementBox& b, TileSpan& s) const noexcept {
        s = tileSpanOf(g_, b);
        std::uint32_t* const row = row_;
        forEachTileOfSpan<false>(g_, s, b, nullptr, [row](std::uint64_t c, auto...) { ++row[c]; });
    }
    void one(const ElementBox& b, TileSpan& s) const noexcept {
        const SpanLookup l = lookUpSpan(g_, sidesOf(b));
        // nx - 1 and ny - 1: both 0 or 1 for a small range (an empty one
        // wraps to a large value); an empty box fails the same test.
        const std::uint32_t mx = (l.X >> 16) - (l.X & 0xFFFFu) - 1u;
        const std::uint32_t my = (l.Y >> 16) - (l.Y & 0xFFFFu) - 1u;
        if ((mx | my | l.empty) > 1u) [[unlikely]] {
            general(b, s);
            return;
        }
        s = TileSpan{l.X | static_cast<std::uint64_t>(l.Y) << 32};
        add((l.Y & 0xFFFFu) * C_ + (l.X & 0xFFFFu), mx, my);
    }
#if defined(__AVX2__)
    // The span tables' bounds and biases, one 32-bit lane per box.
    struct Lanes8 {
        __m256i x_lo, x_hi, x_bias, y_lo, y_hi, y_bias, cols;
        __m256i x_first, x_end, y_first, y_end;  // the grid's outer rectangle
        explicit Lanes8(const PlanGrid& g) noexcept
            : x_lo(_mm256_set1_epi32(g.tab_lo[0])),
              x_hi(_mm256_set1_epi32(g.tab_hi[0])),
              x_bias(_mm256_set1_epi32(g.tab_bias[0])),
              y_lo(_mm256_set1_epi32(g.tab_lo[2])),
              y_hi(_mm256_set1_epi32(g.tab_hi[2])),
              y_bias(_mm256_set1_epi32(g.tab_bias[2])),
              cols(_mm256_set1_epi32(static_cast<std::int32_t>(g.x.n))),
              x_first(_mm256_set1_epi32(g.x.rect[0])),
              x_end(_mm256_set1_epi32(g.x.rect[2 * g.x.n - 1])),
              y_first(_mm256_set1_epi32(g.y.rect[0])),
              y_end(_mm256_set1_epi32(g.y.rect[2 * g.y.n - 1])) {}
    };
    // Eight boxes as one: the look-ups of one() on eight lanes (the four
    // sides of the eight boxes moved into one vector a side, the table read
    // by gathers), then the counters of each box, by the general path for
    // the boxes the small-range sums do not take.
    void eight(const Lanes8& k, const ElementBox* eb, TileSpan* sp) const noexcept {
        const auto [x0, x1, y0, y1] = sidesOf8(eb);
        const int* const tab = reinterpret_cast<const int*>(g_.span_tab);
        const auto at = [tab](__m256i v, __m256i lo, __m256i hi, __m256i bias) {
            return _mm256_i32gather_epi32(tab, _mm256_sub_epi32(_mm256_min_epi32(_mm256_max_epi32(v, lo), hi), bias), 4);
        };
        const __m256i low16 = _mm256_set1_epi32(0xFFFF), ones = _mm256_set1_epi32(1);
        const __m256i tx0 = _mm256_and_si256(at(x0, k.x_lo, k.x_hi, k.x_bias), low16);
        const __m256i tx1 = _mm256_srli_epi32(at(x1, k.x_lo, k.x_hi, k.x_bias), 16);
        const __m256i ty0 = _mm256_and_si256(at(y0, k.y_lo, k.y_hi, k.y_bias), low16);
        const __m256i ty1 = _mm256_srli_epi32(at(y1, k.y_lo, k.y_hi, k.y_bias), 16);
        const __m256i mx = _mm256_sub_epi32(_mm256_sub_epi32(tx1, tx0), ones);
        const __m256i my = _mm256_sub_epi32(_mm256_sub_epi32(ty1, ty0), ones);
        // Small and non-empty: nx - 1 and ny - 1 both 0 or 1, x0 < x1 and
        // y0 < y1.
        const __m256i small = _mm256_cmpeq_epi32(_mm256_andnot_si256(ones, _mm256_or_si256(mx, my)), _mm256_setzero_si256());
        const __m256i filled = _mm256_and_si256(_mm256_cmpgt_epi32(x1, x0), _mm256_cmpgt_epi32(y1, y0));
        const auto taken = static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_and_si256(small, filled))));
        const __m256i c = _mm256_add_epi32(_mm256_mullo_epi32(ty0, k.cols), tx0);
        // A box of one tile inside the grid's outer rectangle lies inside
        // that tile's rectangle: the rectangles of neighbouring tiles meet
        // or overlap, so a side past its tile's rectangle would reach the
        // next tile, or past the outer rectangle at the grid's ends.
        const __m256i outside =
            _mm256_or_si256(_mm256_or_si256(_mm256_cmpgt_epi32(k.x_first, x0), _mm256_cmpgt_epi32(x1, k.x_end)),
                            _mm256_or_si256(_mm256_cmpgt_epi32(k.y_first, y0), _mm256_cmpgt_epi32(y1, k.y_end)));
        const __m256i inside_one =
            _mm256_andnot_si256(outside, _mm256_cmpeq_epi32(_mm256_or_si256(mx, my), _mm256_setzero_si256()));
        // The spans tx0 | tx1 << 16 | ty0 << 32 | ty1 << 48, or for a box
        // inside one tile the tile and the mark, in box order.
        const __m256i X = _mm256_blendv_epi8(_mm256_or_si256(tx0, _mm256_slli_epi32(tx1, 16)),
                                             _mm256_set1_epi32(TileSpan::kInsideOneTile), inside_one);
        const __m256i Y = _mm256_blendv_epi8(_mm256_or_si256(ty0, _mm256_slli_epi32(ty1, 16)), c, inside_one);
        const __m256i s03 = _mm256_unpacklo_epi32(X, Y), s47 = _mm256_unpackhi_epi32(X, Y);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(sp), _mm256_permute2x128_si256(s03, s47, 0x20));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(sp + 4), _mm256_permute2x128_si256(s03, s47, 0x31));
        alignas(32) std::uint32_t first[8], nx[8], ny[8];
        _mm256_store_si256(reinterpret_cast<__m256i*>(first), c);
        _mm256_store_si256(reinterpret_cast<__m256i*>(nx), mx);
        _mm256_store_si256(reinterpret_cast<__m256i*>(ny), my);
        if (taken == 0xFFu) {
#pragma GCC unroll 8
            for (int l = 0; l < 8; ++l) add(first[l], nx[l], ny[l]);
            return;
        }
        for (int l = 0; l < 8; ++l) {
            if (taken >> l & 1u)
                add(first[l], nx[l], ny[l]);
            else
                general(eb[l], sp[l]);
        }
    }
#endif
    const PlanGrid g_;  // a copy the counter stores cannot alias
    std::uint32_t* const row_;
    const std::uint64_t C_;
};

void countIntBoxes(const PlanGrid& g, const ElementBox* eb, std::uint64_t i0, std::uint64_t i1, TileSpan* sp,
                   std::uint32_t* row) noexcept {
    IntBoxCount(g, row).run(eb, i0, i1, sp);
}

// The scatter of the part [i0, i1) of mesh m (kFloat: with float boxes f):
// each box's references, clipped to their tiles, at the block's cursors.
// A cursor is the place of the block's next reference in the tile: with
// kPlaced already counted from the plan's first reference (see buildPlan),
// otherwise from the tile's first, at tile_start. A reference is written as
// two stores: the mesh and element index, then the sides.
static_assert(sizeof(ElementRef) == 24 && offsetof(ElementRef, mesh_index) == 0 &&
              offsetof(ElementRef, element_index) == 4 && offsetof(ElementRef, x0) == 8 &&
              offsetof(ElementRef, x1) == 12 && offsetof(ElementRef, y0) == 16 && offsetof(ElementRef, y1) == 20);
template <bool kFloat, bool kPlaced>
void scatterBoxes(const PlanGrid& g, std::uint64_t m, const ElementBox* eb, const ElementFloatBox* f,
                  std::uint64_t i0, std::uint64_t i1, const TileSpan* sp, std::uint32_t* cursor,
                  const std::uint64_t* tile_start, ElementRef* refs) noexcept {
    const PlanGrid lg = g;  // as in the count
    // Mesh and element index (both below 2^32; the element's index is its
    // box's position) as the reference's first eight bytes, the index
    // stepped with the box.
    constexpr std::uint64_t kNextElement = std::uint64_t{1} << 32;
    std::uint64_t head = m | i0 << 32;
    for (std::uint64_t i = i0; i < i1; ++i, head += kNextElement) {
        const auto write = [&](std::uint64_t c, Sides clip) {
            const std::uint64_t at = kPlaced ? cursor[c]++ : tile_start[c] + cursor[c]++;
            auto* const dst = reinterpret_cast<unsigned char*>(refs + at);
            std::memcpy(dst, &head, sizeof head);
            std::memcpy(dst + offsetof(ElementRef, x0), &clip, sizeof clip);
        };
        const TileSpan s = sp[i];
        // Most boxes lie inside one tile, as the count marks them: their
        // sides as they are, one test instead of two loops. The other boxes
        // of one tile reach past the grid's outer rectangle, which few do:
        // they take the loops with the rest.
        if (!kFloat && s.insideOneTile())
            write(s.tile(), sidesOf(eb[i]));
        else
            forEachTileOfSpan<kFloat>(lg, s, eb[i], kFloat ? &f[i] : nullptr, write);
    }
}

// Counters and cursors of the binning: one u32 per (block, tile),
// block-major so that a block counts in a compact array of its own, from
// the plan's allocator and given back when the plan is made.
struct TileCounters {
    Allocator* a = nullptr;
    std::uint32_t* data = nullptr;
    std::uint64_t size = 0;
    ~TileCounters() {
        if (a) freeArray(*a, data, size);
    }
};

// The tiles [first, end) of a block's counters `row` (`tiles` of them) from
// its first tile with a reference to the one after its last (first == end:
// none). Outside them the block's counters are zero: the prefix adds
// nothing there, and the scatter reads a block's cursors only at the tiles
// it counted, so the prefix passes over the rest of the row.
void countedTiles(const std::uint32_t* row, std::uint64_t tiles, std::uint64_t* first, std::uint64_t* end) noexcept {
    constexpr std::uint64_t kStep = 8;
    std::uint64_t a = 0, b = tiles;
    for (; a + kStep <= b; a += kStep) {
        std::uint32_t any = 0;
        for (std::uint64_t k = 0; k < kStep; ++k) any |= row[a + k];
        if (any != 0) break;
    }
    while (a < b && row[a] == 0) ++a;
    for (; b >= a + kStep; b -= kStep) {
        std::uint32_t any = 0;
        for (std::uint64_t k = 1; k <= kStep; ++k) any |= row[b - k];
        if (any != 0) break;
    }
    while (b > a && row[b - 1] == 0) --b;
    *first = a;
    *end = b;
}

// Tiles per range of the prefix pass.
constexpr std::uint64_t kPrefixTiles = 256;

// The job of tile (tx, ty) with n refs from `first`.
RasterJob tileJob(const PlanGrid& g, std::int64_t tx, std::int64_t ty, std::uint64_t first, std::uint64_t n) noexcept {
    RasterJob job;
    job.first_ref = first;
    job.ref_count = n;
    const std::int64_t ry0 = g.y.rect[2 * ty], ry1 = g.y.rect[2 * ty + 1];
    const std::int64_t cy0 = g.y.base + ty * g.y.T;
    const std::int64_t cy1 = cy0 + g.y.T < g.y.limit ? cy0 + g.y.T : g.y.limit;
    const std::int64_t rx0 = g.x.rect[2 * tx], rx1 = g.x.rect[2 * tx + 1];
    const std::int64_t cx0 = g.x.base + tx * g.x.T;
    const std::int64_t cx1 = cx0 + g.x.T < g.x.limit ? cx0 + g.x.T : g.x.limit;
    const std::int64_t sample[4] = {rx0, ry0, rx1, ry1}, core[4] = {cx0, cy0, cx1, cy1};
    for (int k = 0; k < 4; ++k) {
        job.sample_px[k] = static_cast<std::int32_t>(sample[k]);
        if (g.frame_wide) {
            job.core_sub[k] = static_cast<std::int32_t>(core[k] * g.sub_sample);
            job.sample_sub[k] = static_cast<std::int32_t>(sample[k] * g.sub_sample);
        }
    }
    job.core_x0 = static_cast<std::uint16_t>(cx0);
    job.core_y0 = static_cast<std::uint16_t>(cy0);
    job.core_x1 = static_cast<std::uint16_t>(cx1);
    job.core_y1 = static_cast<std::uint16_t>(cy1);
    return job;
}

// Two passes over the boxes, cut into blocks: each block counts the
// references it makes per tile, the prefix over (tile, block) gives every
// block its own run inside each tile, and the scatter writes each block's
// references there in box order. The references of a tile thus come in mesh
// order, then box order, for any number of workers, without atomics. The
// prefix runs on ranges of tiles, and the jobs of each range are written
// beside the scatter, so that only a sum over the ranges is left to one
// thread.
Err buildPlan(Allocator& a, WorkerPool pool, const PlanGrid& plain, const FrameBoxes& fb, RasterPlan* out,
              PagePopulate* backing) noexcept {
    *out = RasterPlan{};
    const BoxSequence seq(fb);
    const std::uint64_t tiles = plain.tileCount();
    if (tiles == 0 || seq.total == 0) return Err::Ok;
    // Offsets inside a tile fit the 32-bit counters, and mesh and element
    // indices the references' 32-bit fields (more boxes or meshes than that
    // would not fit in memory anyway).
    if (seq.total > 0xFFFFFFFFu || fb.mesh_count > 0xFFFFFFFFu) return Err::OutOfMemory;
    PlanGrid g = plain;
    KAVRI_TRY(g.prepare(a));
    const auto C = static_cast<std::uint64_t>(g.x.n);
    // Each block's row of counters has C + 1 more, zero, for the tiles of
    // weight 0 of a small range.
    const std::uint64_t stride = tiles + C + 1;
    // About four blocks per worker, so that late workers hold up little;
    // the references' order does not depend on the cut.
    const Blocks blocks = binningBlocks(seq.total, pool.worker_count);
    const std::uint64_t parts = blocks.n;
    TileCounters counters;
    if (mulOverflow(stride, parts, &counters.size)) return Err::OutOfMemory;
    counters.a = &a;
    KAVRI_TRY(allocArray(a, counters.size, &counters.data));
    std::uint32_t* const cnt = counters.data;
    std::uint64_t* tile_start = nullptr;  // per tile: its refs, then its first ref
    KAVRI_TRY(allocArray(a, tiles, &tile_start));
    // Each box's tile range (or its one tile, see TileSpan), found by the
    // count and read by the scatter.
    TileSpan* spans = nullptr;
    KAVRI_TRY(allocArray(a, seq.total, &spans));
    // In the frame-wide plan, the float boxes' outward integer boxes, in
    // sequence order, made by the count and read by the scatter.
    ElementBox* outward = nullptr;
    if (g.frame_wide && fb.element_fboxes) KAVRI_TRY(allocArray(a, seq.total, &outward));
    const Blocks ranges = blocksOf(tiles, kPrefixTiles);
    std::uint64_t* range_refs = nullptr;  // per range: its refs, then its first ref
    std::uint64_t* range_jobs = nullptr;  // per range: its jobs, then its first job
    KAVRI_TRY(allocArray(a, ranges.n, &range_refs));
    KAVRI_TRY(allocArray(a, ranges.n, &range_jobs));
    std::uint64_t* counted = nullptr;  // per block: the first and end of its counted tiles
    KAVRI_TRY(allocArray(a, 2 * parts, &counted));

    // Count: every block clears and fills its own row of counters, and
    // finds the tiles it counted.
    KAVRI_TRY(forEachBlock(pool, blocks, [&](std::uint64_t p, std::uint64_t first, std::uint64_t end) {
        const PlanGrid lg = g;  // as in countIntBoxes
        std::uint32_t* const row = cnt + p * stride;
        for (std::uint64_t c = 0; c < stride; ++c) row[c] = 0;
        const auto count = [row](std::uint64_t c, auto...) { ++row[c]; };
        seq.forEachMeshPart(first, end, [&](std::uint64_t, const ElementBox* eb, const ElementFloatBox* f,
                                            std::uint64_t i0, std::uint64_t i1, std::uint64_t k0) {
            TileSpan* const sp = spans + k0;
            if (f && outward) {
                ElementBox* const ob = outward + k0;
                for (std::uint64_t i = i0; i < i1; ++i) ob[i] = outwardBox(f[i]);
                countIntBoxes(lg, ob, i0, i1, sp, row);
                return;
            }
            if (f) {
                for (std::uint64_t i = i0; i < i1; ++i)
                    forEachTileOfSpan<true>(lg, sp[i] = tileSpanOf(lg, eb[i]), eb[i], &f[i], count);
                return;
            }
            countIntBoxes(lg, eb, i0, i1, sp, row);
        });
        countedTiles(row, tiles, &counted[2 * p], &counted[2 * p + 1]);
    }));
    // On ranges of tiles: each block's counter of a tile it counted becomes
    // the number of the tile's refs made by the blocks before it, tile_start
    // the tile's first ref counted from the range's first, and each range's
    // refs and jobs (tiles with refs) are summed. A block's counters outside
    // its counted tiles are zero and stay so (nothing reads them).
    KAVRI_TRY(forEachBlock(pool, ranges, [&](std::uint64_t r, std::uint64_t c0, std::uint64_t c1) {
        for (std::uint64_t c = c0; c < c1; ++c) tile_start[c] = 0;
        for (std::uint64_t p = 0; p < parts; ++p) {
            const std::uint64_t b0 = c0 > counted[2 * p] ? c0 : counted[2 * p], b1 = minU64(c1, counted[2 * p + 1]);
            for (std::uint64_t c = b0; c < b1; ++c) {
                const std::uint32_t k = cnt[p * stride + c];
                cnt[p * stride + c] = static_cast<std::uint32_t>(tile_start[c]);
                tile_start[c] += k;
            }
        }
        std::uint64_t refs_in = 0, jobs_in = 0;
        for (std::uint64_t c = c0; c < c1; ++c) {
            const std::uint64_t n = tile_start[c];
            tile_start[c] = refs_in;
            refs_in += n;
            jobs_in += n != 0;
        }
        range_refs[r] = refs_in;
        range_jobs[r] = jobs_in;
    }));
    // In range order: every range's first ref and first job, and every
    // tile's first ref.
    std::uint64_t ref_total = 0, job_count = 0;
    for (std::uint64_t r = 0; r < ranges.n; ++r) {
        const std::uint64_t n = range_refs[r], j = range_jobs[r];
        range_refs[r] = ref_total;
        range_jobs[r] = job_count;
        for (std::uint64_t c = ranges.first(r), c1 = ranges.end(r); c < c1; ++c) tile_start[c] += ref_total;
        ref_total += n;
        job_count += j;
    }
    RasterJob* jobs = nullptr;
    KAVRI_TRY(allocArray(a, tiles, &jobs));
    ElementRef* refs = nullptr;
    KAVRI_TRY(allocArray(a, ref_total, &refs));
    // References counted from the plan's first fit the 32-bit cursors.
    const bool placed = ref_total <= 0xFFFFFFFFu;
    // Fresh pages of the references still being backed are waited for here
    // instead of faulted by every scatter worker at once.
    if (backing) backing->finish();

    // The scatter of every block, then the jobs of every range (a job for
    // each tile that has refs, in tile order).
    KAVRI_TRY(parallelForDynamic(pool, parts + ranges.n, 1, [&](std::uint64_t, std::uint64_t i0, std::uint64_t i1) -> Err {
        for (std::uint64_t i = i0; i < i1; ++i) {
            if (i >= parts) {
                const std::uint64_t r = i - parts;
                std::uint64_t j = range_jobs[r];
                for (std::uint64_t c = ranges.first(r), c1 = ranges.end(r); c < c1; ++c) {
                    const std::uint64_t first = tile_start[c];
                    const std::uint64_t n = (c + 1 < tiles ? tile_start[c + 1] : ref_total) - first;
                    if (n == 0) continue;
                    const auto ty = static_cast<std::int64_t>(c / C);
                    const std::int64_t tx = static_cast<std::int64_t>(c) - ty * g.x.n;
                    jobs[j++] = tileJob(g, tx, ty, first, n);
                }
                continue;
            }
            const PlanGrid lg = g;  // as in the count
            std::uint32_t* const cursor = cnt + i * stride;
            // Where the plan's references fit the 32-bit cursors, the
            // block's cursors of its counted tiles (the only ones it reads)
            // first take their tile's first reference, so that each
            // reference's place is its cursor alone.
            if (placed)
                for (std::uint64_t c = counted[2 * i], c1 = counted[2 * i + 1]; c < c1; ++c)
                    cursor[c] += static_cast<std::uint32_t>(tile_start[c]);
            const auto scatter = [&]<bool kPlaced>(std::uint64_t m, const ElementBox* eb, const ElementFloatBox* f,
                                                   std::uint64_t b0, std::uint64_t b1, std::uint64_t k0) {
                if (f && outward)
                    scatterBoxes<false, kPlaced>(lg, m, outward + k0, nullptr, b0, b1, spans + k0, cursor, tile_start,
                                                 refs);
                else if (f)
                    scatterBoxes<true, kPlaced>(lg, m, eb, f, b0, b1, spans + k0, cursor, tile_start, refs);
                else
                    scatterBoxes<false, kPlaced>(lg, m, eb, f, b0, b1, spans + k0, cursor, tile_start, refs);
            };
            seq.forEachMeshPart(blocks.first(i), blocks.end(i), [&](std::uint64_t m, const ElementBox* eb,
                                                                    const ElementFloatBox* f, std::uint64_t b0,
                                                                    std::uint64_t b1, std::uint64_t k0) {
                if (placed)
                    scatter.template operator()<true>(m, eb, f, b0, b1, k0);
                else
                    scatter.template operator()<false>(m, eb, f, b0, b1, k0);
            });
        }
        return Err::Ok;
    }));
    *out = RasterPlan{refs, ref_total, jobs, job_count};
    return Err::Ok;
}

}  // namespace

// A block costs the prefix and the scatter's cursors a pass over the
// counters of the tiles it counted (about half the frame's, the element
// order not being local in tiles), lines that other cores have just written:
// a block of fewer boxes than a few thousand costs more there than it gains
// in balance on many workers.
Blocks binningBlocks(std::uint64_t boxes, std::uint64_t workers) noexcept {
    constexpr std::uint64_t kMinBlock = 4096, kMaxBlocks = 256;
    const std::uint64_t parts = 4 * (workers == 0 ? 1 : workers);
    std::uint64_t block = (boxes + parts - 1) / parts;
    if (block < kMinBlock) block = kMinBlock;
    return blocksOf(boxes, block, kMaxBlocks);
}

Err buildTileJobs(Allocator& a, std::uint16_t tile_edge, std::uint32_t sub_sample, std::uint16_t width,
                  std::uint16_t y0, std::uint16_t y1, std::uint16_t halo, const FrameBoxes& boxes, RasterPlan* out,
                  WorkerPool pool, PagePopulate* backing) noexcept {
    *out = RasterPlan{};
    if (tile_edge == 0) return Err::DivisionByZero;
    const std::int64_t T = tile_edge, h = halo;
    PlanGrid g;
    g.frame_wide = true;
    g.sub_sample = sub_sample;
    g.x = AxisGrid{0, width, T, width == 0 ? 0 : (width - 1) / T + 1, 0, h, h};
    g.y = AxisGrid{y0, y1, T, y1 > y0 ? (y1 - y0 - 1) / T + 1 : 0, 0, h, h};
    return buildPlan(a, pool, g, boxes, out, backing);
}

Err binElementsToTiles(Allocator& a, WorkerPool pool, std::uint16_t tile_edge, std::uint16_t width,
                       std::uint16_t height, std::uint16_t halo, const FrameBoxes& boxes, RasterPlan* out,
                       PagePopulate* backing) noexcept {
    *out = RasterPlan{};
    if (tile_edge == 0) return Err::DivisionByZero;
    const std::int64_t T = tile_edge, h = halo;
    PlanGrid g;
    g.x = AxisGrid{0, width, T, (width + T - 1) / T, h, h, h};
    g.y = AxisGrid{0, height, T, (height + T - 1) / T, h, h, h};
    return buildPlan(a, pool, g, boxes, out, backing);
}

}  // namespace kavri
