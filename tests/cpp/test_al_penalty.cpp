// The penalty settings of the augmented Lagrangian: initialPenalty (rho of
// the first inner run), penaltyFactor (its growth when the progress measure
// has not halved) and the switch estimatePenalty (rho0 from f and the
// violation at the start point, Birgin & Martínez 2014, section 12.5).
//
// Most cases use min x^2 s.t. x >= cl from x0 = 0: with y = 0 the first
// inner problem min x^2 + (rho / 2) min(x - cl, 0)^2 has its minimiser at
// x = rho cl / (2 + rho), so one outer iteration shows which rho it used.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "AugmentedLagrangian.hpp"
#include "ConstrainedProblems.hpp"

namespace orvo {
namespace {

using test::ConstrainedNLP;
using test::hs71;
using test::kInf;
using test::ProblemDefinition;
using test::vec;
using test::Vec;

constexpr double kTight = 1e-12;

// min offset + x^2  s.t.  slope x >= slope cl, from x0 (bounds lb <= x).
ProblemDefinition squareAboveLimit(double cl, double x0 = 0.0, double offset = 0.0,
                                   double slope = 1.0, double lb = -kInf) {
    ProblemDefinition d;
    d.objective = [offset](const Vec& x, Vec& g) {
        g = 2.0 * x;
        return offset + x.squaredNorm();
    };
    d.constraints = [slope](const Vec& x, Vec& c) { c = slope * x; };
    d.jacobianTranspose = [slope](const Vec&, const Vec& v, Vec& r) { r = slope * v; };
    d.x0 = vec({x0});
    d.lb = vec({lb});
    d.ub = vec({kInf});
    d.cl = vec({slope * cl});
    d.cu = vec({kInf});
    return d;
}

using Options = std::vector<std::pair<const char*, double>>;

struct PenaltyRun {
    SolverStatus status;
    Vec x, y;
    double f;
    double rho;  // penalty() after the solve
    std::uint32_t outer;
    int objectiveCalls;
};

PenaltyRun solveWith(const ProblemDefinition& d, const Options& options) {
    ConstrainedNLP problem(d);
    AugmentedLagrangian solver(&problem, 10, false);
    solver.output = OutputSink();  // silent
    solver.setOption("pgtol", 1e-12);
    solver.setOption("constraintsTol", 1e-10);
    for (const auto& [name, value] : options) EXPECT_TRUE(solver.setOption(name, value));
    const SolverStatus status = solver.solve();
    return {status,     solver.x,     solver.y, solver.f, solver.penalty(), solver.outerIter,
            problem.objectiveCalls};
}

// The defaults set explicitly give the same solve to the last bit.
TEST(AlPenalty, DefaultsSetExplicitlyChangeNothing) {
    const PenaltyRun plain = solveWith(hs71(), {});
    const PenaltyRun explicitDefaults = solveWith(
        hs71(), {{"initialPenalty", 1.0}, {"penaltyFactor", 2.0}, {"estimatePenalty", 0.0}});
    EXPECT_EQ(plain.status, kConverged);
    EXPECT_EQ(plain.x, explicitDefaults.x);
    EXPECT_EQ(plain.y, explicitDefaults.y);
    EXPECT_EQ(plain.rho, explicitDefaults.rho);
    EXPECT_EQ(plain.objectiveCalls, explicitDefaults.objectiveCalls);
}

// One outer iteration: x = rho0 cl / (2 + rho0) for the rho0 given (1
// without the option), and penalty() reports it (rho grows only after a
// second measure).
class AlInitialPenalty : public testing::TestWithParam<double> {};

TEST_P(AlInitialPenalty, FirstInnerRunUsesIt) {
    const double rho0 = GetParam();
    const double cl = 3.0;
    const Options options =
        std::isnan(rho0) ? Options{{"maxiter", 1}} : Options{{"maxiter", 1}, {"initialPenalty", rho0}};
    const PenaltyRun run = solveWith(squareAboveLimit(cl), options);
    const double rho = std::isnan(rho0) ? 1.0 : rho0;
    EXPECT_EQ(run.rho, rho);
    EXPECT_NEAR(run.x[0], rho * cl / (2.0 + rho), 1e-9);
}

INSTANTIATE_TEST_SUITE_P(Values, AlInitialPenalty,
                         testing::Values(std::numeric_limits<double>::quiet_NaN(), 0.25, 8.0,
                                         1e4));

// A whole solve of the same problem: rho grows only by the factor, so the
// final rho is a power of it, and the solution is the same.  The default
// measure max(|V|, -y / rho) keeps rho growing for the multiplier y* = -2 * cl
// of the active lower limit (see test_al_switches.cpp), so it does grow.
class AlPenaltyFactor : public testing::TestWithParam<double> {};

TEST_P(AlPenaltyFactor, RhoGrowsByPowersOfTheFactor) {
    const double factor = GetParam();
    const PenaltyRun run =
        solveWith(squareAboveLimit(1.0), {{"penaltyFactor", factor}, {"maxiter", 200}});
    EXPECT_EQ(run.status, kConverged);
    EXPECT_NEAR(run.x[0], 1.0, 1e-9);
    EXPECT_NEAR(run.y[0], -2.0, 1e-8);
    ASSERT_GT(run.rho, 1.0);
    const double power = std::log(run.rho) / std::log(factor);
    EXPECT_NEAR(power, std::round(power), 1e-9) << "rho = " << run.rho;
}

INSTANTIATE_TEST_SUITE_P(Factors, AlPenaltyFactor, testing::Values(2.0, 3.0, 10.0));

// rho0 = clamp(10 max(1, |f(x0)|) / max(1, ||S V(x0)||^2 / 2), 1e-8, 1e8),
// worked out by hand for each case; x0 is projected into the bounds first.
struct EstimateCase {
    const char* name;
    ProblemDefinition (*make)();
    Options options;
    double rho0;
};

std::vector<EstimateCase> estimateCases() {
    return {
        // f(x0) = 0 counts as 1, ||V||^2 / 2 = 1/2 counts as 1.
        {"BothFloors", [] { return squareAboveLimit(1.0); }, {}, 10.0},
        // f = 16, V = (0, 52 - 40): 160 / 72.
        {"Hs71", hs71, {}, 160.0 / 72.0},
        // f = 1e9: 1e10 capped.
        {"CappedAbove", [] { return squareAboveLimit(1.0, 0.0, 1e9); }, {}, 1e8},
        // V = -1e5: 10 / 5e9 = 2e-9, raised to the floor.
        {"CappedBelow", [] { return squareAboveLimit(1e5); }, {}, 1e-8},
        // x0 = 0 projected onto lb = 2: f = 4, V = 0 (0 and 1 unprojected).
        {"ProjectedStart", [] { return squareAboveLimit(1.0, 0.0, 0.0, 1.0, 2.0); }, {}, 40.0},
        // 1000 x >= 1000: V = -1000 unscaled, 10 / 5e5 ...
        {"Unscaled", [] { return squareAboveLimit(1.0, 0.0, 0.0, 1000.0); }, {}, 2e-5},
        // ... and scaled by s = 10 / 1000: s V = -10, 10 / 50.
        {"Scaled",
         [] { return squareAboveLimit(1.0, 0.0, 0.0, 1000.0); },
         {{"scaleConstraints", 1.0}},
         0.2},
    };
}

void PrintTo(const EstimateCase& c, std::ostream* os) { *os << c.name; }

class AlEstimatePenalty : public testing::TestWithParam<EstimateCase> {};

TEST_P(AlEstimatePenalty, FirstRhoFromTheStartPoint) {
    const EstimateCase& c = GetParam();
    Options options = c.options;
    options.push_back({"estimatePenalty", 1.0});
    options.push_back({"maxiter", 1});
    // An initialPenalty is replaced by the estimate.
    options.push_back({"initialPenalty", 123.0});
    const PenaltyRun run = solveWith(c.make(), options);
    EXPECT_NEAR(run.rho, c.rho0, kTight * c.rho0);
}

// The whole solve with the estimate is the solve from initialPenalty = the
// estimate, bit for bit, after one more evaluation of f (at the start).
TEST_P(AlEstimatePenalty, SolveIsThatFromTheEstimatedRho) {
    const EstimateCase& c = GetParam();
    Options estimated = c.options;
    estimated.push_back({"estimatePenalty", 1.0});
    Options first = estimated;
    first.push_back({"maxiter", 1});
    Options given = c.options;
    given.push_back({"initialPenalty", solveWith(c.make(), first).rho});
    const PenaltyRun a = solveWith(c.make(), estimated);
    const PenaltyRun b = solveWith(c.make(), given);
    EXPECT_EQ(a.status, b.status);
    EXPECT_EQ(a.x, b.x);
    EXPECT_EQ(a.y, b.y);
    EXPECT_EQ(a.objectiveCalls, b.objectiveCalls + 1);
}

INSTANTIATE_TEST_SUITE_P(Cases, AlEstimatePenalty, testing::ValuesIn(estimateCases()),
                         [](const testing::TestParamInfo<EstimateCase>& p) {
                             return std::string(p.param.name);
                         });

// Values without a meaning throw and leave the setting as it was.
struct BadValue {
    const char* name;
    double value;
};

class AlPenaltyBadValue : public testing::TestWithParam<BadValue> {};

TEST_P(AlPenaltyBadValue, IsRefused) {
    ConstrainedNLP problem(squareAboveLimit(1.0));
    AugmentedLagrangian solver(&problem, 10, false);
    EXPECT_THROW(solver.setOption(GetParam().name, GetParam().value), std::invalid_argument);
    EXPECT_EQ(solver.initialPenalty, 1.0);
    EXPECT_EQ(solver.penaltyFactor, 2.0);
}

INSTANTIATE_TEST_SUITE_P(
    Values, AlPenaltyBadValue,
    testing::Values(BadValue{"initialPenalty", 0.0}, BadValue{"initialPenalty", -1.0},
                    BadValue{"InitialPenalty", kInf},
                    BadValue{"initialPenalty", std::numeric_limits<double>::quiet_NaN()},
                    BadValue{"penaltyFactor", 1.0}, BadValue{"penaltyfactor", 0.5},
                    BadValue{"penaltyFactor", kInf},
                    BadValue{"penaltyFactor", std::numeric_limits<double>::quiet_NaN()}));

}  // namespace
}  // namespace orvo
