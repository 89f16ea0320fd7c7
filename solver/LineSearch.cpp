// Line search along d = xbar - x, driving the Moré–Thuente step search with
// ftol = 1e-3, gtol = 0.9, xtol = 0.1 (the values of Byrd, Lu, Nocedal & Zhu
// 1995).  The step is limited to the largest one that keeps x + stp d inside
// the box; trial points where the problem returns INF or NaN are "zoomed
// back" by halving the step.
//
// The search runs by reverse communication, as the step search itself does:
// lineSearchBegin() and lineSearchResume() return kSearching whenever they
// need f and g at the trial point xNew (into fNew and gNew), and the result
// otherwise.  lineSearch() is the same search with the problem evaluating.
//
// Reads  x, f, g, lb, ub, constrained, boxed, output, maxls, acceptWarnings,
//        tolFun.
// Writes xNew, fNew, gNew (the last trial point), nfev and the search state.
// Returns 0 (step accepted), 2 (objective seems unbounded below) or
// 4 (failure: the caller refreshes the memory or stops).
//
// A step-search warning is a failure unless acceptWarnings is on and the
// last trial point decreases f enough (acceptsWarning below).  A search
// fails at its 19th evaluation, which the step search does not judge, or,
// with maxls > 0, when the step search asks for trial point maxls + 1 (the
// Fortran code's rule, lnsrlb's iback >= maxls).
#include <cmath>
#include <limits>

#include "LBFGSB.hpp"
#include "StepSearch.hpp"

namespace orvo {

namespace {
constexpr double kFtol = 1e-3;
constexpr double kGtol = 0.9;
constexpr double kXtol = 0.1;
constexpr double kStpMin = 0.0;
constexpr double kStpUnbounded = 1e10;
constexpr double kUnboundedValue = -1e100;
constexpr int kMaxTrials = 19;
constexpr int kMaxZoomHalvings = 30;
}  // namespace

int LBFGSB::lineSearch(const Eigen::Ref<const Vector>& d, std::size_t iterNo, double& stp) {
    int result = lineSearchBegin(d, iterNo, stp);
    while (result == kSearching) {
        problem->objectiveAndGradient(xNew.data(), fNew, gNew.data());
        result = lineSearchResume(stp);
    }
    return result;
}

// xNew = P(x + stp d): trial points stay inside the box.
void LBFGSB::trialPoint(double stp) {
    const Eigen::Map<const Vector> d(search_.direction, x.size());
    if (constrained)
        xNew = (x + stp * d).cwiseMax(lb).cwiseMin(ub);
    else
        xNew = x + stp * d;
}

int LBFGSB::lineSearchBegin(const Eigen::Ref<const Vector>& d, std::size_t iterNo, double& stp) {
    const Eigen::Index n = x.size();
    double stpmx = kStpUnbounded;

    // Largest feasible step along d.
    if (constrained) {
        constexpr double kInf = std::numeric_limits<double>::infinity();
        for (Eigen::Index i = 0; i < n; ++i) {
            if (lb[i] == -kInf && ub[i] == kInf) continue;
            if (d[i] < 0.0 && lb[i] != -kInf) {
                const double a = lb[i] - x[i];
                if (a >= 0.0)
                    stpmx = 0.0;
                else if (d[i] * stpmx < a)
                    stpmx = a / d[i];
            } else if (d[i] > 0.0 && ub[i] != kInf) {
                const double a = ub[i] - x[i];
                if (a <= 0.0)
                    stpmx = 0.0;
                else if (d[i] * stpmx > a)
                    stpmx = a / d[i];
            }
        }
    }

    // The first step of a solve is scaled to unit length (the direction is
    // then a steepest-descent step of unknown scale); later ones try the
    // quasi-Newton step, as does the first step of a warm start with stored
    // pairs and a structured step (whose scale is that of its exact part).
    if (iterNo == 1 && !(warmStart && S.cols() > 0) && !structuredIteration_) {
        if (constrained) stpmx = std::min(1.0, stpmx);
        stp = boxed ? 1.0 : std::min(stpmx, 1.0 / d.norm());
    } else {
        stp = 1.0;
    }

    gNew = g;
    fNew = f;
    double gd = gNew.dot(d);
    if (gd >= 0.0) {
        emitText(output, OutputChannel::Err, OutputLevel::Warning,
                 streamed("ascent direction in projection gd = ", gd, "\n"));
        return 4;
    }

    search_.direction = d.data();
    search_.stpmx = stpmx;
    search_.trials = 0;
    search_.zoom = -1;
    search_.step = StepSearchState();
    search_.task = Start;
    stepSearch(search_.step, fNew, gd, stp, search_.task, kFtol, kGtol, kXtol, kStpMin, stpmx,
               output);
    return lineSearchTrial(stp);
}

// Whether the search's first trial point, just evaluated, fails the
// sufficient-decrease test f(xNew) <= f + ftol stp g^T d (a non-finite value
// is left to the zoom).
bool LBFGSB::firstTrialRejected() const {
    if (search_.trials != 0 || search_.zoom >= 0) return false;
    if (isNonFinite(fNew) || hasNonFinite(gNew)) return false;
    return !(fNew <= search_.step.fInit + kFtol * stp_ * search_.step.gInit);
}

// The top of the search loop: stop on the step search's verdict, or ask for
// the next trial point.
int LBFGSB::lineSearchTrial(double& stp) {
    const int task = search_.task;
    if (task == Error) {
        // The step search printed why it rejected its inputs.  Treat it as a
        // failed search: the caller refreshes the memory or stops, and the
        // user's process survives.
        return 4;
    }
    if (task == Converged) {
        acceptedWarnings_ = 0;
        return stp == kStpUnbounded ? 2 : 0;
    }
    if (task == Warning) {
        emit(output, OutputChannel::Out, OutputLevel::Warning, "Warning\n");
        if (acceptsWarning(stp)) {
            ++acceptedWarnings_;
            emit(output, OutputChannel::Out, OutputLevel::Info,
                 "step with sufficient decrease accepted\n");
            return 0;
        }
        return 4;
    }
    if (maxls > 0 && search_.trials >= maxls) return trialLimitReached();
    trialPoint(stp);
    return kSearching;
}

// The trial limit ends the search: 2 (unbounded) when the last trial lowered
// f by more than 10 (|f| + 1), else a failed search.
int LBFGSB::trialLimitReached() const {
    return fNew <= f - 10.0 * (std::abs(f) + 1.0) ? 2 : 4;
}

// On a warning the step search leaves stp at the step of the last trial
// point, whose f and g are in fNew and gNew (Moré & Thuente 1994): the point
// is a valid iterate when it satisfies the sufficient-decrease condition
// f(xNew) <= f + ftol stp g^T d.  It must also reduce f by more than the
// relative tolFun test: a step that stops the solve on that test right away
// would turn a failed search into a convergence report.  Searches in a row
// that end this way are limited, so that a search that keeps failing
// cannot stretch a solve without bound.
bool LBFGSB::acceptsWarning(double stp) const {
    if (!acceptWarnings || acceptedWarnings_ >= kMaxAcceptedWarnings) return false;
    if (search_.zoom >= 0 || !(stp > 0.0)) return false;
    if (isNonFinite(fNew) || hasNonFinite(gNew)) return false;
    const double fInit = search_.step.fInit;
    const double decreaseLine = fInit + kFtol * stp * search_.step.gInit;
    return fNew <= decreaseLine && (fInit - fNew) / (std::abs(fNew) + 1.0) > tolFun;
}

int LBFGSB::lineSearchResume(double& stp) {
    ++nfev;  // the evaluation at xNew just made
    if (search_.zoom >= 0) {
        // Zooming back: the test is made before each halving, so at most 31
        // halvings and evaluations are made.  Zoom points are clamped like
        // trial points, so an accepted point never leaves the box.
        if (search_.zoom >= kMaxZoomHalvings) {
            emit(output, OutputChannel::Out, OutputLevel::Warning,
                 "cannot find any feasible point\n");
            return 4;
        }
        ++search_.zoom;
        if (isNonFinite(fNew) || hasNonFinite(gNew)) {
            stp *= 0.5;
            trialPoint(stp);
            return kSearching;
        }
        search_.zoom = -1;
        search_.stpmx = stp;
    } else {
        if (fNew < kUnboundedValue) return 2;
        if (isNonFinite(fNew) || hasNonFinite(gNew)) {
            emit(output, OutputChannel::Out, OutputLevel::Warning,
                 "encountered INF or NAN in function value or gradient\n");
            emit(output, OutputChannel::Out, OutputLevel::Info,
                 "zooming back into feasible region\n");
            search_.zoom = 0;
            stp *= 0.5;
            trialPoint(stp);
            return kSearching;
        }
    }

    const Eigen::Map<const Vector> d(search_.direction, x.size());
    const double gd = gNew.dot(d);
    if (++search_.trials >= kMaxTrials && maxls == 0) return trialLimitReached();
    stepSearch(search_.step, fNew, gd, stp, search_.task, kFtol, kGtol, kXtol, kStpMin,
               search_.stpmx, output);
    return lineSearchTrial(stp);
}

}  // namespace orvo
