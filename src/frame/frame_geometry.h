// The geometry of one frame job: what the geometry stage reads (the job's
// camera, options, meshes and frame) and what it leaves for the raster stage
// (per-mesh preps and boxes, the raster plan, the totals).
#pragma once

#include <cstdint>

#include "api/render_config.h"
#include "camera/render_camera.h"
#include "core/page_populate.h"
#include "frame/element_box.h"
#include "frame/frame_stats.h"
#include "frame/mesh_prep.h"
#include "frame/raster_plan.h"
#include "frame/render_mesh.h"
#include "frame/shader_records.h"

namespace kavri {

struct FrameGeometryInputs {
    const RenderCamera* camera = nullptr;
    const RenderConfig* config = nullptr;
    const RenderMesh* meshes = nullptr;
    std::uint64_t mesh_count = 0;
    // All-frames data ranges, one per mesh (present only for nodal-field
    // meshes scaled over all frames); may be null when no mesh needs one.
    const FieldScale* field_scales = nullptr;
    std::uint64_t field_scale_count = 0;
    std::uint64_t frame_index = 0;
    // Whether a full-statistics frame records its per-sample planes: only
    // its files show them, so a frame that writes none leaves them out
    // (counters, times and the image are the same either way).
    bool stats_planes = true;
    // The backing of the frame arena's fresh pages, where a worker may
    // still be at it (null: none): the plan waits for it before its
    // scatter, whose references are the frame's last allocation and lie on
    // the last pages backed (see binElementsToTiles).
    PagePopulate* arena_backing = nullptr;
};

// Per mesh m: mesh_preps[m] and mesh_prep_extras[m] for the rasterizers;
// element_boxes[m] (visible_counts[m] boxes, box i that of the visible
// list's element i) and element_fboxes[m] (null unless the camera has a lens
// model) for the plan builders. Every array lives in the frame's arena.
struct FrameGeometry {
    std::uint16_t tile_edge = 1;
    std::uint64_t mesh_count = 0;
    MeshPrep* mesh_preps = nullptr;
    MeshPrepExtra* mesh_prep_extras = nullptr;
    const ElementBox** element_boxes = nullptr;
    const ElementFloatBox** element_fboxes = nullptr;
    std::uint64_t* visible_counts = nullptr;
    RasterPlan raster_plan;
    bool has_raster_plan = false;
    std::uint64_t total_nodes = 0;
    ElementTotals element_totals;
};

}  // namespace kavri
