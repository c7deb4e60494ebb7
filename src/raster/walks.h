// The element walk of every mesh type (coverage, weights and depth), as the
// body table of the job rasterizer reads them. A type whose walk is not
// available has no bodies: a job that meets it fails with Unimplemented.
#pragma once

#include "raster/tri3_walk.h"

namespace kavri {

// Placeholder of a type without a walk (and of the unused type value 3).
struct NoWalk {
    static constexpr bool available = false;
    static constexpr bool uses_grid = false;
    static constexpr int nodes = 0;
    template <class Shade, class E>
    static void run(E&, Shade&) noexcept {}
};

// Mesh type value -> walk.
template <int Type>
struct WalkOf {
    using type = NoWalk;
};
template <>
struct WalkOf<0> {  // tri3
    using type = Tri3Walk;
};
template <>
struct WalkOf<1> {  // tri3_opt
    using type = Tri3OptWalk;
};
// tri6 (2), quad4 (4), quad8 (5), quad9 (6): NewtonWalk<E>, see the notes of
// the Newton-solved types.

}  // namespace kavri
