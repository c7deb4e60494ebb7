#include "geometry/mesh_geometry.h"

#include <cassert>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>

#include "core/batch.h"
#include "core/platform_thread.h"
#include "element/element_traits.h"
#include "geometry/element_cull.h"
#include "geometry/blocks.h"
#include "geometry/element_normals.h"

namespace kavri {

namespace {

// Working arrays of one step, given back to their allocator when the step
// ends (a frame arena keeps them until the frame is released, and later
// frames reuse its pages).
template <class T>
struct Scratch {
    Allocator* a = nullptr;
    T* data = nullptr;
    std::uint64_t count = 0;
    Err alloc(Allocator& from, std::uint64_t n) noexcept {
        a = &from;
        count = n;
        return allocArray(from, n, &data);
    }
    ~Scratch() {
        if (a) freeArray(*a, data, count);
    }
};

std::uint64_t elapsed(std::int64_t t0, std::int64_t t1) noexcept {
    return static_cast<std::uint64_t>(t1) - static_cast<std::uint64_t>(t0);
}

// What the cull pass writes per visible element: its element index, box,
// float box (cameras with a lens model), `row` node values and, for
// nodal-field meshes, `field_row` field values.
struct VisibleArrays {
    std::uint64_t* vis = nullptr;
    ElementBox* boxes = nullptr;
    ElementFloatBox* fboxes = nullptr;
    double* ec = nullptr;
    double* fields = nullptr;
    Err alloc(Allocator& a, std::uint64_t n, std::uint64_t row, bool with_fboxes, std::uint64_t field_row) noexcept {
        std::uint64_t values = 0, field_values = 0;
        if (mulOverflow(n, row, &values) || mulOverflow(n, field_row, &field_values)) return Err::OutOfMemory;
        KAVRI_TRY(allocArray(a, n, &vis));
        KAVRI_TRY(allocArray(a, n, &boxes));
        if (with_fboxes) KAVRI_TRY(allocArray(a, n, &fboxes));
        if (field_row > 0) KAVRI_TRY(allocArray(a, field_values, &fields));
        return allocArray(a, values, &ec);
    }
};

// Node values of one element: x, y and d rows in node order, and the field
// row where the positions carry the field.
template <int N>
struct ElementNodes {
    double x[N], y[N], d[N], f[N];
};

template <int N>
inline void readNodes(const NodeMatrix& pos, bool with_field, const std::uint64_t* conn, ElementNodes<N>& n) noexcept {
    for (int k = 0; k < N; ++k) {
        const double* p = pos.data + conn[k] * pos.stride;
        n.x[k] = p[0];
        n.y[k] = p[1];
        n.d[k] = p[2];
        if (with_field) n.f[k] = p[3];
    }
}

// Asks for the node rows of eight three-node triangles.
[[gnu::always_inline]] inline void prefetchTri3x8(const double* rows4, const std::uint64_t* conn) noexcept {
#pragma GCC unroll 24
    for (int k = 0; k < 24; ++k) __builtin_prefetch(rows4 + conn[k] * 4);
}

// Eight three-node triangles from their connectivity rows `conn` and the
// positions' rows of four: the lanes' vertex values x[k], y[k], d[k], all
// from one load of each node, and in `nan` the lanes of the four-element
// halves whose nodes' fourth values (the field, where the positions carry
// it) hold a NaN, added to what it holds.
[[gnu::always_inline]] inline void gatherTri3x8(const double* rows4, const std::uint64_t* conn, F64x8 (&x)[3],
                                                F64x8 (&y)[3], F64x8 (&d)[3], V4i& nan) noexcept {
#pragma GCC unroll 2
    for (int h = 0; h < 2; ++h) {
        V4d r[4][3];
#pragma GCC unroll 4
        for (int l = 0; l < 4; ++l) {
            const int e = 4 * h + l;
            const std::uint64_t* c = conn + 3 * e;
#pragma GCC unroll 3
            for (int k = 0; k < 3; ++k) r[l][k] = *reinterpret_cast<const V4d*>(rows4 + c[k] * 4);
        }
#pragma GCC unroll 3
        for (int k = 0; k < 3; ++k) {
            V4d t[4];
            transpose4(r[0][k], r[1][k], r[2][k], r[3][k], t);
            (h == 0 ? x[k].lo : x[k].hi) = t[0];
            (h == 0 ? y[k].lo : y[k].hi) = t[1];
            (h == 0 ? d[k].lo : d[k].hi) = t[2];
            nan |= t[3] != t[3];  // the four elements' field values of node k
        }
    }
}

// The list entries and boxes of eight visible elements from their lanes'
// sides: entries first, first + 1, ... at vis, boxes at out, stored four
// records of the entries and two vectors of the boxes at a time.
static_assert(sizeof(ElementBox) == 16 && offsetof(ElementBox, x0) == 0 && offsetof(ElementBox, x1) == 4 &&
              offsetof(ElementBox, y0) == 8 && offsetof(ElementBox, y1) == 12);
[[gnu::always_inline]] inline void storeVisible8(std::uint64_t first, const Tri3CullX8& r, std::uint64_t* vis,
                                                 ElementBox* out) noexcept {
    typedef std::uint64_t U4 __attribute__((vector_size(32)));
    const U4 step = {0, 1, 2, 3};
    const U4 low = {0xffffffffu, 0xffffffffu, 0xffffffffu, 0xffffffffu};
    const U4 x0[2] = {U4(r.x0.lo), U4(r.x0.hi)}, x1[2] = {U4(r.x1.lo), U4(r.x1.hi)};
    const U4 y0[2] = {U4(r.y0.lo), U4(r.y0.hi)}, y1[2] = {U4(r.y1.lo), U4(r.y1.hi)};
#pragma GCC unroll 2
    for (int h = 0; h < 2; ++h) {
        const U4 offsets = step + std::uint64_t(4 * h);
        const U4 ev = U4{first, first, first, first} + offsets;
        __builtin_memcpy(vis + 4 * h, &ev, sizeof ev);
        // Per box x0 | x1 and y0 | y1 as two 32-bit halves of a 64-bit
        // word (the lower first, as the record lays them out).
        const U4 X = (x0[h] & low) | (x1[h] << 32);
        const U4 Y = (y0[h] & low) | (y1[h] << 32);
        const U4 v0 = __builtin_shufflevector(X, Y, 0, 4, 1, 5);  // X0 Y0 X1 Y1
        const U4 v1 = __builtin_shufflevector(X, Y, 2, 6, 3, 7);  // X2 Y2 X3 Y3
        auto* o = reinterpret_cast<unsigned char*>(out + 4 * h);
        __builtin_memcpy(o, &v0, sizeof v0);
        __builtin_memcpy(o + 32, &v1, sizeof v1);
    }
}

// Rows r of every node of each visible element, from a node array
// [nodes, 3]: out[i, r, j] = nodes[conn[e][j], r].
template <int N>
Err gatherCoords(WorkerPool pool, const double* nodes, const Array2DRec<std::uint64_t>& conn,
                 const std::uint64_t* vis, std::uint64_t V, NdArray& out) noexcept {
    if (V == 0) return Err::Ok;
    return forEachRange(pool, V, [&](std::uint64_t a, std::uint64_t b) {
        for (std::uint64_t i = a; i < b; ++i) {
            const std::uint64_t* c = conn.data + vis[i] * N;
            double* o = out.data + i * (3 * N);
            for (int j = 0; j < N; ++j) {
                const double* p = nodes + c[j] * 3;
                o[j] = p[0];
                o[N + j] = p[1];
                o[2 * N + j] = p[2];
            }
        }
    });
}

// The whole [rows, npe] plane of source row e copied to output row i.
Err gatherRows(WorkerPool pool, const NdArray& src, const std::uint64_t* vis, std::uint64_t V, NdArray& out) noexcept {
    if (V == 0) return Err::Ok;
    const std::uint64_t block = src.shape[1] * src.shape[2];
    return forEachRange(pool, V, [&](std::uint64_t a, std::uint64_t b) {
        for (std::uint64_t i = a; i < b; ++i)
            std::memcpy(out.data + i * block, src.data + vis[i] * block, block * sizeof(double));
    });
}

// An element's field row (its N node values of one field) that holds a NaN
// keeps its first NaN and has its other values set to 0, so that every
// sub-pixel of the element takes that NaN (quieted) whatever the order of
// the interpolation's operands: where two NaNs meet in a sum the processor
// returns the first operand's, and which comes first is the compiler's
// choice, different between instruction sets. The other planes of a row
// are not changed where they hold no NaN. Rows of count * N values at p.
template <int N>
[[gnu::cold, gnu::noinline]] void firstNaNOfRows(double* p, std::uint64_t count) noexcept {
    for (std::uint64_t r = 0; r < count; ++r, p += N) {
        int first = 0;
        while (first < N && p[first] == p[first]) ++first;
        if (first == N) continue;
        for (int j = 0; j < N; ++j)
            if (j != first) p[j] = 0.0;
    }
}

// `count` field rows of N values from p, each row with a NaN as
// firstNaNOfRows leaves it.
template <int N>
void settleNaNRows(double* p, std::uint64_t count) noexcept {
    if (mayHoldNaN(p, count * N)) [[unlikely]]
        firstNaNOfRows<N>(p, count);
}

// Field rows [F, N] of the list entries [first, end) of `vis` for `frame`
// (clamped to the last frame), into rows first .. end - 1 of `out`
// [*, F, N], contiguous; a row with a NaN as firstNaNOfRows leaves it.
template <int N>
void gatherFieldRows(const MeshView& mesh, std::uint64_t frame, const std::uint64_t* vis, std::uint64_t first,
                     std::uint64_t end, double* out) noexcept {
    const NdArrayT<const double>& nf = mesh.nodal_fields;
    const std::uint64_t f = frame < nf.shape[0] - 1 ? frame : nf.shape[0] - 1;
    const std::uint64_t F = nf.shape[2];
    const std::uint64_t s1 = nf.strides[1], s2 = nf.strides[2];
    const double* base = nf.data + f * nf.strides[0];
    const std::uint64_t* conn = mesh.connectivity.data;
    if (F == 1) {  // one field: a row of N values per element
        for (std::uint64_t i = first; i < end; ++i) {
            const std::uint64_t* c = conn + vis[i] * N;
            double* o = out + i * N;
            for (int j = 0; j < N; ++j) o[j] = base[c[j] * s1];
        }
    } else {
        for (std::uint64_t i = first; i < end; ++i) {
            const std::uint64_t* c = conn + vis[i] * N;
            const double* node[N];
            for (int j = 0; j < N; ++j) node[j] = base + c[j] * s1;
            double* o = out + i * (F * N);
            for (std::uint64_t k = 0; k < F; ++k, o += N)
                for (int j = 0; j < N; ++j) o[j] = node[j][k * s2];
        }
    }
    settleNaNRows<N>(out + first * (F * N), (end - first) * F);
}

// Node normals of the visible elements. Nodal normals add the unnormalised
// normals of every element (culled ones too) at each node in element order,
// whatever the worker count: the per-element contributions are made in
// parallel, the sums in one pass.
template <class E>
Err computeNormals(Allocator& a, WorkerPool pool, NormalType type, const NodeMatrix& pos, const MeshView& mesh,
                   const std::uint64_t* vis, std::uint64_t V, ElementNormals* out) noexcept {
    constexpr int N = E::kNodes;
    *out = ElementNormals{};
    const std::uint8_t t = static_cast<std::uint8_t>(type) & 3u;
    if (t == static_cast<std::uint8_t>(NormalType::none)) return Err::Ok;
    KAVRI_TRY(createNdArray(a, {V, 3, static_cast<std::uint64_t>(N)}, &out->normals));
    std::uint64_t* rows = nullptr;
    KAVRI_TRY(allocArray(a, V, &rows));
    for (std::uint64_t v = 0; v < V; ++v) rows[v] = v;
    out->normal_rows = rows;
    out->normal_row_count = V;
    double* nd = out->normals.data;
    const std::uint64_t* conn = mesh.connectivity.data;
    auto nodePointers = [&](std::uint64_t e, const double* (&p)[N]) {
        for (int j = 0; j < N; ++j) p[j] = pos.data + conn[e * N + j] * pos.stride;
    };
    auto store = [&](std::uint64_t v, int j, Vec3 n) {
        nd[(v * 3 + 0) * N + j] = n.x;
        nd[(v * 3 + 1) * N + j] = n.y;
        nd[(v * 3 + 2) * N + j] = n.z;
    };
    if (t == static_cast<std::uint8_t>(NormalType::element)) {
        if (V > 0)
            KAVRI_TRY(forEachRange(pool, V, [&](std::uint64_t b, std::uint64_t end) {
                for (std::uint64_t v = b; v < end; ++v) {
                    const double* p[N];
                    nodePointers(vis[v], p);
                    for (int j = 0; j < N; ++j) store(v, j, normalised(tangentNormal<E>(p, j)));
                }
            }));
    } else {
        const std::uint64_t E_count = mesh.elementCount();
        std::uint64_t s = 0, contrib_count = 0;
        if (mulOverflow(mesh.nodeCount(), 3, &s) || mulOverflow(E_count, 3 * N, &contrib_count))
            return Err::OutOfMemory;
        Scratch<double> sums, contrib;
        KAVRI_TRY(sums.alloc(a, s));
        KAVRI_TRY(contrib.alloc(a, contrib_count));
        for (std::uint64_t k = 0; k < s; ++k) sums.data[k] = 0;
        if (E_count > 0) {
            double* cd = contrib.data;
            KAVRI_TRY(forEachRange(pool, E_count, [&](std::uint64_t b, std::uint64_t end) {
                for (std::uint64_t e = b; e < end; ++e) {
                    const double* p[N];
                    nodePointers(e, p);
                    for (int j = 0; j < N; ++j) {
                        const Vec3 n = tangentNormal<E>(p, j);
                        double* o = cd + (e * N + static_cast<std::uint64_t>(j)) * 3;
                        o[0] = n.x, o[1] = n.y, o[2] = n.z;
                    }
                }
            }));
            for (std::uint64_t e = 0; e < E_count; ++e)
                for (int j = 0; j < N; ++j) {
                    const std::uint64_t g = conn[e * N + j];
                    assert(g < mesh.nodeCount());
                    const double* o = cd + (e * N + static_cast<std::uint64_t>(j)) * 3;
                    sums.data[3 * g] += o[0];
                    sums.data[3 * g + 1] += o[1];
                    sums.data[3 * g + 2] += o[2];
                }
        }
        if (V > 0) {
            const double* sd = sums.data;
            KAVRI_TRY(forEachRange(pool, V, [&](std::uint64_t b, std::uint64_t end) {
                for (std::uint64_t v = b; v < end; ++v)
                    for (int j = 0; j < N; ++j) {
                        const double* q = sd + 3 * conn[vis[v] * N + j];
                        store(v, j, normalised(Vec3{q[0], q[1], q[2]}));
                    }
            }));
        }
    }
    out->has_normals = 1;
    return Err::Ok;
}

OptionalBits bitsOf(const ValueMapping& m) noexcept { return OptionalBits{m.bits, m.bits_present ? std::uint8_t{1} : std::uint8_t{0}}; }

template <class E>
Err buildShaderRecord(Allocator& a, WorkerPool pool, const MeshGeometryArgs& args, const NodeArrays& nodes,
                      MeshPrep& prep) noexcept {
    constexpr int N = E::kNodes;
    constexpr std::uint64_t npe = N;
    const RenderMesh& rm = *args.mesh;
    const MeshView& mesh = rm.view;
    const std::uint64_t* vis = nodes.visible_elements;
    const std::uint64_t V = nodes.visible_count;
    const ValueMapping& vm = mesh.mapping;
    const double bounds[2] = {vm.scale_min, vm.scale_max};
    ShaderRecord& rec = prep.shader;
    rec = ShaderRecord{};
    if (mesh.shader_kind == ShaderKind::nodal_fields) {
        NodalFieldShader& s = rec.nodal;
        s = NodalFieldShader{};
        // The field rows were gathered by the cull pass (none where the
        // walks read the field from the node rows).
        if (!prep.field_in_node_rows)
            KAVRI_TRY(makeNdView<double>(nodes.element_fields, {V, mesh.nodal_fields.shape[2], npe}, &s.values));
        const ValueMap m = nodalValueMap(vm, args.field_scale);
        s.scale = m.scale;
        s.offset = m.offset;
        KAVRI_TRY(computeNormals<E>(a, pool, mesh.normal_type, nodes.positions, mesh, vis, V, &s.normals));
        s.scale_bounds[0] = bounds[0], s.scale_bounds[1] = bounds[1];
        s.scale_strategy = static_cast<std::uint8_t>(vm.scale_strategy);
        s.bits = bitsOf(vm);
        s.scale_over = static_cast<std::uint8_t>(mesh.scale_over);
        s.normal_type = static_cast<std::uint8_t>(mesh.normal_type);
    } else if (isTextureKind(mesh.shader_kind)) {
        TexturedShader& s = rec.textured;
        s = TexturedShader{};
        const ValueMap m = textureValueMap(mesh);
        s.scale = m.scale;
        s.offset = m.offset;
        KAVRI_TRY(createNdArray(a, {V, 2, npe}, &s.elem_uvs));
        if (rm.has_elem_uvs) KAVRI_TRY(gatherRows(pool, rm.elem_uvs, vis, V, s.elem_uvs));
        KAVRI_TRY(computeNormals<E>(a, pool, mesh.normal_type, nodes.positions, mesh, vis, V, &s.normals));
        switch (mesh.shader_kind) {
            case ShaderKind::tex_mono_u8:
            case ShaderKind::tex_rgb_u8: s.texture.u8 = mesh.texture_u8; break;
            case ShaderKind::tex_mono_u16:
            case ShaderKind::tex_rgb_u16: s.texture.u16 = mesh.texture_u16; break;
            default: s.texture.f64 = mesh.texture_f64; break;
        }
        s.rows = mesh.tex_height;
        s.cols = mesh.tex_width;
        s.scale_bounds[0] = bounds[0], s.scale_bounds[1] = bounds[1];
        s.scale_strategy = static_cast<std::uint8_t>(vm.scale_strategy);
        s.filter = static_cast<std::uint8_t>(mesh.tex_sample);
        s.weight_mode = static_cast<std::uint8_t>(mesh.tex_sample_mode);
        s.bits = bitsOf(vm);
        s.normal_type = static_cast<std::uint8_t>(mesh.normal_type);
    } else {
        FuncShader& s = rec.func;
        s = FuncShader{};
        const ValueMap m = funcValueMap(vm);
        s.scale = m.scale;
        s.offset = m.offset;
        switch (mesh.func_coord_mode) {
            case FuncCoordMode::uv:
                if (!rm.has_elem_uvs) return Err::MissingUVsForFuncShader;
                KAVRI_TRY(createNdArray(a, {V, 2, npe}, &s.uv_coords.array));
                KAVRI_TRY(gatherRows(pool, rm.elem_uvs, vis, V, s.uv_coords.array));
                s.uv_coords.present = 1;
                break;
            case FuncCoordMode::element_coords: break;
            case FuncCoordMode::world:
                KAVRI_TRY(createNdArray(a, {V, 3, npe}, &s.world_coords.array));
                KAVRI_TRY(gatherCoords<N>(pool, mesh.coords.data, mesh.connectivity, vis, V, s.world_coords.array));
                s.world_coords.present = 1;
                break;
            case FuncCoordMode::world_deformed:
                if (!nodes.has_world_deformed) return Err::MissingWorldDeformedCoords;
                KAVRI_TRY(createNdArray(a, {V, 3, npe}, &s.world_deformed_coords.array));
                KAVRI_TRY(gatherCoords<N>(pool, nodes.world_deformed.data, mesh.connectivity, vis, V,
                                          s.world_deformed_coords.array));
                s.world_deformed_coords.present = 1;
                break;
        }
        KAVRI_TRY(computeNormals<E>(a, pool, mesh.normal_type, nodes.positions, mesh, vis, V, &s.normals));
        const FuncParams& fp = mesh.func;
        s.scale_u = fp.common[0], s.scale_v = fp.common[1], s.offset_u = fp.common[2], s.offset_v = fp.common[3];
        s.gain = fp.common[4], s.bias = fp.common[5];
        for (int k = 0; k < 24; ++k) s.params[k] = fp.block[k];
        s.params_builtin = static_cast<std::uint8_t>(fp.builtin);
        s.scale_bounds[0] = bounds[0], s.scale_bounds[1] = bounds[1];
        s.scale_strategy = static_cast<std::uint8_t>(vm.scale_strategy);
        s.coord_mode = static_cast<std::uint8_t>(mesh.func_coord_mode);
        s.builtin = static_cast<std::uint8_t>(fp.builtin);
        s.bits = bitsOf(vm);
        s.normal_type = static_cast<std::uint8_t>(mesh.normal_type);
    }
    prep.shader_kind = static_cast<std::uint8_t>(mesh.shader_kind);
    return Err::Ok;
}

template <class E>
Err prepareTyped(Allocator& a, WorkerPool pool, const MeshGeometryArgs& args, GeometryTimers& timers,
                 MeshGeometry* out) noexcept {
    using G = GeomTraits<E>;
    constexpr int N = E::kNodes;
    constexpr std::uint64_t npe = N;
    const RenderCamera& cam = *args.camera;
    const MeshView& mesh = args.mesh->view;
    const std::uint64_t E_count = mesh.elementCount();
    NodeArrays nodes;
    KAVRI_TRY(allocNodeArrays(a, mesh, &nodes));
#ifndef NDEBUG
    // The safety checks every render runs before this (indices, shapes and
    // sizes), asserted again in debug builds.
    for (std::uint64_t i = 0; i < mesh.connectivity.count; ++i) assert(mesh.connectivity.data[i] < mesh.nodeCount());
    assert(mesh.connectivity.cols == npe || E_count == 0);
    assert(mesh.coords.cols == 3);
    assert(!mesh.has_displacement ||
           (mesh.displacement.ndim == 3 && mesh.displacement.shape[0] > 0 &&
            mesh.displacement.shape[1] == mesh.nodeCount() && mesh.displacement.shape[2] == 3));
    assert(mesh.shader_kind != ShaderKind::nodal_fields ||
           (mesh.nodal_fields.ndim == 3 && mesh.nodal_fields.shape[0] > 0 &&
            mesh.nodal_fields.shape[1] == mesh.nodeCount()));
    assert(!args.mesh->has_elem_uvs || (args.mesh->elem_uvs.shape[0] == E_count && args.mesh->elem_uvs.shape[2] == npe));
#endif

    // Coord Ops.
    const std::int64_t t0 = monoNowNs();
    MeshGeometryArgs shader_args = args;
    KAVRI_TRY(runNodeOps(pool, cam, mesh, args.frame_index, nodes,
                         args.scan_field_scale ? &shader_args.field_scale : nullptr));
    const std::int64_t t1 = monoNowNs();
    timers.coord_ops += elapsed(t0, t1);

    // Cull Ops, one pass over the elements per block: gather an element's
    // node values, cull it, and place a visible element's list entry, box
    // and node values at once, packed from the block's own first element on
    // (then the field rows of the block's visible elements).
    // The blocks' runs then sit where the visible list puts them when no
    // element is culled; otherwise they are copied to their places. Either
    // way the visible list is in ascending element order for any worker
    // count.
    const std::int64_t t2 = monoNowNs();
    const CullCamera cc = CullCamera::of(cam, args.hull_mode, args.distort_edge_spacing);
    const bool with_fboxes = cc.bounds.present;
    const NodeMatrix& pos = nodes.positions;
    const std::uint64_t* conn = mesh.connectivity.data;
    // Node values of one element; none for three-node triangles, whose
    // walks read the node rows through the element's node indices.
    constexpr std::uint64_t kRow = G::kTri3 ? 0 : 3 * npe;
    // Nodal-field meshes: each visible element's field rows, gathered by
    // the same pass once a block's visible elements are placed.
    const bool with_fields = mesh.shader_kind == ShaderKind::nodal_fields;
    const std::uint64_t kFieldRow = with_fields ? mesh.nodal_fields.shape[2] * npe : 0;
    // One field carried by the positions: the walks read it from the node
    // rows. Where the pass meets a NaN among the field's node values, each
    // visible element's field row is gathered after it instead and settled
    // as firstNaNOfRows leaves it (every sub-pixel of the element taking
    // its first NaN).
    const bool field_in_pos = with_fields && nodes.field_in_positions;
    const std::uint64_t kPlacedFieldRow = field_in_pos ? 0 : kFieldRow;
    VisibleArrays placed;
    KAVRI_TRY(placed.alloc(a, E_count, kRow, with_fboxes, kPlacedFieldRow));
    std::uint64_t* vis = placed.vis;
    ElementBox* boxes = placed.boxes;
    ElementFloatBox* fboxes = placed.fboxes;
    double* ec = placed.ec;
    double* fields = placed.fields;
    const Blocks blocks = blocksOf(E_count);
    const std::uint64_t parts = blocks.n;
    std::uint64_t* part_counts = nullptr;
    KAVRI_TRY(allocZeroed(a, parts, &part_counts));
    std::uint8_t* part_nans = nullptr;  // a block met a NaN field value
    if (field_in_pos) KAVRI_TRY(allocZeroed(a, parts, &part_nans));
    // Three-node triangles through a camera without a lens: eight at a time.
    const bool tri3_lanes = G::kTri3 && !with_fboxes && !cc.lens.active;
    KAVRI_TRY(forEachBlock(pool, blocks, [&](std::uint64_t p, std::uint64_t b, std::uint64_t end) {
        std::uint64_t i = b;  // next place of the block's run
        std::uint64_t e = b;
        bool nan = false;
        if constexpr (G::kTri3) {
            V4i nan_lanes = {0, 0, 0, 0};
            const double* const rows4 = pos.data;  // rows of four, 32-byte aligned
            for (; tri3_lanes && e + 8 <= end; e += 8) {
                // The node rows of the eight elements two batches on, asked
                // for now: a fine mesh's positions outgrow the second-level
                // cache, and its elements' nodes lie far apart in the array,
                // so each read would otherwise wait for memory.
                if (e + 24 <= end) prefetchTri3x8(rows4, conn + (e + 16) * 3);
                F64x8 x[3], y[3], d[3];  // the lanes' x0 x1 x2, y0 y1 y2 and d0 d1 d2
                gatherTri3x8(rows4, conn + e * 3, x, y, d, nan_lanes);
                const Tri3CullX8 r = cullTri3x8(cc, x, y, d);
                if (r.visible.all()) {
                    storeVisible8(e, r, vis + i, boxes + i);
                    i += 8;
                    continue;
                }
                alignas(32) std::int64_t bx0[8], bx1[8], by0[8], by1[8];
                __builtin_memcpy(bx0, &r.x0, sizeof bx0);
                __builtin_memcpy(bx1, &r.x1, sizeof bx1);
                __builtin_memcpy(by0, &r.y0, sizeof by0);
                __builtin_memcpy(by1, &r.y1, sizeof by1);
                // Some culled: the visible elements in lane order.
                for (unsigned m = r.visible.bits; m != 0; m &= m - 1) {
                    const int l = __builtin_ctz(m);
                    vis[i] = e + static_cast<std::uint64_t>(l);
                    boxes[i] = ElementBox{static_cast<std::int32_t>(bx0[l]), static_cast<std::int32_t>(bx1[l]),
                                          static_cast<std::int32_t>(by0[l]), static_cast<std::int32_t>(by1[l])};
                    ++i;
                }
            }
            nan = (nan_lanes[0] | nan_lanes[1] | nan_lanes[2] | nan_lanes[3]) != 0;
        }
        for (; e < end; ++e) {
            ElementNodes<N> n;
            readNodes<N>(pos, field_in_pos, conn + e * npe, n);
            const ElementCull r = cullElement<E>(cc, n.x, n.y, n.d);
            if (!r.visible) continue;
            vis[i] = e;
            boxes[i] = ElementBox{r.x0, r.x1, r.y0, r.y1};
            if (with_fboxes) fboxes[i] = ElementFloatBox{r.fx0, r.fx1, r.fy0, r.fy1};
            if constexpr (kRow > 0) {
                double* o = ec + i * kRow;
                for (int j = 0; j < N; ++j) {
                    o[j] = n.x[j];
                    o[N + j] = n.y[j];
                    o[2 * N + j] = n.d[j];
                }
            }
            if (field_in_pos)
                for (int j = 0; j < N; ++j) nan |= n.f[j] != n.f[j];
            ++i;
        }
        if (field_in_pos)
            part_nans[p] = nan;
        else if (with_fields)
            gatherFieldRows<N>(mesh, args.frame_index, vis, b, i, fields);
        part_counts[p] = i - b;
    }));
    std::uint64_t V = 0;
    for (std::uint64_t p = 0; p < parts; ++p) V += part_counts[p];
    // Three-node triangles: the node indices of each visible element, the
    // connectivity itself where no element was culled.
    const std::uint64_t* elem_nodes = conn;
    if (V != E_count) {
        // Some element was culled: every block's run moves to its offset in
        // the visible list, into arrays of the list's length.
        std::uint64_t* part_offsets = nullptr;
        KAVRI_TRY(allocArray(a, parts, &part_offsets));
        for (std::uint64_t p = 0, o = 0; p < parts; ++p) {
            part_offsets[p] = o;
            o += part_counts[p];
        }
        VisibleArrays listed;
        KAVRI_TRY(listed.alloc(a, V, kRow, with_fboxes, kPlacedFieldRow));
        std::uint64_t* nodes_v = nullptr;
        if constexpr (G::kTri3) {
            KAVRI_TRY(allocArray(a, V * npe, &nodes_v));
            elem_nodes = nodes_v;
        }
        std::uint64_t* const vis_v = listed.vis;
        ElementBox* const boxes_v = listed.boxes;
        ElementFloatBox* const fboxes_v = listed.fboxes;
        double* const ec_v = listed.ec;
        double* const fields_v = listed.fields;
        KAVRI_TRY(forEachBlock(pool, blocks, [&](std::uint64_t p, std::uint64_t b, std::uint64_t) {
            const std::uint64_t n = part_counts[p], o = part_offsets[p];
            if (n == 0) return;
            std::memcpy(vis_v + o, vis + b, n * sizeof *vis);
            std::memcpy(boxes_v + o, boxes + b, n * sizeof *boxes);
            if (with_fboxes) std::memcpy(fboxes_v + o, fboxes + b, n * sizeof *fboxes);
            if constexpr (kRow > 0) std::memcpy(ec_v + o * kRow, ec + b * kRow, n * kRow * sizeof *ec);
            if constexpr (G::kTri3)
                for (std::uint64_t j = 0; j < n; ++j)
                    std::memcpy(nodes_v + (o + j) * npe, conn + vis[b + j] * npe, npe * sizeof *conn);
            if (kPlacedFieldRow > 0)
                std::memcpy(fields_v + o * kPlacedFieldRow, fields + b * kPlacedFieldRow,
                            n * kPlacedFieldRow * sizeof *fields);
        }));
        vis = vis_v;
        boxes = boxes_v;
        fboxes = fboxes_v;
        ec = ec_v;
        fields = fields_v;
    }
    MeshPrep& prep = out->prep;
    prep = MeshPrep{};
    prep.mesh_type = static_cast<std::uint8_t>(mesh.mesh_type);
    if constexpr (G::kTri3) {
        prep.node_rows = pos.data;
        prep.elem_nodes = V > 0 ? elem_nodes : nullptr;
        if (field_in_pos && V > 0) {
            bool nan = false;
            for (std::uint64_t p = 0; p < parts; ++p) nan |= part_nans[p] != 0;
            if (!nan) {
                prep.field_in_node_rows = 1;
            } else {
                KAVRI_TRY(allocArray(a, V * npe, &fields));
                KAVRI_TRY(forEachRange(pool, V, [&](std::uint64_t b, std::uint64_t end) {
                    for (std::uint64_t i = b; i < end; ++i)
                        for (std::uint64_t j = 0; j < npe; ++j)
                            fields[i * npe + j] = pos.data[elem_nodes[i * npe + j] * 4 + 3];
                    settleNaNRows<N>(fields + b * npe, end - b);
                }));
            }
        }
    } else {
        KAVRI_TRY(makeNdView<double>(ec, {V, 3, npe}, &prep.elem_coords));
    }
    nodes.visible_elements = vis;
    nodes.element_boxes = boxes;
    nodes.element_fboxes = fboxes;
    nodes.visible_count = V;
    nodes.element_fields = fields;
    const std::int64_t t3 = monoNowNs();
    timers.cull_ops += elapsed(t2, t3);

    // Prep Hulls Shaders.
    const std::int64_t t4 = monoNowNs();
    MeshPrepExtra extra;
    if constexpr (G::kHullPoints > 0) {
        if (cc.hull_mode != HullMode::node_box) {
            constexpr int K = G::kHullPoints;
            KAVRI_TRY(createNdArray(a, {V, 2, static_cast<std::uint64_t>(K)}, &extra.element_hulls));
            extra.present = 1;
            if (V > 0) {
                const double* ec = prep.elem_coords.data;
                double* hd = extra.element_hulls.data;
                KAVRI_TRY(forEachRange(pool, V, [&](std::uint64_t b, std::uint64_t end) {
                    for (std::uint64_t i = b; i < end; ++i) {
                        const double* x = ec + i * 3 * npe;
                        double px[N], py[N];
                        for (int k = 0; k < N; ++k) {
                            px[k] = cc.half_width + x[k] / x[2 * N + k];
                            py[k] = cc.half_height + x[N + k] / x[2 * N + k];
                        }
                        cull::hullPolygon<E>(px, py, cc.hull_mode, hd + i * 2 * K, hd + i * 2 * K + K);
                    }
                }));
            }
        }
    }
    nodes.element_hulls = extra.element_hulls;
    nodes.has_hulls = extra.present != 0;
    KAVRI_TRY(buildShaderRecord<E>(a, pool, shader_args, nodes, prep));
    const std::int64_t t5 = monoNowNs();
    timers.prep_hulls_shaders += elapsed(t4, t5);

    // Remap Inds: nothing left to do, the cull pass places every box at its
    // element's position in the visible list.
    const std::int64_t t6 = monoNowNs();
    const std::int64_t t7 = monoNowNs();
    timers.remap_inds += elapsed(t6, t7);

    out->element_boxes = boxes;
    out->element_fboxes = fboxes;
    out->visible_count = V;
    out->element_count = E_count;
    out->extra = extra;
    out->node_arrays = nodes;
    return Err::Ok;
}

// The bit depth folded into a mapping that is not raw: m = 2^d - 1 as the
// complement of the all-ones word shifted left by d (mod 32).
ValueMap withBits(const ValueMapping& m, ValueMap v) noexcept {
    if (!m.bits_present || m.scale_strategy == ScaleStrategy::raw) return v;
    const std::uint32_t shifted = 0xFFFFFFFFu << (m.bits % 32u);
    const double f = static_cast<double>(static_cast<std::int32_t>(~shifted));
    return ValueMap{v.scale * f, v.offset * f};
}

ValueMap mapFromRange(const ValueMapping& m, double low, double range, double bound_low) noexcept {
    const double lo = m.scale_min, span = m.scale_max - m.scale_min;
    switch (m.scale_strategy) {
        case ScaleStrategy::raw: return ValueMap{1, 0};
        case ScaleStrategy::min_max: return ValueMap{1 / range, -low / range};
        case ScaleStrategy::fixed_range: return ValueMap{1 / range, -bound_low / range};
        case ScaleStrategy::min_max_to_range: return ValueMap{span / range, lo - (low * span) / range};
    }
    return ValueMap{1, 0};
}

// Low end and width of a texture's texels, NaN texels skipped; a width
// below 1e-9 becomes 1, and a texture without any finite texel maps with
// low 0 and width 1.
template <class T>
void texelRange(const NdArrayT<const T>& tex, double* low, double* range) noexcept {
    double lo = std::numeric_limits<double>::infinity(), hi = -std::numeric_limits<double>::infinity();
    bool finite = false;
    const std::uint64_t C = tex.shape[0], H = tex.shape[1], W = tex.shape[2];
    for (std::uint64_t c = 0; c < C; ++c)
        for (std::uint64_t y = 0; y < H; ++y) {
            const T* row = tex.data + c * tex.strides[0] + y * tex.strides[1];
            for (std::uint64_t x = 0; x < W; ++x) {
                const double v = static_cast<double>(row[x * tex.strides[2]]);
                if (std::isnan(v)) continue;
                finite |= std::isfinite(v);
                lo = v < lo ? v : lo;
                hi = v > hi ? v : hi;
            }
        }
    if (!finite) {
        *low = 0;
        *range = 1;
        return;
    }
    double r = hi - lo;
    if (std::fabs(r) < 1e-9) r = 1.0;
    *low = lo;
    *range = r;
}

}  // namespace

ValueMap nodalValueMap(const ValueMapping& m, const FieldScale& fs) noexcept {
    return withBits(m, mapFromRange(m, fs.offset, fs.range, fs.offset));
}

ValueMap textureValueMap(const MeshView& mesh) noexcept {
    const ValueMapping& m = mesh.mapping;
    double low = 0, range = 1;
    switch (m.scale_strategy) {
        case ScaleStrategy::raw: break;
        case ScaleStrategy::fixed_range:
            low = m.scale_min;
            range = m.scale_min < m.scale_max ? m.scale_max - m.scale_min : 1.0;
            break;
        case ScaleStrategy::min_max:
        case ScaleStrategy::min_max_to_range:
            switch (mesh.shader_kind) {
                case ShaderKind::tex_mono_u8:
                case ShaderKind::tex_rgb_u8: texelRange(mesh.texture_u8, &low, &range); break;
                case ShaderKind::tex_mono_u16:
                case ShaderKind::tex_rgb_u16: texelRange(mesh.texture_u16, &low, &range); break;
                default: texelRange(mesh.texture_f64, &low, &range); break;
            }
            break;
    }
    return withBits(m, mapFromRange(m, low, range, m.scale_min));
}

ValueMap funcValueMap(const ValueMapping& m) noexcept {
    ValueMap v{1, 0};
    if (m.scale_strategy == ScaleStrategy::min_max_to_range) v = ValueMap{m.scale_max - m.scale_min, m.scale_min};
    return withBits(m, v);
}

Err prepareMeshGeometry(Allocator& a, WorkerPool pool, const MeshGeometryArgs& args, GeometryTimers& timers,
                        MeshGeometry* out) noexcept {
    *out = MeshGeometry{};
    if (pool.worker_count == 0) pool.worker_count = 1;
    switch (args.mesh->view.mesh_type) {
        case MeshType::tri3:
        case MeshType::tri3_opt: return prepareTyped<Tri3Traits>(a, pool, args, timers, out);
        case MeshType::tri6: return prepareTyped<Tri6Traits>(a, pool, args, timers, out);
        case MeshType::quad4: return prepareTyped<Quad4Traits>(a, pool, args, timers, out);
        case MeshType::quad8: return prepareTyped<Quad8Traits>(a, pool, args, timers, out);
        case MeshType::quad9: return prepareTyped<Quad9Traits>(a, pool, args, timers, out);
    }
    return Err::InvalidMeshType;
}

}  // namespace kavri
