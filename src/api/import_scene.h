// The three imports every scene-level export starts with, in their fixed
// order: meshes, then cameras, then options.
#pragma once

#include <cstddef>

#include "api/import_camera.h"
#include "api/mesh_record.h"
#include "api/render_config.h"

namespace kavri {

struct ImportedScene {
    MeshView* meshes = nullptr;
    std::size_t mesh_count = 0;
    CameraRecord* cameras = nullptr;
    std::size_t camera_count = 0;
    RenderConfig config;
};

inline Err importScene(Allocator& a, const KavriMesh* meshes, std::size_t n_meshes, const KavriCamera* cameras,
                       std::size_t n_cameras, const KavriRenderOptions* options, ImportedScene* out) noexcept {
    KAVRI_TRY(importMeshes(a, meshes, n_meshes, &out->meshes));
    out->mesh_count = n_meshes;
    KAVRI_TRY(importCameras(a, cameras, n_cameras, &out->cameras));
    out->camera_count = n_cameras;
    return importRenderOptions(a, options, &out->config);
}

}  // namespace kavri
