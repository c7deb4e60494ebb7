/* Example host: renders a plate with a central hole (a specimen in tension,
 * 37,502 three-node triangles) through a 2464 x 2056 camera with a 50 mm
 * lens, 2 x 2 sub-pixels, shading the vertical displacement field. Two
 * frames: the reference state and the deformed state. The images are written
 * as 16-bit TIFF files; the program prints where they are and how long the
 * render took, then shows how a bad input is rejected with a named error.
 *
 * Usage: render_example [output directory] [scene directory]
 *   (defaults: kavri_example_out, the examples/ folder of the source tree) */
#define _POSIX_C_SOURCE 199309L
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "kavri.h"

#ifndef KAVRI_EXAMPLE_DATA_DIR
#define KAVRI_EXAMPLE_DATA_DIR "examples"
#endif

/* Reads a whole raw file of `count` items of `size` bytes; NULL on failure. */
static void* readRaw(const char* dir, const char* name, size_t size, size_t* count) {
    char path[4096];
    FILE* f;
    long bytes;
    void* data;
    snprintf(path, sizeof path, "%s/%s", dir, name);
    f = fopen(path, "rb");
    if (!f) {
        fprintf(stderr, "cannot open %s\n", path);
        return NULL;
    }
    if (fseek(f, 0, SEEK_END) != 0 || (bytes = ftell(f)) <= 0 || fseek(f, 0, SEEK_SET) != 0 ||
        (size_t)bytes % size != 0) {
        fprintf(stderr, "cannot read %s\n", path);
        fclose(f);
        return NULL;
    }
    data = malloc((size_t)bytes);
    if (!data || fread(data, 1, (size_t)bytes, f) != (size_t)bytes) {
        fprintf(stderr, "cannot read %s\n", path);
        free(data);
        fclose(f);
        return NULL;
    }
    fclose(f);
    *count = (size_t)bytes / size;
    return data;
}

static double nowSeconds(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + 1e-9 * (double)t.tv_nsec;
}

int main(int argc, char** argv) {
    const char* out_dir = argc > 1 ? argv[1] : "kavri_example_out";
    const char* scene_dir = argc > 2 ? argv[2] : KAVRI_EXAMPLE_DATA_DIR;
    size_t n_coords = 0, n_conn = 0, n_uy = 0, nodes, elems, i;
    double* coords = (double*)readRaw(scene_dir, "plate_coords.bin", sizeof(double), &n_coords);
    uint64_t* conn = (uint64_t*)readRaw(scene_dir, "plate_conn.bin", sizeof(uint64_t), &n_conn);
    double* uy = (double*)readRaw(scene_dir, "plate_uy.bin", sizeof(double), &n_uy);
    double* disp;
    double t0, t1;
    KavriMesh mesh;
    KavriCamera cam;
    KavriRenderOptions opts;
    uint64_t dims[5];
    char err[128];
    int rc;

    if (!coords || !conn || !uy || n_coords % 3 != 0 || n_conn % 3 != 0 || n_uy != n_coords / 3) {
        fprintf(stderr, "the plate scene in %s is missing or inconsistent\n", scene_dir);
        return 1;
    }
    nodes = n_coords / 3;
    elems = n_conn / 3;

    /* Frame 0: the reference state; frame 1: displaced by the field along y. */
    disp = (double*)calloc(2 * nodes * 3, sizeof(double));
    if (!disp) return 1;
    for (i = 0; i < nodes; ++i) disp[(nodes + i) * 3 + 1] = uy[i];

    memset(&mesh, 0, sizeof mesh);
    mesh.mesh_type = KAVRI_MESH_TRI3;
    mesh.coords.data = coords;
    mesh.coords.rows = nodes;
    mesh.coords.cols = 3;
    mesh.connectivity.data = conn;
    mesh.connectivity.rows = elems;
    mesh.connectivity.cols = 3;
    mesh.displacement.data = disp;
    mesh.displacement.d0 = 2;
    mesh.displacement.d1 = nodes;
    mesh.displacement.d2 = 3;
    mesh.shader_tag = KAVRI_SHADER_NODAL_FIELD;
    mesh.nodal_fields.data = uy;
    mesh.nodal_fields.d0 = 1;
    mesh.nodal_fields.d1 = nodes;
    mesh.nodal_fields.d2 = 1;
    mesh.bits = -1;

    /* The reference camera: 2464 x 2056 pixels of 3.45 um, 50 mm lens, 0.64 m
     * above the plate looking down -z, 2 x 2 sub-pixels. */
    memset(&cam, 0, sizeof cam);
    cam.pixels_x = 2464;
    cam.pixels_y = 2056;
    cam.pixel_size_x_m = 3.45e-6;
    cam.pixel_size_y_m = 3.45e-6;
    cam.pos_z_m = 0.64;
    cam.focal_length_m = 0.05;
    cam.sub_sample = 2;

    memset(&opts, 0, sizeof opts); /* every option at its default: tile_local, all cores */
    opts.save_strategy = KAVRI_SAVE_FILES;
    opts.image_format = KAVRI_FORMAT_TIFF;
    opts.image_bit_depth = 16;
    opts.scale_strategy = KAVRI_SCALE_MIN_MAX;

    if (kavriCalcOutputDimsScene(&mesh, 1, &cam, 1, &opts, dims) != 0) {
        kavriGetLastError(err, sizeof err);
        fprintf(stderr, "output dims failed: %s\n", err);
        return 1;
    }
    printf("plate: %lu nodes, %lu triangles; camera %u x %u pixels, %u x %u sub-pixels\n", (unsigned long)nodes,
           (unsigned long)elems, cam.pixels_x, cam.pixels_y, cam.sub_sample, cam.sub_sample);

    t0 = nowSeconds();
    rc = kavriRaster(&mesh, 1, &cam, 1, &opts, out_dir, NULL);
    t1 = nowSeconds();
    if (rc != 0) {
        kavriGetLastError(err, sizeof err);
        fprintf(stderr, "render failed: %s\n", err);
        return 1;
    }
    printf("rendered %llu frames in %.1f ms (including writing the images)\n", (unsigned long long)dims[1],
           1e3 * (t1 - t0));
    printf("images: %s/cam0_frame0_field0.tiff (reference), %s/cam0_frame1_field0.tiff (deformed)\n", out_dir,
           out_dir);

    /* mesh_type 3 is not an element type. */
    mesh.mesh_type = 3;
    if (kavriCalcOutputDimsScene(&mesh, 1, &cam, 1, &opts, dims) == 1) {
        kavriGetLastError(err, sizeof err);
        printf("bad mesh type rejected: %s\n", err);
    }
    free(disp);
    free(uy);
    free(conn);
    free(coords);
    return 0;
}
