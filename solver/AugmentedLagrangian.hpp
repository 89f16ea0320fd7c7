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
// AugmentedLagrangianOptions::table())
// doubling rho when the progress measure max_i max(|V_i|, -y_i / rho) has not
// halved, with V_i the violation of constraint i.  The multipliers satisfy
// grad f + J^T y = (bound multipliers) at a solution: y_i > 0 at an active
// upper limit, y_i < 0 at an active lower limit.
//
// Reads   problem, numCorr, output and the options (AugmentedLagrangianOptions,
//         the inner runs' among them).
// Writes  x, y, f (objective without penalty at x), g (its gradient at x),
//         pg (augmented projected gradient of the last inner solve),
//         complementarity, outerIter, totalNfev, totalIter, stopReason.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <Eigen/Dense>

#include "AugmentedLagrangianOptions.hpp"
#include "AugmentedNLP.hpp"
#include "GaussNewtonModel.hpp"
#include "LBFGSB.hpp"
#include "OrvoNLP.hpp"
#include "Output.hpp"

namespace orvo {

// The options are the fields of AugmentedLagrangianOptions, which the solver
// derives from: they start as AugmentedLagrangianOptions::reference(),
// verbose from the constructor.
class AugmentedLagrangian : public AugmentedLagrangianOptions {
public:
    using Vector = Eigen::VectorXd;

    // numCorr is the inner solver's number of correction pairs; values below
    // 1 or above 2^31 - 1 throw std::invalid_argument.  It is signed so that a
    // caller's negative count is seen as negative rather than as a huge
    // unsigned one.
    AugmentedLagrangian(OrvoNLP* problem, std::int64_t numCorr, bool verbose);

    // Sets the option of AugmentedLagrangianOptions::table() whose key
    // matches name case-insensitively ("pgtol", "factr", "constraintstol",
    // "maxiter", "verbose", the inner solver's "maxls", "acceptWarnings",
    // ..., the method's "keepMemory", "initialPenalty", ...).  Returns
    // false, changing nothing, for any other name; throws
    // std::invalid_argument for a value outside a checked option's type or
    // range ("initialPenalty must be positive and finite, got ...").
    bool setOption(std::string name, double value);
    // All options at once (checked by validate()).
    void setOptions(const AugmentedLagrangianOptions& options);
    const AugmentedLagrangianOptions& options() const { return *this; }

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
    //                       constraint at the start point, with v = e_i;
    //   kJacobian           (jacobianModel, for a problem that gives its
    //                       Jacobian's nonzeros) the nonzeros' values of
    //                       J(x), in the order of jacobianStructure, into
    //                       requestedJacobian(); asked right after J^T v at
    //                       the same point.
    // On kFinished, status() holds the result.  The requests come in the
    // order solve() makes its calls, whose results are identical.
    enum class Need { kObjective, kConstraints, kJacobianTranspose, kJacobian, kFinished };
    Need begin();
    Need resume();
    const double* requestedPoint() const { return request_.x; }
    double& requestedValue() { return *request_.f; }
    double* requestedGradient() { return request_.g; }
    double* requestedConstraints() { return request_.c; }
    const double* requestedMultipliers() const { return request_.v; }
    double* requestedProduct() { return request_.r; }
    double* requestedJacobian() { return request_.jv; }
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
    std::int64_t numCorr;
    double f = 0.0;
    Vector x;
    Vector g;  // gradient of the objective (without penalty) at x
    Vector pg;
    Vector y;
    double complementarity = 0.0;
    std::uint32_t outerIter = 0;
    std::uint32_t totalNfev = 0;
    std::uint32_t totalIter = 0;
    // Inner runs that started with the previous run's pairs (keepMemory).
    std::uint32_t keptMemoryRuns = 0;
    // Which limit ended a solve that returns kNotConverged: the outer limit,
    // or that of the last inner run.
    StopReason stopReason = StopReason::kNoLimit;
    // Receives the outer loop's messages and, handed to the inner LBFGSB at
    // every solve, those of the inner solves (see Output.hpp).
    OutputSink output = defaultOutput();

    // continueOnFailure goes on after at most this many failed runs in a row.
    static constexpr int kMaxContinuedFailures = 3;
    // adaptiveInnerTol's first inner tolerance.
    static constexpr double kFirstInnerTol = 1e-2;
    // safeguardMultipliers' box.
    static constexpr double kMultiplierSafeguard = 1e6;
    // scaleConstraints' limits: the scales stay within [kMinConstraintScale,
    // kMaxConstraintScale] (up-scaling is capped since a gradient small at
    // x0 may grow), and nothing is scaled with more than
    // kMaxScaledConstraints constraints, whose products J(x0)^T e_i would
    // cost more than a typical solve's gradients (unless the Jacobian model
    // has the Jacobian, whose values give every row's norm at once).
    static constexpr double kMinConstraintScale = 1e-8;
    static constexpr double kMaxConstraintScale = 100.0;
    static constexpr Eigen::Index kMaxScaledConstraints = 1000;
    // adaptivePenalty's largest growth of rho in one update (Birgin &
    // Martinez 2014's gamma).
    static constexpr double kMaxPenaltyGrowth = 10.0;
    // rescaleConstraints adopts new scales when one changed by this factor,
    // at most kMaxRescales times a solve.
    static constexpr double kRescaleRatio = 100.0;
    static constexpr int kMaxRescales = 3;
    // infeasibleRestart: J^T V counts as vanishing below this times
    // max(1, ||V||_inf); at most kMaxInfeasibleRestarts restarts, each with rho
    // times kInfeasibleRestartGrowth.
    static constexpr double kStationaryInfeasibility = 1e-8;
    static constexpr int kMaxInfeasibleRestarts = 3;
    static constexpr double kInfeasibleRestartGrowth = 10.0;
    // curvaturePenalty: at most kMaxCurvatureRaises raises of rho a solve,
    // each by kCurvatureGrowth.
    static constexpr int kMaxCurvatureRaises = 3;
    static constexpr double kCurvatureGrowth = 10.0;
    // keepMemoryAcrossPenalty keeps pairs across rho updates only for
    // n <= min(2 numCorr, kSmallProblemVariables).
    static constexpr std::int64_t kSmallProblemVariables = 32;
    // The scales in use (m values; empty while no constraint is scaled).
    const Vector& constraintScale() const { return scale_; }
    // estimatePenalty's limits of the first rho.
    static constexpr double kMinEstimatedPenalty = 1e-8;
    static constexpr double kMaxEstimatedPenalty = 1e8;
    // The penalty parameter rho of the last inner run.
    double penalty() const { return rho_; }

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
    // The parts of an outer iteration's tests after the multiplier update,
    // with the checks that may ask for products in between (see .cpp).
    Need startRescale();
    Need nextRescaleProduct();
    Need askInfeasibilityProduct();
    Need afterInfeasibilityProduct();
    Need outerTests();
    // The scale of a constraint from its gradient J^T e_i (scalingProduct_),
    // or from the inf-norm of that gradient.
    double scaleFromProduct() const;
    double scaleFromNorm(double norm) const;
    // Back to the start point with rho * growth, the start multipliers and an
    // empty memory (the restarts of a run away and of infeasibleRestart).
    void restartFromStart(double growth);
    Need finishLoop();
    Need afterFinalObjective();
    bool continuesAfterFailure();
    Need finish();

    enum class Phase {
        kIdle,
        kInnerObjective,     // an inner evaluation: f and g asked
        kInnerConstraints,   // ... then c
        kInnerProduct,       // ... then J^T (rho w)
        kInnerJacobian,      // ... then J's values (jacobianModel)
        kProbeObjective,     // a probe of the inner Newton step: f and g,
        kProbeConstraints,   // ... c (asked so that every objective
                             // evaluation is followed by c, then J^T v),
        kProbeProduct,       // ... then J^T lambda with the step's lambda
        kOuterConstraints,   // c at the inner run's result
        kFinalObjective,     // f at the final x, without penalty
        kScalingProduct,     // J(x0)^T e_i for the scale of constraint i
        kScalingJacobian,    // J(x0)'s values for every scale (jacobianModel)
        kStartObjective,     // f(x0) for estimatePenalty
        kStartConstraints,   // ... then c(x0)
        kRescaleProduct,     // J(x_k)^T e_i for rescaleConstraints
        kRescaleJacobian,    // J(x_k)'s values for rescaleConstraints
        kInfeasibilityProduct,  // J(x_k)^T (s V) for infeasibleRestart
    };
    // With the Jacobian model: J's values at `at` (the model takes them),
    // from which every row's scale comes at once, in place of m products.
    Need askScalingJacobian(const Vector& at, Phase next);
    void scalesFromJacobian(const Vector& at, Vector& out);
    Phase phase_ = Phase::kIdle;
    SolverStatus status_ = kConverged;
    // The outer loop's state, and the augmented problem with its inner
    // solver, both made by begin() (held by pointer: the solver refers to
    // the problem).
    double rho_ = 1.0;
    double previousMeasure_ = 0.0;
    int stalled_ = 0;            // updates in a row without the measure halving
    // With adaptivePenalty: such updates since the violation last halved
    // (what declares the problem infeasible), and that violation.
    int noFall_ = 0;
    double fallReference_ = 0.0;
    // adaptivePenalty: updates in a row at which the violation did not fall,
    // and the violation of the last update.
    int stagnant_ = 0;
    double lastViolation_ = 0.0;
    // The outer iteration's tests in progress (between its product requests).
    double pendingMeasure_ = 0.0;
    bool stalledNow_ = false;
    int rescales_ = 0;           // rescaleConstraints' changes of the scales
    int infeasibleRestarts_ = 0;  // infeasibleRestart's restarts
    int curvatureRaises_ = 0;     // curvaturePenalty's raises of rho
    Vector newScale_;            // the scales taken at x_k (rescaleConstraints)
    Vector infeasibilityDirection_;  // s V at x_k (infeasibleRestart)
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
    Vector rowNorms_;            // ||grad c_i||_inf from the Jacobian (m values)
    double startObjective_ = 0.0;  // f(x0) for estimatePenalty
    // With reuseEvaluations: f and g of the problem at the last inner
    // evaluation (the evaluation writes them here, the inner solver gets
    // them with the penalty added), and whether they and the constraint
    // buffer hold the values at x.
    double rawF_ = 0.0;
    Vector rawG_;
    bool rawAtX_ = false;
    std::unique_ptr<AugmentedNLP> aug_;
    // jacobianModel's G for the inner runs, when the problem gives J.
    std::unique_ptr<GaussNewtonModel> model_;
    Vector probeConstraints_;  // c at a probe (m values; not used)
    std::unique_ptr<LBFGSB> inner_;
    struct Request {
        const double* x = nullptr;
        double* f = nullptr;
        double* g = nullptr;
        double* c = nullptr;
        const double* v = nullptr;
        double* r = nullptr;
        double* jv = nullptr;
    } request_;
};

}  // namespace orvo
