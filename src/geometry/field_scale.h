// The data range of a nodal-field mesh, from which its value mapping is made.
#pragma once

#include <cstdint>

#include "api/mesh_record.h"
#include "core/batch.h"
#include "core/parallel.h"
#include "frame/shader_records.h"

namespace kavri {

// Scope of the scan: one frame (clamped to the mesh's last frame) or every
// frame of the nodal field array.
struct FieldScaleScope {
    bool all_frames = false;
    std::uint64_t frame = 0;
};

// Whether the field scale of `mesh` comes from the range of its values
// (a nodal-field mesh with a min-max strategy): a pass over the nodes of one
// frame can then make it with frameFieldRange, foldFieldRange and
// fieldScaleOfRange, as computeFieldScale does for the same scope.
bool fieldScaleScansValues(const MeshView& mesh) noexcept;
// The NaN-skipping range of the field values of nodes [first, end) of
// `frame` (clamped to the mesh's last frame), in node order.
RunningRange frameFieldRange(const MeshView& mesh, std::uint64_t frame, std::uint64_t first,
                             std::uint64_t end) noexcept;
// The range of `later` folded into `run`, as if its values had been added
// after those of `run`: folding the ranges of consecutive parts in order
// gives the range of the whole.
void foldFieldRange(RunningRange& run, const RunningRange& later) noexcept;
// The field scale of a mesh whose values (scanned) span `run`.
FieldScale fieldScaleOfRange(const RunningRange& run) noexcept;

// Meshes that are not nodal-field meshes get a record with present unset.
// The scan runs on the workers of `pool` (one by default) and gives the
// same record for any number.
FieldScale computeFieldScale(const MeshView& mesh, FieldScaleScope scope, WorkerPool pool = WorkerPool{}) noexcept;

}  // namespace kavri
