/*
 * Checks two layers of pose code against each other: Euler angles to and from rotation matrices,
 * and the conversion of camera records from the OpenCV convention to the OpenGL one. The rotation
 * tests build a reference from three elementary matrices, so the library's closed-form table is
 * never judged by itself alone. The pose tests start from a fully populated record, overwrite its
 * extrinsics, convert it, and then compare against hand-derived values or invert the relations to
 * get the input back. Exact comparisons are used where the arithmetic must be reproducible or
 * exact, and tolerances where sines, cosines and products round.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "camera/lens.h"
#include "camera/pose.h"
#include "camera/psf.h"
#include "camera/sample_grid.h"
#include "camera/tilt.h"

namespace kavri {
namespace {

// Row-major 3x3 product, computed independently of the library's table.
void matMul(const double a[9], const double b[9], double out[9]) {
    // The output must not overlap either input, because entries are written while later sums still
    // read a and b.
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            double s = 0;
            for (int k = 0; k < 3; ++k) s += a[3 * i + k] * b[3 * k + j];
            out[3 * i + j] = s;
        }
}

// Builds Rz(alpha) * Ry(beta) * Rx(gamma), so the x rotation acts first on a column vector. The
// order matters: swapping the factors gives a different matrix.
void rotProduct(double alpha, double beta, double gamma, double out[9]) {
    const double rz[9] = {std::cos(alpha), -std::sin(alpha), 0, std::sin(alpha), std::cos(alpha), 0, 0, 0, 1};
    const double ry[9] = {std::cos(beta), 0, std::sin(beta), 0, 1, 0, -std::sin(beta), 0, std::cos(beta)};
    const double rx[9] = {1, 0, 0, 0, std::cos(gamma), -std::sin(gamma), 0, std::sin(gamma), std::cos(gamma)};
    double t[9];
    matMul(ry, rx, t);
    matMul(rz, t, out);
}

void expectMatNear(const double a[9], const double b[9], double tol) {
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(a[i], b[i], tol) << "entry " << i;
}

struct Angles {
    double alpha, beta, gamma;
};

// Each beta lies strictly inside (-pi/2, pi/2) and each alpha and gamma inside (-pi, pi). Outside
// these ranges another angle triple describes the same matrix, and the round trip could not return
// the original numbers. The entry with beta -1.5 sits close to the pole at about -1.5708.
const Angles kAngles[] = {
    {0.0, 0.0, 0.0}, {0.3, -0.2, 1.1}, {-2.5, 1.2, -0.7}, {3.0, -1.5, 2.9}, {1.0, 0.5, -3.0},
};

TEST(Rotation, TableIsRzRyRxProduct) {
    for (const Angles& a : kAngles) {
        double m[9], ref[9];
        rotationFromEulerZYX(a.alpha, a.beta, a.gamma, m);
        rotProduct(a.alpha, a.beta, a.gamma, ref);
        expectMatNear(m, ref, 1e-15);
    }
}

TEST(Rotation, MatrixToEulerRoundTrip) {
    for (const Angles& a : kAngles) {
        double m[9];
        rotationFromEulerZYX(a.alpha, a.beta, a.gamma, m);
        EulerZyx e = matrixToEulerZYX(m);
        EXPECT_NEAR(e.rot_alpha_z, a.alpha, 1e-12);
        EXPECT_NEAR(e.rot_beta_y, a.beta, 1e-12);
        EXPECT_NEAR(e.rot_gamma_x, a.gamma, 1e-12);
        expectMatNear(e.rot_matrix, m, 1e-14);
        // The rebuilt matrix is exactly the table applied to the angles.
        double again[9];
        rotationFromEulerZYX(e.rot_alpha_z, e.rot_beta_y, e.rot_gamma_x, again);
        // Bytes are compared, so even a zero of the other sign in the stored matrix would fail.
        EXPECT_EQ(0, std::memcmp(again, e.rot_matrix, sizeof again));
    }
}

TEST(Rotation, GimbalLockPutsRotationIntoGamma) {
    for (double sign : {1.0, -1.0}) {
        // beta = +-pi/2 with an arbitrary alpha/gamma mix.
        double m[9];
        // At the pole only one combination of the two other angles survives: gamma - alpha = -1.3
        // for beta = pi/2, and gamma + alpha = -0.5 for beta = -pi/2. Alpha can therefore be
        // reported as 0, and the matrix comparison below proves that gamma absorbed the rest.
        rotProduct(0.4, sign * M_PI / 2, -0.9, m);
        m[6] = -sign;  // exactly +-1
        EulerZyx e = matrixToEulerZYX(m);
        EXPECT_EQ(e.rot_alpha_z, 0.0);
        EXPECT_EQ(e.rot_beta_y, sign * M_PI / 2);
        expectMatNear(e.rot_matrix, m, 1e-12);
    }
}

TEST(Rotation, OutOfRangeEntryTakesGimbalBranchWithNaNBeta) {
    // Entry 6 is -sin(beta), so -1.5 asks for the arcsine of 1.5, which is NaN.
    double m[9] = {1, 0, 0, 0, 1, 0, -1.5, 0, 1};
    EulerZyx e = matrixToEulerZYX(m);
    EXPECT_TRUE(std::isnan(e.rot_beta_y));
    EXPECT_EQ(e.rot_alpha_z, 0.0);
    EXPECT_EQ(e.rot_gamma_x, std::atan2(-0.0, 1.0));
}

// The matrix and the three angles agree here, but coord_sys is left for the caller to set.
CameraRecord sampleRecord() {
    CameraRecord r;
    r.pixel_size_x_m = 5e-6;
    r.pixel_size_y_m = 6e-6;
    r.pos_x_m = 1.5;
    r.pos_y_m = -2.0;
    r.pos_z_m = 0.25;
    r.rot_alpha_z = 0.1;
    r.rot_beta_y = 0.2;
    r.rot_gamma_x = 0.3;
    rotationFromEulerZYX(0.1, 0.2, 0.3, r.rot_matrix);
    r.roi_cent_x_m = 0.5;
    r.roi_cent_y_m = 0.6;
    r.roi_cent_z_m = 0.7;
    r.focal_length_m = 0.05;
    r.distortion.model = DistortionModel::brown_conrady;
    r.distortion.bc = {0.1, 0.01, 0.001, 1e-4, 2e-4};
    r.psf.type = PsfType::gaussian;
    r.psf.gaussian = {1.0, 2.0, true};
    r.pixels_x = 640;
    r.pixels_y = 480;
    r.sub_sample = 3;
    r.sub_pixel_center_map = true;
    return r;
}

TEST(PoseConvention, OpenglRecordIsUnchanged) {
    CameraRecord r = sampleRecord();
    r.coord_sys = CoordSys::opengl;
    CameraRecord out = convertPoseForCoordSys(r);
    EXPECT_EQ(0, std::memcmp(&out, &r, sizeof r));
}

TEST(PoseConvention, IdentityExtrinsicsLookDownNegativeZ) {
    CameraRecord r = sampleRecord();
    r.coord_sys = CoordSys::opencv;
    const double id[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    // The angle fields keep 0.1, 0.2 and 0.3, so the zero alpha and beta expected below must come
    // from the matrix.
    std::memcpy(r.rot_matrix, id, sizeof id);
    r.pos_x_m = 0;
    r.pos_y_m = 0;
    r.pos_z_m = 5;
    CameraRecord out = convertPoseForCoordSys(r);
    EXPECT_EQ(out.coord_sys, CoordSys::opengl);
    EXPECT_EQ(out.pos_x_m, 0.0);
    EXPECT_EQ(out.pos_y_m, 0.0);
    // The camera centre is -R^T t, which for an identity rotation and t = (0, 0, 5) is (0, 0, -5).
    EXPECT_EQ(out.pos_z_m, -5.0);
    EXPECT_EQ(out.rot_alpha_z, 0.0);
    EXPECT_EQ(out.rot_beta_y, 0.0);
    // -0.0 compares equal to 0.0, so the sign needs its own check.
    EXPECT_TRUE(std::signbit(out.rot_beta_y));
    EXPECT_EQ(out.rot_gamma_x, -M_PI);  // atan2(-0, -1)
    const double flip[9] = {1, 0, 0, 0, -1, 0, 0, 0, -1};
    // sin(-M_PI) is not exactly zero in double precision, hence the tolerance.
    expectMatNear(out.rot_matrix, flip, 1e-15);
    // Everything that is not pose is copied.
    EXPECT_EQ(out.roi_cent_x_m, 0.5);
    EXPECT_EQ(out.roi_cent_y_m, 0.6);
    EXPECT_EQ(out.roi_cent_z_m, 0.7);
    EXPECT_EQ(out.focal_length_m, r.focal_length_m);
    EXPECT_EQ(out.pixels_x, 640u);
    EXPECT_EQ(out.sub_sample, 3u);
    EXPECT_TRUE(out.sub_pixel_center_map);
    EXPECT_EQ(0, std::memcmp(&out.distortion, &r.distortion, sizeof r.distortion));
    EXPECT_EQ(0, std::memcmp(&out.psf, &r.psf, sizeof r.psf));
}

TEST(PoseConvention, ReverseRelationsRecoverExtrinsics) {
    for (const Angles& a : kAngles) {
        CameraRecord r = sampleRecord();
        r.coord_sys = CoordSys::opencv;
        double rcv[9];
        rotationFromEulerZYX(a.alpha, a.beta, a.gamma, rcv);
        std::memcpy(r.rot_matrix, rcv, sizeof rcv);
        const double t[3] = {0.3, -1.2, 4.0};
        r.pos_x_m = t[0];
        r.pos_y_m = t[1];
        r.pos_z_m = t[2];
        CameraRecord out = convertPoseForCoordSys(r);
        // Rcv = diag(1,-1,-1) R^T, t = -Rcv C.
        const double* R = out.rot_matrix;
        const double back[9] = {R[0], R[3], R[6], -R[1], -R[4], -R[7], -R[2], -R[5], -R[8]};
        expectMatNear(back, rcv, 1e-12);
        const double c[3] = {out.pos_x_m, out.pos_y_m, out.pos_z_m};
        for (int i = 0; i < 3; ++i) {
            // Uses the recovered rotation, not the input one, so rotation and position must be
            // consistent with each other.
            double ti = -(back[3 * i] * c[0] + back[3 * i + 1] * c[1] + back[3 * i + 2] * c[2]);
            EXPECT_NEAR(ti, t[i], 1e-12);
        }
        // A world point seen by both conventions lands on the same pixel axis
        // directions: OpenCV camera z forward equals -z of the opengl frame.
        EXPECT_NEAR(R[2], -rcv[6], 1e-12);
        EXPECT_NEAR(R[5], -rcv[7], 1e-12);
        EXPECT_NEAR(R[8], -rcv[8], 1e-12);
    }
}

}  // namespace
}  // namespace kavri
