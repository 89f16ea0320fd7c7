// A known part G of the Hessian of the function an L-BFGS-B run minimises.
// LBFGSB takes a truncated-Newton step (StructuredStep.cpp) whenever G is
// known at the current iterate: G is applied exactly and preconditions the
// conjugate gradients, the rest of the Hessian comes from gradient
// differences, and the correction pairs, with the part of y that G explains
// taken out (structured secant pairs; Dennis, Martinez & Tapia 1989, JOTA
// 61(2)), keep the scale theta of that rest.  The owner of the problem
// supplies G: the augmented Lagrangian's rho J^T D J (GaussNewtonModel).
#pragma once

#include <Eigen/Dense>

namespace orvo {

class CurvatureModel {
public:
    using Vector = Eigen::VectorXd;
    virtual ~CurvatureModel() = default;

    // Whether G is known at x (its data were evaluated at exactly x).
    virtual bool availableAt(const Vector& x) const = 0;
    // Fixes G at the current iterate for one step; the calls below until
    // the next beginStep() use it.
    virtual void beginStep() = 0;
    // out = G v (out sized n, not aliasing v).
    virtual void multiply(const Vector& v, Vector& out) const = 0;
    // The diagonal of G.
    virtual const Vector& diagonal() const = 0;
    // Groups of variables along which the owner of the step takes gradient
    // differences before factorize(), for a sparse estimate of the rest of
    // the Hessian that the preconditioner then includes (0: none, or this
    // step reuses the last estimate).
    virtual int differenceGroups() const { return 0; }
    // v = group c's direction on the variables with freeMask 1.
    virtual void groupDirection(int /*c*/, const Vector& /*freeMask*/, Vector& /*v*/) const {}
    // The rest's gradient difference (grad(x + h v) - grad(x)) / h along it.
    virtual void takeGroupDifference(int /*c*/, const Vector& /*difference*/) {}
    // Factorises the preconditioner P = (G' + shift I) on the variables
    // with freeMask 1 and I on the others, G' being G or a part of it cheap
    // to factorise; once every group's difference of an estimate has been
    // taken (differenceGroups() is 0 on the steps that reuse it),
    // G' + E + delta I instead, E the estimate of the rest and delta >= 0
    // the smallest shift tried that makes it positive definite.  False when
    // it fails (solve() must not be called then).
    virtual bool factorize(const Vector& freeMask, double shift) = 0;
    // v = P^-1 v.
    virtual void solve(Vector& v) const = 0;
    // For the pair (s, y) of the step taken from the iterate of beginStep()
    // to the point where G is now known: y minus the change of the modelled
    // part's gradient, so that the limited-memory part learns the rest.
    virtual void structuredChange(Vector& y) const = 0;
    // The second-order correction's right-hand side after a trial step d
    // from the iterate of beginStep() to the point where G's data are now
    // known: out = minus the modelled part's gradient change beyond the
    // model's linear prediction (for rho J^T D J, -J_k^T D (c(x + d) -
    // c(x) - J_k d)).  False when there is nothing to correct.
    virtual bool correctionGradient(const Vector& d, Vector& out) const = 0;
};

}  // namespace orvo
