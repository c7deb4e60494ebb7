// Records of the render driver: the per-pass shared state, frame jobs, frame
// slots and the save pipeline of a render group. The records a frame carries
// through the stages live in frame/.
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
#include "camera/render_camera.h"
#include "core/parallel.h"
#include "core/task_pool.h"
#include "frame/frame_geometry.h"
#include "frame/frame_stats.h"
#include "frame/render_mesh.h"
#include "frame/shader_records.h"
#include "output/frame_report.h"
#include "output/image_output.h"
#include "raster/subpx_buffer.h"

namespace kavri {

struct MonoStamp {
    std::int64_t ns = 0;
    bool present = false;
};

struct FrameSlot;
class RenderGroupSet;

struct FrameJob {
    MonoStamp start_time;
    const ReportIo* report_io = nullptr;  // the call's report descriptors and clock
    FrameWideCache* raster_cache = nullptr;  // the render group's
    Arena* pass_scratch = nullptr;           // the render group's (see FrameRasterInputs)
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
    // The last frame of the group's call: its raster pass is the last loop
    // of the group's pool (see FrameRasterInputs::last_loop).
    bool last_of_group = false;
    Arena* frame_arena = nullptr;
    FrameGeometry geometry;
    NdArray frame_buffer;
    FrameStats stats;
    FrameSummary summary;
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
    FrameWideCache raster_cache;  // the group's frame-wide sub-pixel buffer
    Arena* pass_scratch = nullptr;  // the group's raster pass arena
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
    // The call's last pass: each group's workers are told to stop once the
    // group has claimed its last job and started that job's raster pass.
    bool last_pass = false;
    // The job counter has a cache line of its own: every claim writes it,
    // and the fields around it are read for every job.
    alignas(64) std::atomic<std::uint64_t> next_job{0};
    alignas(64) FirstErrorSlot* first_error = nullptr;
    DirHandle output_dir;
    std::uint8_t max_fields = 1;
    const ImageOutputOps* image_ops = nullptr;
    ReportIo report_io;
    RenderGroupSet* starting = nullptr;  // see RunRenderArgs::starting
};

}  // namespace kavri
