#include "drivers.hpp"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "AugmentedLagrangian.hpp"
#include "LBFGSB.hpp"

namespace orvo {

namespace {
void copyOut(const Eigen::VectorXd& from, int count, double* to) {
    if (count > 0) std::copy(from.data(), from.data() + count, to);
}

// The solves behind both kinds of driver; the options are taken as they
// are, so the original interface's unchecked values reach the solver.
void solveBounded(int n, const double* x0, const double* lb, const double* ub, int num_corr,
                  double* xOut, double* fOut, double* pgOut, int* statusOut, int* iterOut,
                  int* nfevOut, ObjectiveGradientFunction fg, StopFunction stop,
                  const LBFGSBOptions& options, OutputSink output, SolveDetails* details) {
    // Declared in this order so that the solver, which refers to the
    // problem, is destroyed first.
    PyOrvoNLP problem(n, x0, lb, ub, std::move(fg), std::move(stop));
    LBFGSB solver(&problem, static_cast<std::int64_t>(num_corr), options.verbose);
    static_cast<LBFGSBOptions&>(solver) = options;
    solver.output = std::move(output);

    *statusOut = solver.solve();
    *fOut = solver.f;
    copyOut(solver.x, n, xOut);
    copyOut(solver.pg, n, pgOut);
    *iterOut = static_cast<int>(solver.iter);
    *nfevOut = static_cast<int>(solver.nfev);
    if (details != nullptr) {
        details->stopReason = static_cast<int>(solver.stopReason);
        details->gradient.assign(solver.g.data(), solver.g.data() + solver.g.size());
        Eigen::MatrixXd S, Y;
        solver.correctionPairs(S, Y);
        details->numPairs = static_cast<int>(S.cols());
        details->pairsS.assign(S.data(), S.data() + S.size());
        details->pairsY.assign(Y.data(), Y.data() + Y.size());
        details->theta = solver.theta;
    }
}

void solveConstrained(int n, const double* x0, const double* lb, const double* ub, int m,
                      const double* y0, const double* cl, const double* cu, int num_corr,
                      double* xOut, double* yOut, double* fOut, double* pgOut, double* complOut,
                      int* statusOut, int* outerOut, int* nfevOut, int* innerOut,
                      ObjectiveGradientFunction fg, StopFunction stop, ConstraintFunction c,
                      JacobianTransposeFunction cjprod, const AugmentedLagrangianOptions& options,
                      OutputSink output, SolveDetails* details, const SparseJacobian& jacobian) {
    PyOrvoNLP problem(n, m, x0, lb, ub, std::move(fg), std::move(stop), y0, cl, cu, std::move(c),
                      std::move(cjprod));
    problem.jacobian = jacobian;
    AugmentedLagrangian solver(&problem, static_cast<std::int64_t>(num_corr), options.verbose);
    static_cast<AugmentedLagrangianOptions&>(solver) = options;
    solver.output = std::move(output);

    *statusOut = solver.solve();
    *fOut = solver.f;
    copyOut(solver.x, n, xOut);
    copyOut(solver.pg, n, pgOut);
    copyOut(solver.y, m, yOut);
    *complOut = solver.complementarity;
    *outerOut = static_cast<int>(solver.outerIter);
    *nfevOut = static_cast<int>(solver.totalNfev);
    *innerOut = static_cast<int>(solver.totalIter);
    if (details != nullptr) {
        details->stopReason = static_cast<int>(solver.stopReason);
        details->gradient.assign(solver.g.data(), solver.g.data() + solver.g.size());
    }
}
}  // namespace

void runLBFGSB(int n, const double* x0, const double* lb, const double* ub, int num_corr,
               double* xOut, double* fOut, double* pgOut, int* statusOut, int* iterOut,
               int* nfevOut, int maxiter, bool verbose, ObjectiveGradientFunction fg,
               StopFunction stop, double tol) {
    LBFGSBOptions options = LBFGSBOptions::reference();
    options.verbose = verbose;
    const auto& table = LBFGSBOptions::table();
    setOptionByTable(table, "LBFGSB", options, "pgtol", tol);
    setOptionByTable(table, "LBFGSB", options, "maxiter", static_cast<double>(maxiter));
    solveBounded(n, x0, lb, ub, num_corr, xOut, fOut, pgOut, statusOut, iterOut, nfevOut,
                 std::move(fg), std::move(stop), options, defaultOutput(), nullptr);
}

void runAugmentedLagrangian(int n, const double* x0, const double* lb, const double* ub, int m,
                            const double* y0, const double* cl, const double* cu, int num_corr,
                            double* xOut, double* yOut, double* fOut, double* pgOut,
                            double* complOut, int* statusOut, int* outerOut, int* nfevOut,
                            int* innerOut, int maxiter, bool verbose,
                            ObjectiveGradientFunction fg, StopFunction stop, ConstraintFunction c,
                            JacobianTransposeFunction cjprod, double tol, double constraintsTol) {
    AugmentedLagrangianOptions options = AugmentedLagrangianOptions::reference();
    options.verbose = verbose;
    // Mixed case on purpose: the solver matches option names case-insensitively.
    const auto& table = AugmentedLagrangianOptions::table();
    setOptionByTable(table, "AugmentedLagrangian", options, "pgtol", tol);
    setOptionByTable(table, "AugmentedLagrangian", options, "maxiter",
                     static_cast<double>(maxiter));
    setOptionByTable(table, "AugmentedLagrangian", options, "constraintsTol", constraintsTol);
    solveConstrained(n, x0, lb, ub, m, y0, cl, cu, num_corr, xOut, yOut, fOut, pgOut, complOut,
                     statusOut, outerOut, nfevOut, innerOut, std::move(fg), std::move(stop),
                     std::move(c), std::move(cjprod), options, defaultOutput(), nullptr,
                     SparseJacobian());
}

void runLBFGSBWithOptions(int n, const double* x0, const double* lb, const double* ub,
                          int num_corr, double* xOut, double* fOut, double* pgOut, int* statusOut,
                          int* iterOut, int* nfevOut, ObjectiveGradientFunction fg,
                          StopFunction stop, const LBFGSBOptions& options, OutputSink output,
                          SolveDetails* details) {
    options.validate();
    solveBounded(n, x0, lb, ub, num_corr, xOut, fOut, pgOut, statusOut, iterOut, nfevOut,
                 std::move(fg), std::move(stop), options, std::move(output), details);
}

void runAugmentedLagrangianWithOptions(int n, const double* x0, const double* lb, const double* ub,
                                       int m, const double* y0, const double* cl, const double* cu,
                                       int num_corr, double* xOut, double* yOut, double* fOut,
                                       double* pgOut, double* complOut, int* statusOut,
                                       int* outerOut, int* nfevOut, int* innerOut,
                                       ObjectiveGradientFunction fg, StopFunction stop,
                                       ConstraintFunction c, JacobianTransposeFunction cjprod,
                                       const AugmentedLagrangianOptions& options,
                                       OutputSink output, SolveDetails* details,
                                       const SparseJacobian& jacobian) {
    options.validate();
    solveConstrained(n, x0, lb, ub, m, y0, cl, cu, num_corr, xOut, yOut, fOut, pgOut, complOut,
                     statusOut, outerOut, nfevOut, innerOut, std::move(fg), std::move(stop),
                     std::move(c), std::move(cjprod), options, std::move(output), details,
                     jacobian);
}

}  // namespace orvo
