// The nine-node cylinder segment of tests/raster/data/quad9_cylinder.txt,
// written by an independent script (quad9_cylinder.py beside it): the
// camera centre, the sub-pixel window, the nodes with a field, and per
// sub-pixel the script's natural coordinates, field value and reciprocal
// depth. Also the window's sample positions and the Newton planes that the
// passes need, sized for the window.
#pragma once

#include <cstdint>
#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "raster/newton_passes.h"

namespace kavri::test {

struct CylinderReference {
    int status;  // 1 inside, 2 within the script's band of the boundary
    double xi, eta, value, inv_depth;
};

struct CylinderFixture {
    double cx = 0, cy = 0;
    int n = 0, x0 = 0, y0 = 0, cols = 0, rows = 0;
    double X[9], Y[9], Z[9], V[9];
    std::map<std::pair<int, int>, CylinderReference> refs;  // (col, row)

    // Row width of the square sample window and the length of its planes.
    std::uint64_t rowWidth() const { return static_cast<std::uint64_t>(cols > rows ? cols : rows); }
    std::uint64_t planeLength() const { return rowWidth() * rowWidth() + 8; }
    // Sub-pixels the script marks as inside.
    int insideCount() const {
        int inside = 0;
        for (const auto& [key, ref] : refs) inside += ref.status == 1;
        return inside;
    }
};

inline bool readCylinderFixture(CylinderFixture& f) {
    std::ifstream in(std::string(KAVRI_SOURCE_DIR) + "/tests/raster/data/quad9_cylinder.txt");
    if (!in) return false;
    in >> f.cx >> f.cy >> f.n >> f.x0 >> f.y0 >> f.cols >> f.rows;
    for (double* row : {f.X, f.Y, f.Z, f.V})
        for (int i = 0; i < 9; ++i) in >> row[i];
    int c, r;
    CylinderReference ref;
    while (in >> c >> r >> ref.status >> ref.xi >> ref.eta >> ref.value >> ref.inv_depth) f.refs[{c, r}] = ref;
    return !f.refs.empty();
}

// Regular sub-pixel centres of the fixture's window, in pixels.
struct CylinderSamples {
    std::vector<double> x, y;
    explicit CylinderSamples(const CylinderFixture& f) : x(f.planeLength(), 0.0), y(f.planeLength(), 0.0) {
        const std::uint64_t rw = f.rowWidth();
        for (int r = 0; r < f.rows; ++r)
            for (int c = 0; c < f.cols; ++c) {
                x[r * rw + c] = (f.n * f.x0 + c + 0.5) / f.n;
                y[r * rw + c] = (f.n * f.y0 + r + 0.5) / f.n;
            }
    }
};

// Fresh Newton planes for the fixture's window.
struct CylinderPlanes {
    std::vector<NewtonBatch> batches;
    std::vector<std::uint8_t> flag;
    std::vector<double> xi, eta;
    NewtonPlanes planes;
    explicit CylinderPlanes(const CylinderFixture& f)
        : batches(f.rowWidth() * f.rowWidth() / 8 + 1), flag(f.planeLength(), 0), xi(f.planeLength(), 0.0),
          eta(f.planeLength(), 0.0), planes{batches.data(), flag.data(), xi.data(), eta.data(), f.rowWidth()} {}
};

struct NoNewtonHooks {
    void pretest(const NewtonPretestCounts&) {}
    void batch(const NewtonBatch&, const InverseMapResult&, LaneMask) {}
};

}  // namespace kavri::test
