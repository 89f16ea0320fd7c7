// PyOrvoNLP and the native drivers, exercised without Python: the callables
// are plain functions over file-level state, as the Python module's bridges
// are plain functions over their context.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <ostream>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "LBFGSB.hpp"
#include "OutputRecorder.hpp"
#include "PyOrvoNLP.hpp"
#include "drivers.hpp"

namespace orvo {
namespace {

// Reference options with the given settings, applied as setOption applies
// them (verbose as given).
LBFGSBOptions boundedOptions(bool verbose,
                             std::initializer_list<std::pair<const char*, double>> settings = {}) {
    LBFGSBOptions o = LBFGSBOptions::reference();
    o.verbose = verbose;
    // EXPECT and not ASSERT: a fatal assertion needs a function that returns void. A refused name
    // is recorded as a failure with the name printed, and the remaining settings are still
    // applied.
    for (const auto& [name, value] : settings)
        EXPECT_TRUE(setOptionByTable(LBFGSBOptions::table(), "LBFGSB", o, name, value)) << name;
    return o;
}

// One table serves both levels of the solver: callers below pass "pgtol", a field of
// options.inner, in the same list as the outer constraintsTol and maxiter.
AugmentedLagrangianOptions constrainedOptions(
    bool verbose, std::initializer_list<std::pair<const char*, double>> settings = {}) {
    AugmentedLagrangianOptions o = AugmentedLagrangianOptions::reference();
    o.verbose = verbose;
    for (const auto& [name, value] : settings)
        EXPECT_TRUE(setOptionByTable(AugmentedLagrangianOptions::table(), "AugmentedLagrangian", o,
                                     name, value))
            << name;
    return o;
}

// As a bound it means that the variable is free on that side. The subtractions in the projected
// gradient check further down rely on its arithmetic as well.
constexpr double kInf = std::numeric_limits<double>::infinity();

// ---------------------------------------------------------------------------
// Plain functions used as callables, with counters the tests reset.

int fgCalls = 0;
// The counters live as long as the test program and carry over from one test to the next, so a
// test that compares them with a number has to call resetCounters() first.
int stopCalls = 0;
int cCalls = 0;
int cjprodCalls = 0;

// jacobianCalls, declared further down, is not among these; the Jacobian tests set it to zero
// themselves.
void resetCounters() { fgCalls = stopCalls = cCalls = cjprodCalls = 0; }

// Rosenbrock in two variables, minimum 0 at (1, 1).
void rosenbrockFg(const double* x, double& f, double* g) {
    ++fgCalls;
    // At the usual start (-1.2, 1): t1 = 1 - 1.44 = -0.44 and t2 = 2.2, so f = 19.36 + 4.84 = 24.2
    // and g = (-211.2 - 4.4, -88) = (-215.6, -88).
    const double t1 = x[1] - x[0] * x[0];
    const double t2 = 1.0 - x[0];
    f = 100.0 * t1 * t1 + t2 * t2;
    g[0] = -400.0 * x[0] * t1 - 2.0 * t2;
    g[1] = 200.0 * t1;
}

// sum (x_i - 3)^2: its minimiser is 3 in every component.
void shiftedSquaresFg(const double* x, double& f, double* g) {
    ++fgCalls;
    // f is the caller's variable and may hold anything on entry, so it has to be cleared before
    // the sum. At (3, 3) both f and g come out as exact zeros, which the test of an optimal start
    // depends on.
    f = 0.0;
    for (int i = 0; i < 2; ++i) {
        f += (x[i] - 3.0) * (x[i] - 3.0);
        g[i] = 2.0 * (x[i] - 3.0);
    }
}

// Counts although its answer is fixed, so that a test can tell how often the solver asked.
bool neverStop(const double*) {
    ++stopCalls;
    return false;
}

// True means "end the solve now": the drivers then return status 6, which is neither convergence
// nor an iteration limit.
bool alwaysStop(const double*) {
    ++stopCalls;
    return true;
}

// min x0 + x1 subject to x0^2 + x1^2 = 2: x* = (-1, -1), f* = -2 and, from
// grad f + J^T y = 0 with J = 2 x*^T, the multiplier y* = 1/2.
void linearFg(const double* x, double& f, double* g) {
    // Without the constraint this function has no minimum, so a solve that reaches (-1, -1) must
    // have made use of circleC and circleCjprod.
    ++fgCalls;
    f = x[0] + x[1];
    g[0] = 1.0;
    g[1] = 1.0;
}

void circleC(const double* x, double* c) {
    ++cCalls;
    c[0] = x[0] * x[0] + x[1] * x[1];
}

// J is the single row (2 x0, 2 x1), so J^T v is that row times v[0]. At the solution, with v =
// 1/2, each component is 2 * (-1) * 0.5 = -1, which cancels the gradient (1, 1) of linearFg.
void circleCjprod(const double* x, const double* v, double* r) {
    ++cjprodCalls;
    r[0] = 2.0 * x[0] * v[0];
    r[1] = 2.0 * x[1] * v[0];
}

// ---------------------------------------------------------------------------
// PyOrvoNLP

TEST(PyOrvoNLP, BoundProblemCopiesTheCallersArraysAndReportsNoConstraints) {
    const double x0[] = {1.0, 2.0, 3.0};
    const double lb[] = {-1.0, -kInf, 0.0};
    const double ub[] = {4.0, 5.0, kInf};
    // The constructor without constraint arguments is the one that must give m = 0. Neither
    // callable is invoked in this test, so it does not matter that rosenbrockFg uses two variables
    // while n is 3.
    PyOrvoNLP problem(3, x0, lb, ub, rosenbrockFg, neverStop);

    // Neither -1 is a possible answer, so a getInfo that returned true without writing its outputs
    // would be noticed.
    std::int64_t n = -1, m = -1;
    EXPECT_TRUE(problem.getInfo(n, m));
    EXPECT_EQ(n, 3);
    EXPECT_EQ(m, 0);
    EXPECT_EQ(problem.getNumVariables(), 3);
    EXPECT_EQ(problem.getNumConstraints(), 0);

    std::array<double, 3> l{}, u{}, x{};
    EXPECT_TRUE(problem.getBounds(l.data(), u.data()));
    EXPECT_TRUE(problem.getStartingPoint(x.data()));
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(l[i], lb[i]);
        EXPECT_EQ(u[i], ub[i]);
        EXPECT_EQ(x[i], x0[i]);
    }
    // m = 0 copies nothing from the (null) constraint arrays.
    double sentinel = 7.0;
    EXPECT_TRUE(problem.getConstraintBounds(&sentinel, &sentinel));
    EXPECT_TRUE(problem.getStartingMultipliers(&sentinel));
    EXPECT_EQ(sentinel, 7.0);
}

TEST(PyOrvoNLP, ConstrainedProblemForwardsToItsCallables) {
    resetCounters();
    const double x0[] = {0.5, -0.5};
    const double lb[] = {-kInf, -kInf};
    const double ub[] = {kInf, kInf};
    const double y0[] = {0.25};
    const double cl[] = {2.0};
    const double cu[] = {3.0};
    // y0, cl and cu hold three different values (0.25, 2 and 3), so two arguments exchanged on the
    // way to the getters would show up.
    PyOrvoNLP problem(2, 1, x0, lb, ub, linearFg, alwaysStop, y0, cl, cu, circleC, circleCjprod);

    EXPECT_EQ(problem.getNumConstraints(), 1);
    double l = 0.0, u = 0.0, y = 0.0;
    EXPECT_TRUE(problem.getConstraintBounds(&l, &u));
    EXPECT_TRUE(problem.getStartingMultipliers(&y));
    EXPECT_EQ(l, 2.0);
    EXPECT_EQ(u, 3.0);
    EXPECT_EQ(y, 0.25);

    // At x = (1, 2) the circle gives 1 + 4 = 5, the product with v = 3 gives (2 * 1 * 3, 2 * 2 *
    // 3) = (6, 12), and the linear objective gives 1 + 2 = 3.
    const double x[] = {1.0, 2.0};
    double c = 0.0;
    EXPECT_TRUE(problem.constraintValues(x, &c));
    EXPECT_EQ(c, 5.0);
    const double v[] = {3.0};
    double r[2] = {0.0, 0.0};
    EXPECT_TRUE(problem.jacobianTransposeProduct(x, v, r));
    EXPECT_EQ(r[0], 6.0);
    EXPECT_EQ(r[1], 12.0);
    double f = 0.0, g[2] = {0.0, 0.0};
    EXPECT_TRUE(problem.objectiveAndGradient(x, f, g));
    EXPECT_EQ(f, 3.0);
    // Here true is the stop function's own answer, a request to end the solve, whereas the true of
    // the calls above only says that the values were supplied.
    EXPECT_TRUE(problem.iterationCallback(x));
    EXPECT_EQ(fgCalls, 1);
    EXPECT_EQ(cCalls, 1);
    EXPECT_EQ(cjprodCalls, 1);
    EXPECT_EQ(stopCalls, 1);
}

// The circle's Jacobian 2 x^T as one row of two nonzeros, listed from the
// last column so that the order of the pattern is seen to be kept.
int jacobianCalls = 0;
// Indices count from zero: the only constraint is row 0, and the two entries are (0, 1) followed
// by (0, 0).
const std::int32_t kCircleRows[] = {0, 0};
const std::int32_t kCircleCols[] = {1, 0};

// The values must follow kCircleCols entry by entry: values[0] belongs to column 1 and so uses
// x[1]. Changing the order of the one without the other would give a wrong Jacobian with no error
// raised.
void circleJacobianValues(const double* x, double* values) {
    ++jacobianCalls;
    values[0] = 2.0 * x[1];
    values[1] = 2.0 * x[0];
}

PyOrvoNLP circleProblem(const SparseJacobian& jacobian) {
    // The arrays are static because the problem is returned by value and used after this function
    // has ended; they stay valid whatever the problem keeps of them.
    static const double x0[] = {0.5, -0.5}, lb[] = {-kInf, -kInf}, ub[] = {kInf, kInf};
    static const double y0[] = {0.0}, bound[] = {2.0};
    // The same array serves as lower and upper constraint limit, which makes the constraint the
    // equality x0^2 + x1^2 = 2.
    PyOrvoNLP problem(2, 1, x0, lb, ub, linearFg, neverStop, y0, bound, bound, circleC,
                      circleCjprod);
    // The Jacobian is no constructor argument but a member set afterwards. A problem that skips
    // this step keeps the default, which counts as having none.
    problem.jacobian = jacobian;
    return problem;
}

TEST(PyOrvoNLP, JacobianByNonzerosIsCopiedAndEvaluatedInThePatternsOrder) {
    jacobianCalls = 0;
    PyOrvoNLP problem =
        circleProblem(SparseJacobian{2, kCircleRows, kCircleCols, circleJacobianValues});
    std::int64_t nnz = -1;
    EXPECT_TRUE(problem.jacobianNonzeros(nnz));
    EXPECT_EQ(nnz, 2);
    std::array<std::int32_t, 2> rows{-1, -1}, cols{-1, -1};
    EXPECT_TRUE(problem.jacobianStructure(rows.data(), cols.data()));
    EXPECT_EQ(rows, (std::array<std::int32_t, 2>{0, 0}));
    EXPECT_EQ(cols, (std::array<std::int32_t, 2>{1, 0}));
    // The first nonzero is in column 1, so at (1, 3) the values are 2 * 3 = 6 and then 2 * 1 = 2.
    // An evaluation sorted by column would give 2 and then 6.
    const double x[] = {1.0, 3.0};
    std::array<double, 2> values{};
    EXPECT_TRUE(problem.jacobianValues(x, values.data()));
    EXPECT_EQ(values, (std::array<double, 2>{6.0, 2.0}));
    EXPECT_EQ(jacobianCalls, 1);
}

struct NoJacobianCase {
    // The label becomes part of the test's name, so it may hold only letters, digits and
    // underscores, and must differ from case to case.
    const char* label;
    SparseJacobian jacobian;
};

// GoogleTest prints a parameter through this operator when a case fails; without it the report
// would show the raw bytes of the struct. It has to stay in the namespace of the type to be found.
std::ostream& operator<<(std::ostream& os, const NoJacobianCase& c) { return os << c.label; }

class PyOrvoNLPWithoutJacobian : public testing::TestWithParam<NoJacobianCase> {};

// A pattern without values, or values of no nonzeros, is no Jacobian: the
// solver must fall back on J^T v, and nothing is written or called.
TEST_P(PyOrvoNLPWithoutJacobian, AnswersFalseAndTouchesNothing) {
    jacobianCalls = 0;
    PyOrvoNLP problem = circleProblem(GetParam().jacobian);
    std::int64_t nnz = -1;
    EXPECT_FALSE(problem.jacobianNonzeros(nnz));
    EXPECT_EQ(nnz, -1);
    std::array<std::int32_t, 2> rows{-1, -1}, cols{-1, -1};
    EXPECT_FALSE(problem.jacobianStructure(rows.data(), cols.data()));
    EXPECT_EQ(rows, (std::array<std::int32_t, 2>{-1, -1}));
    const double x[] = {1.0, 3.0};
    std::array<double, 2> values{7.0, 7.0};
    EXPECT_FALSE(problem.jacobianValues(x, values.data()));
    EXPECT_EQ(values, (std::array<double, 2>{7.0, 7.0}));
    EXPECT_EQ(jacobianCalls, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Jacobian, PyOrvoNLPWithoutJacobian,
    testing::Values(NoJacobianCase{"default", SparseJacobian()},
                    NoJacobianCase{"no_values", SparseJacobian{2, kCircleRows, kCircleCols, {}}},
                    NoJacobianCase{"no_nonzeros",
                                   SparseJacobian{0, nullptr, nullptr, circleJacobianValues}}),
    [](const testing::TestParamInfo<NoJacobianCase>& info) { return info.param.label; });

// A context-carrying plain function, as a C or Cython caller writes it.
struct Recorder {
    // The address is kept, not the values: comparing it with the caller's array shows that an
    // adapter passes the pointer itself on and not a copy.
    const double* seenX = nullptr;
    int calls = 0;
};

void recordingFg(void* context, const double* x, double& f, double* g) {
    // The context comes back as a bare void*, so the type bound to the function and the type named
    // in this cast must agree; the compiler cannot check it.
    auto* rec = static_cast<Recorder*>(context);
    rec->seenX = x;
    ++rec->calls;
    f = 1.5;
    g[0] = -2.5;
}

bool recordingStop(void* context, const double* x) {
    auto* rec = static_cast<Recorder*>(context);
    rec->seenX = x;
    // Answers false on the first call and true from the second one on. The count sits in the
    // context, so it carries over between calls of the same bound function.
    return ++rec->calls >= 2;
}

void recordingC(void* context, const double* x, double* c) {
    static_cast<Recorder*>(context)->seenX = x;
    c[0] = 4.0;
}

void recordingCjprod(void* context, const double* x, const double* v, double* r) {
    static_cast<Recorder*>(context)->seenX = x;
    r[0] = v[0];
}

void recordingJacobianValues(void* context, const double* x, double* values) {
    static_cast<Recorder*>(context)->seenX = x;
    values[0] = 5.0;
    values[1] = 6.0;
}

TEST(BindContext, EachAdapterHandsItsContextAndArgumentsThrough) {
    // Two recorders, so that a context mixed up between adapters would show: after the call bound
    // to a, b must still be at zero.
    Recorder a, b;
    const double x[] = {0.0};
    double f = 0.0, g = 0.0;
    bindObjectiveGradient(recordingFg, &a)(x, f, &g);
    EXPECT_EQ(a.seenX, x);
    EXPECT_EQ(a.calls, 1);
    EXPECT_EQ(b.calls, 0);
    EXPECT_EQ(f, 1.5);
    EXPECT_EQ(g, -2.5);

    const StopFunction stop = bindStop(recordingStop, &b);
    EXPECT_FALSE(stop(x));
    EXPECT_TRUE(stop(x));

    Recorder c;
    double cv = 0.0;
    bindConstraint(recordingC, &c)(x, &cv);
    EXPECT_EQ(c.seenX, x);
    EXPECT_EQ(cv, 4.0);
    const double v[] = {9.0};
    double r = 0.0;
    // c still holds x from the constraint call, so v is passed as the point too. Finding v in
    // seenX proves that this call wrote it; the product argument is seen separately in r.
    bindJacobianTranspose(recordingCjprod, &c)(v, v, &r);
    EXPECT_EQ(c.seenX, v);
    EXPECT_EQ(r, 9.0);
    Recorder d;
    double values[2] = {0.0, 0.0};
    bindJacobianValues(recordingJacobianValues, &d)(x, values);
    EXPECT_EQ(d.seenX, x);
    EXPECT_EQ(values[0], 5.0);
    EXPECT_EQ(values[1], 6.0);
}

// The output adapter as Cython uses it: a plain function over a context.
struct OutputLog {
    std::vector<std::tuple<int, int, std::string>> lines;
    bool nullTerminated = true;
};

void recordingOutput(void* context, int channel, int level, const char* text, std::size_t length) {
    auto* log = static_cast<OutputLog*>(context);
    // The string is built from pointer and length. Built from the pointer alone it would end at
    // the first NUL, and "a\0b\n" would be logged as "a".
    log->lines.emplace_back(channel, level, std::string(text, length));
    // Reads the character just past the text, so the adapter must hand over a buffer that has one
    // there. The result is combined with the earlier ones, so one unterminated text is remembered
    // to the end.
    log->nullTerminated = log->nullTerminated && text[length] == '\0';
}

TEST(BindContext, OutputAdapterHandsChannelLevelAndTheWholeTextThrough) {
    OutputLog log;
    const OutputSink sink = bindOutput(recordingOutput, &log);
    const std::string withNul("a\0b\n", 4);  // the length, not the NUL, ends the text
    sink(OutputChannel::Err, OutputLevel::Warning, withNul);
    sink(OutputChannel::Out, OutputLevel::Error, "x");
    // The enumerators arrive as plain integers: Err is 1 and Out is 0, Warning is 2 and Error is
    // 3. Reordering either enumeration would change what a plain function receives.
    const std::vector<std::tuple<int, int, std::string>> expected{{1, 2, withNul}, {0, 3, "x"}};
    EXPECT_EQ(log.lines, expected);
    EXPECT_TRUE(log.nullTerminated);
    // No function: the empty sink, which writes nothing.
    EXPECT_FALSE(bindOutput(nullptr, &log));
}

// ---------------------------------------------------------------------------
// Where the drivers' messages go.  lb > ub in the first variable: the
// (inner) L-BFGS-B reports it and stops before any evaluation.

const std::array<double, 2> kOutputX0{0.5, -0.5}, kOutputLb{1.0, -kInf}, kOutputUb{0.0, kInf};
// Named objects because the drivers take the constraint arrays by address; with one constraint, a
// pointer to a single double is an array of the right length.
const double kCircleBound = 2.0, kNoMultiplier = 0.0;

struct DriverOutputCase {
    const char* label;
    // Runs the driver with verbose on; a null sink: the fixed driver.
    std::function<void(const OutputSink* output)> run;
};

const DriverOutputCase kDriverOutputCases[] = {
    {"LBFGSB",
     [](const OutputSink* output) {
         double x[2], pg[2], f;
         int status, iter, nfev;
         // The two calls need not agree on the iteration limit, 100 in the fixed driver and the
         // reference value in the other: the contradictory bounds end the solve before its first
         // iteration, so the messages are the same.
         if (output)
             runLBFGSBWithOptions(2, kOutputX0.data(), kOutputLb.data(), kOutputUb.data(), 5, x, &f,
                                  pg, &status, &iter, &nfev, rosenbrockFg, neverStop, boundedOptions(true),
                                  *output);
         else
             runLBFGSB(2, kOutputX0.data(), kOutputLb.data(), kOutputUb.data(), 5, x, &f, pg,
                       &status, &iter, &nfev, 100, true, rosenbrockFg, neverStop, 1e-8);
     }},
    {"AugmentedLagrangian",
     [](const OutputSink* output) {
         double x[2], pg[2], y, f, compl_;
         int status, outer, nfev, inner;
         // As above, the limits and tolerances of the two calls may differ, since the first inner
         // solve already finds the bounds contradictory.
         if (output)
             runAugmentedLagrangianWithOptions(
                 2, kOutputX0.data(), kOutputLb.data(), kOutputUb.data(), 1, &kNoMultiplier,
                 &kCircleBound, &kCircleBound, 5, x, &y, &f, pg, &compl_, &status, &outer, &nfev,
                 &inner, linearFg, neverStop, circleC, circleCjprod, constrainedOptions(true), *output);
         else
             runAugmentedLagrangian(2, kOutputX0.data(), kOutputLb.data(), kOutputUb.data(), 1,
                                    &kNoMultiplier, &kCircleBound, &kCircleBound, 5, x, &y, &f, pg,
                                    &compl_, &status, &outer, &nfev, &inner, 10, true, linearFg,
                                    neverStop, circleC, circleCjprod, 1e-8, 1e-4);
     }},
};

std::ostream& operator<<(std::ostream& os, const DriverOutputCase& c) { return os << c.label; }

class DriverOutput : public testing::TestWithParam<DriverOutputCase> {};

TEST_P(DriverOutput, WithOptionsWritesToTheGivenSinkAndTheFixedDriverToTheStreams) {
    const DriverOutputCase& c = GetParam();
    test::OutputRecorder recorder;
    const OutputSink sink = recorder.sink();
    // Reading captured text also ends the capture, so each of the two runs needs its own pair of
    // captures, started before the driver is called.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    c.run(&sink);
    // With a sink given, nothing may reach the process's own streams, not even the warning that
    // the sink receives.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    const test::Message infeasible{OutputChannel::Out, OutputLevel::Warning,
                                   "Problem is not feasible.\n"};
    // Progress messages are left out of this comparison; what remains must be exactly the one
    // warning, so a message reported twice, by an inner and an outer solver, would fail here.
    EXPECT_EQ(recorder.withoutLevel(OutputLevel::Progress),
              std::vector<test::Message>{infeasible});

    // The fixed drivers print the same solve's messages on stdout.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    c.run(nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), recorder.stream(OutputChannel::Out));
}

INSTANTIATE_TEST_SUITE_P(Drivers, DriverOutput, testing::ValuesIn(kDriverOutputCases),
                         [](const testing::TestParamInfo<DriverOutputCase>& info) {
                             return std::string(info.param.label);
                         });

// ---------------------------------------------------------------------------
// runLBFGSB

struct BoundResult {
    std::array<double, 2> x{};
    std::array<double, 2> pg{};
    double f = 0.0;
    // The counts and the status start at -1, a value that no test expects, so a result that the
    // driver failed to write cannot pass for a status of 0 or a count of 0.
    int status = -1;
    int iter = -1;
    int nfev = -1;
};

// Mind the order: tol comes before maxiter here, while runLBFGSB takes maxiter in the middle and
// the tolerance last. Both are numbers, so exchanged arguments would still compile.
BoundResult runBound(const std::array<double, 2>& x0, const std::array<double, 2>& lb,
                     const std::array<double, 2>& ub, ObjectiveGradientFunction fg,
                     StopFunction stop, double tol = 1e-8, int maxiter = 1000, int numCorr = 5) {
    BoundResult r;
    runLBFGSB(2, x0.data(), lb.data(), ub.data(), numCorr, r.x.data(), &r.f, r.pg.data(),
              &r.status, &r.iter, &r.nfev, maxiter, false, std::move(fg), std::move(stop), tol);
    return r;
}

struct BoundSolveCase {
    const char* label;
    std::array<double, 2> lb, ub;
    std::array<double, 2> xStar;
    double fStar;
};

class RunLBFGSBSolves : public testing::TestWithParam<BoundSolveCase> {};

TEST_P(RunLBFGSBSolves, ReachesTheKnownMinimiserAndCopiesTheResultsOut) {
    const BoundSolveCase& tc = GetParam();
    resetCounters();
    const BoundResult r = runBound({-1.2, 1.0}, tc.lb, tc.ub, rosenbrockFg, neverStop);
    EXPECT_EQ(r.status, 0);
    EXPECT_NEAR(r.x[0], tc.xStar[0], 1e-5);
    EXPECT_NEAR(r.x[1], tc.xStar[1], 1e-5);
    EXPECT_NEAR(r.f, tc.fStar, 1e-9);
    // The counters are the solver's: every evaluation went through fg, and
    // the stop question was asked once per completed iteration but the last.
    EXPECT_EQ(r.nfev, fgCalls);
    // This count holds for a solve that converges, where the last iteration ends the run before
    // the question is put. When the answer itself ends the run, iter and stopCalls are equal, as
    // the test with alwaysStop shows.
    EXPECT_EQ(stopCalls, r.iter - 1);
    // pgOut is the projected gradient at xOut.
    double f = 0.0, g[2];
    // This call raises fgCalls as well, so it has to come after the comparison with nfev.
    rosenbrockFg(r.x.data(), f, g);
    for (int i = 0; i < 2; ++i) {
        // An infinite bound leaves g as it is; an active one removes the part that points out of
        // the box. In the upper_bound case, at (0.5, 0.25), g[0] is -1 and x - ub is 0: the
        // maximum gives 0, the minimum with +infinity keeps it, and the point counts as optimal
        // although g is not zero.
        const double pg = std::min(std::max(g[i], r.x[i] - tc.ub[i]), r.x[i] - tc.lb[i]);
        EXPECT_DOUBLE_EQ(r.pg[i], pg);
    }
    EXPECT_LT(std::max(std::abs(r.pg[0]), std::abs(r.pg[1])), 1e-8);
}

// With x0 <= 0.5 the minimum lies on the parabola x1 = x0^2 at the bound.
INSTANTIATE_TEST_SUITE_P(
    Rosenbrock, RunLBFGSBSolves,
    testing::Values(BoundSolveCase{"free", {-kInf, -kInf}, {kInf, kInf}, {1.0, 1.0}, 0.0},
                    BoundSolveCase{"upper_bound", {-kInf, -kInf}, {0.5, kInf}, {0.5, 0.25}, 0.25}),
    [](const testing::TestParamInfo<BoundSolveCase>& info) { return info.param.label; });

TEST(RunLBFGSB, ContradictoryBoundsReturnStatus3WithoutEvaluating) {
    resetCounters();
    // Only the first variable is contradictory (1 > 0); the second has the proper range [0, 1].
    // One bad pair is enough to refuse the problem.
    const BoundResult r = runBound({0.0, 0.0}, {1.0, 0.0}, {0.0, 1.0}, rosenbrockFg, neverStop);
    EXPECT_EQ(r.status, 3);
    // Infinity stands for "no value known". BoundResult starts with f = 0, so the driver has to
    // write this itself even though nothing was evaluated.
    EXPECT_EQ(r.f, kInf);
    EXPECT_EQ(r.iter, 0);
    EXPECT_EQ(r.nfev, 0);
    EXPECT_EQ(fgCalls, 0);
    EXPECT_EQ(stopCalls, 0);
}

TEST(RunLBFGSB, StopAnsweringTrueEndsAfterTheFirstIteration) {
    resetCounters();
    const BoundResult r = runBound({-1.2, 1.0}, {-kInf, -kInf}, {kInf, kInf}, rosenbrockFg,
                                   alwaysStop);
    EXPECT_EQ(r.status, 6);
    // The question comes after a completed step, so the iteration counts and the returned point is
    // the accepted one, not the start.
    EXPECT_EQ(r.iter, 1);
    EXPECT_EQ(stopCalls, 1);
    EXPECT_LT(r.f, 24.2);  // the accepted step went downhill from f(x0) = 24.2
}

TEST(RunLBFGSB, OptimalStartNeverConsultsTheStopFunction) {
    resetCounters();
    const BoundResult r = runBound({3.0, 3.0}, {-kInf, -kInf}, {kInf, kInf}, shiftedSquaresFg,
                                   alwaysStop);
    // Had the stop function been asked, the status would be 6. The gradient is zero at the start,
    // so the single evaluation is enough to converge.
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.nfev, 1);
    EXPECT_EQ(stopCalls, 0);
}

TEST(RunLBFGSB, IterationLimitAndToleranceReachTheSolver) {
    const BoundResult limited = runBound({-1.2, 1.0}, {-kInf, -kInf}, {kInf, kInf}, rosenbrockFg,
                                         neverStop, 1e-8, 3);
    EXPECT_EQ(limited.status, 1);
    EXPECT_EQ(limited.iter, 3);

    // A loose tolerance stops early, with the projected gradient below it
    // but far above the tight tolerance's.
    const BoundResult loose = runBound({-1.2, 1.0}, {-kInf, -kInf}, {kInf, kInf}, rosenbrockFg,
                                       neverStop, 1e-1);
    const BoundResult tight = runBound({-1.2, 1.0}, {-kInf, -kInf}, {kInf, kInf}, rosenbrockFg,
                                       neverStop, 1e-10);
    EXPECT_EQ(loose.status, 0);
    EXPECT_LT(loose.iter, tight.iter);
    EXPECT_LT(std::max(std::abs(loose.pg[0]), std::abs(loose.pg[1])), 1e-1);
}

TEST(RunLBFGSBWithOptions, OptionsNotListedKeepTheSolversDefaults) {
    // pgtol 1e-8 and maxiter 50000 are LBFGSB's defaults: the two drivers
    // make the same solve.
    resetCounters();
    const std::array<double, 2> x0{-1.2, 1.0}, lb{-kInf, -kInf}, ub{kInf, kInf};
    BoundResult r;
    runLBFGSBWithOptions(2, x0.data(), lb.data(), ub.data(), 5, r.x.data(), &r.f, r.pg.data(),
                         &r.status, &r.iter, &r.nfev, rosenbrockFg, neverStop, boundedOptions(false),
                         defaultOutput());
    // runBound would otherwise use its own limit of 1000, so the solver's default is spelled out.
    // The results are compared with exact equality, because identical solves must agree to the
    // last bit.
    const BoundResult fixed =
        runBound(x0, lb, ub, rosenbrockFg, neverStop, 1e-8, 50000);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.x, fixed.x);
    EXPECT_EQ(r.f, fixed.f);
    EXPECT_EQ(r.iter, fixed.iter);
    EXPECT_EQ(r.nfev, fixed.nfev);
}

TEST(RunLBFGSBWithOptions, FactrReachesTheSolver) {
    // factr 1e12 stops once a step reduces f by less than 2.2e-4 relative,
    // long before the projected gradient is small.
    const std::array<double, 2> x0{-1.2, 1.0}, lb{-kInf, -kInf}, ub{kInf, kInf};
    BoundResult loose, tight;
    // With pgtol 0 the gradient test asks for an exactly zero projected gradient, which leaves the
    // factr test to end this run. The second run swaps the roles, with factr 0 and a small pgtol.
    runLBFGSBWithOptions(2, x0.data(), lb.data(), ub.data(), 5, loose.x.data(), &loose.f,
                         loose.pg.data(), &loose.status, &loose.iter, &loose.nfev,
                         rosenbrockFg, neverStop, boundedOptions(false, {{"factr", 1e12}, {"pgtol", 0.0}}),
                         defaultOutput());
    runLBFGSBWithOptions(2, x0.data(), lb.data(), ub.data(), 5, tight.x.data(), &tight.f,
                         tight.pg.data(), &tight.status, &tight.iter, &tight.nfev,
                         rosenbrockFg, neverStop, boundedOptions(false, {{"factr", 0.0}, {"pgtol", 1e-10}}),
                         defaultOutput());
    // Both stopping tests count as convergence, so the status cannot tell the runs apart; the
    // iteration counts and the larger remaining gradient do.
    EXPECT_EQ(loose.status, 0);
    EXPECT_EQ(tight.status, 0);
    EXPECT_LT(loose.iter, tight.iter);
    EXPECT_GT(std::max(std::abs(loose.pg[0]), std::abs(loose.pg[1])), 1e-10);
}

TEST(RunLBFGSBWithOptions, DetailsGiveTheReasonTheGradientAndThePairs) {
    const std::array<double, 2> x0{-1.2, 1.0}, lb{-kInf, -kInf}, ub{kInf, kInf};
    BoundResult r;
    SolveDetails details;
    runLBFGSBWithOptions(2, x0.data(), lb.data(), ub.data(), 3, r.x.data(), &r.f, r.pg.data(),
                         &r.status, &r.iter, &r.nfev, rosenbrockFg, neverStop,
                         boundedOptions(false, {{"maxiter", 6.0}}), defaultOutput(), &details);
    EXPECT_EQ(r.status, 1);
    // The reason is finer than the status: status 1 stands for this limit as well as for the outer
    // iteration limit of the augmented Lagrangian solver.
    EXPECT_EQ(details.stopReason, static_cast<int>(StopReason::kIterationLimit));
    // The gradient is that of the final point, evaluated there.
    double f;
    std::array<double, 2> g;
    rosenbrockFg(r.x.data(), f, g.data());
    // Exact equality is intended: the f returned must belong to the x returned, not to some other
    // trial point of the line search.
    EXPECT_EQ(f, r.f);
    EXPECT_EQ(details.gradient, std::vector<double>(g.begin(), g.end()));
    // Six iterations store five pairs (the last is not yet added), of which
    // three are kept; the newest is the step of the fifth iteration.
    EXPECT_EQ(details.numPairs, 3);
    // Three pairs of two components each make six numbers in either array. The size follows the
    // pairs in use and the number of variables, not the six iterations.
    EXPECT_EQ(details.pairsS.size(), 6u);
    EXPECT_EQ(details.pairsY.size(), 6u);
    EXPECT_GT(details.theta, 0.0);
    // The undetailed call makes the same solve.
    BoundResult plain;
    // The details pointer is left out here. Asking for details must only read the finished solver
    // and not change its path.
    runLBFGSBWithOptions(2, x0.data(), lb.data(), ub.data(), 3, plain.x.data(), &plain.f,
                         plain.pg.data(), &plain.status, &plain.iter, &plain.nfev,
                         rosenbrockFg, neverStop, boundedOptions(false, {{"maxiter", 6.0}}), defaultOutput());
    EXPECT_EQ(plain.x, r.x);
    EXPECT_EQ(plain.nfev, r.nfev);
}

TEST(RunLBFGSBWithOptions, AnOptionOutOfRangeIsRejectedBeforeEvaluating) {
    resetCounters();
    const std::array<double, 2> x0{-1.2, 1.0}, lb{-kInf, -kInf}, ub{kInf, kInf};
    BoundResult r;
    LBFGSBOptions options = boundedOptions(false);
    // Written straight into the field, past the option table, so the driver itself has to check
    // it. NaN is the awkward value: it compares false with everything, so a check of the form
    // pgtol < 0 would let it through.
    options.pgtol = std::nan("");
    try {
        runLBFGSBWithOptions(2, x0.data(), lb.data(), ub.data(), 5, r.x.data(), &r.f,
                             r.pg.data(), &r.status, &r.iter, &r.nfev, rosenbrockFg, neverStop,
                             options, defaultOutput());
        FAIL() << "a NaN pgtol was accepted";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "LBFGSB: pgtol must be non-negative, got nan");
    }
    EXPECT_EQ(fgCalls, 0);
}

TEST(RunLBFGSB, CorrectionCountBelowOneIsRejected) {
    // The last argument, 0, is the number of corrections; the tolerance and the limit before it
    // are given only to reach it.
    EXPECT_THROW(runBound({0.0, 0.0}, {-kInf, -kInf}, {kInf, kInf}, rosenbrockFg, neverStop, 1e-8,
                          100, 0),
                 std::invalid_argument);
}

// ---------------------------------------------------------------------------
// runAugmentedLagrangian

struct ConstrainedResult {
    std::array<double, 2> x{};
    std::array<double, 2> pg{};
    // With a single constraint, y and compl_ are plain doubles whose addresses the driver
    // receives.
    double y = 0.0;
    double f = 0.0;
    double compl_ = 0.0;
    int status = -1;
    int outer = -1;
    int nfev = -1;
    int inner = -1;
};

ConstrainedResult runCircle(double constraintsTol, int maxiter, StopFunction stop = neverStop,
                            double y0 = 0.0) {
    const std::array<double, 2> x0{0.5, -0.5};
    const std::array<double, 2> lb{-kInf, -kInf}, ub{kInf, kInf};
    // Equal limits make the constraint an equality. The start (0.5, -0.5) lies off the circle,
    // with c = 0.5 against 2, so the solver has to find feasibility as well as the minimum.
    const double cl = 2.0, cu = 2.0;
    ConstrainedResult r;
    runAugmentedLagrangian(2, x0.data(), lb.data(), ub.data(), 1, &y0, &cl, &cu, 5, r.x.data(),
                           &r.y, &r.f, r.pg.data(), &r.compl_, &r.status, &r.outer, &r.nfev,
                           &r.inner, maxiter, false, linearFg, std::move(stop), circleC,
                           circleCjprod, 1e-8, constraintsTol);
    return r;
}

TEST(RunAugmentedLagrangian, SolvesAnEqualityConstrainedProblem) {
    resetCounters();
    const ConstrainedResult r = runCircle(1e-6, 50);
    EXPECT_EQ(r.status, 0);
    EXPECT_NEAR(r.x[0], -1.0, 1e-5);
    EXPECT_NEAR(r.x[1], -1.0, 1e-5);
    EXPECT_NEAR(r.y, 0.5, 1e-4);
    EXPECT_NEAR(r.f, -2.0, 1e-5);
    EXPECT_LT(std::abs(r.x[0] * r.x[0] + r.x[1] * r.x[1] - 2.0), 1e-6);
    EXPECT_EQ(r.compl_, 0.0);  // an equality constraint has no sign condition
    EXPECT_GE(r.outer, 1);
    EXPECT_GE(r.inner, r.outer);
    // Each inner evaluation calls fg, c and cjprod once; the final objective
    // evaluation calls fg alone.
    EXPECT_EQ(fgCalls, r.nfev + 1);
    // Only lower bounds: the constraint callables may also be called outside the inner evaluations
    // that nfev counts, so no exact number is required.
    EXPECT_GE(cCalls, r.nfev);
    EXPECT_GE(cjprodCalls, r.nfev);
}

TEST(RunAugmentedLagrangian, ConstraintToleranceReachesTheSolver) {
    // A loose tolerance accepts the first multiplier estimate's point; a
    // tight one needs more outer iterations to get that close to the circle.
    const ConstrainedResult loose = runCircle(0.5, 50);
    const ConstrainedResult tight = runCircle(1e-9, 50);
    EXPECT_LT(loose.outer, tight.outer);
    EXPECT_LT(std::abs(tight.x[0] * tight.x[0] + tight.x[1] * tight.x[1] - 2.0), 1e-9);
}

TEST(RunAugmentedLagrangian, NoOuterIterationReportsTheStartAndItsMultipliers) {
    resetCounters();
    // The multiplier 0.75 differs from the default 0 of both runCircle and ConstrainedResult, so
    // finding it in r.y shows that it was carried from the input to the output.
    const ConstrainedResult r = runCircle(1e-6, 0, neverStop, 0.75);
    EXPECT_EQ(r.outer, 0);
    EXPECT_EQ(r.nfev, 0);
    EXPECT_EQ(r.x[0], 0.5);
    EXPECT_EQ(r.x[1], -0.5);
    EXPECT_EQ(r.y, 0.75);
    EXPECT_EQ(r.f, 0.0);  // f(x0) = 0.5 - 0.5
}

TEST(RunAugmentedLagrangian, StopAnsweringTrueEndsWithStatus6) {
    resetCounters();
    const ConstrainedResult r = runCircle(1e-6, 50, alwaysStop);
    EXPECT_EQ(r.status, 6);
    // The stop arrives inside the first inner run, after its first iteration. That outer iteration
    // is not completed and so does not count, while the inner one does.
    EXPECT_EQ(r.outer, 0);
    EXPECT_EQ(r.inner, 1);
    EXPECT_EQ(stopCalls, 1);
}

TEST(RunAugmentedLagrangianWithOptions, SetsTheOptionsOfTheFixedDriver) {
    // The fixed driver is this one with pgtol, maxiter and constraintsTol.
    const ConstrainedResult fixed = runCircle(1e-6, 50);
    const std::array<double, 2> x0{0.5, -0.5}, lb{-kInf, -kInf}, ub{kInf, kInf};
    const double y0 = 0.0, cl = 2.0, cu = 2.0;
    ConstrainedResult r;
    // "CONSTRAINTSTOL" is in capitals on purpose: option names are matched without regard to case,
    // and constrainedOptions would record a failure if this one were not recognised.
    runAugmentedLagrangianWithOptions(
        2, x0.data(), lb.data(), ub.data(), 1, &y0, &cl, &cu, 5, r.x.data(), &r.y, &r.f,
        r.pg.data(), &r.compl_, &r.status, &r.outer, &r.nfev, &r.inner, linearFg,
        neverStop, circleC, circleCjprod,
        constrainedOptions(false, {{"pgtol", 1e-8}, {"maxiter", 50.0}, {"CONSTRAINTSTOL", 1e-6}}), defaultOutput());
    EXPECT_EQ(r.status, fixed.status);
    EXPECT_EQ(r.x, fixed.x);
    EXPECT_EQ(r.y, fixed.y);
    EXPECT_EQ(r.outer, fixed.outer);
    EXPECT_EQ(r.nfev, fixed.nfev);
}

TEST(RunAugmentedLagrangianWithOptions, DetailsGiveTheOuterLimitAndTheObjectivesGradient) {
    const std::array<double, 2> x0{0.5, -0.5}, lb{-kInf, -kInf}, ub{kInf, kInf};
    const double y0 = 0.0, cl = 2.0, cu = 2.0;
    ConstrainedResult r;
    SolveDetails details;
    runAugmentedLagrangianWithOptions(
        2, x0.data(), lb.data(), ub.data(), 1, &y0, &cl, &cu, 5, r.x.data(), &r.y, &r.f,
        r.pg.data(), &r.compl_, &r.status, &r.outer, &r.nfev, &r.inner, linearFg,
        neverStop, circleC, circleCjprod, constrainedOptions(false, {{"maxiter", 1.0}}), defaultOutput(), &details);
    EXPECT_EQ(r.status, 1);
    // maxiter at this level limits the outer iterations, so the reason names the outer limit and
    // not the inner solver's kIterationLimit.
    EXPECT_EQ(details.stopReason, static_cast<int>(StopReason::kOuterIterationLimit));
    double f;
    std::array<double, 2> g;
    linearFg(r.x.data(), f, g.data());
    // This must be the gradient of f alone, (1, 1) everywhere for linearFg. The gradient of the
    // augmented Lagrangian would also contain the J^T y part.
    EXPECT_EQ(details.gradient, std::vector<double>(g.begin(), g.end()));
    EXPECT_EQ(details.numPairs, 0);  // pairs belong to L-BFGS-B solves only
}

TEST(RunAugmentedLagrangianWithOptions, AnOptionOutOfRangeIsRejectedBeforeEvaluating) {
    resetCounters();
    const double x0[] = {0.5, -0.5}, lb[] = {-kInf, -kInf}, ub[] = {kInf, kInf};
    const double y0 = 0.0, cl = 2.0, cu = 2.0;
    // Left uninitialised because the call is expected to throw; nothing reads them afterwards.
    double x[2], pg[2], y, f, compl_;
    int status, outer, nfev, inner;
    AugmentedLagrangianOptions options = constrainedOptions(false);
    options.inner.maxls = -1;  // an inner option is checked too
    EXPECT_THROW(runAugmentedLagrangianWithOptions(
                     2, x0, lb, ub, 1, &y0, &cl, &cu, 5, x, &y, &f, pg, &compl_, &status, &outer,
                     &nfev, &inner, linearFg, neverStop, circleC, circleCjprod, options,
                     defaultOutput()),
                 std::invalid_argument);
    // Neither counter can go below zero, so a sum of zero means that neither the objective nor the
    // constraint was called.
    EXPECT_EQ(fgCalls + cCalls, 0);
}

TEST(RunAugmentedLagrangian, CorrectionCountBelowOneIsRejected) {
    const double x0[] = {0.0}, lb[] = {-kInf}, ub[] = {kInf};
    const double y0 = 0.0, cl = 0.0, cu = 0.0;
    double x[1], pg[1], y, f, compl_;
    int status, outer, nfev, inner;
    // The 0 after the constraint limits is the number of corrections, for which this driver
    // applies the same lower limit of one as runLBFGSB.
    EXPECT_THROW(runAugmentedLagrangian(1, x0, lb, ub, 1, &y0, &cl, &cu, 0, x, &y, &f, pg, &compl_,
                                        &status, &outer, &nfev, &inner, 10, false, linearFg,
                                        neverStop, circleC, circleCjprod, 1e-8, 1e-4),
                 std::invalid_argument);
}

}  // namespace
}  // namespace orvo
