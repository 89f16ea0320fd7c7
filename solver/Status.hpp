// Why a solve ended: the status codes both solvers return, the reasons that
// tell apart the ways to reach a code, and one table of the sentence that
// each (code, reason) stands for.  Everything that reports a status (the
// Python front ends' Status and messages, the documentation's statuses
// page) reads it from statusTable().
#pragma once

#include <vector>

namespace orvo {

// Result of a solve, shared by both solvers.
using SolverStatus = int;
enum : SolverStatus {
    kFailed = -1,             // a front end's solve raised (never a solver's result)
    kConverged = 0,           // projected gradient or relative reduction small
    kNotConverged = 1,        // iteration limit, or line search failed twice
    kUnbounded = 2,           // objective seems unbounded below
    kInfeasible = 3,          // lb > ub somewhere (or no progress to feasibility)
    kNonFiniteDirection = 4,  // INF or NaN in the search direction
    kNonFiniteStart = 5,      // INF or NaN in f or g at the start point
    kStoppedByCallback = 6,   // iterationCallback answered true
};

// Which test or limit ended a solve.  The solvers set the first six and the
// last; the front ends the rest, for what they add around a solve.
enum class StopReason : int {
    kNoLimit = 0,              // no reason recorded beyond the status
    kIterationLimit = 1,       // maxiter iterations (of L-BFGS-B, or of an inner run)
    kLineSearchFailed = 2,     // the line search failed, also from steepest descent
    kOuterIterationLimit = 3,  // the augmented Lagrangian's outer limit, constraints unmet
    kProjectedGradient = 4,    // L-BFGS-B converged on pgtol (the start included)
    kRelativeReduction = 5,    // L-BFGS-B converged on the relative reduction of f
    kEvaluationLimit = 6,      // a front end's limit on the calls of f (maxfun)
    kCallback = 7,             // the user's callback asked to stop
    kInterrupt = 8,            // an interrupt (CTRL-C) stopped the solve
    kInconsistentBounds = 9,   // a constrained solve met lb > ub
    kFinalEvaluation = 10,     // f or g not finite at the constrained solve's final point
};

// Which solves a row describes.
enum class StatusContext : int { kAny = 0, kBounded = 1, kConstrained = 2 };

struct StatusRow {
    SolverStatus code;
    StopReason reason;         // kNoLimit: the code's sentence for any reason
    StatusContext context;
    const char* name;          // code names for kNoLimit rows ("CONVERGED"), else the
                               // reason's snake_case name ("iteration_limit")
    const char* message;
};

// Every row: one per code with kNoLimit and kAny (the code's own sentence),
// then the more precise sentences.
const std::vector<StatusRow>& statusTable();

// The most precise sentence for a solve: the row of (code, reason, context),
// else (code, reason, any context), else (code, no reason, context), else the
// code's own.  An unknown code gives nullptr.
const char* statusMessage(SolverStatus code, StopReason reason, StatusContext context);

}  // namespace orvo
