// Augmented Lagrangian method for
//
//     min f(x)  subject to  lb <= x <= ub,  cl <= c(x) <= cu,
//
// in the bound-constrained form of Conn, Gould & Toint (1991, SIAM J. Numer.
// Anal. 28(2)): the general constraints go into the augmented Lagrangian of
// AugmentedNLP, the variable bounds stay simple bounds, and each outer
// iteration k
//
//     x_k     = argmin_{lb <= x <= ub} L(x; y_k, rho_k)   (inner L-BFGS-B)
//     y_{k+1} = rho_k w(x_k)                              (clamped to +-1e20)
//
// (optionally with safeguarded multipliers in L and scaled constraints; see
// safeguardMultipliers and scaleConstraints below)
// doubling rho when the progress measure max_i max(|V_i|, -y_i / rho) has not
// halved, with V_i the violation of constraint i.  The multipliers satisfy
// grad f + J^T y = (bound multipliers) at a solution: y_i > 0 at an active
// upper limit, y_i < 0 at an active lower limit.
//
// Reads   problem, constraintsTol, numCorr, maxiter, pgtol, factr, verbose,
//         output and the switches below.
// Writes  x, y, f (objective without penalty at x), g (its gradient at x),
//         pg (augmented projected gradient of the last inner solve),
//         complementarity, outerIter, totalNfev, totalIter, stopReason.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <Eigen/Dense>

#include "AugmentedNLP.hpp"
#include "LBFGSB.hpp"
#include "OrvoNLP.hpp"
#include "Output.hpp"

namespace orvo {

class AugmentedLagrangian {
public:
    using Vector = Eigen::VectorXd;

    // numCorr is the inner solver's number of correction pairs; values below
    // 1 or above 2^31 - 1 throw std::invalid_argument.  It is signed so that a
    // caller's negative count is seen as negative rather than as a huge
    // unsigned one.
    AugmentedLagrangian(OrvoNLP* problem, std::int64_t numCorr, bool verbose);

    // "pgtol", "factr", "constraintstol", "maxiter", "verbose", and the
    // switches (0 or 1, all off by default) "acceptWarnings", "denseModel"
    // and "twentyTrials" (handed to the inner L-BFGS-B), "continueOnFailure", "keepMemory",
    // "adaptiveInnerTol", "safeguardMultipliers", "scaleConstraints" and
    // "complementarityMeasure", the penalty settings "initialPenalty" and
    // "penaltyFactor" and the switch "estimatePenalty" (case-insensitive).
    // Returns false, changing nothing, for any other name; throws
    // std::invalid_argument for an initialPenalty that is not positive and
    // finite or a penaltyFactor that is not finite and above 1.
    bool setOption(std::string name, double value);

    // Runs a whole solve, evaluating the problem whenever the method needs
    // a value: begin(), then resume() after each evaluation.
    SolverStatus solve();

    // --- The same solve by reverse communication (ask/tell) ---------------
    // begin() starts a solve and resume() continues it after the caller has
    // made the evaluation asked for at requestedPoint():
    //   kObjective          f(x) into requestedValue(), g(x) (n values) into
    //                       requestedGradient();
    //   kConstraints        c(x) (m values) into requestedConstraints();
    //   kJacobianTranspose  J(x)^T v for v = requestedMultipliers() (m
    //                       values) into requestedProduct() (n values);
    //                       with scaleConstraints, first once per
    //                       constraint at the start point, with v = e_i.
    // On kFinished, status() holds the result.  The requests come in the
    // order solve() makes its calls, whose results are identical.
    enum class Need { kObjective, kConstraints, kJacobianTranspose, kFinished };
    Need begin();
    Need resume();
    const double* requestedPoint() const { return request_.x; }
    double& requestedValue() { return *request_.f; }
    double* requestedGradient() { return request_.g; }
    double* requestedConstraints() { return request_.c; }
    const double* requestedMultipliers() const { return request_.v; }
    double* requestedProduct() { return request_.r; }
    // While a kObjective request is open: true if, once it is answered,
    // resume() asks for the constraints at the same point (an evaluation of
    // the augmented Lagrangian), so that a caller may evaluate both at once.
    bool constraintsFollow() const {
        return phase_ == Phase::kInnerObjective || phase_ == Phase::kStartObjective;
    }
    // While a kObjective request is open: true if, once it and then the
    // constraints at the same point are answered, resume() asks for
    // J^T v there (an evaluation of the augmented Lagrangian), with no work
    // between but the penalty's O(n + m) arithmetic.
    bool productFollows() const { return phase_ == Phase::kInnerObjective; }
    SolverStatus status() const { return status_; }

    // --- Fields ------------------------------------------------------------
    OrvoNLP* problem;  // not owned
    double constraintsTol = 1e-4;
    std::int64_t numCorr;
    double f = 0.0;
    Vector x;
    Vector g;  // gradient of the objective (without penalty) at x
    Vector pg;
    Vector y;
    double complementarity = 0.0;
    std::uint32_t maxiter = 50;
    std::uint32_t outerIter = 0;
    std::uint32_t totalNfev = 0;
    std::uint32_t totalIter = 0;
    // Inner runs that started with the previous run's pairs (keepMemory).
    std::uint32_t keptMemoryRuns = 0;
    // Which limit ended a solve that returns kNotConverged: the outer limit,
    // or that of the last inner run.
    StopReason stopReason = StopReason::kNoLimit;
    double pgtol = -1.0;  // -1.0: leave the inner solver's default
    double factr = -1.0;  // -1.0: leave the inner solver's default
    // Handed to the inner L-BFGS-B (see LBFGSB::acceptWarnings).
    bool acceptWarnings = false;
    // Handed to the inner L-BFGS-B (see LBFGSB::denseModel).
    bool denseModel = false;
    // Handed to the inner L-BFGS-B (see LBFGSB::twentyTrials).
    bool twentyTrials = false;
    // Off by default.  An inner run whose line search failed after moving x
    // (so after lowering the augmented Lagrangian) does not end the solve
    // when the outer test holds at its point: the outer loop goes on, from
    // that point with the updated multipliers, so that a later inner run can
    // converge there.  At most kMaxContinuedFailures such runs in a row.
    bool continueOnFailure = false;
    static constexpr int kMaxContinuedFailures = 3;
    // Off by default.  Each inner run after the first starts with the
    // limited memory of the previous one (and a unit quasi-Newton first
    // step) instead of an empty memory and a scaled steepest-descent step,
    // as long as rho is the same: the pairs measure the curvature of the
    // penalty term, which a larger rho changes throughout.  A restart from
    // the starting point empties it.
    bool keepMemory = false;
    // Off by default.  With keepMemory, the pairs are kept across updates
    // of rho too.  They then understate the curvature of the larger penalty
    // term until newer pairs replace them, which the line search absorbs,
    // and the run does not start from a steepest-descent step of unknown
    // scale.  On the Hock & Schittkowski problems with constraints this cut
    // the median evaluations by a quarter (benchmarks/al_options.py); on
    // the largest small polygon of COPS (100 vertices, 5051 constraints)
    // the solve made about 98,000 evaluations, against about 68,000 with no
    // pairs kept and 7,500 with pairs kept while rho stays (which ends at
    // another local minimum).
    bool keepMemoryAcrossPenalty = false;
    // Off by default.  The inner tolerance pgtol_k starts at
    // max(pgtol, kFirstInnerTol) and tightens after each outer iteration to
    // max(pgtol, min(pgtol_k / 10, violation)), in the manner of Conn, Gould
    // & Toint (1991) and Birgin & Martínez (2014); the outer test accepts a
    // point only from an inner run at the final pgtol, or from a looser run
    // whose projected gradient met the final pgtol anyway.
    bool adaptiveInnerTol = false;
    static constexpr double kFirstInnerTol = 1e-2;
    // Off by default.  Safeguarded multipliers (Birgin & Martínez 2014,
    // "Practical Augmented Lagrangian Methods for Constrained Optimization",
    // Algorithm 4.1; ALGENCAN): each inner problem uses the first-order
    // estimate projected onto [-kMultiplierSafeguard, kMultiplierSafeguard]
    // (of the scaled constraints, with scaleConstraints), so that a run-away
    // estimate from a poor inner solve cannot shift the next subproblem far
    // away; with bounded shifts y / rho the method falls back on a pure
    // penalty method where a multiplier is larger, which still converges.
    // y reports the first-order estimate itself (clamped to +-1e20 as
    // without the switch).
    bool safeguardMultipliers = false;
    static constexpr double kMultiplierSafeguard = 1e6;
    // Off by default.  The progress measure that decides whether rho grows
    // is that of Birgin & Martinez (2014, eq. 4.9): |c_i - cl_i| for an
    // equality, and for an inequality the larger magnitude of
    //     max(c_i - cu_i, -max(y_i, 0) / rho)   and
    //     max(cl_i - c_i, -max(-y_i, 0) / rho),
    // which vanishes at a KKT point whichever limit is active.  Without the
    // switch the measure is max(|V_i|, -y_i / rho), which stays at
    // -y_i / rho > 0 for every multiplier of an active lower limit (and of
    // an equality with y_i < 0), so rho is doubled there until that term
    // halves, whatever the constraints do: the inner problems grow
    // ill-conditioned for nothing.
    bool complementarityMeasure = false;
    // Off by default.  Gradient-based constraint scaling, after Ipopt's
    // nlp_scaling_method "gradient-based" (Wächter & Biegler 2006, section
    // 3.8) but in both directions: constraint i enters the augmented
    // Lagrangian as s_i c_i with limits s_i cl_i, s_i cu_i, where
    //     s_i = clamp(scalingGradient / ||grad c_i(x0)||_inf,
    //                 kMinConstraintScale, kMaxConstraintScale)
    // at the start point x0 projected into the bounds (s_i = 1 for a zero
    // gradient).  One penalty rho then weighs every constraint alike: a
    // steep constraint no longer dominates L, and a flat one (hs106's
    // 1 - 0.0025 (x4 + x6) >= 0 beside terms of 1e4) is no longer left to
    // a rho that must grow by orders of magnitude before it counts.  Ipopt
    // only scales down, to a largest gradient of 100; for the augmented
    // Lagrangian both directions and a target of 10 solved the most Hock &
    // Schittkowski problems (benchmarks/al_options.py), and up-scaling is
    // capped at 100 since a gradient small at x0 may grow.  The gradients
    // come from the products J(x0)^T e_i, one per constraint, before the
    // first inner run; with more than kMaxScaledConstraints constraints
    // those products would cost more than a typical solve's gradients, and
    // nothing is scaled.  y reports the multipliers of the unscaled
    // constraints (s_i times those of the scaled ones); the violation, the
    // tolerances and complementarity are measured on the unscaled
    // constraints, the progress measure that drives rho on the scaled ones.
    bool scaleConstraints = false;
    // The target ||grad (s_i c_i)(x0)||_inf; option "scalingGradient" (a
    // value that is not positive scales nothing).
    double scalingGradient = 10.0;
    static constexpr double kMinConstraintScale = 1e-8;
    static constexpr double kMaxConstraintScale = 100.0;
    static constexpr Eigen::Index kMaxScaledConstraints = 1000;
    // The scales in use (m values; empty while no constraint is scaled).
    const Vector& constraintScale() const { return scale_; }
    // rho of the first inner run (option "initialPenalty").
    double initialPenalty = 1.0;
    // The factor by which rho grows when the progress measure has not
    // halved (option "penaltyFactor").  Birgin & Martínez (2014, Algorithm
    // 4.1) multiply by gamma = 10 on the same test (tau = 0.5); 2 is the
    // more cautious choice of Conn, Gould & Toint's implementations.
    double penaltyFactor = 2.0;
    // Off by default.  rho0 from the problem at the start point x0
    // (projected into the bounds), as in Birgin & Martínez (2014, section
    // 12.5; ALGENCAN):
    //     rho0 = clamp(10 max(1, |f(x0)|) / max(1, ||V(x0)||^2 / 2),
    //                  kMinEstimatedPenalty, kMaxEstimatedPenalty)
    // with V the violation of the constraints as L sees them (scaled with
    // scaleConstraints), in place of initialPenalty: the penalty term then
    // weighs about as much as f at x0, so that the first inner run neither
    // ignores the constraints (f far larger, as on Lukšan & Vlček's
    // problem 5.3, where a scaled-down constraint let the first run follow
    // f into the basin of another local minimum) nor ignores f.  Costs one
    // evaluation of f and c at x0 before the first inner run.
    bool estimatePenalty = false;
    // Off by default.  An inner run usually ends at its last evaluated
    // point, where the problem's f, g and c are known already; the outer
    // loop then evaluated them there again: c for the violation after the
    // run, f, g and c for the first evaluation of the next run (whose
    // penalty term only needs J^T v with the new multipliers), and f and g
    // at the end of the solve.  With the switch those values are kept from
    // the last evaluation and reused whenever x is that point, which saves
    // an evaluation of f and two of c per outer iteration.  Iterates,
    // multipliers and statuses are the same as without it, provided the
    // problem's functions give the same values at the same point; totalNfev
    // counts the evaluations made.
    bool reuseEvaluations = false;
    static constexpr double kMinEstimatedPenalty = 1e-8;
    static constexpr double kMaxEstimatedPenalty = 1e8;
    // The penalty parameter rho of the last inner run.
    double penalty() const { return rho_; }
    bool verbose;
    // Receives the outer loop's messages and, handed to the inner LBFGSB at
    // every solve, those of the inner solves (see Output.hpp).
    OutputSink output = defaultOutput();

private:
    // y = 0, then the problem's start multipliers where it provides them;
    // yInner_ from y.
    void loadStartingMultipliers();
    // y, the reported multipliers, from yInner_.
    void reportMultipliers();
    // The multipliers the next inner problem uses: yInner_, safeguarded.
    void passMultipliers();

    // The parts of solve() between evaluations.
    Need nextScalingProduct();
    void takeScalingProduct();
    Need startPenaltyEstimate();
    void takePenaltyEstimate();
    Need startOuterIteration();
    Need driveInner(LBFGSB::Step step);
    Need afterInnerSolve();
    Need finishLoop();
    bool continuesAfterFailure();
    Need finish();

    enum class Phase {
        kIdle,
        kInnerObjective,     // an inner evaluation: f and g asked
        kInnerConstraints,   // ... then c
        kInnerProduct,       // ... then J^T (rho w)
        kOuterConstraints,   // c at the inner run's result
        kFinalObjective,     // f at the final x, without penalty
        kScalingProduct,     // J(x0)^T e_i for the scale of constraint i
        kStartObjective,     // f(x0) for estimatePenalty
        kStartConstraints,   // ... then c(x0)
    };
    Phase phase_ = Phase::kIdle;
    SolverStatus status_ = kConverged;
    // The outer loop's state, and the augmented problem with its inner
    // solver, both made by begin() (held by pointer: the solver refers to
    // the problem).
    double rho_ = 1.0;
    double previousMeasure_ = 0.0;
    int stalled_ = 0;
    bool freshInner_ = true;     // the next inner run starts with an empty memory
    double memoryRho_ = 0.0;     // rho of the run whose pairs the memory holds
    double innerTol_ = 0.0;      // pgtol of the next inner run (adaptiveInnerTol)
    double finalTol_ = 0.0;      // pgtol of the inner solver as set by the options
    int continuedFailures_ = 0;  // failed inner runs in a row the loop went on after
    Vector innerStart_;          // where the current inner run started
    // The first-order multiplier estimates of the constraints as the
    // augmented Lagrangian sees them (scaled by scale_ when it is set).
    Vector yInner_;
    Vector scale_;               // constraint scales, or empty
    Eigen::Index scalingRow_ = 0;  // the constraint whose gradient is asked
    Vector scalingPoint_;        // x0 projected into the bounds
    Vector scalingDirection_;    // e_i (m values)
    Vector scalingProduct_;      // J(x0)^T e_i (n values)
    double startObjective_ = 0.0;  // f(x0) for estimatePenalty
    // With reuseEvaluations: f and g of the problem at the last inner
    // evaluation (the evaluation writes them here, the inner solver gets
    // them with the penalty added), and whether they and the constraint
    // buffer hold the values at x.
    double rawF_ = 0.0;
    Vector rawG_;
    bool rawAtX_ = false;
    std::unique_ptr<AugmentedNLP> aug_;
    std::unique_ptr<LBFGSB> inner_;
    struct Request {
        const double* x = nullptr;
        double* f = nullptr;
        double* g = nullptr;
        double* c = nullptr;
        const double* v = nullptr;
        double* r = nullptr;
    } request_;
};

}  // namespace orvo
