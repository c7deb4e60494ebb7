// How many threads render and how they are split into render groups.
#pragma once

#include <cstdint>

#include "api/mesh_record.h"
#include "api/render_config.h"

namespace kavri {

struct ThreadPlan {
    std::uint16_t threads = 1;
    std::uint16_t jobs = 1;
    std::uint16_t groups = 1;
    std::uint16_t base_workers = 1;  // workers of the groups from index `extra` on
    std::uint16_t extra = 0;         // the first `extra` groups take one more worker

    std::uint16_t workersOfGroup(std::uint16_t g) const noexcept {
        return static_cast<std::uint16_t>(base_workers + (g < extra ? 1 : 0));
    }
};

// cpu_count is the affinity CPU count (0 when unknown); frames is the
// call's frame count.
ThreadPlan planThreads(const RenderConfig& cfg, std::uint64_t n_cameras, std::uint64_t frames,
                       std::uint32_t cpu_count) noexcept;

// Frames of the call: the largest displacement frame count, or nodal-field
// frame count for nodal-field meshes without displacements; at least 1.
std::uint64_t callFrameCount(const MeshView* meshes, std::uint64_t n) noexcept;

}  // namespace kavri
