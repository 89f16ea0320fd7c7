// The outer iteration of the augmented Lagrangian method (Conn, Gould & Toint
// 1991; Nocedal & Wright 2006, Algorithm 17.4 adapted to two-sided limits):
//
//   x_k      = argmin_{lb <= x <= ub} f + (rho/2) ||w||^2   (LBFGSB on AugmentedNLP)
//   V        = max(c - cu, 0) + min(c - cl, 0),   viol = ||V||_inf
//   y_{k+1}  = clamp(rho w(x_k), -1e20, 1e20)
//   measure  = max_i max(|V_i|, -y_i / rho);  rho *= 2 unless it halved
//   converged when viol < constraintsTol and every non-equality multiplier
//   points at a limit the point touches (complementarity > -constraintsTol);
//   the outer iteration limit without that test met is status 1.
//
// Reads   problem, constraintsTol, numCorr, maxiter, pgtol, factr, verbose,
//         output.
// Writes  x, y, f, g, pg, complementarity, outerIter, totalNfev, totalIter,
//         stopReason.
#include "AugmentedLagrangian.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "AugmentedNLP.hpp"
#include "Options.hpp"

namespace orvo {

namespace {
constexpr double kInf = std::numeric_limits<double>::infinity();
// Multipliers beyond this magnitude carry no information and would overflow
// rho w in the next evaluation.
constexpr double kMultiplierLimit = 1e20;
// An inner solve that stops without convergence this far from feasibility
// says the penalty cannot hold the iterates: restart with a larger rho.
constexpr double kRestartViolation = 100.0;
// Consecutive multiplier updates without halving the progress measure after
// which the problem is declared infeasible.
constexpr int kMaxStalledUpdates = 20;
constexpr std::int64_t kMaxCorrectionPairs = 2147483647;  // 2^31 - 1
}  // namespace

AugmentedLagrangian::AugmentedLagrangian(OrvoNLP* problem_, std::int64_t numCorr_, bool verbose_)
    : problem(problem_), numCorr(numCorr_), verbose(verbose_) {
    // The inner solver would reject m < 1 only once solve() runs; say so at
    // once, and catch a negative count that was widened to a huge one.
    if (numCorr < 1 || numCorr > kMaxCorrectionPairs)
        throw std::invalid_argument(
            "AugmentedLagrangian: the number of correction pairs must lie in [1, 2^31 - 1], got " +
            std::to_string(numCorr));
    // Counts are exchanged as 64-bit integers but must fit 32 bits.
    const auto n = static_cast<Eigen::Index>(static_cast<std::int32_t>(problem->getNumVariables()));
    const auto m =
        static_cast<Eigen::Index>(static_cast<std::int32_t>(problem->getNumConstraints()));
    x.resize(n);
    g.resize(n);
    pg.resize(n);
    y = Vector::Zero(m);
}

bool AugmentedLagrangian::setOption(std::string name, double value) {
    name = lowerCaseName(std::move(name));
    if (name == "pgtol") {
        pgtol = value;
    } else if (name == "factr") {
        factr = value;
    } else if (name == "constraintstol") {
        constraintsTol = value;
    } else if (name == "maxiter") {
        maxiter = iterationLimitFromOption(value, maxiter);
    } else if (name == "verbose") {
        verbose = (value != 0.0);  // NaN != 0 holds: NaN switches printing on
    } else {
        return false;
    }
    return true;
}

void AugmentedLagrangian::loadStartingMultipliers() {
    // Zeroed first, so a problem without start multipliers starts from 0
    // rather than from whatever an earlier solve left in y.
    y.setZero();
    problem->getStartingMultipliers(y.data());
}

SolverStatus AugmentedLagrangian::solve() {
    loadStartingMultipliers();

    AugmentedNLP aug(problem, y, 1.0);
    LBFGSB inner(&aug, numCorr, verbose);
    inner.output = output;
    if (pgtol != -1.0) inner.setOption("pgtol", pgtol);
    if (factr != -1.0) inner.setOption("factr", factr);

    // The inner solver read the starting point through aug; x holds it too,
    // so that a run without outer iterations reports (and evaluates) it.
    // No inner solve has produced a projected gradient yet.
    x = inner.x;
    pg.setConstant(std::numeric_limits<double>::quiet_NaN());
    g.setConstant(std::numeric_limits<double>::quiet_NaN());
    stopReason = StopReason::kNoLimit;
    totalNfev = 0;
    totalIter = 0;
    outerIter = 0;
    complementarity = 0.0;

    // Limits cl_i > cu_i admit no point at all, yet the violation
    // max(c - cu, 0) + min(c - cl, 0) of such a pair can cancel to zero: end
    // the solve before any evaluation, as inconsistent bounds do.
    for (Eigen::Index i = 0; i < aug.cl.size(); ++i) {
        if (aug.cl[i] > aug.cu[i]) {
            emit(output, OutputChannel::Out, OutputLevel::Warning,
                 "Problem is not feasible: constraint %lld has lower limit %g above its upper "
                 "limit %g.\n",
                 static_cast<long long>(i), aug.cl[i], aug.cu[i]);
            f = std::numeric_limits<double>::quiet_NaN();
            return kInfeasible;
        }
    }

    // The outer loop's verbose lines.
    const auto progress = [this](const std::string& text) {
        emitText(output, OutputChannel::Out, OutputLevel::Progress, text);
    };

    double rho = 1.0;
    double previousMeasure = kInf;
    int stalled = 0;
    SolverStatus status = kConverged;

    while (outerIter < maxiter) {
        if (verbose) {
            progress(streamed("\niteration ", outerIter, "\n"));
            progress(streamed("rho = ", rho, "\n"));
        }

        aug.y = y;
        aug.rho = rho;
        inner.reset();
        status = inner.solve();
        totalNfev += static_cast<std::uint32_t>(inner.nfev);
        totalIter += static_cast<std::uint32_t>(inner.iter);
        x = inner.x;
        pg = inner.pg;

        if (verbose) {
            progress(streamed("problem solved with ", status, "\n"));
            progress(streamed("y was ", y, "\n"));
            progress(streamed("x = ", x, "\n"));
        }

        // Violation: V_i > 0 above cu_i, < 0 below cl_i, 0 inside.
        aug.evaluateConstraints(x.data());
        const Vector A = aug.cMinusCl;
        const Vector B = aug.cMinusCu;
        const Vector V = B.cwiseMax(0.0) + A.cwiseMin(0.0);
        const double viol = V.size() > 0 ? V.lpNorm<Eigen::Infinity>() : 0.0;

        if ((status == kNotConverged || status == kUnbounded) && viol > kRestartViolation) {
            // The inner problem ran away from the feasible region: the
            // penalty was too weak to make L bounded (or well scaled).
            emit(output, OutputChannel::Out, OutputLevel::Warning,
                 "rho was most likely too small\n");
            rho *= 2.0;
            problem->getStartingPoint(x.data());
            inner.setX(x.data());
            loadStartingMultipliers();
        } else {
            if (status != kConverged && status != kNotConverged) break;

            // First-order multiplier update: grad L = grad f + J^T (rho w),
            // so y = rho w makes grad L the gradient of the Lagrangian.
            y = (rho * aug.shiftedExcess).cwiseMax(-kMultiplierLimit).cwiseMin(kMultiplierLimit);

            double measure = 0.0;
            for (Eigen::Index i = 0; i < y.size(); ++i)
                measure = std::max(measure, std::max(std::abs(V[i]), -y[i] / rho));

            if (measure > 0.5 * previousMeasure) {
                ++stalled;
                rho *= 2.0;
            } else {
                stalled = 0;
            }

            if (constraintsTol > viol) {
                // A multiplier of an inequality that points at a limit the
                // point does not touch gives a negative product; equality
                // constraints (A_i == B_i) have no sign condition.
                complementarity = 0.0;
                for (Eigen::Index i = 0; i < y.size(); ++i) {
                    if (A[i] == B[i]) continue;
                    if (A[i] > 0.0 && y[i] < 0.0) complementarity = std::min(complementarity, A[i] * y[i]);
                    if (B[i] < 0.0 && y[i] > 0.0) complementarity = std::min(complementarity, B[i] * y[i]);
                }
                if (complementarity > -constraintsTol) break;
            }

            if (stalled > kMaxStalledUpdates) {
                if (verbose) progress("Problem seems infeasible.\n");
                status = kInfeasible;
                break;
            }
            previousMeasure = measure;
        }

        ++outerIter;
    }

    // Ended by the outer limit, not by the tests above: the last inner run may
    // well have converged, but the constraints were not met, so the
    // constrained problem was not solved.
    if (outerIter >= maxiter && (status == kConverged || status == kNotConverged)) {
        status = kNotConverged;
        stopReason = StopReason::kOuterIterationLimit;
    } else if (status == kNotConverged) {
        stopReason = inner.stopReason;
    }

    // The objective of the constrained problem itself, without penalty.
    problem->objectiveAndGradient(x.data(), f, g.data());
    return status;
}

}  // namespace orvo
