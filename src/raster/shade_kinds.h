// The shading of every shader kind as the body table of the job rasterizer
// reads it. A kind whose shading is not available has no bodies: a job that
// meets it fails with Unimplemented (the textured kernels until they are
// built).
#pragma once

#include <algorithm>
#include <cstdint>
#include <type_traits>
#include <utility>

#include "core/batch.h"
#include "frame/frame_stats.h"
#include "raster/lane_weights.h"
#include "raster/raster_records.h"
#include "raster/function_shaders.h"
#include "raster/nodal_shading.h"
#include "raster/raster_scratch.h"
#include "shading/textured_kernel.h"

namespace kavri {

// Nodal fields: the element's fields interpolated with the walk's weights,
// offset + scale * value into planes 0 .. min(planes, 8) - 1.
struct NodalShade {
    static constexpr bool available = true;
    ElementAttrs attrs;
    const NodalFieldShader* shader = nullptr;

    template <class Walk, class E>
    void prepare(const E& e) noexcept {
        // The planes shadeNodalFieldBatch writes, one slot each.
        gatherElementAttrs(e.prep, Walk::nodes, e.ref.element_index, e.j.s.values.plane_count, attrs);
        shader = &e.prep.shader.nodal;
    }
    // The same from the element's set-up of the walk (Setup::field(k), the
    // fourth value of node k's row) where the mesh's one field is the node
    // rows' fourth value: the values gatherElementAttrs reads, taken from
    // the set-up that read the rows.
    template <class Walk, class E, class Setup>
        requires requires(const Setup& su) { su.field(0); }
    void prepare(const E& e, const Setup& su) noexcept {
        if (!e.prep.field_in_node_rows) {
            prepare<Walk>(e);
            return;
        }
        fourthValueSlots([&su](int k) { return su.field(k); }, e.j.s.values.plane_count, attrs);
        shader = &e.prep.shader.nodal;
    }
    // pass: a LaneMask, or the same lanes as an M64x8 (a walk that holds
    // them as a vector); st: the store object of a walk whose batches are
    // laid out as two rows of four lanes (RowPairStore).
    template <class Store, class Weights, class Mask>
    void batch(const Weights& w, Mask pass, std::uint64_t out_index, const PlaneSet& values, const BatchPos&,
               Store st = {}) const noexcept {
        shadeNodalFieldBatch<Store>(attrs, *shader, w, pass, values, out_index, st);
    }
    // The shading as a walk holds it over one element's batches
    // (heldShade): field 0's N node values, the scale and the offset, each
    // in every lane, in the walk's own record. The walk's stores into the
    // depth and value planes, doubles that to the compiler may overlap the
    // shading's records, cannot change that copy, so a batch takes its
    // values as they are instead of reading and spreading them again. The
    // batches are those of batch: the same values in the same operations.
    // Count (BufferPlanes, OnePlane) as shadeNodalFields takes it: a walk
    // holds the one-plane form only over a buffer of one plane.
    template <int N, class Count>
    struct Held {
        F64x8 first[N];
        F64x8 scale, offset;
        const ElementAttrs* attrs;  // fields 1 and on
        // Weights that carry field 0 formed from these node values
        // (ShapeFieldWeights, from a walk given `first`: SweepField) give
        // it as it is: the sum interpField would form.
        template <class Store, class Weights, class Mask>
        [[gnu::always_inline]] void batch(const Weights& w, Mask pass, std::uint64_t out_index, const PlaneSet& values,
                                          const BatchPos&, Store st = {}) const noexcept {
            if constexpr (requires { w.field; }) {
                const FormedField formed{w.field};
                shadeNodalFields<Store, Count>(&formed, *attrs, scale, offset, w, pass, values, out_index, st);
            } else {
                shadeNodalFields<Store, Count>(first, *attrs, scale, offset, w, pass, values, out_index, st);
            }
        }
    };
    template <int N, class Count = BufferPlanes>
    Held<N, Count> held() const noexcept {
        Held<N, Count> h;
        for (int k = 0; k < N; ++k) h.first[k] = F64x8::splat(attrs.slot[0][k]);
        h.scale = F64x8::splat(shader->scale);
        h.offset = F64x8::splat(shader->offset);
        h.attrs = &attrs;
        return h;
    }
};

// Function shaders: the builtin pattern of the mesh at the lanes'
// coordinates, one plane (mono) or three (rgb).
template <bool Rgb>
struct FuncShade {
    static constexpr bool available = true;
    FuncShaderInputs in;
    FuncShadeElement el;

    template <class Walk, class E>
    void prepare(const E& e) noexcept {
        gatherFuncShaderInputs(e.prep, Walk::nodes, e.ref.element_index, in);
        el = FuncShadeElement{&e.prep.shader.func, in.u, in.v, in.has_normals ? in.nz : nullptr};
    }
    template <class Store, class Weights>
    void batch(const Weights& w, LaneMask pass, std::uint64_t out_index, const PlaneSet& values,
               const BatchPos&) const noexcept {
        // The builtin is chosen per batch from a constant table: one
        // indirect call, no test of the kind per sample.
        funcShadeFn<Store, Weights, PlaneSet>(el.shader->builtin, Rgb)(el, w, pass, values, out_index);
    }
};

// Set when the textured kernels are linked into the library.
inline constexpr bool kTexturedKernelsBuilt = true;

// The textured kinds 1-6 (tex_mono_u8 .. tex_rgb_f64): texel storage and
// channel count by kind.
template <int Kind>
struct TexKindTraits {
    using Texel = std::conditional_t<(Kind - 1) % 3 == 0, std::uint8_t,
                                     std::conditional_t<(Kind - 1) % 3 == 1, std::uint16_t, double>>;
    static constexpr int channels = Kind >= 4 ? 3 : 1;
};

// The textured kinds. For the three-node walks of the one-channel kinds in
// the no-statistics members of the two frame buffers (Buf::filter_walks),
// pickForm picks the form of the element's filter and the shading of every
// batch runs inline in that walk (shadeLanes), from the walk's weights in
// registers: each filter has its own compiled walk. Every other walk (the
// Newton-solved ones, whose cost is the solve; the three-channel kinds,
// whose filtered paths go lane by lane; the statistics members and other
// buffers) calls the any-filter form compiled once (shadeLanesShared): the
// same values, and a raster program that compiles in bounded time.
// The fuzzing build compiles the library without the per-filter walks
// (KAVRI_FILTER_WALKS=0): they take most of its compile time, give the same
// values as the shared form, and the tests run them under the sanitizers.
#ifndef KAVRI_FILTER_WALKS
#define KAVRI_FILTER_WALKS 1
#endif
inline constexpr bool kFilterWalksBuilt = KAVRI_FILTER_WALKS != 0;

template <int Kind, int Filter = shade::kAnyFilter>
struct TexShade {
    static constexpr bool kInline = Filter != shade::kAnyFilter;
    static constexpr bool available = kTexturedKernelsBuilt;
    using Texel = typename TexKindTraits<Kind>::Texel;
    static constexpr int C = TexKindTraits<Kind>::channels;
    ElementAttrs attrs;
    shade::TexSampling<Texel> ts;

    // Only the no-statistics members of the frame's own buffers compile a
    // walk per filter; the statistics members and other buffers take the
    // filter per batch (same values, a smaller program).
    template <class E>
    static constexpr bool filterWalks() noexcept {
        using J = std::remove_reference_t<decltype(std::declval<const E&>().j)>;
        using B = std::remove_reference_t<decltype(std::declval<J&>().buf)>;
        using S = std::remove_reference_t<decltype(std::declval<J&>().stats)>;
        if constexpr (requires { B::filter_walks; })
            return kFilterWalksBuilt && B::filter_walks && S::kind == StatsKind::none;
        else
            return false;
    }

    // A bilinear element with a NaN coordinate takes the any-filter form,
    // which gives its NaN lanes their bits in a fixed order (shadeLanes).
    // The choice and the chosen form's set-up are inlined into the element
    // loop (rasterBody), as the shading without forms is: out of line they
    // were a call per element that set up its form on a stack of its own.
    template <class Walk, class E, class Run>
    [[gnu::always_inline]] static void pickForm(const E& e, Run&& run) noexcept {
        if constexpr (Walk::nodes == 3 && C == 1 && filterWalks<E>()) {
            const int f = e.prep.shader.textured.filter & 7;
            if (f != 1 || !nanCoordinate<Walk>(e)) {
                [&]<int... F>(std::integer_sequence<int, F...>) __attribute__((always_inline)) {
                    ((f == F ? run(std::type_identity<TexShade<Kind, F>>{}) : void()), ...);
                }(std::make_integer_sequence<int, 8>{});
                return;
            }
        }
        run(std::type_identity<TexShade>{});
    }

    // Whether one of the element's six node coordinates (u and v of three
    // nodes) is NaN: two overlapping runs of four, in one comparison.
    template <class Walk, class E>
    static bool nanCoordinate(const E& e) noexcept {
        static_assert(Walk::nodes == 3);
        const double* uv = e.prep.shader.textured.elem_uvs.data + e.ref.element_index * 6;
        return anyNaN(F64x8{*reinterpret_cast<const V4dU*>(uv), *reinterpret_cast<const V4dU*>(uv + 2)});
    }

    template <class Walk, class E>
    void prepare(const E& e) noexcept {
        gatherElementAttrs(e.prep, Walk::nodes, e.ref.element_index, 2, attrs);
        ts = shade::TexSampling<Texel>::of(e.prep.shader.textured);
        if constexpr (kDefersPairs && Walk::nodes == 3) {
            for (int k = 0; k < 3; ++k) {
                pending.u[k] = pairSplat(attrs.slot[0][k]);
                pending.v[k] = pairSplat(attrs.slot[1][k]);
            }
            pending.cols_m1 = pairSplat(ts.cols_m1);
            pending.rows_m1 = pairSplat(ts.rows_m1);
            pending.scale = pairSplat(ts.scale);
            pending.offset = pairSplat(ts.offset);
            if constexpr (kPairWindows)
                pending.columns.fixed = shade::PairColumns::ofElement(ts, attrs.slot[0], pending.columns.at);
        }
    }

    // The stores of a batch through Store, or through the store object st
    // where it carries a layout (RowPairStore).
    template <class Store, class Mask>
    void store(const F64x8 (&s)[C], Mask pass, std::uint64_t out_index, const PlaneSet& values,
               Store st = {}) const noexcept {
        for (int c = 0; c < C; ++c) st.store(values.plane(std::uint64_t(c)) + out_index, s[c], pass);
    }

    // Three-node triangles: perspective-correct, with the walk's node
    // reciprocal depths and lane depths. pass: a LaneMask, or the same
    // lanes as an M64x8 (which the stores take as it is); st: the store
    // object of a walk whose batches are two rows of four lanes (each lane
    // is sampled at its own position, whatever row it lies in).
    template <class Store, class Mask>
    [[gnu::always_inline]] void batch(const Tri3Weights& w, Mask pass, std::uint64_t out_index,
                                      const PlaneSet& values, const BatchPos&, Store st = {}) const noexcept {
        LaneMask bits;
        if constexpr (std::is_same_v<Mask, LaneMask>) bits = pass;
        else bits = pass.laneMask();
        F64x8 s[C];
        if constexpr (kInline)
            shadeLanes<shade::Perspective3, Texel, C, Filter>(ts, attrs, w.b, w.q, w.inv_W, bits, s);
        else
            shadeLanesShared<shade::Perspective3, Texel, C>(ts, attrs, w.b, w.q, w.inv_W, bits, s);
        store<Store>(s, pass, out_index, values, st);
    }

    // The walks of row pairs (Tri3Walk::pairedRows) of the per-filter
    // forms with integer texels (whose NaN lanes need no second pass) sample
    // a pair's batches after its last group: pairBatch keeps each batch's
    // positions, passing lanes and stores, endPair samples and stores them
    // in the order they came. Each batch reads only its own positions and
    // writes only its own samples, which no other batch of the element
    // writes, so the values are those of batch; the positions of the next
    // batches do not wait on the texel reads of the ones before.
    static constexpr bool kDefersPairs = kInline && !std::is_same_v<Texel, double>;
    static constexpr int kPairBatches = 8;  // groups of four columns of a box of kPairedRowsMaxColumns
    // Bilinear 8-bit pairs read their texels through windows shared by the
    // pair (shade::PairWindows), every batch of the pair included.
    static constexpr bool kPairWindows = Filter == 1 && tex::kByteWindowTexels<Texel>;
    // Those pairs on AVX-512 builds form, keep and sample each batch's
    // positions with the eight lanes in one 512-bit register (V8d): the
    // same products, sums and quotient lane by lane.
    static constexpr bool kPairLanes8 = kPairWindows && shade::PairWindows::kEightLanes;
    using PairVec = std::conditional_t<kPairLanes8, V8d, F64x8>;
    static PairVec pairSplat(double v) noexcept {
        if constexpr (kPairLanes8) return V8d{v, v, v, v, v, v, v, v};
        else return F64x8::splat(v);
    }
    struct PairBatch {
        PairVec x, y;
        double* out;
        std::uint64_t next_row;
        unsigned bits;
    };
    // Bilinear 8-bit pairs: the windows' columns fixed for the element
    // where its texel span allows (shade::PairColumns::ofElement).
    struct ElementColumns {
        shade::PairColumns at;
        bool fixed = false;
    };
    struct NoElementColumns {};
    // The batches of the pair, and the element's constants of the pair
    // walk in every lane (read as operands, not broadcast per batch): the
    // nodes' u and v, the texture's width and height minus 1, the value
    // mapping, and for bilinear 8-bit pairs the windows' columns.
    struct PairBatches {
        PairBatch at[kPairBatches];
        int count = 0;
        PairVec u[3], v[3];
        PairVec cols_m1, rows_m1, scale, offset;
        [[no_unique_address]] std::conditional_t<kPairWindows, ElementColumns, NoElementColumns> columns;
    };
    struct NoPairBatches {};
    [[no_unique_address]] std::conditional_t<kDefersPairs, PairBatches, NoPairBatches> pending;

    // The walk's weights g with the element's node reciprocal depths q.
    template <class Store>
    [[gnu::always_inline]] void pairBatch(const Tri3Weights& g, const F64x8* q, M64x8 pass, std::uint64_t out_index,
                                          const PlaneSet& values, const Store& st) noexcept {
        static_assert(kDefersPairs && C == 1);
        PairBatch& b = pending.at[pending.count++];
        b.bits = pass.laneMask().bits;
        // The positions formed in registers and stored once (a batch with
        // dead lanes is filled before the store, not after it). The pair
        // windows need no fill: they read the live lanes only.
        if constexpr (kPairLanes8) {
            // The node reciprocal depths are the same in every lane (one a
            // node, Tri3Weights::q): one broadcast each; the lane depths
            // 1 / W, the walk's quotient, here on the eight lanes at once.
            const V8d w8[3] = {tex::joinHalves(g.b[0]), tex::joinHalves(g.b[1]), tex::joinHalves(g.b[2])};
            const V8d q8[3] = {pairSplat(q[0].lo[0]), pairSplat(q[1].lo[0]), pairSplat(q[2].lo[0])};
            const V8d inv_W = pairSplat(1.0) / tex::joinHalves(g.W);
            V8d u, v;
            shade::Perspective3::splatCoords(w8, q8, inv_W, pending.u, pending.v, u, v);
            b.x = u * pending.cols_m1;
            b.y = v * pending.rows_m1;
        } else {
            F64x8 u, v, x, y;
            shade::Perspective3::splatCoords(g.b, q, g.inv_W, pending.u, pending.v, u, v);
            if constexpr (kPairWindows) {
                x = u * pending.cols_m1;
                y = v * pending.rows_m1;
            } else {
                shade::texelPositions(u, v, pending.cols_m1, pending.rows_m1, LaneMask{std::uint8_t(b.bits)}, x,
                                      y);
            }
            b.x = x;
            b.y = y;
        }
        b.out = values.plane(0) + out_index;
        b.next_row = st.next_row;
    }
    // Bilinear 8-bit pairs take the texels of each batch they can from
    // windows shared by the pair (shade::PairWindows), and sample the other
    // batches after them (each batch writes only its own samples, so the
    // order of the batches does not matter).
    template <class Store>
    [[gnu::always_inline]] void endPair() noexcept {
        const int n = pending.count;
        pending.count = 0;
        // The pair windows' forms take the value mapping from locals, which
        // the stores below cannot change (the shading's own copy they may,
        // to the compiler), and a batch's live lanes as a vector mask from
        // their bits, one table load a half; the other forms keep both where
        // they were (their sampling needs the registers).
        [[maybe_unused]] const PairVec scale = pending.scale, offset = pending.offset;
        auto put = [&](const PairBatch& b, const PairVec& sample) __attribute__((always_inline)) {
            const Store st{b.next_row, (b.bits & 15u) != 0, (b.bits >> 4) != 0};
            if constexpr (kPairLanes8) {
                st.store(b.out, tex::splitHalves(sample * scale + offset), shade::liveLaneMask(b.bits));
            } else if constexpr (kPairWindows) {
                F64x8 s[1] = {sample};
                shade::mappedLanes(scale, offset, s);
                st.store(b.out, s[0], shade::liveLaneMask(b.bits));
            } else {
                F64x8 s[1] = {sample};
                shade::mappedLanes(pending.scale, pending.offset, s);
                st.store(b.out, s[0], M64x8::fromLaneMask(LaneMask{std::uint8_t(b.bits)}));
            }
        };
        auto sample = [&](const PairBatch& b) __attribute__((always_inline)) {
            const LaneMask bits{std::uint8_t(b.bits)};
            F64x8 s[1];
            shade::sampledLanes<shade::Perspective3::kTexelOrder, Texel, 1, Filter>(ts, tex::asHalves(b.x),
                                                                                    tex::asHalves(b.y), bits, s);
            if constexpr (kPairLanes8) put(b, tex::joinHalves(s[0]));
            else put(b, s[0]);
        };
        if constexpr (kPairWindows) {
            unsigned rest = 0;  // the batches left to sample, a bit each
            shade::PairWindows windows;
            const bool placed = n != 0 && (pending.columns.fixed
                                               ? windows.init(ts, pending.at[0], pending.columns.at)
                                               : windows.init(ts, pending.at[0], pending.at[n - 1]));
            if (placed) {
                for (int i = 0; i < n; ++i) {
                    const PairBatch& b = pending.at[i];
                    PairVec s;
                    if (!windows.lanes(b.x, b.y, b.bits, s)) {
                        rest |= 1u << i;
                        continue;
                    }
                    put(b, s);
                }
            } else {
                rest = (1u << n) - 1u;
            }
            for (; rest != 0; rest &= rest - 1u) sample(pending.at[__builtin_ctz(rest)]);
        } else {
            for (int i = 0; i < n; ++i) sample(pending.at[i]);
        }
    }

    template <class Store, int N>
    [[gnu::always_inline]] void batch(const ShapeWeights<N>& w, LaneMask pass, std::uint64_t out_index,
                                      const PlaneSet& values, const BatchPos&) const noexcept {
        F64x8 s[C];
        if constexpr (kInline)
            shadeLanes<shade::Affine<N>, Texel, C, Filter>(ts, attrs, w.n, nullptr, F64x8::splat(1.0), pass, s);
        else
            shadeLanesShared<shade::Affine<N>, Texel, C>(ts, attrs, w.n, nullptr, F64x8::splat(1.0), pass, s);
        store<Store>(s, pass, out_index, values);
    }
};

// A shading kind that is not available yet.
struct NoShade {
    static constexpr bool available = false;
    template <class Walk, class E>
    void prepare(const E&) noexcept {}
    template <class Store, class Weights>
    void batch(const Weights&, LaneMask, std::uint64_t, const PlaneSet&, const BatchPos&) const noexcept {}
};

// Shader kind value -> shading.
template <int Kind>
struct ShadeOf {
    using type = NoShade;
};
template <int Kind>
    requires(Kind >= 1 && Kind <= 6)
struct ShadeOf<Kind> {
    using type = TexShade<Kind>;
};
template <>
struct ShadeOf<0> {
    using type = NodalShade;
};
template <>
struct ShadeOf<7> {
    using type = FuncShade<false>;
};
template <>
struct ShadeOf<8> {
    using type = FuncShade<true>;
};

}  // namespace kavri
