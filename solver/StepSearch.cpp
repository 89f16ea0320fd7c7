// Moré–Thuente step search (Moré & Thuente 1994, Sections 2–4).
//
// stepSearch holds the stopping tests and the interval bookkeeping of the
// search; stepUpdate is the safeguarded trial-step computation of Section 4.
// Both read and write the caller's StepSearchState, so every line search has
// its own state and searches on different threads never interfere.
#include "StepSearch.hpp"

#include <algorithm>
#include <cmath>

namespace orvo {

namespace {

// Interpolation and safeguard constants of Moré & Thuente (1994).
constexpr double kHalf = 0.5;           // halving in case 1 and the bisection
constexpr double kBisectTrigger = 0.66;  // interval must shrink by this factor
constexpr double kExtrapLower = 1.1;    // extrapolation limits while the
constexpr double kExtrapUpper = 4.0;    // minimiser is not bracketed
// Relative slack on the sufficient-decrease part of the convergence test: a
// step whose value misses phi(0) + ftol*stp*phi'(0) only by rounding in phi
// is accepted instead of driving the interval down to the xtol test.
constexpr double kDecreaseSlack = 1e-6;

// A point of the search: step, value and slope.
struct Point {
    double st, f, d;
};

// One of the two points the cubic interpolates: the end of the interval
// (stx or sty) or the trial point stp.
enum class Origin { End, Trial };

// Case 3 (lower value, slopes of the same sign, decreasing in magnitude)
// computes the cubic in its own form: there the cubic need not have a
// minimiser, so the radicand is clamped at zero (gamma = 0 then), and q is
// grouped as (gamma + (d_to - d_from)) + gamma.
enum class CubicForm { Standard, DecreasingSlope };

struct CubicStep {
    double step;   // from + r (to - from)
    double r;
    double gamma;  // with the sign of to - from
};

// Minimiser of the cubic that interpolates the values and slopes at an end of
// the interval and at the trial point (Moré & Thuente 1994, Section 4), as a
// step from the point `stepFrom` toward the other one:
//
//   theta = 3 (f_a - f_b) / (b - a) + d_end + d_trial,  a = secantFrom
//   s     = max(|theta|, |d_end|, |d_trial|)
//   gamma = s sqrt((theta/s)^2 - (d_end/s)(d_trial/s))
//   r     = ((gamma - d_from) + theta) / (((gamma - d_from) + gamma) + d_to)
//   step  = from + r (to - from)
//
// s scales the squares so that they cannot overflow.  The secant is the same
// from either point up to rounding, but the published algorithm forms it from
// stp in case 4 and from stx in the others; like the groupings, that choice
// is kept, so that every step is the published one to the last bit.
CubicStep cubicStep(const Point& end, const Point& trial, Origin secantFrom, Origin stepFrom,
                    CubicForm form) {
    const Point& a = (secantFrom == Origin::End) ? end : trial;
    const Point& b = (secantFrom == Origin::End) ? trial : end;
    const double theta = 3.0 * (a.f - b.f) / (b.st - a.st) + end.d + trial.d;
    const double s = std::max({std::abs(theta), std::abs(end.d), std::abs(trial.d)});
    double radicand = (theta / s) * (theta / s) - (end.d / s) * (trial.d / s);
    if (form == CubicForm::DecreasingSlope) radicand = std::max(0.0, radicand);

    const Point& from = (stepFrom == Origin::End) ? end : trial;
    const Point& to = (stepFrom == Origin::End) ? trial : end;
    double gamma = s * std::sqrt(radicand);
    if (to.st < from.st) gamma = -gamma;
    const double p = (gamma - from.d) + theta;
    const double q = (form == CubicForm::DecreasingSlope) ? (gamma + (to.d - from.d)) + gamma
                                                           : ((gamma - from.d) + gamma) + to.d;
    const double r = p / q;
    return {from.st + r * (to.st - from.st), r, gamma};
}

}  // namespace

void stepUpdate(StepSearchState& state, double& fBest, double& gBest, double& fOther,
                double& gOther, double& stp, double fp, double dp) {
    const double stx = state.stBest;
    const double fx = fBest;
    const double dx = gBest;
    const double sty = state.stOther;
    const double fy = fOther;
    const double dy = gOther;
    const double lo = state.stMin;
    const double hi = state.stMax;

    const Point best{stx, fx, dx};
    const Point trial{stp, fp, dp};

    const double sgnd = dp * (dx / std::abs(dx));
    double stpf;

    if (fp > fx) {
        // Case 1: higher value, the minimiser is bracketed.  Take the cubic
        // step if it is closer to stx than the quadratic step, otherwise the
        // average of the two.
        const double stpc = cubicStep(best, trial, Origin::End, Origin::End, CubicForm::Standard).step;
        const double stpq = stx + ((dx / ((fx - fp) / (stp - stx) + dx)) / 2.0) * (stp - stx);
        if (std::abs(stpc - stx) < std::abs(stpq - stx))
            stpf = stpc;
        else
            stpf = stpc + (stpq - stpc) * kHalf;
        state.bracketed = true;
    } else if (sgnd < 0.0) {
        // Case 2: lower value, slopes of opposite sign; bracketed.  Take the
        // step farther from stp of the cubic and the secant steps.
        const double stpc =
            cubicStep(best, trial, Origin::End, Origin::Trial, CubicForm::Standard).step;
        const double stpq = stp + (dp / (dp - dx)) * (stx - stp);
        stpf = (std::abs(stpc - stp) > std::abs(stpq - stp)) ? stpc : stpq;
        state.bracketed = true;
    } else if (std::abs(dp) < std::abs(dx)) {
        // Case 3: lower value, same slope sign, slope decreasing in
        // magnitude.  The cubic is used only if it tends to infinity in the
        // direction of the step or its minimiser lies beyond stp; otherwise
        // the cubic step is the limit on that side.
        const CubicStep c =
            cubicStep(best, trial, Origin::End, Origin::Trial, CubicForm::DecreasingSlope);
        double stpc;
        if (c.r < 0.0 && c.gamma != 0.0)
            stpc = c.step;
        else if (stp > stx)
            stpc = hi;
        else
            stpc = lo;
        const double stpq = stp + (dp / (dp - dx)) * (stx - stp);

        if (state.bracketed) {
            // Closer of the two, but no farther than 0.66 of the way to sty.
            stpf = (std::abs(stpc - stp) < std::abs(stpq - stp)) ? stpc : stpq;
            const double t = stp + kBisectTrigger * (sty - stp);
            stpf = (stp > stx) ? std::min(t, stpf) : std::max(t, stpf);
        } else {
            // Farther of the two, within the extrapolation limits.
            stpf = (std::abs(stpc - stp) > std::abs(stpq - stp)) ? stpc : stpq;
            stpf = std::min(hi, stpf);
            stpf = std::max(lo, stpf);
        }
    } else {
        // Case 4: lower value, same slope sign, slope not decreasing.  If
        // bracketed, minimise the cubic through stp and sty; otherwise go to
        // the extrapolation limit.
        if (state.bracketed) {
            const Point other{sty, fy, dy};
            stpf = cubicStep(other, trial, Origin::Trial, Origin::Trial, CubicForm::Standard).step;
        } else {
            stpf = (stp > stx) ? hi : lo;
        }
    }

    // Update the interval of uncertainty: the end with the lower value stays
    // the best end, and the other end keeps the minimiser bracketed.
    if (fp > fx) {
        state.stOther = stp;
        fOther = fp;
        gOther = dp;
    } else {
        if (sgnd < 0.0) {
            state.stOther = stx;
            fOther = fx;
            gOther = dx;
        }
        state.stBest = stp;
        fBest = fp;
        gBest = dp;
    }
    stp = stpf;
}

void stepSearch(StepSearchState& state, double f, double g, double& stp, int& task,
                double ftol, double gtol, double xtol, double stpmin, double stpmax,
                const OutputSink& output) {
    if (task == Start) {
        // Every check is made so that the caller sees all that is wrong.
        if (stp < stpmin) {
            task = Error;
            emit(output, OutputChannel::Err, OutputLevel::Error, "ERROR: STP < STPMIN\n");
        }
        if (stp > stpmax) {
            task = Error;
            emit(output, OutputChannel::Err, OutputLevel::Error, "ERROR: STP > STPMAX\n");
        }
        if (g >= 0.0) {
            task = Error;
            emit(output, OutputChannel::Err, OutputLevel::Error, "ERROR: INITIAL G >= ZERO\n");
        }
        if (ftol < 0.0) {
            task = Error;
            emit(output, OutputChannel::Err, OutputLevel::Error, "ERROR: FTOL < ZERO\n");
        }
        if (gtol < 0.0) {
            task = Error;
            emit(output, OutputChannel::Err, OutputLevel::Error, "ERROR: GTOL < ZERO\n");
        }
        if (xtol < 0.0) {
            task = Error;
            emit(output, OutputChannel::Err, OutputLevel::Error, "ERROR: XTOL < ZERO\n");
        }
        if (stpmin < 0.0) {
            task = Error;
            emit(output, OutputChannel::Err, OutputLevel::Error, "ERROR: STPMIN < ZERO\n");
        }
        if (stpmin > stpmax) {
            task = Error;
            emit(output, OutputChannel::Err, OutputLevel::Error, "ERROR: STPMAX < STPMIN\n");
        }
        if (task == Error) return;

        state.bracketed = false;
        state.stage = 1;
        state.fInit = f;
        state.gInit = g;
        state.gTest = ftol * g;
        state.width = stpmax - stpmin;
        state.widthOld = 2.0 * state.width;
        state.stBest = 0.0;
        state.fBest = f;
        state.gBest = g;
        state.stOther = 0.0;
        state.fOther = f;
        state.gOther = g;
        state.stMin = 0.0;
        state.stMax = stp + kExtrapUpper * stp;
        task = Evaluate;
        return;
    }

    // Sufficient-decrease line through (0, phi(0)) with slope ftol*phi'(0).
    const double fTest = state.fInit + stp * state.gTest;

    // Stage 2 starts once a step has sufficient decrease and a non-negative
    // slope: from then on the interval holds a minimiser of phi itself.
    if (state.stage == 1 && f <= fTest && g >= 0.0) state.stage = 2;

    // Warnings and convergence, tested on the interval before this update.
    if (state.bracketed && (stp <= state.stMin || stp >= state.stMax)) {
        task = Warning;
        emit(output, OutputChannel::Err, OutputLevel::Warning,
             "ROUNDING ERRORS PREVENT PROGRESS\n");
    }
    if (state.bracketed && state.stMax - state.stMin <= xtol * state.stMax) {
        task = Warning;
        emit(output, OutputChannel::Err, OutputLevel::Warning, "XTOL TEST SATISFIED\n");
    }
    if (stp == stpmax && f <= fTest && g <= state.gTest) {
        task = Converged;
        emit(output, OutputChannel::Err, OutputLevel::Info, "STP = STPMAX\n");
    }
    if (stp == stpmin && (f > fTest || g >= state.gTest)) {
        task = Warning;
        emit(output, OutputChannel::Err, OutputLevel::Warning, "STP = STPMIN\n");
    }
    if (f <= fTest + kDecreaseSlack * (std::abs(fTest) + 1.0) &&
        std::abs(g) <= -gtol * state.gInit)
        task = Converged;
    if (task == Warning || task == Converged) return;

    if (state.stage == 1 && f <= state.fBest && f > fTest) {
        // Moré & Thuente (1994), Section 3: until a step with sufficient
        // decrease and a non-negative slope is found, interpolate the
        // auxiliary function psi(a) = phi(a) - a*gTest, whose minimisers
        // satisfy the sufficient-decrease condition.
        const double gTest = state.gTest;
        const double fm = f - stp * gTest;
        double fBestM = state.fBest - state.stBest * gTest;
        double fOtherM = state.fOther - state.stOther * gTest;
        const double gm = g - gTest;
        double gBestM = state.gBest - gTest;
        double gOtherM = state.gOther - gTest;
        stepUpdate(state, fBestM, gBestM, fOtherM, gOtherM, stp, fm, gm);
        state.fBest = fBestM + state.stBest * gTest;
        state.fOther = fOtherM + state.stOther * gTest;
        state.gBest = gBestM + gTest;
        state.gOther = gOtherM + gTest;
    } else {
        stepUpdate(state, state.fBest, state.gBest, state.fOther, state.gOther, stp, f, g);
    }

    // Bisect when the interval has not shrunk enough over two updates; this
    // gives the search its linear convergence guarantee.
    if (state.bracketed) {
        if (std::abs(state.stOther - state.stBest) >= kBisectTrigger * state.widthOld)
            stp = state.stBest + kHalf * (state.stOther - state.stBest);
        state.widthOld = state.width;
        state.width = std::abs(state.stOther - state.stBest);
    }

    // Limits for the next trial step.
    if (state.bracketed) {
        state.stMin = std::min(state.stBest, state.stOther);
        state.stMax = std::max(state.stBest, state.stOther);
    } else {
        state.stMin = stp + kExtrapLower * (stp - state.stBest);
        state.stMax = stp + kExtrapUpper * (stp - state.stBest);
    }

    stp = std::max(stp, stpmin);
    stp = std::min(stp, stpmax);

    // If no further progress is possible, let the caller evaluate the best
    // step so far; the next call then ends with a warning.
    if (state.bracketed && (stp <= state.stMin || stp >= state.stMax ||
                            state.stMax - state.stMin <= xtol * state.stMax))
        stp = state.stBest;

    task = Evaluate;
}

}  // namespace orvo
