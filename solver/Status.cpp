/*
 * Turns the way a solve ended into a sentence for the user. One table, built on first use and
 * constant afterwards, holds a row for each known combination of status code, stop reason and kind
 * of solve. A lookup tries the exact combination first and then gives up detail step by step, so a
 * new combination needs a row of its own only when it deserves a more precise sentence.
 */
#include "Status.hpp"

#include <utility>

namespace orvo {

namespace {
using R = StopReason;
using C = StatusContext;

// Code, reason and context together are the key, and no two rows share one; with a duplicate,
// find() would silently return the earlier row. The name is no key: "constrained",
// "iteration_limit" and "line_search" each occur in more than one row.
std::vector<StatusRow> makeTable() {
    // Fields are filled by position, and name and message have the same type, so swapping them
    // would still compile. Adjacent literals join without a separator, hence the space that ends
    // each broken line.
    return {
        {kFailed, R::kNoLimit, C::kAny, "FAILED", "The solve raised an exception."},
        {kConverged, R::kNoLimit, C::kAny, "CONVERGED",
         "Converged: the projected gradient or the relative reduction of f fell below its "
         "tolerance."},
        {kNotConverged, R::kNoLimit, C::kAny, "NOT_CONVERGED",
         "Stopped without convergence: the iteration limit was reached or the line search "
         "failed."},
        {kUnbounded, R::kNoLimit, C::kAny, "UNBOUNDED",
         "Stopped: the objective seems unbounded below."},
        {kInfeasible, R::kNoLimit, C::kAny, "INFEASIBLE",
         "Inconsistent bounds: a lower bound lies above its upper bound."},
        {kNonFiniteDirection, R::kNoLimit, C::kAny, "NONFINITE_DIRECTION",
         "Stopped: INF or NaN in the search direction."},
        {kNonFiniteStart, R::kNoLimit, C::kAny, "NONFINITE_START",
         "Stopped: INF or NaN in the objective or its gradient at the start point."},
        {kStoppedByCallback, R::kNoLimit, C::kAny, "STOPPED",
         "Stopped by the iteration callback."},

        {kConverged, R::kProjectedGradient, C::kBounded, "projected_gradient",
         "Converged: the projected gradient fell below pgtol."},
        {kConverged, R::kRelativeReduction, C::kBounded, "relative_reduction",
         "Converged: the relative reduction of f fell below its tolerance (factr)."},
        {kConverged, R::kNoLimit, C::kConstrained, "constrained",
         "Converged: the constraints hold within constraints_tol, every inequality multiplier "
         "belongs to an active limit, and the last subproblem converged."},
        {kNotConverged, R::kNoLimit, C::kConstrained, "constrained",
         "Stopped without convergence: a subproblem reached its iteration limit or its line "
         "search failed."},
        {kNotConverged, R::kIterationLimit, C::kBounded, "iteration_limit",
         "Stopped without convergence: the iteration limit (maxiter) was reached."},
        {kNotConverged, R::kIterationLimit, C::kConstrained, "iteration_limit",
         "Stopped without convergence: the last subproblem reached the iteration limit of "
         "L-BFGS-B."},
        {kNotConverged, R::kEvaluationLimit, C::kAny, "evaluation_limit",
         "Stopped without convergence: the evaluation limit (maxfun) was reached."},
        {kNotConverged, R::kLineSearchFailed, C::kBounded, "line_search",
         "Stopped without convergence: the line search failed twice, the second time along "
         "steepest descent (often f and its gradient disagree, or the tolerances ask for more "
         "than the precision of f)."},
        {kNotConverged, R::kLineSearchFailed, C::kConstrained, "line_search",
         "Stopped without convergence: the line search of the last subproblem failed twice, "
         "the second time along steepest descent."},
        {kNotConverged, R::kOuterIterationLimit, C::kConstrained, "outer_limit",
         "Stopped without convergence: the limit of outer iterations was reached before the "
         "constraints were met."},
        {kNonFiniteStart, R::kNoLimit, C::kConstrained, "constrained",
         "Stopped: INF or NaN in the objective, the constraint values or their derivatives at "
         "the start point of a subproblem."},
        {kNonFiniteDirection, R::kNoLimit, C::kConstrained, "constrained",
         "Stopped: INF or NaN in the search direction of a subproblem (the objective, the "
         "constraint values or their derivatives)."},
        {kInfeasible, R::kNoLimit, C::kConstrained, "constrained",
         "Stopped: no progress towards feasibility; the constraints seem infeasible."},
        {kInfeasible, R::kInconsistentBounds, C::kConstrained, "bounds",
         "Inconsistent bounds: a lower bound lies above its upper bound."},
        {kNonFiniteStart, R::kFinalEvaluation, C::kConstrained, "final_evaluation",
         "Stopped: INF or NaN in the objective or its gradient at the final point, where the "
         "objective is evaluated without the penalty (the evaluation failed)."},
        {kStoppedByCallback, R::kCallback, C::kAny, "callback",
         "Stopped by the callback (StopIteration)."},
        {kStoppedByCallback, R::kInterrupt, C::kAny, "interrupt",
         "Stopped by an interrupt (CTRL-C)."},
    };
}

// Matches all three fields exactly: kAny and kNoLimit are ordinary values here, not wildcards. The
// fallback lives in statusMessage().
const StatusRow* find(SolverStatus code, StopReason reason, StatusContext context) {
    // The row must be bound by reference, because its address is returned; a copy would be gone
    // after the loop.
    for (const StatusRow& row : statusTable())
        if (row.code == code && row.reason == reason && row.context == context) return &row;
    return nullptr;
}
}  // namespace

const std::vector<StatusRow>& statusTable() {
    // A local static is initialised once, even when several threads make the first call, and it
    // lives until program exit, so pointers to its rows stay valid between calls.
    static const std::vector<StatusRow> rows = makeTable();
    return rows;
}

const char* statusMessage(SolverStatus code, StopReason reason, StatusContext context) {
    // The reason is kept longer than the context. For kNotConverged, kEvaluationLimit and
    // kConstrained the first pair finds nothing and the second finds "evaluation_limit"; with the
    // middle pairs swapped, the vaguer "constrained" row would win. With kNoLimit as the reason,
    // the last two pairs merely repeat the first two.
    for (const auto& [r, c] : {std::pair{reason, context}, std::pair{reason, C::kAny},
                               std::pair{R::kNoLimit, context}, std::pair{R::kNoLimit, C::kAny}})
        if (const StatusRow* row = find(code, r, c)) return row->message;
    // Reached only by a code outside the enumerators, such as 7, since each of them has a
    // kNoLimit, kAny row. SolverStatus is a plain int, so such a value compiles.
    return nullptr;
}

}  // namespace orvo
