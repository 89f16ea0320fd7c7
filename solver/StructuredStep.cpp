// The truncated-Newton step on the free variables that LBFGSB takes instead
// of the Cauchy and subspace phases whenever a curvature model knows the
// part G of the Hessian at x (CurvatureModel.hpp):
//
//   1. held set (Bertsekas 1982, "Projected Newton methods for optimization
//      problems with simple constraints", SIAM J. Control Optim. 20(2)):
//      with eps = min(kActiveBand, ||P(x - g) - x||_inf), variable i is held
//      when it lies within eps of a bound that -g_i points at; the others
//      are free (freeMask);
//   2a. when the model estimates the rest of the Hessian on a sparse
//      pattern (GroupedDifferences), one probe along each of its groups of
//      free variables first: the preconditioner then holds that estimate;
//   2. preconditioned conjugate gradients on H_FF d_F = -g_F (Dembo &
//      Steihaug 1983, "Truncated-Newton algorithms for large-scale
//      unconstrained optimization", Math. Program. 26), with
//
//          H p = G p + (grad(x + h p) - grad(x)) / h   (the rest of the
//                Hessian by a difference of the gradient the owner gives
//                at the probe x + h p: probing() is true meanwhile),
//
//      preconditioned by the model's factorisation of (G' + theta I)_FF,
//      theta the limited-memory scaling of the rest, until
//      ||r|| <= min(0.5, sqrt(||g_F||)) ||g_F|| (Eisenstat & Walker's
//      forcing term) or kMaxConjugateSteps; a direction of non-positive
//      curvature ends it with the step so far (the preconditioned gradient
//      when there is none yet); Steihaug's radius bounds the step in the
//      preconditioner's norm ||d||_M = sqrt(d^T M d), in which the
//      iterates grow monotonically (Steihaug 1983, "The conjugate gradient
//      method and trust regions in large scale optimization", SIAM J.
//      Numer. Anal. 20(3)): the stiff directions, which M knows, are then
//      not what the radius cuts first;
//   3. held variables: d_i = -g_i / (G_ii + theta), which the projection
//      stops at their bound;
//   4. xbar = P(x + d); the line search then searches along xbar - x as
//      after the subspace phase.  A projected step that does not descend
//      leaves the iteration to the plain phases.
//
//   5. second-order correction (Fletcher 1982, "Second order corrections
//      for non-differentiable optimization", and Nocedal & Wright 2006,
//      section 15.6): when the full step's trial point fails the
//      sufficient-decrease test, the model's part is corrected for the
//      constraints' curvature it left out, z solving
//
//          (G + theta I)_FF z_F = -J_k^T D (c(x + d) - c(x) - J_k d)
//
//      by the same preconditioned conjugate gradients (G applied exactly,
//      no probes: z lies in the range of J^T, where G dominates), and the
//      search starts again along P(x + d + z) - x.  Without it the penalty
//      turns the Newton steps along a curved constraint into short ones,
//      each followed by a restoration step (the Maratos effect, Maratos
//      1978); the rejected trial costs one evaluation, once per step.
//
// Each probe is one evaluation (counted in nfev).  The correction pairs
// keep theta, the scale of the rest: dampPair() below.
//
// Reads   x, g, lb, ub, pg, theta, curvature, the probes' gradients.
// Writes  freeMask, xbar, structuredIteration_, the structured scratch.
#include <algorithm>
#include <cmath>
#include <limits>

#include "LBFGSB.hpp"

namespace orvo {

namespace {
constexpr double kActiveBand = 1e-3;
constexpr int kMaxConjugateSteps = 50;
// The correction's conjugate gradients: the preconditioner differs from
// G + theta I by the dense rows (and the estimate of the rest, which the
// range of J^T hardly sees), so few steps reach a tight residual.
constexpr int kMaxCorrectionSteps = 20;
constexpr double kCorrectionTolerance = 1e-8;
constexpr double kDampingFloor = 0.2;
// sqrt(machine epsilon): the relative step of the gradient differences.
constexpr double kProbeStep = 1.4901161193847656e-08;
}  // namespace

void LBFGSB::applyLimitedMemoryPart(const Vector& v, Vector& out) {
    out = theta * v;
    const Eigen::Index col = S.cols();
    if (col == 0) return;
    ReservedVector& w = small_.w;
    w.resize(2 * col);
    w.head(col).noalias() = S.transpose() * v;
    w.tail(col).noalias() = Y.transpose() * v;
    applyMiddle(w, small_.Mtw);
    out.noalias() -= S * small_.Mtw.head(col);
    out.noalias() -= Y * small_.Mtw.tail(col);
}

// Powell (1978), "A fast algorithm for nonlinearly constrained optimization
// calculations", the damped BFGS update of SQP methods.
void LBFGSB::dampPair() {
    Vector& Bs = structured_.t;
    applyLimitedMemoryPart(s, Bs);
    const double sBs = s.dot(Bs);
    const double sy = s.dot(y);
    if (!(sBs > 0.0) || sy >= kDampingFloor * sBs) return;
    const double phi = (1.0 - kDampingFloor) * sBs / (sBs - sy);
    y = phi * y + (1.0 - phi) * Bs;
}

void LBFGSB::structuredPrecondition(Vector& v) {
    if (structured_.factored)
        curvature->solve(v);
    else
        v.array() /= curvature->diagonal().array() + theta;
    v.array() *= freeMask.array();
}

bool LBFGSB::structuredBegin() {
    const Eigen::Index n = x.size();
    StructuredScratch& k = structured_;
    if (k.r.size() != n) {
        for (Vector* v : {&k.r, &k.z, &k.p, &k.q, &k.d, &k.t, &k.probe, &k.gProbe}) v->resize(n);
    }

    // 1. The held set.
    const double band = std::min(kActiveBand, pg.lpNorm<Eigen::Infinity>());
    for (Eigen::Index i = 0; i < n; ++i) {
        const bool held = (g[i] > 0.0 && x[i] - lb[i] <= band) ||
                          (g[i] < 0.0 && ub[i] - x[i] <= band);
        freeMask[i] = held ? 0.0 : 1.0;
    }
    // The compact phases' free-variable products assume the mask of their
    // own Cauchy phase: form them afresh if such a phase runs again.
    freeProductsStale_ = true;

    curvature->beginStep();
    k.corrected = false;
    k.group = 0;
    k.groups = curvature->differenceGroups();
    return structuredNextGroup();
}

// 2a. The model's estimate of the rest: one probe along each group.
bool LBFGSB::structuredNextGroup() {
    StructuredScratch& k = structured_;
    while (k.group < k.groups) {
        curvature->groupDirection(k.group, freeMask, k.t);
        if (structuredSetProbe(k.t)) return true;
        // No free variable in the group: its difference is zero.
        k.q.setZero();
        curvature->takeGroupDifference(k.group++, k.q);
    }
    return structuredStartConjugate();
}

bool LBFGSB::structuredStartConjugate() {
    StructuredScratch& k = structured_;
    k.factored = curvature->factorize(freeMask, theta);

    // 2. The conjugate gradients' start.
    k.r = -(g.array() * freeMask.array()).matrix();
    const double gFree = k.r.norm();
    k.target = std::min(0.5, std::sqrt(gFree)) * gFree;
    k.d.setZero();
    k.z = k.r;
    structuredPrecondition(k.z);
    k.p = k.z;
    k.rz = k.r.dot(k.z);
    k.dMd = k.dMp = 0.0;
    k.pMp = k.rz;
    k.steps = 0;
    return structuredContinue();
}

bool LBFGSB::structuredContinue() {
    StructuredScratch& k = structured_;
    if (k.steps >= kMaxConjugateSteps || !(k.r.norm() > k.target)) {
        structuredFinish();
        return false;
    }
    if (!structuredSetProbe(k.p)) {
        // A preconditioner that failed in rounding: no probe at such a
        // point; the step so far (the plain phases when it does not descend).
        structuredFinish();
        return false;
    }
    return true;
}

// The probe x + h v, or x - h v where the first leaves the box (a free
// variable may lie closer to a bound than h v reaches).
bool LBFGSB::structuredSetProbe(const Vector& v) {
    StructuredScratch& k = structured_;
    const double vNorm = v.norm();
    if (!(vNorm > 0.0) || !std::isfinite(vNorm)) return false;
    k.h = kProbeStep * std::max(1.0, x.norm()) / vNorm;
    k.probe = x + k.h * v;
    if ((k.probe.array() < lb.array()).any() || (k.probe.array() > ub.array()).any()) {
        k.h = -k.h;
        k.probe = (x + k.h * v).cwiseMax(lb).cwiseMin(ub);
    }
    return true;
}

bool LBFGSB::structuredTakeProbe() {
    StructuredScratch& k = structured_;
    if (k.group < k.groups) {
        k.q = (k.gProbe - g) / k.h;
        curvature->takeGroupDifference(k.group++, k.q);
        return structuredNextGroup();
    }
    // H p = G p + the rest's difference.
    curvature->multiply(k.p, k.q);
    k.q.noalias() += (k.gProbe - g) / k.h;
    k.q.array() *= freeMask.array();
    const double curvatureAlong = k.p.dot(k.q);
    if (!(curvatureAlong > 0.0)) {
        // Along p the model falls without bound: to the radius (with an
        // infinite one, the preconditioned gradient when there is no step
        // yet, else the step so far).
        if (std::isfinite(k.radius))
            structuredToRadius();
        else if (k.steps == 0) {
            k.d = k.p;
            k.dMd = k.pMp;
        }
        structuredFinish();
        return false;
    }
    const double alpha = k.rz / curvatureAlong;
    if (k.dMd + alpha * (2.0 * k.dMp + alpha * k.pMp) > k.radius * k.radius) {
        structuredToRadius();
        structuredFinish();
        return false;
    }
    k.d.noalias() += alpha * k.p;
    k.dMd += alpha * (2.0 * k.dMp + alpha * k.pMp);
    k.r.noalias() -= alpha * k.q;
    k.z = k.r;
    structuredPrecondition(k.z);
    const double rzNew = k.r.dot(k.z);
    const double beta = rzNew / k.rz;
    k.p = k.z + beta * k.p;
    k.dMp = beta * (k.dMp + alpha * k.pMp);
    k.pMp = rzNew + beta * beta * k.pMp;
    k.rz = rzNew;
    ++k.steps;
    return structuredContinue();
}

void LBFGSB::structuredToRadius() {
    // tau >= 0 with ||d + tau p||_M = radius: the positive root of
    // (p'Mp) tau^2 + 2 (d'Mp) tau + (d'Md - radius^2) = 0.
    StructuredScratch& k = structured_;
    const double pp = k.pMp, dp = k.dMp;
    const double dd = k.dMd - k.radius * k.radius;
    const double tau = (-dp + std::sqrt(std::max(0.0, dp * dp - pp * dd))) / pp;
    k.d.noalias() += tau * k.p;
    k.dMd = k.radius * k.radius;
}

// The radius follows the steps the line search takes: twice a full step,
// else the step taken (the Newton step of a flat model along a curved
// constraint manifold runs far past where the penalty lets it go).  The
// step's M-norm is stp ||d||_M, that of the unprojected, uncorrected step.
void LBFGSB::structuredAdaptRadius() {
    const double taken = stp_ * std::sqrt(structured_.dMd);
    double& radius = structured_.radius;
    radius = stp_ >= 1.0 ? std::max(2.0 * taken, std::isfinite(radius) ? radius : 0.0) : taken;
}

void LBFGSB::structuredFinish() {
    StructuredScratch& k = structured_;
    // 3. The held variables, then 4. the projection.
    const Vector& diagG = curvature->diagonal();
    for (Eigen::Index i = 0; i < x.size(); ++i) {
        if (freeMask[i] == 0.0) k.d[i] = -g[i] / (diagG[i] + theta);
    }
    k.t = (x + k.d).cwiseMax(lb).cwiseMin(ub);
    structuredIteration_ = g.dot(k.t - x) < 0.0 && !hasNonFinite(k.t);
    if (structuredIteration_) xbar = k.t;
}

// 5. The second-order correction (see the top of the file).  The direction
// column holds d = xbar - x, and the trial point xNew = x + d is where the
// model's data were last taken.
bool LBFGSB::structuredCorrect() {
    StructuredScratch& k = structured_;
    k.corrected = true;
    auto d = work.column(Workspace::kDirection);
    k.t = d;
    if (!curvature->availableAt(xNew) || !curvature->correctionGradient(k.t, k.r)) return false;
    k.r.array() *= freeMask.array();
    const double target = kCorrectionTolerance * k.r.norm();
    Vector& z = k.t;  // the correction
    z.setZero();
    k.z = k.r;
    structuredPrecondition(k.z);
    k.p = k.z;
    double rz = k.r.dot(k.z);
    for (int step = 0; step < kMaxCorrectionSteps && k.r.norm() > target; ++step) {
        curvature->multiply(k.p, k.q);
        k.q.noalias() += theta * k.p;
        k.q.array() *= freeMask.array();
        const double pq = k.p.dot(k.q);
        if (!(pq > 0.0)) break;
        const double alpha = rz / pq;
        z.noalias() += alpha * k.p;
        k.r.noalias() -= alpha * k.q;
        k.z = k.r;
        structuredPrecondition(k.z);
        const double rzNew = k.r.dot(k.z);
        k.p = k.z + (rzNew / rz) * k.p;
        rz = rzNew;
    }
    k.q = (xbar + z).cwiseMax(lb).cwiseMin(ub);
    if (hasNonFinite(k.q) || !(g.dot(k.q - x) < 0.0)) return false;
    xbar = k.q;
    d.noalias() = xbar - x;
    return true;
}

}  // namespace orvo
