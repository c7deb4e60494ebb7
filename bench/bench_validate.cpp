// The data scan of validation mode structure_and_data over a large mesh,
// next to a memcpy of the same number of bytes.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "api/mesh_record.h"
#include "api/validate.h"

namespace {

// Owns the mesh arrays and the record and view made from them. `mesh` holds raw pointers into the
// vectors, so none of them may grow or be reassigned once the constructor has filled it in.
struct BigMesh {
    static constexpr std::uint64_t kSide = 1000;  // 1000 x 1000 nodes, 2 x 999 x 999 triangles
    static constexpr std::uint64_t kFrames = 2;
    std::vector<double> coords, disp, fields;
    std::vector<std::uint64_t> conn;
    KavriMesh mesh{};
    kavri::Arena arena;
    kavri::MeshView* view = nullptr;
    std::uint64_t bytes = 0;

    BigMesh() {
        const std::uint64_t n = kSide * kSide;
        coords.resize(3 * n);
        // Nodes are numbered row by row at unit spacing: node 1001 lies at x = 1, y = 1.
        for (std::uint64_t i = 0; i < n; ++i) {
            coords[3 * i] = static_cast<double>(i % kSide);
            coords[3 * i + 1] = static_cast<double>(i / kSide);
            coords[3 * i + 2] = 0.0;
        }
        for (std::uint64_t y = 0; y + 1 < kSide; ++y)
            for (std::uint64_t x = 0; x + 1 < kSide; ++x) {
                // `a` is the cell's lowest-numbered node; both triangles share the diagonal from
                // it. The first cell gives 0, 1, 1001 and 0, 1001, 1000.
                std::uint64_t a = y * kSide + x;
                conn.insert(conn.end(), {a, a + 1, a + kSide + 1, a, a + kSide + 1, a + kSide});
            }
        disp.assign(kFrames * n * 3, 0.001);
        fields.assign(kFrames * n, 0.5);
        mesh.mesh_type = KAVRI_MESH_TRI3;
        mesh.coords = {coords.data(), n, 3};
        mesh.connectivity = {conn.data(), conn.size() / 3, 3};
        mesh.displacement = {disp.data(), kFrames, n, 3};
        mesh.shader_tag = KAVRI_SHADER_NODAL_FIELD;
        mesh.nodal_fields = {fields.data(), kFrames, n, 1};
        mesh.bits = -1;
        if (kavri::importMeshes(arena, &mesh, 1, &view) != kavri::Err::Ok) std::abort();
        // Every item in the four arrays is 8 bytes wide: 3,000,000 + 6,000,000 + 2,000,000 +
        // 5,988,006 items make 135,904,048 bytes.
        bytes = 8 * (coords.size() + disp.size() + fields.size() + conn.size());
    }
};

// Built on the first call and then shared, so both benchmarks work on the same arrays and setup
// stays outside their timed loops.
BigMesh& bigMesh() {
    static BigMesh m;
    return m;
}

void BM_DataScan(benchmark::State& state) {
    BigMesh& m = bigMesh();
    for (auto _ : state) {
        kavri::Err e = kavri::scanMeshData(m.view, 1);
        benchmark::DoNotOptimize(e);
        if (e != kavri::Err::Ok) state.SkipWithError("scan failed");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * m.bytes));
}

void BM_MemcpySameBytes(benchmark::State& state) {
    BigMesh& m = bigMesh();
    // The vector zero-fills its storage here, so the first write to that memory is not timed.
    std::vector<char> dst(m.bytes);
    const char* parts[4] = {reinterpret_cast<const char*>(m.coords.data()), reinterpret_cast<const char*>(m.disp.data()),
                            reinterpret_cast<const char*>(m.fields.data()), reinterpret_cast<const char*>(m.conn.data())};
    // Same order as `parts`; the sizes add up to `m.bytes`, so the copies fill `dst` exactly.
    const std::size_t sizes[4] = {m.coords.size() * 8, m.disp.size() * 8, m.fields.size() * 8, m.conn.size() * 8};
    for (auto _ : state) {
        std::size_t off = 0;
        for (int k = 0; k < 4; ++k) {
            std::memcpy(dst.data() + off, parts[k], sizes[k]);
            off += sizes[k];
        }
        benchmark::DoNotOptimize(dst.data());
        // Makes the compiler treat the copied bytes as read, so it cannot drop the memcpy calls.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * m.bytes));
}

BENCHMARK(BM_DataScan)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemcpySameBytes)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
