/* Example host: asks the library for the output shape of a small scene,
 * renders it into memory and as image files, and shows how a bad input is
 * rejected with a named error.
 *
 * Usage: render_example [output directory]   (default: kavri_example_out) */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "kavri.h"

int main(int argc, char** argv) {
    const char* out_dir = argc > 1 ? argv[1] : "kavri_example_out";
    /* A unit square of two triangles, shaded by one nodal field. */
    static const double coords[4 * 3] = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
    static const uint64_t conn[2 * 3] = {0, 1, 2, 0, 2, 3};
    static const double field[4] = {0.0, 0.25, 0.5, 1.0};
    KavriMesh mesh;
    KavriCamera cam;
    KavriRenderOptions opts;
    uint64_t dims[5];
    char err[128];

    memset(&mesh, 0, sizeof mesh);
    mesh.mesh_type = KAVRI_MESH_TRI3;
    mesh.coords.data = coords;
    mesh.coords.rows = 4;
    mesh.coords.cols = 3;
    mesh.connectivity.data = conn;
    mesh.connectivity.rows = 2;
    mesh.connectivity.cols = 3;
    mesh.shader_tag = KAVRI_SHADER_NODAL_FIELD;
    mesh.nodal_fields.data = field;
    mesh.nodal_fields.d0 = 1;
    mesh.nodal_fields.d1 = 4;
    mesh.nodal_fields.d2 = 1;
    mesh.bits = -1;

    memset(&cam, 0, sizeof cam);
    cam.pixels_x = 64;
    cam.pixels_y = 48;
    cam.pixel_size_x_m = 5e-6;
    cam.pixel_size_y_m = 5e-6;
    cam.pos_x_m = 0.5;
    cam.pos_y_m = 0.5;
    cam.pos_z_m = 2.0;
    cam.roi_cent_x_m = 0.5;
    cam.roi_cent_y_m = 0.5;
    cam.focal_length_m = 0.01;
    cam.sub_sample = 2;

    memset(&opts, 0, sizeof opts);
    opts.save_strategy = KAVRI_SAVE_FILES_AND_MEMORY;
    opts.image_format = KAVRI_FORMAT_TIFF;
    opts.image_bit_depth = 16;
    opts.background_value = 0.25;
    opts.validate_input_mode = KAVRI_VALIDATE_STRUCTURE_AND_DATA;
    opts.distort_edge_spacing = 1.0;

    if (kavriCalcOutputDimsScene(&mesh, 1, &cam, 1, &opts, dims) != 0) {
        kavriGetLastError(err, sizeof err);
        fprintf(stderr, "output dims failed: %s\n", err);
        return 1;
    }
    printf("output buffer: [%llu, %llu, %llu, %llu, %llu]\n", (unsigned long long)dims[0],
           (unsigned long long)dims[1], (unsigned long long)dims[2], (unsigned long long)dims[3],
           (unsigned long long)dims[4]);

    {
        size_t count = (size_t)(dims[0] * dims[1] * dims[2] * dims[3] * dims[4]);
        KavriOutputBuffer out;
        double* data = (double*)malloc(count * sizeof(double));
        if (!data) return 1;
        out.data = data;
        memcpy(out.dims, dims, sizeof dims);
        if (kavriRaster(&mesh, 1, &cam, 1, &opts, out_dir, &out) != 0) {
            kavriGetLastError(err, sizeof err);
            fprintf(stderr, "render failed: %s\n", err);
            free(data);
            return 1;
        }
        printf("rendered %llu frame(s) into memory and %s/; pixel (0, 0) of frame 0 = %g\n",
               (unsigned long long)dims[1], out_dir, data[0]);
        free(data);
    }

    /* mesh_type 3 is not an element type. */
    mesh.mesh_type = 3;
    if (kavriCalcOutputDimsScene(&mesh, 1, &cam, 1, &opts, dims) == 1) {
        kavriGetLastError(err, sizeof err);
        printf("bad mesh type rejected: %s\n", err);
    }
    return 0;
}
