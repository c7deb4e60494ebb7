// The element walk of every mesh type (coverage, weights and depth), as the
// body table of the job rasterizer reads them. A type whose walk is not
// available has no bodies: a job that meets it fails with Unimplemented.
#pragma once

#include "raster/newton_walk.h"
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
// The Newton-solved types: tri6 (2), quad4 (4), quad8 (5), quad9 (6).
template <>
struct WalkOf<2> {
    using type = NewtonWalk<Tri6Traits>;
};
template <>
struct WalkOf<4> {
    using type = NewtonWalk<Quad4Traits>;
};
template <>
struct WalkOf<5> {
    using type = NewtonWalk<Quad8Traits>;
};
template <>
struct WalkOf<6> {
    using type = NewtonWalk<Quad9Traits>;
};

}  // namespace kavri
