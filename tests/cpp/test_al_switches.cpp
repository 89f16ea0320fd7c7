// The optional switches of the augmented Lagrangian and of L-BFGS-B, all off
// by default: acceptWarnings (a step-search warning whose trial point has
// sufficient decrease ends the line search, as in the Fortran L-BFGS-B of
// Byrd, Lu, Nocedal & Zhu 1995), continueOnFailure, keepMemory and
// adaptiveInnerTol (Conn, Gould & Toint 1991), safeguardMultipliers (Birgin &
// Martínez 2014), scaleConstraints (gradient-based scaling as in Ipopt),
// complementarityMeasure (Birgin & Martínez's progress measure),
// keepMemoryAcrossPenalty and reuseEvaluations.
// The problems are Hock & Schittkowski (1981) problems 29, 40 and 71 with
// their published solutions, and small fixtures made for one switch each.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "AugmentedLagrangian.hpp"
#include "ConstrainedProblems.hpp"
#include "LBFGSB.hpp"

namespace orvo {
namespace {

using test::ConstrainedNLP;
using test::hs71;
using test::kInf;
using test::ProblemDefinition;
using test::shiftedSquare;
using test::vec;
using test::Vec;

// min -x1 x2 x3  s.t.  48 - x1^2 - 2 x2^2 - 4 x3^2 >= 0, from (1, 1, 1).
// With rho = 1 the first inner line search meets the kink of the penalty:
// the interval shrinks below xtol before the curvature condition holds.
ProblemDefinition hs29() {
    ProblemDefinition d;
    d.objective = [](const Vec& x, Vec& g) {
        g = Vec(3);
        g << -x[1] * x[2], -x[0] * x[2], -x[0] * x[1];
        return -x[0] * x[1] * x[2];
    };
    d.constraints = [](const Vec& x, Vec& c) {
        c = Vec(1);
        c[0] = 48.0 - x[0] * x[0] - 2.0 * x[1] * x[1] - 4.0 * x[2] * x[2];
    };
    d.jacobianTranspose = [](const Vec& x, const Vec& v, Vec& r) {
        r = Vec(3);
        r << -2.0 * x[0] * v[0], -4.0 * x[1] * v[0], -8.0 * x[2] * v[0];
    };
    d.x0 = vec({1.0, 1.0, 1.0});
    d.cl = vec({0.0});
    d.cu = vec({kInf});
    return d;
}

// min -x1 x2 x3 x4 s.t. x1^3 + x2^2 = 1, x1^2 x4 - x3 = 0, x4^2 - x2 = 0.
// Its augmented Lagrangian is unbounded below for rho = 1: an inner run that
// accepts every decrease runs off to infinity.
ProblemDefinition hs40() {
    ProblemDefinition d;
    d.objective = [](const Vec& x, Vec& g) {
        g = Vec(4);
        g << -x[1] * x[2] * x[3], -x[0] * x[2] * x[3], -x[0] * x[1] * x[3],
            -x[0] * x[1] * x[2];
        return -x[0] * x[1] * x[2] * x[3];
    };
    d.constraints = [](const Vec& x, Vec& c) {
        c = Vec(3);
        c << x[0] * x[0] * x[0] + x[1] * x[1] - 1.0, x[0] * x[0] * x[3] - x[2],
            x[3] * x[3] - x[1];
    };
    d.jacobianTranspose = [](const Vec& x, const Vec& v, Vec& r) {
        r = Vec(4);
        r << 3.0 * x[0] * x[0] * v[0] + 2.0 * x[0] * x[3] * v[1], 2.0 * x[1] * v[0] - v[2],
            -v[1], x[0] * x[0] * v[1] + 2.0 * x[3] * v[2];
    };
    d.x0 = vec({0.8, 0.8, 0.8, 0.8});
    d.cl = vec({0.0, 0.0, 0.0});
    d.cu = vec({0.0, 0.0, 0.0});
    return d;
}

// x* up to signs: hs29 and hs40 are symmetric under sign changes of pairs
// of variables, and the published x* is the one with positive entries.
struct Known {
    std::string name;
    ProblemDefinition (*make)();
    std::vector<double> xStar;
    double fStar;
};

std::vector<Known> knownProblems() {
    return {{"hs29", hs29, {4.0, 2.0 * std::sqrt(2.0), 2.0}, -16.0 * std::sqrt(2.0)},
            {"hs40",
             hs40,
             {std::pow(2.0, -1.0 / 3.0), std::pow(2.0, -0.5), std::pow(2.0, -11.0 / 12.0),
              std::pow(2.0, -0.25)},
             -0.25},
            {"hs71", hs71, {1.0, 4.742999637, 3.821149979, 1.379408293}, 17.0140173}};
}

const char* const kSwitches[] = {"acceptWarnings",       "continueOnFailure",
                                 "keepMemory",           "adaptiveInnerTol",
                                 "safeguardMultipliers", "scaleConstraints",
                                 "complementarityMeasure"};
constexpr unsigned kNumSwitches = 7;

struct Outcome {
    SolverStatus status;
    Vec x, y, g;
    double f;
    std::uint32_t nfev, iter, outer;
    int objectiveCalls, constraintCalls, productCalls;
};

// The switches of mask on (and the others set to 0 with setOffExplicitly),
// then the named options.
Outcome solveWith(const ProblemDefinition& d, unsigned mask, bool setOffExplicitly = false,
                  const std::vector<std::pair<const char*, double>>& options = {}) {
    ConstrainedNLP problem(d);
    AugmentedLagrangian solver(&problem, 10, false);
    solver.output = OutputSink();  // silent
    solver.setOption("pgtol", 1e-8);
    solver.setOption("constraintsTol", 1e-8);
    for (unsigned k = 0; k < kNumSwitches; ++k)
        if ((mask >> k) & 1u || setOffExplicitly)
            EXPECT_TRUE(solver.setOption(kSwitches[k], (mask >> k) & 1u ? 1.0 : 0.0));
    for (const auto& [name, value] : options) EXPECT_TRUE(solver.setOption(name, value));
    const SolverStatus status = solver.solve();
    return {status,           solver.x,         solver.y,
            solver.g,         solver.f,         solver.totalNfev,
            solver.totalIter, solver.outerIter, problem.objectiveCalls,
            problem.constraintCalls, problem.productCalls};
}

// The same solve to the last bit (the evaluation counts aside).
void expectSameSolve(const Outcome& a, const Outcome& b) {
    EXPECT_EQ(a.status, b.status);
    EXPECT_EQ(a.f, b.f);
    EXPECT_EQ(a.x, b.x);
    EXPECT_EQ(a.y, b.y);
    EXPECT_EQ(a.g, b.g);
    EXPECT_EQ(a.iter, b.iter);
    EXPECT_EQ(a.outer, b.outer);
}

void expectSolves(const Outcome& o, const Known& k) {
    EXPECT_EQ(o.status, kConverged);
    for (std::size_t i = 0; i < k.xStar.size(); ++i)
        EXPECT_NEAR(std::abs(o.x[static_cast<Eigen::Index>(i)]), k.xStar[i], 1e-5);
    EXPECT_NEAR(o.f, k.fStar, 1e-6 * (1.0 + std::abs(k.fStar)));
}

// Every switch is off by default: setting each to 0 gives the same solve to
// the last bit.
TEST(AlSwitches, OffIsTheDefaultBitForBit) {
    for (const Known& k : knownProblems()) {
        SCOPED_TRACE(k.name);
        const Outcome plain = solveWith(k.make(), 0u);
        const Outcome off = solveWith(k.make(), 0u, true);
        expectSameSolve(plain, off);
        EXPECT_EQ(plain.nfev, off.nfev);
    }
}

TEST(AlSwitches, NamesAreCaseInsensitive) {
    ConstrainedNLP problem(hs29());
    AugmentedLagrangian solver(&problem, 5, false);
    EXPECT_TRUE(solver.setOption("ACCEPTWARNINGS", 1.0));
    EXPECT_TRUE(solver.setOption("continueonfailure", 1.0));
    EXPECT_TRUE(solver.setOption("KeepMemory", 1.0));
    EXPECT_TRUE(solver.setOption("adaptiveinnertol", 1.0));
    EXPECT_TRUE(solver.setOption("SafeguardMultipliers", 1.0));
    EXPECT_TRUE(solver.setOption("SCALECONSTRAINTS", 1.0));
    EXPECT_TRUE(solver.setOption("scalingGradient", 3.0));
    EXPECT_TRUE(solver.inner.acceptWarnings && solver.continueOnFailure && solver.keepMemory &&
                solver.adaptiveInnerTol && solver.safeguardMultipliers &&
                solver.scaleConstraints);
    EXPECT_EQ(solver.scalingGradient, 3.0);
    EXPECT_FALSE(solver.setOption("acceptwarning", 1.0));
    test::FunctionNLP bounded(test::rosenbrock, test::rosenbrockStart(2));
    LBFGSB inner(&bounded, 5, false);
    EXPECT_TRUE(inner.setOption("AcceptWarnings", 1.0));
    EXPECT_TRUE(inner.acceptWarnings);
    EXPECT_FALSE(inner.setOption("keepmemory", 1.0));
}

// hs29: without the switch the first inner line search ends in a warning at
// the start point, which leaves the solve there with status 1; accepting
// the warning's trial point (it has sufficient decrease) solves it.
TEST(AlSwitches, AcceptedWarningSolvesWhatTheFailedSearchLeft) {
    const Known k = knownProblems()[0];
    const Outcome plain = solveWith(k.make(), 0u);
    EXPECT_EQ(plain.status, kNotConverged);
    EXPECT_EQ(plain.x, vec({1.0, 1.0, 1.0}));

    const Outcome accepted = solveWith(k.make(), 1u);
    EXPECT_EQ(accepted.status, kConverged);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(std::abs(accepted.x[i]), k.xStar[i], 1e-5);
    EXPECT_NEAR(accepted.f, k.fStar, 1e-6);
}

// continueOnFailure goes on only after a failed run that moved x: the hs29
// run that failed at its start point still ends the solve.
TEST(AlSwitches, NoContinuationAfterAFailureWithoutProgress) {
    const Outcome plain = solveWith(hs29(), 0u);
    const Outcome cont = solveWith(hs29(), 2u);
    EXPECT_EQ(cont.status, plain.status);
    EXPECT_EQ(cont.x, plain.x);
    EXPECT_EQ(cont.nfev, plain.nfev);
}

// hs40 with acceptWarnings: the first inner run would descend its
// unbounded augmented Lagrangian for the whole iteration limit (50000
// iterations); the run-away stop ends it once the violation has grown a
// hundredfold, and the restart with a larger rho solves the problem.
TEST(AlSwitches, RunAwayInnerRunIsStopped) {
    const Known k = knownProblems()[1];
    const Outcome o = solveWith(k.make(), 1u);
    EXPECT_EQ(o.status, kConverged);
    EXPECT_LT(o.iter, 50000u);
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(std::abs(o.x[i]), k.xStar[i], 1e-5);
}

// Every combination of the switches solves the three problems.
class AlSwitchCombination : public testing::TestWithParam<unsigned> {};

TEST_P(AlSwitchCombination, SolvesTheKnownProblems) {
    const unsigned mask = GetParam();
    for (const Known& k : knownProblems()) {
        // hs29 needs acceptWarnings (see above).
        if (k.name == "hs29" && !(mask & 1u)) continue;
        SCOPED_TRACE(k.name);
        expectSolves(solveWith(k.make(), mask), k);
    }
}

INSTANTIATE_TEST_SUITE_P(AllMasks, AlSwitchCombination, testing::Range(0u, 1u << kNumSwitches));


// ---------------------------------------------------------------------------
// safeguardMultipliers

struct SwitchRun {
    SolverStatus status;
    Vec x, y;
    std::uint32_t outer;
    int products;
    Vec scale;
};

// A solve with constraintsTol and the given switches set, silent.
SwitchRun runWith(const ProblemDefinition& d, std::vector<std::pair<const char*, double>> options,
            double constraintsTol = 1e-8) {
    ConstrainedNLP problem(d);
    AugmentedLagrangian solver(&problem, 10, false);
    solver.output = OutputSink();
    solver.setOption("pgtol", 1e-10);
    solver.setOption("constraintsTol", constraintsTol);
    for (const auto& [name, value] : options) EXPECT_TRUE(solver.setOption(name, value));
    const SolverStatus status = solver.solve();
    return {status, solver.x, solver.y, solver.outerIter, problem.productCalls,
            solver.constraintScale()};
}

// min -K x  s.t.  x <= 1, K = 1e7: y* = K lies outside the safeguarding box
// [-1e6, 1e6].  The inner minimiser is x = 1 + (K - ybar) / rho for the
// multiplier ybar it is given: the first-order estimate (K after one outer
// iteration) puts it on x* at once; the safeguarded one (1e6) leaves it
// 9e6 / rho outside, so that only a growing rho brings it in, as in a
// penalty method.  The reported estimate is the unsafeguarded one.
ProblemDefinition steepLinearObjective() {
    constexpr double K = 1e7;
    ProblemDefinition d;
    d.objective = [](const Vec& x, Vec& g) {
        g = vec({-K});
        return -K * x[0];
    };
    d.constraints = [](const Vec& x, Vec& c) { c = x; };
    d.jacobianTranspose = [](const Vec&, const Vec& v, Vec& r) { r = v; };
    d.x0 = vec({0.0});
    d.cl = vec({-kInf});
    d.cu = vec({1.0});
    return d;
}

TEST(AlSafeguard, SubproblemsSeeOnlyTheBoxTheReportSeesTheEstimate) {
    const ProblemDefinition d = steepLinearObjective();
    const SwitchRun plain = runWith(d, {{"maxiter", 200}}, 1e-4);
    const SwitchRun guarded = runWith(d, {{"maxiter", 200}, {"safeguardMultipliers", 1}}, 1e-4);
    ASSERT_EQ(plain.status, kConverged);
    ASSERT_EQ(guarded.status, kConverged);
    EXPECT_NEAR(plain.x[0], 1.0, 1e-9);
    EXPECT_LE(plain.outer, 3u);
    // Never shifted by more than the box: x stays outside x* = 1 ...
    EXPECT_GT(guarded.x[0], 1.0);
    EXPECT_LT(guarded.x[0], 1.0 + 1e-4);
    EXPECT_GT(guarded.outer, plain.outer + 10);
    // ... while y reports rho w, the multiplier of the limit, beyond 1e6.
    EXPECT_NEAR(guarded.y[0], 1e7, 1e-3);
    EXPECT_NEAR(plain.y[0], 1e7, 1e-3);
}

// Estimates inside the box are passed on unchanged: the known problems
// solve as without the switch, to the last bit.
TEST(AlSafeguard, InsideTheBoxChangesNothing) {
    for (const Known& k : knownProblems()) {
        SCOPED_TRACE(k.name);
        const Outcome plain = solveWith(k.make(), 1u);
        const Outcome guarded = solveWith(k.make(), 1u | 16u);
        EXPECT_EQ(plain.status, guarded.status);
        EXPECT_EQ(plain.x, guarded.x);
        EXPECT_EQ(plain.y, guarded.y);
        EXPECT_EQ(plain.nfev, guarded.nfev);
    }
}

// ---------------------------------------------------------------------------
// scaleConstraints

// min (x1 - 2)^2 + (x2 - 2)^2  s.t.  K1 (x1 + x2 - 2) = 0,  K2 (x1 - x2) >= K2,
// from (0, 0), with K1 = 1e5 and K2 = 1e-3: x* = (1.5, 0.5), grad f(x*) =
// (-1, -3), and the KKT multipliers (grad f + J^T y = 0) are y1 = 2 / K1,
// y2 = -1 / K2.  The row gradients at x0 are 1e5 and 1e-3: scales 1e-4
// (down to the target 10) and 100 (up, at the cap).
constexpr double kSteep = 1e5, kFlat = 1e-3;

ProblemDefinition badlyScaledRows() {
    ProblemDefinition d;
    d.objective = [](const Vec& x, Vec& g) {
        g = vec({2.0 * (x[0] - 2.0), 2.0 * (x[1] - 2.0)});
        return (x[0] - 2.0) * (x[0] - 2.0) + (x[1] - 2.0) * (x[1] - 2.0);
    };
    d.constraints = [](const Vec& x, Vec& c) {
        c = vec({kSteep * (x[0] + x[1] - 2.0), kFlat * (x[0] - x[1])});
    };
    d.jacobianTranspose = [](const Vec&, const Vec& v, Vec& r) {
        r = vec({kSteep * v[0] + kFlat * v[1], kSteep * v[0] - kFlat * v[1]});
    };
    d.x0 = vec({0.0, 0.0});
    d.cl = vec({0.0, kFlat});
    d.cu = vec({0.0, kInf});
    return d;
}

TEST(AlScaling, ReportsTheUnscaledKktMultipliers) {
    const ProblemDefinition d = badlyScaledRows();
    const SwitchRun scaled = runWith(d, {{"scaleConstraints", 1}});
    ASSERT_EQ(scaled.status, kConverged);
    ASSERT_EQ(scaled.scale.size(), 2);
    EXPECT_DOUBLE_EQ(scaled.scale[0], 10.0 / kSteep);
    EXPECT_DOUBLE_EQ(scaled.scale[1], AugmentedLagrangian::kMaxConstraintScale);
    // One product per row, before any inner run.
    EXPECT_EQ(runWith(d, {{"scaleConstraints", 1}, {"maxiter", 0}}).products, 2);
    // The tolerance 1e-8 on K2 (x1 - x2) lets x1 - x2 miss 1 by 1e-5.
    EXPECT_NEAR(scaled.x[0], 1.5, 1e-5);
    EXPECT_NEAR(scaled.x[1], 0.5, 1e-5);
    EXPECT_NEAR(scaled.y[0] * kSteep, 2.0, 1e-6);
    EXPECT_NEAR(scaled.y[1] * kFlat, -1.0, 1e-6);
    // The tolerance holds for the constraints as given, not the scaled ones.
    ConstrainedNLP problem(d);
    const Vec c = problem.constraints(scaled.x);
    EXPECT_LT(std::abs(c[0]), 1e-8);
    EXPECT_GT(c[1], kFlat - 1e-8);
}

// c(x) = 10 x: a row gradient equal to the target gives s = 1, and a solve
// whose scales are all 1 is the unscaled one, bit for bit, after the one
// product per row.  So is one with more than kMaxScaledConstraints rows,
// without the products.
TEST(AlScaling, UnitScalesAndTooManyRowsChangeNothing) {
    struct Case {
        Eigen::Index m;
        int extraProducts;
    };
    for (const Case& k : {Case{1, 1}, Case{AugmentedLagrangian::kMaxScaledConstraints + 1, 0}}) {
        SCOPED_TRACE(k.m);
        ProblemDefinition d = shiftedSquare(3.0, -kInf, 1.0, 0.0);
        d.constraints = [m = k.m](const Vec& x, Vec& c) { c = Vec::Constant(m, 10.0 * x[0]); };
        d.jacobianTranspose = [](const Vec&, const Vec& v, Vec& r) { r = vec({10.0 * v.sum()}); };
        d.cl = Vec::Constant(k.m, -kInf);
        d.cu = Vec::Constant(k.m, 10.0);
        const SwitchRun plain = runWith(d, {});
        const SwitchRun scaled = runWith(d, {{"scaleConstraints", 1}});
        EXPECT_EQ(plain.status, kConverged);
        EXPECT_EQ(scaled.scale.size(), 0);
        EXPECT_EQ(plain.status, scaled.status);
        EXPECT_EQ(plain.x, scaled.x);
        EXPECT_EQ(plain.y, scaled.y);
        EXPECT_EQ(plain.outer, scaled.outer);
        EXPECT_EQ(plain.products + k.extraProducts, scaled.products);
    }
}


// ---------------------------------------------------------------------------
// continueOnFailure after a failed run that made progress

// min (x1 - 1)^2 + (x2 - 2)^2  s.t.  x1 + x2 <= 10 (inactive at x* = (1, 2)),
// from (0, 0), with a gradient of the wrong sign from the second evaluation
// to the end of the first inner run (marked by the constraints asked at its
// result without an objective evaluation before them): the first run takes
// one good step, then its line search fails.  The constraint holds there
// with multiplier 0, so the outer test is met at a point that is not
// stationary.
ProblemDefinition gradientWrongInFirstRun() {
    struct State {
        int objectiveCalls = 0;
        bool afterObjective = false;
        bool firstRunOver = false;
    };
    auto state = std::make_shared<State>();
    ProblemDefinition d;
    d.objective = [state](const Vec& x, Vec& g) {
        const double sign = (++state->objectiveCalls >= 2 && !state->firstRunOver) ? -1.0 : 1.0;
        state->afterObjective = true;
        g = sign * vec({2.0 * (x[0] - 1.0), 2.0 * (x[1] - 2.0)});
        return (x[0] - 1.0) * (x[0] - 1.0) + (x[1] - 2.0) * (x[1] - 2.0);
    };
    d.constraints = [state](const Vec& x, Vec& c) {
        if (!state->afterObjective) state->firstRunOver = true;
        state->afterObjective = false;
        c = vec({x[0] + x[1]});
    };
    d.jacobianTranspose = [](const Vec&, const Vec& v, Vec& r) { r = vec({v[0], v[0]}); };
    d.x0 = vec({0.0, 0.0});
    d.cl = vec({-kInf});
    d.cu = vec({10.0});
    return d;
}

TEST(AlContinueOnFailure, NextRunConvergesWhereTheFailedOneStopped) {
    ConstrainedNLP stopping(gradientWrongInFirstRun());
    AugmentedLagrangian plain(&stopping, 5, false);
    plain.output = OutputSink();
    plain.setOption("pgtol", 1e-8);
    EXPECT_EQ(plain.solve(), kNotConverged);
    EXPECT_EQ(plain.stopReason, StopReason::kLineSearchFailed);
    EXPECT_NE(plain.x, vec({0.0, 0.0}));  // the failed run moved x
    EXPECT_GT((plain.x - vec({1.0, 2.0})).norm(), 1e-3);
    EXPECT_EQ(plain.outerIter, 0u);

    ConstrainedNLP going(gradientWrongInFirstRun());
    AugmentedLagrangian continued(&going, 5, false);
    continued.output = OutputSink();
    continued.setOption("pgtol", 1e-8);
    continued.setOption("continueOnFailure", 1.0);
    EXPECT_EQ(continued.solve(), kConverged);
    EXPECT_GE(continued.outerIter, 1u);
    EXPECT_NEAR(continued.x[0], 1.0, 1e-6);
    EXPECT_NEAR(continued.x[1], 2.0, 1e-6);
    EXPECT_EQ(continued.y[0], 0.0);
}

// ---------------------------------------------------------------------------
// keepMemory

// The kept pairs measure the curvature of the penalty term for one rho, so
// an inner run after a rho update starts with an empty memory.  min (x - 3)^2
// with the infeasible pair x = 1 and x = 2: the violation never halves, so
// rho doubles after every inner run but the first (which has no earlier
// measure to halve), and only the second run may keep the pairs, however
// many runs the solve makes before it gives up as infeasible.
ProblemDefinition infeasiblePair() {
    ProblemDefinition d;
    d.objective = [](const Vec& x, Vec& g) {
        g = vec({2.0 * (x[0] - 3.0)});
        return (x[0] - 3.0) * (x[0] - 3.0);
    };
    d.constraints = [](const Vec& x, Vec& c) { c = vec({x[0], x[0]}); };
    d.jacobianTranspose = [](const Vec&, const Vec& v, Vec& r) { r = vec({v[0] + v[1]}); };
    d.x0 = vec({0.0});
    d.cl = vec({1.0, 2.0});
    d.cu = d.cl;
    return d;
}

TEST(AlKeepMemory, NoPairsCrossAnUpdateOfRho) {
    ConstrainedNLP problem(infeasiblePair());
    AugmentedLagrangian solver(&problem, 10, false);
    solver.output = OutputSink();
    solver.setOption("pgtol", 1e-8);
    ASSERT_TRUE(solver.setOption("keepMemory", 1.0));
    ASSERT_EQ(solver.solve(), kInfeasible);
    EXPECT_GT(solver.outerIter, 3u);
    EXPECT_EQ(solver.keptMemoryRuns, 1u);
}

// keepMemoryAcrossPenalty: every run after the first keeps the pairs,
// whatever rho does (and without keepMemory none does).
TEST(AlKeepMemory, AcrossPenaltyEveryRunAfterTheFirstKeepsThePairs) {
    for (const double keep : {0.0, 1.0}) {
        ConstrainedNLP problem(infeasiblePair());
        AugmentedLagrangian solver(&problem, 10, false);
        solver.output = OutputSink();
        solver.setOption("pgtol", 1e-8);
        ASSERT_TRUE(solver.setOption("keepMemory", keep));
        ASSERT_TRUE(solver.setOption("keepMemoryAcrossPenalty", 1.0));
        ASSERT_EQ(solver.solve(), kInfeasible);
        EXPECT_GT(solver.outerIter, 3u);
        EXPECT_EQ(solver.keptMemoryRuns, keep == 1.0 ? solver.outerIter : 0u);
    }
}

TEST(AlKeepMemory, AcrossPenaltySolvesTheKnownProblems) {
    // acceptWarnings and keepMemory, then every switch.
    for (const unsigned mask : {5u, (1u << kNumSwitches) - 1u}) {
        for (const Known& k : knownProblems()) {
            SCOPED_TRACE(k.name + " with switches " + std::to_string(mask));
            expectSolves(solveWith(k.make(), mask, false, {{"keepMemoryAcrossPenalty", 1.0}}), k);
        }
    }
}

// adaptiveInnerTol: the first inner run is held only to a loose tolerance,
// but a run that goes as far as the final one anyway (here the minimiser of
// a quadratic with the limit inactive, which the first steps find to the
// last bits) ends the solve as it does without the switch; a loose run
// does not (the known problems above are solved with it to pgtol 1e-8).
TEST(AlAdaptiveInnerTol, RunThatReachesTheFinalToleranceEndsTheSolve) {
    ProblemDefinition d;
    d.objective = [](const Vec& x, Vec& g) {
        g = vec({2.0 * (x[0] - 3.0)});
        return (x[0] - 3.0) * (x[0] - 3.0);
    };
    d.constraints = [](const Vec& x, Vec& c) { c = vec({x[0]}); };
    d.jacobianTranspose = [](const Vec&, const Vec& v, Vec& r) { r = vec({v[0]}); };
    d.x0 = vec({0.0});
    d.cl = vec({-kInf});
    d.cu = vec({10.0});
    for (const double adaptive : {0.0, 1.0}) {
        SCOPED_TRACE(adaptive == 1.0 ? "adaptive" : "fixed");
        ConstrainedNLP problem(d);
        AugmentedLagrangian solver(&problem, 10, false);
        solver.output = OutputSink();
        solver.setOption("pgtol", 1e-8);
        ASSERT_TRUE(solver.setOption("adaptiveInnerTol", adaptive));
        ASSERT_EQ(solver.solve(), kConverged);
        EXPECT_NEAR(solver.x[0], 3.0, 1e-12);
        EXPECT_LT(std::abs(solver.g[0]), 1e-8);
        EXPECT_EQ(solver.outerIter, 0u);
    }
}

// denseModel is handed to the inner L-BFGS-B: the known problems solve with
// it, and hs71 (n = 4, bounded) has its inner runs hold B densely, which
// moves its iterates by rounding (hs29 and hs40 have no bounds, where the
// inner solver keeps the compact form).
TEST(AlDenseModel, HandedToTheInnerSolver) {
    // acceptWarnings and keepMemory (without acceptWarnings hs29's inner
    // line search fails), then every switch.
    for (const unsigned mask : {5u, (1u << kNumSwitches) - 1u}) {
        for (const Known& k : knownProblems()) {
            SCOPED_TRACE(k.name + " with switches " + std::to_string(mask));
            const Outcome dense = solveWith(k.make(), mask, false, {{"denseModel", 1.0}});
            const Outcome compact = solveWith(k.make(), mask);
            expectSolves(dense, k);
            if (k.name == "hs71")
                EXPECT_NE(dense.x, compact.x);
            else
                expectSameSolve(dense, compact);
        }
    }
}

// ---------------------------------------------------------------------------
// complementarityMeasure

// min x^2 with the limit x >= 1 (or x = 1): x* = 1 with y* = -2, the sign of
// an active lower limit.  The outer iterations converge linearly with rate
// 2 / (2 + rho), so rho = 2 already halves the violation each time.  The
// default measure max(|V|, -y / rho) stays at 2 / rho whatever the
// iterates do, so rho keeps doubling until the solve stops; Birgin &
// Martinez's measure follows the violation and leaves rho small.
struct LowerLimitCase {
    const char* name;
    double cu;
};

class AlComplementarityMeasure : public testing::TestWithParam<LowerLimitCase> {};

TEST_P(AlComplementarityMeasure, RhoGrowsOnlyWhileTheViolationStalls) {
    ProblemDefinition d;
    d.objective = [](const Vec& x, Vec& g) {
        g = 2.0 * x;
        return x.squaredNorm();
    };
    d.constraints = [](const Vec& x, Vec& c) { c = x; };
    d.jacobianTranspose = [](const Vec&, const Vec& v, Vec& r) { r = v; };
    d.x0 = vec({0.0});
    d.cl = vec({1.0});
    d.cu = vec({GetParam().cu});

    double rho[2];
    for (int measure = 0; measure < 2; ++measure) {
        ConstrainedNLP problem(d);
        AugmentedLagrangian solver(&problem, 10, false);
        solver.output = OutputSink();
        solver.setOption("pgtol", 1e-12);
        solver.setOption("constraintsTol", 1e-10);
        ASSERT_TRUE(solver.setOption("complementarityMeasure", measure));
        ASSERT_EQ(solver.solve(), kConverged);
        EXPECT_NEAR(solver.x[0], 1.0, 1e-9);
        EXPECT_NEAR(solver.y[0], -2.0, 1e-8);
        rho[measure] = solver.penalty();
    }
    // A few doublings, until the rate 2 / (2 + rho) is below one half (rho
    // = 2 sits on the edge), against a rho that grows with every other
    // iteration.
    EXPECT_LE(rho[1], 8.0);
    EXPECT_GE(rho[0], 64.0);
}

INSTANTIATE_TEST_SUITE_P(Limits, AlComplementarityMeasure,
                         testing::Values(LowerLimitCase{"Inequality", kInf},
                                         LowerLimitCase{"Equality", 1.0}),
                         [](const testing::TestParamInfo<LowerLimitCase>& p) {
                             return std::string(p.param.name);
                         });

// ---------------------------------------------------------------------------
// reuseEvaluations

// The same solve, to the last bit, with fewer calls of f and c: the known
// problems under switch sets that end their inner runs differently (hs29
// without acceptWarnings ends in a failed line search, whose x is not the
// last evaluated point; hs40 with it restarts a run-away run from x0) and
// with the evaluations' counts checked against the calls made.
class AlReuseEvaluations : public testing::TestWithParam<unsigned> {};

TEST_P(AlReuseEvaluations, SameSolveWithFewerCalls) {
    const unsigned mask = GetParam();
    for (const Known& k : knownProblems()) {
        SCOPED_TRACE(k.name);
        const Outcome plain = solveWith(k.make(), mask, false, {{"reuseEvaluations", 0.0}});
        const Outcome reused = solveWith(k.make(), mask, false, {{"reuseEvaluations", 1.0}});
        expectSameSolve(reused, plain);
        // Each J^T v is new; f and c are asked for less.
        EXPECT_EQ(reused.productCalls, plain.productCalls);
        if (plain.outer > 1) {
            EXPECT_LT(reused.objectiveCalls, plain.objectiveCalls);
            EXPECT_LT(reused.constraintCalls, plain.constraintCalls);
        }
        // totalNfev counts the inner evaluations made: it drops by the
        // reused starts of inner runs; the final f at x, which it never
        // counts, may be reused besides.
        const int saved = plain.objectiveCalls - reused.objectiveCalls;
        const int uncounted = static_cast<int>(plain.nfev) - static_cast<int>(reused.nfev);
        EXPECT_TRUE(saved == uncounted || saved == uncounted + 1)
            << saved << " calls saved, totalNfev lower by " << uncounted;
    }
}

// None; acceptWarnings; acceptWarnings with keepMemory and adaptiveInnerTol;
// every switch.
INSTANTIATE_TEST_SUITE_P(Switches, AlReuseEvaluations,
                         testing::Values(0u, 1u, 13u, (1u << kNumSwitches) - 1u));

// A convex quadratic in a ball: min 1/2 (x - c)^T Q (x - c) subject to
// 10 (1.79 - x.x) >= 0 (Q positive definite, eigenvalues 0.35 to 7.0).  With
// y = 0 and rho = 1 its augmented Lagrangian is f + 50 max(0, x.x - 1.79)^2:
// convex, with a jump in curvature on the sphere that the first inner line
// searches bracket slowly.
const double kBallQ[16] = {2.21, -1.58, 0.12, 2.04,  -1.58, 2.23, 1.28, -1.4,
                           0.12, 1.28,  6.58, 0.22,  2.04,  -1.4, 0.22, 3.04};
const double kBallC[4] = {-1.47, -1.64, -0.05, -0.7};

double ballObjective(const Vec& x, Vec& g) {
    const Eigen::Map<const Eigen::Matrix4d> Q(kBallQ);
    const Vec d = x - Eigen::Map<const Vec>(kBallC, 4);
    g = Q * d;
    return 0.5 * d.dot(g);
}

ProblemDefinition quadraticInABall() {
    ProblemDefinition s;
    s.objective = ballObjective;
    s.constraints = [](const Vec& x, Vec& c) { c = vec({10.0 * (1.79 - x.squaredNorm())}); };
    s.jacobianTranspose = [](const Vec& x, const Vec& v, Vec& r) { r = -20.0 * v[0] * x; };
    s.x0 = vec({-0.39, 0.5, 0.38, -0.26});
    s.cl = vec({0.0});
    s.cu = vec({kInf});
    return s;
}

// maxls = 20: the line search judges 20 trial points, as the Fortran code
// does by default, where the original rule (maxls = 0) evaluates 19 and
// judges 18.  On that augmented
// Lagrangian alone both searches of the failing iteration run out of their
// 18 (SciPy's L-BFGS-B makes the same evaluations up to there, then
// converges with its 20th trial); with 20 the solve converges.
TEST(Maxls, TwentyTrialsConvergeWhereEighteenJudgedTrialsRunOut) {
    const auto augmented = [](const Vec& x, Vec& g) {
        const double f = ballObjective(x, g);
        const double t = std::max(0.0, -10.0 * (1.79 - x.squaredNorm()));
        g += t * 20.0 * x;
        return f + 0.5 * t * t;
    };
    const Vec x0 = quadraticInABall().x0;
    for (const bool twenty : {false, true}) {
        SCOPED_TRACE(twenty);
        test::FunctionNLP problem(augmented, x0);
        LBFGSB solver(&problem, 10, false);
        solver.output = OutputSink();
        EXPECT_TRUE(solver.setOption("pgtol", 1e-5));
        EXPECT_TRUE(solver.setOption("MaxLS", twenty ? 20.0 : 0.0));
        const SolverStatus status = solver.solve();
        if (twenty) {
            EXPECT_EQ(status, kConverged);
            EXPECT_NEAR(solver.f, 0.28475901729908, 1e-9);
        } else {
            EXPECT_EQ(status, kNotConverged);
            EXPECT_GT(solver.f, 0.3);
        }
    }
}

// The augmented Lagrangian hands the switch to its inner solver: the
// default stops after the first inner run's two failed searches, with it the
// solve reaches the constrained minimiser on the sphere.
TEST(Maxls, TheAugmentedLagrangianHandsItToTheInnerSolver) {
    const Outcome plain = solveWith(quadraticInABall(), 0u);
    const Outcome twenty = solveWith(quadraticInABall(), 0u, false, {{"maxls", 20.0}});
    EXPECT_EQ(plain.status, kNotConverged);
    EXPECT_EQ(twenty.status, kConverged);
    EXPECT_NEAR(twenty.f, 0.2850530854, 1e-7);
    EXPECT_NEAR(twenty.x.squaredNorm(), 1.79, 1e-7);
}

}  // namespace
}  // namespace orvo
