// One complete solve on plain arrays and callables: build a PyOrvoNLP over
// the caller's arrays, build the solver, set its options, solve, and copy the
// results out.  The Python module calls these with NumPy data and its bridge
// functions; nothing here depends on Python.
//
// Input arrays must hold n (or m) contiguous doubles and stay valid for the
// whole call; output arrays must have room for n (or m) doubles.  The
// drivers check nothing of their own: a num_corr below 1 makes the solver's
// constructor throw std::invalid_argument, allocation failures throw
// std::bad_alloc, and both propagate to the caller.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "AugmentedLagrangianOptions.hpp"
#include "LBFGSBOptions.hpp"
#include "PyOrvoNLP.hpp"

namespace orvo {

// What a solve leaves besides the outputs of the run functions, for callers
// that report more than the specified outputs (filled only when asked for).
struct SolveDetails {
    // Which test or limit ended the solve (see StopReason).
    int stopReason = 0;
    // The objective's gradient at the final x (NaN when never evaluated).
    std::vector<double> gradient;
    // L-BFGS-B only: the final correction pairs, oldest first, as n x
    // numPairs column-major matrices, and theta (the scaling of B0 = theta I).
    int numPairs = 0;
    std::vector<double> pairsS;
    std::vector<double> pairsY;
    double theta = 1.0;
};

// Bound-constrained solve with L-BFGS-B.  The options "pgtol" (tol) and
// "maxiter" are set; every other option keeps the solver's default.
void runLBFGSB(int n, const double* x0, const double* lb, const double* ub, int num_corr,
               double* xOut, double* fOut, double* pgOut, int* statusOut, int* iterOut,
               int* nfevOut, int maxiter, bool verbose, ObjectiveGradientFunction fg,
               StopFunction stop, double tol);

// Solve with m general constraints cl <= c(x) <= cu by the augmented
// Lagrangian method.  The options "pgtol" (tol, for the inner runs),
// "maxiter" (outer iterations) and "constraintsTol" are set.
void runAugmentedLagrangian(int n, const double* x0, const double* lb, const double* ub, int m,
                            const double* y0, const double* cl, const double* cu, int num_corr,
                            double* xOut, double* yOut, double* fOut, double* pgOut,
                            double* complOut, int* statusOut, int* outerOut, int* nfevOut,
                            int* innerOut, int maxiter, bool verbose,
                            ObjectiveGradientFunction fg, StopFunction stop, ConstraintFunction c,
                            JacobianTransposeFunction cjprod, double tol, double constraintsTol);

// The same two solves with every option given (checked by the struct's
// validate(), which throws std::invalid_argument naming a bad option before
// anything is evaluated; verbose is the struct's), writing every message of
// the solve to `output` (see Output.hpp; an empty sink silences the solve).
// A non-null `details` receives what SolveDetails lists.  The constrained
// solve also takes the constraint Jacobian by its nonzeros, when the caller
// has it (the default is none; its arrays are borrowed like the others, and
// whether the solver uses it is its option jacobianModel).  runLBFGSB and
// runAugmentedLagrangian are these with the reference options, their
// arguments set as the original interface sets them, and defaultOutput().
void runLBFGSBWithOptions(int n, const double* x0, const double* lb, const double* ub,
                          int num_corr, double* xOut, double* fOut, double* pgOut, int* statusOut,
                          int* iterOut, int* nfevOut, ObjectiveGradientFunction fg,
                          StopFunction stop, const LBFGSBOptions& options, OutputSink output,
                          SolveDetails* details = nullptr);

void runAugmentedLagrangianWithOptions(int n, const double* x0, const double* lb, const double* ub,
                                       int m, const double* y0, const double* cl, const double* cu,
                                       int num_corr, double* xOut, double* yOut, double* fOut,
                                       double* pgOut, double* complOut, int* statusOut,
                                       int* outerOut, int* nfevOut, int* innerOut,
                                       ObjectiveGradientFunction fg, StopFunction stop,
                                       ConstraintFunction c, JacobianTransposeFunction cjprod,
                                       const AugmentedLagrangianOptions& options,
                                       OutputSink output, SolveDetails* details = nullptr,
                                       const SparseJacobian& jacobian = SparseJacobian());

}  // namespace orvo
