// Where the solvers' messages go: the formatting helper, the default sink
// (stdout / stderr, flushing), and whole solves that hand every message,
// their inner solver's and line search's included, to the sink they hold.
#include "Output.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#if defined(__unix__) || defined(__APPLE__)
#include <fcntl.h>
#include <unistd.h>
#define ORVO_TEST_HAVE_PIPES 1
#endif

#include "AugmentedLagrangian.hpp"
#include "ConstrainedProblems.hpp"
#include "LBFGSB.hpp"
#include "OutputRecorder.hpp"
#include "TestProblems.hpp"

namespace orvo::test {
namespace {

using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

constexpr OutputChannel kOut = OutputChannel::Out;
constexpr OutputChannel kErr = OutputChannel::Err;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// ---------------------------------------------------------------------------
// emit and emitText

// Lengths around the formatting buffer's size (256) and far beyond it.
class EmitLength : public testing::TestWithParam<int> {};

TEST_P(EmitLength, FormatsTheWholeTextIntoOneMessage) {
    const std::string body(static_cast<std::size_t>(GetParam()), 'x');
    OutputRecorder recorder;
    emit(recorder.sink(), kErr, OutputLevel::Warning, "%s|%d\n", body.c_str(), 42);
    ASSERT_EQ(recorder.messages.size(), 1u);
    EXPECT_EQ(recorder.messages[0], (Message{kErr, OutputLevel::Warning, body + "|42\n"}));
}

INSTANTIATE_TEST_SUITE_P(Output, EmitLength, testing::Values(0, 251, 252, 253, 254, 300, 100000));

TEST(Output, EmptySinkWritesNothing) {
    CaptureStdout();
    CaptureStderr();
    emit(OutputSink{}, kOut, OutputLevel::Warning, "%s\n", "dropped");
    emitText(OutputSink{}, kErr, OutputLevel::Error, "dropped\n");
    // A solver whose sink is empty is silent, its line search included.
    FunctionNLP problem([](const Vec& x, Vec& g) { g.setConstant(1, -1.0); return -x[0]; },
                        Vec::Constant(1, 0.5), Vec::Zero(1), Vec::Ones(1));
    LBFGSB solver(&problem, 5, true);
    solver.output = OutputSink{};
    EXPECT_EQ(solver.solve(), kConverged);
    EXPECT_EQ(GetCapturedStderr(), "");
    EXPECT_EQ(GetCapturedStdout(), "");
}

// ---------------------------------------------------------------------------
// The default sink

class DefaultOutput : public testing::TestWithParam<std::tuple<OutputChannel, OutputLevel>> {};

TEST_P(DefaultOutput, WritesTheTextUnchangedToItsStream) {
    const auto [channel, level] = GetParam();
    // A NUL byte and a printf directive must pass through as they are.
    const std::string text("100% \0 done\n", 12);
    CaptureStdout();
    CaptureStderr();
    defaultOutput()(channel, level, text);
    const std::string err = GetCapturedStderr();
    const std::string out = GetCapturedStdout();
    EXPECT_EQ(out, channel == kOut ? text : "");
    EXPECT_EQ(err, channel == kErr ? text : "");
}

INSTANTIATE_TEST_SUITE_P(Output, DefaultOutput,
                         testing::Combine(testing::Values(kOut, kErr),
                                          testing::Values(OutputLevel::Progress, OutputLevel::Info,
                                                          OutputLevel::Warning,
                                                          OutputLevel::Error)));

#ifdef ORVO_TEST_HAVE_PIPES
// stdout and stderr redirected into pipes for the life of the object; what
// reached a pipe (that is, what left the stdio buffer) can be read without
// flushing.
class RedirectedStreams {
public:
    RedirectedStreams() {
        std::fflush(stdout);
        std::fflush(stderr);
        for (int k = 0; k < 2; ++k) {
            if (pipe(pipes_[k]) != 0) return;
            fcntl(pipes_[k][0], F_SETFL, O_NONBLOCK);
            saved_[k] = dup(kFds[k]);
            dup2(pipes_[k][1], kFds[k]);
        }
        ok_ = true;
    }
    ~RedirectedStreams() {
        std::fflush(stdout);
        std::fflush(stderr);
        for (int k = 0; k < 2; ++k) {
            if (saved_[k] >= 0) {
                dup2(saved_[k], kFds[k]);
                close(saved_[k]);
            }
            close(pipes_[k][0]);
            close(pipes_[k][1]);
        }
    }
    bool ok() const { return ok_; }
    // What has arrived on stdout (k = 0) or stderr (k = 1) since the last call.
    std::string arrived(int k) {
        std::string text;
        char buffer[256];
        for (ssize_t n; (n = read(pipes_[k][0], buffer, sizeof buffer)) > 0;)
            text.append(buffer, static_cast<std::size_t>(n));
        return text;
    }

private:
    static constexpr int kFds[2] = {STDOUT_FILENO, STDERR_FILENO};
    int pipes_[2][2] = {{-1, -1}, {-1, -1}};
    int saved_[2] = {-1, -1};
    bool ok_ = false;
};

// Texts without a newline, so that only an explicit flush (not line
// buffering) can move them out of the stdio buffer.
TEST(DefaultOutputFlush, ProgressStaysBufferedOtherLevelsAndErrFlushStdout) {
    const OutputSink output = defaultOutput();
    std::string afterProgress, afterEvent, afterErr, errText;
    {
        RedirectedStreams streams;
        ASSERT_TRUE(streams.ok());
        output(kOut, OutputLevel::Progress, "row ");
        afterProgress = streams.arrived(0);
        output(kOut, OutputLevel::Info, "event ");
        afterEvent = streams.arrived(0);
        output(kOut, OutputLevel::Progress, "row ");
        output(kErr, OutputLevel::Warning, "warning");
        afterErr = streams.arrived(0);
        errText = streams.arrived(1);
    }
    EXPECT_EQ(afterProgress, "");
    EXPECT_EQ(afterEvent, "row event ");
    // stdout's pending row is written before the stderr message.
    EXPECT_EQ(afterErr, "row ");
    EXPECT_EQ(errText, "warning");
}
#endif

// ---------------------------------------------------------------------------
// Whole solves: every message reaches the solver's sink (and nothing reaches
// the standard streams), and the default sink prints exactly those texts.

using Run = std::function<void(const OutputSink& output, bool verbose)>;

struct RoutingCase {
    const char* name;
    Run run;
    std::vector<Message> expected;  // the messages other than Progress, in order
    std::string firstProgress;      // with verbose on; empty: no Progress message
};

std::ostream& operator<<(std::ostream& os, const RoutingCase& c) { return os << c.name; }

std::string tableHeader() {
    char header[128];
    std::snprintf(header, sizeof header, "\n%8s %8s %14s %14s %14s\n", "Iteration", "FunEval",
                  "Step Length", "FunValue", "Proj.Grad.");
    return header;
}

double halfSquare(const Vec& x, Vec& g) {
    g = x;
    return 0.5 * x.squaredNorm();
}

// Every run starts from a new problem.
Run boundSolve(std::function<FunctionNLP()> make, double pgtol = 1e-8) {
    return [make, pgtol](const OutputSink& output, bool verbose) {
        FunctionNLP problem = make();
        LBFGSB solver(&problem, 5, verbose);
        solver.output = output;
        solver.setOption("pgtol", pgtol);
        solver.solve();
    };
}

Run constrainedSolve(ProblemDefinition definition) {
    return [definition](const OutputSink& output, bool verbose) {
        ConstrainedNLP problem(definition);
        AugmentedLagrangian solver(&problem, 5, verbose);
        solver.output = output;
        solver.solve();
    };
}

// A convex quadratic that is finite for its first four evaluations only:
// the start and three accepted unit steps.  Iteration 4's line search then
// zooms back in vain, the memory is refreshed, and the repeated iteration
// fails the same way with an empty memory.
FunctionNLP finiteForFourEvaluations() {
    auto calls = std::make_shared<int>(0);
    return FunctionNLP(
        [calls](const Vec& x, Vec& g) {
            if (++*calls > 4) {
                g.setConstant(x.size(), kNaN);
                return kNaN;
            }
            g = Vec::LinSpaced(x.size(), 1.0, 4.0).cwiseProduct(x);
            return 0.5 * x.dot(g);
        },
        Vec::Ones(4));
}

const Message kNonFinite{kOut, OutputLevel::Warning,
                         "encountered INF or NAN in function value or gradient\n"};
const Message kZoom{kOut, OutputLevel::Info, "zooming back into feasible region\n"};
const Message kNoFeasiblePoint{kOut, OutputLevel::Warning, "cannot find any feasible point\n"};
const Message kStpmax{kErr, OutputLevel::Info, "STP = STPMAX\n"};
const Message kNotFeasible{kOut, OutputLevel::Warning, "Problem is not feasible.\n"};
const Message kRestart{kOut, OutputLevel::Warning, "rho was most likely too small\n"};

const RoutingCase kRoutingCases[] = {
    {"AlreadyOptimal", boundSolve([] { return FunctionNLP(halfSquare, Vec::Zero(2)); }),
     {{kOut, OutputLevel::Info, "already optimal\n"}}, ""},
    {"InconsistentBounds",
     boundSolve([] {
         return FunctionNLP(rosenbrock, rosenbrockStart(2), (Vec(2) << -1, 2).finished(),
                            (Vec(2) << 1, 1).finished());
     }),
     {kNotFeasible}, ""},
    {"NonFiniteStart",
     boundSolve([] {
         return FunctionNLP([](const Vec&, Vec& g) { g.setOnes(2); return kNaN; }, Vec::Zero(2));
     }),
     {kNonFinite}, ""},
    // min -x on [0, 1] from 0.5: the first step reaches the bound, where the
    // step search converges on its upper limit, and the projected gradient
    // there is zero.
    {"StepCutAtBound",
     boundSolve([] {
         return FunctionNLP([](const Vec& x, Vec& g) { g.setConstant(1, -1.0); return -x[0]; },
                            Vec::Constant(1, 0.5), Vec::Zero(1), Vec::Ones(1));
     }),
     {kStpmax}, tableHeader()},
    // Started at the minimiser with pgtol = 0: d = 0 is no descent direction.
    {"NoDescentDirection", boundSolve([] { return FunctionNLP(halfSquare, Vec::Zero(3)); }, 0.0),
     {{kErr, OutputLevel::Warning, "ascent direction in projection gd = 0\n"}}, tableHeader()},
    {"MemoryRefresh", boundSolve(finiteForFourEvaluations),
     {kNonFinite, kZoom, kNoFeasiblePoint, {kOut, OutputLevel::Info, "refresh() called\n"},
      kNonFinite, kZoom, kNoFeasiblePoint},
     tableHeader()},
    // A pair with s^T y < 0 is not stored.
    {"SkippedPair",
     [](const OutputSink& output, bool verbose) {
         FunctionNLP problem(halfSquare, Vec::Zero(2));
         LBFGSB solver(&problem, 5, verbose);
         solver.output = output;
         solver.s = Vec::Ones(2);
         solver.y = -Vec::Ones(2);
         solver.update();
     },
     {{kOut, OutputLevel::Info, "skipping LBFGS-B update\n"}}, ""},
    // The inner solver's messages go to the augmented Lagrangian's sink.
    {"InnerSolverOfAugmentedLagrangian",
     [] {
         ProblemDefinition s = shiftedSquare(0.0, -1.0, 1.0, 0.0);
         s.lb = vec({1.0});
         s.ub = vec({0.0});
         return constrainedSolve(s);
     }(),
     {kNotFeasible}, "\niteration 0\n"},
    // Each runaway inner solve ends on the line search's step limit.
    {"AugmentedLagrangianRestarts", constrainedSolve(concaveOnEquality()),
     {kStpmax, kRestart, kStpmax, kRestart}, "\niteration 0\n"},
};

class Routing : public testing::TestWithParam<RoutingCase> {};

TEST_P(Routing, TheSinkReceivesEveryMessageAndTheDefaultPrintsThem) {
    const RoutingCase& c = GetParam();
    for (const bool verbose : {false, true}) {
        SCOPED_TRACE(verbose ? "verbose" : "quiet");
        OutputRecorder recorder;
        CaptureStdout();
        CaptureStderr();
        c.run(recorder.sink(), verbose);
        EXPECT_EQ(GetCapturedStderr(), "");
        EXPECT_EQ(GetCapturedStdout(), "");

        EXPECT_EQ(recorder.withoutLevel(OutputLevel::Progress), c.expected);
        const std::vector<Message> progress = recorder.withLevel(OutputLevel::Progress);
        if (!verbose || c.firstProgress.empty()) {
            EXPECT_TRUE(progress.empty()) << progress.front();
        } else {
            ASSERT_FALSE(progress.empty());
            EXPECT_EQ(progress.front(), (Message{kOut, OutputLevel::Progress, c.firstProgress}));
        }

        CaptureStdout();
        CaptureStderr();
        c.run(defaultOutput(), verbose);
        EXPECT_EQ(GetCapturedStderr(), recorder.stream(kErr));
        EXPECT_EQ(GetCapturedStdout(), recorder.stream(kOut));
    }
}

INSTANTIATE_TEST_SUITE_P(Output, Routing, testing::ValuesIn(kRoutingCases),
                         [](const testing::TestParamInfo<RoutingCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace orvo::test
