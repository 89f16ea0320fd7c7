// A problem with general constraints cl <= c(x) <= cu presented as the
// bound-constrained problem of its augmented Lagrangian (Conn, Gould & Toint
// 1991, "A globally convergent augmented Lagrangian algorithm", SIAM J. Numer.
// Anal. 28(2); Nocedal & Wright 2006, section 17.4):
//
//     L(x) = f(x) + (rho / 2) ||w(x)||^2,
//     w_i(x) = max(c_i(x) - cu_i + y_i / rho, 0) + min(c_i(x) - cl_i + y_i / rho, 0),
//     grad L(x) = grad f(x) + J(x)^T (rho w(x)),
//
// for fixed multipliers y and penalty rho.  w_i is the amount by which the
// shifted value c_i + y_i / rho lies above cu_i (> 0) or below cl_i (< 0).
// With constraint scales s_i > 0 (field `scale`), the function is that of the
// scaled constraints s_i cl_i <= s_i c_i(x) <= s_i cu_i: w_i is formed from
// s_i (c_i - cu_i) and s_i (c_i - cl_i), and J^T (rho w) becomes
// J^T (rho S w); y then holds multipliers of the scaled constraints.
// The variable bounds of the wrapped problem are passed through; the general
// constraints are hidden (getInfo reports m = 0).
//
// Reads   inner, rho, y, cl, cu, scale.
// Writes  cMinusCl = c(x) - cl, cMinusCu = c(x) - cu (unscaled), shiftedExcess
//         = w(x) at the last evaluated point (the owner reads them after a
//         solve).
#pragma once

#include <cstdint>

#include <Eigen/Dense>

#include "OrvoNLP.hpp"

namespace orvo {

class GaussNewtonModel;

class AugmentedNLP : public OrvoNLP {
public:
    using Vector = Eigen::VectorXd;

    // Reads n, m and the constraint limits of `inner`; y is a copy of y0.
    AugmentedNLP(OrvoNLP* inner, const Vector& y0, double rho0);

    // cMinusCl, cMinusCu and shiftedExcess at x (n values).
    void evaluateConstraints(const double* x);

    // The evaluations above in steps, for a caller that obtains c(x) and
    // J(x)^T v itself (the augmented Lagrangian's reverse communication):
    //   evaluateConstraints(x) = c = constraintsBuffer() after
    //       clearConstraints(), then takeConstraints();
    //   objectiveAndGradient(x, f, g) = f, g of the wrapped problem, the
    //       constraints as above, addPenalty(f), J^T v into productBuffer()
    //       with v = multiplierProduct(), addProduct(g).
    // The arithmetic is the same in both forms, in the same order.
    void clearConstraints() { constraintBuffer_.setZero(); }
    double* constraintsBuffer() { return constraintBuffer_.data(); }
    void takeConstraints();
    void addPenalty(double& f);
    const double* multiplierProduct() const { return scaledExcess_.data(); }
    double* productBuffer() { return jacobianProduct_.data(); }
    void addProduct(double* g) const;
    // to = from + the product (the same sums as addProduct on a copy).
    void addProductTo(const double* from, double* to) const;

    bool getInfo(std::int64_t& n, std::int64_t& m) override;
    bool getBounds(double* lb, double* ub) override;
    bool getStartingPoint(double* x) override;
    bool objectiveAndGradient(const double* x, double& f, double* g) override;
    bool iterationCallback(const double* x) override;

    // --- Fields ------------------------------------------------------------
    OrvoNLP* inner;  // not owned
    std::int32_t numVariables;
    std::int32_t numConstraints;
    double rho;
    Vector y;
    Vector cl;
    Vector cu;
    // Constraint scales s_i > 0 (m values), or empty for none: see above.
    Vector scale;
    Vector cMinusCl;
    Vector cMinusCu;
    Vector shiftedExcess;

    // Run-away test for the inner solver (off while runawayFactor is 0):
    // iterationCallback stops the solve, setting ranAway, once the
    // violation max_i |V_i| at the last evaluated point exceeds
    // max(runawayFloor, runawayFactor * the violation at the first point
    // evaluated since startRun()).  The owner reads ranAway after the solve.
    double runawayFactor = 0.0;
    double runawayFloor = 0.0;
    bool ranAway = false;
    // Curvature test for the inner solver (off while curvatureWatch is
    // null): iterationCallback stops the solve, setting weakPenalty, once
    // the model finds its Hessian persistently indefinite.
    const GaussNewtonModel* curvatureWatch = nullptr;
    bool weakPenalty = false;
    void startRun() {
        startViolation_ = -1.0;
        ranAway = false;
        weakPenalty = false;
    }
    // max_i of the violation max(c_i - cu_i, 0) + max(cl_i - c_i, 0) of the
    // unscaled constraints at the last evaluated point.
    double violation() const;

private:
    double startViolation_ = -1.0;
    // Buffers sized once, so an evaluation allocates nothing: the constraint
    // values c(x) (m), the scaled excess rho w (m) and J^T (rho w) (n).
    Vector constraintBuffer_;
    Vector scaledExcess_;
    Vector jacobianProduct_;
};

}  // namespace orvo
