// Whole solves and the main loop's decisions: statuses, messages, options,
// the line search's failure paths, and independence of concurrent solvers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <limits>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "LBFGSB.hpp"
#include "TestProblems.hpp"

namespace orvo::test {
namespace {

using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

// NaN compares unequal to itself, so a result that may hold it needs an isNaN test, as
// Outcome::same does, while a plain EXPECT_EQ would fail.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Bound on the largest coordinate error, in absolute terms, for the tests that know the exact
// minimiser.
constexpr double kSolutionTol = 1e-6;

// ---------------------------------------------------------------------------
// Options

struct OptionCase {
    // Becomes the suffix of the generated test name, so it must be unique within the table and
    // made of letters, digits or underscores, as googletest demands.
    const char* label;
    // Handed to setOption exactly as spelled. The table mixes upper and lower case because
    // matching ignores case.
    const char* name;
    double value;
    // Expected return value of setOption. It says whether the name was recognised, not whether the
    // value changed anything: a NaN for maxiter returns true and still leaves the limit as it was.
    bool known;
    std::uint32_t maxiter;  // expected afterwards
    double pgtol;
    double tolFun;
    bool verbose;
};

class OptionTest : public testing::TestWithParam<OptionCase> {};

// Four fields are compared after a single setOption call, so a case fails both when its own field
// is wrong and when a neighbouring field was disturbed. The comparisons are exact, even for the
// doubles, so the expected values must match to the last bit.
TEST_P(OptionTest, SetsExactlyTheNamedField) {
    const OptionCase& tc = GetParam();
    FunctionNLP problem(rosenbrock, rosenbrockStart(2));
    LBFGSB solver(&problem, 5, false);
    EXPECT_EQ(solver.setOption(tc.name, tc.value), tc.known);
    EXPECT_EQ(solver.maxiter, tc.maxiter);
    EXPECT_EQ(solver.pgtol, tc.pgtol);
    EXPECT_EQ(solver.tolFun, tc.tolFun);
    EXPECT_EQ(solver.verbose, tc.verbose);
}

// Equals 100 times the double machine epsilon, 2.220446049250313e-16. In terms of the factr
// option, which is multiplied by epsilon, the default is therefore factr = 100.
constexpr double kDefaultTolFun = 2.220446049250313e-14;
const OptionCase kOptionCases[] = {
    {"MaxiterCapitalsRoundsHalfUp", "MAXITER", 2.5, true, 3, 1e-8, kDefaultTolFun, false},
    {"MaxiterNegativeWrapsModulo2To32", "maxiter", -2.5, true, 4294967293u, 1e-8, kDefaultTolFun, false},
    {"MaxiterPlusInfinityIsLargest", "maxiter", HUGE_VAL, true, 4294967295u, 1e-8, kDefaultTolFun, false},
    {"MaxiterBeyond64BitsIsLargest", "maxiter", 1e30, true, 4294967295u, 1e-8, kDefaultTolFun, false},
    {"MaxiterMinusInfinityIsZero", "maxiter", -HUGE_VAL, true, 0u, 1e-8, kDefaultTolFun, false},
    {"MaxiterNaNKeepsLimit", "maxiter", kNaN, true, 50000u, 1e-8, kDefaultTolFun, false},
    {"Pgtol", "PgTol", 1e-3, true, 50000u, 1e-3, kDefaultTolFun, false},
    {"FactrScalesByEpsilon", "factr", 1e7, true, 50000u, 1e-8, 2.220446049250313e-09, false},
    {"VerboseNaNIsTrue", "verbose", kNaN, true, 50000u, 1e-8, kDefaultTolFun, true},
    {"AbbreviationIsUnknown", "maxit", 7.0, false, 50000u, 1e-8, kDefaultTolFun, false},
    {"UnknownName", "gtol", 7.0, false, 50000u, 1e-8, kDefaultTolFun, false},
};
INSTANTIATE_TEST_SUITE_P(Options, OptionTest, testing::ValuesIn(kOptionCases),
                         [](const auto& info) { return std::string(info.param.label); });

// ---------------------------------------------------------------------------
// Construction

TEST(Construction, RejectsFewerThanOneCorrectionPair) {
    FunctionNLP problem(rosenbrock, rosenbrockStart(2));
    // The solver is constructed inside the macro, so the exception has to come from the
    // constructor itself, before any solve is attempted.
    for (std::int64_t m : {std::int64_t{0}, std::int64_t{-1}, std::numeric_limits<std::int64_t>::min()})
        EXPECT_THROW(LBFGSB(&problem, m, false), std::invalid_argument) << "m = " << m;
}

// One finite bound is enough to make a problem constrained, whereas boxed needs a finite lower and
// upper bound on every variable. The second case has a single finite bound, hence constrained but
// not boxed. With no variables the boxed condition holds vacuously and nothing is constrained,
// which gives the unusual pair false, true.
TEST(Construction, ClassifiesBounds) {
    const auto quadratic = [](const Vec& x, Vec& g) { g = x; return 0.5 * x.squaredNorm(); };
    struct Case { Vec lb, ub; bool constrained, boxed; };
    const std::vector<Case> cases = {
        {Vec::Constant(2, -kInf), Vec::Constant(2, kInf), false, false},
        {(Vec(2) << -1, -kInf).finished(), Vec::Constant(2, kInf), true, false},
        {(Vec(2) << -1, -2).finished(), (Vec(2) << 1, 2).finished(), true, true},
        {Vec(0), Vec(0), false, true},
    };
    for (const Case& tc : cases) {
        // The start point takes its length from the bounds, so the last case builds a problem of
        // dimension zero.
        FunctionNLP problem(quadratic, Vec::Zero(tc.lb.size()), tc.lb, tc.ub);
        LBFGSB solver(&problem, 3, false);
        EXPECT_EQ(solver.constrained, tc.constrained) << tc.lb.transpose();
        EXPECT_EQ(solver.boxed, tc.boxed) << tc.lb.transpose();
    }
}

// ---------------------------------------------------------------------------
// Whole solves.  The figures are printed so that they appear in the log.

struct SolveCase {
    const char* label;
    Eigen::Index n;
    // Number of correction pairs the solver may keep, passed on as the constructor's second
    // argument, which must be at least 1.
    std::int64_t m;
    bool bounded;  // bounds that cut off the unconstrained minimiser
};

class RosenbrockSolve : public testing::TestWithParam<SolveCase> {};

// Runs a solve to convergence and compares it with a minimiser known in advance: all ones with f =
// 0 when free, or the bound-limited point when the case is bounded. The evaluation count and the
// feasibility of the result are checked as well.
TEST_P(RosenbrockSolve, ReachesKnownMinimiser) {
    const SolveCase& tc = GetParam();
    // Infinite entries stand for absent bounds, so free and bounded cases go through the same
    // constructor call.
    Vec lb = Vec::Constant(tc.n, -kInf), ub = Vec::Constant(tc.n, kInf);
    Vec expected = Vec::Ones(tc.n);
    double fExpected = 0.0;
    // The initialisers below supply exactly two coefficients, so a case with bounded set must have
    // n = 2; Eigen's comma initialiser asserts on any other length.
    if (tc.bounded) {
        // x0 <= 0.5 cuts off (1, 1); the minimiser is then (0.5, 0.25) with
        // f = 0.25 and gradient (-1, 0) pointing out through the bound.
        lb << -2.0, -2.0;
        ub << 0.5, 2.0;
        expected << 0.5, 0.25;
        fExpected = 0.25;
    }
    FunctionNLP problem(rosenbrock, rosenbrockStart(tc.n), lb, ub);
    LBFGSB solver(&problem, tc.m, false);
    // Tighter than the default of 1e-8. The relative-reduction test stays active, so kConverged
    // may come from either criterion.
    solver.setOption("pgtol", 1e-10);
    const SolverStatus status = solver.solve();
    std::printf("[ figures  ] %s: status %d, %zu iterations, %zu evaluations, f = %.3e\n",
                tc.label, status, solver.iter, solver.nfev, solver.f);
    // Stores the counts as attributes in googletest's XML or JSON report. RecordProperty takes an
    // int or a string, hence the casts.
    RecordProperty("iterations", static_cast<int>(solver.iter));
    RecordProperty("evaluations", static_cast<int>(solver.nfev));

    EXPECT_EQ(status, kConverged);
    EXPECT_NEAR(solver.f, fExpected, 1e-12);
    EXPECT_LT((solver.x - expected).lpNorm<Eigen::Infinity>(), kSolutionTol);
    // Compares the solver's own counter with the one kept by the problem. They agree as long as
    // the memory was not refreshed, since a refresh takes one evaluation back from nfev.
    EXPECT_EQ(static_cast<int>(solver.nfev), problem.evaluations);
    // No tolerance here: a variable held at a bound may equal it but must not pass it, even by a
    // rounding error.
    EXPECT_TRUE(((solver.x.array() >= lb.array()) && (solver.x.array() <= ub.array())).all());
}

INSTANTIATE_TEST_SUITE_P(
    Solves, RosenbrockSolve,
    testing::Values(SolveCase{"Rosenbrock2", 2, 5, false},
                    SolveCase{"Rosenbrock2Bounded", 2, 5, true},
                    SolveCase{"ExtendedRosenbrock1000", 1000, 10, false}),
    [](const auto& info) { return std::string(info.param.label); });

// f = 1/2 (x - a)^T diag(h) (x - a) on a box: the minimiser is clamp(a, lb, ub)
// because the Hessian is diagonal.  Half the centres lie outside the box.
TEST(Solves, BoundedDiagonalQuadraticHasClosedFormSolution) {
    const Eigen::Index n = 200;
    Vec a(n), h(n), lb(n), ub(n);
    for (Eigen::Index i = 0; i < n; ++i) {
        // Centres spread over (-3, 3), while the lower bounds lie in [-1.04, -1] and the upper
        // bounds in [1, 1.06], so the solution mixes variables at a bound with free ones. For i =
        // 0 the centre is about 2.52 and the solution is the upper bound 1; for i = 2 the centre
        // is about 0.42 and is itself the solution.
        a[i] = std::sin(1.0 + i) * 3.0;
        h[i] = 1.0 + (i % 17);  // condition number 17
        lb[i] = -1.0 - 0.01 * (i % 5);
        ub[i] = 1.0 + 0.01 * (i % 7);
    }
    const auto fn = [&](const Vec& x, Vec& g) {
        // The gradient is written first because the value reuses it: half of (x - a) . g equals
        // the quadratic form without multiplying by h again.
        g = h.cwiseProduct(x - a);
        return 0.5 * (x - a).dot(g);
    };
    FunctionNLP problem(fn, Vec::Zero(n), lb, ub);
    LBFGSB solver(&problem, 5, false);
    // Stop on the projected gradient alone: f* is large, so the default
    // relative-reduction test would stop at |pg| ~ 1e-5.
    solver.setOption("factr", 0.0);
    const SolverStatus status = solver.solve();
    const Vec expected = a.cwiseMax(lb).cwiseMin(ub);
    std::printf("[ figures  ] BoundedQuadratic200: status %d, %zu iterations, %zu evaluations\n",
                status, solver.iter, solver.nfev);
    EXPECT_EQ(status, kConverged);
    EXPECT_LT((solver.x - expected).lpNorm<Eigen::Infinity>(), kSolutionTol);
    // The limit equals the default pgtol, which this test leaves unchanged. With factr at zero, it
    // is the criterion that ends the solve.
    EXPECT_LT(solver.pg.lpNorm<Eigen::Infinity>(), 1e-8);
}

// ---------------------------------------------------------------------------
// Start-point handling

TEST(Start, EmptyProblemIsAlreadyOptimal) {
    // The objective leaves the gradient alone, which is fine because it has no entries. The value
    // is still asked for once, so nfev is 1 and f is 3 even though there is nothing to optimise.
    FunctionNLP problem([](const Vec&, Vec&) { return 3.0; }, Vec(0));
    LBFGSB solver(&problem, 5, false);
    CaptureStdout();
    const SolverStatus status = solver.solve();
    // The message appears although the solver was built with verbose off.
    EXPECT_EQ(GetCapturedStdout(), "already optimal\n");
    EXPECT_EQ(status, kConverged);
    EXPECT_EQ(solver.nfev, 1u);
    EXPECT_EQ(solver.f, 3.0);
}

// The second variable has lower bound 2 above upper bound 1. The check precedes the first
// evaluation, so both counters and iter stay at zero and f reads as plus infinity instead of a
// value of the objective.
TEST(Start, InconsistentBoundsStopBeforeAnyEvaluation) {
    FunctionNLP problem(rosenbrock, rosenbrockStart(2), (Vec(2) << -1, 2).finished(),
                        (Vec(2) << 1, 1).finished());
    LBFGSB solver(&problem, 5, false);
    CaptureStdout();
    const SolverStatus status = solver.solve();
    EXPECT_EQ(GetCapturedStdout(), "Problem is not feasible.\n");
    EXPECT_EQ(status, kInfeasible);
    EXPECT_EQ(problem.evaluations, 0);
    EXPECT_EQ(solver.nfev, 0u);
    EXPECT_EQ(solver.iter, 0u);
    EXPECT_EQ(solver.f, kInf);
}

// Covers a bad value and a bad gradient separately. In the last case both gradient entries are
// finite, but 1e308 + 1e308 exceeds the largest double, about 1.8e308, so their sum is infinite
// and the start is rejected just as if an entry were.
TEST(Start, NonFiniteStartValuesStopWithStatus5) {
    struct Case { const char* label; double f; double g0, g1; };
    const Case cases[] = {{"NaN value", kNaN, 1, 1},
                          {"infinite value", -kInf, 1, 1},
                          {"NaN gradient", 1.0, kNaN, 0},
                          {"gradient sum overflows", 1.0, 1e308, 1e308}};
    for (const Case& tc : cases) {
        FunctionNLP problem([&](const Vec&, Vec& g) { g << tc.g0, tc.g1; return tc.f; },
                            Vec::Zero(2));
        // Verbose is on, yet the exact comparison below allows nothing but the message: the solve
        // must end before the table header is printed.
        LBFGSB solver(&problem, 5, true);
        CaptureStdout();
        const SolverStatus status = solver.solve();
        EXPECT_EQ(GetCapturedStdout(), "encountered INF or NAN in function value or gradient\n")
            << tc.label;
        EXPECT_EQ(status, kNonFiniteStart) << tc.label;
        EXPECT_EQ(problem.evaluations, 1) << tc.label;
    }
}

// The second solve starts from the point where the first one ended, because reset() keeps x. Under
// the looser pgtol that point passes the initial test, so the counters show a fresh solve: no
// iterations and one evaluation.
TEST(Start, RepeatedSolveAtTheOptimumReportsNoIterations) {
    FunctionNLP problem(rosenbrock, rosenbrockStart(2));
    LBFGSB solver(&problem, 5, false);
    // ASSERT rather than EXPECT, since the rest of the test means nothing unless the first solve
    // converged after real iterations.
    ASSERT_EQ(solver.solve(), kConverged);
    ASSERT_GT(solver.iter, 0u);
    solver.reset();
    solver.setOption("pgtol", 1e-3);
    CaptureStdout();
    EXPECT_EQ(solver.solve(), kConverged);
    EXPECT_EQ(GetCapturedStdout(), "already optimal\n");
    EXPECT_EQ(solver.iter, 0u);
    EXPECT_EQ(solver.nfev, 1u);
}

// The objective records the point of its first call, which reveals what the solver did to the
// start before evaluating. The start is (-5, 0.5) and the lower bounds are (-2, 0.5), so the first
// coordinate must move and the second must not.
TEST(Start, PointOutsideBoxIsClampedBeforeFirstEvaluation) {
    Vec first;
    FunctionNLP problem(
        [&](const Vec& x, Vec& g) {
            // An empty vector means that no point has been recorded yet; later calls leave the
            // first one in place.
            if (first.size() == 0) first = x;
            return rosenbrock(x, g);
        },
        (Vec(2) << -5.0, 0.5).finished(), (Vec(2) << -2.0, 0.5).finished(),
        (Vec(2) << 2.0, 2.0).finished());
    LBFGSB solver(&problem, 5, false);
    solver.solve();
    // Guards the indexing below in case the objective was not called.
    ASSERT_EQ(first.size(), 2);
    EXPECT_EQ(first[0], -2.0);  // clamped up to its lower bound
    EXPECT_EQ(first[1], 0.5);   // exactly on its bound: left alone
}

// ---------------------------------------------------------------------------
// Termination tests of the main loop

TEST(MainLoop, CallbackStopsAfterOneAcceptedStepWithoutUpdate) {
    FunctionNLP problem(rosenbrock, rosenbrockStart(2));
    // Asks for a stop at the first callback, so the solve ends within iteration 1.
    problem.stop = [](const Vec&) { return true; };
    LBFGSB solver(&problem, 5, false);
    EXPECT_EQ(solver.solve(), kStoppedByCallback);
    EXPECT_EQ(solver.iter, 1u);
    EXPECT_EQ(problem.callbacks, 1);
    EXPECT_EQ(solver.S.cols(), 0);  // the pair of that iteration is not stored
    EXPECT_LT(solver.f, 24.2);      // f(x0) = 24.2: the step was accepted
}

// Because the limit is tested after an iteration has run, a limit of 0 behaves like 1. The
// expected count is max(1, limit): 0 gives 1, 1 gives 1 and 3 gives 3.
TEST(MainLoop, IterationLimitIsTestedAfterTheIteration) {
    for (double limit : {0.0, 1.0, 3.0}) {
        FunctionNLP problem(rosenbrock, rosenbrockStart(2));
        LBFGSB solver(&problem, 5, false);
        solver.setOption("maxiter", limit);
        EXPECT_EQ(solver.solve(), kNotConverged) << limit;
        EXPECT_EQ(solver.iter, static_cast<std::size_t>(std::max(1.0, limit))) << limit;
        EXPECT_EQ(solver.stopReason, StopReason::kIterationLimit) << limit;
        // The next solve on the same object says afresh why it ended.
        solver.setOption("maxiter", 1e4);
        EXPECT_EQ(solver.solve(), kConverged) << limit;
        EXPECT_TRUE(solver.stopReason == StopReason::kProjectedGradient ||
                    solver.stopReason == StopReason::kRelativeReduction)
            << limit;
    }
}

TEST(MainLoop, NonPositivePgtolDisablesProjectedGradientStops) {
    // Start at the minimiser of a quadratic: with pgtol = 0 the solve cannot
    // stop as "already optimal" and runs an iteration.
    const auto fn = [](const Vec& x, Vec& g) { g = x; return 0.5 * x.squaredNorm(); };
    // The gradient at this start is exactly zero, so the stop must stay off even when the
    // projected gradient equals pgtol.
    FunctionNLP problem(fn, Vec::Zero(3));
    LBFGSB solver(&problem, 5, false);
    solver.setOption("pgtol", 0.0);
    CaptureStderr();
    CaptureStdout();
    const SolverStatus status = solver.solve();
    // Ends the capture and drops its text. A capture has to be closed before another one opens on
    // the same stream, or googletest aborts, so later tests depend on this call.
    GetCapturedStdout();
    // d = 0 is no descent direction: the line search fails in iteration 1.
    EXPECT_EQ(GetCapturedStderr(), "ascent direction in projection gd = 0\n");
    EXPECT_EQ(status, kNotConverged);
}

TEST(MainLoop, VerboseTablePrintsHeaderRowsAndReason) {
    const auto fn = [](const Vec& x, Vec& g) { g = 2.0 * x; return x.squaredNorm(); };
    FunctionNLP problem(fn, (Vec(2) << 3.0, 4.0).finished());
    LBFGSB solver(&problem, 5, true);
    CaptureStdout();
    EXPECT_EQ(solver.solve(), kConverged);
    const std::string out = GetCapturedStdout();
    char header[128];
    std::snprintf(header, sizeof header, "\n%8s %8s %14s %14s %14s\n", "Iteration", "FunEval",
                  "Step Length", "FunValue", "Proj.Grad.");
    // Searching backwards from position 0 can match at index 0 and nowhere else, so this tests
    // that the output begins with the header.
    EXPECT_EQ(out.rfind(header, 0), 0u) << out;
    // Row 1 shows two evaluations: the start point and a first trial that was accepted at once.
    EXPECT_NE(out.find("\n        1        2"), std::string::npos) << out;
    EXPECT_NE(out.find("Directional derivative below tol\n"), std::string::npos) << out;
}

// The objective falls without limit along (1, 1, 1) and its gradient is the same everywhere.
// Gradient differences are thus zero and no step ever flattens the slope, so neither convergence
// test can end the solve and it has to report the unbounded status.
TEST(MainLoop, UnboundedLinearObjectiveReportsStatus2) {
    const auto fn = [](const Vec& x, Vec& g) { g.setConstant(x.size(), -1.0); return -x.sum(); };
    FunctionNLP problem(fn, Vec::Zero(3));
    LBFGSB solver(&problem, 5, false);
    CaptureStderr();
    CaptureStdout();
    const SolverStatus status = solver.solve();
    GetCapturedStdout();
    GetCapturedStderr();
    EXPECT_EQ(status, kUnbounded);
    EXPECT_LT(solver.f, -1e3);
}

// ---------------------------------------------------------------------------
// Line-search failure paths

// f is finite only on a disc of radius 2 around (1.5, 1.5); a unit step
// along d leaves it, and the zoom back halves the step until the values are
// finite again.  The search then goes on from there and accepts a decrease.
TEST(LineSearch, ZoomsBackFromNonFiniteTrialPoints) {
    const auto fn = [](const Vec& x, Vec& g) {
        if ((x - Vec::Constant(x.size(), 1.5)).norm() > 2.0) {
            g.setConstant(x.size(), kNaN);
            return kNaN;
        }
        g = 2.0 * x;
        return x.squaredNorm();
    };
    // The start is about 1.41 from the centre, inside the disc. The halved steps give (-2.5, -2.5)
    // at 0.5 and (0, 0) at 0.25, which is 2.12 from the centre and still outside. At 0.125 the
    // point is (1.25, 1.25), where f = 3.125 against 12.5 at the start.
    FunctionNLP problem(fn, Vec::Constant(2, 2.5));
    LBFGSB solver(&problem, 5, false);
    // lineSearch is called without solve(), so f and g at x must be filled in by hand. Calling fn
    // directly bypasses the problem, which keeps this evaluation out of both counters compared at
    // the end.
    solver.f = fn(solver.x, solver.g);
    const Vec d = Vec::Constant(2, -10.0);  // x + d = (-7.5, -7.5)
    double stp = 0.0;
    CaptureStdout();
    CaptureStderr();
    // Iteration number 2 makes the search try the full step. With 1 the first trial would have
    // unit length, end near (1.79, 1.79) inside the disc, and no zooming would occur.
    const int result = solver.lineSearch(d, 2, stp);
    GetCapturedStderr();
    const std::string out = GetCapturedStdout();
    EXPECT_EQ(result, 0);
    EXPECT_EQ(out.rfind("encountered INF or NAN in function value or gradient\n"
                        "zooming back into feasible region\n", 0), 0u)
        << out;
    EXPECT_TRUE(std::isfinite(solver.fNew));
    // The search leaves the accepted value in fNew, while f still holds the value at the start of
    // the search.
    EXPECT_LT(solver.fNew, solver.f);
    EXPECT_LT(stp, 0.5);  // at least one halving
    EXPECT_EQ(static_cast<int>(solver.nfev), problem.evaluations);
}

TEST(LineSearch, GivesUpAfterThirtyOneHalvings) {
    // Finite only at the start point.
    const Vec x0 = Vec::Constant(2, 1.0);
    // The comparison with x0 is exact, which works because the trials stay distinct from it. The
    // first moves each coordinate by about 0.71, and after 31 halvings the shift is still about
    // 3e-10, far above the spacing of doubles near 1.
    const auto fn = [&](const Vec& x, Vec& g) {
        if (x != x0) {
            g.setConstant(2, kNaN);
            return kNaN;
        }
        g = 2.0 * x;
        return x.squaredNorm();
    };
    FunctionNLP problem(fn, x0);
    LBFGSB solver(&problem, 5, false);
    CaptureStdout();
    const SolverStatus status = solver.solve();
    const std::string out = GetCapturedStdout();
    EXPECT_EQ(status, kNotConverged);  // failure with an empty memory
    // One evaluation at the start, one for the first trial, and one after each of the 31 halvings:
    // 33 in total.
    EXPECT_EQ(solver.nfev, 1u + 1u + 31u);
    EXPECT_EQ(solver.stopReason, StopReason::kLineSearchFailed);
    EXPECT_NE(out.find("cannot find any feasible point\n"), std::string::npos) << out;
    // A refresh would discard stored pairs. There are none in the first iteration, so the failure
    // ends the solve directly.
    EXPECT_EQ(out.find("refresh() called"), std::string::npos) << out;
}

TEST(LineSearch, FailureWithStoredPairsRefreshesAndRepeatsTheIteration) {
    // A convex quadratic that turns non-finite everywhere except at the
    // accepted iterates once a few evaluations were made: iteration 3's line
    // search fails with pairs stored, the memory is refreshed, and the
    // repeated iteration fails too, ending the solve with status 1.
    int calls = 0;
    const auto fn = [&](const Vec& x, Vec& g) {
        ++calls;
        // The outcome depends on the number of calls, not on x: the first four evaluations are
        // finite and the later ones are NaN.
        if (calls > 4) {
            g.setConstant(x.size(), kNaN);
            return kNaN;
        }
        g = Vec::LinSpaced(x.size(), 1.0, 4.0).cwiseProduct(x);
        return 0.5 * x.dot(g);
    };
    FunctionNLP problem(fn, Vec::Ones(4));
    LBFGSB solver(&problem, 5, false);
    CaptureStdout();
    const SolverStatus status = solver.solve();
    const std::string out = GetCapturedStdout();
    EXPECT_EQ(status, kNotConverged);
    const auto first = out.find("refresh() called\n");
    // Must stop the test on failure: npos + 1 wraps to 0, and the search below would then scan
    // from the beginning.
    ASSERT_NE(first, std::string::npos) << out;
    // Exactly one refresh is allowed. The repeated iteration fails with an empty memory, where
    // another refresh could change nothing, so the solve ends instead of looping.
    EXPECT_EQ(out.find("refresh() called\n", first + 1), std::string::npos) << out;
    EXPECT_EQ(solver.stopReason, StopReason::kLineSearchFailed);
    EXPECT_EQ(solver.S.cols(), 0);
    // Each refresh takes back one evaluation from the count.
    EXPECT_EQ(static_cast<int>(solver.nfev), problem.evaluations - 1);
}

TEST(LineSearch, DirectionWithoutDescentFails) {
    FunctionNLP problem(rosenbrock, rosenbrockStart(2));
    LBFGSB solver(&problem, 5, false);
    // Sets up f and g as a solve would have done. The call goes straight to the function, so the
    // problem's counter stays at 0 for the check below.
    solver.f = rosenbrock(solver.x, solver.g);
    double stp = 0.0;
    CaptureStderr();
    // The slope is computed from g and the direction before a trial point is evaluated. A slope
    // that is not negative returns 4 at once.
    EXPECT_EQ(solver.lineSearch(Vec::Zero(2), 1, stp), 4);
    // 0 * g with g < 0 sums to -0.
    EXPECT_EQ(GetCapturedStderr(), "ascent direction in projection gd = -0\n");
    EXPECT_EQ(problem.evaluations, 0);
}

// A unit step that would cross a bound after iteration 1 makes the step
// search reject its inputs (stp > stpmax).  The solve must survive it as a
// failed line search instead of ending the process.
TEST(LineSearch, RejectedStepSearchInputsCountAsFailure) {
    const auto fn = [](const Vec& x, Vec& g) { g.setConstant(1, -1.0); return -x[0]; };
    // From x = 0.5 the direction +1 reaches the upper bound at step 0.5, so stpmax is 0.5 while
    // the full trial step of iteration 2 is 1.
    FunctionNLP problem(fn, Vec::Constant(1, 0.5), Vec::Constant(1, 0.0), Vec::Constant(1, 1.0));
    LBFGSB solver(&problem, 5, false);
    solver.f = fn(solver.x, solver.g);
    double stp = 0.0;
    CaptureStderr();
    const int result = solver.lineSearch(Vec::Constant(1, 1.0), 2, stp);
    EXPECT_EQ(GetCapturedStderr(), "ERROR: STP > STPMAX\n");
    EXPECT_EQ(result, 4);
    EXPECT_EQ(problem.evaluations, 0);
}

// The first trial of a solve is scaled to unit length unless every variable
// is boxed; later searches try the full quasi-Newton step.
TEST(LineSearch, InitialTrialStep) {
    // The expected member is a step length, so the first trial must lie expected * |d| from the
    // start: 0.2 * 5 = 1 for the scaled step and 1 * 5 = 5 for the full one. The finite bounds are
    // at distance 100 and shorten neither step; they matter here by deciding whether the problem
    // is boxed.
    struct Case { const char* label; Vec lb, ub; std::size_t iter; double expected; };
    const Vec d = (Vec(2) << -3.0, -4.0).finished();  // |d| = 5
    const Case cases[] = {
        {"unconstrained first", Vec::Constant(2, -kInf), Vec::Constant(2, kInf), 1, 0.2},
        {"one-sided first", Vec::Constant(2, -100.0), Vec::Constant(2, kInf), 1, 0.2},
        {"boxed first", Vec::Constant(2, -100.0), Vec::Constant(2, 100.0), 1, 1.0},
        {"unconstrained later", Vec::Constant(2, -kInf), Vec::Constant(2, kInf), 2, 1.0},
    };
    for (const Case& tc : cases) {
        const Vec x0 = (Vec(2) << 0.6, 0.8).finished();
        Vec firstTrial;
        const auto fn = [&](const Vec& x, Vec& g) {
            if (firstTrial.size() == 0) firstTrial = x;
            g = x;
            return 0.5 * x.squaredNorm();
        };
        FunctionNLP problem(fn, x0, tc.lb, tc.ub);
        LBFGSB solver(&problem, 5, false);
        solver.f = 0.5 * x0.squaredNorm();
        // The gradient of half the squared norm is the point itself. With d it gives a slope of
        // 0.6 * -3 + 0.8 * -4 = -5, a descent direction, so the search does get as far as a trial.
        solver.g = x0;
        double stp = 0.0;
        CaptureStderr();
        solver.lineSearch(d, tc.iter, stp);
        GetCapturedStderr();
        ASSERT_EQ(firstTrial.size(), 2) << tc.label;
        // Compares within a few units in the last place, because the subtraction and the norm both
        // round.
        EXPECT_DOUBLE_EQ((firstTrial - x0).norm(), tc.expected * d.norm()) << tc.label;
    }
}

// ---------------------------------------------------------------------------
// Concurrency: solvers share no state.

struct SolveRecord {
    Vec x;
    double f;
    std::size_t iter, nfev;
};

// Solves a Rosenbrock function moved by shift in each coordinate. The start moves along with it,
// so the solves differ in dimension and in rounding but begin at the same relative position.
SolveRecord solveRosenbrock(Eigen::Index n, double shift) {
    const auto fn = [shift](const Vec& x, Vec& g) {
        const Vec xs = x.array() - shift;
        // A constant shift has derivative 1, so the gradient at xs is also the gradient with
        // respect to x.
        return rosenbrock(xs, g);
    };
    FunctionNLP problem(fn, rosenbrockStart(n).array() + shift);
    LBFGSB solver(&problem, 7, false);
    solver.solve();
    // The record holds its own copies, as the solver and the problem end with this function.
    return {solver.x, solver.f, solver.iter, solver.nfev};
}

// Sequential solves provide the reference, then two threads repeat them at the same time. State
// shared between solvers would show up as differing iterates or counts.
TEST(Concurrency, TwoThreadsGiveTheSequentialResults) {
    constexpr int kSolves = 12;
    std::vector<SolveRecord> expected[2];
    for (int t = 0; t < 2; ++t)
        for (int k = 0; k < kSolves; ++k) expected[t].push_back(solveRosenbrock(40 + 2 * k, t + 0.1 * k));

    std::vector<SolveRecord> got[2];
    std::thread workers[2];
    // Each worker appends to its own got[t], so no lock is needed. The index t is captured by
    // value because the loop changes it while the thread may still be starting.
    for (int t = 0; t < 2; ++t)
        workers[t] = std::thread([&, t] {
            for (int k = 0; k < kSolves; ++k) got[t].push_back(solveRosenbrock(40 + 2 * k, t + 0.1 * k));
        });
    // Joining makes the results visible to this thread, and it must happen before the vectors go
    // out of scope. Destroying a thread that is still joinable calls std::terminate.
    for (auto& w : workers) w.join();

    for (int t = 0; t < 2; ++t)
        for (int k = 0; k < kSolves; ++k) {
            // Exact equality, without tolerance: the same operations in the same order must give
            // the same doubles whatever the other thread does.
            EXPECT_EQ(got[t][k].x, expected[t][k].x) << "thread " << t << " solve " << k;
            EXPECT_EQ(got[t][k].iter, expected[t][k].iter);
            EXPECT_EQ(got[t][k].nfev, expected[t][k].nfev);
        }
}

// ---------------------------------------------------------------------------
// Reverse communication: begin() and resume() with the caller evaluating.

struct AskTellCase {
    const char* label;
    // A factory, not a problem, because a case is run twice and needs a fresh evaluation counter
    // and fresh captured state for each run.
    std::function<std::unique_ptr<FunctionNLP>()> make;
};

// Everything a solve leaves that a caller reads.
struct Outcome {
    SolverStatus status;
    Vec x, g, pg;
    double f;
    std::size_t iter, nfev;
    StopReason reason;
    bool operator==(const Outcome& o) const {
        // The scalar f is wrapped in a one-element vector so that it follows the same NaN rule as
        // the vectors.
        return status == o.status && same(x, o.x) && same(g, o.g) && same(pg, o.pg) &&
               same(Vec::Constant(1, f), Vec::Constant(1, o.f)) && iter == o.iter &&
               nfev == o.nfev && reason == o.reason;
    }
    // Equal entries, NaN matching NaN.
    static bool same(const Vec& a, const Vec& b) {
        // The size test comes first and short-circuits, since Eigen's elementwise comparison
        // requires equal sizes. Two empty vectors count as equal.
        return a.size() == b.size() &&
               (a.array() == b.array() || (a.array().isNaN() && b.array().isNaN())).all();
    }
};

// The status is a parameter because the two ways of running a solve obtain it differently: one
// from the return value of solve(), the other from status().
Outcome outcomeOf(const LBFGSB& s, SolverStatus status) {
    return {status, s.x, s.g, s.pg, s.f, s.iter, s.nfev, s.stopReason};
}

// The order of this list matters: the closing checks of the interleaving test address the cases by
// index 3, 4 and 5.
std::vector<AskTellCase> askTellCases() {
    const auto nanBeyond = [](const Vec& x, Vec& g) {
        // Rosenbrock, NaN beyond x0 > 1.05: the line search zooms back.
        const double f = rosenbrock(x, g);
        if (x[0] > 1.05) g.setConstant(kNaN);
        return x[0] > 1.05 ? kNaN : f;
    };
    return {
        {"Rosenbrock", [] { return std::make_unique<FunctionNLP>(rosenbrock, rosenbrockStart(2)); }},
        {"BoundedRosenbrock10",
         [] {
             // The upper bound 0.7 excludes the free minimiser at all ones, so bounds are active
             // at the solution.
             return std::make_unique<FunctionNLP>(rosenbrock, rosenbrockStart(10),
                                                  Vec::Constant(10, -2.0), Vec::Constant(10, 0.7));
         }},
        {"ZoomsBack",
         [nanBeyond] { return std::make_unique<FunctionNLP>(nanBeyond, rosenbrockStart(2)); }},
        {"RefreshesThenFails",
         [] {
             // The counter is shared so that copies of the callable keep one count, as
             // std::function may copy it. Creating it inside the factory starts a new problem at
             // zero.
             auto calls = std::make_shared<int>(0);
             const auto fn = [calls](const Vec& x, Vec& g) {
                 if (++*calls > 4) {
                     g.setConstant(x.size(), kNaN);
                     return kNaN;
                 }
                 g = Vec::LinSpaced(x.size(), 1.0, 4.0).cwiseProduct(x);
                 return 0.5 * x.dot(g);
             };
             return std::make_unique<FunctionNLP>(fn, Vec::Ones(4));
         }},
        {"InconsistentBounds",
         [] {
             // Lower bounds of 1 above upper bounds of 0: this case finishes in begin() and does
             // not request an evaluation.
             return std::make_unique<FunctionNLP>(rosenbrock, rosenbrockStart(2), Vec::Ones(2),
                                                  Vec::Zero(2));
         }},
        {"StoppedByCallback",
         [] {
             auto p = std::make_unique<FunctionNLP>(rosenbrock, rosenbrockStart(2));
             p->stop = [](const Vec& x) { return x[0] > 0.0; };
             return p;
         }},
    };
}

// Several solves driven side by side by one caller, one evaluation each per
// round, end exactly as each one's solve() alone: the whole state of a solve
// lives in its solver object.
TEST(ReverseCommunication, InterleavedSolvesEqualSolveAlone) {
    const auto cases = askTellCases();
    std::vector<Outcome> alone;
    std::vector<int> evaluationsAlone;
    CaptureStdout();
    CaptureStderr();
    for (const auto& c : cases) {
        auto problem = c.make();
        LBFGSB solver(problem.get(), 5, false);
        const SolverStatus status = solver.solve();
        alone.push_back(outcomeOf(solver, status));
        evaluationsAlone.push_back(problem->evaluations);
    }

    // The solvers keep raw pointers to the problems. Heap allocation keeps those addresses valid
    // while the vector grows, and declaring problems before solvers means they are destroyed after
    // them.
    std::vector<std::unique_ptr<FunctionNLP>> problems;
    std::vector<std::unique_ptr<LBFGSB>> solvers;
    std::vector<LBFGSB::Step> steps;
    for (const auto& c : cases) {
        problems.push_back(c.make());
        solvers.push_back(std::make_unique<LBFGSB>(problems.back().get(), 5, false));
        steps.push_back(solvers.back()->begin());
    }
    // A round that resumes at least one solver leads to another round. The loop ends after a pass
    // in which no solver was waiting for an evaluation.
    for (bool pending = true; pending;) {
        pending = false;
        for (std::size_t k = 0; k < cases.size(); ++k) {
            // Finished solves must be skipped, because resume() throws when no request is pending.
            if (steps[k] != LBFGSB::Step::kEvaluate) continue;
            LBFGSB& s = *solvers[k];
            // The value and gradient are written straight into the solver's storage, and this must
            // be done before resume() reads them. Going through the problem also advances its
            // counter, which is compared with the solo run below.
            problems[k]->objectiveAndGradient(s.requestedPoint(), s.requestedValue(),
                                              s.requestedGradient());
            steps[k] = s.resume();
            pending = true;
        }
    }
    GetCapturedStderr();
    GetCapturedStdout();

    for (std::size_t k = 0; k < cases.size(); ++k) {
        SCOPED_TRACE(cases[k].label);
        EXPECT_TRUE(outcomeOf(*solvers[k], solvers[k]->status()) == alone[k]);
        EXPECT_EQ(problems[k]->evaluations, evaluationsAlone[k]);
    }
    // The cases reach the paths they are named for.
    EXPECT_EQ(alone[3].reason, StopReason::kLineSearchFailed);
    EXPECT_EQ(alone[4].status, kInfeasible);
    EXPECT_EQ(alone[5].status, kStoppedByCallback);
}

// resume() is legal only between a request for an evaluation and its answer. Both ways of being
// outside that window are tried: before a solve has begun and after it has ended.
TEST(ReverseCommunication, ResumeWithoutAPendingRequestIsAnError) {
    FunctionNLP problem(rosenbrock, rosenbrockStart(2));
    LBFGSB solver(&problem, 5, false);
    EXPECT_THROW(solver.resume(), std::logic_error);
    solver.solve();
    EXPECT_THROW(solver.resume(), std::logic_error);  // the solve has finished
}

}  // namespace
}  // namespace orvo::test
