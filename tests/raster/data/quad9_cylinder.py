#!/usr/bin/env python3
"""Reference values of a nine-node element on a cylinder segment, sub-pixel by sub-pixel.

Writes quad9_cylinder.txt next to this script. Independent of the library: the
shape functions, the ray equations and the Newton iteration are written out here
in plain Python (float64).

Camera space: a surface point (X, Y, Z) projects to the pixel (cx + X/Z, cy + Y/Z),
Z is its depth. The element's nodes lie on a cylinder of radius R whose axis runs
along y (slightly tilted), at angles phi = -THETA xi and heights y = H eta.

File format (whitespace separated):
  line 1: cx cy n x0 y0 cols rows      (sub-pixel (i, j) is at ((n x0 + i + 0.5) / n,
                                        (n y0 + j + 0.5) / n) pixels, i < cols, j < rows)
  line 2: X0 .. X8
  line 3: Y0 .. Y8
  line 4: Z0 .. Z8
  line 5: v0 .. v8                     (a nodal field)
  then one line per sub-pixel that the element covers or nearly covers:
  i j status xi eta value inv_depth    (status 1: inside by more than BAND in natural
                                        coordinates; 2: within BAND of the boundary)
  Sub-pixels not listed are off the element by more than BAND.
"""
import math
import os

CX, CY = 32.0, 24.0
N = 2
X0, Y0, COLS, ROWS = 22, 15, 40, 36  # pixel origin; grid size in sub-pixels
F = 70.0          # focal length in pixels
R = 0.25           # cylinder radius
DEPTH = 1.2        # distance of the axis
THETA = 0.5        # half angle of the segment (rad)
H = 0.1            # half height
BAND = 1e-3

XI = [-1, 1, 1, -1, 0, 1, 0, -1, 0]
ETA = [-1, -1, 1, 1, -1, 0, 1, 0, 0]


def lag(t):
    return {-1: 0.5 * t * (t - 1), 0: 1 - t * t, 1: 0.5 * t * (t + 1)}


def dlag(t):
    return {-1: t - 0.5, 0: -2 * t, 1: t + 0.5}


def shape(xi, eta):
    lx, le = lag(xi), lag(eta)
    return [lx[XI[i]] * le[ETA[i]] for i in range(9)]


def derivs(xi, eta):
    lx, le, dx, de = lag(xi), lag(eta), dlag(xi), dlag(eta)
    return ([dx[XI[i]] * le[ETA[i]] for i in range(9)], [lx[XI[i]] * de[ETA[i]] for i in range(9)])


def node(xi, eta):
    phi = -THETA * xi
    y = H * eta
    xc = R * math.sin(phi) + 0.03 * y
    zc = DEPTH - R * math.cos(phi) + 0.2 * y
    return F * xc, F * y, zc


NODES = [node(XI[i], ETA[i]) for i in range(9)]
X = [p[0] for p in NODES]
Y = [p[1] for p in NODES]
Z = [p[2] for p in NODES]
V = [0.3 + 0.1 * i - 0.02 * i * i for i in range(9)]


def solve(a, b, xi, eta):
    gx = [a * Z[i] - X[i] for i in range(9)]
    gy = [b * Z[i] - Y[i] for i in range(9)]
    for _ in range(60):
        n = shape(xi, eta)
        fx = sum(n[i] * gx[i] for i in range(9))
        fy = sum(n[i] * gy[i] for i in range(9))
        dxi, deta = derivs(xi, eta)
        j11 = sum(dxi[i] * gx[i] for i in range(9))
        j12 = sum(deta[i] * gx[i] for i in range(9))
        j21 = sum(dxi[i] * gy[i] for i in range(9))
        j22 = sum(deta[i] * gy[i] for i in range(9))
        det = j11 * j22 - j12 * j21
        if det == 0:
            return None
        dx = (j22 * fx - j12 * fy) / det
        de = (j11 * fy - j21 * fx) / det
        xi, eta = xi - dx, eta - de
        if abs(xi) > 10 or abs(eta) > 10:
            return None
        if abs(dx) < 1e-15 and abs(de) < 1e-15:
            break
    n = shape(xi, eta)
    z = sum(n[i] * Z[i] for i in range(9))
    fx = sum(n[i] * (a * Z[i] - X[i]) for i in range(9))
    fy = sum(n[i] * (b * Z[i] - Y[i]) for i in range(9))
    if abs(fx) > 1e-12 * abs(z) or abs(fy) > 1e-12 * abs(z):
        return None
    return xi, eta


def main():
    out = [f"{CX!r} {CY!r} {N} {X0} {Y0} {COLS} {ROWS}",
           " ".join(repr(v) for v in X), " ".join(repr(v) for v in Y), " ".join(repr(v) for v in Z),
           " ".join(repr(v) for v in V)]
    seeds = [(s, t) for s in (-0.8, 0.0, 0.8) for t in (-0.8, 0.0, 0.8)]
    for j in range(ROWS):
        for i in range(COLS):
            x = (N * X0 + i + 0.5) / N
            y = (N * Y0 + j + 0.5) / N
            a, b = x - CX, y - CY
            best = None
            for s, t in seeds:
                r = solve(a, b, s, t)
                if r is None:
                    continue
                m = max(abs(r[0]), abs(r[1]))
                if best is None or m < best[0]:
                    best = (m, r)
            if best is None or best[0] > 1 + BAND:
                continue
            xi, eta = best[1]
            n = shape(xi, eta)
            value = sum(n[k] * V[k] for k in range(9))
            z = sum(n[k] * Z[k] for k in range(9))
            status = 1 if best[0] < 1 - BAND else 2
            out.append(f"{i} {j} {status} {xi:.15g} {eta:.15g} {value:.15g} {1.0 / z:.15g}")
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "quad9_cylinder.txt")
    with open(path, "w") as fh:
        fh.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
