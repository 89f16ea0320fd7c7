// The augmented Lagrangian of a constrained problem for fixed y and rho:
//
//     L(x) = f(x) + (rho / 2) w(x)^T w(x),
//     w_i  = max(c_i - cu_i + y_i / rho, 0) + min(c_i - cl_i + y_i / rho, 0),
//     grad L = grad f + J^T (rho w),
//
// or, with constraint scales s, the same for the constraints s_i c_i with
// limits s_i cl_i, s_i cu_i: w_i from s_i (c_i - cu_i) and s_i (c_i - cl_i),
// grad L = grad f + J^T (rho S w).
//
// Each evaluation calls the wrapped problem's objectiveAndGradient,
// constraintValues and jacobianTransposeProduct once each, in that order.
// Their bool results carry no information (see OrvoNLP.hpp); INF and NaN pass
// through to the solver, whose own tests catch them.
//
// Reads   inner, rho, y, cl, cu, scale.
// Writes  cMinusCl, cMinusCu, shiftedExcess (and the private buffers).
#include "AugmentedNLP.hpp"

#include <algorithm>

#include "GaussNewtonModel.hpp"

namespace orvo {

AugmentedNLP::AugmentedNLP(OrvoNLP* inner_, const Vector& y0, double rho0)
    : inner(inner_),
      // Counts are exchanged as 64-bit integers but must fit 32 bits.
      numVariables(static_cast<std::int32_t>(inner_->getNumVariables())),
      numConstraints(static_cast<std::int32_t>(inner_->getNumConstraints())),
      rho(rho0),
      y(y0),
      cl(numConstraints),
      cu(numConstraints),
      cMinusCl(numConstraints),
      cMinusCu(numConstraints),
      shiftedExcess(numConstraints),
      constraintBuffer_(numConstraints),
      scaledExcess_(numConstraints),
      jacobianProduct_(numVariables) {
    inner->getConstraintBounds(cl.data(), cu.data());
}

void AugmentedNLP::evaluateConstraints(const double* x) {
    // Zeroed first so that a problem which leaves entries unwritten cannot
    // feed the values of an earlier point into this one.
    clearConstraints();
    inner->constraintValues(x, constraintBuffer_.data());
    takeConstraints();
}

void AugmentedNLP::takeConstraints() {
    const auto c = constraintBuffer_.array();
    const auto shift = y.array() / rho;
    if (scale.size() == 0) {
        shiftedExcess = ((c - cu.array()) + shift).cwiseMax(0.0) +
                        ((c - cl.array()) + shift).cwiseMin(0.0);
    } else {
        // s_i > 0 is finite, so an infinite limit stays infinite.
        const auto s = scale.array();
        shiftedExcess = (s * (c - cu.array()) + shift).cwiseMax(0.0) +
                        (s * (c - cl.array()) + shift).cwiseMin(0.0);
    }
    cMinusCl = constraintBuffer_ - cl;
    cMinusCu = constraintBuffer_ - cu;
    if (runawayFactor > 0.0 && startViolation_ < 0.0) startViolation_ = violation();
}

double AugmentedNLP::violation() const {
    if (numConstraints == 0) return 0.0;
    return (cMinusCu.cwiseMax(0.0) - cMinusCl.cwiseMin(0.0)).lpNorm<Eigen::Infinity>();
}

void AugmentedNLP::addPenalty(double& f) {
    f += (rho * 0.5) * shiftedExcess.squaredNorm();
    scaledExcess_ = rho * shiftedExcess;
    // d/dx of (rho/2) w^2 with w built on s_i c_i(x): J^T (rho S w).
    if (scale.size() != 0) scaledExcess_.array() *= scale.array();
    // Zeroed first: with m = 0 a bound-constrained problem need not supply
    // the product at all, and then it must add nothing to the gradient.
    jacobianProduct_.setZero();
}

void AugmentedNLP::addProduct(double* g) const {
    Eigen::Map<Vector>(g, numVariables) += jacobianProduct_;
}

void AugmentedNLP::addProductTo(const double* from, double* to) const {
    Eigen::Map<Vector>(to, numVariables) =
        Eigen::Map<const Vector>(from, numVariables) + jacobianProduct_;
}

bool AugmentedNLP::getInfo(std::int64_t& n, std::int64_t& m) {
    n = numVariables;
    m = 0;
    return true;
}

bool AugmentedNLP::getBounds(double* lb, double* ub) {
    inner->getBounds(lb, ub);
    return true;
}

bool AugmentedNLP::getStartingPoint(double* x) {
    inner->getStartingPoint(x);
    return true;
}

bool AugmentedNLP::objectiveAndGradient(const double* x, double& f, double* g) {
    inner->objectiveAndGradient(x, f, g);
    evaluateConstraints(x);
    addPenalty(f);
    inner->jacobianTransposeProduct(x, scaledExcess_.data(), jacobianProduct_.data());
    addProduct(g);
    return true;
}

bool AugmentedNLP::iterationCallback(const double* x) {
    // The last evaluated point is the iterate just accepted: the line search
    // evaluates its trial points last.
    if (runawayFactor > 0.0 &&
        violation() > std::max(runawayFloor, runawayFactor * startViolation_)) {
        ranAway = true;
        return true;
    }
    if (curvatureWatch && curvatureWatch->persistentlyIndefinite()) {
        weakPenalty = true;
        return true;
    }
    return inner->iterationCallback(x);
}

}  // namespace orvo
