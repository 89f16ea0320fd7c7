// Tests of the Moré–Thuente step search: the published results of Moré &
// Thuente (1994), the checks of the first call, the stopping tests, the
// extrapolation limits, and the independence of searches with separate states.
#include "StepSearch.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "OutputRecorder.hpp"

namespace orvo {
namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// What a search printed on stderr, handed instead to the recording sink it
// was given: every message one line on the Err channel at `level`, together
// the printed text.
void expectRecordedLines(const test::OutputRecorder& recorder, OutputLevel level,
                         const std::string& printed) {
    EXPECT_EQ(recorder.stream(OutputChannel::Err), printed);
    for (const test::Message& m : recorder.messages) {
        EXPECT_EQ(m.channel, OutputChannel::Err) << m;
        EXPECT_EQ(m.level, level) << m;
        EXPECT_EQ(m.text.find('\n'), m.text.size() - 1) << m;
    }
}

// A search that stops with a message: the step cut at stpmax comes with
// convergence and is information; the others end the search without it.
OutputLevel stopLevel(int task) {
    return task == Converged ? OutputLevel::Info : OutputLevel::Warning;
}

// phi and phi' at one step.
struct Eval {
    double f, g;
};
using Phi = Eval (*)(double);

struct Settings {
    double ftol, gtol;
    double xtol = 1e-10;
    double stpmin = 0.0;
    double stpmax = 1e10;
};

// Test names for the tables whose rows carry a `name`.
template <class Row>
std::string rowName(const testing::TestParamInfo<Row>& row) {
    return row.param.name;
}

// A safety net for a faulty search; every search tested here ends long before.
constexpr int kMaxEvals = 100;

// One search driven exactly like a caller: a first call with phi(0), phi'(0)
// and the initial step, then one evaluation and call per Evaluate.  `steps`
// records stp after every call, the first included.
class Search {
public:
    Search(Phi phi, double stp0, const Settings& settings, OutputSink output = defaultOutput())
        : phi_(phi), settings_(settings), output_(std::move(output)), stp_(stp0) {
        const Eval e = phi_(0.0);
        call(e);
    }

    bool running() const { return task_ == Evaluate && evals_ < kMaxEvals; }

    // Evaluates phi at the proposed step and hands the result to the search.
    void advance() {
        last_ = phi_(stp_);
        ++evals_;
        call(last_);
    }

    void runToEnd() {
        while (running()) advance();
    }

    const StepSearchState& state() const { return state_; }
    double stp() const { return stp_; }
    int task() const { return task_; }
    int evals() const { return evals_; }
    Eval last() const { return last_; }
    const std::vector<double>& steps() const { return steps_; }

private:
    void call(const Eval& e) {
        stepSearch(state_, e.f, e.g, stp_, task_, settings_.ftol, settings_.gtol, settings_.xtol,
                   settings_.stpmin, settings_.stpmax, output_);
        steps_.push_back(stp_);
    }

    Phi phi_;
    Settings settings_;
    OutputSink output_;
    StepSearchState state_;
    double stp_;
    int task_ = Start;
    int evals_ = 0;
    Eval last_{0.0, 0.0};
    std::vector<double> steps_;
};

// ---------------------------------------------------------------------------
// Moré & Thuente (1994), Section 5, Tables 1–6.

double gammaMT(double beta) { return std::sqrt(1.0 + beta * beta) - beta; }

// The convex family of Tables 4–6; small beta1, beta2 make it nearly
// piecewise linear, which is hard for interpolation.
Eval convexFamily(double a, double beta1, double beta2) {
    const double r1 = std::sqrt((1.0 - a) * (1.0 - a) + beta2 * beta2);
    const double r2 = std::sqrt(a * a + beta1 * beta1);
    const double c1 = gammaMT(beta1);
    const double c2 = gammaMT(beta2);
    return {c1 * r1 + c2 * r2, c1 * (a - 1.0) / r1 + c2 * a / r2};
}

struct PaperFunction {
    double ftol, gtol;
    Phi phi;
};

const PaperFunction kPaperFunctions[6] = {
    // Table 1: phi(a) = -a / (a^2 + beta), beta = 2.
    {0.001, 0.1,
     [](double a) {
         const double d = a * a + 2.0;
         return Eval{-a / d, (a * a - 2.0) / (d * d)};
     }},
    // Table 2: phi(a) = (a + beta)^5 - 2 (a + beta)^4, beta = 0.004.
    {0.1, 0.1,
     [](double a) {
         const double t = a + 0.004;
         const double t3 = t * t * t;
         return Eval{t3 * t * (t - 2.0), t3 * (5.0 * t - 8.0)};
     }},
    // Table 3: a piecewise linear/quadratic phi0 plus an oscillation with
    // l = 39 half-periods, beta = 0.01.
    {0.1, 0.1,
     [](double a) {
         const double beta = 0.01;
         const double l = 39.0;
         const double pi = std::acos(-1.0);
         double f0, g0;
         if (a <= 1.0 - beta) {
             f0 = 1.0 - a;
             g0 = -1.0;
         } else if (a >= 1.0 + beta) {
             f0 = a - 1.0;
             g0 = 1.0;
         } else {
             f0 = (a - 1.0) * (a - 1.0) / (2.0 * beta) + beta / 2.0;
             g0 = (a - 1.0) / beta;
         }
         return Eval{f0 + 2.0 * (1.0 - beta) / (l * pi) * std::sin(l * pi * a / 2.0),
                     g0 + (1.0 - beta) * std::cos(l * pi * a / 2.0)};
     }},
    // Tables 4–6.
    {0.001, 0.001, [](double a) { return convexFamily(a, 0.001, 0.001); }},
    {0.001, 0.001, [](double a) { return convexFamily(a, 0.01, 0.001); }},
    {0.001, 0.001, [](double a) { return convexFamily(a, 0.001, 0.01); }},
};

struct PaperCase {
    int table;          // 1..6
    int alphaExponent;  // initial step 10^alphaExponent
    int evals;          // evaluations after the first call
    double step;        // final step as printed
    int decimals;       // decimals printed
};

std::ostream& operator<<(std::ostream& os, const PaperCase& c) {
    return os << "Table " << c.table << ", alpha0 = 1e" << c.alphaExponent;
}

const PaperCase kPaperCases[] = {
    {1, -3, 6, 1.4, 1},   {1, -1, 3, 1.4, 1},   {1, 1, 1, 10, 0},     {1, 3, 4, 37, 0},
    {2, -3, 12, 1.6, 1},  {2, -1, 8, 1.6, 1},   {2, 1, 8, 1.6, 1},    {2, 3, 11, 1.6, 1},
    {3, -3, 12, 1.0, 1},  {3, -1, 12, 1.0, 1},  {3, 1, 10, 1.0, 1},   {3, 3, 13, 1.0, 1},
    // Table 4 prints 0.08 for the first case, but its four trials are
    // 0.001, 0.005, 0.021 and 0.085: while the slope stays negative each
    // trial extrapolates by the upper factor 4 from the previous one, so the
    // accepted step is 0.085 by construction, a tie at two decimals that the
    // paper prints as 0.08.  The evaluation count, which pins those trials,
    // agrees with the paper.
    {4, -3, 4, 0.085, 3}, {4, -1, 1, 0.10, 2},  {4, 1, 3, 0.35, 2},   {4, 3, 4, 0.83, 2},
    {5, -3, 6, 0.075, 3}, {5, -1, 3, 0.078, 3}, {5, 1, 7, 0.073, 3},  {5, 3, 8, 0.076, 3},
    {6, -3, 13, 0.93, 2}, {6, -1, 11, 0.93, 2}, {6, 1, 8, 0.92, 2},   {6, 3, 11, 0.92, 2},
};

Search startPaperCase(const PaperCase& c) {
    const PaperFunction& fn = kPaperFunctions[c.table - 1];
    return Search(fn.phi, std::pow(10.0, c.alphaExponent), Settings{fn.ftol, fn.gtol});
}

Search runPaperCase(const PaperCase& c) {
    Search search = startPaperCase(c);
    search.runToEnd();
    return search;
}

class PaperTables : public testing::TestWithParam<PaperCase> {};

TEST_P(PaperTables, MatchesPublishedEvaluationsAndStep) {
    const PaperCase& c = GetParam();
    const PaperFunction& fn = kPaperFunctions[c.table - 1];

    CaptureStderr();
    const Search search = runPaperCase(c);
    EXPECT_EQ(GetCapturedStderr(), "");

    ASSERT_EQ(search.task(), Converged);
    EXPECT_EQ(search.evals(), c.evals);
    // Half a unit in the last printed digit.
    const double printTolerance = 0.5 * std::pow(10.0, -c.decimals);
    EXPECT_NEAR(search.stp(), c.step, printTolerance);

    // The accepted step is the one evaluated last and meets both conditions
    // exactly; the slack of the convergence test is not needed here.
    const Eval start = fn.phi(0.0);
    const Eval end = search.last();
    EXPECT_LE(end.f, start.f + fn.ftol * search.stp() * start.g);
    EXPECT_LE(std::abs(end.g), fn.gtol * std::abs(start.g));
}

// The state keeps phi's values and slopes at both interval ends, also after
// a stage-1 update on the auxiliary function (Table 1 with alpha0 = 1e3 and
// Tables 4 and 5 with alpha0 = 10 make such updates).
TEST_P(PaperTables, IntervalEndsHoldPhiValues) {
    const PaperCase& c = GetParam();
    const PaperFunction& fn = kPaperFunctions[c.table - 1];
    Search search = startPaperCase(c);
    while (search.running()) {
        search.advance();
        const StepSearchState& st = search.state();
        const Eval best = fn.phi(st.stBest);
        const Eval other = fn.phi(st.stOther);
        const double tol = 1e-12 * (1.0 + std::abs(best.f) + std::abs(other.f));
        EXPECT_NEAR(st.fBest, best.f, tol) << "trial " << search.evals();
        EXPECT_NEAR(st.fOther, other.f, tol) << "trial " << search.evals();
        EXPECT_NEAR(st.gBest, best.g, 1e-12 * (1.0 + std::abs(best.g)));
        EXPECT_NEAR(st.gOther, other.g, 1e-12 * (1.0 + std::abs(other.g)));
    }
}

std::string paperCaseName(const testing::TestParamInfo<PaperCase>& info) {
    const int e = info.param.alphaExponent;
    return "Table" + std::to_string(info.param.table) + "_Alpha0_1e" + (e < 0 ? "m" : "p") +
           std::to_string(std::abs(e));
}

INSTANTIATE_TEST_SUITE_P(MoreThuente1994, PaperTables, testing::ValuesIn(kPaperCases),
                         paperCaseName);

// ---------------------------------------------------------------------------
// Checks of the first call.

struct FirstCall {
    const char* name;
    double stp, g, ftol, gtol, xtol, stpmin, stpmax;
    const char* messages;  // expected standard error; empty for valid inputs
};

std::ostream& operator<<(std::ostream& os, const FirstCall& c) { return os << c.name; }

class FirstCallErrors : public testing::TestWithParam<FirstCall> {};

TEST_P(FirstCallErrors, ReportsEveryFailedCheckInOrder) {
    const FirstCall& c = GetParam();
    // Sentinel values: a rejected first call must leave the state alone.
    StepSearchState state;
    state.stage = 7;
    state.fInit = 123.0;
    double stp = c.stp;
    int task = Start;

    CaptureStderr();
    stepSearch(state, 5.0, c.g, stp, task, c.ftol, c.gtol, c.xtol, c.stpmin, c.stpmax);
    EXPECT_EQ(GetCapturedStderr(), c.messages);

    EXPECT_EQ(task, Error);
    EXPECT_EQ(stp, c.stp);
    EXPECT_EQ(state.stage, 7);
    EXPECT_EQ(state.fInit, 123.0);

    // Given a sink, the search reports there instead, one error per check.
    test::OutputRecorder recorder;
    StepSearchState other;
    stp = c.stp;
    task = Start;
    CaptureStderr();
    stepSearch(other, 5.0, c.g, stp, task, c.ftol, c.gtol, c.xtol, c.stpmin, c.stpmax,
               recorder.sink());
    EXPECT_EQ(GetCapturedStderr(), "");
    expectRecordedLines(recorder, OutputLevel::Error, c.messages);
}

INSTANTIATE_TEST_SUITE_P(
    StepSearch, FirstCallErrors,
    testing::Values(
        FirstCall{"StpBelowStpmin", 0.5, -1, 1e-3, 0.9, 0.1, 1, 10, "ERROR: STP < STPMIN\n"},
        FirstCall{"StpAboveStpmax", 11, -1, 1e-3, 0.9, 0.1, 0, 10, "ERROR: STP > STPMAX\n"},
        FirstCall{"ZeroSlope", 1, 0, 1e-3, 0.9, 0.1, 0, 10, "ERROR: INITIAL G >= ZERO\n"},
        FirstCall{"PositiveSlope", 1, 2, 1e-3, 0.9, 0.1, 0, 10, "ERROR: INITIAL G >= ZERO\n"},
        FirstCall{"NegativeFtol", 1, -1, -1e-3, 0.9, 0.1, 0, 10, "ERROR: FTOL < ZERO\n"},
        FirstCall{"NegativeGtol", 1, -1, 1e-3, -0.9, 0.1, 0, 10, "ERROR: GTOL < ZERO\n"},
        FirstCall{"NegativeXtol", 1, -1, 1e-3, 0.9, -0.1, 0, 10, "ERROR: XTOL < ZERO\n"},
        FirstCall{"NegativeStpmin", 1, -1, 1e-3, 0.9, 0.1, -1, 10, "ERROR: STPMIN < ZERO\n"},
        // With stpmin > stpmax every stp fails one of the two range checks.
        FirstCall{"StpAtStpminAboveStpmax", 5, -1, 1e-3, 0.9, 0.1, 5, 4,
                  "ERROR: STP > STPMAX\nERROR: STPMAX < STPMIN\n"},
        FirstCall{"StpAtStpmaxBelowStpmin", 4, -1, 1e-3, 0.9, 0.1, 5, 4,
                  "ERROR: STP < STPMIN\nERROR: STPMAX < STPMIN\n"},
        FirstCall{"EverythingWrong", -1.5, 1, -1, -1, -1, -1, -2,
                  "ERROR: STP < STPMIN\nERROR: STP > STPMAX\nERROR: INITIAL G >= ZERO\n"
                  "ERROR: FTOL < ZERO\nERROR: GTOL < ZERO\nERROR: XTOL < ZERO\n"
                  "ERROR: STPMIN < ZERO\nERROR: STPMAX < STPMIN\n"}),
    rowName<FirstCall>);

class FirstCallAccepted : public testing::TestWithParam<FirstCall> {};

TEST_P(FirstCallAccepted, AsksForTheInitialStep) {
    const FirstCall& c = GetParam();
    StepSearchState state;
    double stp = c.stp;
    int task = Start;

    CaptureStderr();
    stepSearch(state, 5.0, c.g, stp, task, c.ftol, c.gtol, c.xtol, c.stpmin, c.stpmax);
    EXPECT_EQ(GetCapturedStderr(), "");

    EXPECT_EQ(task, Evaluate);
    EXPECT_EQ(stp, c.stp);
    EXPECT_EQ(state.fInit, 5.0);
    EXPECT_EQ(state.gInit, c.g);
}

// The boundaries of every check are valid.
INSTANTIATE_TEST_SUITE_P(
    StepSearch, FirstCallAccepted,
    testing::Values(FirstCall{"Interior", 1, -1, 1e-3, 0.9, 0.1, 0, 10, ""},
                    FirstCall{"StpAtStpmin", 2, -1, 1e-3, 0.9, 0.1, 2, 10, ""},
                    FirstCall{"StpAtStpmax", 10, -1, 1e-3, 0.9, 0.1, 0, 10, ""},
                    FirstCall{"StpminEqualsStpmax", 3, -1, 1e-3, 0.9, 0.1, 3, 3, ""},
                    FirstCall{"ZeroTolerances", 1, -1e-300, 0, 0, 0, 0, 10, ""}),
    rowName<FirstCall>);

// ---------------------------------------------------------------------------
// Stopping tests of the later calls.

// One trial after the first call, with phi(0) = 10, phi'(0) = -2, ftol = 0.25,
// gtol = 0.0625 and stp = 1: the sufficient-decrease line is at fTest = 9.5
// (slack 1e-6 * (9.5 + 1) in the convergence test only), gTest = -0.5, and
// the curvature bound is |g| <= 0.125.  The constants are exact in binary,
// so the boundary rows sit exactly on their bounds.
struct Trial {
    const char* name;
    double stpmin, stpmax;
    double f, g;
    int task;
    const char* messages;
};

std::ostream& operator<<(std::ostream& os, const Trial& c) { return os << c.name; }

class OneTrial : public testing::TestWithParam<Trial> {};

constexpr double kFTest = 9.5;
constexpr double kGTest = -0.5;
constexpr double kSlack = 1e-6 * (9.5 + 1.0);

TEST_P(OneTrial, AppliesTheStoppingTests) {
    const Trial& c = GetParam();
    StepSearchState state;
    double stp = 1.0;
    int task = Start;
    CaptureStderr();
    stepSearch(state, 10.0, -2.0, stp, task, 0.25, 0.0625, 0.1, c.stpmin, c.stpmax);
    ASSERT_EQ(task, Evaluate);
    stepSearch(state, c.f, c.g, stp, task, 0.25, 0.0625, 0.1, c.stpmin, c.stpmax);
    EXPECT_EQ(GetCapturedStderr(), c.messages);
    EXPECT_EQ(task, c.task);
    // A search that stops leaves stp at the step just evaluated.
    if (c.task != Evaluate) {
        EXPECT_EQ(stp, 1.0);
    }

    test::OutputRecorder recorder;
    StepSearchState other;
    stp = 1.0;
    task = Start;
    CaptureStderr();
    stepSearch(other, 10.0, -2.0, stp, task, 0.25, 0.0625, 0.1, c.stpmin, c.stpmax,
               recorder.sink());
    stepSearch(other, c.f, c.g, stp, task, 0.25, 0.0625, 0.1, c.stpmin, c.stpmax,
               recorder.sink());
    EXPECT_EQ(GetCapturedStderr(), "");
    expectRecordedLines(recorder, stopLevel(c.task), c.messages);
}

INSTANTIATE_TEST_SUITE_P(
    StepSearch, OneTrial,
    testing::Values(
        Trial{"WithinDecreaseSlack", 0, 100, kFTest + 0.5 * kSlack, 0.05, Converged, ""},
        Trial{"BeyondDecreaseSlack", 0, 100, kFTest + 2.0 * kSlack, 0.05, Evaluate, ""},
        Trial{"SlopeOnCurvatureBound", 0, 100, 9.0, 0.125, Converged, ""},
        Trial{"NegativeSlopeOnCurvatureBound", 0, 100, 9.0, -0.125, Converged, ""},
        Trial{"SlopeBeyondCurvatureBound", 0, 100, 9.0, 0.125 + 1e-12, Evaluate, ""},
        // At stpmax: sufficient decrease without slack and g <= gTest.
        Trial{"StpmaxOnBothBounds", 0, 1, kFTest, kGTest, Converged, "STP = STPMAX\n"},
        Trial{"StpmaxSteeperThanGTest", 0, 1, 9.0, -1.0, Converged, "STP = STPMAX\n"},
        Trial{"StpmaxFlatterThanGTest", 0, 1, 9.0, -0.25, Evaluate, ""},
        Trial{"StpmaxWithinSlackOnly", 0, 1, kFTest + 0.5 * kSlack, -1.0, Evaluate, ""},
        // At stpmin: no sufficient decrease, or g >= gTest.
        Trial{"StpminAboveDecreaseLine", 1, 100, 9.75, -1.0, Warning, "STP = STPMIN\n"},
        Trial{"StpminSlopeOnGTest", 1, 100, 9.0, kGTest, Warning, "STP = STPMIN\n"},
        Trial{"StpminDecreasingSteeply", 1, 100, 9.0, -1.0, Evaluate, ""}),
    rowName<Trial>);

// Whole searches that stop on a limit.
struct Ending {
    const char* name;
    Phi phi;
    double stp0, xtol, stpmin, stpmax;
    int task, evals;
    double stp;
    const char* messages;
};

std::ostream& operator<<(std::ostream& os, const Ending& c) { return os << c.name; }

class Endings : public testing::TestWithParam<Ending> {};

TEST_P(Endings, StopWithTaskStepAndMessage) {
    const Ending& c = GetParam();
    CaptureStderr();
    Search search(c.phi, c.stp0, Settings{1e-3, 0.9, c.xtol, c.stpmin, c.stpmax});
    search.runToEnd();
    EXPECT_EQ(GetCapturedStderr(), c.messages);
    EXPECT_EQ(search.task(), c.task);
    EXPECT_EQ(search.evals(), c.evals);
    EXPECT_EQ(search.stp(), c.stp);

    test::OutputRecorder recorder;
    CaptureStderr();
    Search recorded(c.phi, c.stp0, Settings{1e-3, 0.9, c.xtol, c.stpmin, c.stpmax},
                    recorder.sink());
    recorded.runToEnd();
    EXPECT_EQ(GetCapturedStderr(), "");
    expectRecordedLines(recorder, stopLevel(c.task), c.messages);
}

Eval linearDescent(double a) { return {-a, -1.0}; }
Eval parabolaAtTenth(double a) { return {(a - 0.1) * (a - 0.1), 2.0 * (a - 0.1)}; }
Eval parabolaAtOne(double a) { return {(a - 1.0) * (a - 1.0), 2.0 * (a - 1.0)}; }

INSTANTIATE_TEST_SUITE_P(
    StepSearch, Endings,
    testing::Values(
        // Trials 0.5, then 0.5 + 4 * 0.5, then 12.5 cut back to stpmax.
        Ending{"ExtrapolatesToStpmax", linearDescent, 0.5, 0.1, 0, 3, Converged, 3, 3.0,
               "STP = STPMAX\n"},
        // phi(1) > phi(0) brackets the minimiser 0.1, which lies below
        // stpmin; the trial is cut to stpmin, where phi is still above the
        // sufficient-decrease line.
        Ending{"ClampedToStpmin", parabolaAtTenth, 1, 0.1, 0.5, 10, Warning, 2, 0.5,
               "STP = STPMIN\n"},
        // phi(3) > phi(0) brackets [0, 3]; with xtol = 1 that interval is
        // already too narrow, so the search returns to the best step 0, and
        // the next call finds it on the interval's end as well.
        Ending{"IntervalBelowXtol", parabolaAtOne, 3, 1.0, 0, 10, Warning, 2, 0.0,
               "ROUNDING ERRORS PREVENT PROGRESS\nXTOL TEST SATISFIED\n"}),
    rowName<Ending>);

// ---------------------------------------------------------------------------
// Interpolation is exact on a quadratic: from phi(a) = (a - 1)^2 the first
// interpolated trial is the minimiser 1 whichever of the cubic, quadratic and
// secant steps is taken.  In stage 1, when phi(stp) lies above the
// sufficient-decrease line but below phi(0), the search interpolates
// psi(a) = phi(a) - a * ftol * phi'(0) instead (Moré & Thuente 1994,
// Section 3), whose minimiser is 1 - ftol.

struct Quadratic {
    const char* name;
    double ftol, gtol, stp0, stpmax;
    double minimiser;  // of the function interpolated
};

std::ostream& operator<<(std::ostream& os, const Quadratic& c) { return os << c.name; }

class QuadraticInterpolation : public testing::TestWithParam<Quadratic> {};

TEST_P(QuadraticInterpolation, SecondTrialIsTheMinimiser) {
    const Quadratic& c = GetParam();
    Search search(parabolaAtOne, c.stp0, Settings{c.ftol, c.gtol, 1e-10, 0.0, c.stpmax});
    search.runToEnd();
    ASSERT_GE(search.steps().size(), 3u);
    EXPECT_NEAR(search.steps()[2], c.minimiser, 1e-12);
    // The minimiser meets the tolerances, so the search stops there.
    EXPECT_EQ(search.task(), Converged);
    EXPECT_EQ(search.evals(), 2);
}

INSTANTIATE_TEST_SUITE_P(
    StepSearch, QuadraticInterpolation,
    testing::Values(
        // The bracket [0, 3] fills all of [0, stpmax]; the width test must not
        // bisect after the first bracketing.
        Quadratic{"HigherValue", 1e-3, 0.1, 3.0, 3.0, 1.0},
        Quadratic{"OppositeSlope", 1e-3, 0.1, 1.5, 10.0, 1.0},
        Quadratic{"SameSlopeSign", 1e-3, 0.1, 0.5, 10.0, 1.0},
        // phi(1.6) = 0.36 is below phi(0) = 1 but above fTest = -0.28.
        Quadratic{"ModifiedFunction", 0.4, 0.9, 1.6, 10.0, 0.6}),
    rowName<Quadratic>);

// ---------------------------------------------------------------------------
// Extrapolation while the minimiser is not bracketed.

struct Extrapolation {
    const char* name;
    Phi phi;
    double stp0, stpmax;
};

std::ostream& operator<<(std::ostream& os, const Extrapolation& c) { return os << c.name; }

class ExtrapolationLimits : public testing::TestWithParam<Extrapolation> {};

// After a trial stp with best step stBest, the next trial lies in
// [stp + 1.1 (stp - stBest), stp + 4 (stp - stBest)], cut back to stpmax.
// The first trial is the exception: its lower limit is 0.
TEST_P(ExtrapolationLimits, NextStepWithinFactorLimits) {
    const Extrapolation& c = GetParam();
    CaptureStderr();
    Search search(c.phi, c.stp0, Settings{1e-3, 1e-9, 1e-10, 0.0, c.stpmax});
    int extrapolations = 0;
    while (search.running()) {
        const double stp = search.stp();
        const double stBest = search.state().stBest;
        search.advance();
        if (search.task() != Evaluate || search.state().bracketed) continue;
        ++extrapolations;
        const double next = search.stp();
        const double lower = search.evals() == 1 ? 0.0 : stp + 1.1 * (stp - stBest);
        const double upper = stp + 4.0 * (stp - stBest);
        EXPECT_LE(next, c.stpmax) << "trial " << search.evals();
        EXPECT_LE(next, upper * (1 + 1e-15)) << "trial " << search.evals();
        EXPECT_GE(next, std::min(lower, c.stpmax) * (1 - 1e-15)) << "trial " << search.evals();
    }
    GetCapturedStderr();
    EXPECT_GE(extrapolations, 3);
}

INSTANTIATE_TEST_SUITE_P(
    StepSearch, ExtrapolationLimits,
    testing::Values(
        // Constant slope: always the upper factor, until stpmax.
        Extrapolation{"Linear", linearDescent, 0.01, 1e3},
        // Slope growing in magnitude.
        Extrapolation{"Concave", [](double a) { return Eval{-a - a * a, -1.0 - 2.0 * a}; }, 0.01,
                      50.0},
        // Slope fading: one cubic step falls short of the lower factor and
        // is moved up to it.
        Extrapolation{"Tanh",
                      [](double a) {
                          const double c = std::cosh(a);
                          return Eval{-std::tanh(a), -1.0 / (c * c)};
                      },
                      1e-3, 1e10},
        // One cubic step lands strictly between the two factors.
        Extrapolation{"ScaledArctan",
                      [](double a) {
                          return Eval{-std::atan(10.0 * a), -10.0 / (1.0 + 100.0 * a * a)};
                      },
                      1e-3, 1e10}),
    rowName<Extrapolation>);

// ---------------------------------------------------------------------------
// Searches with separate states do not interact.

std::vector<std::vector<double>> soloSteps() {
    std::vector<std::vector<double>> steps;
    for (const PaperCase& c : kPaperCases) steps.push_back(runPaperCase(c).steps());
    return steps;
}

TEST(StepSearchIndependence, InterleavedSearchesMatchSoloRuns) {
    const auto solo = soloSteps();
    const int n = static_cast<int>(std::size(kPaperCases));
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) {
            if (i == j) continue;
            Search a = startPaperCase(kPaperCases[i]);
            Search b = startPaperCase(kPaperCases[j]);
            while (a.running() || b.running()) {
                if (a.running()) a.advance();
                if (b.running()) b.advance();
            }
            ASSERT_EQ(a.steps(), solo[i]) << kPaperCases[i] << " run beside " << kPaperCases[j];
            ASSERT_EQ(b.steps(), solo[j]) << kPaperCases[j] << " run beside " << kPaperCases[i];
        }
    }
}

TEST(StepSearchIndependence, ConcurrentThreadsMatchSoloRuns) {
    const auto solo = soloSteps();
    const int n = static_cast<int>(std::size(kPaperCases));
    constexpr int kRounds = 2000;
    // Each thread runs every case, in opposite orders, and counts the runs
    // whose steps differ from the solo run.  Both start together so that
    // their searches overlap.
    std::atomic<int> ready{0};
    auto worker = [&](bool reverse, int& mismatches) {
        ++ready;
        while (ready.load() < 2) std::this_thread::yield();
        for (int round = 0; round < kRounds; ++round) {
            for (int k = 0; k < n; ++k) {
                const int i = reverse ? n - 1 - k : k;
                if (runPaperCase(kPaperCases[i]).steps() != solo[i]) ++mismatches;
            }
        }
    };
    int mismatchesForward = 0;
    int mismatchesReverse = 0;
    std::thread forward(worker, false, std::ref(mismatchesForward));
    std::thread reverse(worker, true, std::ref(mismatchesReverse));
    forward.join();
    reverse.join();
    EXPECT_EQ(mismatchesForward, 0);
    EXPECT_EQ(mismatchesReverse, 0);
}

}  // namespace
}  // namespace orvo
