// Tests of the augmented Lagrangian solver
//
//     x_k = argmin_{lb <= x <= ub} f + (rho/2) ||w||^2,   y_{k+1} = rho w(x_k),
//
// first the decisions of the outer loop, each on a small problem built to
// reach it (convergence and multiplier signs, the restart with a larger rho,
// the infeasibility stop, the multiplier clamp, the iteration limit, no outer
// iteration at all, invalid numbers of correction pairs, options), then whole
// solves of test problems of Hock & Schittkowski (1981), "Test Examples for
// Nonlinear Programming Codes", Lecture Notes in Economics and Mathematical
// Systems 187, against their published solutions with a check of the KKT
// conditions.
#include "AugmentedLagrangian.hpp"

#include <gtest/gtest.h>

#include <memory>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "ConstrainedProblems.hpp"
#include "OutputRecorder.hpp"
#include "LBFGSB.hpp"
#include "TestProblems.hpp"

namespace orvo {
namespace {

using test::ConstrainedNLP;
using test::ProblemDefinition;
using test::kInf;
using test::Mat;
using test::shiftedSquare;
using test::vec;
using test::Vec;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

// ---------------------------------------------------------------------------
// Convergence and the signs of the multipliers.

struct SignCase {
    std::string name;
    double target, cl, cu;
    double xStar;
    double yStar;  // -f'(x*): grad f + y grad c = 0 with grad c = 1
};

std::ostream& operator<<(std::ostream& os, const SignCase& k) { return os << k.name; }

class MultiplierSign : public testing::TestWithParam<SignCase> {};

TEST_P(MultiplierSign, ConvergesWithTheMultiplierOfTheActiveLimit) {
    // With viol < 1e-9 and inner solves to 1e-10 the point and y = rho w
    // are accurate far beyond kSolutionTol.
    constexpr double kConstraintsTol = 1e-9;
    constexpr double kPgtol = 1e-10;
    constexpr double kSolutionTol = 1e-6;

    const SignCase& k = GetParam();
    ConstrainedNLP problem(shiftedSquare(k.target, k.cl, k.cu, 0.0));
    AugmentedLagrangian solver(&problem, 5, false);
    solver.setOption("constraintsTol", kConstraintsTol);
    solver.setOption("pgtol", kPgtol);

    EXPECT_EQ(solver.solve(), kConverged);
    EXPECT_NEAR(solver.x[0], k.xStar, kSolutionTol);
    EXPECT_NEAR(solver.y[0], k.yStar, kSolutionTol);
    EXPECT_LE(solver.complementarity, 0.0);
    EXPECT_GT(solver.complementarity, -kConstraintsTol);
    EXPECT_NEAR(solver.f, (k.xStar - k.target) * (k.xStar - k.target), kSolutionTol);
}

INSTANTIATE_TEST_SUITE_P(
    AugmentedLagrangian, MultiplierSign,
    testing::Values(
        SignCase{"ActiveUpperLimit", 2.0, -kInf, 1.0, 1.0, 2.0},
        SignCase{"ActiveLowerLimit", -2.0, -1.0, kInf, -1.0, -2.0},
        SignCase{"TwoSidedAtUpper", 3.0, -1.0, 1.0, 1.0, 4.0},
        SignCase{"TwoSidedAtLower", -3.0, -1.0, 1.0, -1.0, -4.0},
        SignCase{"EqualityPulledUp", 2.0, 0.5, 0.5, 0.5, 3.0},
        SignCase{"EqualityPulledDown", -2.0, 0.5, 0.5, 0.5, -5.0},
        SignCase{"InactiveLimit", 0.5, -kInf, 1.0, 0.5, 0.0}),
    [](const testing::TestParamInfo<SignCase>& info) { return info.param.name; });

// An equality constraint has no sign condition on its multiplier.  min
// (x + 2)^2 subject to x = 0.5 has y* = -5; a start multiplier just beyond it
// leaves the first inner minimiser x = (-3.5 - y0) / 3 = 0.5 + 5e-5 on the far
// side of the limit, inside the default constraintsTol (1e-4), with
// (c - cl) y = 5e-5 * -5.0001 = -2.5e-4.  Counted as an inequality that
// product would block convergence; for an equality it must not.
TEST(AugmentedLagrangian, EqualityMultiplierHasNoComplementarityCondition) {
    ProblemDefinition s = shiftedSquare(-2.0, 0.5, 0.5, 0.0);
    s.y0 = vec({-5.00015});
    ConstrainedNLP problem(s);
    AugmentedLagrangian solver(&problem, 5, false);

    EXPECT_EQ(solver.solve(), kConverged);
    EXPECT_EQ(solver.outerIter, 0u);
    EXPECT_EQ(solver.complementarity, 0.0);
    // The inner solve stops at |L'| < 1e-8 (default pgtol) with L'' = 3.
    constexpr double kInnerTol = 1e-8;
    EXPECT_NEAR(solver.x[0], 0.50005, kInnerTol);
}

// ---------------------------------------------------------------------------
// An inner status other than 0 and 1 (with a violation too small for a
// restart) ends the loop at once, before any multiplier update.

struct InnerStopCase {
    std::string name;
    SolverStatus expected;
    test::ObjectiveFn objective;
    std::function<bool(const Vec&)> stop;  // empty: never stops
};

std::ostream& operator<<(std::ostream& os, const InnerStopCase& k) { return os << k.name; }

class InnerStop : public testing::TestWithParam<InnerStopCase> {};

TEST_P(InnerStop, EndsTheOuterLoopWithTheInnerStatus) {
    // min f subject to x2 = 0 on two variables, start multiplier 0.25; x2
    // starts where the shifted constraint x2 + 0.25 is 0.
    const InnerStopCase& k = GetParam();
    ProblemDefinition s;
    s.objective = k.objective;
    s.constraints = [](const Vec& x, Vec& c) { c = vec({x[1]}); };
    s.jacobianTranspose = [](const Vec&, const Vec& v, Vec& r) { r = vec({0.0, v[0]}); };
    s.x0 = vec({1.0, -0.25});
    s.cl = s.cu = vec({0.0});
    s.y0 = vec({0.25});
    ConstrainedNLP problem(s);
    problem.stop = k.stop;
    AugmentedLagrangian solver(&problem, 5, false);

    CaptureStdout();
    const SolverStatus status = solver.solve();
    GetCapturedStdout();

    EXPECT_EQ(status, k.expected);
    EXPECT_EQ(solver.outerIter, 0u);
    EXPECT_EQ(solver.y, vec({0.25}));
}

double sumOfSquares(const Vec& x, Vec& g) {
    g = 2.0 * x;
    return x.squaredNorm();
}

// Unbounded below along x1 alone: x2 stays at -0.25, a violation far below
// the restart threshold.
double unboundedInX1(const Vec& x, Vec& g) {
    g = vec({-1.0, 0.0});
    return -x[0];
}

double notANumber(const Vec& x, Vec& g) {
    g = 2.0 * x;
    return std::numeric_limits<double>::quiet_NaN();
}

INSTANTIATE_TEST_SUITE_P(
    AugmentedLagrangian, InnerStop,
    testing::Values(InnerStopCase{"Unbounded", kUnbounded, unboundedInX1, {}},
                    InnerStopCase{"StoppedByCallback", kStoppedByCallback, sumOfSquares,
                                  [](const Vec&) { return true; }},
                    InnerStopCase{"NonFiniteStart", kNonFiniteStart, notANumber, {}}),
    [](const testing::TestParamInfo<InnerStopCase>& info) { return info.param.name; });

// ---------------------------------------------------------------------------
// The inner solves of test::concaveOnEquality run away for rho = 1 and
// rho = 2: the solver must restart twice before rho = 4 makes the problem
// convex.
TEST(AugmentedLagrangian, RestartsWithLargerRhoWhenTheInnerSolveRunsAway) {
    std::vector<double> evaluated;
    ConstrainedNLP problem(test::concaveOnEquality(&evaluated));
    AugmentedLagrangian solver(&problem, 5, false);

    CaptureStdout();
    const SolverStatus status = solver.solve();
    const std::string out = GetCapturedStdout();

    const std::string message = "rho was most likely too small\n";
    std::size_t restarts = 0;
    for (auto at = out.find(message); at != std::string::npos; at = out.find(message, at + 1))
        ++restarts;
    EXPECT_EQ(restarts, 2u) << out;
    // The solver read the start point once at construction and once per
    // restart; a restart still counts as an outer iteration.
    EXPECT_EQ(problem.startingPointCalls, 3);
    // ... and each of the three inner solves began there (x0 = 1), not
    // where the previous one ran off to.
    EXPECT_EQ(std::count(evaluated.begin(), evaluated.end(), 1.0), 3);
    EXPECT_EQ(solver.outerIter, 2u);
    EXPECT_EQ(status, kConverged);
    EXPECT_NEAR(solver.x[0], 0.0, solver.constraintsTol);
}

// min (x + 2)^2 subject to x >= -1.  The inner minimisers are exact
// piecewise-quadratic minima, so the progress measure
// max(|V|, -y/rho) can be followed by hand:
//   k  rho  x         y = rho w   V        measure   > half the previous?
//   0  1    -5/3      -2/3        -2/3     2/3       (first)
//   1  1    -13/9     -10/9       -4/9     10/9      yes: rho -> 2
//   2  2    -11/9     -14/9       -2/9     7/9       yes (ratio 0.70): rho -> 4
//   3  4    -29/27    -50/27      -2/27    25/54     yes (ratio 0.60): rho -> 8
// At an active lower limit the term -y/rho (not the violation) keeps the
// measure from halving, so rho doubles at every update.
TEST(AugmentedLagrangian, RhoDoublesWhileTheProgressMeasureDoesNotHalve) {
    ConstrainedNLP problem(shiftedSquare(-2.0, -1.0, kInf, 0.0));
    AugmentedLagrangian solver(&problem, 5, true);
    solver.setOption("maxiter", 5);
    // Inner minimisers accurate far beyond the smallest margin of the table
    // (ratio 0.60 against 0.5).
    constexpr double kPgtol = 1e-10;
    solver.setOption("pgtol", kPgtol);

    CaptureStdout();
    solver.solve();
    const std::string out = GetCapturedStdout();

    std::vector<std::string> rhos;
    const std::string key = "\nrho = ";
    for (auto at = out.find(key); at != std::string::npos; at = out.find(key, at + 1)) {
        const auto begin = at + key.size();
        rhos.push_back(out.substr(begin, out.find('\n', begin) - begin));
    }
    EXPECT_EQ(rhos, (std::vector<std::string>{"1", "1", "2", "4", "8"})) << out;
}

// ---------------------------------------------------------------------------
// Problems without a feasible point: the violation never halves, rho doubles
// at every update, and after 21 such updates the solver gives up.

struct InfeasibleCase {
    std::string name;
    std::function<ProblemDefinition()> make;
};

std::ostream& operator<<(std::ostream& os, const InfeasibleCase& k) { return os << k.name; }

ProblemDefinition incompatibleEqualities() {
    ProblemDefinition s;
    s.objective = [](const Vec& x, Vec& g) {
        g = vec({0.0});
        return 0.0 * x[0];
    };
    s.constraints = [](const Vec& x, Vec& c) { c = vec({x[0], x[0]}); };
    s.jacobianTranspose = [](const Vec&, const Vec& v, Vec& r) { r = vec({v[0] + v[1]}); };
    s.x0 = vec({0.3});
    s.cl = vec({0.0, 1.0});
    s.cu = vec({0.0, 1.0});
    return s;
}

ProblemDefinition squareBelowMinusOne() {
    ProblemDefinition s;
    s.objective = [](const Vec& x, Vec& g) {
        g = vec({2.0 * x[0]});
        return x[0] * x[0];
    };
    s.constraints = [](const Vec& x, Vec& c) { c = vec({x[0] * x[0]}); };
    s.jacobianTranspose = [](const Vec& x, const Vec& v, Vec& r) { r = vec({2.0 * x[0] * v[0]}); };
    s.x0 = vec({0.7});
    s.cl = vec({-kInf});
    s.cu = vec({-1.0});
    return s;
}

class Infeasible : public testing::TestWithParam<InfeasibleCase> {};

TEST_P(Infeasible, StopsWithStatusThree) {
    ConstrainedNLP problem(GetParam().make());
    AugmentedLagrangian solver(&problem, 5, true);

    CaptureStdout();
    const SolverStatus status = solver.solve();
    const std::string out = GetCapturedStdout();

    EXPECT_EQ(status, kInfeasible);
    EXPECT_NE(out.find("Problem seems infeasible.\n"), std::string::npos);
    // Iteration 0 sets the reference measure; iterations 1 to 21 fail to
    // halve it, and the stop comes inside iteration 21, before it is counted.
    EXPECT_EQ(solver.outerIter, 21u);
}

// Reaching the outer iteration limit with the constraints unmet is no
// convergence, however well the last inner run converged.
TEST_P(Infeasible, OuterIterationLimitIsNoConvergence) {
    ConstrainedNLP problem(GetParam().make());
    AugmentedLagrangian solver(&problem, 5, false);
    solver.setOption("maxiter", 3);

    EXPECT_EQ(solver.solve(), kNotConverged);
    EXPECT_EQ(solver.outerIter, 3u);
    EXPECT_EQ(solver.stopReason, StopReason::kOuterIterationLimit);
    // No point violates the constraints by less than 0.5 (x = 0 and x = 1)
    // or 1 (x^2 <= -1).
    const Vec c = problem.constraints(solver.x);
    const Vec violation =
        (c - problem.definition().cu).cwiseMax(0.0) + (c - problem.definition().cl).cwiseMin(0.0);
    EXPECT_GT(violation.lpNorm<Eigen::Infinity>(), 0.49);
}

INSTANTIATE_TEST_SUITE_P(
    AugmentedLagrangian, Infeasible,
    testing::Values(InfeasibleCase{"XEqualsZeroAndOne", incompatibleEqualities},
                    InfeasibleCase{"SquareBelowMinusOne", squareBelowMinusOne}),
    [](const testing::TestParamInfo<InfeasibleCase>& info) { return info.param.name; });

// ---------------------------------------------------------------------------
// A start multiplier of +-1e30 on x in [0, 1] drives x to the far bound and
// makes rho w about +-1e30; the update clamps it to +-1e20.

struct ClampCase {
    std::string name;
    double y0, cl, cu;
    double expectedY;
};

std::ostream& operator<<(std::ostream& os, const ClampCase& k) { return os << k.name; }

class MultiplierClamp : public testing::TestWithParam<ClampCase> {};

TEST_P(MultiplierClamp, ClampsHugeMultipliers) {
    const ClampCase& k = GetParam();
    ProblemDefinition s = shiftedSquare(0.5, k.cl, k.cu, 0.5);
    s.lb = vec({0.0});
    s.ub = vec({1.0});
    s.y0 = vec({k.y0});
    ConstrainedNLP problem(s);
    AugmentedLagrangian solver(&problem, 5, false);
    solver.setOption("maxiter", 1);

    solver.solve();
    EXPECT_EQ(solver.y[0], k.expectedY);
    // The point sits at the bound 1 away from the limit the multiplier
    // belongs to: complementarity 1 * -1e20.
    EXPECT_EQ(solver.complementarity, -1e20);
}

INSTANTIATE_TEST_SUITE_P(
    AugmentedLagrangian, MultiplierClamp,
    testing::Values(ClampCase{"Positive", 1e30, -kInf, 1.0, 1e20},
                    ClampCase{"Negative", -1e30, 0.0, kInf, -1e20}),
    [](const testing::TestParamInfo<ClampCase>& info) { return info.param.name; });

// ---------------------------------------------------------------------------

TEST(AugmentedLagrangian, NoOuterIterationReportsTheStartingPoint) {
    ConstrainedNLP problem(shiftedSquare(2.0, -kInf, 1.0, 0.25));
    AugmentedLagrangian solver(&problem, 5, false);
    solver.setOption("maxiter", 0);

    EXPECT_EQ(solver.solve(), kNotConverged);  // nothing was solved
    EXPECT_EQ(solver.outerIter, 0u);
    EXPECT_EQ(solver.stopReason, StopReason::kOuterIterationLimit);
    EXPECT_EQ(solver.totalNfev, 0u);
    EXPECT_EQ(solver.x, vec({0.25}));
    EXPECT_EQ(solver.f, (0.25 - 2.0) * (0.25 - 2.0));
    EXPECT_EQ(problem.objectiveCalls, 1);  // the final evaluation only
    EXPECT_TRUE(solver.pg.array().isNaN().all());  // no inner solve, no gradient
}

// The objective evaluated once more at the end, without the penalty, may fail
// there alone (a user function that raises leaves NaN): the solve must not
// report convergence beside a NaN objective.  Each problem is solved once to
// count its evaluations, then again with the last of them failing.
TEST(AugmentedLagrangian, FailedFinalEvaluationIsNoConvergence) {
    ProblemDefinition noVariables;  // n = 0 and a constraint that holds
    noVariables.x0 = Vec(0);
    noVariables.objective = [](const Vec&, Vec& g) {
        g = Vec(0);
        return 1.0;
    };
    noVariables.constraints = [](const Vec&, Vec& c) { c = vec({1.0}); };
    noVariables.jacobianTranspose = [](const Vec&, const Vec&, Vec& r) { r = Vec(0); };
    noVariables.cl = vec({0.0});
    noVariables.cu = vec({kInf});

    for (const ProblemDefinition& s : {noVariables, shiftedSquare(2.0, -kInf, 1.0, 0.25)}) {
        SCOPED_TRACE(s.x0.size());
        ConstrainedNLP counted(s);
        AugmentedLagrangian first(&counted, 5, false);
        ASSERT_EQ(first.solve(), kConverged);
        ASSERT_TRUE(std::isfinite(first.f));

        ProblemDefinition failing = s;
        int calls = 0;
        failing.objective = [&calls, last = counted.objectiveCalls, objective = s.objective](
                                const Vec& x, Vec& g) {
            const double f = objective(x, g);
            return ++calls == last ? std::numeric_limits<double>::quiet_NaN() : f;
        };
        ConstrainedNLP problem(failing);
        AugmentedLagrangian solver(&problem, 5, false);
        CaptureStdout();
        const SolverStatus status = solver.solve();
        const std::string printed = GetCapturedStdout();

        EXPECT_EQ(calls, counted.objectiveCalls);
        EXPECT_EQ(status, kNonFiniteStart);
        EXPECT_EQ(solver.stopReason, StopReason::kFinalEvaluation);
        EXPECT_TRUE(std::isnan(solver.f));
        EXPECT_EQ(solver.x, first.x);  // the point itself is the solve's
        EXPECT_NE(printed.find("final point"), std::string::npos) << printed;
    }
}

// A last inner run that ends without convergence gives its reason to the
// whole solve, and g is the objective's own gradient at x (without the
// penalty), from the final evaluation.
TEST(AugmentedLagrangian, LastInnerRunsLimitIsTheReason) {
    // Feasible at the start (x2 = 0), objective finite there only: the inner
    // line search fails at once, the constraints hold, and the loop ends.
    ProblemDefinition s;
    s.x0 = vec({1.0, 0.0});
    s.objective = [x0 = s.x0](const Vec& x, Vec& g) {
        g = vec({2.0 * x[0], 1.0});
        return x == x0 ? x[0] * x[0] + x[1] : std::numeric_limits<double>::quiet_NaN();
    };
    s.constraints = [](const Vec& x, Vec& c) { c = vec({x[1]}); };
    s.jacobianTranspose = [](const Vec&, const Vec& v, Vec& r) { r = vec({0.0, v[0]}); };
    s.cl = s.cu = vec({0.0});
    ConstrainedNLP problem(s);
    AugmentedLagrangian solver(&problem, 5, false);

    CaptureStdout();
    const SolverStatus status = solver.solve();
    GetCapturedStdout();

    EXPECT_EQ(status, kNotConverged);
    EXPECT_EQ(solver.stopReason, StopReason::kLineSearchFailed);
    EXPECT_EQ(solver.x, s.x0);
    EXPECT_EQ(solver.g, vec({2.0, 1.0}));
}

// Without general constraints the outer loop adds nothing: one inner solve,
// identical to L-BFGS-B on the problem itself, and convergence at once.
TEST(AugmentedLagrangian, WithoutConstraintsIsOneInnerSolve) {
    const Vec x0 = test::rosenbrockStart(6);
    const Vec lb = Vec::Constant(6, -2.0), ub = Vec::Constant(6, 0.8);
    test::FunctionNLP direct(test::rosenbrock, x0, lb, ub);
    LBFGSB reference(&direct, 5, false);
    const SolverStatus expected = reference.solve();

    test::FunctionNLP wrapped(test::rosenbrock, x0, lb, ub);
    AugmentedLagrangian solver(&wrapped, 5, false);
    EXPECT_EQ(solver.solve(), expected);
    EXPECT_EQ(solver.outerIter, 0u);
    EXPECT_EQ(solver.complementarity, 0.0);
    EXPECT_EQ(solver.x, reference.x);
    EXPECT_EQ(solver.pg, reference.pg);
    EXPECT_EQ(solver.f, reference.f);
    EXPECT_EQ(solver.totalNfev, reference.nfev);
    EXPECT_EQ(solver.totalIter, reference.iter);
}

// A second solve starts from the start point and the start multipliers
// again, also when the problem provides none (then from y = 0).
TEST(AugmentedLagrangian, SecondSolveRepeatsTheFirst) {
    ConstrainedNLP problem(shiftedSquare(2.0, -kInf, 1.0, 0.0));
    AugmentedLagrangian solver(&problem, 5, false);
    solver.setOption("maxiter", 2);
    solver.solve();
    const Vec x = solver.x, y = solver.y;
    const std::uint32_t nfev = solver.totalNfev;

    solver.solve();
    EXPECT_EQ(solver.x, x);
    EXPECT_EQ(solver.y, y);
    EXPECT_EQ(solver.totalNfev, nfev);
}

TEST(AugmentedLagrangian, VerboseOutputShowsIterationRhoAndVectors) {
    ProblemDefinition s = incompatibleEqualities();
    s.y0 = vec({1.0, -2.5});
    ConstrainedNLP problem(s);
    AugmentedLagrangian solver(&problem, 5, true);
    solver.setOption("maxiter", 1);

    CaptureStdout();
    solver.solve();
    const std::string out = GetCapturedStdout();

    EXPECT_EQ(out.rfind("\niteration 0\nrho = 1\n", 0), 0u) << out;
    EXPECT_NE(out.find("problem solved with 0\n"), std::string::npos) << out;
    // Eigen's column format: one entry per line, right-aligned to the widest.
    EXPECT_NE(out.find("y was    1\n-2.5\nx = "), std::string::npos) << out;
}

// ---------------------------------------------------------------------------

struct PairsCase {
    std::string name;
    std::int64_t numCorr;
};

std::ostream& operator<<(std::ostream& os, const PairsCase& k) { return os << k.name; }

class CorrectionPairs : public testing::TestWithParam<PairsCase> {};

TEST_P(CorrectionPairs, OutsideOneTo2To31Minus1IsRejected) {
    ConstrainedNLP problem(shiftedSquare(2.0, -kInf, 1.0, 0.0));
    EXPECT_THROW(AugmentedLagrangian(&problem, GetParam().numCorr, false), std::invalid_argument);
}

INSTANTIATE_TEST_SUITE_P(
    AugmentedLagrangian, CorrectionPairs,
    testing::Values(PairsCase{"Zero", 0}, PairsCase{"MinusOne", -1},
                    PairsCase{"Smallest64Bit", std::numeric_limits<std::int64_t>::min()},
                    PairsCase{"TwoTo31", std::int64_t{1} << 31},
                    // -1 widened from 32 bits without sign.
                    PairsCase{"MinusOneWidenedUnsigned", std::int64_t{4294967295}}),
    [](const testing::TestParamInfo<PairsCase>& info) { return info.param.name; });

TEST(AugmentedLagrangian, OneCorrectionPairSolves) {
    ConstrainedNLP problem(shiftedSquare(2.0, -kInf, 1.0, 0.0));
    AugmentedLagrangian solver(&problem, 1, false);
    EXPECT_EQ(solver.solve(), kConverged);
    // The default constraintsTol bounds the violation x - 1.
    EXPECT_NEAR(solver.x[0], 1.0, solver.constraintsTol);
}

TEST(AugmentedLagrangian, SetOption) {
    ConstrainedNLP problem(shiftedSquare(2.0, -kInf, 1.0, 0.0));
    AugmentedLagrangian solver(&problem, 5, false);

    EXPECT_TRUE(solver.setOption("PGTOL", 1e-7));
    EXPECT_TRUE(solver.setOption("Factr", 1e7));
    EXPECT_TRUE(solver.setOption("constraintsTol", 1e-6));
    EXPECT_TRUE(solver.setOption("Verbose", std::nan("")));
    EXPECT_EQ(solver.inner.pgtol, 1e-7);
    EXPECT_EQ(solver.inner.tolFun, 1e7 * 2.220446049250313e-16);
    EXPECT_EQ(solver.constraintsTol, 1e-6);
    EXPECT_TRUE(solver.verbose);

    EXPECT_TRUE(solver.setOption("MaxIter", 2.5));
    EXPECT_EQ(solver.maxiter, 3u);
    EXPECT_TRUE(solver.setOption("maxiter", std::nan("")));
    EXPECT_EQ(solver.maxiter, 3u);
    EXPECT_TRUE(solver.setOption("maxiter", kInf));
    EXPECT_EQ(solver.maxiter, 4294967295u);
    EXPECT_TRUE(solver.setOption("maxiter", -2.5));
    EXPECT_EQ(solver.maxiter, 4294967293u);

    EXPECT_FALSE(solver.setOption("constraints", 1.0));
    EXPECT_FALSE(solver.setOption("maxit", 1.0));
    EXPECT_EQ(solver.constraintsTol, 1e-6);
    EXPECT_EQ(solver.maxiter, 4294967293u);
}

// ---------------------------------------------------------------------------
// Hock & Schittkowski test problems.  Each is stated with its constraints in
// the book's form g(x) >= 0 (cl = 0, cu = +inf) or h(x) = 0, except HS43,
// whose constraints are written as upper limits to exercise positive
// multipliers.

struct HSCase {
    std::string name;
    std::function<ProblemDefinition()> make;
    Vec xStar;    // published solution
    double fStar; // published optimal value
    Vec yStar;    // multipliers worked out from the KKT conditions; empty: not checked
};

std::ostream& operator<<(std::ostream& os, const HSCase& k) { return os << k.name; }

ProblemDefinition hs6() {
    ProblemDefinition s;
    s.objective = [](const Vec& x, Vec& g) {
        g = vec({-2.0 * (1.0 - x[0]), 0.0});
        return (1.0 - x[0]) * (1.0 - x[0]);
    };
    s.constraints = [](const Vec& x, Vec& c) { c = vec({10.0 * (x[1] - x[0] * x[0])}); };
    s.jacobianTranspose =
        test::withJacobian([](const Vec& x) { return Mat{{-20.0 * x[0], 10.0}}; });
    s.x0 = vec({-1.2, 1.0});
    s.cl = s.cu = vec({0.0});
    return s;
}

ProblemDefinition hs7() {
    ProblemDefinition s;
    s.objective = [](const Vec& x, Vec& g) {
        const double q = 1.0 + x[0] * x[0];
        g = vec({2.0 * x[0] / q, -1.0});
        return std::log(q) - x[1];
    };
    s.constraints = [](const Vec& x, Vec& c) {
        const double q = 1.0 + x[0] * x[0];
        c = vec({q * q + x[1] * x[1] - 4.0});
    };
    s.jacobianTranspose = test::withJacobian([](const Vec& x) {
        return Mat{{4.0 * x[0] * (1.0 + x[0] * x[0]), 2.0 * x[1]}};
    });
    s.x0 = vec({2.0, 2.0});
    s.cl = s.cu = vec({0.0});
    return s;
}

ProblemDefinition hs21() {
    ProblemDefinition s;
    s.objective = [](const Vec& x, Vec& g) {
        g = vec({0.02 * x[0], 2.0 * x[1]});
        return 0.01 * x[0] * x[0] + x[1] * x[1] - 100.0;
    };
    s.constraints = [](const Vec& x, Vec& c) { c = vec({10.0 * x[0] - x[1] - 10.0}); };
    s.jacobianTranspose = test::withJacobian([](const Vec&) { return Mat{{10.0, -1.0}}; });
    s.x0 = vec({-1.0, -1.0});  // outside the bounds: the solver projects it
    s.lb = vec({2.0, -50.0});
    s.ub = vec({50.0, 50.0});
    s.cl = vec({0.0});
    s.cu = vec({kInf});
    return s;
}

ProblemDefinition hs28() {
    ProblemDefinition s;
    s.objective = [](const Vec& x, Vec& g) {
        const double a = x[0] + x[1], b = x[1] + x[2];
        g = vec({2.0 * a, 2.0 * a + 2.0 * b, 2.0 * b});
        return a * a + b * b;
    };
    s.constraints = [](const Vec& x, Vec& c) { c = vec({x[0] + 2.0 * x[1] + 3.0 * x[2] - 1.0}); };
    s.jacobianTranspose = test::withJacobian([](const Vec&) { return Mat{{1.0, 2.0, 3.0}}; });
    s.x0 = vec({-4.0, 1.0, 1.0});
    s.cl = s.cu = vec({0.0});
    return s;
}

ProblemDefinition hs35() {
    ProblemDefinition s;
    s.objective = [](const Vec& x, Vec& g) {
        g = vec({-8.0 + 4.0 * x[0] + 2.0 * x[1] + 2.0 * x[2], -6.0 + 4.0 * x[1] + 2.0 * x[0],
                 -4.0 + 2.0 * x[2] + 2.0 * x[0]});
        return 9.0 - 8.0 * x[0] - 6.0 * x[1] - 4.0 * x[2] + 2.0 * x[0] * x[0] +
               2.0 * x[1] * x[1] + x[2] * x[2] + 2.0 * x[0] * x[1] + 2.0 * x[0] * x[2];
    };
    s.constraints = [](const Vec& x, Vec& c) { c = vec({3.0 - x[0] - x[1] - 2.0 * x[2]}); };
    s.jacobianTranspose = test::withJacobian([](const Vec&) { return Mat{{-1.0, -1.0, -2.0}}; });
    s.x0 = vec({0.5, 0.5, 0.5});
    s.lb = Vec::Zero(3);
    s.ub = Vec::Constant(3, kInf);
    s.cl = vec({0.0});
    s.cu = vec({kInf});
    return s;
}

// Rosen-Suzuki, constraints as c(x) <= cu.
ProblemDefinition hs43() {
    ProblemDefinition s;
    s.objective = [](const Vec& x, Vec& g) {
        g = vec({2.0 * x[0] - 5.0, 2.0 * x[1] - 5.0, 4.0 * x[2] - 21.0, 2.0 * x[3] + 7.0});
        return x[0] * x[0] + x[1] * x[1] + 2.0 * x[2] * x[2] + x[3] * x[3] - 5.0 * x[0] -
               5.0 * x[1] - 21.0 * x[2] + 7.0 * x[3];
    };
    s.constraints = [](const Vec& x, Vec& c) {
        c = vec({x.squaredNorm() + x[0] - x[1] + x[2] - x[3],
                 x[0] * x[0] + 2.0 * x[1] * x[1] + x[2] * x[2] + 2.0 * x[3] * x[3] - x[0] - x[3],
                 2.0 * x[0] * x[0] + x[1] * x[1] + x[2] * x[2] + 2.0 * x[0] - x[1] - x[3]});
    };
    s.jacobianTranspose = test::withJacobian([](const Vec& x) {
        return Mat{{2.0 * x[0] + 1.0, 2.0 * x[1] - 1.0, 2.0 * x[2] + 1.0, 2.0 * x[3] - 1.0},
                   {2.0 * x[0] - 1.0, 4.0 * x[1], 2.0 * x[2], 4.0 * x[3] - 1.0},
                   {4.0 * x[0] + 2.0, 2.0 * x[1] - 1.0, 2.0 * x[2], -1.0}};
    });
    s.x0 = Vec::Zero(4);
    s.cl = Vec::Constant(3, -kInf);
    s.cu = vec({8.0, 10.0, 5.0});
    return s;
}

ProblemDefinition hs71() {
    ProblemDefinition s;
    s.objective = [](const Vec& x, Vec& g) {
        const double sum = x[0] + x[1] + x[2];
        g = vec({x[3] * sum + x[0] * x[3], x[0] * x[3], x[0] * x[3] + 1.0, x[0] * sum});
        return x[0] * x[3] * sum + x[2];
    };
    s.constraints = [](const Vec& x, Vec& c) {
        c = vec({x[0] * x[1] * x[2] * x[3] - 25.0, x.squaredNorm() - 40.0});
    };
    s.jacobianTranspose = test::withJacobian([](const Vec& x) {
        return Mat{{x[1] * x[2] * x[3], x[0] * x[2] * x[3], x[0] * x[1] * x[3], x[0] * x[1] * x[2]},
                   {2.0 * x[0], 2.0 * x[1], 2.0 * x[2], 2.0 * x[3]}};
    });
    s.x0 = vec({1.0, 5.0, 5.0, 1.0});
    s.lb = Vec::Constant(4, 1.0);
    s.ub = Vec::Constant(4, 5.0);
    s.cl = vec({0.0, 0.0});
    s.cu = vec({kInf, 0.0});
    return s;
}

ProblemDefinition hs76() {
    ProblemDefinition s;
    s.objective = [](const Vec& x, Vec& g) {
        g = vec({2.0 * x[0] - x[2] - 1.0, x[1] - 3.0, 2.0 * x[2] - x[0] + x[3] + 1.0,
                 x[3] + x[2] - 1.0});
        return x[0] * x[0] + 0.5 * x[1] * x[1] + x[2] * x[2] + 0.5 * x[3] * x[3] - x[0] * x[2] +
               x[2] * x[3] - x[0] - 3.0 * x[1] + x[2] - x[3];
    };
    s.constraints = [](const Vec& x, Vec& c) {
        c = vec({5.0 - x[0] - 2.0 * x[1] - x[2] - x[3], 4.0 - 3.0 * x[0] - x[1] - 2.0 * x[2] + x[3],
                 x[1] + 4.0 * x[2] - 1.5});
    };
    s.jacobianTranspose = test::withJacobian([](const Vec&) {
        return Mat{{-1.0, -2.0, -1.0, -1.0}, {-3.0, -1.0, -2.0, 1.0}, {0.0, 1.0, 4.0, 0.0}};
    });
    s.x0 = Vec::Constant(4, 0.5);
    s.lb = Vec::Zero(4);
    s.ub = Vec::Constant(4, kInf);
    s.cl = Vec::Zero(3);
    s.cu = Vec::Constant(3, kInf);
    return s;
}

class HockSchittkowski : public testing::TestWithParam<HSCase> {};

TEST_P(HockSchittkowski, ReachesPublishedSolution) {
    // Inner and outer tolerances tight enough that the value is limited by
    // the published digits rather than by the solver.  factr 1 moves the
    // inner relative-reduction stop down to machine precision, so the inner
    // solves end on the projected gradient and the multipliers y = rho w are
    // accurate; with the default constraintsTol (1e-4) HS43 stops 2.6e-6 off.
    constexpr double kPgtol = 1e-10;
    constexpr double kFactr = 1.0;
    constexpr double kConstraintsTol = 1e-8;
    constexpr double kValueTol = 1e-6;       // relative, floor 1 for f* = 0
    constexpr double kPointTol = 1e-5;       // published points carry 7-8 digits
    constexpr double kMultiplierTol = 1e-5;
    constexpr double kStationarityTol = 1e-6;
    constexpr double kActiveTol = 1e-7;       // distance that counts as "at the limit"

    const HSCase& k = GetParam();
    ConstrainedNLP problem(k.make());
    AugmentedLagrangian solver(&problem, 5, false);
    solver.setOption("pgtol", kPgtol);
    solver.setOption("constraintsTol", kConstraintsTol);
    solver.setOption("factr", kFactr);

    const SolverStatus status = solver.solve();
    const double valueError = std::abs(solver.f - k.fStar) / std::max(1.0, std::abs(k.fStar));
    std::printf("[ %-6s ] status %d, outer %u, inner %u, evaluations %u, |f - f*| / max(1, |f*|) = %.2e\n",
                k.name.c_str(), status, solver.outerIter, solver.totalIter, solver.totalNfev,
                valueError);
    RecordProperty("outer_iterations", static_cast<int>(solver.outerIter));
    RecordProperty("inner_iterations", static_cast<int>(solver.totalIter));
    RecordProperty("evaluations", static_cast<int>(solver.totalNfev));

    EXPECT_EQ(status, kConverged);
    EXPECT_LT(valueError, kValueTol);
    EXPECT_LT((solver.x - k.xStar).lpNorm<Eigen::Infinity>(), kPointTol) << solver.x.transpose();
    if (k.yStar.size() > 0) {
        EXPECT_LT((solver.y - k.yStar).lpNorm<Eigen::Infinity>(), kMultiplierTol)
            << solver.y.transpose();
    }

    // KKT: r = grad f + J^T y is the multiplier of the variable bounds, zero
    // on free variables, >= 0 at a lower bound and <= 0 at an upper bound.
    const ProblemDefinition& s = problem.definition();
    Vec g(solver.x.size());
    problem.objective(solver.x, g);
    const Vec r = g + problem.jacobianTranspose(solver.x, solver.y);
    for (Eigen::Index i = 0; i < r.size(); ++i) {
        const bool atLower = solver.x[i] - s.lb[i] < kActiveTol;
        const bool atUpper = s.ub[i] - solver.x[i] < kActiveTol;
        if (!atLower) {
            EXPECT_LT(r[i], kStationarityTol) << "variable " << i;
        }
        if (!atUpper) {
            EXPECT_GT(r[i], -kStationarityTol) << "variable " << i;
        }
    }
    // Feasibility, and a nonzero multiplier only at the limit it belongs to:
    // y_i > 0 at cu_i, y_i < 0 at cl_i.
    const Vec c = problem.constraints(solver.x);
    for (Eigen::Index i = 0; i < c.size(); ++i) {
        EXPECT_GT(c[i] - s.cl[i], -kConstraintsTol) << "constraint " << i;
        EXPECT_LT(c[i] - s.cu[i], kConstraintsTol) << "constraint " << i;
        if (solver.y[i] > kMultiplierTol) {
            EXPECT_LT(s.cu[i] - c[i], kActiveTol) << "constraint " << i;
        }
        if (solver.y[i] < -kMultiplierTol) {
            EXPECT_LT(c[i] - s.cl[i], kActiveTol) << "constraint " << i;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    AugmentedLagrangian, HockSchittkowski,
    testing::Values(
        HSCase{"HS6", hs6, vec({1.0, 1.0}), 0.0, vec({0.0})},
        // y = 1 / (2 sqrt 3) from grad f + y grad c = 0 at (0, sqrt 3).
        HSCase{"HS7", hs7, vec({0.0, std::sqrt(3.0)}), -std::sqrt(3.0),
               vec({0.5 / std::sqrt(3.0)})},
        HSCase{"HS21", hs21, vec({2.0, 0.0}), -99.96, vec({0.0})},
        HSCase{"HS28", hs28, vec({0.5, -0.5, 0.5}), 0.0, vec({0.0})},
        HSCase{"HS35", hs35, vec({4.0 / 3.0, 7.0 / 9.0, 4.0 / 9.0}), 1.0 / 9.0,
               vec({-2.0 / 9.0})},
        HSCase{"HS43", hs43, vec({0.0, 1.0, 2.0, -1.0}), -44.0, vec({1.0, 0.0, 2.0})},
        HSCase{"HS71", hs71, vec({1.0, 4.7429994, 3.8211503, 1.3794082}), 17.0140173, Vec()},
        // x* = (3/11, 23/11, 0, 6/11), f* = -103/22; y1 = -5/11.
        HSCase{"HS76", hs76, vec({3.0 / 11.0, 23.0 / 11.0, 0.0, 6.0 / 11.0}), -103.0 / 22.0,
               vec({-5.0 / 11.0, 0.0, 0.0})}),
    [](const testing::TestParamInfo<HSCase>& info) { return info.param.name; });

// Limits cl > cu admit no point; for such a pair the violation
// max(c - cu, 0) + min(c - cl, 0) can cancel, so they are refused before any
// evaluation, whatever the other limits are.
TEST(AugmentedLagrangian, InconsistentConstraintLimitsEndTheSolveBeforeAnyEvaluation) {
    for (const double cl : {10.0, kInf}) {
        ProblemDefinition s = incompatibleEqualities();
        s.cl[1] = cl;
        s.cu[1] = -10.0;
        ConstrainedNLP problem(s);
        AugmentedLagrangian solver(&problem, 5, true);
        test::OutputRecorder recorder;
        solver.output = recorder.sink();

        EXPECT_EQ(solver.solve(), kInfeasible);
        EXPECT_EQ(problem.objectiveCalls, 0);
        EXPECT_EQ(problem.constraintCalls, 0);
        EXPECT_EQ(solver.totalNfev, 0u);
        EXPECT_EQ(solver.outerIter, 0u);
        EXPECT_TRUE(std::isnan(solver.f));
        ASSERT_EQ(recorder.messages.size(), 1u);
        EXPECT_EQ(recorder.messages[0].level, OutputLevel::Warning);
        EXPECT_NE(recorder.messages[0].text.find("constraint 1 has lower limit"),
                  std::string::npos)
            << recorder.messages[0].text;
    }
}

// ---------------------------------------------------------------------------
// Reverse communication: begin() and resume() with the caller evaluating.

struct ConstrainedOutcome {
    SolverStatus status;
    Vec x, y, g, pg;
    double f, complementarity;
    std::uint32_t outer, nfev, iter;
    StopReason reason;
};

bool sameValues(const Vec& a, const Vec& b) {
    return a.size() == b.size() &&
           (a.array() == b.array() || (a.array().isNaN() && b.array().isNaN())).all();
}

void expectSameOutcome(const ConstrainedOutcome& a, const ConstrainedOutcome& b) {
    EXPECT_EQ(a.status, b.status);
    EXPECT_TRUE(sameValues(a.x, b.x));
    EXPECT_TRUE(sameValues(a.y, b.y));
    EXPECT_TRUE(sameValues(a.g, b.g));
    EXPECT_TRUE(sameValues(a.pg, b.pg));
    EXPECT_TRUE(sameValues(vec({a.f, a.complementarity}), vec({b.f, b.complementarity})));
    EXPECT_EQ(a.outer, b.outer);
    EXPECT_EQ(a.nfev, b.nfev);
    EXPECT_EQ(a.iter, b.iter);
    EXPECT_EQ(a.reason, b.reason);
}

ConstrainedOutcome outcomeOf(const AugmentedLagrangian& s, SolverStatus status) {
    return {status, s.x, s.y, s.g, s.pg, s.f, s.complementarity, s.outerIter, s.totalNfev,
            s.totalIter, s.stopReason};
}

ProblemDefinition inconsistentLimits() { return shiftedSquare(2.0, 1.0, 0.0, 0.5); }

// Solves of every kind (converged, restarted, infeasible, refused before
// any evaluation) driven side by side by one caller, one request each per
// round, end exactly as each one's solve() alone; inside an inner run each
// evaluation asks for f and g, then c, then J^T v, at one point.
TEST(ReverseCommunication, InterleavedSolvesEqualSolveAlone) {
    const std::vector<std::function<ProblemDefinition()>> makers = {
        hs6, hs21, hs71, [] { return test::concaveOnEquality(); }, incompatibleEqualities,
        inconsistentLimits};
    std::vector<ConstrainedOutcome> alone;
    CaptureStdout();
    for (const auto& make : makers) {
        ConstrainedNLP problem(make());
        AugmentedLagrangian solver(&problem, 5, false);
        const SolverStatus status = solver.solve();
        alone.push_back(outcomeOf(solver, status));
    }

    using Need = AugmentedLagrangian::Need;
    std::vector<std::unique_ptr<ConstrainedNLP>> problems;
    std::vector<std::unique_ptr<AugmentedLagrangian>> solvers;
    std::vector<Need> needs;
    for (const auto& make : makers) {
        problems.push_back(std::make_unique<ConstrainedNLP>(make()));
        solvers.push_back(std::make_unique<AugmentedLagrangian>(problems.back().get(), 5, false));
        needs.push_back(solvers.back()->begin());
    }
    std::vector<Need> previous(makers.size(), Need::kFinished);
    std::vector<const double*> previousPoint(makers.size(), nullptr);
    for (bool pending = true; pending;) {
        pending = false;
        for (std::size_t k = 0; k < makers.size(); ++k) {
            AugmentedLagrangian& s = *solvers[k];
            ConstrainedNLP& p = *problems[k];
            switch (needs[k]) {
                case Need::kObjective:
                    p.objectiveAndGradient(s.requestedPoint(), s.requestedValue(),
                                           s.requestedGradient());
                    break;
                case Need::kConstraints:
                    p.constraintValues(s.requestedPoint(), s.requestedConstraints());
                    break;
                case Need::kJacobianTranspose:
                    // Only right after the constraints at the same point.
                    EXPECT_EQ(previous[k], Need::kConstraints);
                    EXPECT_EQ(previousPoint[k], s.requestedPoint());
                    p.jacobianTransposeProduct(s.requestedPoint(), s.requestedMultipliers(),
                                               s.requestedProduct());
                    break;
                case Need::kFinished:
                    continue;
            }
            previous[k] = needs[k];
            previousPoint[k] = s.requestedPoint();
            needs[k] = s.resume();
            pending = true;
        }
    }
    GetCapturedStdout();

    for (std::size_t k = 0; k < makers.size(); ++k) {
        SCOPED_TRACE("problem " + std::to_string(k));
        expectSameOutcome(outcomeOf(*solvers[k], solvers[k]->status()), alone[k]);
    }
    // The cases reach the paths they stand for.
    EXPECT_EQ(alone[2].status, kConverged);
    EXPECT_EQ(alone[4].status, kInfeasible);
    EXPECT_EQ(alone[5].status, kInfeasible);
    EXPECT_EQ(alone[5].nfev, 0u);
}

}  // namespace
}  // namespace orvo
