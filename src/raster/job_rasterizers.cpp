// Placeholders of the job rasterizers until the element rasterization is
// built: a job renders nothing.
#include "raster/raster_context.h"

namespace kavri {

// No parameter is read, so null pointers, a zero count or an empty job all give Err::Ok, and the
// scratch keeps whatever the caller left in it.
Err rasterJobGlobalSubpxNoStats(RasterFrameParams, RasterJob, const ElementRef*, const MeshPrep*,
                                const MeshPrepExtra*, std::uint64_t, RasterScratch&, std::uint64_t) noexcept {
    return Err::Ok;
}
// The FrameStatsHead is neither cleared nor added to: a caller that reads it afterwards finds its
// own earlier values. No work is handed to the pool.
Err rasterJobGlobalSubpxFrameStats(TaskPool*, RasterFrameParams, FrameStatsHead&, RasterJob, const ElementRef*,
                                   const MeshPrep*, const MeshPrepExtra*, std::uint64_t, RasterScratch&,
                                   std::uint64_t) noexcept {
    return Err::Ok;
}
// Takes a whole FrameStats where the frame-stats variant takes a FrameStatsHead, so the two cannot
// share one function pointer type.
Err rasterJobGlobalSubpxFullStats(TaskPool*, RasterFrameParams, FrameStats&, RasterJob, const ElementRef*,
                                  const MeshPrep*, const MeshPrepExtra*, std::uint64_t, RasterScratch&,
                                  std::uint64_t) noexcept {
    return Err::Ok;
}
// The tile-local signatures add an NdArray pointer before the scratch and an 8-bit value after it;
// the arrays keep their contents.
Err rasterJobTileLocalNoStats(RasterFrameParams, RasterJob, const ElementRef*, const MeshPrep*, const MeshPrepExtra*,
                              std::uint64_t, NdArray*, RasterScratch&, std::uint8_t, std::uint64_t) noexcept {
    return Err::Ok;
}
Err rasterJobTileLocalFrameStats(TaskPool*, RasterFrameParams, FrameStatsHead&, RasterJob, const ElementRef*,
                                 const MeshPrep*, const MeshPrepExtra*, std::uint64_t, NdArray*, RasterScratch&,
                                 std::uint8_t, std::uint64_t) noexcept {
    return Err::Ok;
}
// Err::Ok does not mean that anything was counted: the record stays as it was passed in.
Err rasterJobTileLocalFullStats(TaskPool*, RasterFrameParams, FrameStats&, RasterJob, const ElementRef*,
                                const MeshPrep*, const MeshPrepExtra*, std::uint64_t, NdArray*, RasterScratch&,
                                std::uint8_t, std::uint64_t) noexcept {
    return Err::Ok;
}

}  // namespace kavri
