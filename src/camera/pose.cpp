#include "camera/pose.h"

#include <cmath>

namespace kavri {

void rotationFromEulerZYX(double alpha, double beta, double gamma, double m[9]) noexcept {
    double sa, ca, sb, cb, sg, cg;
    ::sincos(alpha, &sa, &ca);
    ::sincos(beta, &sb, &cb);
    ::sincos(gamma, &sg, &cg);
    m[0] = ca * cb;
    m[1] = ca * sb * sg - sa * cg;
    m[2] = ca * sb * cg + sa * sg;
    m[3] = sa * cb;
    m[4] = sa * sb * sg + ca * cg;
    m[5] = sa * sb * cg - ca * sg;
    m[6] = -sb;
    m[7] = cb * sg;
    m[8] = cb * cg;
}

}  // namespace kavri
