// The step of the structured model B = G + B_r (CurvatureModel.hpp), taken
// instead of the Cauchy and subspace phases whenever G is known at x:
//
//   1. held set (Bertsekas 1982, "Projected Newton methods for optimization
//      problems with simple constraints", SIAM J. Control Optim. 20(2)):
//      with eps = min(kActiveBand, ||P(x - g) - x||_inf), variable i is held
//      when it lies within eps of a bound that -g_i points at; the others
//      are free (freeMask);
//   2. truncated conjugate gradients on B_FF d_F = -g_F, preconditioned by
//      the factorisation of (G' + theta I)_FF (the model's), until
//      ||r|| <= min(0.5, sqrt(||g_F||)) ||g_F|| (Eisenstat & Walker's
//      forcing term; Dembo, Eisenstat & Steihaug 1982) or kMaxConjugateSteps;
//   3. held variables: d_i = -g_i / (G_ii + theta), which the projection
//      stops at their bound;
//   4. xbar = P(x + d); the line search then searches along xbar - x as
//      after the subspace phase.
//
// B_r = theta I - W M W^T is applied through the compact form, so with G
// and B_r positive semidefinite and definite the step is a descent
// direction before the projection; structuredStep() returns false, writing
// nothing the line search reads, when the projected step does not descend.
//
// Reads   x, g, lb, ub, pg, S, Y, theta, M (through applyMiddle), curvature.
// Writes  freeMask, xbar, the structured scratch.
#include <algorithm>
#include <cmath>

#include "LBFGSB.hpp"

namespace orvo {

namespace {
constexpr double kActiveBand = 1e-3;
constexpr int kMaxConjugateSteps = 200;
}  // namespace

// out = B_r v = theta v - W M W^T v, masked to the free variables (v is
// zero on the held ones).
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

bool LBFGSB::structuredStep() {
    const Eigen::Index n = x.size();
    StructuredScratch& k = structured_;
    if (k.r.size() != n) {
        for (Vector* v : {&k.r, &k.z, &k.p, &k.q, &k.d, &k.t}) v->resize(n);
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
    const Vector& diagG = curvature->diagonal();
    const bool factored = curvature->factorize(freeMask, theta);
    const auto precondition = [&](Vector& v) {
        if (factored)
            curvature->solve(v);
        else
            v.array() /= diagG.array() + theta;
        v.array() *= freeMask.array();
    };

    // 2. Preconditioned conjugate gradients on the free variables.
    k.r = -(g.array() * freeMask.array()).matrix();
    const double gFree = k.r.norm();
    const double target = std::min(0.5, std::sqrt(gFree)) * gFree;
    k.d.setZero();
    k.z = k.r;
    precondition(k.z);
    k.p = k.z;
    double rz = k.r.dot(k.z);
    for (int step = 0; step < kMaxConjugateSteps && k.r.norm() > target; ++step) {
        curvature->multiply(k.p, k.q);
        applyLimitedMemoryPart(k.p, k.t);
        k.q += k.t;
        k.q.array() *= freeMask.array();
        const double curvatureAlong = k.p.dot(k.q);
        if (!(curvatureAlong > 0.0)) {
            // Rounding: stop with the step so far (the preconditioned
            // gradient when there is none yet).
            if (step == 0) k.d = k.p;
            break;
        }
        const double alpha = rz / curvatureAlong;
        k.d.noalias() += alpha * k.p;
        k.r.noalias() -= alpha * k.q;
        k.z = k.r;
        precondition(k.z);
        const double rzNew = k.r.dot(k.z);
        k.p = k.z + (rzNew / rz) * k.p;
        rz = rzNew;
    }

    // 3. The held variables, then 4. the projection.
    for (Eigen::Index i = 0; i < n; ++i) {
        if (freeMask[i] == 0.0) k.d[i] = -g[i] / (diagG[i] + theta);
    }
    k.t = (x + k.d).cwiseMax(lb).cwiseMin(ub);
    if (!(g.dot(k.t - x) < 0.0) || hasNonFinite(k.t)) return false;
    xbar = k.t;
    return true;
}

}  // namespace orvo
