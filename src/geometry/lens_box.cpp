#include "geometry/lens_box.h"

#include <atomic>
#include <limits>
#include <type_traits>

#include "camera/lens_maps.h"
#include "core/batch.h"
#include "core/numconv.h"

namespace kavri {

namespace {

constexpr double kMaxSideSamples = 1048576.0;  // 2^20

std::atomic<std::atomic<std::uint64_t>*> g_sample_counter{nullptr};

// One side of the box: its start, its extent and its step count m (samples
// k = 0 .. m at t = k / m).
struct Side {
    double xs, ys, dx, dy;
    std::uint64_t m;
};

Side sideOf(double xs, double ys, double xe, double ye, double spacing) noexcept {
    const double dx = xe - xs, dy = ye - ys;
    const double adx = std::fabs(dx), ady = std::fabs(dy);
    const double L = adx > ady ? adx : ady;
    double md = std::ceil(L / spacing);
    if (isNonFinite(L)) md = 1;  // no finite length to walk: the end points only
    else if (!(md <= kMaxSideSamples)) md = kMaxSideSamples;  // also NaN
    std::uint64_t m = static_cast<std::uint64_t>(f64ToI64(md));
    if (m == 0) m = 1;
    return Side{xs, ys, dx, dy, m};
}

// Bounds of lens-mapped samples, kept per lane. The normalised points wait
// in batches of eight lanes and go through the lens map (its constants made
// once per box) up to kPending batches at a time, so that the batches'
// independent chains overlap. Every lane holds a sample: the walks below
// repeat a side's last sample in the lanes past it, which changes no bound.
// NaN values are skipped (min and max keep their second operand where the
// first is NaN). Folded at the end, they give the numbers of a fold in
// sample order: a pixel position cx + f d is never -0 (cx > 0), so the
// only values that compare equal are equal.
template <class Map>
struct LaneBounds {
    static constexpr int kPending = 16;
    const Map& map;
    const PixelIntrinsics& in;
    F64x8 xmin = F64x8::splat(std::numeric_limits<double>::infinity());
    F64x8 xmax = F64x8::splat(-std::numeric_limits<double>::infinity());
    F64x8 ymin = F64x8::splat(std::numeric_limits<double>::infinity());
    F64x8 ymax = F64x8::splat(-std::numeric_limits<double>::infinity());
    F64x8 nx[kPending], ny[kPending];
    int n = 0;

    LaneBounds(const Map& m, const PixelIntrinsics& i) noexcept : map(m), in(i) {}

    [[gnu::always_inline]] void add(F64x8 x, F64x8 y) noexcept {
        nx[n] = x, ny[n] = y;
        if (++n == kPending) flush();
    }
    void flush() noexcept {
        const F64x8 cx = F64x8::splat(in.cx), cy = F64x8::splat(in.cy), fx = F64x8::splat(in.fx),
                    fy = F64x8::splat(in.fy);
        for (int i = 0; i < n; ++i) {
            const lens_maps::Pt<F64x8> d = map(nx[i], ny[i]);
            const F64x8 qx = cx + fx * d.x, qy = cy + fy * d.y;
            xmin = min(qx, xmin);
            xmax = max(qx, xmax);
            ymin = min(qy, ymin);
            ymax = max(qy, ymax);
        }
        n = 0;
    }
    // No lane holds NaN: each starts at an infinity and takes only values
    // that compared true.
    PixelBox fold() noexcept {
        flush();
        return PixelBox{laneMin(xmin), laneMax(xmax), laneMin(ymin), laneMax(ymax)};
    }
};

// Any box: the samples of the four sides form one sequence (side after
// side, k = 0 .. m within a side), taken eight at a time; each lane picks
// its side's constants by comparing its sequence index with the sides'
// first indices. Lane by lane the point is the one a side-by-side loop
// makes (t = k / m, then t d + start); the lanes past the sequence's end
// take its last sample again.
template <class Bounds>
void addSides(const PixelIntrinsics& in, const Side (&sides)[4], Bounds& b) noexcept {
    const std::uint64_t o1 = sides[0].m + 1, o2 = o1 + sides[1].m + 1, o3 = o2 + sides[2].m + 1;
    const std::uint64_t total = o3 + sides[3].m + 1;
    const F64x8 first1 = F64x8::splat(static_cast<double>(o1)), first2 = F64x8::splat(static_cast<double>(o2)),
                first3 = F64x8::splat(static_cast<double>(o3)), last = F64x8::splat(static_cast<double>(total - 1));
    auto pick = [&](M64x8 s1, M64x8 s2, M64x8 s3, auto f) {
        return select(s3, F64x8::splat(f(sides[3])),
                      select(s2, F64x8::splat(f(sides[2])), select(s1, F64x8::splat(f(sides[1])), F64x8::splat(f(sides[0])))));
    };
    const F64x8 lanes = {V4d{0, 1, 2, 3}, V4d{4, 5, 6, 7}};
    for (std::uint64_t i = 0; i < total; i += 8) {
        // Sequence indices stay below 2^23, exact as doubles.
        const F64x8 idx = min(F64x8::splat(static_cast<double>(i)) + lanes, last);
        const M64x8 s1 = idx >= first1, s2 = idx >= first2, s3 = idx >= first3;
        const F64x8 off = select(s3, first3, select(s2, first2, select(s1, first1, F64x8::splat(0.0))));
        const F64x8 t = (idx - off) / pick(s1, s2, s3, [](const Side& s) { return static_cast<double>(s.m); });
        const F64x8 px = t * pick(s1, s2, s3, [](const Side& s) { return s.dx; }) +
                         pick(s1, s2, s3, [](const Side& s) { return s.xs; });
        const F64x8 py = t * pick(s1, s2, s3, [](const Side& s) { return s.dy; }) +
                         pick(s1, s2, s3, [](const Side& s) { return s.ys; });
        b.add((px - F64x8::splat(in.cx)) / F64x8::splat(in.fx), (py - F64x8::splat(in.cy)) / F64x8::splat(in.fy));
    }
}

inline V4d splat4(double v) noexcept { return V4d{v, v, v, v}; }

// A finite box: two opposite sides share their step count and, point by
// point, the moving coordinate (t = k / m, then t d + start, d the same),
// while the other one is the side's constant (t 0 + c = c). Four samples of
// the pair go into the low lanes (first side) and the same four of the
// other side into the high lanes, so the divisions t = k / m and
// (u - centre) / focal are made once for both; the lanes past the sides'
// ends take their last samples (k = m) again. kAlongX: the sides run along
// x (the box's top and bottom), else along y.
template <bool kAlongX, class Bounds>
void addSidePair(const PixelIntrinsics& in, const Side& s, double v0, double v1, Bounds& b) noexcept {
    const double cu = kAlongX ? in.cx : in.cy, fu = kAlongX ? in.fx : in.fy;
    const double cv = kAlongX ? in.cy : in.cx, fv = kAlongX ? in.fy : in.fx;
    const double du = kAlongX ? s.dx : s.dy, u0 = kAlongX ? s.xs : s.ys;
    const V4d nv0 = splat4((v0 - cv) / fv), nv1 = splat4((v1 - cv) / fv);
    const V4d m = splat4(static_cast<double>(s.m)), vdu = splat4(du), vu0 = splat4(u0), vcu = splat4(cu),
              vfu = splat4(fu);
    const V4d lanes = {0, 1, 2, 3};
    for (std::uint64_t k = 0; k <= s.m; k += 4) {
        // Step counts stay at most 2^20, exact as doubles.
        const V4d kk = splat4(static_cast<double>(k)) + lanes;
        const V4d t = (kk < m ? kk : m) / m;
        const V4d nu = ((t * vdu + vu0) - vcu) / vfu;
        const F64x8 u{nu, nu}, v{nv0, nv1};
        if constexpr (kAlongX) b.add(u, v);
        else b.add(v, u);
    }
}

}  // namespace

PixelBox distortPixelBox(const PixelLens& lens, const PixelBox& box, double spacing) noexcept {
    const Side top = sideOf(box.x0, box.y0, box.x1, box.y0, spacing);
    const Side left = sideOf(box.x0, box.y0, box.x0, box.y1, spacing);
    const bool finite =
        std::isfinite(box.x0) && std::isfinite(box.x1) && std::isfinite(box.y0) && std::isfinite(box.y1);
    // Opposite sides of a finite box have the same extent, so the same step
    // count: the top and left sides' counts stand for their pairs.
    std::uint64_t samples = 2 * (top.m + left.m) + 4;
    const PixelBox out = lens_maps::withForwardMap<F64x8>(*lens.lens, [&](const auto& map) {
        LaneBounds<std::remove_cvref_t<decltype(map)>> b(map, lens.in);
        if (finite) {
            addSidePair<true>(lens.in, top, box.y0, box.y1, b);
            addSidePair<false>(lens.in, left, box.x0, box.x1, b);
        } else {
            const Side sides[4] = {top, sideOf(box.x0, box.y1, box.x1, box.y1, spacing), left,
                                   sideOf(box.x1, box.y0, box.x1, box.y1, spacing)};
            samples = sides[0].m + sides[1].m + sides[2].m + sides[3].m + 4;
            addSides(lens.in, sides, b);
        }
        return b.fold();
    });
    if (auto* c = g_sample_counter.load(std::memory_order_relaxed)) c->fetch_add(samples, std::memory_order_relaxed);
    return out;
}

void countLensBoxSamples(std::atomic<std::uint64_t>* counter) noexcept {
    g_sample_counter.store(counter, std::memory_order_relaxed);
}

}  // namespace kavri
