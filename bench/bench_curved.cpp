// Curved and straight quadrilaterals against three-node triangles on the
// plate with a hole of ../shared/bench (100 mm x 50 mm, hole radius 10 mm)
// under its reference camera (2464 x 2056 pixels of 3.45 um, 50 mm lens at
// 0.64 m looking down -z, 2 x 2 sub-pixels).
//
// The bench meshes the plate's outline itself with quadrilaterals of about
// 0.5 mm (a ring of 256 x 32 elements from the hole to a 50 mm square, whose
// inner edges follow the hole, and a block of 50 x 64 on either side), as
// quad4, quad8 and quad9, the shared triangles as tri6 (straight edges),
// and a half cylinder (radius 20 mm, 100 mm long) of
// 1 mm quad9 elements. Every element is drawn with its hull pre-test,
// corner-triangle seeds and seed reuse.
//
// BM_NewtonWalk_<mesh>/<reuse>: the Newton passes (pre-test, batched solve, sweep)
//   of every element on one core, each element over its own box and
//   sample grid; reports covered sub-pixels per second and Newton
//   iterations per batch (lane mean, and the batch's slowest lane, which
//   is what a batch costs).
// BM_RenderPlate/<mesh>/<threads>/<buffer mode>: kavriRaster of the whole
//   frame into the caller's buffer (tile-local or frame-wide sub-pixel
//   buffer), the tri3 plate of the shared files
//   next to the quadrilateral meshes, covered sub-pixels per second.
//   empty_frame: the same frame with nothing in view, the frame's fixed cost.
// BM_WriteResolve: writing the frame's sub-pixels and box-resolving them,
//   the floor under any render of the same samples.
// BM_PairedRenderPlate/<mesh>/1/0: BM_RenderPlate's one-thread tile-local
//   render of quad4, quad8, quad9 or tri6 over the tri3 plate's per covered
//   sub-pixel, the two taken in alternating pairs (<mesh>_x_tri3).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bench_pairs.h"
#include "bench_plate.h"
#include "bench_timing.h"
#include "core/platform_thread.h"
#include "kavri.h"
#include "raster/newton_passes.h"

namespace {

using namespace kavri;

constexpr std::uint32_t kPixelsX = kavri_bench::kRefPixelsX, kPixelsY = kavri_bench::kRefPixelsY,
                        kSub = kavri_bench::kRefSubSample;
constexpr double kPixelSize = kavri_bench::kRefPixelSize, kFocal = kavri_bench::kRefFocal, kCamZ = kavri_bench::kRefCamZ;
constexpr double kF = kFocal / kPixelSize;  // focal length in pixels

// ---------------------------------------------------------------- meshes

struct Mesh {
    std::uint32_t type = 0;  // KAVRI_MESH_*
    int npe = 0;
    std::vector<double> coords;         // [nodes, 3]
    std::vector<std::uint64_t> conn;    // [elements, npe]
    std::vector<double> field;          // [nodes]
    std::uint64_t nodes() const { return coords.size() / 3; }
    std::uint64_t elements() const { return conn.size() / static_cast<std::uint64_t>(npe); }
};

Mesh loadTri3Plate() {
    Mesh m;
    m.type = KAVRI_MESH_TRI3;
    m.npe = 3;
    if (!kavri_bench::readPlate("plate", &m.coords, &m.conn, &m.field)) m = Mesh{KAVRI_MESH_TRI3, 3, {}, {}, {}};
    return m;
}

// The shared plate's triangles with a node at the middle of every edge.
Mesh tri6Plate() {
    Mesh m = loadTri3Plate();
    m.type = KAVRI_MESH_TRI6;
    m.npe = 6;
    std::map<std::pair<std::uint64_t, std::uint64_t>, std::uint64_t> mid;
    std::vector<std::uint64_t> conn;
    auto midNode = [&](std::uint64_t a, std::uint64_t b) {
        const auto key = std::make_pair(std::min(a, b), std::max(a, b));
        const auto it = mid.find(key);
        if (it != mid.end()) return it->second;
        const std::uint64_t id = m.coords.size() / 3;
        for (int d = 0; d < 3; ++d) m.coords.push_back(0.5 * (m.coords[3 * a + d] + m.coords[3 * b + d]));
        m.field.push_back(0.5 * (m.field[a] + m.field[b]));
        mid.emplace(key, id);
        return id;
    };
    for (std::size_t e = 0; e + 2 < m.conn.size(); e += 3) {
        const std::uint64_t a = m.conn[e], b = m.conn[e + 1], c = m.conn[e + 2];
        conn.insert(conn.end(), {a, b, c, midNode(a, b), midNode(b, c), midNode(c, a)});
    }
    m.conn = conn;
    return m;
}

double plateField(double x, double y) { return 1e-5 * (y / 0.025) * (1.0 + 0.2 * std::sin(60.0 * x)); }

// A structured block of quadrilaterals over the parameter square
// [0, ns] x [0, nt] (nt periodic when `ring`), the node at parameter (s, t)
// placed by at(s, t); node 0 of an element at (s, t), xi along s, eta along t.
template <class At>
void addBlock(Mesh& m, int ns, int nt, bool ring, At at) {
    const int q = m.npe == 4 ? 1 : 2;  // node steps per element side
    const int gs = ns * q + 1, gt = ring ? nt * q : nt * q + 1;
    const std::uint64_t base = m.nodes();
    for (int i = 0; i < gs; ++i) {
        for (int j = 0; j < gt; ++j) {
            double x, y, z;
            at(static_cast<double>(i) / q, static_cast<double>(j) / q, x, y, z);
            m.coords.insert(m.coords.end(), {x, y, z});
            m.field.push_back(plateField(x, y));
        }
    }
    auto id = [&](int i, int j) { return base + static_cast<std::uint64_t>(i) * gt + static_cast<std::uint64_t>(j % gt); };
    for (int s = 0; s < ns; ++s) {
        for (int t = 0; t < nt; ++t) {
            const int i = s * q, j = t * q;
            if (q == 1) {
                m.conn.insert(m.conn.end(), {id(i, j), id(i + 1, j), id(i + 1, j + 1), id(i, j + 1)});
                continue;
            }
            m.conn.insert(m.conn.end(), {id(i, j), id(i + 2, j), id(i + 2, j + 2), id(i, j + 2), id(i + 1, j),
                                         id(i + 2, j + 1), id(i + 1, j + 2), id(i, j + 1)});
            if (m.npe == 9) m.conn.push_back(id(i + 1, j + 1));
        }
    }
}

Mesh quadPlate(int npe) {
    Mesh m;
    m.npe = npe;
    m.type = npe == 4 ? KAVRI_MESH_QUAD4 : npe == 8 ? KAVRI_MESH_QUAD8 : KAVRI_MESH_QUAD9;
    constexpr double kHole = 0.01, kHalf = 0.025, kLong = 0.05;
    constexpr int kRingT = 256, kRingS = 32;
    // Ring: t runs counter-clockwise around the 50 mm square (64 steps a
    // side, starting at its lower-right corner), s from the hole outwards.
    addBlock(m, kRingS, kRingT, true, [&](double s, double t, double& x, double& y, double& z) {
        const int side = std::min(3, static_cast<int>(t / 64.0));
        const double u = (t - 64.0 * side) / 64.0 * 2.0 - 1.0;  // -1 .. 1 along the side
        double ox, oy;
        switch (side) {
            case 0: ox = kHalf, oy = u * kHalf; break;
            case 1: ox = -u * kHalf, oy = kHalf; break;
            case 2: ox = -kHalf, oy = -u * kHalf; break;
            default: ox = u * kHalf, oy = -kHalf; break;
        }
        const double r = std::sqrt(ox * ox + oy * oy), w = s / kRingS;
        x = (1.0 - w) * kHole * ox / r + w * ox;
        y = (1.0 - w) * kHole * oy / r + w * oy;
        z = 0.0;
    });
    // The two side blocks, 25 mm x 50 mm, 50 x 64 elements.
    for (double sign : {1.0, -1.0}) {
        addBlock(m, 50, 64, false, [&](double s, double t, double& x, double& y, double& z) {
            x = sign * (kHalf + (kLong - kHalf) * s / 50.0);
            y = sign * (-kHalf + 2.0 * kHalf * t / 64.0);
            z = 0.0;
        });
    }
    return m;
}

Mesh quad9Cylinder() {
    Mesh m;
    m.npe = 9;
    m.type = KAVRI_MESH_QUAD9;
    constexpr double kR = 0.02, kHalfAngle = 80.0 * M_PI / 180.0;
    // s along the axis (x), t around it; the top of the cylinder at z = 0.
    addBlock(m, 100, 56, false, [&](double s, double t, double& x, double& y, double& z) {
        const double a = -kHalfAngle + 2.0 * kHalfAngle * t / 56.0;
        x = -0.05 + 0.1 * s / 100.0;
        y = kR * std::sin(a);
        z = kR * (std::cos(a) - 1.0);
    });
    return m;
}

// One triangle far outside the view: what a frame costs without drawing
// (buffer, background, resolve, copy-out), to subtract from the others.
Mesh emptyFrame() {
    Mesh m;
    m.type = KAVRI_MESH_TRI3;
    m.npe = 3;
    m.coords = {1.0, 1.0, 0.0, 1.001, 1.0, 0.0, 1.0, 1.001, 0.0};
    m.conn = {0, 1, 2};
    m.field = {0.0, 0.0, 0.0};
    return m;
}

struct MeshCase {
    const char* name;
    Mesh (*make)();
};
Mesh quad4Plate() { return quadPlate(4); }
Mesh quad8Plate() { return quadPlate(8); }
Mesh quad9Plate() { return quadPlate(9); }
const MeshCase kMeshes[] = {{"tri3_plate", loadTri3Plate},
                            {"quad4_plate", quad4Plate},
                            {"quad8_plate", quad8Plate},
                            {"quad9_plate", quad9Plate},
                            {"quad9_cylinder", quad9Cylinder},
                            {"empty_frame", emptyFrame},
                            {"tri6_plate", tri6Plate}};

const Mesh& meshOf(int i) {
    static std::vector<Mesh> cache(std::size(kMeshes));
    if (cache[static_cast<std::size_t>(i)].conn.empty()) cache[static_cast<std::size_t>(i)] = kMeshes[i].make();
    return cache[static_cast<std::size_t>(i)];
}

// ------------------------------------------------------ the Newton passes

struct IterStats {
    std::uint64_t batches = 0, lanes = 0, lane_iters = 0, batch_iters = 0, covered = 0, candidates = 0;
};

struct BenchHooks {
    IterStats* st;
    void pretest(const NewtonPretestCounts& c) { st->candidates += c.passed; }
    void batch(const NewtonBatch& b, const InverseMapResult& r, LaneMask) {
        std::uint64_t mx = 0;
        for (std::uint64_t l = 0; l < b.count; ++l) {
            st->lane_iters += r.iters[l];
            mx = std::max<std::uint64_t>(mx, r.iters[l]);
        }
        ++st->batches;
        st->lanes += b.count;
        st->batch_iters += mx;
    }
};

// Node rows of every element in camera space (the reference camera: X = f x,
// Y = -f y, Z = 0.64 - z), and the hull in pixels (corners, edge control
// points of the projected quadratic edges).
template <class E>
struct Prepared {
    std::vector<double> rows;  // [elements, 3, nodes]
    std::vector<double> hull;  // [elements, 2, hull points]
    std::uint64_t count = 0;
};

template <class E>
Prepared<E> prepare(const Mesh& m) {
    constexpr int n = E::kNodes, p = E::kHullPoints;
    Prepared<E> out;
    out.count = m.elements();
    out.rows.resize(out.count * 3 * n);
    out.hull.resize(out.count * 2 * p);
    const int order4[4] = {0, 1, 2, 3}, order6[6] = {0, 3, 1, 4, 2, 5}, order8[8] = {0, 4, 1, 5, 2, 6, 3, 7};
    const int* order = p == 4 ? order4 : p == 6 ? order6 : order8;
    const double cx = kPixelsX / 2.0, cy = kPixelsY / 2.0;
    for (std::uint64_t e = 0; e < out.count; ++e) {
        double* r = &out.rows[e * 3 * n];
        double px[9], py[9];
        for (int i = 0; i < n; ++i) {
            const std::uint64_t k = m.conn[e * n + static_cast<std::uint64_t>(i)];
            r[i] = kF * m.coords[3 * k];
            r[n + i] = -kF * m.coords[3 * k + 1];
            r[2 * n + i] = kCamZ - m.coords[3 * k + 2];
            px[i] = cx + r[i] / r[2 * n + i];
            py[i] = cy + r[n + i] / r[2 * n + i];
        }
        double* h = &out.hull[e * 2 * p];
        for (int k = 0; k < p; ++k) {
            const int i = order[k];
            h[k] = px[i], h[p + k] = py[i];
            if (p != 4 && k % 2 == 1) {
                const int a = order[k - 1], b = order[(k + 1) % p];
                h[k] = 2.0 * px[i] - 0.5 * (px[a] + px[b]);
                h[p + k] = 2.0 * py[i] - 0.5 * (py[a] + py[b]);
            }
        }
    }
    return out;
}

template <class E>
void newtonWalk(benchmark::State& state, int mesh) {
    const Mesh& m = meshOf(mesh);
    const Prepared<E> prep = prepare<E>(m);
    constexpr std::uint64_t kRow = 256;  // largest element box in sub-pixels
    std::vector<NewtonBatch> batches(kRow * kRow / 8 + 1);
    std::vector<std::uint8_t> flag(kRow * kRow + 8);
    std::vector<double> sxi(kRow * kRow + 8), seta(kRow * kRow + 8), gx(kRow * kRow + 8), gy(kRow * kRow + 8);
    std::vector<double> depth(kRow * kRow + 8);
    const NewtonPlanes planes{batches.data(), flag.data(), sxi.data(), seta.data(), kRow};
    NewtonSeeding seeding;
    seeding.cx = kPixelsX / 2.0, seeding.cy = kPixelsY / 2.0;
    seeding.corner_triangle = true;
    seeding.reuse = state.range(0) != 0;
    state.SetLabel(seeding.reuse ? "corner seeds, reuse" : "corner seeds, no reuse");
    IterStats st;
    double sink = 0;
    for (auto _ : state) {
        st = IterStats{};
        for (std::uint64_t e = 0; e < prep.count; ++e) {
            const double* h = &prep.hull[e * 2 * E::kHullPoints];
            double x0 = h[0], x1 = h[0], y0 = h[E::kHullPoints], y1 = y0;
            for (int k = 1; k < E::kHullPoints; ++k) {
                x0 = std::min(x0, h[k]), x1 = std::max(x1, h[k]);
                y0 = std::min(y0, h[E::kHullPoints + k]), y1 = std::max(y1, h[E::kHullPoints + k]);
            }
            const double bx = std::floor(x0), by = std::floor(y0);
            const auto w = static_cast<std::uint64_t>(std::min<double>(kSub * (std::ceil(x1) - bx), kRow));
            const auto hgt = static_cast<std::uint64_t>(std::min<double>(kSub * (std::ceil(y1) - by), kRow));
            for (std::uint64_t r = 0; r < hgt; ++r) {
                for (std::uint64_t c = 0; c < w; ++c) {
                    gx[r * kRow + c] = (kSub * bx + static_cast<double>(c) + 0.5) / kSub;
                    gy[r * kRow + c] = (kSub * by + static_cast<double>(r) + 0.5) / kSub;
                }
            }
            NewtonElement el;
            const double* rows = &prep.rows[e * 3 * E::kNodes];
            el.X = rows, el.Y = rows + E::kNodes, el.Z = rows + 2 * E::kNodes;
            el.hull_x = h, el.hull_y = h + E::kHullPoints;
            BenchHooks hooks{&st};
            runNewtonPasses<E>(el, NewtonBox{0, hgt, 0, w}, NewtonSamples{gx.data(), gy.data()}, seeding, planes,
                               hooks,
                               [&](std::uint64_t row, std::uint64_t c, LaneMask live, F64x8 inv,
                                   const ShapeWeights<E::kNodes>&) {
                                   // Stand-in for the depth store: keep the work observable.
                                   select(live, inv, F64x8::load(&depth[row * kRow + c])).store(&depth[row * kRow + c]);
                                   st.covered += static_cast<std::uint64_t>(live.count());
                               });
        }
        sink += depth[0];
    }
    benchmark::DoNotOptimize(sink);
    state.counters["covered_subpx_per_s"] =
        benchmark::Counter(static_cast<double>(st.covered), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["candidates_per_s"] =
        benchmark::Counter(static_cast<double>(st.lanes), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["covered_subpx"] = static_cast<double>(st.covered);
    state.counters["batches"] = static_cast<double>(st.batches);
    state.counters["lane_fill"] = static_cast<double>(st.lanes) / static_cast<double>(8 * std::max<std::uint64_t>(st.batches, 1));
    state.counters["iters_per_lane"] = static_cast<double>(st.lane_iters) / static_cast<double>(std::max<std::uint64_t>(st.lanes, 1));
    state.counters["iters_per_batch"] =
        static_cast<double>(st.batch_iters) / static_cast<double>(std::max<std::uint64_t>(st.batches, 1));
}

void BM_NewtonWalk_tri6_plate(benchmark::State& s) { newtonWalk<Tri6Traits>(s, 6); }
void BM_NewtonWalk_quad4_plate(benchmark::State& s) { newtonWalk<Quad4Traits>(s, 1); }
void BM_NewtonWalk_quad8_plate(benchmark::State& s) { newtonWalk<Quad8Traits>(s, 2); }
void BM_NewtonWalk_quad9_plate(benchmark::State& s) { newtonWalk<Quad9Traits>(s, 3); }
void BM_NewtonWalk_quad9_cylinder(benchmark::State& s) { newtonWalk<Quad9Traits>(s, 4); }
BENCHMARK(BM_NewtonWalk_tri6_plate)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NewtonWalk_quad4_plate)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NewtonWalk_quad8_plate)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NewtonWalk_quad9_plate)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NewtonWalk_quad9_cylinder)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

// ----------------------------------------------------- whole-frame renders

// One render of a bench mesh: the mesh record, the camera and the options.
struct PlateRender {
    KavriMesh km;
    KavriCamera cam;
    KavriRenderOptions opts;
    std::vector<double> out;

    PlateRender(const Mesh& m, std::uint16_t threads, std::uint32_t buffer)
        : cam(kavri_bench::referenceCamera()), out(static_cast<std::size_t>(kPixelsX) * kPixelsY) {
        std::memset(&km, 0, sizeof km);
        km.mesh_type = m.type;
        km.coords = {m.coords.data(), m.nodes(), 3};
        km.connectivity = {m.conn.data(), m.elements(), static_cast<std::uint64_t>(m.npe)};
        km.shader_tag = KAVRI_SHADER_NODAL_FIELD;
        km.nodal_fields = {m.field.data(), 1, m.nodes(), 1};
        km.bits = -1;
        std::memset(&opts, 0, sizeof opts);
        opts.save_strategy = KAVRI_SAVE_MEMORY;
        opts.validate_input_mode = KAVRI_VALIDATE_STRUCTURE;
        opts.parallel_mode = threads == 1 ? KAVRI_PARALLEL_SINGLE_THREAD : KAVRI_PARALLEL_EXPLICIT_COUNT;
        opts.thread_count = threads;
        opts.hull_mode = KAVRI_HULL_HULL;
        opts.newton_seed_mode = KAVRI_SEED_CORNER_TRIANGLE;
        opts.newton_seed_reuse = 1;
        opts.buffer_mode = buffer;
        opts.background_value = -1.0;
        opts.distort_edge_spacing = 1.0;
    }
    // False (the reason in the state) when the render fails.
    bool run(benchmark::State& state) {
        const KavriOutputBuffer ob{out.data(), {1, 1, 1, kPixelsY, kPixelsX}};
        if (kavriRaster(&km, 1, &cam, 1, &opts, nullptr, &ob) == 0) return true;
        char msg[256];
        kavriGetLastError(msg, sizeof msg);
        state.SkipWithError(msg);
        return false;
    }
};

// Covered sub-pixels of a render's frame, counted as the drawn pixels (the
// plate is flat and fully visible; partly covered edge pixels count whole).
// Counted over the frame's fixed size, which lets the compiler vectorise the
// count.
double coveredSubpx(const PlateRender& r) {
    const auto frame = r.out.begin();
    const auto drawn = static_cast<double>(
        std::count_if(frame, frame + std::size_t{kPixelsX} * kPixelsY, [](double v) { return v != -1.0; }));
    return drawn * kSub * kSub;
}

void renderPlate(benchmark::State& state) {
    const int mesh = static_cast<int>(state.range(0));
    const auto threads = static_cast<std::uint16_t>(state.range(1));
    const auto buffer = static_cast<std::uint32_t>(state.range(2));
    const Mesh& m = meshOf(mesh);
    state.SetLabel(std::string(kMeshes[mesh].name) + (buffer == KAVRI_BUFFER_TILE_LOCAL ? " tile_local" : " frame_wide"));
    PlateRender r(m, threads, buffer);
    for (auto _ : state)
        if (!r.run(state)) return;
    const double covered = coveredSubpx(r);
    state.counters["covered_subpx_per_s"] = benchmark::Counter(covered, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["covered_subpx"] = covered;
    state.counters["threads"] = threads;
}

// The frames of BM_RenderPlate as a 32-bit FNV-1a digest of their bytes (a
// counter holds it exactly), at one thread and at four, so that two builds
// can be compared frame by frame (not a speed figure).
void frameDigest(benchmark::State& state) {
    const int mesh = static_cast<int>(state.range(0));
    const auto threads = static_cast<std::uint16_t>(state.range(1));
    const auto buffer = static_cast<std::uint32_t>(state.range(2));
    PlateRender r(meshOf(mesh), threads, buffer);
    for (auto _ : state)
        if (!r.run(state)) return;
    std::uint32_t digest = 2166136261u;
    const auto* bytes = reinterpret_cast<const unsigned char*>(r.out.data());
    for (std::size_t i = 0; i < r.out.size() * sizeof(double); ++i) digest = (digest ^ bytes[i]) * 16777619u;
    state.counters["frame_digest"] = static_cast<double>(digest);
}

void renderArgs(benchmark::internal::Benchmark* b) {
    const auto cpus = static_cast<std::int64_t>(affinityCpuCount());
    for (std::int64_t mesh = 0; mesh < static_cast<std::int64_t>(std::size(kMeshes)); ++mesh) {
        for (std::int64_t buffer : {KAVRI_BUFFER_TILE_LOCAL, KAVRI_BUFFER_GLOBAL_SUBPX_FULL}) {
            b->Args({mesh, 1, buffer});
            if (cpus > 1) b->Args({mesh, cpus, buffer});
        }
    }
}
BENCHMARK(renderPlate)->Name("BM_RenderPlate")->Apply(renderArgs)->UseRealTime()->Unit(benchmark::kMillisecond);
void digestArgs(benchmark::internal::Benchmark* b) {
    for (std::int64_t mesh = 0; mesh < static_cast<std::int64_t>(std::size(kMeshes)); ++mesh)
        for (std::int64_t buffer : {KAVRI_BUFFER_TILE_LOCAL, KAVRI_BUFFER_GLOBAL_SUBPX_FULL})
            for (std::int64_t threads : {1, 4}) b->Args({mesh, threads, buffer});
}
BENCHMARK(frameDigest)->Name("BM_FrameDigest")->Apply(digestArgs)->Iterations(1)->Unit(benchmark::kMillisecond);

// Writing every sub-pixel of the frame once and box-resolving it: the floor
// under any single-threaded render of the same samples.
struct WriteResolve {
    static constexpr std::uint64_t w = kPixelsX * kSub, h = kPixelsY * kSub;
    std::vector<double> sub = std::vector<double>(w * h), px = std::vector<double>(std::size_t{kPixelsX} * kPixelsY);

    void pass() {
        for (std::uint64_t r = 0; r < h; ++r) std::fill_n(&sub[r * w], w, static_cast<double>(r));
        const double inv = 1.0 / (kSub * kSub);
        for (std::uint64_t y = 0; y < kPixelsY; ++y) {
            for (std::uint64_t x = 0; x < kPixelsX; ++x) {
                double s = 0;
                for (std::uint64_t j = 0; j < kSub; ++j)
                    for (std::uint64_t i = 0; i < kSub; ++i) s += sub[(y * kSub + j) * w + x * kSub + i];
                px[y * kPixelsX + x] = s * inv;
            }
        }
        benchmark::DoNotOptimize(px.data());
    }
    // Best of `reps` timed passes after an untimed one, seconds.
    double bestSeconds(int reps) {
        pass();
        return kavri_bench::bestSeconds(reps, [&](int) { pass(); });
    }
};

void BM_WriteResolve(benchmark::State& state) {
    WriteResolve f;
    for (auto _ : state) f.pass();
    state.counters["subpx_per_s"] =
        benchmark::Counter(static_cast<double>(f.w * f.h), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_WriteResolve)->Unit(benchmark::kMillisecond);

// A mesh's render (the subject) over the tri3 plate's (the reference) per
// covered sub-pixel, BM_RenderPlate's calls in alternating pairs, arguments
// as BM_RenderPlate's: counter <mesh>_x_tri3 beside the pairs' counters
// (bench_pairs.h), and the floor of BM_WriteResolve taken before and after
// the pairs.
void pairedOverTri3(benchmark::State& state) {
    const int mesh = static_cast<int>(state.range(0));
    const auto threads = static_cast<std::uint16_t>(state.range(1));
    const auto buffer = static_cast<std::uint32_t>(state.range(2));
    const std::string name = kMeshes[mesh].name;
    state.SetLabel(name + (buffer == KAVRI_BUFFER_TILE_LOCAL ? " tile_local" : " frame_wide"));
    PlateRender tri3(meshOf(0), threads, buffer), subject(meshOf(mesh), threads, buffer);
    WriteResolve wr;
    double floor_s = wr.bestSeconds(3);
    const kavri_bench::PairTimes t =
        kavri_bench::timePairs(state, [&] { return tri3.run(state); }, [&] { return subject.run(state); });
    if (!t.ok) return;
    floor_s = std::min(floor_s, wr.bestSeconds(3));
    const std::string ratio = name.substr(0, name.find('_')) + "_x_tri3";
    kavri_bench::reportPairs(state, {ratio, coveredSubpx(tri3), coveredSubpx(subject), 1, double(wr.w * wr.h)}, t,
                             floor_s);
    state.counters["threads"] = threads;
}
BENCHMARK(pairedOverTri3)
    ->Name("BM_PairedRenderPlate")
    ->ArgsProduct({{1, 2, 3, 6}, {1}, {KAVRI_BUFFER_TILE_LOCAL}})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(kavri_bench::kPairs);

}  // namespace

BENCHMARK_MAIN();
