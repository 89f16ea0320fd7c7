// The option tables and the status table: every row reaches its solver,
// refuses what its type and range exclude, and names itself when it does;
// the presets are values of the structs; every status has its sentence.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "AugmentedLagrangian.hpp"
#include "LBFGSB.hpp"
#include "Options.hpp"
#include "Status.hpp"
#include "TestProblems.hpp"

namespace orvo {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// A value of the row's type and range other than `current`.
template <class Options>
double otherValue(const OptionRow<Options>& row, double current) {
    if (row.type == OptionType::kSwitch) return current == 0.0 ? 1.0 : 0.0;
    double candidate = row.type == OptionType::kInteger ? current + 1.0 : 2.0 * current + 1.5;
    if (!acceptsValue(row, candidate)) candidate = row.range.lower + (row.range.lowerOpen ? 1.0 : 0.0);
    return candidate;
}

// A solver of each kind on a small problem, for the round trips.
struct Solvers {
    test::FunctionNLP bounded{test::rosenbrock, test::rosenbrockStart(2)};
    test::FunctionNLP constrained{test::rosenbrock, test::rosenbrockStart(2)};
    LBFGSB lbfgsb{&bounded, 5, false};
    AugmentedLagrangian al{&constrained, 5, false};
};

template <class Options>
void expectWellFormed(const OptionTable<Options>& table) {
    std::set<std::string> names, keys;
    for (const OptionRow<Options>& row : table) {
        SCOPED_TRACE(row.key);
        EXPECT_FALSE(std::string(row.doc).empty());
        EXPECT_FALSE(std::string(row.category).empty());
        EXPECT_TRUE(names.insert(row.name).second) << "name used twice";
        EXPECT_TRUE(keys.insert(lowerCaseName(row.key)).second) << "key used twice";
        EXPECT_TRUE(row.get && row.set);
        EXPECT_TRUE(acceptsValue(row, row.get(Options::reference()))) << "reference out of range";
        EXPECT_TRUE(acceptsValue(row, row.get(Options::recommended())))
            << "recommended out of range";
    }
    for (const OptionRow<Options>& row : table) {
        std::string aliases = row.aliases;
        for (std::size_t at = 0; at < aliases.size();) {
            const std::size_t end = std::min(aliases.find(' ', at), aliases.size());
            EXPECT_EQ(names.count(aliases.substr(at, end - at)), 0u)
                << row.key << "'s alias " << aliases.substr(at, end - at) << " is another name";
            at = end + 1;
        }
    }
}

TEST(OptionTables, EveryRowIsNamedDocumentedAndItsPresetValuesAreValid) {
    expectWellFormed(LBFGSBOptions::table());
    expectWellFormed(AugmentedLagrangianOptions::table());
}

// Every row of L-BFGS-B's table set through the solver's setOption (by its
// key in capitals) changes exactly the value the row reads back.
TEST(OptionTables, EveryLBFGSBRowReachesTheSolver) {
    const auto& table = LBFGSBOptions::table();
    for (const OptionRow<LBFGSBOptions>& row : table) {
        SCOPED_TRACE(row.key);
        Solvers s;
        const double value = otherValue(row, row.get(s.lbfgsb.options()));
        std::string shouted = row.key;
        for (char& ch : shouted) ch = static_cast<char>(std::toupper(ch));
        ASSERT_TRUE(s.lbfgsb.setOption(shouted, value));
        EXPECT_EQ(row.get(s.lbfgsb.options()), value);
        // ... and only that value (factr and ftol are one member in two units).
        for (const OptionRow<LBFGSBOptions>& other : table)
            if (other.key != row.key && std::string(other.name) != "factr" &&
                std::string(other.name) != "ftol")
                EXPECT_EQ(other.get(s.lbfgsb.options()), other.get(LBFGSBOptions::reference()))
                    << other.key;
    }
}

TEST(OptionTables, EveryAugmentedLagrangianRowReachesTheSolverAndItsInnerRuns) {
    const auto& table = AugmentedLagrangianOptions::table();
    for (const OptionRow<AugmentedLagrangianOptions>& row : table) {
        SCOPED_TRACE(row.key);
        Solvers s;
        const double value = otherValue(row, row.get(s.al.options()));
        ASSERT_TRUE(s.al.setOption(row.key, value));
        EXPECT_EQ(row.get(s.al.options()), value);
    }
    // The inner solver's options are rows of the method, reaching `inner`.
    Solvers s;
    ASSERT_TRUE(s.al.setOption("maxls", 7.0));
    ASSERT_TRUE(s.al.setOption("denseModel", 1.0));
    EXPECT_EQ(s.al.inner.maxls, 7);
    EXPECT_TRUE(s.al.inner.denseModel);
    // The method's pgtol and factr are the inner runs'; -1 restores the
    // inner default, as "not set" did.
    ASSERT_TRUE(s.al.setOption("pgtol", 1e-3));
    EXPECT_EQ(s.al.inner.pgtol, 1e-3);
    ASSERT_TRUE(s.al.setOption("pgtol", -1.0));
    EXPECT_EQ(s.al.inner.pgtol, LBFGSBOptions().pgtol);
}

// A checked row refuses NaN and values outside its range, naming itself and
// what it allows, and changes nothing; the original four names stay
// unchecked (NaN verbose is on, as it always was).
TEST(OptionTables, CheckedRowsRefuseWhatTheirRangeExcludes) {
    struct Case {
        const char* key;
        double value;
        const char* message;
    };
    const Case cases[] = {
        {"maxls", -1.0, "LBFGSB: maxls must be an integer in [0, 2147483647], got -1.000000"},
        {"maxls", 2.5, "LBFGSB: maxls must be an integer in [0, 2147483647], got 2.500000"},
        {"acceptWarnings", kNaN, "LBFGSB: acceptWarnings must be 0 or 1 (a switch), got nan"},
        {"denseModel", 2.0, "LBFGSB: denseModel must be 0 or 1 (a switch), got 2.000000"},
        {"ftol", -1e-9, "LBFGSB: ftol must be non-negative, got -0.000000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        Solvers s;
        try {
            s.lbfgsb.setOption(c.key, c.value);
            ADD_FAILURE() << "accepted";
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
        EXPECT_FALSE(s.lbfgsb.acceptWarnings || s.lbfgsb.denseModel);
        EXPECT_EQ(s.lbfgsb.maxls, 0);
    }
    Solvers s;
    EXPECT_TRUE(s.lbfgsb.setOption("verbose", kNaN));
    EXPECT_TRUE(s.lbfgsb.verbose);
    EXPECT_TRUE(s.lbfgsb.setOption("pgtol", kNaN));
    EXPECT_TRUE(std::isnan(s.lbfgsb.pgtol));
    EXPECT_THROW(s.al.setOption("scalingGradient", -kInf), std::invalid_argument);
    EXPECT_THROW(s.al.setOption("keepMemory", kNaN), std::invalid_argument);
}

TEST(OptionTables, ValidateNamesTheFirstBadOptionTheInnerOnesIncluded) {
    LBFGSBOptions bounded = LBFGSBOptions::recommended();
    EXPECT_NO_THROW(bounded.validate());
    bounded.tolFun = kNaN;
    try {
        bounded.validate();
        ADD_FAILURE() << "accepted";
    } catch (const std::invalid_argument& e) {
        // factr is the first row that reads tolFun.
        EXPECT_STREQ(e.what(), "LBFGSB: factr must be non-negative, got nan");
    }
    AugmentedLagrangianOptions constrained = AugmentedLagrangianOptions::recommended();
    EXPECT_NO_THROW(constrained.validate());
    constrained.inner.maxls = -3;
    EXPECT_THROW(constrained.validate(), std::invalid_argument);
    constrained = AugmentedLagrangianOptions::reference();
    constrained.penaltyFactor = 1.0;
    try {
        constrained.validate();
        ADD_FAILURE() << "accepted";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(),
                     "AugmentedLagrangian: penaltyFactor must be finite and above 1, got 1.000000");
    }
}

// The reference presets are what the solvers start with; the constructors'
// verbose is the only difference.
TEST(OptionTables, TheSolversStartWithTheReferencePreset) {
    Solvers s;
    for (const auto& row : LBFGSBOptions::table())
        EXPECT_EQ(row.get(s.lbfgsb.options()), row.get(LBFGSBOptions::reference())) << row.key;
    for (const auto& row : AugmentedLagrangianOptions::table())
        EXPECT_EQ(row.get(s.al.options()), row.get(AugmentedLagrangianOptions::reference()))
            << row.key;
}

// setOptions takes a whole struct, checked.
TEST(OptionTables, SetOptionsTakesAPresetAndRefusesABadStruct) {
    Solvers s;
    s.lbfgsb.setOptions(LBFGSBOptions::recommended());
    EXPECT_EQ(s.lbfgsb.maxls, 20);
    EXPECT_TRUE(s.lbfgsb.fortranTests);
    LBFGSBOptions bad = LBFGSBOptions::recommended();
    bad.maxls = -1;
    EXPECT_THROW(s.lbfgsb.setOptions(bad), std::invalid_argument);
    EXPECT_EQ(s.lbfgsb.maxls, 20);  // unchanged
}

// ---------------------------------------------------------------------------
// The status table

TEST(StatusTable, EveryCodeHasItsOwnSentenceAndReasonsRefineIt) {
    for (int code = kFailed; code <= kStoppedByCallback; ++code) {
        const char* own = statusMessage(code, StopReason::kNoLimit, StatusContext::kAny);
        ASSERT_NE(own, nullptr) << code;
        EXPECT_GT(std::string(own).size(), 10u);
    }
    EXPECT_EQ(statusMessage(7, StopReason::kNoLimit, StatusContext::kAny), nullptr);
    // Most precise first: (code, reason, context), then any context, then
    // the context's own sentence, then the code's.
    const std::string bounded =
        statusMessage(kNotConverged, StopReason::kIterationLimit, StatusContext::kBounded);
    const std::string inner =
        statusMessage(kNotConverged, StopReason::kIterationLimit, StatusContext::kConstrained);
    EXPECT_NE(bounded.find("(maxiter)"), std::string::npos);
    EXPECT_NE(inner.find("subproblem"), std::string::npos);
    EXPECT_STREQ(statusMessage(kNotConverged, StopReason::kEvaluationLimit,
                               StatusContext::kConstrained),
                 statusMessage(kNotConverged, StopReason::kEvaluationLimit,
                               StatusContext::kBounded));
    EXPECT_STREQ(statusMessage(kInfeasible, StopReason::kNoLimit, StatusContext::kBounded),
                 statusMessage(kInfeasible, StopReason::kNoLimit, StatusContext::kAny));
    EXPECT_STRNE(statusMessage(kInfeasible, StopReason::kNoLimit, StatusContext::kConstrained),
                 statusMessage(kInfeasible, StopReason::kNoLimit, StatusContext::kAny));
    // Names are unique within their kind: the codes' among the codes, the
    // reasons' per reason.
    std::set<std::string> codes;
    for (const StatusRow& row : statusTable())
        if (row.reason == StopReason::kNoLimit && row.context == StatusContext::kAny)
            EXPECT_TRUE(codes.insert(row.name).second) << row.name;
    EXPECT_EQ(codes.size(), 8u);
}

// The reason a converged L-BFGS-B solve records is the test that ended it,
// in both orders of the tests.
TEST(StatusTable, ConvergedSolvesRecordTheirTest) {
    for (const bool fortran : {false, true}) {
        SCOPED_TRACE(fortran);
        test::FunctionNLP atMinimum(test::rosenbrock, Eigen::Vector2d(1.0, 1.0));
        LBFGSB start(&atMinimum, 5, false);
        start.output = OutputSink();
        start.fortranTests = fortran;
        EXPECT_EQ(start.solve(), kConverged);
        EXPECT_EQ(start.stopReason, StopReason::kProjectedGradient);

        test::FunctionNLP problem(test::rosenbrock, test::rosenbrockStart(2));
        LBFGSB loose(&problem, 5, false);
        loose.fortranTests = fortran;
        loose.setOption("factr", 1e12);
        EXPECT_EQ(loose.solve(), kConverged);
        EXPECT_EQ(loose.stopReason, StopReason::kRelativeReduction);
    }
}

}  // namespace
}  // namespace orvo

namespace orvo {
namespace {

// fortranTests: the Fortran code's order (callback and limit, then pgtol,
// then the relative reduction) and its tests (<=, max(|f_old|, |f_new|, 1)).
// min 0.5 |x|^2 in the box [-10, 10]^2 from (1, 2) converges in one step
// (B0 = I, so the Cauchy point is 0), which tells the orders apart.
struct OrderCase {
    const char* label;
    bool fortran;
    double maxiter;
    double pgtol;
    SolverStatus status;
    int callbacks;
    std::size_t iterations;
};

class FortranTests : public testing::TestWithParam<OrderCase> {};

TEST_P(FortranTests, OrderOfTheStopTests) {
    const OrderCase& c = GetParam();
    const auto half = [](const test::Vec& x, test::Vec& g) {
        g = x;
        return 0.5 * x.squaredNorm();
    };
    test::FunctionNLP problem(half, Eigen::Vector2d(1.0, 2.0), test::Vec::Constant(2, -10.0),
                              test::Vec::Constant(2, 10.0));
    LBFGSB solver(&problem, 5, false);
    solver.output = OutputSink();
    solver.fortranTests = c.fortran;
    solver.setOption("maxiter", c.maxiter);
    solver.setOption("pgtol", c.pgtol);
    EXPECT_EQ(solver.solve(), c.status);
    EXPECT_EQ(problem.callbacks, c.callbacks);
    EXPECT_EQ(solver.iter, c.iterations);
}

const OrderCase kOrderCases[] = {
    // The converging iteration is also the last the limit allows: the
    // Fortran order reports the limit, the original the convergence.
    {"LimitFirst", true, 1.0, 1e-8, kNotConverged, 1, 1},
    {"ConvergenceFirst", false, 1.0, 1e-8, kConverged, 0, 1},
    // The callback sees the converging iteration only in the Fortran order.
    {"CallbackOnTheLastIteration", true, 100.0, 1e-8, kConverged, 1, 1},
    {"NoCallbackOnTheLastIteration", false, 100.0, 1e-8, kConverged, 0, 1},
};
INSTANTIATE_TEST_SUITE_P(Options, FortranTests, testing::ValuesIn(kOrderCases),
                         [](const auto& info) { return std::string(info.param.label); });

// ||pg|| <= 0 holds at an exact minimiser: pgtol 0 converges at the start
// with the Fortran tests; the original strict test never holds, and the
// iteration's zero direction fails its line search.
TEST(FortranTests, PgtolZeroStopsAtAnExactMinimiser) {
    const auto half = [](const test::Vec& x, test::Vec& g) {
        g = x;
        return 0.5 * x.squaredNorm();
    };
    for (const bool fortran : {false, true}) {
        test::FunctionNLP problem(half, test::Vec::Zero(2));
        LBFGSB solver(&problem, 5, false);
        solver.output = OutputSink();
        solver.fortranTests = fortran;
        solver.setOption("pgtol", 0.0);
        solver.setOption("maxiter", 3.0);
        const SolverStatus status = solver.solve();
        EXPECT_EQ(solver.iter, fortran ? 0u : 1u) << fortran;
        EXPECT_EQ(status, fortran ? kConverged : kNotConverged) << fortran;
    }
}

}  // namespace
}  // namespace orvo
