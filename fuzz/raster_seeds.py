#!/usr/bin/env python3
"""Writes seed inputs of the kavriRaster fuzzer: small scenes of the tests
(the unit square of two triangles with a nodal field through a 32 x 24
camera, and variants with lenses, textures, curved elements and the
frame-wide buffers) encoded for the decoder of fuzz/fuzz_raster.cpp, which
reads them field by field in the order written here.

Usage: raster_seeds.py <corpus directory>"""
import os
import sys


class Enc:
    def __init__(self):
        self.b = bytearray()

    def u8(self, v):
        self.b.append(v & 0xFF)

    def below(self, v, k):  # a choice among k; nothing is read when k <= 1
        if k > 1:
            self.u8(v)

    def range(self, v, lo, hi):
        self.below(v - lo, hi - lo + 1)

    def flag(self, v):
        self.u8(1 if v else 0)

    def tame(self, x, lo, hi):
        self.u8(max(0, min(255, round((x - lo) / (hi - lo) * 255))))

    def any(self, x, lo, hi):
        self.u8(0)
        self.tame(x, lo, hi)


MESH_TYPES = {"tri3": (0, 3), "tri6": (2, 6), "quad4": (3, 4), "quad9": (5, 9)}


def mesh(e, kind, coords, elements, shader, frames=1, checked=True):
    t, npe = MESH_TYPES[kind]
    e.below(t, 6)
    e.range(len(coords), npe, 18)
    e.range(len(elements), 1, 6)
    e.range(frames, 1, 3)
    for x, y, z in coords:
        e.any(x, -0.5, 0.5)
        e.any(y, -0.5, 0.5)
        e.any(z, -0.05, 0.05)
    n = len(coords)
    for el in elements:
        base = el[0]
        e.below(base, n)
        for k, node in enumerate(el):
            if node == (base + k) % n:
                e.u8(0)
            else:  # any node of the mesh
                e.u8(245)
                e.below(node, n)
    e.flag(frames > 1)
    if frames > 1:  # a shear growing frame by frame
        for f in range(frames):
            for x, y, _ in coords:
                e.any(0.01 * f * y, -0.05, 0.05)
                e.any(0.0, -0.05, 0.05)
                e.any(0.0, -0.05, 0.05)
    tag = shader["tag"]
    e.below(tag, 6)
    uv = tag <= 1 or shader.get("uvs", False)
    if tag > 1:
        e.flag(uv)
    if uv:
        for x, y, _ in coords:
            e.any(x + 0.5, -0.25, 1.25)
            e.any(y + 0.5, -0.25, 1.25)
    if tag <= 1:
        ch, h, w = (3 if tag == 1 else 1), 4, 4
        e.range(h, 1, 8)
        e.range(w, 1, 8)
        e.below(shader["storage"], 3)
        for i in range(ch * h * w):
            v = ((i * 37) % 16) / 15
            if shader["storage"] == 0:
                e.u8(round(255 * v))
            elif shader["storage"] == 1:
                e.u8(round(255 * v))
                e.u8(0)
            else:
                e.any(v, 0, 1)
        e.below(shader["sample"], 8)
        if shader["sample"] > 1:
            e.below(shader.get("mode", 0), 3)
    elif tag in (2, 5):
        nf = 3 if tag == 5 else 1
        if tag == 2:
            e.range(nf, 1, 4)
        e.range(2, 1, 3)
        for f in range(2):
            for i in range(n):
                for c in range(nf):
                    e.any(((i + f + c) % 4) / 4 - 0.5, -1, 1)
        e.below(0, 2)
    else:
        e.below(shader["builtin"], 9)
        e.below(2, 4)  # world coordinates
        e.any(1, 0.5, 4)
        e.any(1, 0.5, 4)
        for _ in range(4):
            e.any(0, -1, 1)
        for _ in range(4 + 12 + 24 + 14 + 2 + 1 + 8 + 6):
            e.any(1, 0.1, 2)
    e.u8(0)  # bit depth unset
    e.below(1, 4)  # min_max
    e.any(0, 0, 0.5)
    e.any(1, 0.5, 1)
    e.below(0, 3)


def camera(e, lens=0, sub=2, psf=0, pixels=(32, 24)):
    e.range(pixels[0], 1, 64)
    e.range(pixels[1], 1, 64)
    e.any(5e-6, 2e-6, 8e-6)
    e.any(5e-6, 2e-6, 8e-6)
    e.any(0, -0.1, 0.1)  # the target
    e.any(0, -0.1, 0.1)
    e.any(0, -0.2, 0.2)  # the position's offset from it
    e.any(0, -0.2, 0.2)
    e.any(2, 0.5, 2)
    e.any(0, -0.3, 0.3)
    e.any(0, -0.2, 0.2)
    e.any(0, -0.2, 0.2)
    e.any(0.01, 0.004, 0.05)
    e.range(sub, 1, 6)
    e.below(lens, 6)
    coeffs = [0.0] * 14
    if lens in (1, 2, 4, 5):
        coeffs[0], coeffs[6] = -0.05, 0.002  # k1, p1
    for c in coeffs:
        e.any(c, -0.1, 0.1)
    if lens >= 3:
        e.range(2, 1, 3)
        e.below(1, 2)  # displacement form
        for i in range(12):
            e.any(0.01 if i == 6 else 0.0, -0.05, 0.05)
    e.below(psf, 3)
    e.any(0.7, 0.2, 1.5)
    e.any(0.9, 0.2, 1.5)
    e.any(0.3, -1.5, 1.5)
    e.tame(1.5, 0, 3)
    e.flag(psf == 1)
    e.below(0, 2)
    e.flag(False)


def options(e, validate, buffer=0, threads=2, render=0, report=0, image_mode=0):
    e.below(render, 2)
    e.flag(threads == 1)
    e.range(threads, 1, 4)
    e.below(image_mode, 5)
    e.below(0, 3)
    e.below(0, 2)
    e.flag(False)
    e.below(report, 3)
    e.below(buffer, 3)
    e.range(8, 1, 32)
    e.below(24, 64)
    e.range(2, 1, 8)
    e.below(2, 8)
    e.range(1, 1, 8)
    e.below(4, 8)
    e.range(3, 1, 3)
    e.any(0, -1, 1)
    e.below(0, 4)
    e.any(0, 0, 0.5)
    e.any(1, 0.5, 1)
    if validate == 0:
        e.tame(1, 0.25, 4)
    else:
        e.any(1, 0.25, 4)


SQUARE = [(-0.5, -0.5, 0), (0.5, -0.5, 0), (0.5, 0.5, 0), (-0.5, 0.5, 0)]
QUAD9 = [(x, y, 0) for y in (-0.5, 0, 0.5) for x in (-0.5, 0, 0.5)]


def seed(validate, meshes, cameras, memory=True, **opts):
    e = Enc()
    e.below(validate, 3)
    e.range(len(meshes), 1, 2)
    e.range(len(cameras), 1, 2)
    for m in meshes:
        m(e, validate != 0)
    for c in cameras:
        c(e)
    options(e, validate, **opts)
    e.u8(0 if memory else 255)
    if memory:
        e.u8(0)
    return bytes(e.b)


def square(shader, frames=1):
    return lambda e, checked: mesh(e, "tri3", SQUARE, [(0, 1, 2), (0, 2, 3)], shader, frames, checked)


NODAL = {"tag": 2}
SEEDS = {
    "square_nodal": seed(2, [square(NODAL, 2)], [lambda e: camera(e)]),
    "square_nodal_unchecked": seed(0, [square(NODAL, 2)], [lambda e: camera(e)], render=1),
    "square_lens_frame_wide": seed(2, [square(NODAL)], [lambda e: camera(e, lens=1, sub=3, psf=1)], buffer=1),
    "square_stripes_two_cameras": seed(
        1, [square(NODAL)], [lambda e: camera(e, lens=3), lambda e: camera(e, psf=2, pixels=(20, 30))], buffer=2
    ),
    "quad4_texture": seed(
        2,
        [lambda e, c: mesh(e, "quad4", SQUARE, [(0, 1, 2, 3)], {"tag": 0, "storage": 0, "sample": 2, "mode": 1})],
        [lambda e: camera(e, lens=2)],
    ),
    "quad9_function": seed(
        2,
        [lambda e, c: mesh(e, "quad9", QUAD9, [(0, 2, 8, 6, 1, 5, 7, 3, 4)], {"tag": 3, "builtin": 3})],
        [lambda e: camera(e)],
        threads=1,
    ),
    "rgb_texture_fields": seed(
        2,
        [lambda e, c: mesh(e, "tri3", SQUARE, [(0, 1, 2), (0, 2, 3)], {"tag": 1, "storage": 2, "sample": 4})],
        [lambda e: camera(e, sub=1)],
        image_mode=2,
    ),
}


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    os.makedirs(sys.argv[1], exist_ok=True)
    for name, data in SEEDS.items():
        with open(os.path.join(sys.argv[1], "seed_" + name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
