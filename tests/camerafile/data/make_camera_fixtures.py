#!/usr/bin/env python3
"""Writes the expected camera files of the writer tests.

An independent model of the camera file text: decimal digits from Python's
shortest repr, rounded half up with the decimal module. Run it from this
folder after changing a camera of camera_file_format_test.cpp; the cameras
below must stay identical to the ones there.
"""
import math
from decimal import Decimal, ROUND_HALF_UP

RAD_TO_DEG = 57.29577951308232


def fixed(v):
    if math.isnan(v):
        return ('-' if math.copysign(1, v) < 0 else '') + 'nan'
    if math.isinf(v):
        return ('-' if v < 0 else '') + 'inf'
    d = Decimal(repr(v)).quantize(Decimal('1e-12'), rounding=ROUND_HALF_UP)
    s = '{:f}'.format(d)
    if math.copysign(1, v) < 0 and not s.startswith('-'):
        s = '-' + s
    return s


def sci(v):
    if v == 0:
        return ('-' if math.copysign(1, v) < 0 else '') + '0e0'
    d = Decimal(repr(v)).normalize()
    sign, digits, exp = d.as_tuple()
    e = exp + len(digits) - 1
    ds = ''.join(str(x) for x in digits)
    body = ds[0] + ('.' + ds[1:] if len(ds) > 1 else '')
    return ('-' if sign else '') + body + 'e' + str(e)


def rot(a, b, g):
    sa, ca, sb, cb, sg, cg = math.sin(a), math.cos(a), math.sin(b), math.cos(b), math.sin(g), math.cos(g)
    return [ca * cb, ca * sb * sg - sa * cg, ca * sb * cg + sa * sg,
            sa * cb, sa * sb * sg + ca * cg, sa * sb * cg - ca * sg,
            -sb, cb * sg, cb * cg]


def euler(m):
    beta = math.asin(-m[6])
    if abs(math.cos(beta)) > 1e-6:
        alpha = math.atan2(m[3], m[0])
        gamma = math.atan2(m[7], m[8])
    else:
        alpha = 0.0
        gamma = math.atan2(-m[5], m[4])
    return alpha, beta, gamma


MODELS = ['none', 'brown_conrady', 'brown_conrady_ext', 'polynomial',
          'brown_conrady_polynomial', 'brown_conrady_ext_polynomial']


def camera_text(idx, c):
    R = rot(c['alpha'], c['beta'], c['gamma'])
    px, py = float(c['pixels'][0]), float(c['pixels'][1])
    psx, psy, f = c['pixel_size'][0], c['pixel_size'][1], c['focal']
    pos, roi = c['pos'], c['roi']
    wx, wy = psx * px, psy * py
    dist = abs(((0.0 + (pos[0] - roi[0]) * R[2]) + (pos[1] - roi[1]) * R[5]) + (pos[2] - roi[2]) * R[8])
    r = dist / f
    sx, sy = wx * r, r * wy
    mx, my = sx / px, sy / py
    lines = ['key,value', 'camera_idx,%d' % idx, 'coord_sys,' + c['coord_sys'],
             'pixels_x,%d' % c['pixels'][0], 'pixels_y,%d' % c['pixels'][1],
             'pixel_size_x_m,' + fixed(psx), 'pixel_size_y_m,' + fixed(psy),
             'focal_length_m,' + fixed(f), 'sub_sample,%d' % c['sub_sample']]
    if c['coord_sys'] == 'opencv':
        ux = (R[0] * pos[0] + R[3] * pos[1]) + R[6] * pos[2]
        uy = (R[1] * pos[0] + R[4] * pos[1]) + R[7] * pos[2]
        uz = (R[2] * pos[0] + R[5] * pos[1]) + R[8] * pos[2]
        fpos = [-ux, uy, uz]
        m = [R[0], R[3], R[6], -R[1], -R[4], -R[7], -R[2], -R[5], -R[8]]
        ang = euler(m)
    else:
        fpos = pos
        ang = (c['alpha'], c['beta'], c['gamma'])
    for k, v in zip(['pos_x_m', 'pos_y_m', 'pos_z_m'], fpos):
        lines.append(k + ',' + fixed(v))
    for k, v in zip(['rot_alpha_z_deg', 'rot_beta_y_deg', 'rot_gamma_x_deg'], ang):
        lines.append(k + ',' + fixed(v * RAD_TO_DEG))
    for k, v in zip(['roi_cent_x_m', 'roi_cent_y_m', 'roi_cent_z_m'], roi):
        lines.append(k + ',' + fixed(v))
    derived = [('sensor_size_x_m', wx), ('sensor_size_y_m', wy), ('fx_px', f / psx), ('fy_px', f / psy),
               ('cx_px', px * 0.5), ('cy_px', py * 0.5), ('roi_plane_dist_m', dist),
               ('roi_plane_size_x_m', sx), ('roi_plane_size_y_m', sy),
               ('avg_leng_per_pixel_m', (mx + my) * 0.5),
               ('avg_pixel_per_leng', (1.0 / mx + 1.0 / my) * 0.5)]
    for k, v in derived:
        lines.append(k + ',' + fixed(v))
    model = c['model']
    lines.append('distortion_model,' + MODELS[model])
    bc = model in (1, 4)
    ext = model in (2, 5)
    k = c.get('k', {})
    for name in ['k1', 'k2', 'k3', 'k4', 'k5', 'k6', 'p1', 'p2', 's1', 's2', 's3', 's4', 'tau_x', 'tau_y']:
        present = ext or (bc and name in ('k1', 'k2', 'k3', 'p1', 'p2'))
        lines.append(name + ',' + fixed(k.get(name, 0.0) if present else 0.0))
    if model >= 3:
        d = c['poly_degree']
        lines.append('poly_degree,%d' % d)
        lines.append('poly_mode,' + c['poly_mode'])
        coeffs = c['coeffs']
        assert len(coeffs) == (d + 1) * (d + 2)
        for i, v in enumerate(coeffs):
            lines.append('poly_coeff_%d_%s,%s' % (i // 2, 'xy'[i % 2], sci(v)))
    return '\n'.join(lines) + '\n'


def deg7_coeffs():
    # Values with long shortest digits, both signs, tiny and large magnitudes.
    out = []
    for i in range(72):
        v = (i - 35) / 3.0 * 10.0 ** ((i % 9) - 6)
        out.append(v)
    out[0] = 0.0
    out[1] = -0.0
    out[2] = 1.0
    out[3] = -20.0
    out[4] = 12.5
    out[5] = 5e-324
    out[6] = 1.7976931348623157e308
    return out


# Shared between the expected files and the C++ tests (keep in step).
CAMERAS = {
    'none_opengl': dict(pixels=(100, 50), pixel_size=(1e-3, 1e-3), focal=0.1, pos=(0.0, 0.0, 10.0),
                        alpha=0.0, beta=0.0, gamma=0.0, roi=(0.0, 0.0, 0.0), sub_sample=2,
                        coord_sys='opengl', model=0, idx=0),
    'brown_conrady_opengl': dict(pixels=(640, 480), pixel_size=(3.45e-6, 3.45e-6), focal=0.025,
                                 pos=(0.1, -0.2, 1.5), alpha=0.1, beta=-0.2, gamma=0.3,
                                 roi=(0.01, 0.02, -0.03), sub_sample=1, coord_sys='opengl', model=1,
                                 k=dict(k1=-0.12, k2=0.034, k3=-0.0015, p1=1e-4, p2=-2.5e-5), idx=3),
    'brown_conrady_ext_opencv': dict(pixels=(2048, 1536), pixel_size=(5.5e-6, 5.6e-6), focal=0.05,
                                     pos=(-0.3, 0.25, 2.0), alpha=2.5, beta=0.4, gamma=-1.2,
                                     roi=(0.0, 0.1, 0.0), sub_sample=4, coord_sys='opencv', model=2,
                                     k=dict(k1=0.1, k2=-0.05, k3=0.001, k4=0.2, k5=-0.01, k6=0.003,
                                            p1=2e-4, p2=-3e-4, s1=1e-3, s2=-2e-3, s3=5e-4, s4=-6e-4,
                                            tau_x=0.01, tau_y=-0.02), idx=1),
    'polynomial_deg1': dict(pixels=(64, 49), pixel_size=(1e-5, 1e-5), focal=0.016, pos=(1.0, 2.0, 3.0),
                            alpha=7.0, beta=0.0, gamma=0.0, roi=(1.0, 2.0, 0.0), sub_sample=3,
                            coord_sys='opengl', model=3, poly_degree=1, poly_mode='coordinate',
                            coeffs=[0.0, 0.0, 1.0, 0.0, 0.0, 1.0], idx=18446744073709551615),
    'brown_conrady_polynomial_deg7': dict(pixels=(1, 1), pixel_size=(2e-6, 2e-6), focal=0.008,
                                          pos=(0.0, 0.0, 0.5), alpha=-3.0, beta=1.5, gamma=3.1,
                                          roi=(0.0, 0.0, 0.0), sub_sample=1, coord_sys='opengl', model=4,
                                          k=dict(k1=1.0 / 3.0, k2=-2.0 / 3.0, k3=5e-13, p1=-5e-13,
                                                 p2=-1e-15),
                                          poly_degree=7, poly_mode='displacement', coeffs=deg7_coeffs(),
                                          idx=7),
    'brown_conrady_ext_polynomial_deg2_opencv': dict(
        pixels=(320, 240), pixel_size=(4e-6, 4e-6), focal=0.012, pos=(0.5, -0.5, 4.0),
        alpha=0.0, beta=math.pi / 2, gamma=0.25, roi=(0.05, -0.05, 0.0), sub_sample=2,
        coord_sys='opencv', model=5,
        k=dict(k1=-0.3, k2=0.12, k3=-0.02, k4=0.01, k5=0.002, k6=-0.0004, p1=1e-5, p2=2e-5,
               s1=0.0, s2=0.0, s3=0.0, s4=0.0, tau_x=0.0, tau_y=0.0),
        poly_degree=2, poly_mode='coordinate',
        coeffs=[1e-3, -2e-3, 1.0001, 1e-4, -1e-4, 0.9999, 1e-7, 2e-7, -3e-7, 4e-7, 5e-7, -6e-7], idx=2),
}

if __name__ == '__main__':
    for name, c in CAMERAS.items():
        with open('camera_' + name + '.csv', 'w', newline='\n') as fh:
            fh.write(camera_text(c['idx'], c))
