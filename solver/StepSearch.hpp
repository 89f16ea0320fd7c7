// Moré–Thuente step search (Moré & Thuente 1994, "Line search algorithms with
// guaranteed sufficient decrease", ACM TOMS 20(3)).
//
// Finds stp > 0 satisfying the sufficient-decrease and curvature conditions
//     phi(stp) <= phi(0) + ftol * stp * phi'(0),   |phi'(stp)| <= gtol * |phi'(0)|
// for a one-dimensional function phi, by reverse communication: the caller
// sets task = Start and stp to the first trial, calls stepSearch with phi(0)
// and phi'(0), and while task comes back as Evaluate, evaluates phi and phi'
// at the returned stp and calls again.
//
// The search state lives in a StepSearchState owned by the caller (one per
// line search), so concurrent solvers never share it.
#pragma once

#include "Output.hpp"

namespace orvo {

enum StepTask : int {
    Start = 0,      // set by the caller before the first call of a new search
    Error = 1,      // the inputs of the first call were invalid
    Evaluate = 2,   // evaluate phi and phi' at stp and call again
    Warning = 3,    // no further progress possible; stp is the last step tried
    Converged = 4,  // stp satisfies the tests, or reached stpmax with decrease
};

struct StepSearchState {
    bool bracketed = false;  // a minimiser lies between stBest and stOther
    int stage = 1;           // 1 until phi <= fTest and phi' >= 0 were seen
    double fInit = 0.0;      // phi(0)
    double gInit = 0.0;      // phi'(0) < 0
    double gTest = 0.0;      // ftol * gInit
    double stBest = 0.0, fBest = 0.0, gBest = 0.0;     // lowest value so far
    double stOther = 0.0, fOther = 0.0, gOther = 0.0;  // other interval end
    double stMin = 0.0, stMax = 0.0;  // limits for the next trial step
    double width = 0.0;               // width of the interval of uncertainty
    double widthOld = 0.0;            // width before the last update
};

// One call of the search (see the header comment for the protocol).  f and g
// are phi and phi' at stp; stp and task are updated in place.  Rejected
// inputs (Error), warnings (Warning) and the stpmax convergence (Info) are
// reported to `output` on the Err channel.
void stepSearch(StepSearchState& state, double f, double g, double& stp, int& task,
                double ftol, double gtol, double xtol, double stpmin, double stpmax,
                const OutputSink& output = defaultOutput());

// One safeguarded trial step: cubic / quadratic / secant interpolation over
// the interval [stBest, stOther] with the new point (stp, fp, dp), and the
// update of the interval.  The values and slopes of the interval ends are
// passed explicitly because stage 1 works on the modified function
// phi(a) - a * gTest.  Reads state.stMin and state.stMax as the limits of
// the new step; updates state.stBest, state.stOther and state.bracketed.
void stepUpdate(StepSearchState& state, double& fBest, double& gBest, double& fOther,
                double& gOther, double& stp, double fp, double dp);

}  // namespace orvo
