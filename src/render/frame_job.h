// Records of the render driver: render meshes, the per-pass shared state,
// frame jobs with their statistics and timings, frame slots and the save
// pipeline of a render group.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string_view>

#include "api/mesh_record.h"
#include "api/render_config.h"
#include "core/alloc.h"
#include "core/fs.h"
#include "core/ndarray.h"
#include "core/platform_thread.h"
#include "geometry/field_scale.h"
#include "output/image_output.h"
#include "raster/raster_plan.h"
#include "render/parallel.h"
#include "render/render_camera.h"
#include "render/task_pool.h"

namespace kavri {

// A mesh as the render reads it: the imported view with a private copy of
// the node coordinates and, for texture meshes and function-shader meshes
// with coordinates, per-element texture coordinates [elements, 2, npe].
struct RenderMesh {
    MeshView view;
    NdArray elem_uvs;
    bool has_elem_uvs = false;
};

struct MonoStamp {
    std::int64_t ns = 0;
    bool present = false;
};

struct FrameWideBufferStats {
    std::uint64_t core_width_subpx = 0, core_height_subpx = 0, edge_halo_subpx = 0, tile_core_subpx = 0,
                  scratch_edge_subpx = 0, tile_grid_count = 0, job_count = 0, ref_count_total = 0,
                  max_job_refs = 0, stripe_core_rows = 0, band_count = 0, final_band_rows = 0,
                  buffer_width_subpx = 0, buffer_height_subpx = 0, stored_samples = 0;
    std::uint8_t buffer_mode = 0;
};

struct FrameSummary {
    double setup_frame_buff_ns = 0, prep_frame_ns = 0, geometry_ns = 0, coord_ops_ns = 0, cull_ops_ns = 0,
           prep_hulls_shaders_ns = 0, remap_inds_ns = 0, elem_tile_overlap_ns = 0, raster_loop_ns = 0,
           cam_invert_ns = 0, elem_loop_ns = 0, scratch_resolve_ns = 0, buffer_planning_ns = 0, tile_raster_ns = 0,
           global_resolve_ns = 0;
    FrameWideBufferStats frame_wide_stats;
    bool frame_wide = false;
    double save_frame_ns = 0, active_frame_ns = 0, frame_latency_ns = 0;
    std::uint16_t raster_workers_requested = 0, raster_workers_used = 0, resolve_workers_requested = 0,
                  resolve_workers_used = 0;
};

// The frame's counters: the report writer copies the frame's timings and
// totals into it.
struct FrameStatsHead {
    FrameSummary summary;
    std::uint64_t total_nodes = 0, total_elements = 0, visible_elements = 0;
};

struct StatsPlane {
    NdArray map;
    bool enabled = false;
};

inline constexpr int kStatsPlaneCount = 21;
enum class StatsKind : std::uint8_t { none = 0, frame = 1, full = 2 };

struct FrameStats {
    FrameStatsHead head;
    StatsPlane planes[kStatsPlaneCount];
    StatsKind stats_kind = StatsKind::none;
};

struct ElementTotals {
    std::uint64_t elements = 0, visible = 0;
};

struct FrameSlot;

struct FrameJob {
    MonoStamp start_time;
    bool started = false;
    const RenderCamera* camera = nullptr;
    std::uint64_t camera_index = 0;
    std::uint64_t frame_index = 0;
    const RenderConfig* config = nullptr;
    std::string_view output_dir_name;
    const RenderMesh* meshes = nullptr;
    std::uint64_t mesh_count = 0;
    const FieldScale* field_scales = nullptr;
    std::uint64_t field_scale_count = 0;
    const NdArray* output = nullptr;
    std::uint64_t camera_count = 0;
    FrameSlot* target_slot = nullptr;
    DirHandle output_dir;
    std::uint8_t field_count = 0;
    bool render_into_output = false;
    Arena* frame_arena = nullptr;
    RasterPlan raster_plan;
    bool has_raster_plan = false;
    std::uint64_t total_nodes = 0;
    ElementTotals element_totals;
    NdArray frame_buffer;
    FrameStats stats;
    FrameSummary summary;
    std::uint16_t tile_edge = 1;
};

enum class FrameSlotState : std::uint8_t { free = 0, rendering = 1, ready = 2, saving = 3 };

struct FrameSlot {
    MonoStamp start_time;
    bool started = false;
    NdArray frame_buffer;  // this slot's storage [max_fields, largest H, largest W]
    NdArray frame_view;    // the frame in the slot: a dense view of its camera's size
    const RenderCamera* camera = nullptr;
    std::uint64_t camera_index = 0, frame_index = 0, camera_count = 0;
    std::string_view output_dir_name;
    FrameStats stats;
    FrameSummary summary;
    std::uint64_t total_nodes = 0;
    ElementTotals element_totals;
    double mean_nodes_per_element = 0;
    DirHandle output_dir;
    std::uint16_t tile_edge = 1;
    FrameSlotState state = FrameSlotState::free;
    std::uint8_t field_count = 0;
};

// The conversion and file writing of finished frames. The defaults are the
// library's image output; tests substitute their own.
struct ImageOutputOps {
    Err (*to_image)(Allocator& a, ImageMode mode, const NdArray& frame, NdArray* image) noexcept = frameToImage;
    Err (*save)(const DirHandle& dir, std::uint64_t camera, std::uint64_t frame, std::uint32_t field_count,
                const NdArray& image, OptU64 mode_channels, const ImageSaveOptions* opts, std::uint64_t n_opts,
                std::string_view name_format) noexcept = saveFrameImages;
};

struct FramePipeline {
    FrameSlot* slots = nullptr;
    std::uint64_t slot_count = 0;
    std::mutex mutex;
    std::condition_variable ready_cond;
    std::condition_variable freed_cond;
    std::uint16_t first_error = 0;
    bool stop = false;
};

struct RenderGroup {
    TaskPool* io = nullptr;
    std::uint16_t worker_count = 1;
};

struct GroupRenderState {
    TaskPool* io = nullptr;
    const RenderConfig* config = nullptr;
    Arena* arena = nullptr;  // slots and slot buffers
    FrameSlot* slots = nullptr;
    std::uint64_t slot_count = 0;
    NdArray slot_buffers;
    bool has_slot_buffers = false;
    FramePipeline* pipeline = nullptr;
    PlatformThread saver_thread;
    bool saver_started = false;
    bool async_save = false;
    const ImageOutputOps* image_ops = nullptr;
};

struct SharedRenderState {
    const RenderCamera* cameras = nullptr;
    std::uint64_t camera_count = 0;
    RenderConfig config;
    std::string_view output_dir_name;
    std::uint64_t frame = 0;
    const RenderMesh* meshes = nullptr;
    std::uint64_t mesh_count = 0;
    const FieldScale* field_scales = nullptr;
    std::uint64_t field_scale_count = 0;
    const NdArray* output = nullptr;
    std::uint64_t total_elements = 0;
    std::uint64_t batch_size = 1;
    // The job counter has a cache line of its own: every claim writes it,
    // and the fields around it are read for every job.
    alignas(64) std::atomic<std::uint64_t> next_job{0};
    alignas(64) FirstErrorSlot* first_error = nullptr;
    DirHandle output_dir;
    std::uint8_t max_fields = 1;
    const ImageOutputOps* image_ops = nullptr;
};

}  // namespace kavri
