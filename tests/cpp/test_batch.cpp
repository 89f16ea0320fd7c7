// The batch driver: many problems solved side by side by reverse
// communication, each with exactly the result of its own solve(), whatever
// the window and the number of threads; and the worker pool under it.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#ifdef __linux__
#include <sys/resource.h>
#endif

#include "AugmentedLagrangian.hpp"
#include "Batch.hpp"
#include "ConstrainedProblems.hpp"
#include "LBFGSB.hpp"
#include "TestProblems.hpp"
#include "WorkerPool.hpp"

namespace orvo {
namespace {

using test::kInf;
using test::Vec;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

bool same(const double* a, const double* b, int count) {
    for (int i = 0; i < count; ++i)
        if (!(a[i] == b[i] || (std::isnan(a[i]) && std::isnan(b[i])))) return false;
    return true;
}

struct Arrays {
    Arrays(int k, int n, int m)
        : x(k * n), g(k * n), pg(k * n), f(k), y(k * m), compl_(k), status(k), reason(k),
          iter(k), nfev(k), outer(k) {}
    Batch::Results results() {
        return {x.data(), f.data(), g.data(), pg.data(), status.data(), reason.data(),
                iter.data(), nfev.data(), y.data(), compl_.data(), outer.data()};
    }
    std::vector<double> x, g, pg, f, y, compl_;
    std::vector<int> status, reason, iter, nfev, outer;
};

// ---------------------------------------------------------------------------
// Bound-constrained rows: Rosenbrock scaled per row, a row that is NaN from
// the start, a row with inconsistent bounds, rows that end on bounds.

constexpr int kN = 4;

double rowObjective(int row, const double* x, double* g) {
    if (row == 3) {  // non-finite everywhere: status 5
        for (int i = 0; i < kN; ++i) g[i] = kNaN;
        return kNaN;
    }
    const double scale = 1.0 + 0.1 * row;
    Vec xv = Eigen::Map<const Vec>(x, kN), gv(kN);
    const double f = scale * test::rosenbrock(xv, gv);
    Eigen::Map<Vec>(g, kN) = scale * gv;
    return f;
}

struct BoundRows {
    explicit BoundRows(int k) : k(k), x0(k * kN), lb(k * kN, -kInf), ub(k * kN, kInf) {
        for (int r = 0; r < k; ++r) {
            for (int i = 0; i < kN; ++i) {
                x0[r * kN + i] = (i % 2 == 0 ? -1.2 : 1.0) + 0.05 * r;
                if (r % 3 == 1) ub[r * kN + i] = 0.5 + 0.01 * r;  // ends on bounds
            }
        }
        if (k > 5) {  // row 5: lb > ub
            lb[5 * kN] = 2.0;
            ub[5 * kN] = 1.0;
        }
    }
    Batch::Problems problems() const {
        Batch::Problems p;
        p.k = k;
        p.n = kN;
        p.x0 = x0.data();
        p.lb = lb.data();
        p.ub = ub.data();
        return p;
    }
    int k;
    std::vector<double> x0, lb, ub;
};

class RowNLP : public OrvoNLP {
public:
    RowNLP(const BoundRows& rows, int row) : rows_(rows), row_(row) {}
    bool getInfo(std::int64_t& n, std::int64_t& m) override {
        n = kN;
        m = 0;
        return true;
    }
    bool getBounds(double* lb, double* ub) override {
        std::copy_n(rows_.lb.data() + row_ * kN, kN, lb);
        std::copy_n(rows_.ub.data() + row_ * kN, kN, ub);
        return true;
    }
    bool getStartingPoint(double* x) override {
        std::copy_n(rows_.x0.data() + row_ * kN, kN, x);
        return true;
    }
    bool objectiveAndGradient(const double* x, double& f, double* g) override {
        f = rowObjective(row_, x, g);
        return true;
    }

private:
    const BoundRows& rows_;
    int row_;
};

// Runs the batch to the end, answering every request row by row.
int runBoundBatch(Batch& batch) {
    int rounds = 0;
    std::vector<double> X, f, G;
    for (batch.advance(); !batch.done(); batch.advance()) {
        ++rounds;
        const auto& rows = batch.rows(Batch::kObjective);
        X.resize(rows.size() * kN);
        f.resize(rows.size());
        G.resize(rows.size() * kN);
        batch.gatherPoints(Batch::kObjective, X.data());
        for (std::size_t i = 0; i < rows.size(); ++i)
            f[i] = rowObjective(rows[i], X.data() + i * kN, G.data() + i * kN);
        batch.answerObjective(f.data(), G.data());
    }
    return rounds;
}

struct WindowCase {
    int window;
    int threads;
};

class BoundBatch : public testing::TestWithParam<WindowCase> {};

TEST_P(BoundBatch, EveryRowEqualsItsOwnSolve) {
    constexpr int kRows = 40;
    const BoundRows rows(kRows);
    Arrays out(kRows, kN, 0);
    LBFGSBOptions options;
    options.pgtol = 1e-10;
    options.maxiter = 200;
    Batch batch(rows.problems(), out.results(), 5, options, {}, GetParam().window,
                GetParam().threads);
    runBoundBatch(batch);
    EXPECT_EQ(batch.finished(), kRows);

    for (int r = 0; r < kRows; ++r) {
        SCOPED_TRACE("row " + std::to_string(r));
        RowNLP problem(rows, r);
        LBFGSB solver(&problem, 5, false);
        solver.output = OutputSink();
        solver.setOption("pgtol", 1e-10);
        solver.setOption("maxiter", 200.0);
        const SolverStatus status = solver.solve();
        EXPECT_EQ(out.status[r], status);
        EXPECT_TRUE(same(out.x.data() + r * kN, solver.x.data(), kN));
        EXPECT_TRUE(same(out.g.data() + r * kN, solver.g.data(), kN));
        EXPECT_TRUE(same(out.pg.data() + r * kN, solver.pg.data(), kN));
        EXPECT_TRUE(same(&out.f[r], &solver.f, 1));
        EXPECT_EQ(out.iter[r], static_cast<int>(solver.iter));
        EXPECT_EQ(out.nfev[r], static_cast<int>(solver.nfev));
        EXPECT_EQ(out.reason[r], static_cast<int>(solver.stopReason));
    }
    EXPECT_EQ(out.status[3], kNonFiniteStart);
    EXPECT_EQ(out.status[5], kInfeasible);
    EXPECT_EQ(out.status[0], kConverged);
}

INSTANTIATE_TEST_SUITE_P(Batch, BoundBatch,
                         testing::Values(WindowCase{1, 1}, WindowCase{7, 2},
                                         WindowCase{1000, 2}, WindowCase{1000, 1}),
                         [](const testing::TestParamInfo<WindowCase>& info) {
                             return "Window" + std::to_string(info.param.window) + "Threads" +
                                    std::to_string(info.param.threads);
                         });

TEST(Batch, AnUnansweredRequestIsAnError) {
    const BoundRows rows(3);
    Arrays out(3, kN, 0);
    Batch batch(rows.problems(), out.results(), 5, {}, {}, 10, 1);
    batch.advance();
    ASSERT_FALSE(batch.rows(Batch::kObjective).empty());
    EXPECT_THROW(batch.advance(), std::logic_error);
}

TEST(Batch, AnOptionOutOfRangeIsRefused) {
    const BoundRows rows(2);
    Arrays out(2, kN, 0);
    LBFGSBOptions options;
    options.pgtol = std::nan("");
    EXPECT_THROW(Batch(rows.problems(), out.results(), 5, options, {}, 10, 1),
                 std::invalid_argument);
}

// ---------------------------------------------------------------------------
// Constrained rows: Hock & Schittkowski 71 with a right-hand side of the
// equality per row, and a row whose limits are inconsistent.

constexpr int kM = 2;

double hs71Objective(const double* x, double* g) {
    g[0] = x[3] * (2.0 * x[0] + x[1] + x[2]);
    g[1] = x[0] * x[3];
    g[2] = x[0] * x[3] + 1.0;
    g[3] = x[0] * (x[0] + x[1] + x[2]);
    return x[0] * x[3] * (x[0] + x[1] + x[2]) + x[2];
}
void hs71Constraints(const double* x, double* c) {
    c[0] = x[0] * x[1] * x[2] * x[3];
    c[1] = x[0] * x[0] + x[1] * x[1] + x[2] * x[2] + x[3] * x[3];
}
void hs71Product(const double* x, const double* v, double* r) {
    r[0] = v[0] * x[1] * x[2] * x[3] + v[1] * 2.0 * x[0];
    r[1] = v[0] * x[0] * x[2] * x[3] + v[1] * 2.0 * x[1];
    r[2] = v[0] * x[0] * x[1] * x[3] + v[1] * 2.0 * x[2];
    r[3] = v[0] * x[0] * x[1] * x[2] + v[1] * 2.0 * x[3];
}

struct ConstrainedRows {
    explicit ConstrainedRows(int k)
        : k(k), x0(k * kN), lb(k * kN, 1.0), ub(k * kN, 5.0), y0(k * kM, 0.0), cl(k * kM),
          cu(k * kM) {
        for (int r = 0; r < k; ++r) {
            const double start[kN] = {1.0, 5.0, 5.0, 1.0};
            std::copy_n(start, kN, x0.data() + r * kN);
            cl[r * kM] = 25.0;
            cu[r * kM] = kInf;
            cl[r * kM + 1] = cu[r * kM + 1] = 38.0 + 0.1 * r;
        }
        cl[2 * kM] = 30.0;  // row 2: 30 <= c1 <= 20
        cu[2 * kM] = 20.0;
        y0[4 * kM + 1] = 0.2;  // row 4 starts from a multiplier
    }
    Batch::Problems problems() const {
        Batch::Problems p;
        p.k = k;
        p.n = kN;
        p.m = kM;
        p.x0 = x0.data();
        p.lb = lb.data();
        p.ub = ub.data();
        p.y0 = y0.data();
        p.cl = cl.data();
        p.cu = cu.data();
        return p;
    }
    int k;
    std::vector<double> x0, lb, ub, y0, cl, cu;
};

class Hs71Row : public OrvoNLP {
public:
    Hs71Row(const ConstrainedRows& rows, int row) : rows_(rows), row_(row) {}
    bool getInfo(std::int64_t& n, std::int64_t& m) override {
        n = kN;
        m = kM;
        return true;
    }
    bool getBounds(double* lb, double* ub) override {
        std::copy_n(rows_.lb.data() + row_ * kN, kN, lb);
        std::copy_n(rows_.ub.data() + row_ * kN, kN, ub);
        return true;
    }
    bool getConstraintBounds(double* cl, double* cu) override {
        std::copy_n(rows_.cl.data() + row_ * kM, kM, cl);
        std::copy_n(rows_.cu.data() + row_ * kM, kM, cu);
        return true;
    }
    bool getStartingPoint(double* x) override {
        std::copy_n(rows_.x0.data() + row_ * kN, kN, x);
        return true;
    }
    bool getStartingMultipliers(double* y) override {
        std::copy_n(rows_.y0.data() + row_ * kM, kM, y);
        return true;
    }
    bool objectiveAndGradient(const double* x, double& f, double* g) override {
        f = hs71Objective(x, g);
        return true;
    }
    bool constraintValues(const double* x, double* c) override {
        hs71Constraints(x, c);
        return true;
    }
    bool jacobianTransposeProduct(const double* x, const double* v, double* r) override {
        hs71Product(x, v, r);
        return true;
    }

private:
    const ConstrainedRows& rows_;
    int row_;
};

TEST(Batch, ConstrainedRowsEqualTheirOwnSolves) {
    constexpr int kRows = 12;
    const ConstrainedRows rows(kRows);
    Arrays out(kRows, kN, kM);
    AugmentedLagrangianOptions options;
    options.inner.pgtol = 1e-6;
    options.constraintsTol = 1e-6;
    Batch batch(rows.problems(), out.results(), 5, {}, options, 5, 2);
    std::vector<double> X, V, f, G, C, R;
    // Rows waiting for f and g inside an inner run are asked for their
    // constraints in the same round (the final f of a solve is not), and,
    // once those are answered, for J^T v at the same point too.
    std::size_t objectiveRows = 0, alsoConstraints = 0, alsoProducts = 0;
    std::vector<int> prefetched;
    for (batch.advance(); !batch.done(); batch.advance()) {
        const auto& objective = batch.rows(Batch::kObjective);
        prefetched.clear();
        for (int row : objective) {
            const auto& c = batch.rows(Batch::kConstraints);
            if (std::count(c.begin(), c.end(), row) > 0) prefetched.push_back(row);
        }
        alsoConstraints += prefetched.size();
        objectiveRows += objective.size();
        X.resize(objective.size() * kN);
        f.resize(objective.size());
        G.resize(objective.size() * kN);
        batch.gatherPoints(Batch::kObjective, X.data());
        for (std::size_t i = 0; i < objective.size(); ++i)
            f[i] = hs71Objective(X.data() + i * kN, G.data() + i * kN);
        batch.answerObjective(f.data(), G.data());

        const auto& constraints = batch.rows(Batch::kConstraints);
        X.resize(constraints.size() * kN);
        C.resize(constraints.size() * kM);
        batch.gatherPoints(Batch::kConstraints, X.data());
        for (std::size_t i = 0; i < constraints.size(); ++i)
            hs71Constraints(X.data() + i * kN, C.data() + i * kM);
        batch.answerConstraints(C.data());

        const auto& products = batch.rows(Batch::kJacobianTranspose);
        for (int row : prefetched)
            alsoProducts += std::count(products.begin(), products.end(), row);
        X.resize(products.size() * kN);
        V.resize(products.size() * kM);
        R.resize(products.size() * kN);
        batch.gatherPoints(Batch::kJacobianTranspose, X.data());
        batch.gatherMultipliers(V.data());
        for (std::size_t i = 0; i < products.size(); ++i)
            hs71Product(X.data() + i * kN, V.data() + i * kM, R.data() + i * kN);
        batch.answerProducts(R.data());
    }

    for (int r = 0; r < kRows; ++r) {
        SCOPED_TRACE("row " + std::to_string(r));
        Hs71Row problem(rows, r);
        AugmentedLagrangian solver(&problem, 5, false);
        solver.output = OutputSink();
        solver.setOption("pgtol", 1e-6);
        solver.setOption("constraintsTol", 1e-6);
        const SolverStatus status = solver.solve();
        EXPECT_EQ(out.status[r], status);
        EXPECT_TRUE(same(out.x.data() + r * kN, solver.x.data(), kN));
        EXPECT_TRUE(same(out.y.data() + r * kM, solver.y.data(), kM));
        EXPECT_TRUE(same(out.g.data() + r * kN, solver.g.data(), kN));
        EXPECT_TRUE(same(&out.f[r], &solver.f, 1));
        EXPECT_EQ(out.outer[r], static_cast<int>(solver.outerIter));
        EXPECT_EQ(out.iter[r], static_cast<int>(solver.totalIter));
        EXPECT_EQ(out.nfev[r], static_cast<int>(solver.totalNfev));
        EXPECT_EQ(out.compl_[r], solver.complementarity);
    }
    EXPECT_EQ(out.status[2], kInfeasible);
    EXPECT_EQ(out.status[0], kConverged);
    EXPECT_GE(alsoConstraints + kRows, objectiveRows);
    EXPECT_GT(alsoConstraints, 0u);
    EXPECT_EQ(alsoProducts, alsoConstraints);
}

// ---------------------------------------------------------------------------

TEST(WorkerPool, RunsEveryIndexOnceAndRethrowsAFailure) {
    WorkerPool pool(3);
    for (std::size_t count : {0u, 1u, 17u, 1000u}) {
        std::vector<std::atomic<int>> visits(count);
        for (int round = 0; round < 3; ++round)
            pool.run(count, [&](std::size_t i) { ++visits[i]; });
        for (std::size_t i = 0; i < count; ++i) EXPECT_EQ(visits[i].load(), 3) << i;
    }
    EXPECT_THROW(pool.run(500,
                          [](std::size_t i) {
                              if (i == 321) throw std::runtime_error("row 321");
                          }),
                 std::runtime_error);
    // The pool stays usable after a failure.
    std::atomic<int> sum{0};
    pool.run(100, [&](std::size_t i) { sum += static_cast<int>(i); });
    EXPECT_EQ(sum.load(), 4950);
}

TEST(WorkerPool, RunOnEachGivesEveryThreadItsPartOnItsOwnThread) {
    WorkerPool pool(3);
    std::vector<std::thread::id> first(3), again(3);
    std::vector<std::atomic<int>> calls(3);
    pool.runOnEach([&](int t) {
        first[t] = std::this_thread::get_id();
        ++calls[t];
    });
    pool.runOnEach([&](int t) {
        again[t] = std::this_thread::get_id();
        ++calls[t];
    });
    for (int t = 0; t < 3; ++t) EXPECT_EQ(calls[t].load(), 2) << t;
    EXPECT_EQ(first, again);  // part t runs on the same thread each time
    EXPECT_EQ(first[0], std::this_thread::get_id());
    EXPECT_NE(first[1], first[2]);
    EXPECT_THROW(pool.runOnEach([](int t) {
                     if (t == 2) throw std::runtime_error("part 2");
                 }),
                 std::runtime_error);
}

// Workers spin for a while after a run, then sleep: runs that follow at
// once and runs that follow a long pause (the workers asleep, and a worker
// that finishes after the caller has gone to sleep) all complete.
TEST(WorkerPool, RunsAfterAPauseAndAfterASlowWorker) {
    WorkerPool pool(2);
    std::vector<int> parts(2);
    for (int pause : {0, 20, 0}) {
        std::this_thread::sleep_for(std::chrono::milliseconds(pause));
        pool.runOnEach([&](int t) {
            if (t == 1) std::this_thread::sleep_for(std::chrono::milliseconds(15));
            ++parts[t];
        });
    }
    EXPECT_EQ(parts, (std::vector<int>{3, 3}));
    std::atomic<int> sum{0};
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    pool.run(1000, [&](std::size_t i) { sum += static_cast<int>(i); });
    EXPECT_EQ(sum.load(), 499500);
}

// Starts threads as the pool's default starter does, except that the start
// of thread failAt (numbered as by runOnEach; 0: none) throws what `fail`
// throws.  `live` counts the threads started whose bodies have not
// returned: zero once the pool has joined every thread it started.
struct WatchedStarter {
    int failAt = 0;
    std::function<void()> fail;
    std::atomic<int> calls{0};
    std::atomic<int> live{0};

    WorkerPool::ThreadStarter starter() {
        return [this](std::function<void()> body) {
            if (++calls == failAt) fail();
            ++live;
            return std::thread([this, body = std::move(body)] {
                body();
                --live;
            });
        };
    }
};

TEST(WorkerPool, StartsItsThreadsThroughTheStarterAndJoinsThemAll) {
    WatchedStarter watched;
    {
        WorkerPool pool(4, watched.starter());
        EXPECT_EQ(pool.size(), 4);
        EXPECT_EQ(watched.calls.load(), 3);
        std::vector<std::thread::id> ids(4);
        pool.runOnEach([&](int t) { ids[t] = std::this_thread::get_id(); });
        std::sort(ids.begin(), ids.end());
        EXPECT_EQ(std::unique(ids.begin(), ids.end()), ids.end());
        std::atomic<int> sum{0};
        pool.run(1000, [&](std::size_t i) { sum += static_cast<int>(i); });
        EXPECT_EQ(sum.load(), 499500);
    }
    EXPECT_EQ(watched.live.load(), 0);
}

// One thread in all (or fewer asked): the caller does the work and no
// thread is started.
TEST(WorkerPool, OneThreadRunsOnTheCallerAlone) {
    for (int threads : {1, 0, -3}) {
        WatchedStarter watched;
        WorkerPool pool(threads, watched.starter());
        EXPECT_EQ(pool.size(), 1) << threads;
        std::vector<std::thread::id> ids;
        pool.runOnEach([&](int) { ids.push_back(std::this_thread::get_id()); });
        EXPECT_EQ(ids, std::vector<std::thread::id>{std::this_thread::get_id()}) << threads;
        std::vector<int> visits(100);
        pool.run(visits.size(), [&](std::size_t i) {
            EXPECT_EQ(std::this_thread::get_id(), ids[0]);
            ++visits[i];
        });
        EXPECT_EQ(visits, std::vector<int>(100, 1)) << threads;
        EXPECT_EQ(watched.calls.load(), 0) << threads;
    }
}

// A thread that cannot be started: the threads started before it are
// stopped and joined, and the error names the thread and the counts.  A
// system error keeps its code (what std::thread throws when the process is
// out of threads or of memory for their stacks); any other failure becomes
// a std::runtime_error with the original message.  Were the started threads
// left behind, the constructor would not return (their condition variable
// is destroyed under them) or `live` would stay above zero.
TEST(WorkerPool, AFailedStartStopsTheThreadsStartedAndSaysHowMany) {
    const auto systemError = [] {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    };
    const auto badAlloc = [] { throw std::bad_alloc(); };
    struct Case {
        int threads, failAt;
        std::function<void()> fail;
        bool system;
        std::string message;
    };
    const std::string eagain =
        std::make_error_code(std::errc::resource_unavailable_try_again).message();
    const Case cases[] = {
        {4, 1, systemError, true,
         "worker pool: could not start thread 1 of 4 (0 started, all stopped): " + eagain},
        {12, 5, systemError, true,
         "worker pool: could not start thread 5 of 12 (4 started, all stopped): " + eagain},
        {7, 6, systemError, true,
         "worker pool: could not start thread 6 of 7 (5 started, all stopped): " + eagain},
        {6, 3, badAlloc, false,
         "worker pool: could not start thread 3 of 6 (2 started, all stopped): " +
             std::string(std::bad_alloc().what())},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("thread " + std::to_string(c.failAt) + " of " + std::to_string(c.threads));
        WatchedStarter watched;
        watched.failAt = c.failAt;
        watched.fail = c.fail;
        try {
            WorkerPool pool(c.threads, watched.starter());
            ADD_FAILURE() << "the pool started";
        } catch (const std::system_error& error) {
            EXPECT_TRUE(c.system);
            EXPECT_EQ(error.code(), std::errc::resource_unavailable_try_again);
            EXPECT_EQ(std::string(error.what()), c.message);
        } catch (const std::runtime_error& error) {
            EXPECT_FALSE(c.system);
            EXPECT_EQ(std::string(error.what()), c.message);
        }
        EXPECT_EQ(watched.calls.load(), c.failAt);
        EXPECT_EQ(watched.live.load(), 0);
    }
    // What a starter throws that is no std::exception passes through as is,
    // after the same clean-up.
    WatchedStarter watched;
    watched.failAt = 2;
    watched.fail = [] { throw 42; };
    EXPECT_THROW(WorkerPool(5, watched.starter()), int);
    EXPECT_EQ(watched.live.load(), 0);
}

#ifdef __linux__
// The sanitizers reserve terabytes of address space up front: no limit on
// it is possible in their builds.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// The failure as it happens: std::thread itself fails under an
// address-space limit that leaves room for a few threads' stacks only.  In
// a child process, which must report the error and exit rather than hang.
long virtualMemoryBytes() {
    std::ifstream status("/proc/self/status");
    std::string key;
    long kib = 0;
    while (status >> key) {
        if (key == "VmSize:") {
            status >> kib;
            return kib * 1024;
        }
        status.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
    }
    return -1;
}

TEST(WorkerPoolDeathTest, RealStartFailureUnderAnAddressSpaceLimitIsReported) {
    if (kSanitized) GTEST_SKIP() << "no address-space limit under a sanitizer";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            const long used = virtualMemoryBytes();
            if (used <= 0) std::_Exit(2);
            rlimit limit{};
            limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(used + (64L << 20));
            if (setrlimit(RLIMIT_AS, &limit) != 0) std::_Exit(3);
            try {
                WorkerPool pool(1000);
            } catch (const std::runtime_error& error) {
                std::fprintf(stderr, "%s\n", error.what());
                std::_Exit(0);
            }
            std::_Exit(1);  // 1000 threads' stacks fit in 64 MiB
        },
        testing::ExitedWithCode(0),
        "worker pool: could not start thread [0-9]+ of 1000 \\([0-9]+ started, all stopped\\)");
}
#endif

}  // namespace
}  // namespace orvo
