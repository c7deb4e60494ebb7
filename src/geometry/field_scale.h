// The data range of a nodal-field mesh, from which its value mapping is made.
#pragma once

#include <cstdint>

#include "api/mesh_record.h"
#include "core/parallel.h"
#include "frame/shader_records.h"

namespace kavri {

// Scope of the scan: one frame (clamped to the mesh's last frame) or every
// frame of the nodal field array.
struct FieldScaleScope {
    bool all_frames = false;
    std::uint64_t frame = 0;
};

// Meshes that are not nodal-field meshes get a record with present unset.
// The scan runs on the workers of `pool` (one by default) and gives the
// same record for any number.
FieldScale computeFieldScale(const MeshView& mesh, FieldScaleScope scope, WorkerPool pool = WorkerPool{}) noexcept;

}  // namespace kavri
