/*
 * Lays out, measures and clears the working planes a raster job writes. The layout is written
 * once, in the routine that allocates a single part; the whole-scratch allocation loops over it.
 * The byte counts come from running those same routines against an allocator that only adds up
 * requests, so a change to a plane's size reaches both. Clearing resets depth and row spans and
 * leaves the other planes as they were.
 */
#include "raster/raster_scratch.h"

#include <limits>

#include "core/batch.h"
#include "raster/raster_body.h"

namespace kavri {

namespace {

// A count of zero succeeds with a null plane, so a null pointer alone does not mean failure.
template <class T>
Err allocPlane(Allocator& a, std::uint64_t count, std::size_t align, T** out) noexcept {
    *out = nullptr;
    if (count == 0) return Err::Ok;
    std::uint64_t bytes;
    if (mulOverflow(count, sizeof(T), &bytes) || bytes >= (std::uint64_t{1} << 62)) return Err::OutOfMemory;
    *out = static_cast<T*>(a.allocate(std::size_t(bytes), align));
    return *out ? Err::Ok : Err::OutOfMemory;
}

// Takes no memory: counts what the planes would take from an arena (sizes
// plus the worst alignment padding), for sizing the arena first.
class SizeCounter final : public Allocator {
public:
    // The sum sticks at UINT64_MAX on overflow, and the non-null return lets allocPlane count the
    // request as served.
    void* allocate(std::size_t bytes, std::size_t align) noexcept override {
        const std::uint64_t add = std::uint64_t(bytes) + align;
        total_ = add < bytes || total_ + add < total_ ? UINT64_MAX : total_ + add;
        return reinterpret_cast<void*>(align);  // never dereferenced
    }
    void release(void*, std::size_t, std::size_t) noexcept override {}
    std::uint64_t total() const noexcept { return total_; }

private:
    std::uint64_t total_ = 0;
};

}  // namespace

// Gives a count of leading parts, not a set: a lens yields 3 even without psf, because the parts
// before the last one needed are included.
std::uint8_t scratchPartsUsed(bool psf, bool lens, bool newton_meshes) noexcept {
    if (newton_meshes) return 4;
    if (lens) return 3;
    return psf ? 2 : 1;
}

Err allocScratchPart(Allocator& a, std::uint8_t field_count, std::uint64_t b, ScratchPart part,
                     RasterScratch* out) noexcept {
    RasterScratch& s = *out;
    std::uint64_t bb;
    if (mulOverflow(b, b, &bb) || bb > (std::uint64_t{1} << 61) - 16) return Err::OutOfMemory;
    // Rounds the square up to a multiple of eight and adds eight, so a group of eight starting at
    // the last sample stays inside the plane. For b = 10: 100 becomes 104, then 112, and a group
    // from index 99 ends at 106.
    const std::uint64_t P = ((bb + 7) & ~std::uint64_t{7}) + 8;
    s.row_width = b;
    s.plane_len = P;
    std::uint64_t vcount;
    if (mulOverflow(P, field_count, &vcount) || vcount > (std::uint64_t{1} << 61) - 1) return Err::OutOfMemory;
    const auto values = [&](PlaneSet& v) -> Err {
        KAVRI_TRY(allocPlane(a, vcount, 64, &v.data));
        v.count = vcount;
        v.plane_count = field_count;
        v.plane_stride = P;
        return Err::Ok;
    };
    switch (part) {
        case ScratchPart::every_job: {
            KAVRI_TRY(allocPlane(a, P, 64, &s.depth));
            KAVRI_TRY(values(s.values));
            KAVRI_TRY(allocPlane(a, 3 * (b + 8), 64, &s.col_terms));
            KAVRI_TRY(allocPlane(a, b + kCentrePad, 64, &s.centre_x));
            // Half the padded length, rounded up, so that two runs hold at least b + kCentrePad
            // values.
            s.centre_run = (b + kCentrePad + 1) / 2;
            KAVRI_TRY(allocPlane(a, 2 * s.centre_run, 64, &s.centre_y));
            KAVRI_TRY(allocPlane(a, b + kSpanRowPad, 32, &s.row_min_col));
            return allocPlane(a, b + kSpanRowPad, 32, &s.row_max_col);
        }
        case ScratchPart::psf_values: return values(s.values2);
        case ScratchPart::sample_grid: return allocPlane(a, 2 * P, 64, &s.sample_grid);
        case ScratchPart::newton:
            KAVRI_TRY(allocPlane(a, P, 64, &s.solve_flag));
            KAVRI_TRY(allocPlane(a, P, 64, &s.solve_xi));
            KAVRI_TRY(allocPlane(a, P, 64, &s.solve_eta));
            // Equals P / 8, one entry per group of eight: b = 10 gives 13 + 1 = 14.
            s.newton_batch_count = ((bb + 7) >> 3) + 1;
            return allocPlane(a, s.newton_batch_count, 8, &s.newton_batches);
    }
    return Err::Unexpected;
}

// Works on a local record, so *out is unchanged when any part fails.
Err allocRasterScratch(Allocator& a, std::uint8_t field_count, std::uint64_t b, RasterScratch* out) noexcept {
    RasterScratch s;
    for (std::uint8_t p = 0; p < kScratchPartCount; ++p)
        KAVRI_TRY(allocScratchPart(a, field_count, b, ScratchPart(p), &s));
    *out = s;
    return Err::Ok;
}

Err scratchPartBytes(std::uint8_t field_count, std::uint64_t b, ScratchPart part, std::uint64_t* bytes) noexcept {
    SizeCounter counter;
    RasterScratch s;
    KAVRI_TRY(allocScratchPart(counter, field_count, b, part, &s));
    *bytes = counter.total();
    return Err::Ok;
}

Err rasterScratchBytes(std::uint8_t field_count, std::uint64_t b, std::uint64_t* bytes) noexcept {
    SizeCounter counter;
    RasterScratch s;
    KAVRI_TRY(allocRasterScratch(counter, field_count, b, &s));
    *bytes = counter.total();
    return Err::Ok;
}

void clearJobDepthAndSpans(RasterScratch& s) noexcept {
    // Minus infinity lies below every finite depth. The fill covers the padding too, since groups
    // of eight can reach into it.
    fillDoubles(s.depth, s.plane_len, -std::numeric_limits<double>::infinity());
    clearSpans(s, 0, s.row_width + kSpanRowPad);
}

}  // namespace kavri
