#include "camera/psf.h"

#include <cmath>

#include "core/alloc.h"
#include "core/numconv.h"

namespace kavri {

namespace {

// Kernels of 2^60 taps or more are refused before any arithmetic on their
// size can overflow.
constexpr std::uint64_t kMaxTaps = std::uint64_t{1} << 60;

// Offset of tap j of a kernel of radius r, in pixels.
inline double tapOffset(std::uint64_t j, std::uint64_t r, double n) noexcept {
    return double(std::int64_t(j) - std::int64_t(r)) / n;
}

inline double gauss1d(double d, double sigma, double radius) noexcept {
    if (!(std::fabs(d) <= radius + 1e-12)) return 0.0;
    return std::exp(((d * d) * (-0.5)) / (sigma * sigma));
}

// Divides by the sum (taken in storage order) unless it is exactly zero; a
// NaN sum counts as not zero.
void normalise(double* w, std::uint64_t count) noexcept {
    double s = 0.0;
    for (std::uint64_t i = 0; i < count; ++i) s = s + w[i];
    if (s == 0.0) return;
    for (std::uint64_t i = 0; i < count; ++i) w[i] = w[i] / s;
}

Err build1d(double sigma, double radius, std::uint64_t r, std::uint32_t n, F64Slice* out) noexcept {
    const std::uint64_t count = 2 * r + 1;
    double* w = nullptr;
    KAVRI_TRY(allocArray(gpa(), count, &w));
    for (std::uint64_t j = 0; j < count; ++j) w[j] = gauss1d(tapOffset(j, r, double(n)), sigma, radius);
    normalise(w, count);
    *out = F64Slice{w, count};
    return Err::Ok;
}

// ceil(v) as an unsigned count; NaN and values of at least `limit` give
// `limit`, negative values 0.
std::uint64_t ceilCount(double v, std::uint64_t limit) noexcept {
    const double c = std::ceil(v);
    if (!(c < double(limit))) return limit;
    const std::int64_t i = f64ToI64(c);
    return i < 0 ? 0 : std::uint64_t(i);
}

}  // namespace

Err buildPsfKernel(const Psf& psf, std::uint64_t a, std::uint64_t b, std::uint32_t n, F64Slice* out) noexcept {
    *out = F64Slice{};
    if (a >= kMaxTaps || b >= kMaxTaps) return Err::OutOfMemory;
    std::uint64_t count;
    if (mulOverflow(2 * a + 1, 2 * b + 1, &count)) return Err::OutOfMemory;
    double* w = nullptr;
    KAVRI_TRY(allocArray(gpa(), count, &w));
    const double nd = double(n);
    // The rotation of an anisotropic kernel, the same for every tap.
    const bool rotated = psf.type == PsfType::anisotropic_gaussian;
    const double sa = rotated ? std::sin(psf.aniso.angle) : 0.0;
    const double ca = rotated ? std::cos(psf.aniso.angle) : 1.0;
    std::uint64_t k = 0;
    for (std::uint64_t i = 0; i <= 2 * b; ++i) {
        const double dy = tapOffset(i, b, nd);
        for (std::uint64_t j = 0; j <= 2 * a; ++j, ++k) {
            const double dx = tapOffset(j, a, nd);
            double v = 0.0;
            switch (psf.type) {
                case PsfType::gaussian: {
                    const GaussianPsf& g = psf.gaussian;
                    const double lim = g.radius + 1e-12;
                    // The support is the square, not the disc.
                    if (std::fabs(dx) <= lim && std::fabs(dy) <= lim)
                        v = std::exp(((dx * dx + dy * dy) * (-0.5)) / (g.sigma * g.sigma));
                    break;
                }
                case PsfType::anisotropic_gaussian: {
                    const AnisoGaussianPsf& g = psf.aniso;
                    const double lim = g.radius + 1e-12;
                    if (!(std::fabs(dx) > lim || std::fabs(dy) > lim)) {
                        const double u = dx * ca + dy * sa;
                        const double t = dy * ca - dx * sa;
                        v = std::exp((u * u / (g.sigma_x * g.sigma_x) + t * t / (g.sigma_y * g.sigma_y)) * (-0.5));
                    }
                    break;
                }
                case PsfType::pixel_box:
                default:
                    // Never expanded by the renderer; a box gives equal taps.
                    v = 1.0;
                    break;
            }
            w[k] = v;
        }
    }
    normalise(w, count);
    *out = F64Slice{w, count};
    return Err::Ok;
}

Err preparePsfKernel(const Psf& psf, std::uint32_t n, PsfKernel* out) noexcept {
    *out = PsfKernel{};
    if (psf.type != PsfType::gaussian && psf.type != PsfType::anisotropic_gaussian) return Err::Ok;

    const bool aniso = psf.type == PsfType::anisotropic_gaussian;
    const double radius = aniso ? psf.aniso.radius : psf.gaussian.radius;
    // An anisotropic kernel is separable only when its axes are the image
    // axes, whatever its flag says.
    const bool separable = aniso ? (psf.aniso.separable && std::fabs(std::sin(psf.aniso.angle)) < 1e-12)
                                 : psf.gaussian.separable;

    // The halo is a 16-bit pixel count and must cover the kernel: a radius
    // beyond it would let the resolve step read outside the halo. This is a
    // fault of the input, so it is named as such before any size is derived
    // from the radius (a NaN radius is refused here too).
    if (!(std::ceil(radius) <= 65535.0)) return Err::InvalidCameraPsf;
    const std::uint64_t r = ceilCount(radius * double(n), kMaxTaps);
    if (r >= kMaxTaps) return Err::OutOfMemory;
    PsfKernel k;
    k.kind = separable ? PsfKernelKind::separable : PsfKernelKind::full_2d;
    k.radius_x = k.radius_y = r;
    k.halo_px = std::uint16_t(ceilCount(radius, 0xffff));
    k.halo_subpx = std::uint64_t(n) * k.halo_px;

    if (separable) {
        const double sx = aniso ? psf.aniso.sigma_x : psf.gaussian.sigma;
        const double sy = aniso ? psf.aniso.sigma_y : psf.gaussian.sigma;
        KAVRI_TRY(build1d(sx, radius, r, n, &k.weights_x));
        if (Err e = build1d(sy, radius, r, n, &k.weights_y); e != Err::Ok) {
            freePsfKernel(&k);
            return e;
        }
    } else {
        KAVRI_TRY(buildPsfKernel(psf, r, r, n, &k.weights_2d));
    }
    *out = k;
    return Err::Ok;
}

void freePsfKernel(PsfKernel* k) noexcept {
    for (F64Slice* s : {&k->weights_x, &k->weights_y, &k->weights_2d}) {
        freeArray(gpa(), s->ptr, s->len);
        *s = F64Slice{};
    }
}

}  // namespace kavri
