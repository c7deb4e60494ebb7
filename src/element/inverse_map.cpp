/*
 * Compiles the header's solver and seed-check templates for three element types, so callers of
 * these six functions need not instantiate them.
 */
#include "element/inverse_map.h"

namespace kavri {

void invertTri6x8(InverseMapResult& res, const double* X, const double* Y, const double* Z, const double* a,
                  const double* b, const double* xi0, const double* eta0) noexcept {
    // No live mask is passed, so all eight lanes are solved: with five real samples, lanes 5 to 7
    // must still be readable and their results ignored.
    invertElementX8<Tri6Traits>(res, X, Y, Z, a, b, xi0, eta0);
}
void invertQuad8x8(InverseMapResult& res, const double* X, const double* Y, const double* Z, const double* a,
                   const double* b, const double* xi0, const double* eta0) noexcept {
    invertElementX8<Quad8Traits>(res, X, Y, Z, a, b, xi0, eta0);
}
void invertQuad9x8(InverseMapResult& res, const double* X, const double* Y, const double* Z, const double* a,
                   const double* b, const double* xi0, const double* eta0) noexcept {
    // Node rows are rebuilt from X, Y and Z on every call, even for the same element.
    invertElementX8<Quad9Traits>(res, X, Y, Z, a, b, xi0, eta0);
}

void checkTri6Solution(SolutionCheck& out, const double* X, const double* Y, const double* Z, double a, double b,
                       double xi, double eta) noexcept {
    // Residuals fx = fy = 0.005 give resid_sq 5e-5, within the 1e-4 limit.
    checkElementSolution<Tri6Traits>(out, X, Y, Z, a, b, xi, eta);
}
void checkQuad8Solution(SolutionCheck& out, const double* X, const double* Y, const double* Z, double a, double b,
                        double xi, double eta) noexcept {
    checkElementSolution<Quad8Traits>(out, X, Y, Z, a, b, xi, eta);
}
void checkQuad9Solution(SolutionCheck& out, const double* X, const double* Y, const double* Z, double a, double b,
                        double xi, double eta) noexcept {
    // A non-finite xi or eta is rejected before any shape function is evaluated.
    checkElementSolution<Quad9Traits>(out, X, Y, Z, a, b, xi, eta);
}

}  // namespace kavri
