// The outer iteration of the augmented Lagrangian method (Conn, Gould & Toint
// 1991; Nocedal & Wright 2006, Algorithm 17.4 adapted to two-sided limits):
//
//   x_k      = argmin_{lb <= x <= ub} f + (rho/2) ||w||^2   (LBFGSB on AugmentedNLP)
//   V        = max(c - cu, 0) + min(c - cl, 0),   viol = ||V||_inf
//   y_{k+1}  = clamp(rho w(x_k), -1e20, 1e20)
//              (L uses it projected onto a safeguarding box with
//              safeguardMultipliers; with scaleConstraints, L sees s_i c_i
//              and y_{k+1} is reported as s_i times the estimate)
//   measure  = max_i max(s_i |V_i|, -y_i / rho) (s = 1 without scaling;
//              complementarityMeasure: Birgin & Martinez's measure, see the
//              options); rho *= penaltyFactor (2) unless it halved
//              (adaptivePenalty: by up to 10 while viol does not fall)
//   converged when viol < constraintsTol and every non-equality multiplier
//   points at a limit the point touches (complementarity > -constraintsTol);
//   the outer iteration limit without that test met is status 1.
//
// A stalled update (the measure did not halve) with viol >= constraintsTol
// may first take the scales again at x_k (rescaleConstraints) and ask for
// J^T (s V), restarting from x0 with a larger rho where it vanishes
// (infeasibleRestart); each costs products, not evaluations of f.
//
// Reads   problem, numCorr, output and the options (AugmentedLagrangianOptions:
//         constraintsTol, maxiter, verbose, inner, and the later ones, each
//         documented in its table).
// Writes  x, y, f, g, pg, complementarity, outerIter, totalNfev, totalIter,
//         keptMemoryRuns,
//         stopReason.
#include "AugmentedLagrangian.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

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
// With acceptWarnings: an inner run is stopped as run away once its
// violation exceeds both kRestartViolation and this factor times the
// violation at its first point.
constexpr double kRunawayFactor = 100.0;
// Consecutive multiplier updates without halving the progress measure after
// which the problem is declared infeasible.
constexpr int kMaxStalledUpdates = 20;
constexpr std::int64_t kMaxCorrectionPairs = 2147483647;  // 2^31 - 1
// With adaptiveInnerTol: how small, relative to max(1, |L|), the projected
// gradient of a run stopped on the change of f must be for the run to end
// the solve (the relative stationarity a first-order check asks of a
// result).
constexpr double kStationarityRtol = 1e-5;
}  // namespace

AugmentedLagrangian::AugmentedLagrangian(OrvoNLP* problem_, std::int64_t numCorr_, bool verbose_)
    : AugmentedLagrangianOptions(AugmentedLagrangianOptions::reference()),
      problem(problem_),
      numCorr(numCorr_) {
    verbose = verbose_;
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
    return setOptionByTable(table(), "AugmentedLagrangian",
                            static_cast<AugmentedLagrangianOptions&>(*this), std::move(name), value);
}

void AugmentedLagrangian::setOptions(const AugmentedLagrangianOptions& options) {
    options.validate();
    static_cast<AugmentedLagrangianOptions&>(*this) = options;
}

void AugmentedLagrangian::loadStartingMultipliers() {
    // Zeroed first, so a problem without start multipliers starts from 0
    // rather than from whatever an earlier solve left in y.
    y.setZero();
    problem->getStartingMultipliers(y.data());
    // Given for the unscaled constraints: y_i / s_i for the scaled ones.
    yInner_ = y;
    if (scale_.size() != 0) yInner_.array() /= scale_.array();
}

void AugmentedLagrangian::reportMultipliers() {
    y = yInner_;
    if (scale_.size() != 0) y.array() *= scale_.array();
}

void AugmentedLagrangian::passMultipliers() {
    if (safeguardMultipliers)
        aug_->y = yInner_.cwiseMax(-kMultiplierSafeguard).cwiseMin(kMultiplierSafeguard);
    else
        aug_->y = yInner_;
}

SolverStatus AugmentedLagrangian::solve() {
    for (Need need = begin(); need != Need::kFinished; need = resume()) {
        switch (need) {
            case Need::kObjective:
                problem->objectiveAndGradient(request_.x, *request_.f, request_.g);
                break;
            case Need::kConstraints:
                problem->constraintValues(request_.x, request_.c);
                break;
            case Need::kJacobianTranspose:
                problem->jacobianTransposeProduct(request_.x, request_.v, request_.r);
                break;
            case Need::kJacobian:
                problem->jacobianValues(request_.x, request_.jv);
                break;
            case Need::kFinished:
                break;
        }
    }
    return status_;
}

AugmentedLagrangian::Need AugmentedLagrangian::begin() {
    scale_.resize(0);
    loadStartingMultipliers();

    aug_ = std::make_unique<AugmentedNLP>(problem, y, 1.0);
    inner_ = std::make_unique<LBFGSB>(aug_.get(), numCorr, verbose);
    inner_->output = output;
    model_.reset();
    std::int64_t nonzeros = 0;
    if (jacobianModel && aug_->numConstraints > 0 && problem->jacobianNonzeros(nonzeros) &&
        nonzeros > 0) {
        std::vector<std::int32_t> rows(static_cast<std::size_t>(nonzeros));
        std::vector<std::int32_t> cols(rows.size());
        problem->jacobianStructure(rows.data(), cols.data());
        model_ = std::make_unique<GaussNewtonModel>(aug_->numVariables, aug_->numConstraints,
                                                    nonzeros, rows.data(), cols.data());
        inner_->curvature = model_.get();
        probeConstraints_.resize(aug_->numConstraints);
    }
    // The inner options as they are (setOptions would check them: the
    // original interface's pgtol and factr are unchecked), printing as the
    // method does.
    static_cast<LBFGSBOptions&>(*inner_) = inner;
    inner_->verbose = verbose;
    if (inner.acceptWarnings) {
        // A line search that ends in a warning used to stop an inner run
        // that runs off to infinity on an augmented Lagrangian unbounded for
        // a small rho; accepting warnings removes that accident, so the
        // outer loop stops such runs itself and restarts them with a larger
        // rho, as after a failed run far from feasibility.
        aug_->runawayFactor = kRunawayFactor;
        aug_->runawayFloor = kRestartViolation;
    }

    // The inner solver read the starting point through aug; x holds it too,
    // so that a run without outer iterations reports (and evaluates) it.
    // No inner solve has produced a projected gradient yet.
    x = inner_->x;
    rawAtX_ = false;
    if (reuseEvaluations) rawG_.resize(x.size());
    pg.setConstant(std::numeric_limits<double>::quiet_NaN());
    g.setConstant(std::numeric_limits<double>::quiet_NaN());
    stopReason = StopReason::kNoLimit;
    totalNfev = 0;
    totalIter = 0;
    keptMemoryRuns = 0;
    outerIter = 0;
    complementarity = 0.0;

    // Limits cl_i > cu_i admit no point at all, yet the violation
    // max(c - cu, 0) + min(c - cl, 0) of such a pair can cancel to zero: end
    // the solve before any evaluation, as inconsistent bounds do.
    for (Eigen::Index i = 0; i < aug_->cl.size(); ++i) {
        if (aug_->cl[i] > aug_->cu[i]) {
            emit(output, OutputChannel::Out, OutputLevel::Warning,
                 "Problem is not feasible: constraint %lld has lower limit %g above its upper "
                 "limit %g.\n",
                 static_cast<long long>(i), aug_->cl[i], aug_->cu[i]);
            f = std::numeric_limits<double>::quiet_NaN();
            status_ = kInfeasible;
            return finish();
        }
    }

    rho_ = initialPenalty;
    previousMeasure_ = kInf;
    stalled_ = 0;
    noFall_ = 0;
    fallReference_ = kInf;
    stagnant_ = 0;
    lastViolation_ = kInf;
    rescales_ = 0;
    infeasibleRestarts_ = 0;
    curvatureRaises_ = 0;
    continuedFailures_ = 0;
    freshInner_ = true;
    finalTol_ = inner_->pgtol;
    innerTol_ = adaptiveInnerTol ? std::max(finalTol_, kFirstInnerTol) : finalTol_;
    status_ = kConverged;

    const Eigen::Index m = aug_->cl.size();
    aug_->scale.resize(0);
    if (scaleConstraints || estimatePenalty) {
        // The start point as the first inner run will see it: projected
        // into the bounds (the scales and the penalty estimate are taken
        // there).
        Vector lb(x.size()), ub(x.size());
        problem->getBounds(lb.data(), ub.data());
        scalingPoint_ = x.cwiseMax(lb).cwiseMin(ub);
    }
    if (scaleConstraints && m > 0 && (m <= kMaxScaledConstraints || model_)) {
        scalingDirection_ = Vector::Zero(m);
        scalingProduct_.resize(x.size());
        scale_ = Vector::Ones(m);
        scalingRow_ = 0;
        if (model_) return askScalingJacobian(scalingPoint_, Phase::kScalingJacobian);
        return nextScalingProduct();
    }
    return startPenaltyEstimate();
}

// Asks for J(x0)^T e_i, the gradient of constraint scalingRow_, or, after the
// last one, puts the scales in place and starts the outer loop.
AugmentedLagrangian::Need AugmentedLagrangian::nextScalingProduct() {
    const Eigen::Index m = scale_.size();
    if (scalingRow_ < m) {
        scalingDirection_.setZero();
        scalingDirection_[scalingRow_] = 1.0;
        scalingProduct_.setZero();  // a row the problem leaves unwritten is 0
        phase_ = Phase::kScalingProduct;
        request_ = Request();
        request_.x = scalingPoint_.data();
        request_.v = scalingDirection_.data();
        request_.r = scalingProduct_.data();
        return Need::kJacobianTranspose;
    }
    if (verbose)
        emitText(output, OutputChannel::Out, OutputLevel::Progress,
                 streamed("constraint scales ", scale_, "\n"));
    if ((scale_.array() == 1.0).all()) {
        // Nothing to scale: the solve is the unscaled one, bit for bit.
        scale_.resize(0);
    } else {
        aug_->scale = scale_;
        loadStartingMultipliers();
    }
    return startPenaltyEstimate();
}

double AugmentedLagrangian::scaleFromProduct() const {
    return scaleFromNorm(scalingProduct_.lpNorm<Eigen::Infinity>());
}

double AugmentedLagrangian::scaleFromNorm(double norm) const {
    // A row without gradient at the point (or with a NaN in it) gives no
    // scale and is left alone, as is every row when the target is not
    // positive.
    if (norm > 0.0 && norm < kInf && scalingGradient > 0.0)
        return std::clamp(scalingGradient / norm, kMinConstraintScale, kMaxConstraintScale);
    return 1.0;
}

void AugmentedLagrangian::takeScalingProduct() { scale_[scalingRow_] = scaleFromProduct(); }

AugmentedLagrangian::Need AugmentedLagrangian::askScalingJacobian(const Vector& at, Phase next) {
    phase_ = next;
    request_ = Request();
    request_.x = at.data();
    request_.jv = model_->valuesBuffer();
    return Need::kJacobian;
}

void AugmentedLagrangian::scalesFromJacobian(const Vector& at, Vector& out) {
    model_->takeValues(at.data());
    model_->rowNorms(rowNorms_);
    for (Eigen::Index i = 0; i < out.size(); ++i) out[i] = scaleFromNorm(rowNorms_[i]);
    scalingRow_ = out.size();
}

// With estimatePenalty and constraints: asks for f(x0), then c(x0) (see
// resume), from which takePenaltyEstimate sets rho; else the outer loop.
AugmentedLagrangian::Need AugmentedLagrangian::startPenaltyEstimate() {
    if (!estimatePenalty || aug_->cl.size() == 0) return startOuterIteration();
    phase_ = Phase::kStartObjective;
    request_ = Request();
    request_.x = scalingPoint_.data();
    request_.f = &startObjective_;
    request_.g = g.data();  // scratch: g is set again at the end of the solve
    return Need::kObjective;
}

// rho0 = clamp(10 max(1, |f(x0)|) / max(1, ||S V(x0)||^2 / 2)) (Birgin &
// Martínez 2014, section 12.5), with S the constraint scales (or 1).  A
// value that is not finite leaves rho at initialPenalty.
void AugmentedLagrangian::takePenaltyEstimate() {
    ++totalNfev;
    Vector V = aug_->cMinusCu.cwiseMax(0.0) + aug_->cMinusCl.cwiseMin(0.0);
    if (scale_.size() != 0) V.array() *= scale_.array();
    const double estimate = 10.0 * std::max(1.0, std::abs(startObjective_)) /
                            std::max(1.0, 0.5 * V.squaredNorm());
    if (std::isfinite(estimate))
        rho_ = std::clamp(estimate, kMinEstimatedPenalty, kMaxEstimatedPenalty);
    if (verbose)
        emitText(output, OutputChannel::Out, OutputLevel::Progress,
                 streamed("initial rho from f and c at x0: ", rho_, "\n"));
}

AugmentedLagrangian::Need AugmentedLagrangian::finish() {
    phase_ = Phase::kIdle;
    request_ = Request();
    return Need::kFinished;
}

AugmentedLagrangian::Need AugmentedLagrangian::resume() {
    switch (phase_) {
        case Phase::kInnerObjective:
            // f and g of the problem are in the inner solver's request; the
            // constraints at the same point come next.
            aug_->clearConstraints();
            phase_ = Phase::kInnerConstraints;
            request_.c = aug_->constraintsBuffer();
            return Need::kConstraints;
        case Phase::kInnerConstraints:
            aug_->takeConstraints();
            if (reuseEvaluations) inner_->requestedValue() = rawF_;
            aug_->addPenalty(inner_->requestedValue());
            phase_ = Phase::kInnerProduct;
            request_.v = aug_->multiplierProduct();
            request_.r = aug_->productBuffer();
            return Need::kJacobianTranspose;
        case Phase::kInnerProduct:
            if (reuseEvaluations)
                aug_->addProductTo(rawG_.data(), inner_->requestedGradient());
            else
                aug_->addProduct(inner_->requestedGradient());
            if (model_ && !model_->valuesAt(request_.x)) {
                phase_ = Phase::kInnerJacobian;
                request_.jv = model_->valuesBuffer();
                return Need::kJacobian;
            }
            if (model_) model_->observe(*aug_);
            return driveInner(inner_->resume());
        case Phase::kInnerJacobian:
            model_->takeValues(request_.x);
            model_->observe(*aug_);
            return driveInner(inner_->resume());
        case Phase::kProbeObjective:
            phase_ = Phase::kProbeConstraints;
            request_.c = probeConstraints_.data();
            return Need::kConstraints;
        case Phase::kProbeConstraints:
            // The gradient of f + lambda^T c at the probe, lambda the
            // multipliers of the step's start (whose gradient is g there):
            // the difference is that of the Hessian's rest.
            phase_ = Phase::kProbeProduct;
            request_.v = model_->stepMultipliers();
            request_.r = aug_->productBuffer();
            return Need::kJacobianTranspose;
        case Phase::kProbeProduct:
            Eigen::Map<Vector>(inner_->requestedGradient(), x.size()) +=
                Eigen::Map<const Vector>(aug_->productBuffer(), x.size());
            return driveInner(inner_->resume());
        case Phase::kOuterConstraints:
            aug_->takeConstraints();
            return afterInnerSolve();
        case Phase::kFinalObjective:
            return afterFinalObjective();
        case Phase::kScalingProduct:
            takeScalingProduct();
            ++scalingRow_;
            return nextScalingProduct();
        case Phase::kScalingJacobian:
            scalesFromJacobian(scalingPoint_, scale_);
            return nextScalingProduct();
        case Phase::kStartObjective:
            aug_->clearConstraints();
            phase_ = Phase::kStartConstraints;
            request_.c = aug_->constraintsBuffer();
            return Need::kConstraints;
        case Phase::kStartConstraints:
            aug_->takeConstraints();
            takePenaltyEstimate();
            return startOuterIteration();
        case Phase::kRescaleProduct:
            newScale_[scalingRow_] = scaleFromProduct();
            ++scalingRow_;
            return nextRescaleProduct();
        case Phase::kRescaleJacobian:
            scalesFromJacobian(scalingPoint_, newScale_);
            return nextRescaleProduct();
        case Phase::kInfeasibilityProduct:
            return afterInfeasibilityProduct();
        case Phase::kIdle:
            break;
    }
    throw std::logic_error(
        "AugmentedLagrangian::resume: no solve is waiting for an evaluation");
}

// The top of the outer loop: the next inner solve, or the end.
AugmentedLagrangian::Need AugmentedLagrangian::startOuterIteration() {
    if (!(outerIter < maxiter)) return finishLoop();
    if (verbose) {
        emitText(output, OutputChannel::Out, OutputLevel::Progress,
                 streamed("\niteration ", outerIter, "\n"));
        emitText(output, OutputChannel::Out, OutputLevel::Progress,
                 streamed("rho = ", rho_, "\n"));
    }

    passMultipliers();
    aug_->rho = rho_;
    aug_->startRun();
    // curvaturePenalty watches every run, not only the first ones: a
    // multiplier update can leave the next problem non-convex as well.
    if (curvaturePenalty && model_) model_->refreshEstimate();
    const bool watch = curvaturePenalty && model_ && curvatureRaises_ < kMaxCurvatureRaises;
    aug_->curvatureWatch = watch ? model_.get() : nullptr;
    if (watch) model_->watchRun();
    if (adaptiveInnerTol) inner_->pgtol = innerTol_;
    const bool acrossPenalty =
        keepMemoryAcrossPenalty &&
        x.size() <= std::min<std::int64_t>(2 * numCorr, kSmallProblemVariables);
    if (keepMemory && !freshInner_ && (rho_ == memoryRho_ || acrossPenalty)) {
        ++keptMemoryRuns;
        // reset() without its refresh(): the pairs of the last run stay.
        inner_->f = kInf;
        inner_->nfev = 0;
        inner_->warmStart = true;
    } else {
        inner_->reset();
    }
    freshInner_ = false;
    memoryRho_ = rho_;
    const LBFGSB::Step step = inner_->begin();
    innerStart_ = inner_->x;  // projected into the box by begin()
    if (step == LBFGSB::Step::kEvaluate && rawAtX_ && inner_->requestedPoint() == inner_->x.data() &&
        inner_->x == x) {
        // The run starts where the last one ended, at its last evaluation:
        // f, g and c are known; only the penalty's J^T v is new.
        --totalNfev;  // the inner solver counts the start as an evaluation
        phase_ = Phase::kInnerConstraints;
        request_ = Request();
        request_.x = inner_->requestedPoint();
        return resume();
    }
    return driveInner(step);
}

// The inner solver asked for an evaluation of the augmented Lagrangian at
// a point (the problem's f and g first), or finished its run.
AugmentedLagrangian::Need AugmentedLagrangian::driveInner(LBFGSB::Step step) {
    if (step == LBFGSB::Step::kEvaluate && inner_->probing()) {
        phase_ = Phase::kProbeObjective;
        request_ = Request();
        request_.x = inner_->requestedPoint();
        request_.f = &inner_->requestedValue();
        request_.g = inner_->requestedGradient();
        return Need::kObjective;
    }
    if (step == LBFGSB::Step::kEvaluate) {
        phase_ = Phase::kInnerObjective;
        request_ = Request();
        request_.x = inner_->requestedPoint();
        request_.f = reuseEvaluations ? &rawF_ : &inner_->requestedValue();
        request_.g = reuseEvaluations ? rawG_.data() : inner_->requestedGradient();
        return Need::kObjective;
    }

    status_ = inner_->status();
    // Stopped by the run-away test, not by the user: a failed run.
    if ((aug_->ranAway || aug_->weakPenalty) && status_ == kStoppedByCallback)
        status_ = kNotConverged;
    totalNfev += static_cast<std::uint32_t>(inner_->nfev);
    totalIter += static_cast<std::uint32_t>(inner_->iter);
    x = inner_->x;
    pg = inner_->pg;

    if (verbose) {
        const auto progress = [this](const std::string& text) {
            emitText(output, OutputChannel::Out, OutputLevel::Progress, text);
        };
        progress(streamed("problem solved with ", status_, "\n"));
        progress(streamed("y was ", y, "\n"));
        progress(streamed("x = ", x, "\n"));
    }

    // The violation at the run's result: known when the run ended at its
    // last evaluation, else evaluate the constraints there.
    rawAtX_ = reuseEvaluations && inner_->atLastEvaluation();
    if (rawAtX_ || aug_->weakPenalty) return afterInnerSolve();
    aug_->clearConstraints();
    phase_ = Phase::kOuterConstraints;
    request_ = Request();
    request_.x = x.data();
    request_.c = aug_->constraintsBuffer();
    return Need::kConstraints;
}

AugmentedLagrangian::Need AugmentedLagrangian::afterInnerSolve() {
    if (aug_->weakPenalty) {
        // curvaturePenalty: six Newton steps in a row found the augmented
        // Lagrangian's Hessian indefinite, which a larger rho mends near a
        // solution (Debreu 1952).  The run's steps went where the weak
        // penalty let them (the chain sagging below its length): the next
        // run starts where this one started, with the same multipliers,
        // which its unfinished problem cannot improve.
        ++curvatureRaises_;
        rho_ *= kCurvatureGrowth;
        x = innerStart_;
        inner_->setX(x.data());
        rawAtX_ = false;
        if (verbose)
            emitText(output, OutputChannel::Out, OutputLevel::Progress,
                     "rho raised: the augmented Lagrangian is not convex at x\n");
        ++outerIter;
        return startOuterIteration();
    }
    // Violation: V_i > 0 above cu_i, < 0 below cl_i, 0 inside.
    const Vector A = aug_->cMinusCl;
    const Vector B = aug_->cMinusCu;
    const Vector V = B.cwiseMax(0.0) + A.cwiseMin(0.0);
    const double viol = V.size() > 0 ? V.lpNorm<Eigen::Infinity>() : 0.0;

    if ((status_ == kNotConverged || status_ == kUnbounded) && viol > kRestartViolation) {
        // The inner problem ran away from the feasible region: the
        // penalty was too weak to make L bounded (or well scaled).
        emit(output, OutputChannel::Out, OutputLevel::Warning,
             "rho was most likely too small\n");
        restartFromStart(penaltyFactor);
    } else {
        if (status_ != kConverged && status_ != kNotConverged) return finishLoop();

        // First-order multiplier update: grad L = grad f + J^T (rho w),
        // so y = rho w makes grad L the gradient of the Lagrangian.
        // (Of the scaled constraints with scale_; y reports them unscaled.)
        yInner_ = (rho_ * aug_->shiftedExcess)
                      .cwiseMax(-kMultiplierLimit)
                      .cwiseMin(kMultiplierLimit);
        reportMultipliers();

        // On the constraints the augmented Lagrangian sees.
        double measure = 0.0;
        for (Eigen::Index i = 0; i < yInner_.size(); ++i) {
            const double s = scale_.size() != 0 ? scale_[i] : 1.0;
            if (!complementarityMeasure) {
                measure = std::max(measure, std::max(s * std::abs(V[i]), -yInner_[i] / rho_));
            } else if (A[i] == B[i]) {  // an equality
                measure = std::max(measure, s * std::abs(A[i]));
            } else {
                const double yi = yInner_[i];
                const double upper = std::max(s * B[i], -std::max(yi, 0.0) / rho_);
                const double lower = std::max(-s * A[i], -std::max(-yi, 0.0) / rho_);
                measure = std::max(measure, std::max(std::abs(upper), std::abs(lower)));
            }
        }

        // rho grows when the measure has not halved: by penaltyFactor, or,
        // with adaptivePenalty and a violation that did not fall at all since
        // the last update, by penaltyFactor^k for the k-th such update in a
        // row (at most kMaxPenaltyGrowth): a violation that falls, however
        // slowly, keeps the cautious factor; one that stays meets a penalty
        // that grows the faster.
        stalledNow_ = measure > 0.5 * previousMeasure_;
        if (adaptivePenalty) stagnant_ = viol >= lastViolation_ ? stagnant_ + 1 : 0;
        lastViolation_ = viol;
        if (stalledNow_) {
            ++stalled_;
            double growth = penaltyFactor;
            if (adaptivePenalty && stagnant_ > 0)
                growth = std::max(penaltyFactor, std::min(std::pow(penaltyFactor, stagnant_ + 1),
                                                          kMaxPenaltyGrowth));
            rho_ *= growth;
            // adaptivePenalty's infeasibility counter: updates in a row in
            // which neither the measure nor the violation has halved.
            if (viol <= 0.5 * fallReference_) {
                noFall_ = 0;
                fallReference_ = viol;
            } else {
                ++noFall_;
            }
        } else {
            stalled_ = 0;
            noFall_ = 0;
            fallReference_ = viol;
        }
        pendingMeasure_ = measure;

        // A stalled update with the constraints unmet may be the scales'
        // fault or a point from which no penalty leads back: the checks of
        // rescaleConstraints and infeasibleRestart, each asking the problem
        // for products at x first.
        if (stalledNow_ && viol >= constraintsTol) {
            if (rescaleConstraints && scale_.size() != 0 && rescales_ < kMaxRescales)
                return startRescale();
            if (infeasibleRestart && infeasibleRestarts_ < kMaxInfeasibleRestarts)
                return askInfeasibilityProduct();
        }
        return outerTests();
    }

    ++outerIter;
    return startOuterIteration();
}

// rescaleConstraints: the scales at x_k, from J(x_k)^T e_i row by row.
AugmentedLagrangian::Need AugmentedLagrangian::startRescale() {
    scalingPoint_ = x;
    newScale_ = Vector::Ones(scale_.size());
    scalingRow_ = 0;
    if (model_) return askScalingJacobian(scalingPoint_, Phase::kRescaleJacobian);
    return nextRescaleProduct();
}

AugmentedLagrangian::Need AugmentedLagrangian::nextRescaleProduct() {
    const Eigen::Index m = scale_.size();
    if (scalingRow_ < m) {
        scalingDirection_.setZero();
        scalingDirection_[scalingRow_] = 1.0;
        scalingProduct_.setZero();
        phase_ = Phase::kRescaleProduct;
        request_ = Request();
        request_.x = scalingPoint_.data();
        request_.v = scalingDirection_.data();
        request_.r = scalingProduct_.data();
        return Need::kJacobianTranspose;
    }
    // A violated constraint whose gradient has fallen by kRescaleRatio or
    // more since its scale was taken has become too weak to be met: its
    // scale grows to the one taken here.  (Only violated constraints, and
    // only upwards: a constraint that holds needs no more weight, and one
    // that grew steep is met the sooner.)  The multipliers follow (y, of the
    // constraints as given, is kept), and the measure, now of other scaled
    // constraints, starts afresh.
    const Vector V = aug_->cMinusCu.cwiseMax(0.0) + aug_->cMinusCl.cwiseMin(0.0);
    bool changed = false;
    for (Eigen::Index i = 0; i < scale_.size(); ++i) {
        if (std::abs(V[i]) >= constraintsTol && newScale_[i] >= kRescaleRatio * scale_[i]) {
            changed = true;
        } else {
            newScale_[i] = scale_[i];
        }
    }
    if (changed) {
        ++rescales_;
        scale_ = newScale_;
        aug_->scale = scale_;
        yInner_ = y.array() / scale_.array();
        pendingMeasure_ = kInf;
        stalled_ = 0;
        if (verbose)
            emitText(output, OutputChannel::Out, OutputLevel::Progress,
                     streamed("constraints rescaled at x: ", scale_, "\n"));
    }
    if (infeasibleRestart && infeasibleRestarts_ < kMaxInfeasibleRestarts)
        return askInfeasibilityProduct();
    return outerTests();
}

// infeasibleRestart: J(x_k)^T (s V), the gradient of ||s V||^2 / 2.
AugmentedLagrangian::Need AugmentedLagrangian::askInfeasibilityProduct() {
    infeasibilityDirection_ = aug_->cMinusCu.cwiseMax(0.0) + aug_->cMinusCl.cwiseMin(0.0);
    if (scale_.size() != 0) infeasibilityDirection_.array() *= scale_.array();
    scalingProduct_.setZero(x.size());
    phase_ = Phase::kInfeasibilityProduct;
    request_ = Request();
    request_.x = x.data();
    request_.v = infeasibilityDirection_.data();
    request_.r = scalingProduct_.data();
    return Need::kJacobianTranspose;
}

AugmentedLagrangian::Need AugmentedLagrangian::afterInfeasibilityProduct() {
    const double violation = infeasibilityDirection_.lpNorm<Eigen::Infinity>();
    const double slope = scalingProduct_.lpNorm<Eigen::Infinity>();
    if (slope <= kStationaryInfeasibility * std::max(1.0, violation)) {
        // x is a stationary point of the infeasibility: the penalty term
        // pulls nowhere, whatever rho, and the next inner runs would stay.
        ++infeasibleRestarts_;
        if (verbose)
            emitText(output, OutputChannel::Out, OutputLevel::Progress,
                     "infeasible stationary point: restart from the start point\n");
        restartFromStart(kInfeasibleRestartGrowth);
        stalled_ = 0;
        noFall_ = 0;
        fallReference_ = kInf;
        stagnant_ = 0;
        lastViolation_ = kInf;
        previousMeasure_ = kInf;
        ++outerIter;
        return startOuterIteration();
    }
    return outerTests();
}

void AugmentedLagrangian::restartFromStart(double growth) {
    rho_ *= growth;
    problem->getStartingPoint(x.data());
    inner_->setX(x.data());
    rawAtX_ = false;
    freshInner_ = true;
    loadStartingMultipliers();
}

// The rest of an outer iteration after the multiplier update: the
// convergence test on the constraints as given (aug_'s cMinusCl and
// cMinusCu still hold them at x), the adaptive inner tolerance and the
// infeasibility test.
AugmentedLagrangian::Need AugmentedLagrangian::outerTests() {
    const Vector& A = aug_->cMinusCl;
    const Vector& B = aug_->cMinusCu;
    const double viol = A.size() > 0 ? (B.cwiseMax(0.0) + A.cwiseMin(0.0)).lpNorm<Eigen::Infinity>()
                                     : 0.0;
    {
        // A loose inner run says too little about x to stop on, unless it
        // went as far as the final tolerance anyway: the projected gradient
        // of L at x is that of the Lagrangian with the updated multipliers,
        // so its test then holds as after a run held to that tolerance.
        //
        // A run at the final tolerance may also have stopped on the change
        // of f (tolFun), which on an ill-conditioned L says nothing of its
        // gradient: such a run counts only when its projected gradient is
        // small relative to L itself (kStationarityRtol), else the outer
        // loop goes on and, at its limit, reports the solve unconverged.
        const double pgNorm = pg.lpNorm<Eigen::Infinity>();
        const bool stoppedOnF =
            inner_->stopReason == StopReason::kRelativeReduction &&
            pgNorm > std::max(finalTol_, kStationarityRtol * std::max(1.0, std::abs(inner_->f)));
        const bool innerAtFinalTol = !adaptiveInnerTol ||
                                     (innerTol_ <= finalTol_ && !stoppedOnF) ||
                                     finalTol_ > pgNorm;
        if (adaptiveInnerTol) innerTol_ = std::max(finalTol_, std::min(0.1 * innerTol_, viol));

        if (constraintsTol > viol && innerAtFinalTol) {
            // A multiplier of an inequality that points at a limit the
            // point does not touch gives a negative product; equality
            // constraints (A_i == B_i) have no sign condition.
            complementarity = 0.0;
            for (Eigen::Index i = 0; i < y.size(); ++i) {
                if (A[i] == B[i]) continue;
                if (A[i] > 0.0 && y[i] < 0.0) complementarity = std::min(complementarity, A[i] * y[i]);
                if (B[i] < 0.0 && y[i] > 0.0) complementarity = std::min(complementarity, B[i] * y[i]);
            }
            if (complementarity > -constraintsTol && !continuesAfterFailure())
                return finishLoop();
        }

        // Infeasible after kMaxStalledUpdates updates in a row without the
        // measure halving; with adaptivePenalty, without the violation
        // halving either, so that a violation that still falls is followed.
        if ((adaptivePenalty ? noFall_ : stalled_) > kMaxStalledUpdates) {
            if (verbose)
                emitText(output, OutputChannel::Out, OutputLevel::Progress,
                         "Problem seems infeasible.\n");
            status_ = kInfeasible;
            return finishLoop();
        }
        previousMeasure_ = pendingMeasure_;
    }

    ++outerIter;
    return startOuterIteration();
}

// With continueOnFailure: whether the outer loop goes on although its test
// holds, because the inner run ended in a failed line search after moving
// x.  Every accepted step of L-BFGS-B lowers the augmented Lagrangian, so a
// run that moved x made progress, and a new inner run from its point (with
// the updated multipliers) may converge where the failed one could not; the
// outer test alone does not say that x is stationary.
bool AugmentedLagrangian::continuesAfterFailure() {
    const bool failed = status_ == kNotConverged &&
                        inner_->stopReason == StopReason::kLineSearchFailed;
    if (!failed) {
        continuedFailures_ = 0;
        return false;
    }
    if (!continueOnFailure || continuedFailures_ >= kMaxContinuedFailures) return false;
    if (x == innerStart_) return false;  // no step taken: a new run would fail alike
    ++continuedFailures_;
    if (verbose)
        emitText(output, OutputChannel::Out, OutputLevel::Progress,
                 "inner line search failed after progress: next outer iteration\n");
    return true;
}

AugmentedLagrangian::Need AugmentedLagrangian::finishLoop() {
    // Ended by the outer limit, not by the tests above: the last inner run may
    // well have converged, but the constraints were not met, so the
    // constrained problem was not solved.
    if (outerIter >= maxiter && (status_ == kConverged || status_ == kNotConverged)) {
        status_ = kNotConverged;
        stopReason = StopReason::kOuterIterationLimit;
    } else if (status_ == kNotConverged) {
        stopReason = inner_->stopReason;
    }

    // The objective of the constrained problem itself, without penalty.
    if (rawAtX_) {
        f = rawF_;
        g = rawG_;
        rawAtX_ = false;
        return finish();
    }
    phase_ = Phase::kFinalObjective;
    request_ = Request();
    request_.x = x.data();
    request_.f = &f;
    request_.g = g.data();
    return Need::kObjective;
}

// The final evaluation is the only one no inner run checks: an objective that
// fails there (a user function that raises leaves NaN) must not leave a
// converged status beside a NaN objective.
AugmentedLagrangian::Need AugmentedLagrangian::afterFinalObjective() {
    if (status_ == kConverged && !(std::isfinite(f) && g.allFinite())) {
        emit(output, OutputChannel::Out, OutputLevel::Warning,
             "encountered INF or NAN in the objective or its gradient at the final point\n");
        status_ = kNonFiniteStart;
        stopReason = StopReason::kFinalEvaluation;
    }
    return finish();
}

}  // namespace orvo
