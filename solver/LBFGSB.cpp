// L-BFGS-B: construction, options and the main iteration.
#include "LBFGSB.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "Options.hpp"

namespace orvo {

namespace {
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kMachineEpsilon = 2.220446049250313e-16;
}  // namespace

bool hasNonFinite(const Eigen::Ref<const Eigen::VectorXd>& v) {
    return v.size() > 0 && !std::isfinite(v.sum());
}

bool isNonFinite(double value) { return !(value > -kInf && value < kInf); }

LBFGSB::LBFGSB(OrvoNLP* problem_, std::int64_t m_, bool verbose_)
    : LBFGSBOptions(LBFGSBOptions::reference()), problem(problem_), f(kInf), m(m_), fNew(kInf) {
    verbose = verbose_;
    if (m < 1)
        throw std::invalid_argument("LBFGSB: the number of correction pairs must be at least 1, got " +
                                    std::to_string(m));
    // Counts are exchanged as 64-bit integers but must fit 32 bits.
    const Eigen::Index n = static_cast<std::int32_t>(problem->getNumVariables());
    x.resize(n);
    lb.resize(n);
    ub.resize(n);
    // NaN until the first evaluation, for callers that read g after a solve
    // that ended before it (status 3).
    g = Vector::Constant(n, std::numeric_limits<double>::quiet_NaN());
    s.resize(n);
    y.resize(n);
    S.resize(n, 0);
    Y.resize(n, 0);
    z.resize(n);
    freeMask = Vector::Ones(n);
    freeMaskOld.resize(n);
    xbar.resize(n);
    // Defined even when a solve ends before forming it (statuses 3 and 5).
    pg = Vector::Constant(n, std::numeric_limits<double>::quiet_NaN());
    xNew.resize(n);
    gNew.resize(n);
    work.scratch.resize(n, 2);
    work.block.resize(std::min<Eigen::Index>(n, kRowBlock), 5);
    reserveMemory();

    problem->getBounds(lb.data(), ub.data());
    constrained = ((lb.array() != -kInf) || (ub.array() != kInf)).any();
    boxed = ((lb.array() != -kInf) && (ub.array() != kInf)).all();
    problem->getStartingPoint(x.data());
}

// Every matrix and vector over the pairs grows with them while the memory
// fills; its storage is reserved here for m pairs, so that no iteration
// allocates (see ReservedStorage.hpp).  The 2m x 2m matrices (K, its factor
// and sign, M) are left to grow with the pairs: reserved, they would double
// the memory of a solver at small n, which is what a batch of many small
// solves holds at once.  For the same reason the scratch that only the
// compact model phases use is reserved by the first iteration that takes
// them (reserveCompactScratch), not for a solver that holds its model
// densely (denseModel).  The reservation is bounded: beyond kReservedPairs
// pairs, or for S and Y beyond kReservedEntries entries, the storage grows
// as the pairs come (a solve may end long before its memory is full, and at
// large n one growth costs little beside the pass over S and Y that comes
// with it).

void LBFGSB::reserveMemory() {
    const Eigen::Index n = x.size();
    const Eigen::Index pairs = std::min<Eigen::Index>(static_cast<Eigen::Index>(m), kReservedPairs);
    if (n * pairs <= kReservedEntries) {
        S.reserve(n, pairs);
        Y.reserve(n, pairs);
    }
    for (ReservedMatrix* square : {&SY, &SS, &perm, &SYfree, &SSfree, &YYfree})
        square->reserve(pairs, pairs);
    middle_.StR.reserve(pairs, 5);
    middle_.YtR.reserve(pairs, 4);
}

void LBFGSB::reserveCompactScratch() {
    compactReserved_ = true;
    const Eigen::Index pairs = std::min<Eigen::Index>(static_cast<Eigen::Index>(m), kReservedPairs);
    for (ReservedMatrix* square : {&factorL2, &factorC, &middle_.T, &middle_.LDinv, &small_.R,
                                   &small_.YYc})
        square->reserve(pairs, pairs);
    for (ReservedVector* v : {&c, &middle_.rhs, &small_.p, &small_.w, &small_.Mtw, &small_.r,
                              &small_.u, &small_.Ytrg, &small_.StrgTheta})
        v->reserve(2 * pairs);
    for (ReservedVector* v : {&small_.rowS, &small_.rowY, &small_.rowSw, &small_.rowYw, &small_.a})
        v->reserve(pairs);
}

bool LBFGSB::setOption(std::string name, double value) {
    return setOptionByTable(table(), "LBFGSB", static_cast<LBFGSBOptions&>(*this),
                            std::move(name), value);
}

void LBFGSB::setOptions(const LBFGSBOptions& options) {
    options.validate();
    static_cast<LBFGSBOptions&>(*this) = options;
}

void LBFGSB::reset() {
    refresh();
    f = kInf;
    nfev = 0;
}

void LBFGSB::setX(const double* values) {
    x = Eigen::Map<const Vector>(values, x.size());
    lastAsked_ = nullptr;
}

// pg = x - P(x - g), componentwise min(max(g, x - ub), x - lb).
void LBFGSB::computeProjectedGradient() {
    pg = g.cwiseMax(x - ub).cwiseMin(x - lb);
}

// Takes the trial point xNew, fNew, gNew of the line search as the new iterate.
// Reads and writes x, g, f, s, y, xNew, gNew, pg.  The swaps move storage
// instead of copying it: afterwards xNew and gNew hold the previous iterate.
double LBFGSB::acceptStep() {
    // s, y and the projected gradient at the new point in one pass.
    const Eigen::Index n = x.size();
    for (Eigen::Index i = 0; i < n; ++i) {
        s[i] = xNew[i] - x[i];
        y[i] = gNew[i] - g[i];
        pg[i] = std::min(std::max(gNew[i], xNew[i] - ub[i]), xNew[i] - lb[i]);
    }
    x.swap(xNew);
    g.swap(gNew);
    const double rel = (f - fNew) / (std::abs(fNew) + 1.0);
    f = fNew;
    return rel;
}

SolverStatus LBFGSB::solve() {
    for (Step step = begin(); step == Step::kEvaluate; step = resume())
        problem->objectiveAndGradient(request_.x, *request_.f, request_.g);
    return status_;
}

LBFGSB::Step LBFGSB::ask(double* point, double* value, double* gradient) {
    request_.x = point;
    lastAsked_ = point;
    request_.f = value;
    request_.g = gradient;
    return Step::kEvaluate;
}

LBFGSB::Step LBFGSB::askProbe() {
    phase_ = Phase::kProbe;
    return ask(structured_.probe.data(), &structured_.fProbe, structured_.gProbe.data());
}

LBFGSB::Step LBFGSB::finish(SolverStatus status) {
    status_ = status;
    phase_ = Phase::kIdle;
    request_ = Request();
    return Step::kFinished;
}

LBFGSB::Step LBFGSB::begin() {
    const Eigen::Index n = x.size();
    // iter describes this solve only: a solve that ends before its first
    // iteration (bounds, start values, already optimal) reports 0, not the
    // count of an earlier solve on the same object.
    iter = 0;
    stopReason = StopReason::kNoLimit;
    pathProductReady_ = false;
    acceptedWarnings_ = 0;
    structured_.radius = std::numeric_limits<double>::infinity();

    // Project the start into the box; an inconsistent pair of bounds ends the
    // solve before anything is evaluated.
    for (Eigen::Index i = 0; i < n; ++i) {
        if (lb[i] > ub[i]) {
            emit(output, OutputChannel::Out, OutputLevel::Warning, "Problem is not feasible.\n");
            return finish(kInfeasible);
        }
        if (lb[i] > x[i]) x[i] = lb[i];
        if (x[i] > ub[i]) x[i] = ub[i];
    }

    nfev = 1;
    phase_ = Phase::kStart;
    return ask(x.data(), &f, g.data());
}

LBFGSB::Step LBFGSB::resume() {
    switch (phase_) {
        case Phase::kStart:
            return afterStart();
        case Phase::kLineSearch: {
            int search;
            if (structuredIteration_ && !structured_.corrected && stp_ == 1.0 &&
                firstTrialRejected() && structuredCorrect()) {
                ++nfev;  // the rejected full step
                search = lineSearchBegin(work.column(Workspace::kDirection), iter, stp_);
            } else {
                search = lineSearchResume(stp_);
            }
            if (search == kSearching) return ask(xNew.data(), &fNew, gNew.data());
            return iterate(search);
        }
        case Phase::kProbe:
            ++nfev;
            if (structuredTakeProbe()) return askProbe();
            return iterate(kDirectionReady);
        case Phase::kIdle:
            break;
    }
    throw std::logic_error("LBFGSB::resume: no solve is waiting for an evaluation");
}

LBFGSB::Step LBFGSB::afterStart() {
    if (isNonFinite(f) || hasNonFinite(g)) {
        emit(output, OutputChannel::Out, OutputLevel::Warning,
             "encountered INF or NAN in function value or gradient\n");
        return finish(kNonFiniteStart);
    }

    computeProjectedGradient();
    const double pgNorm = pg.lpNorm<Eigen::Infinity>();
    if (fortranTests ? pgNorm <= pgtol : pgtol > pgNorm) {
        emit(output, OutputChannel::Out, OutputLevel::Info, "already optimal\n");
        stopReason = StopReason::kProjectedGradient;
        return finish(kConverged);
    }

    if (verbose)
        emit(output, OutputChannel::Out, OutputLevel::Progress, "\n%8s %8s %14s %14s %14s\n",
             "Iteration", "FunEval", "Step Length", "FunValue", "Proj.Grad.");

    iter = 1;
    return iterate(kNoSearch);
}

// Iterations from the start of iteration `iter` (search == kNoSearch) or from
// the end of its line search (search = the line search's result).
LBFGSB::Step LBFGSB::iterate(int search) {
    auto d = work.column(Workspace::kDirection);
    for (;; ++iter) {
        if (search == kNoSearch || search == kDirectionReady) {
            const bool dense = usesDenseModel();
            if (!dense && !compactReserved_) reserveCompactScratch();
            if (search == kNoSearch) {
                structuredIteration_ = false;
                if (curvature != nullptr && !structuredBlocked_ && curvature->availableAt(x) &&
                    structuredBegin())
                    return askProbe();
            }
            if (structuredIteration_) {
                // xbar is written.
            } else if (dense) {
                // usesDenseModel() implies a finite bound: the Cauchy phase
                // always runs.
                bool done = formDenseModel();
                if (done) {
                    denseCauchyPoint();
                    done = denseSubspaceMinimization();
                }
                if (!done) compactFallback();
            } else if (constrained || iter == 1 || curvature != nullptr) {
                freeMaskOld = freeMask;
                // Pairs stored by dense iterations (the dense model needs a
                // finite bound, so this branch is the only one to meet them).
                if (freeProductsStale_) formFreeProducts();
                cauchyPoint();
                reducedSystem();
                subspaceMinimization();
            } else {
                // Without finite bounds the Cauchy point only matters for the
                // first step, where it provides the steepest-descent scaling.
                // Afterwards z = x and c = 0; the subspace phase reads x in
                // place of z (no copy), and the free set (every variable)
                // stays as it is, so the reduced system need not look for
                // changes in it.
                skipCauchyPoint();
                reducedSystem();
                subspaceMinimization();
            }

            d.noalias() = xbar - x;
            if (hasNonFinite(d)) {
                emit(output, OutputChannel::Out, OutputLevel::Warning,
                     "encountered INF or NAN internally in solver\n");
                return finish(kNonFiniteDirection);
            }

            stp_ = 0.0;
            search = lineSearchBegin(d, iter, stp_);
            if (search == kSearching) {
                phase_ = Phase::kLineSearch;
                return ask(xNew.data(), &fNew, gNew.data());
            }
        }
        const int result = search;
        search = kNoSearch;

        if (result == 4 && structuredIteration_) {
            // The Newton step misled the search: the same iteration again
            // from the plain model.
            structuredBlocked_ = true;
            --iter;
            continue;
        }
        structuredBlocked_ = false;
        if (result == 4) {
            if (S.cols() == 0) {
                stopReason = StopReason::kLineSearchFailed;
                return finish(kNotConverged);
            }
            // The model was misleading: drop the memory and run the same
            // iteration again from steepest descent.
            refresh();
            emit(output, OutputChannel::Out, OutputLevel::Info, "refresh() called\n");
            --iter;
            --nfev;
            continue;
        }

        const double fOld = f;
        const double rel = acceptStep();
        if (structuredIteration_) structuredAdaptRadius();
        const double pgNorm = pg.lpNorm<Eigen::Infinity>();
        if (verbose)
            emit(output, OutputChannel::Out, OutputLevel::Progress,
                 " %8zu %8zu %14.5g %14.5E %14.5E\n", iter, nfev, stp_, fNew, pgNorm);

        if (result == 2) {
            reportStop("Problem seems unbounded");
            return finish(kUnbounded);
        }
        // The Fortran code asks the driver (SciPy's iteration callback and
        // limits) before its convergence tests; the original order is the
        // other way round.
        if (fortranTests && stopsAtLimitOrCallback()) return Step::kFinished;
        if (fortranTests ? pgNorm <= pgtol : pgtol > pgNorm) {
            reportStop("Directional derivative below tol");
            stopReason = StopReason::kProjectedGradient;
            return finish(kConverged);
        }
        if (fortranTests ? fOld - f <= tolFun * std::max({std::abs(fOld), std::abs(f), 1.0})
                         : tolFun > rel) {
            reportStop("Change in function value below tolFun");
            stopReason = StopReason::kRelativeReduction;
            return finish(kConverged);
        }
        if (!fortranTests && stopsAtLimitOrCallback()) return Step::kFinished;
        if (curvature != nullptr) {
            // Only pairs of structured steps, whose G is that of their start,
            // separate the modelled curvature from the rest.
            if (structuredIteration_ && curvature->availableAt(x)) {
                curvature->structuredChange(y);
                dampPair();
                update(false);
            }
            continue;
        }
        // The dense model needs no path product from the update's pass.
        update(!usesDenseModel());
    }
}

// The reason a solve stops closes the verbose table.
void LBFGSB::reportStop(const char* reason) const {
    if (verbose) emit(output, OutputChannel::Out, OutputLevel::Progress, "%s\n", reason);
}

// The iteration limit, then the iteration callback (the other way round
// with fortranTests, as SciPy's driver asks its callback before its
// limits): true (the solve finished) when either ends the solve.
bool LBFGSB::stopsAtLimitOrCallback() {
    const auto limit = [this] {
        if (iter < maxiter) return false;
        reportStop("Maximum iteration count reached");
        stopReason = StopReason::kIterationLimit;
        finish(kNotConverged);
        return true;
    };
    const auto callback = [this] {
        if (!problem->iterationCallback(x.data())) return false;
        reportStop("Stopped by callback");
        finish(kStoppedByCallback);
        return true;
    };
    return fortranTests ? callback() || limit() : limit() || callback();
}

}  // namespace orvo
