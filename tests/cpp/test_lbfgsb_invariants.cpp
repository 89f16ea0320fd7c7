// Invariants of the L-BFGS-B internals, each checked against an independent
// dense computation on small random problems.  The phases are driven directly
// through the solver's public fields, in the order the main loop uses them:
//   - the compact matrix theta I - W M W^T against the BFGS recursion over the
//     same pairs (Byrd, Nocedal & Schnabel 1994, Theorem 2.3), and the
//     curvature test that rejects a pair;
//   - the free-variable products S^T F S, S^T F Y, Y^T F Y and the reduced
//     matrix K with its factorisation K = KLower KSign KLower^T while the
//     free set changes (Byrd, Lu, Nocedal & Zhu 1995, Section 5.1);
//   - the generalized Cauchy point against an exact walk along the projected
//     gradient path (ibid., Section 4);
//   - the subspace step against the minimiser of the model over the free
//     variables;
//   - the model phases from a dense B (small n) against the compact ones;
//   - feasibility of every point that a whole solve evaluates.
#include "LBFGSB.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "TestProblems.hpp"

namespace orvo {
namespace {

using test::FunctionNLP;
using test::kInf;
using test::Vec;
using Mat = Eigen::MatrixXd;
using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

// Relative agreement of two evaluations of the same quantity that differ only
// in the order of a few products and one triangular factorisation.
constexpr double kEpsilon = 1e-12;
// Relative agreement when an explicit inverse, a linear solve or a walk over
// breakpoints lies between the two, so that the condition of B enters.
constexpr double kLoose = 1e-9;
constexpr double kMachineEpsilon = 2.220446049250313e-16;

constexpr Eigen::Index kN = 6;
constexpr std::uint32_t kSeeds = 6;

class Random {
public:
    explicit Random(std::uint32_t seed) : engine_(seed) {}
    double uniform(double lo, double hi) {
        return std::uniform_real_distribution<double>(lo, hi)(engine_);
    }
    int index(int count) { return std::uniform_int_distribution<int>(0, count - 1)(engine_); }
    bool chance(double p) { return uniform(0.0, 1.0) < p; }
    Mat normal(Eigen::Index rows, Eigen::Index cols) {
        std::normal_distribution<double> dist;
        Mat a(rows, cols);
        for (Eigen::Index j = 0; j < cols; ++j)
            for (Eigen::Index i = 0; i < rows; ++i) a(i, j) = dist(engine_);
        return a;
    }
    Vec normal(Eigen::Index n) { return normal(n, 1); }
    template <class T>
    void shuffle(std::vector<T>& v) { std::shuffle(v.begin(), v.end(), engine_); }

private:
    std::mt19937 engine_;
};

testing::AssertionResult agree(const Mat& actual, const Mat& expected, double tol, double scale) {
    if (actual.rows() != expected.rows() || actual.cols() != expected.cols())
        return testing::AssertionFailure() << "size " << actual.rows() << "x" << actual.cols()
                                           << ", expected " << expected.rows() << "x"
                                           << expected.cols();
    const double err = (actual - expected).norm();
    if (err <= tol * scale) return testing::AssertionSuccess();
    return testing::AssertionFailure() << "|actual - expected| = " << err << " > " << tol << " * "
                                       << scale << "\nactual:\n"
                                       << actual << "\nexpected:\n"
                                       << expected;
}

// Test names come from the `name` of each table row.
template <class Case>
std::string caseName(const testing::TestParamInfo<Case>& param) {
    return param.param.name;
}

bool identical(const Mat& a, const Mat& b) {
    return a.rows() == b.rows() && a.cols() == b.cols() && (a.array() == b.array()).all();
}

bool insideBox(const Vec& v, const Vec& lb, const Vec& ub) {
    return (v.array() >= lb.array()).all() && (v.array() <= ub.array()).all();
}

// A solver on a problem whose objective the phase tests never evaluate: they
// set x, g, s, y and freeMask themselves.
struct Harness {
    Harness(const Vec& lower, const Vec& upper, std::int64_t m)
        : problem([](const Vec& v, Vec& grad) {
                      grad = v;
                      return 0.5 * v.squaredNorm();
                  },
                  Vec::Zero(lower.size()), lower, upper),
          solver(&problem, m, false) {}
    FunctionNLP problem;
    LBFGSB solver;
};

Vec unbounded(double sign) { return Vec::Constant(kN, sign * kInf); }

// --- The limited memory ----------------------------------------------------

struct Pair {
    Vec s, y;
};

// y = H s with a fresh random positive definite H per pair, as for steps on
// different convex quadratics: s^T y > 0 always, pairs not mutually consistent.
Pair randomPair(Random& rng, Eigen::Index n) {
    const Mat a = rng.normal(n, n);
    const Mat h = a * a.transpose() / static_cast<double>(n) + 0.1 * Mat::Identity(n, n);
    const Vec s = rng.uniform(0.1, 3.0) * rng.normal(n);
    return {s, h * s};
}

void storePair(LBFGSB& q, const Pair& p) {
    q.s = p.s;
    q.y = p.y;
    q.update();
}

void fillMemory(LBFGSB& q, Random& rng, int pairs) {
    for (int k = 0; k < pairs; ++k) storePair(q, randomPair(rng, q.numVariables()));
}

// W = [S Y] in storage order.
Mat basis(const LBFGSB& q) {
    Mat w(q.numVariables(), 2 * q.numPairs());
    w.leftCols(q.numPairs()) = q.S;
    w.rightCols(q.numPairs()) = q.Y;
    return w;
}

// B = theta I - W M W^T, formed densely (M from the solver's own
// factorisation, as the phases apply it).
Mat compactMatrix(LBFGSB& q) {
    q.formMiddleMatrix();
    const Mat w = basis(q);
    return q.theta * Mat::Identity(q.numVariables(), q.numVariables()) - w * q.M * w.transpose();
}

Mat bfgsRecursion(double theta, const std::vector<Pair>& pairs, Eigen::Index n) {
    Mat b = theta * Mat::Identity(n, n);
    for (const Pair& p : pairs) {
        const Vec bs = b * p.s;
        b += -bs * bs.transpose() / p.s.dot(bs) + p.y * p.y.transpose() / p.y.dot(p.s);
    }
    return b;
}

// H v for the inverse L-BFGS matrix of the pairs (columns oldest first) with
// H0 = I / theta, by the two-loop recursion.
Vec twoLoopProduct(double theta, const Mat& sc, const Mat& yc, const Vec& v) {
    const Eigen::Index k = sc.cols();
    Vec alpha(k);
    Vec q = v;
    for (Eigen::Index i = k - 1; i >= 0; --i) {
        alpha[i] = sc.col(i).dot(q) / yc.col(i).dot(sc.col(i));
        q -= alpha[i] * yc.col(i);
    }
    Vec r = q / theta;
    for (Eigen::Index i = 0; i < k; ++i) {
        const double beta = yc.col(i).dot(r) / yc.col(i).dot(sc.col(i));
        r += (alpha[i] - beta) * sc.col(i);
    }
    return r;
}

// Storage columns of the stored pairs, oldest first: once the ring is full
// the oldest pair is the one at head, which the next pair overwrites.
std::vector<Eigen::Index> chronologicalColumns(const LBFGSB& q) {
    const Eigen::Index col = q.numPairs();
    std::vector<Eigen::Index> order(static_cast<std::size_t>(col));
    for (Eigen::Index a = 0; a < col; ++a)
        order[static_cast<std::size_t>(a)] = col < q.m ? a : (a + q.head) % q.m;
    return order;
}

Mat columnsInOrder(const Mat& x, const std::vector<Eigen::Index>& order) {
    Mat r(x.rows(), static_cast<Eigen::Index>(order.size()));
    for (std::size_t a = 0; a < order.size(); ++a)
        r.col(static_cast<Eigen::Index>(a)) = x.col(order[a]);
    return r;
}

// The reduced matrix of the direct primal method, from its definition:
//   K = [[-D, L^T], [L, theta Sc^T Sc]] - [Yc theta Sc]^T F [Yc theta Sc] / theta
// with Sc, Yc the pairs oldest first, D = diag(Sc^T Yc), L its strictly
// lower triangle and F = diag(freeMask).
Mat reducedMatrixByDefinition(const LBFGSB& q) {
    const auto order = chronologicalColumns(q);
    const Mat sc = columnsInOrder(q.S, order);
    const Mat yc = columnsInOrder(q.Y, order);
    const Eigen::Index col = q.numPairs();
    const Mat sy = sc.transpose() * yc;
    const Mat lower = sy.triangularView<Eigen::StrictlyLower>();
    Mat k(2 * col, 2 * col);
    k.topLeftCorner(col, col) = -Mat(sy.diagonal().asDiagonal());
    k.topRightCorner(col, col) = lower.transpose();
    k.bottomLeftCorner(col, col) = lower;
    k.bottomRightCorner(col, col) = q.theta * sc.transpose() * sc;
    Mat wc(q.numVariables(), 2 * col);
    wc.leftCols(col) = yc;
    wc.rightCols(col) = q.theta * sc;
    return k - wc.transpose() * q.freeMask.asDiagonal() * wc / q.theta;
}

struct MemoryCase {
    const char* name;
    std::int64_t m;
    int pairs;  // accepted pairs stored, oldest first
};

// The ring in every state: empty, filling, just full (head back at 0),
// overwritten once or several times (head != 0), and a single slot.
const MemoryCase kMemoryCases[] = {
    {"Empty", 3, 0},        {"OnePair", 5, 1},     {"PartlyFilled", 5, 3},
    {"JustFull", 4, 4},     {"WrappedOnce", 4, 5}, {"WrappedTwice", 3, 8},
    {"SingleSlot", 1, 3},
};


class CompactMatrix : public testing::TestWithParam<MemoryCase> {};

// Only the last m pairs count, B_0 = theta I is scaled with the newest pair,
// and the pairs are applied oldest first whatever their storage columns.
TEST_P(CompactMatrix, EqualsBfgsRecursionOverTheKeptPairs) {
    const MemoryCase& mc = GetParam();
    for (std::uint32_t seed = 1; seed <= kSeeds; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        Random rng(seed);
        Harness h(unbounded(-1), unbounded(1), mc.m);
        LBFGSB& q = h.solver;
        std::vector<Pair> history;
        for (int k = 0; k < mc.pairs; ++k) {
            history.push_back(randomPair(rng, kN));
            storePair(q, history.back());
        }
        ASSERT_EQ(q.numPairs(), std::min<std::int64_t>(mc.pairs, mc.m));
        ASSERT_EQ(q.head, mc.pairs % mc.m);

        const std::vector<Pair> kept(history.end() - q.numPairs(), history.end());
        double theta = 1.0;
        if (!history.empty()) {
            const Pair& newest = history.back();
            theta = newest.y.squaredNorm() / newest.y.dot(newest.s);
        }
        EXPECT_NEAR(q.theta, theta, kEpsilon * theta);

        const Mat expected = bfgsRecursion(theta, kept, kN);
        EXPECT_TRUE(agree(compactMatrix(q), expected, kLoose, expected.norm()));

        // The pairs handed out are the kept ones, oldest first, exactly.
        Mat sc, yc;
        q.correctionPairs(sc, yc);
        ASSERT_EQ(sc.cols(), q.numPairs());
        for (std::size_t a = 0; a < kept.size(); ++a) {
            const auto col = static_cast<Eigen::Index>(a);
            EXPECT_EQ(Vec(sc.col(col)), kept[a].s) << a;
            EXPECT_EQ(Vec(yc.col(col)), kept[a].y) << a;
        }
        // With H0 = I / theta, the two-loop recursion over them
        // (Nocedal & Wright 2006, Algorithm 7.4) applies the inverse of B.
        const Mat identity = Mat::Identity(kN, kN);
        Mat inverse(kN, kN);
        for (Eigen::Index j = 0; j < kN; ++j)
            inverse.col(j) = twoLoopProduct(q.theta, sc, yc, identity.col(j));
        EXPECT_TRUE(agree(inverse * expected, identity, kLoose, 1.0));
    }
}

INSTANTIATE_TEST_SUITE_P(Invariant, CompactMatrix, testing::ValuesIn(kMemoryCases),
                         caseName<MemoryCase>);

// Everything update() may change, for the rejected-pair test (M as the
// phases would apply it).
struct MemorySnapshot {
    explicit MemorySnapshot(LBFGSB& q) : theta(q.theta), head(q.head) {
        q.formMiddleMatrix();
        matrices = {q.S, q.Y, q.SY, q.SS, q.SYfree, q.SSfree, q.YYfree, q.M, q.perm};
    }
    double theta;
    std::int64_t head;
    std::vector<Mat> matrices;
};
const char* const kSnapshotNames[] = {"S",      "Y",      "SY", "SS",  "SYfree",
                                      "SSfree", "YYfree", "M",  "perm"};

Vec unit(Eigen::Index n, Eigen::Index i) { return Vec::Unit(n, i); }

struct CurvatureCase {
    const char* name;
    Pair (*make)(Eigen::Index n);
    bool accepted;
};

// The pair is kept only when s^T y > eps y^T y, strictly.
const CurvatureCase kCurvatureCases[] = {
    {"Orthogonal", [](Eigen::Index n) { return Pair{unit(n, 0), unit(n, 1)}; }, false},
    {"NegativeCurvature",
     [](Eigen::Index n) {
         const Vec s = Vec::LinSpaced(n, 1.0, 2.0);
         return Pair{s, -s};
     },
     false},
    {"ZeroGradientChange", [](Eigen::Index n) { return Pair{unit(n, 0), Vec(Vec::Zero(n))}; },
     false},
    // s^T y = eps exactly and y^T y = 1.
    {"AtThreshold",
     [](Eigen::Index n) {
         return Pair{Vec(kMachineEpsilon * unit(n, 0) + unit(n, 1)), unit(n, 0)};
     },
     false},
    {"JustAboveThreshold",
     [](Eigen::Index n) {
         return Pair{Vec(2.0 * kMachineEpsilon * unit(n, 0) + unit(n, 1)), unit(n, 0)};
     },
     true},
};

class CurvatureTest : public testing::TestWithParam<CurvatureCase> {};

TEST_P(CurvatureTest, KeepsOnlyPairsWithPositiveCurvature) {
    const CurvatureCase& cc = GetParam();
    for (int prior : {0, 3}) {  // an empty memory and a wrapped ring of m = 2
        SCOPED_TRACE(std::to_string(prior) + " pairs stored before");
        Random rng(17);
        Harness h(unbounded(-1), unbounded(1), 2);
        LBFGSB& q = h.solver;
        fillMemory(q, rng, prior);
        const MemorySnapshot before(q);
        const Pair p = cc.make(kN);

        CaptureStdout();
        storePair(q, p);
        const std::string output = GetCapturedStdout();

        if (!cc.accepted) {
            EXPECT_EQ(output, "skipping LBFGS-B update\n");
            const MemorySnapshot after(q);
            EXPECT_EQ(after.theta, before.theta);
            EXPECT_EQ(after.head, before.head);
            for (std::size_t k = 0; k < before.matrices.size(); ++k)
                EXPECT_TRUE(identical(after.matrices[k], before.matrices[k]))
                    << kSnapshotNames[k] << " changed";
        } else {
            EXPECT_EQ(output, "");
            EXPECT_EQ(q.numPairs(), std::min<std::int64_t>(prior + 1, 2));
            EXPECT_TRUE(identical(q.S.col(before.head), p.s));
            EXPECT_TRUE(identical(q.Y.col(before.head), p.y));
            EXPECT_EQ(q.theta, p.y.squaredNorm() / p.y.dot(p.s));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Invariant, CurvatureTest, testing::ValuesIn(kCurvatureCases),
                         caseName<CurvatureCase>);

// --- Free variables and the reduced system -----------------------------------

// Drives the free set through random changes as the main loop does: before
// each new pair the mask changes twice, each change followed by
// reducedSystem(), and update() then sees the mask in force.  `check` runs
// after every reducedSystem().
template <class Check>
void walkFreeSets(LBFGSB& q, Random& rng, int pairs, Check&& check) {
    for (int k = 0;; ++k) {
        for (int change = 0; change < 2; ++change) {
            q.freeMaskOld = q.freeMask;
            for (Eigen::Index i = 0; i < q.numVariables(); ++i)
                q.freeMask[i] = rng.chance(0.5) ? 1.0 : 0.0;
            q.reducedSystem();
            check(q);
        }
        if (k == pairs) break;
        storePair(q, randomPair(rng, q.numVariables()));
    }
}

class ReducedSystem : public testing::TestWithParam<MemoryCase> {};

TEST_P(ReducedSystem, FactorsReproduceK) {
    const MemoryCase& mc = GetParam();
    for (std::uint32_t seed = 1; seed <= kSeeds; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        Random rng(seed);
        Harness h(unbounded(-1), unbounded(1), mc.m);
        int step = 0;
        walkFreeSets(h.solver, rng, mc.pairs, [&](const LBFGSB& q) {
            SCOPED_TRACE("free-set change " + std::to_string(step++));
            const Eigen::Index n2 = 2 * q.numPairs();
            ASSERT_EQ(q.K.rows(), n2);
            ASSERT_EQ(q.KLower.rows(), n2);
            ASSERT_EQ(q.KSign.rows(), n2);
            EXPECT_TRUE(
                agree(q.KLower * q.KSign * q.KLower.transpose(), q.K, kEpsilon, q.K.norm()));

            // Lower triangular as a whole, so its top-right block is exactly zero.
            const Mat upper = q.KLower.triangularView<Eigen::StrictlyUpper>();
            EXPECT_TRUE((upper.array() == 0.0).all()) << "KLower:\n" << q.KLower;

            Mat sign = Mat::Identity(n2, n2);
            sign.topLeftCorner(n2 / 2, n2 / 2) *= -1.0;
            EXPECT_TRUE(identical(q.KSign, sign)) << "KSign:\n" << q.KSign;
        });
    }
}

// The rank-one corrections keep S^T F S, S^T F Y, Y^T F Y for the current
// mask, and K is the reduced matrix of that free set in chronological order.
TEST_P(ReducedSystem, RestrictedProductsFollowTheFreeSet) {
    const MemoryCase& mc = GetParam();
    for (std::uint32_t seed = 1; seed <= kSeeds; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        Random rng(seed);
        Harness h(unbounded(-1), unbounded(1), mc.m);
        int step = 0;
        walkFreeSets(h.solver, rng, mc.pairs, [&](const LBFGSB& q) {
            SCOPED_TRACE("free-set change " + std::to_string(step++));
            const auto f = q.freeMask.asDiagonal();
            EXPECT_TRUE(agree(q.SSfree, q.S.transpose() * f * q.S, kEpsilon, q.S.squaredNorm()));
            EXPECT_TRUE(agree(q.SYfree, q.S.transpose() * f * q.Y, kEpsilon,
                              q.S.norm() * q.Y.norm()));
            EXPECT_TRUE(agree(q.YYfree, q.Y.transpose() * f * q.Y, kEpsilon, q.Y.squaredNorm()));
            const Mat k = reducedMatrixByDefinition(q);
            EXPECT_TRUE(agree(q.K, k, kEpsilon, k.norm()));
        });
    }
}

INSTANTIATE_TEST_SUITE_P(Invariant, ReducedSystem, testing::ValuesIn(kMemoryCases),
                         caseName<MemoryCase>);

// --- The generalized Cauchy point -----------------------------------------

// The t at which x - t g meets the bound it moves towards (+inf if none).
Vec breakpoints(const Vec& x, const Vec& g, const Vec& lb, const Vec& ub) {
    Vec t(x.size());
    for (Eigen::Index i = 0; i < x.size(); ++i)
        t[i] = g[i] < 0.0 ? (x[i] - ub[i]) / g[i] : (g[i] > 0.0 ? (x[i] - lb[i]) / g[i] : kInf);
    return t;
}

struct PathPoint {
    double t;
    Vec z;
};

// First local minimiser of t -> q(P(x - t g)) for q(v) = g^T (v - x) +
// 1/2 (v - x)^T B (v - x).  The breakpoints split the path into linear
// pieces; on each the slope and curvature of q are computed directly from
// the dense B, and the first piece whose quadratic has its minimum inside
// (or that starts uphill, or does not move) gives the point.
PathPoint firstPathMinimiser(const Mat& b, const Vec& x, const Vec& g, const Vec& lb,
                             const Vec& ub) {
    const Vec tb = breakpoints(x, g, lb, ub);
    std::vector<double> knots{0.0};
    for (Eigen::Index i = 0; i < tb.size(); ++i)
        if (tb[i] > 0.0 && tb[i] < kInf) knots.push_back(tb[i]);
    std::sort(knots.begin(), knots.end());
    knots.erase(std::unique(knots.begin(), knots.end()), knots.end());
    knots.push_back(kInf);

    const auto path = [&](double t) -> Vec { return (x - t * g).cwiseMax(lb).cwiseMin(ub); };
    for (std::size_t j = 0; j + 1 < knots.size(); ++j) {
        const double start = knots[j];
        const Vec v = path(start);
        Vec d(x.size());
        for (Eigen::Index i = 0; i < x.size(); ++i) d[i] = tb[i] > start ? -g[i] : 0.0;
        if ((d.array() == 0.0).all()) return {start, v};
        const double slope = g.dot(d) + d.dot(b * (v - x));
        const double curvature = d.dot(b * d);
        if (slope >= 0.0) return {start, v};
        if (curvature > 0.0 && start - slope / curvature < knots[j + 1]) {
            const double t = start - slope / curvature;
            return {t, path(t)};
        }
    }
    ADD_FAILURE() << "no minimiser along the path: B is not positive definite";
    return {0.0, x};
}

// Each variable gets both bounds, one or none; about a third of the variables
// with a finite bound start on one of them, and half of those have a
// gradient that pushes them into it (they are fixed from the start).
struct BoxPoint {
    Vec lb, ub, x, g;
};

BoxPoint randomBoxPoint(Random& rng, Eigen::Index n) {
    BoxPoint p{Vec(n), Vec(n), Vec(n), 2.0 * rng.normal(n)};
    for (Eigen::Index i = 0; i < n; ++i) {
        const int kind = rng.index(4);
        const double lo = rng.uniform(-2.0, 0.0);
        const double hi = lo + rng.uniform(0.3, 2.5);
        p.lb[i] = (kind & 1) ? lo : -kInf;
        p.ub[i] = (kind & 2) ? hi : kInf;
        p.x[i] = rng.uniform(lo, hi);
        if (rng.chance(1.0 / 3.0)) {
            const bool pushIn = rng.chance(0.5);
            if (kind & 1) {
                p.x[i] = lo;
                p.g[i] = (pushIn ? 1.0 : -1.0) * std::abs(p.g[i]);
            } else if (kind & 2) {
                p.x[i] = hi;
                p.g[i] = (pushIn ? -1.0 : 1.0) * std::abs(p.g[i]);
            }
        }
    }
    return p;
}

class CauchyPoint : public testing::TestWithParam<MemoryCase> {};

TEST_P(CauchyPoint, IsFirstLocalMinimiserAlongProjectedPath) {
    const MemoryCase& mc = GetParam();
    constexpr std::uint32_t kProblems = 40;
    int fixedAtStart = 0, passedOnPath = 0, stoppedInside = 0;
    for (std::uint32_t seed = 1; seed <= kProblems; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        Random rng(seed);
        const BoxPoint p = randomBoxPoint(rng, kN);
        Harness h(p.lb, p.ub, mc.m);
        LBFGSB& q = h.solver;
        fillMemory(q, rng, mc.pairs);
        q.x = p.x;
        q.g = p.g;
        q.cauchyPoint();

        const PathPoint expected = firstPathMinimiser(compactMatrix(q), p.x, p.g, p.lb, p.ub);
        EXPECT_TRUE(agree(q.z, expected.z, kLoose, 1.0 + (expected.z - p.x).norm()));

        // Fixed: started at the bound it moves towards, or reached it on the
        // way; it then sits exactly on that bound, and only then.
        const Vec tb = breakpoints(p.x, p.g, p.lb, p.ub);
        for (Eigen::Index i = 0; i < kN; ++i) {
            const bool fixed = tb[i] <= expected.t;
            const bool atBound = q.z[i] == p.lb[i] || q.z[i] == p.ub[i];
            EXPECT_EQ(q.freeMask[i], fixed ? 0.0 : 1.0) << "variable " << i;
            EXPECT_EQ(atBound, fixed) << "variable " << i << ": z = " << q.z[i];
            fixedAtStart += tb[i] == 0.0;
            passedOnPath += tb[i] > 0.0 && tb[i] <= expected.t;
        }
        stoppedInside += expected.t > 0.0 && (tb.array() != expected.t).all();

        const Mat w = basis(q);
        EXPECT_TRUE(agree(q.c, w.transpose() * (q.z - q.x), kLoose,
                          1.0 + w.norm() * (q.z - q.x).norm()));
    }
    // The random problems reach every branch of the walk.
    EXPECT_GT(fixedAtStart, 0);
    EXPECT_GT(passedOnPath, 0);
    EXPECT_GT(stoppedInside, 0);
}

// The main loop's update() forms p = W^T d for the next Cauchy phase in its
// own pass over S and Y; the Cauchy phase then reads no row of S and Y before
// its walk.  It must classify the variables alike (one at the bound its
// gradient pushes it into has d_i = 0) and give the Cauchy point that the
// phase finds when it forms p itself.
TEST_P(CauchyPoint, PathProductOfTheUpdateGivesTheSameCauchyPoint) {
    const MemoryCase& mc = GetParam();
    if (mc.pairs == 0) GTEST_SKIP() << "no pair to store";
    constexpr std::uint32_t kProblems = 20;
    for (std::uint32_t seed = 1; seed <= kProblems; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        Random rng(seed);
        const BoxPoint p = randomBoxPoint(rng, kN);
        std::vector<Pair> pairs;
        for (int k = 0; k < mc.pairs; ++k) pairs.push_back(randomPair(rng, kN));

        Harness fused(p.lb, p.ub, mc.m), alone(p.lb, p.ub, mc.m);
        for (LBFGSB* q : {&fused.solver, &alone.solver}) {
            for (int k = 0; k + 1 < mc.pairs; ++k) storePair(*q, pairs[k]);
            q->x = p.x;
            q->g = p.g;
            q->s = pairs.back().s;
            q->y = pairs.back().y;
            q->update(q == &fused.solver);
            q->freeMaskOld = q->freeMask;
            q->cauchyPoint();
        }
        const LBFGSB& a = fused.solver;
        const LBFGSB& b = alone.solver;
        EXPECT_TRUE(identical(a.freeMask, b.freeMask));
        EXPECT_TRUE(agree(a.z, b.z, kEpsilon, 1.0 + (b.z - p.x).norm()));
        EXPECT_TRUE(agree(a.c, b.c, kEpsilon, 1.0 + b.c.norm()));
    }
}

INSTANTIATE_TEST_SUITE_P(Invariant, CauchyPoint, testing::ValuesIn(kMemoryCases),
                         caseName<MemoryCase>);

// --- The subspace step -----------------------------------------------------

class SubspaceStep : public testing::TestWithParam<MemoryCase> {};

// With every variable free the model minimiser over all of them is the
// quasi-Newton step x - B^-1 g: without bounds, both from the Cauchy point
// (which lies on the steepest-descent line) and from z = x, c = 0, where the
// main loop puts it when it skips the Cauchy phase; and with finite bounds
// too far away to be met (the closed-form solve with K, now with c != 0).
TEST_P(SubspaceStep, IsQuasiNewtonStepWhenEveryVariableIsFree) {
    const MemoryCase& mc = GetParam();
    enum Start { kCauchyPoint, kSkipped, kFarBounds };
    for (std::uint32_t seed = 1; seed <= kSeeds; ++seed) {
        for (const Start start : {kCauchyPoint, kSkipped, kFarBounds}) {
            const bool fromCauchyPoint = start != kSkipped;
            SCOPED_TRACE("seed " + std::to_string(seed) +
                         (start == kCauchyPoint ? ", from the Cauchy point"
                          : start == kSkipped   ? ", from z = x"
                                                : ", far bounds"));
            Random rng(seed);
            const Vec bound = start == kFarBounds ? Vec::Constant(kN, 1e6) : unbounded(1);
            Harness h(-bound, bound, mc.m);
            LBFGSB& q = h.solver;
            fillMemory(q, rng, mc.pairs);
            q.x = rng.normal(kN);
            q.g = rng.normal(kN);
            q.freeMaskOld = q.freeMask;
            if (fromCauchyPoint)
                q.cauchyPoint();
            else
                q.skipCauchyPoint();
            ASSERT_TRUE((q.freeMask.array() == 1.0).all());
            q.reducedSystem();
            q.subspaceMinimization();

            const Mat b = compactMatrix(q);
            const Vec step = -b.llt().solve(q.g);
            EXPECT_TRUE(agree(q.xbar, q.x + step, kLoose, step.norm()));
        }
    }
}

// Some variables fixed at the Cauchy point (at a bound from the start, or
// reached on the way): xbar keeps them at z and minimises the model over the
// others, so the reduced gradient F (g + B (xbar - x)) vanishes.  The free
// variables without finite bounds cannot be clipped by the projection; the
// one with a near bound is checked to lie strictly inside when it stays free.
TEST_P(SubspaceStep, MinimisesModelOverFreeVariables) {
    const MemoryCase& mc = GetParam();
    constexpr std::uint32_t kProblems = 20;
    constexpr Eigen::Index kSize = 7;
    int used = 0;
    for (std::uint32_t seed = 1; seed <= kProblems; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        Random rng(seed);
        std::vector<Eigen::Index> roles(kSize);
        for (Eigen::Index i = 0; i < kSize; ++i) roles[static_cast<std::size_t>(i)] = i;
        rng.shuffle(roles);
        const Eigen::Index atLower = roles[0], atUpper = roles[1], nearBound = roles[2];

        Vec lb = Vec::Constant(kSize, -kInf), ub = Vec::Constant(kSize, kInf);
        Vec x = rng.normal(kSize), g = rng.normal(kSize);
        lb[atLower] = x[atLower];  // pushed into its lower bound
        g[atLower] = 0.5 + std::abs(g[atLower]);
        ub[atUpper] = x[atUpper];  // pushed into its upper bound
        g[atUpper] = -0.5 - std::abs(g[atUpper]);
        lb[nearBound] = x[nearBound] - 1e-3;  // reached early on the path
        g[nearBound] = 1.0 + std::abs(g[nearBound]);

        Harness h(lb, ub, mc.m);
        LBFGSB& q = h.solver;
        fillMemory(q, rng, mc.pairs);
        q.x = x;
        q.g = g;
        q.freeMaskOld = q.freeMask;
        q.cauchyPoint();
        q.reducedSystem();
        q.subspaceMinimization();

        ASSERT_EQ(q.freeMask[atLower], 0.0);
        ASSERT_EQ(q.freeMask[atUpper], 0.0);
        if (q.freeMask[nearBound] == 1.0 && q.xbar[nearBound] == lb[nearBound])
            continue;  // possibly clipped by the projection: not this case
        ++used;

        for (Eigen::Index i = 0; i < kSize; ++i) {
            if (q.freeMask[i] == 0.0) {
                EXPECT_EQ(q.xbar[i], q.z[i]) << "fixed variable " << i;
            }
        }
        const Mat b = compactMatrix(q);
        const Vec modelGradient = g + b * (q.xbar - x);
        EXPECT_TRUE(agree(q.freeMask.cwiseProduct(modelGradient), Vec::Zero(kSize), kLoose,
                          g.norm() + (b * (q.xbar - x)).norm()));
    }
    EXPECT_GE(used, static_cast<int>(kProblems) / 2);
}

INSTANTIATE_TEST_SUITE_P(Invariant, SubspaceStep, testing::ValuesIn(kMemoryCases),
                         caseName<MemoryCase>);

// --- The dense model -------------------------------------------------------

// With denseModel the iteration holds B as an n x n matrix and takes both
// model phases from it; from the same memory and point they must give what
// the compact phases give.
class DenseModel : public testing::TestWithParam<MemoryCase> {};

// The ring's states, and memories holding as many pairs as there are
// variables or more (B is then formed by the recursion on B itself).
std::vector<MemoryCase> denseMemoryCases() {
    std::vector<MemoryCase> cases(std::begin(kMemoryCases), std::end(kMemoryCases));
    cases.push_back({"AsManyPairsAsVariables", kN, static_cast<int>(kN)});
    cases.push_back({"MorePairsThanVariables", kN + 2, static_cast<int>(kN) + 5});
    return cases;
}

TEST_P(DenseModel, PhasesAgreeWithTheCompactOnes) {
    const MemoryCase& mc = GetParam();
    constexpr std::uint32_t kProblems = 30;
    int fixed = 0;
    for (std::uint32_t seed = 1; seed <= kProblems; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        Random rng(seed);
        const BoxPoint p = randomBoxPoint(rng, kN);
        Harness compact(p.lb, p.ub, mc.m), dense(p.lb, p.ub, mc.m);
        dense.solver.denseModel = true;  // update() then stores SY and SS only
        for (int k = 0; k < mc.pairs; ++k) {
            const Pair pair = randomPair(rng, kN);
            storePair(compact.solver, pair);
            storePair(dense.solver, pair);
        }
        LBFGSB& a = compact.solver;
        LBFGSB& b = dense.solver;
        for (LBFGSB* q : {&a, &b}) {
            q->x = p.x;
            q->g = p.g;
        }
        a.freeMaskOld = a.freeMask;
        a.cauchyPoint();
        a.reducedSystem();
        a.subspaceMinimization();
        b.formDenseModel();
        b.denseCauchyPoint();
        ASSERT_TRUE(b.denseSubspaceMinimization());

        const Mat expected = compactMatrix(a);
        EXPECT_TRUE(agree(b.denseMatrix(), expected, kLoose, expected.norm()));
        EXPECT_TRUE(identical(b.freeMask, a.freeMask));
        EXPECT_TRUE(agree(b.z, a.z, kLoose, 1.0 + (a.z - p.x).norm()));
        EXPECT_TRUE(agree(b.xbar, a.xbar, kLoose, 1.0 + (a.xbar - p.x).norm()));
        EXPECT_TRUE(insideBox(b.xbar, p.lb, p.ub));
        fixed += static_cast<int>((a.freeMask.array() == 0.0).count());
    }
    EXPECT_GT(fixed, 0) << "no variable was ever fixed";
}

// The dense iterations leave the free-variable products behind the free set;
// when the compact phases take over an iteration (a B_FF that does not
// factorise) they must find what a solver that ran the compact phases all
// along finds.
TEST_P(DenseModel, CompactFallbackMatchesCompactPhasesThroughout) {
    const MemoryCase& mc = GetParam();
    for (std::uint32_t seed = 1; seed <= kSeeds; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        Random rng(seed);
        const BoxPoint first = randomBoxPoint(rng, kN);
        Vec x2 = first.x, g2 = 2.0 * rng.normal(kN);
        for (Eigen::Index i = 0; i < kN; ++i)
            if (rng.chance(0.5)) x2[i] = std::isfinite(first.lb[i]) ? first.lb[i] : x2[i];
        Harness compact(first.lb, first.ub, mc.m), dense(first.lb, first.ub, mc.m);
        dense.solver.denseModel = true;
        LBFGSB& a = compact.solver;
        LBFGSB& b = dense.solver;
        std::vector<Pair> pairs;
        for (int k = 0; k <= mc.pairs; ++k) pairs.push_back(randomPair(rng, kN));
        for (int k = 0; k < mc.pairs; ++k) {
            storePair(a, pairs[static_cast<std::size_t>(k)]);
            storePair(b, pairs[static_cast<std::size_t>(k)]);
        }
        // One iteration each way at the first point, a pair, then the second.
        for (LBFGSB* q : {&a, &b}) {
            q->x = first.x;
            q->g = first.g;
        }
        a.freeMaskOld = a.freeMask;
        a.cauchyPoint();
        a.reducedSystem();
        a.subspaceMinimization();
        b.formDenseModel();
        b.denseCauchyPoint();
        ASSERT_TRUE(b.denseSubspaceMinimization());
        storePair(a, pairs.back());
        storePair(b, pairs.back());
        for (LBFGSB* q : {&a, &b}) {
            q->x = x2;
            q->g = g2;
        }
        a.freeMaskOld = a.freeMask;
        a.cauchyPoint();
        a.reducedSystem();
        a.subspaceMinimization();
        b.formDenseModel();
        b.denseCauchyPoint();
        b.compactFallback();

        EXPECT_TRUE(identical(b.freeMask, a.freeMask));
        const double scale = 1.0 + a.SSfree.norm() + a.YYfree.norm();
        EXPECT_TRUE(agree(b.SSfree, a.SSfree, kEpsilon, scale));
        EXPECT_TRUE(agree(b.SYfree, a.SYfree, kEpsilon, scale));
        EXPECT_TRUE(agree(b.YYfree, a.YYfree, kEpsilon, scale));
        EXPECT_TRUE(agree(b.xbar, a.xbar, kLoose, 1.0 + (a.xbar - x2).norm()));
    }
}

INSTANTIATE_TEST_SUITE_P(Invariant, DenseModel, testing::ValuesIn(denseMemoryCases()),
                         caseName<MemoryCase>);

// An indefinite B (here from theta < 0) is reported, by the formation when a
// pair has no positive curvature under it and else by B_FF's factorisation,
// and xbar is left as it was for the compact phases to write.
TEST(DenseModelFailure, IndefiniteModelIsReported) {
    Harness h(Vec::Constant(kN, -1.0), Vec::Constant(kN, 1.0), 3);
    LBFGSB& q = h.solver;
    q.x = Vec::Zero(kN);
    q.g = Vec::LinSpaced(kN, 0.5, 1.5);
    q.xbar.setConstant(7.0);
    q.theta = -1.0;
    ASSERT_TRUE(q.formDenseModel());  // B = theta I: no pair to test
    q.denseCauchyPoint();
    EXPECT_FALSE(q.denseSubspaceMinimization());
    EXPECT_TRUE((q.xbar.array() == 7.0).all());

    Random rng(1);
    storePair(q, randomPair(rng, kN));
    q.theta = -1.0;
    EXPECT_FALSE(q.formDenseModel());
}

// Pairs stored by dense iterations leave the free-variable products behind;
// a solver switched to the compact form and continued with its memory (as
// the augmented Lagrangian continues its inner solver) must form them before
// its first compact iteration: at the end they are S^T F S, S^T F Y and
// Y^T F Y for its last free set, as after compact iterations throughout.
TEST(DenseModelFailure, CompactIterationsAfterDenseOnesUseCurrentFreeProducts) {
    const Vec lb = Vec::Constant(kN, -1.5), ub = Vec::Constant(kN, 0.8);
    FunctionNLP problem([](const Vec& v, Vec& grad) { return test::rosenbrock(v, grad); },
                        Vec::LinSpaced(kN, -1.2, 0.7), lb, ub);
    for (const bool denseFirst : {false, true}) {
        SCOPED_TRACE(denseFirst ? "dense, then compact" : "compact throughout");
        LBFGSB q(&problem, 5, false);
        q.denseModel = denseFirst;
        q.maxiter = 4;
        CaptureStdout();
        q.solve();
        GetCapturedStdout();
        ASSERT_GE(q.numPairs(), 3);
        q.denseModel = false;
        q.maxiter = 3;
        q.f = kInf;
        q.nfev = 0;
        q.warmStart = true;
        CaptureStdout();
        q.solve();
        GetCapturedStdout();
        ASSERT_GT(q.iter, 0u);
        const auto F = q.freeMask.asDiagonal();
        const Mat ss = q.S.transpose() * F * q.S, sy = q.S.transpose() * F * q.Y,
                  yy = q.Y.transpose() * F * q.Y;
        const double scale = 1.0 + ss.norm() + yy.norm();
        EXPECT_TRUE(agree(q.SSfree, ss, kEpsilon, scale));
        EXPECT_TRUE(agree(q.SYfree, sy, kEpsilon, scale));
        EXPECT_TRUE(agree(q.YYfree, yy, kEpsilon, scale));
    }
}

// --- Whole solves ----------------------------------------------------------

enum class Objective { ShiftedQuadratic, Rosenbrock };

struct SolveCase {
    const char* name;
    Objective objective;
    bool boxed;  // every bound finite (changes the first line search)
};

const SolveCase kSolveCases[] = {
    {"ShiftedQuadraticPartlyBounded", Objective::ShiftedQuadratic, false},
    {"ShiftedQuadraticBoxed", Objective::ShiftedQuadratic, true},
    {"RosenbrockPartlyBounded", Objective::Rosenbrock, false},
    {"RosenbrockBoxed", Objective::Rosenbrock, true},
};

class Feasibility : public testing::TestWithParam<SolveCase> {};

// The line search clamps its trial points and the start is projected, so no
// evaluated point may leave [lb, ub], not even by rounding; with the model
// held densely (n = 6 <= 2m) too, which must also end where the compact form
// ends.
TEST_P(Feasibility, EveryEvaluatedPointLiesWithinTheBounds) {
    const SolveCase& sc = GetParam();
    constexpr std::uint32_t kProblems = 8;
    int activeAtEnd = 0;
    for (std::uint32_t seed = 1; seed <= kProblems; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        Random rng(seed);
        Vec lb(kN), ub(kN);
        for (Eigen::Index i = 0; i < kN; ++i) {
            // Upper bounds below 1 cut off the Rosenbrock minimiser (1, ..., 1);
            // the quadratic's centre lies mostly outside the box.
            lb[i] = (sc.boxed || rng.chance(0.5)) ? rng.uniform(-2.0, -0.5) : -kInf;
            ub[i] = (sc.boxed || i == 0 || rng.chance(0.5)) ? rng.uniform(0.2, 0.9) : kInf;
        }
        const Mat a = rng.normal(kN, kN);
        const Mat hessian = a * a.transpose() + 0.5 * Mat::Identity(kN, kN);
        const Vec centre = 3.0 * rng.normal(kN);
        const Vec start = 2.0 * rng.normal(kN);  // partly outside the box

        Vec solution[2];
        SolverStatus status[2];
        for (const bool dense : {false, true}) {
            SCOPED_TRACE(dense ? "dense model" : "compact form");
            std::vector<Vec> evaluated;
            const Objective objective = sc.objective;
            FunctionNLP problem(
                [&](const Vec& v, Vec& grad) {
                    evaluated.push_back(v);
                    if (objective == Objective::Rosenbrock) return test::rosenbrock(v, grad);
                    grad = hessian * (v - centre);
                    return 0.5 * (v - centre).dot(grad);
                },
                start, lb, ub);
            LBFGSB solver(&problem, 5, false);
            solver.denseModel = dense;
            solver.pgtol = 1e-10;
            // Keep the messages of converged starts and line searches quiet.
            CaptureStdout();
            CaptureStderr();
            status[dense] = solver.solve();
            GetCapturedStderr();
            GetCapturedStdout();

            ASSERT_GE(evaluated.size(), 2u);  // the start and at least one trial
            for (std::size_t k = 0; k < evaluated.size(); ++k)
                EXPECT_TRUE(insideBox(evaluated[k], lb, ub))
                    << "evaluation " << k << ": " << evaluated[k].transpose();
            EXPECT_TRUE(insideBox(solver.x, lb, ub)) << "final x: " << solver.x.transpose();
            activeAtEnd += ((solver.x.array() == lb.array()) || (solver.x.array() == ub.array())).any();
            solution[dense] = solver.x;
        }
        EXPECT_EQ(status[1], status[0]);
        EXPECT_TRUE(agree(solution[1], solution[0], 1e-6, 1.0 + solution[0].norm()));
    }
    EXPECT_GT(activeAtEnd, 0) << "the bounds never mattered";
}

INSTANTIATE_TEST_SUITE_P(Invariant, Feasibility, testing::ValuesIn(kSolveCases),
                         caseName<SolveCase>);

}  // namespace
}  // namespace orvo
