#!/usr/bin/python3
"""Example host in Python (ctypes + numpy): renders the plate with a central
hole of render_example.c (37,502 three-node triangles, a specimen in tension
shaded by its vertical displacement) through the same 2464 x 2056 camera with
a 50 mm lens and 2 x 2 sub-pixels, in its reference and deformed state, into
a numpy array, then checks the images: the share of pixels the plate covers
and the range of the values.

Usage: render_example.py [library] [scene directory]
  (defaults: build/libc_kavri.so and examples/ of the source tree)"""
import ctypes as C
import os
import sys
import time

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))


# --- The C records of kavri.h, declared once -------------------------------
class Array2D(C.Structure):
    _fields_ = [("data", C.c_void_p), ("rows", C.c_uint64), ("cols", C.c_uint64)]


class Array3D(C.Structure):
    _fields_ = [("data", C.c_void_p), ("d0", C.c_uint64), ("d1", C.c_uint64), ("d2", C.c_uint64)]


def _f64(n):
    return C.c_double * n


class Mesh(C.Structure):
    _fields_ = [
        ("mesh_type", C.c_uint32), ("pad0_", C.c_uint32),
        ("coords", Array2D), ("connectivity", Array2D), ("displacement", Array3D),
        ("shader_tag", C.c_uint32), ("pad1_", C.c_uint32),
        ("uvs", Array2D), ("texture_f64", Array3D), ("texture_u8", Array3D), ("texture_u16", Array3D),
        ("texture_storage", C.c_uint32), ("tex_sample", C.c_uint32), ("tex_sample_mode", C.c_uint32),
        ("bits", C.c_int32), ("scale_strategy", C.c_uint32), ("pad2_", C.c_uint32),
        ("scale_bounds", _f64(2)), ("nodal_fields", Array3D),
        ("scale_over", C.c_uint32), ("func_shader_builtin", C.c_uint32), ("func_coord_mode", C.c_uint32),
        ("pad3_", C.c_uint32),
        ("func_shader_params", _f64(6)), ("constant_params", _f64(4)), ("linear_params", _f64(12)),
        ("quadratic_params", _f64(24)), ("sinusoid_params", _f64(14)), ("checkerboard_params", _f64(2)),
        ("smooth_waves_params", _f64(1)), ("normal_shade_params", _f64(8)),
        ("raised_cosine_grid_params", _f64(6)), ("reserved", C.c_uint8 * 32),
        ("normal_type", C.c_uint32), ("pad4_", C.c_uint32),
    ]


class Camera(C.Structure):
    _fields_ = [
        ("pixels_x", C.c_uint32), ("pixels_y", C.c_uint32),
        *[(n, C.c_double) for n in ("pixel_size_x_m", "pixel_size_y_m", "pos_x_m", "pos_y_m", "pos_z_m",
                                    "rot_alpha_z", "rot_beta_y", "rot_gamma_x", "roi_cent_x_m",
                                    "roi_cent_y_m", "roi_cent_z_m", "focal_length_m")],
        ("sub_sample", C.c_uint32), ("pad0_", C.c_uint32),
        ("distortion_model", C.c_uint32), ("pad1_", C.c_uint32),
        *[(n, C.c_double) for n in ("k1", "k2", "k3", "k4", "k5", "k6", "p1", "p2", "s1", "s2", "s3", "s4",
                                    "tau_x", "tau_y")],
        ("poly_degree", C.c_uint32), ("poly_mode", C.c_uint32),
        ("poly_coeffs", C.POINTER(C.c_double)), ("poly_coeff_count", C.c_uint64),
        ("psf_type", C.c_uint32), ("pad2_", C.c_uint32),
        ("psf_sigma_x", C.c_double), ("psf_sigma_y", C.c_double), ("psf_angle", C.c_double),
        ("psf_radius", C.c_double),
        ("psf_separable", C.c_uint32), ("pad3_", C.c_uint32),
        ("coord_sys", C.c_uint32), ("sub_pixel_center_map", C.c_uint32),
    ]


class RenderOptions(C.Structure):
    _fields_ = [
        *[(n, C.c_uint32) for n in ("render_mode", "parallel_mode")],
        ("thread_count", C.c_uint16), ("pad0_", C.c_uint16),
        *[(n, C.c_uint32) for n in ("save_strategy", "image_mode", "hull_mode", "newton_seed_mode",
                                    "newton_seed_reuse", "validate_input_mode", "report_mode")],
        ("tile_size_min", C.c_uint16), ("tile_size_max", C.c_uint16), ("pad1_", C.c_uint32),
        ("background_value", C.c_double),
        ("async_save", C.c_uint8), ("pad2_", C.c_uint8),
        *[(n, C.c_uint16) for n in ("tile_size_override", "global_subpx_tile_size_min",
                                    "global_subpx_tile_size_max", "global_subpx_tile_size_override",
                                    "global_subpx_stripe_size_min", "global_subpx_stripe_size_max",
                                    "global_subpx_stripe_size_override")],
        ("save_frame_buff_count", C.c_uint64),
        *[(n, C.c_uint32) for n in ("image_format", "image_bit_depth", "scale_strategy", "pad3_")],
        ("scale_bounds", _f64(2)),
        *[(n, C.c_uint8) for n in ("diag_solver_csv", "diag_iters", "diag_xi", "diag_eta", "diag_conv",
                                   "diag_jac_det", "diag_tile_timing", "diag_tile_density",
                                   "diag_tile_occupancy", "diag_inv_z", "diag_earlyout", "diag_occupancy",
                                   "diag_normals")],
        ("pad4_", C.c_uint8 * 3), ("buffer_mode", C.c_uint32), ("pad5_", C.c_uint32),
        ("output_name_format", C.c_char_p), ("distort_edge_spacing", C.c_double),
    ]


class OutputBuffer(C.Structure):
    _fields_ = [("data", C.POINTER(C.c_double)), ("dims", C.c_uint64 * 5)]


for rec, size in ((Mesh, 960), (Camera, 312), (RenderOptions, 152), (OutputBuffer, 48)):
    assert C.sizeof(rec) == size, rec.__name__

MESH_TRI3, SHADER_NODAL_FIELD = 0, 2
SAVE_MEMORY, VALIDATE_STRUCTURE_AND_DATA = 1, 2


def load(path):
    lib = C.CDLL(path)
    lib.kavriRaster.argtypes = [C.POINTER(Mesh), C.c_size_t, C.POINTER(Camera), C.c_size_t,
                                C.POINTER(RenderOptions), C.c_char_p, C.POINTER(OutputBuffer)]
    lib.kavriCalcOutputDimsScene.argtypes = [C.POINTER(Mesh), C.c_size_t, C.POINTER(Camera), C.c_size_t,
                                             C.POINTER(RenderOptions), C.POINTER(C.c_uint64)]
    lib.kavriGetLastError.argtypes = [C.c_char_p, C.c_size_t]
    lib.kavriGetLastError.restype = C.c_size_t
    return lib


def last_error(lib):
    buf = C.create_string_buffer(128)
    lib.kavriGetLastError(buf, len(buf))
    return buf.value.decode()


def view2(a):  # a C-contiguous 2-D numpy array as a KavriArray2D
    return Array2D(a.ctypes.data, *a.shape)


def view3(a):
    return Array3D(a.ctypes.data, *a.shape)


def main():
    lib = load(sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "..", "build", "libc_kavri.so"))
    scene = sys.argv[2] if len(sys.argv) > 2 else HERE

    # numpy in: nodes [n, 3], triangles [e, 3] (uint64), the field [1, n, 1],
    # displacements [2, n, 3] (frame 0 the reference, frame 1 displaced by uy).
    coords = np.fromfile(os.path.join(scene, "plate_coords.bin"), dtype=np.float64).reshape(-1, 3)
    conn = np.fromfile(os.path.join(scene, "plate_conn.bin"), dtype=np.uint64).reshape(-1, 3)
    uy = np.fromfile(os.path.join(scene, "plate_uy.bin"), dtype=np.float64)
    disp = np.zeros((2, len(coords), 3))
    disp[1, :, 1] = uy
    field = np.ascontiguousarray(uy.reshape(1, -1, 1))

    mesh = Mesh(mesh_type=MESH_TRI3, coords=view2(coords), connectivity=view2(conn), displacement=view3(disp),
                shader_tag=SHADER_NODAL_FIELD, nodal_fields=view3(field), bits=-1)
    cam = Camera(pixels_x=2464, pixels_y=2056, pixel_size_x_m=3.45e-6, pixel_size_y_m=3.45e-6, pos_z_m=0.64,
                 focal_length_m=0.05, sub_sample=2)
    # The background: a value below the field's range, so the plate's pixels
    # are those of another value.
    lo, hi = uy.min(), uy.max()
    background = lo - (hi - lo)
    opts = RenderOptions(save_strategy=SAVE_MEMORY, validate_input_mode=VALIDATE_STRUCTURE_AND_DATA,
                         background_value=background, distort_edge_spacing=1.0)

    dims = (C.c_uint64 * 5)()
    if lib.kavriCalcOutputDimsScene(mesh, 1, cam, 1, opts, dims) != 0:
        sys.exit("output dims failed: " + last_error(lib))
    # numpy out: [cameras, frames, fields, pixels_y, pixels_x]
    images = np.zeros(tuple(dims), dtype=np.float64)
    out = OutputBuffer(images.ctypes.data_as(C.POINTER(C.c_double)), dims)
    t0 = time.perf_counter()
    if lib.kavriRaster(mesh, 1, cam, 1, opts, None, out) != 0:
        sys.exit("render failed: " + last_error(lib))
    print(f"plate: {len(coords)} nodes, {len(conn)} triangles; images {list(images.shape)} "
          f"rendered in {1e3 * (time.perf_counter() - t0):.1f} ms")

    # The images: the plate shows its displacement field on the background.
    failures = []
    for f in range(images.shape[1]):
        img = images[0, f, 0]
        covered = img != background
        share = covered.mean()
        vmin, vmax = img[covered].min(), img[covered].max()
        print(f"frame {f}: plate covers {100 * share:.1f} % of the pixels, values {vmin:.6g} .. {vmax:.6g}")
        if not np.isfinite(img).all():
            failures.append(f"frame {f}: values not finite")
        if not 0.2 < share < 0.9:
            failures.append(f"frame {f}: covered share {share:.3f} outside 0.2 .. 0.9")
        # A pixel averages its 2 x 2 sub-pixels: inside the plate the values
        # lie in the field's range, on its outline they blend with the
        # background.
        tol = 1e-9 * (hi - lo)
        inside = covered & (img >= lo - tol) & (img <= hi + tol)
        if vmin < background or vmax > hi + tol:
            failures.append(f"frame {f}: values {vmin} .. {vmax} outside {background} .. {hi}")
        if inside.sum() < 0.95 * covered.sum():
            failures.append(f"frame {f}: only {inside.sum()} of {covered.sum()} covered pixels in the field's range")
        if np.ptp(img[inside]) < 0.9 * (hi - lo):
            failures.append(f"frame {f}: values do not span the field's range {lo} .. {hi}")
    # The deformed plate moves: the two frames differ.
    if np.array_equal(images[0, 0], images[0, 1]):
        failures.append("the deformed frame equals the reference frame")

    # A bad input is refused with a named error.
    mesh.mesh_type = 3
    if lib.kavriCalcOutputDimsScene(mesh, 1, cam, 1, opts, dims) != 1 or last_error(lib) != "InvalidMeshType":
        failures.append("mesh type 3 was not refused with InvalidMeshType")
    for line in failures:
        print("FAILED:", line)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
