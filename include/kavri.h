/*
 * kavri.h - C interface of libc_kavri, a CPU renderer of synthetic camera
 * images of finite-element meshes.
 *
 * Every function returning int returns 0 on success and 1 on failure; the
 * failure's error name is then available through kavriGetLastError().
 * The library keeps no caller pointer once a call has returned.
 *
 * Memory: a call takes what it needs and hands it back at its return, but
 * for the large blocks that kavriRaster's last call released (at most
 * 64 MiB, its largest blocks first), which the library keeps for the next
 * call, so that a host calling it once a frame does not take fresh pages
 * every call; a later call hands back what the one before kept and it did
 * not take, and everything kept goes back at process exit.
 *
 * The stacks of a call's worker threads (16 MiB of address space each, of
 * which only the pages the workers touched take memory) are kept too: the
 * threads end before the call returns, but their stacks' mapping stays for
 * the next call's workers (at most eight mappings, those of the most
 * threads), so that a call neither maps nor unmaps them; they go back at
 * process exit.
 */
#ifndef KAVRI_H
#define KAVRI_H

#include <stddef.h>
#include <stdint.h>

#if defined(__GNUC__)
/* Marks the declaration as exported even when the library is built with hidden visibility by
   default. Compilers that do not define __GNUC__ get an empty macro, so the prototypes still parse
   there. */
#define KAVRI_API __attribute__((visibility("default")))
#else
#define KAVRI_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Row-major 2-D view; for `connectivity` the data are uint64 indices. */
typedef struct KavriArray2D {
    /* Untyped, because the record carries neither an element type nor a stride: the reader casts
       by use and assumes packed rows, element [r][c] lying at r * cols + c. In a [n_nodes, 3]
       coordinate array, the y of row 2 is element 2 * 3 + 1 = 7. */
    const void* data;
    uint64_t rows;
    uint64_t cols;
} KavriArray2D;

/* Row-major 3-D view [d0, d1, d2]; the element type depends on the use. */
typedef struct KavriArray3D {
    /* The dimensions run from slowest to fastest, so element [i, j, k] lies at (i * d1 + j) * d2 +
       k. For displacements of 4 nodes, the third component of node 2 in frame 1 is element (1 * 4
       + 2) * 3 + 2 = 20. */
    const void* data;
    uint64_t d0;
    uint64_t d1;
    uint64_t d2;
} KavriArray3D;

/* The functions below take this record by value, so its three doubles are part of their calling
   convention as well as a memory layout. */
typedef struct KavriVec3 {
    double x;
    double y;
    double z;
} KavriVec3;

/* Passed by value like KavriVec3, with two 32-bit counts packed into 8 bytes. */
typedef struct KavriPixels {
    uint32_t x;
    uint32_t y;
} KavriPixels;

/* MeshType */
enum {
    /* The numbers are ABI and not contiguous: 3 is unassigned, so a table indexed by mesh type
       needs seven slots for these six values, and a range check alone would let 3 through. */
    KAVRI_MESH_TRI3 = 0,
    KAVRI_MESH_TRI3_OPT = 1,
    KAVRI_MESH_TRI6 = 2,
    KAVRI_MESH_QUAD4 = 4,
    KAVRI_MESH_QUAD8 = 5,
    KAVRI_MESH_QUAD9 = 6
};

/* ShaderTag */
enum {
    /* Zero is a real shader rather than "none", so a zero-filled mesh selects the mono texture.
       The values follow no grouping: the RGB nodal field is 5, apart from its mono counterpart at
       2, hence compare tags by name and not by range. */
    KAVRI_SHADER_TEXTURE_MONO = 0,
    KAVRI_SHADER_TEXTURE_RGB = 1,
    KAVRI_SHADER_NODAL_FIELD = 2,
    KAVRI_SHADER_FUNCTION_MONO = 3,
    KAVRI_SHADER_FUNCTION_RGB = 4,
    KAVRI_SHADER_NODAL_FIELD_RGB = 5
};

/* TextureStorage */
enum { KAVRI_TEX_UINT8 = 0, KAVRI_TEX_UINT16 = 1, KAVRI_TEX_FLOAT64 = 2 };

/* TexSample */
enum {
    /* Callers store these numbers in tex_sample, so a new filter has to take the next free value;
       inserting one in the middle would change what existing callers ask for. */
    KAVRI_TEX_NEAREST = 0,
    KAVRI_TEX_BILINEAR = 1,
    KAVRI_TEX_CATMULL_ROM = 2,
    KAVRI_TEX_MITCHELL = 3,
    KAVRI_TEX_LANCZOS3 = 4,
    KAVRI_TEX_CUBIC_BSPLINE = 5,
    KAVRI_TEX_QUINTIC_BSPLINE = 6,
    KAVRI_TEX_LANCZOS2 = 7
};

/* TexSampleMode */
enum { KAVRI_TEX_EXACT = 0, KAVRI_TEX_LUT_NEAREST = 1, KAVRI_TEX_LUT_LERP = 2 };

/* FuncShaderBuiltin */
enum {
    /* Nine selectors stand against eight parameter arrays in KavriMesh: KAVRI_FUNC_SINUSOID_FAST
       has no array of its own name there. */
    KAVRI_FUNC_CONSTANT = 0,
    KAVRI_FUNC_LINEAR = 1,
    KAVRI_FUNC_QUADRATIC = 2,
    KAVRI_FUNC_SINUSOID = 3,
    KAVRI_FUNC_SINUSOID_FAST = 4,
    KAVRI_FUNC_CHECKERBOARD = 5,
    KAVRI_FUNC_SMOOTH_WAVES = 6,
    KAVRI_FUNC_NORMAL_SHADE = 7,
    KAVRI_FUNC_RAISED_COSINE_GRID = 8
};

/* FuncCoordMode */
enum {
    KAVRI_COORD_UV = 0,
    KAVRI_COORD_ELEMENT_COORDS = 1,
    KAVRI_COORD_WORLD = 2,
    KAVRI_COORD_WORLD_DEFORMED = 3
};

/* NormalType */
enum { KAVRI_NORMAL_NONE = 0, KAVRI_NORMAL_ELEMENT = 1, KAVRI_NORMAL_NODAL = 2 };

/* ScaleStrategy */
enum {
    /* Both KavriMesh and KavriRenderOptions have a scale_strategy with a scale_bounds pair beside
       it; they are separate settings in separate records. */
    KAVRI_SCALE_RAW = 0,
    KAVRI_SCALE_MIN_MAX = 1,
    KAVRI_SCALE_FIXED_RANGE = 2,
    KAVRI_SCALE_MIN_MAX_TO_RANGE = 3
};

/* ScaleOver */
enum { KAVRI_SCALE_OVER_FRAME = 0, KAVRI_SCALE_OVER_ALL_FRAMES = 1 };

/* DistortionModel */
enum {
    KAVRI_DISTORT_NONE = 0,
    KAVRI_DISTORT_BROWN_CONRADY = 1,
    KAVRI_DISTORT_BROWN_CONRADY_EXT = 2,
    KAVRI_DISTORT_POLYNOMIAL = 3,
    KAVRI_DISTORT_BROWN_CONRADY_POLYNOMIAL = 4,
    KAVRI_DISTORT_BROWN_CONRADY_EXT_POLYNOMIAL = 5
};

/* PolyMode */
enum { KAVRI_POLY_COORDINATE = 0, KAVRI_POLY_DISPLACEMENT = 1 };

/* PsfType */
enum { KAVRI_PSF_PIXEL_BOX = 0, KAVRI_PSF_GAUSSIAN = 1, KAVRI_PSF_ANISOTROPIC_GAUSSIAN = 2 };

/* CoordSys */
enum { KAVRI_COORD_SYS_OPENGL = 0, KAVRI_COORD_SYS_OPENCV = 1 };

/* RenderMode */
enum { KAVRI_RENDER_FRAME_BY_FRAME = 0, KAVRI_RENDER_JOB_QUEUE = 1 };

/* ParallelMode */
enum { KAVRI_PARALLEL_CPU_COUNT = 0, KAVRI_PARALLEL_SINGLE_THREAD = 1, KAVRI_PARALLEL_EXPLICIT_COUNT = 2 };

/* SaveStrategy */
enum {
    KAVRI_SAVE_FILES = 0,
    KAVRI_SAVE_MEMORY = 1,
    KAVRI_SAVE_FILES_AND_MEMORY = 2,
    KAVRI_SAVE_NO_OUTPUT = 3
};

/* ImageMode */
enum {
    KAVRI_IMAGE_MONO = 0,
    KAVRI_IMAGE_RGB = 1,
    KAVRI_IMAGE_FIELDS = 2,
    KAVRI_IMAGE_RGB_TO_GREY = 3,
    KAVRI_IMAGE_GREY_TO_RGB = 4
};

/* HullMode */
enum { KAVRI_HULL_NODE_BOX = 0, KAVRI_HULL_HULL = 1, KAVRI_HULL_HULL_CHECKED = 2 };

/* NewtonSeedMode */
enum { KAVRI_SEED_ORIGIN = 0, KAVRI_SEED_CORNER_TRIANGLE = 1 };

/* ValidateInputMode */
enum { KAVRI_VALIDATE_OFF = 0, KAVRI_VALIDATE_STRUCTURE = 1, KAVRI_VALIDATE_STRUCTURE_AND_DATA = 2 };

/* ReportMode */
enum { KAVRI_REPORT_NONE = 0, KAVRI_REPORT_FRAME_STATS = 1, KAVRI_REPORT_FULL_STATS = 2 };

/* BufferMode */
enum { KAVRI_BUFFER_TILE_LOCAL = 0, KAVRI_BUFFER_GLOBAL_SUBPX_FULL = 1, KAVRI_BUFFER_GLOBAL_SUBPX_STRIPE = 2 };

/* ImageFormat */
enum { KAVRI_FORMAT_CSV = 0, KAVRI_FORMAT_FIMG = 1, KAVRI_FORMAT_PPM = 2, KAVRI_FORMAT_BMP = 3, KAVRI_FORMAT_TIFF = 4 };

/* FitMode of the framing functions */
enum { KAVRI_FIT_CONTAIN = 0, KAVRI_FIT_COVER = 1, KAVRI_FIT_WIDTH = 2, KAVRI_FIT_HEIGHT = 3 };

/* One finite-element mesh with its shading (960 bytes). */
typedef struct KavriMesh {
    /* Selectors are stored as uint32_t and not as an enum type, because the width of an enum is up
       to the compiler and would make the record's layout vary. */
    uint32_t mesh_type;
    /* Names the 4 bytes that the 8-byte alignment of coords needs: 4 + 4 puts coords at offset 8,
       as asserted below. */
    uint32_t pad0_;
    KavriArray2D coords;       /* double [n_nodes, 3] */
    /* One row per element; its entries refer to nodes, the rows of coords, and the column count
       has to agree with mesh_type. */
    KavriArray2D connectivity; /* uint64 [n_elements, nodes per element] */
    KavriArray3D displacement; /* double [n_frames, n_nodes, 3]; absent when a dimension is 0 */
    uint32_t shader_tag;
    uint32_t pad1_;
    KavriArray2D uvs;          /* double [n_nodes, 2] */
    /* The three texture views differ only in element type. Channels come first, so each channel is
       a whole height by width plane and sample (c, y, x) lies at (c * height + y) * width + x. In
       a 3 x 4 x 5 texture, (1, 2, 3) is element (1 * 4 + 2) * 5 + 3 = 33; interleaved pixels must
       be split into planes first. */
    KavriArray3D texture_f64;  /* double [channels, height, width] */
    KavriArray3D texture_u8;   /* uint8 */
    KavriArray3D texture_u16;  /* uint16 */
    uint32_t texture_storage;
    uint32_t tex_sample;
    uint32_t tex_sample_mode;
    /* Signed so that a negative value can mean unset. Zero is not that marker, so a caller that
       zero-fills the record and wants the bit depth unset must still write a negative number here. */
    int32_t bits;              /* negative = unset */
    uint32_t scale_strategy;
    uint32_t pad2_;
    double scale_bounds[2];
    /* The frame is the slowest dimension, as in displacement, and the fields of one node lie next
       to each other. */
    KavriArray3D nodal_fields; /* double [n_frames, n_nodes, n_fields] */
    uint32_t scale_over;
    uint32_t func_shader_builtin;
    uint32_t func_coord_mode;
    uint32_t pad3_;
    double func_shader_params[6]; /* scale_u, scale_v, offset_u, offset_v, gain, bias */
    /* The parameter blocks are laid out one after another rather than overlaid in a union, so each
       mesh carries all of them whichever function is selected. Together they hold 4 + 12 + 24 + 14
       + 2 + 1 + 8 + 6 = 71 doubles, 568 bytes, which takes offset 352 to 920, where reserved
       starts. */
    double constant_params[4];
    double linear_params[12];
    double quadratic_params[24];
    double sinusoid_params[14];
    double checkerboard_params[2];
    double smooth_waves_params[1];
    double normal_shade_params[8];
    double raised_cosine_grid_params[6];
    /* Holds normal_type at offset 920 + 32 = 952. A field carved out of these bytes must shrink
       the array by its own size, or normal_type moves under existing callers. */
    uint8_t reserved[32];
    uint32_t normal_type;
    /* Rounds the record up to 960 bytes, a multiple of 8, so that the next mesh in a caller's
       array starts aligned. */
    uint32_t pad4_;
} KavriMesh;

/* One calibrated camera (312 bytes). The pose is always held in the
 * OpenGL form; coord_sys names the convention of the camera's file. */
typedef struct KavriCamera {
    uint32_t pixels_x;
    uint32_t pixels_y;
    double pixel_size_x_m;
    double pixel_size_y_m;
    double pos_x_m;
    double pos_y_m;
    double pos_z_m;
    double rot_alpha_z;
    double rot_beta_y;
    double rot_gamma_x;
    double roi_cent_x_m;
    double roi_cent_y_m;
    double roi_cent_z_m;
    double focal_length_m;
    uint32_t sub_sample;
    /* Not needed for alignment, since a 32-bit field follows, but part of the layout: without it
       distortion_model would move from 112 to 108. */
    uint32_t pad0_;
    uint32_t distortion_model;
    uint32_t pad1_;
    /* The coefficients from k1 to tau_y are 14 doubles in a row, 112 bytes from offset 120 up to
       poly_degree at 232. Declaration order is memory order even for names sharing one line, so
       they cannot be regrouped freely. */
    double k1, k2, k3, k4, k5, k6;
    double p1, p2;
    double s1, s2, s3, s4;
    double tau_x, tau_y;
    uint32_t poly_degree;
    uint32_t poly_mode;
    /* Points to an array outside the record. Copying a KavriCamera copies only the pointer, so
       both copies share the coefficients, and the array must outlive the last call that is given
       either of them. */
    const double* poly_coeffs;
    uint64_t poly_coeff_count;
    uint32_t psf_type;
    uint32_t pad2_;
    double psf_sigma_x;
    double psf_sigma_y;
    double psf_angle;
    double psf_radius;
    uint32_t psf_separable;
    /* Keeps coord_sys at 304. Were it dropped, coord_sys would move to 300 and the fields would
       end at 308, which alignment rounds up to 312 again: the size check would still pass and only
       the offset checks would catch it. */
    uint32_t pad3_;
    uint32_t coord_sys;
    uint32_t sub_pixel_center_map;
} KavriCamera;

/* Render settings (152 bytes); a field left 0 takes its default. */
typedef struct KavriRenderOptions {
    /* Since 0 stands for the default, an explicit 0 and an untouched field look the same to the
       library. Callers should zero the whole record before setting fields, or leftover stack bytes
       are taken as settings. */
    uint32_t render_mode;
    uint32_t parallel_mode;
    /* Sixteen bits wide: a larger count wraps on assignment without an error, so 65537 arrives as
       1. Check the range before storing. */
    uint16_t thread_count;
    uint16_t pad0_;
    uint32_t save_strategy;
    uint32_t image_mode;
    uint32_t hull_mode;
    uint32_t newton_seed_mode;
    uint32_t newton_seed_reuse;
    uint32_t validate_input_mode;
    uint32_t report_mode;
    uint16_t tile_size_min;
    uint16_t tile_size_max;
    uint32_t pad1_;
    double background_value;
    uint8_t async_save;
    /* Puts the next 16-bit field on an even offset, 58. The seven 16-bit sizes from there take 14
       bytes and end at 72, so save_frame_buff_count needs no padding before it. */
    uint8_t pad2_;
    uint16_t tile_size_override;
    uint16_t global_subpx_tile_size_min;
    uint16_t global_subpx_tile_size_max;
    uint16_t global_subpx_tile_size_override;
    uint16_t global_subpx_stripe_size_min;
    uint16_t global_subpx_stripe_size_max;
    uint16_t global_subpx_stripe_size_override;
    uint64_t save_frame_buff_count;
    uint32_t image_format;
    uint32_t image_bit_depth;
    uint32_t scale_strategy;
    uint32_t pad3_;
    double scale_bounds[2];
    /* Thirteen one-byte flags fill offsets 112 to 124, and pad4_ brings buffer_mode to 128. A new
       flag can take a byte of pad4_ without moving anything, provided callers have zeroed the
       record. */
    uint8_t diag_solver_csv;
    uint8_t diag_iters;
    uint8_t diag_xi;
    uint8_t diag_eta;
    uint8_t diag_conv;
    uint8_t diag_jac_det;
    uint8_t diag_tile_timing;
    uint8_t diag_tile_density;
    uint8_t diag_tile_occupancy;
    uint8_t diag_inv_z;
    uint8_t diag_earlyout;
    uint8_t diag_occupancy;
    uint8_t diag_normals;
    uint8_t pad4_[3];
    uint32_t buffer_mode;
    uint32_t pad5_;
    /* A borrowed pointer, needed only until the call returns. Null counts as a field left 0 and so
       takes the default. */
    const char* output_name_format;
    double distort_edge_spacing;
} KavriRenderOptions;

/* The caller's result array [cameras, frames, fields, pixels_y, pixels_x]. */
typedef struct KavriOutputBuffer {
    /* Caller-owned memory with room for the product of dims in doubles. For 2 cameras, 10 frames,
       1 field and 100 x 200 pixels that is 400000 doubles, or 3.2 MB. */
    double* data;
    /* Slowest dimension first, in the order given above; pixels_y comes before pixels_x, so a row
       of pixels is contiguous. kavriCalcOutputDimsScene fills an array of the same type and
       length, which lets a caller size data before rendering. */
    uint64_t dims[5];
} KavriOutputBuffer;

/* Rendering */
KAVRI_API int kavriRaster(const KavriMesh* meshes, size_t n_meshes, const KavriCamera* cameras,
                          size_t n_cameras, const KavriRenderOptions* options, const char* out_dir,
                          const KavriOutputBuffer* output);

/* Last error */
KAVRI_API size_t kavriGetLastError(char* buf, size_t cap);

/* Camera and stereo-pair files */
KAVRI_API int kavriLoadCamera(const char* dir, const char* file, double* poly_buf, size_t poly_cap,
                              KavriCamera* out);
/* Read the error name right after a failed call: runExport clears the last-error text on entry, so
   a later export that goes through it wipes the earlier name even if it succeeds. */
KAVRI_API int kavriSaveCamera(const char* dir, const char* file, size_t camera_idx,
                              const KavriCamera* camera);
/* KavriCamera has no room for polynomial coefficients, only a pointer and a count, so the caller
   supplies the storage: one buffer with its own capacity per camera. Keep both buffers for as long
   as the loaded cameras are in use. */
KAVRI_API int kavriLoadStereoPair(const char* dir, const char* file, double* poly0, size_t cap0,
                                  double* poly1, size_t cap1, KavriCamera* out0, KavriCamera* out1);
KAVRI_API int kavriSaveStereoPair(const char* dir, const char* file, const KavriCamera* cam0,
                                  const KavriCamera* cam1);

/* Scene queries */
KAVRI_API int kavriCalcOutputDimsScene(const KavriMesh* meshes, size_t mesh_count,
                                       const KavriCamera* cameras, size_t camera_count,
                                       const KavriRenderOptions* options, uint64_t out_dims[5]);
/* The output pointer comes before the query point here, unlike most C interfaces with trailing
   outputs. */
KAVRI_API int kavriCalcPixelResolution(const KavriCamera* camera, double* out_m_per_px,
                                       KavriVec3 point);

/* Placement and framing */
KAVRI_API int kavriPosOrbitCam(double out_pos[3], double out_rot[3], double azimuth, double elevation,
                               double distance, KavriVec3 target);
/* Array parameters decay to pointers, so the compiler does not enforce the length 3: each of the
   four outputs must really have room for three doubles. Position and rotation alternate per
   camera, and swapping two of them compiles silently. */
KAVRI_API int kavriPosStereoPair(double out_pos0[3], double out_rot0[3], double out_pos1[3], double out_rot1[3],
                                 double distance, double separation, double centre_azimuth,
                                 KavriVec3 target);
/* Returns its result directly instead of a status, so the 0 or 1 convention does not apply and the
   return value cannot be tested for failure. */
KAVRI_API double kavriCoverageToFovScale(double x);
KAVRI_API double kavriFovScaleToCoverage(double x);
/* Takes the same [n_nodes, 3] double view as KavriMesh.coords, so a mesh's own view can be passed
   by address. */
KAVRI_API int kavriRoiCentFromCoords(const KavriArray2D* coords, double out_centre[3]);
/* The four doubles after out_pos share one type, so the compiler cannot notice a swapped focal
   length and scale. Keep their order the same across the whole framing family. */
KAVRI_API int kavriPosFrameCoords(const KavriArray2D* coords, KavriPixels pixels, uint32_t fit_mode,
                                  double out_pos[3], double pixel_size_x, double pixel_size_y,
                                  double focal_length, double fov_scale, KavriVec3 rot);
/* Has no fit_mode parameter, unlike kavriPosFrameCoords; the other arguments keep the same order. */
KAVRI_API int kavriPosFillFrameFromRot(const KavriArray2D* coords, KavriPixels pixels,
                                       double out_pos[3], double pixel_size_x, double pixel_size_y,
                                       double focal_length, double fov_scale, KavriVec3 rot);
/* target and rot are both KavriVec3 passed by value, with target first; exchanging them compiles
   without a warning. */
KAVRI_API int kavriPosFrameCoordsTarg(const KavriArray2D* coords, KavriPixels pixels,
                                      uint32_t fit_mode, double out_pos[3], double pixel_size_x,
                                      double pixel_size_y, double focal_length, double fov_scale,
                                      KavriVec3 target, KavriVec3 rot);
/* Counterpart of kavriPosFrameCoords for several meshes: an array and its count replace the single
   coordinate view, and the remaining arguments match. */
KAVRI_API int kavriPosFrameMeshes(const KavriMesh* meshes, size_t mesh_count, KavriPixels pixels,
                                  uint32_t fit_mode, double out_pos[3], double pixel_size_x,
                                  double pixel_size_y, double focal_length, double fov_scale,
                                  KavriVec3 rot);
KAVRI_API int kavriPosFillFrameFromRotOverMeshes(const KavriMesh* meshes, size_t mesh_count,
                                                 KavriPixels pixels, double out_pos[3],
                                                 double pixel_size_x, double pixel_size_y,
                                                 double focal_length, double fov_scale,
                                                 KavriVec3 rot);
KAVRI_API int kavriPosFrameMeshesTarg(const KavriMesh* meshes, size_t mesh_count, KavriPixels pixels,
                                      uint32_t fit_mode, double out_pos[3], double pixel_size_x,
                                      double pixel_size_y, double focal_length, double fov_scale,
                                      KavriVec3 target, KavriVec3 rot);
/* The meshes are read as a packed array, so mesh_count is a number of 960-byte records and not of
   bytes. */
KAVRI_API int kavriRoiCentOverMeshes(const KavriMesh* meshes, size_t mesh_count, double out_centre[3]);

/* Record layout checks: the records are the caller's ABI. */
#if defined(__cplusplus) && __cplusplus >= 201103L
#define KAVRI_STATIC_ASSERT(c, m) static_assert(c, m)
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
/* C11 has _Static_assert as a keyword, whereas static_assert in C11 needs a header, so this form
   works without one. */
#define KAVRI_STATIC_ASSERT(c, m) _Static_assert(c, m)
#else
/* Operands of ## are not macro-expanded, so pasting __LINE__ here directly would give every
   typedef the same name. The extra level in KAVRI_STATIC_ASSERT_JOIN expands it to a number first. */
#define KAVRI_STATIC_ASSERT_JOIN2(a, b) a##b
#define KAVRI_STATIC_ASSERT_JOIN(a, b) KAVRI_STATIC_ASSERT_JOIN2(a, b)
#define KAVRI_STATIC_ASSERT(c, m) \
    typedef char KAVRI_STATIC_ASSERT_JOIN(kavri_static_assert_, __LINE__)[(c) ? 1 : -1]
#endif

/* 8 for the pointer plus two 8-byte counts. On a target with 4-byte pointers and 4-byte alignment
   of uint64_t this would be 20, so the build stops there instead of misreading callers' records. */
KAVRI_STATIC_ASSERT(sizeof(KavriArray2D) == 24, "KavriArray2D size");
KAVRI_STATIC_ASSERT(sizeof(KavriArray3D) == 32, "KavriArray3D size");
KAVRI_STATIC_ASSERT(sizeof(KavriVec3) == 24, "KavriVec3 size");
KAVRI_STATIC_ASSERT(sizeof(KavriPixels) == 8, "KavriPixels size");
/* The size is also the stride of a caller's mesh array: if it changed, every mesh after the first
   would be read from the wrong place. */
KAVRI_STATIC_ASSERT(sizeof(KavriMesh) == 960, "KavriMesh size");
KAVRI_STATIC_ASSERT(offsetof(KavriMesh, coords) == 8, "KavriMesh.coords");
KAVRI_STATIC_ASSERT(offsetof(KavriMesh, connectivity) == 32, "KavriMesh.connectivity");
KAVRI_STATIC_ASSERT(offsetof(KavriMesh, displacement) == 56, "KavriMesh.displacement");
/* Follows from the fields before it: displacement starts at 56 and takes 32 bytes, giving 88. */
KAVRI_STATIC_ASSERT(offsetof(KavriMesh, shader_tag) == 88, "KavriMesh.shader_tag");
KAVRI_STATIC_ASSERT(offsetof(KavriMesh, uvs) == 96, "KavriMesh.uvs");
KAVRI_STATIC_ASSERT(offsetof(KavriMesh, texture_f64) == 120, "KavriMesh.texture_f64");
KAVRI_STATIC_ASSERT(offsetof(KavriMesh, texture_u8) == 152, "KavriMesh.texture_u8");
KAVRI_STATIC_ASSERT(offsetof(KavriMesh, texture_u16) == 184, "KavriMesh.texture_u16");
KAVRI_STATIC_ASSERT(offsetof(KavriMesh, texture_storage) == 216, "KavriMesh.texture_storage");
KAVRI_STATIC_ASSERT(offsetof(KavriMesh, bits) == 228, "KavriMesh.bits");
KAVRI_STATIC_ASSERT(offsetof(KavriMesh, scale_strategy) == 232, "KavriMesh.scale_strategy");
KAVRI_STATIC_ASSERT(offsetof(KavriMesh, scale_bounds) == 240, "KavriMesh.scale_bounds");
KAVRI_STATIC_ASSERT(offsetof(KavriMesh, nodal_fields) == 256, "KavriMesh.nodal_fields");
KAVRI_STATIC_ASSERT(offsetof(KavriMesh, scale_over) == 288, "KavriMesh.scale_over");
/* Four 32-bit fields, the last one pad3_, lead from 288 to 304, which is a multiple of 8 as the
   doubles require. */
KAVRI_STATIC_ASSERT(offsetof(KavriMesh, func_shader_params) == 304, "KavriMesh.func_shader_params");
KAVRI_STATIC_ASSERT(offsetof(KavriMesh, constant_params) == 352, "KavriMesh.constant_params");
KAVRI_STATIC_ASSERT(offsetof(KavriMesh, linear_params) == 384, "KavriMesh.linear_params");
KAVRI_STATIC_ASSERT(offsetof(KavriMesh, quadratic_params) == 480, "KavriMesh.quadratic_params");
KAVRI_STATIC_ASSERT(offsetof(KavriMesh, sinusoid_params) == 672, "KavriMesh.sinusoid_params");
KAVRI_STATIC_ASSERT(offsetof(KavriMesh, checkerboard_params) == 784, "KavriMesh.checkerboard_params");
KAVRI_STATIC_ASSERT(offsetof(KavriMesh, smooth_waves_params) == 800, "KavriMesh.smooth_waves_params");
KAVRI_STATIC_ASSERT(offsetof(KavriMesh, normal_shade_params) == 808, "KavriMesh.normal_shade_params");
KAVRI_STATIC_ASSERT(offsetof(KavriMesh, raised_cosine_grid_params) == 872, "KavriMesh.raised_cosine_grid_params");
KAVRI_STATIC_ASSERT(offsetof(KavriMesh, reserved) == 920, "KavriMesh.reserved");
KAVRI_STATIC_ASSERT(offsetof(KavriMesh, normal_type) == 952, "KavriMesh.normal_type");
/* The checks below pin mainly the first field of each group. Exchanging two neighbours of equal
   size inside a group can pass them all, so the order within a group has to be kept by hand. */
KAVRI_STATIC_ASSERT(sizeof(KavriCamera) == 312, "KavriCamera size");
KAVRI_STATIC_ASSERT(offsetof(KavriCamera, pixel_size_x_m) == 8, "KavriCamera.pixel_size_x_m");
KAVRI_STATIC_ASSERT(offsetof(KavriCamera, rot_alpha_z) == 48, "KavriCamera.rot_alpha_z");
KAVRI_STATIC_ASSERT(offsetof(KavriCamera, roi_cent_x_m) == 72, "KavriCamera.roi_cent_x_m");
KAVRI_STATIC_ASSERT(offsetof(KavriCamera, focal_length_m) == 96, "KavriCamera.focal_length_m");
KAVRI_STATIC_ASSERT(offsetof(KavriCamera, sub_sample) == 104, "KavriCamera.sub_sample");
KAVRI_STATIC_ASSERT(offsetof(KavriCamera, distortion_model) == 112, "KavriCamera.distortion_model");
KAVRI_STATIC_ASSERT(offsetof(KavriCamera, k1) == 120, "KavriCamera.k1");
KAVRI_STATIC_ASSERT(offsetof(KavriCamera, p1) == 168, "KavriCamera.p1");
KAVRI_STATIC_ASSERT(offsetof(KavriCamera, s1) == 184, "KavriCamera.s1");
KAVRI_STATIC_ASSERT(offsetof(KavriCamera, tau_x) == 216, "KavriCamera.tau_x");
KAVRI_STATIC_ASSERT(offsetof(KavriCamera, tau_y) == 224, "KavriCamera.tau_y");
KAVRI_STATIC_ASSERT(offsetof(KavriCamera, poly_degree) == 232, "KavriCamera.poly_degree");
KAVRI_STATIC_ASSERT(offsetof(KavriCamera, poly_mode) == 236, "KavriCamera.poly_mode");
KAVRI_STATIC_ASSERT(offsetof(KavriCamera, poly_coeffs) == 240, "KavriCamera.poly_coeffs");
KAVRI_STATIC_ASSERT(offsetof(KavriCamera, poly_coeff_count) == 248, "KavriCamera.poly_coeff_count");
KAVRI_STATIC_ASSERT(offsetof(KavriCamera, psf_type) == 256, "KavriCamera.psf_type");
KAVRI_STATIC_ASSERT(offsetof(KavriCamera, psf_sigma_x) == 264, "KavriCamera.psf_sigma_x");
KAVRI_STATIC_ASSERT(offsetof(KavriCamera, psf_radius) == 288, "KavriCamera.psf_radius");
KAVRI_STATIC_ASSERT(offsetof(KavriCamera, psf_separable) == 296, "KavriCamera.psf_separable");
KAVRI_STATIC_ASSERT(offsetof(KavriCamera, coord_sys) == 304, "KavriCamera.coord_sys");
KAVRI_STATIC_ASSERT(offsetof(KavriCamera, sub_pixel_center_map) == 308, "KavriCamera.sub_pixel_center_map");
/* When a field is added, its offset check belongs here too: the size alone can stay 152 while a
   change uses up padding and moves fields. */
KAVRI_STATIC_ASSERT(sizeof(KavriRenderOptions) == 152, "KavriRenderOptions size");
KAVRI_STATIC_ASSERT(offsetof(KavriRenderOptions, thread_count) == 8, "KavriRenderOptions.thread_count");
KAVRI_STATIC_ASSERT(offsetof(KavriRenderOptions, save_strategy) == 12, "KavriRenderOptions.save_strategy");
KAVRI_STATIC_ASSERT(offsetof(KavriRenderOptions, report_mode) == 36, "KavriRenderOptions.report_mode");
KAVRI_STATIC_ASSERT(offsetof(KavriRenderOptions, tile_size_min) == 40, "KavriRenderOptions.tile_size_min");
KAVRI_STATIC_ASSERT(offsetof(KavriRenderOptions, background_value) == 48, "KavriRenderOptions.background_value");
KAVRI_STATIC_ASSERT(offsetof(KavriRenderOptions, async_save) == 56, "KavriRenderOptions.async_save");
KAVRI_STATIC_ASSERT(offsetof(KavriRenderOptions, tile_size_override) == 58, "KavriRenderOptions.tile_size_override");
KAVRI_STATIC_ASSERT(offsetof(KavriRenderOptions, global_subpx_stripe_size_override) == 70, "KavriRenderOptions.global_subpx_stripe_size_override");
KAVRI_STATIC_ASSERT(offsetof(KavriRenderOptions, save_frame_buff_count) == 72, "KavriRenderOptions.save_frame_buff_count");
KAVRI_STATIC_ASSERT(offsetof(KavriRenderOptions, image_format) == 80, "KavriRenderOptions.image_format");
KAVRI_STATIC_ASSERT(offsetof(KavriRenderOptions, scale_bounds) == 96, "KavriRenderOptions.scale_bounds");
KAVRI_STATIC_ASSERT(offsetof(KavriRenderOptions, diag_solver_csv) == 112, "KavriRenderOptions.diag_solver_csv");
/* The last of the thirteen flags: 112 + 12 = 124. It fails if a flag is inserted or removed ahead
   of it, even where pad4_ would hide the change from buffer_mode. */
KAVRI_STATIC_ASSERT(offsetof(KavriRenderOptions, diag_normals) == 124, "KavriRenderOptions.diag_normals");
KAVRI_STATIC_ASSERT(offsetof(KavriRenderOptions, buffer_mode) == 128, "KavriRenderOptions.buffer_mode");
KAVRI_STATIC_ASSERT(offsetof(KavriRenderOptions, output_name_format) == 136, "KavriRenderOptions.output_name_format");
KAVRI_STATIC_ASSERT(offsetof(KavriRenderOptions, distort_edge_spacing) == 144, "KavriRenderOptions.distort_edge_spacing");
/* 8 for the pointer plus five 8-byte dimensions. */
KAVRI_STATIC_ASSERT(sizeof(KavriOutputBuffer) == 48, "KavriOutputBuffer size");

#ifdef __cplusplus
}
#endif

#endif /* KAVRI_H */
