// The augmented Lagrangian's failure kinds on small problems that show them,
// each with the option that mends it: the reference method (with the
// constraint tolerance 1e-6) fails, the same with the mend solves, and the
// recommended preset solves.
//
//   constraint scales taken at x0 only     Hock & Schittkowski 64
//   penalty growth too slow                 Hock & Schittkowski 72
//   no multipliers at the minimiser         Hock & Schittkowski 13 (non-regular)
//   an inner run where the violated
//   constraints' gradients vanish           Hock & Schittkowski 93
//   a run stopped on the change of f        an ill-conditioned quadratic
//   taken for a stationary point            (its own test, at the end)
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "AugmentedLagrangian.hpp"
#include "ConstrainedProblems.hpp"

namespace orvo {
namespace {

using test::ConstrainedNLP;
using test::kInf;
using test::Mat;
using test::ProblemDefinition;
using test::Vec;
using test::withJacobian;

Vec vec(std::initializer_list<double> values) {
    Vec v(static_cast<Eigen::Index>(values.size()));
    Eigen::Index i = 0;
    for (double value : values) v[i++] = value;
    return v;
}

// min sum lin_i x_i + inv_i / x_i  s.t.  1 - sum w_i / x_i >= 0, x >= 1e-5,
// from x0 = 1: the constraint's gradient w / x^2 is 120 at x0 and 4e-3 at
// the solution, so a scale taken at x0 leaves it 3e4 times too weak.
ProblemDefinition hs64() {
    const Vec lin = vec({5.0, 20.0, 10.0}), inv = vec({50000.0, 72000.0, 144000.0}),
              w = vec({4.0, 32.0, 120.0});
    ProblemDefinition d;
    d.objective = [lin, inv](const Vec& x, Vec& g) {
        g = lin - (inv.array() / x.array().square()).matrix();
        return lin.dot(x) + inv.dot(x.cwiseInverse());
    };
    d.constraints = [w](const Vec& x, Vec& c) { c = vec({1.0 - w.dot(x.cwiseInverse())}); };
    d.jacobianTranspose = withJacobian([w](const Vec& x) {
        return Mat((w.array() / x.array().square()).matrix().transpose());
    });
    d.x0 = Vec::Ones(3);
    d.lb = Vec::Constant(3, 1e-5);
    d.cl = vec({0.0});
    d.cu = vec({kInf});
    return d;
}

// min 1 + sum x  s.t.  r_j - sum a_ji / x_i >= 0: the violation falls too
// slowly under rho doubling for the outer loop to reach 1e-6.
ProblemDefinition hs72() {
    Mat a(2, 4);
    a << 4.0, 2.25, 1.0, 0.25, 0.16, 0.36, 0.64, 0.64;
    const Vec r = vec({0.0401, 0.010085});
    ProblemDefinition d;
    d.objective = [](const Vec& x, Vec& g) {
        g = Vec::Ones(4);
        return 1.0 + x.sum();
    };
    d.constraints = [a, r](const Vec& x, Vec& c) { c = r - a * x.cwiseInverse(); };
    d.jacobianTranspose = withJacobian([a](const Vec& x) {
        Mat j = a;
        for (Eigen::Index i = 0; i < 4; ++i) j.col(i) /= x[i] * x[i];
        return j;
    });
    d.x0 = Vec::Ones(4);
    d.lb = Vec::Constant(4, 1e-3);
    d.ub = 1e5 * vec({4.0, 3.0, 2.0, 1.0});
    d.cl = vec({0.0, 0.0});
    d.cu = vec({kInf, kInf});
    return d;
}

// min (x1 - 2)^2 + x2^2  s.t.  (1 - x1)^3 - x2 >= 0, x >= 0: the minimiser
// (1, 0) is a cusp where no multiplier exists, so the estimates grow without
// end while the violation falls only slowly.
ProblemDefinition hs13() {
    ProblemDefinition d;
    d.objective = [](const Vec& x, Vec& g) {
        g = vec({2.0 * (x[0] - 2.0), 2.0 * x[1]});
        return (x[0] - 2.0) * (x[0] - 2.0) + x[1] * x[1];
    };
    d.constraints = [](const Vec& x, Vec& c) { c = vec({std::pow(1.0 - x[0], 3) - x[1]}); };
    d.jacobianTranspose = withJacobian([](const Vec& x) {
        return Mat(vec({-3.0 * (1.0 - x[0]) * (1.0 - x[0]), -1.0}).transpose());
    });
    d.x0 = vec({-2.0, -2.0});
    d.lb = Vec::Zero(2);
    d.cl = vec({0.0});
    d.cu = vec({kInf});
    return d;
}

// A(x5) x1 x4 (x1 + x2 + x3) + B(x6) x2 x3 (x1 + 1.57 x2 + x4), the form of
// both the objective and the second constraint of problem 93.
double part(const Vec& x, double a0, double a5, double b0, double b6, Vec& g) {
    const double s = x[0] + x[1] + x[2], r = x[0] + 1.57 * x[1] + x[3];
    const double p = x[0] * x[3], q = x[1] * x[2];
    const double a = a0 + a5 * x[4] * x[4], b = b0 + b6 * x[5] * x[5];
    g = vec({a * (x[3] * s + p) + b * q, a * p + b * (x[2] * r + 1.57 * q), a * p + b * x[1] * r,
             a * x[0] * s + b * q, 2.0 * a5 * x[4] * p * s, 2.0 * b6 * x[5] * q * r});
    return a * p * s + b * q * r;
}

// The first inner run follows f to x = 0, where the violated constraint
// 1e-3 prod(x) - 2.07 >= 0 has a zero gradient: the penalty pulls nowhere.
ProblemDefinition hs93() {
    ProblemDefinition d;
    d.objective = [](const Vec& x, Vec& g) { return part(x, 0.0204, 0.0607, 0.0187, 0.0437, g); };
    d.constraints = [](const Vec& x, Vec& c) {
        Vec g;
        c = vec({1e-3 * x.prod() - 2.07, 1.0 - part(x, 0.0, 6.2e-4, 0.0, 5.8e-4, g)});
    };
    d.jacobianTranspose = withJacobian([](const Vec& x) {
        Mat j(2, 6);
        for (Eigen::Index i = 0; i < 6; ++i) {
            double others = 1e-3;
            for (Eigen::Index k = 0; k < 6; ++k)
                if (k != i) others *= x[k];
            j(0, i) = others;
        }
        Vec g;
        part(x, 0.0, 6.2e-4, 0.0, 5.8e-4, g);
        j.row(1) = -g.transpose();
        return j;
    });
    d.x0 = vec({5.54, 4.4, 12.02, 11.82, 0.702, 0.852});
    d.lb = Vec::Zero(6);
    d.cl = vec({0.0, 0.0});
    d.cu = vec({kInf, kInf});
    return d;
}

struct FailureKind {
    const char* label;
    ProblemDefinition (*make)();
    double fStar;
    // Options on top of the reference method: those the reference needs to
    // meet the failure, and the mend.
    std::vector<std::pair<const char*, double>> setting, mend;
};

struct Result {
    SolverStatus status;
    double f, violation;
};

Result solve(const ProblemDefinition& d, const AugmentedLagrangianOptions& base,
             const std::vector<std::pair<const char*, double>>& options) {
    ConstrainedNLP problem(d);
    AugmentedLagrangian solver(&problem, 10, false);
    solver.output = OutputSink();
    solver.setOptions(base);
    solver.setOption("constraintsTol", 1e-6);
    for (const auto& [name, value] : options) EXPECT_TRUE(solver.setOption(name, value)) << name;
    const SolverStatus status = solver.solve();
    Vec c;
    d.constraints(solver.x, c);
    double violation = 0.0;
    for (Eigen::Index i = 0; i < c.size(); ++i)
        violation = std::max({violation, d.cl[i] - c[i], c[i] - d.cu[i]});
    return {status, solver.f, violation};
}

class AlFailureKinds : public testing::TestWithParam<FailureKind> {};

TEST_P(AlFailureKinds, TheReferenceFailsTheMendAndTheRecommendedPresetSolve) {
    const FailureKind& k = GetParam();
    const auto solves = [&k](const Result& r) {
        return r.status == kConverged && r.violation <= 1e-6 &&
               r.f <= k.fStar + 1e-6 * std::max(1.0, std::abs(k.fStar));
    };
    const Result plain = solve(k.make(), AugmentedLagrangianOptions::reference(), k.setting);
    EXPECT_FALSE(solves(plain)) << "status " << plain.status << ", f " << plain.f;
    auto mended = k.setting;
    mended.insert(mended.end(), k.mend.begin(), k.mend.end());
    const Result fixed = solve(k.make(), AugmentedLagrangianOptions::reference(), mended);
    EXPECT_TRUE(solves(fixed)) << "status " << fixed.status << ", f " << fixed.f;
    const Result recommended = solve(k.make(), AugmentedLagrangianOptions::recommended(), {});
    EXPECT_TRUE(solves(recommended)) << "status " << recommended.status << ", f "
                                     << recommended.f;
}

INSTANTIATE_TEST_SUITE_P(
    Mends, AlFailureKinds,
    testing::Values(
        FailureKind{"ScalesTakenAtTheStartOnly", hs64, 6299.842428,
                    {{"scaleConstraints", 1.0}}, {{"rescaleConstraints", 1.0}}},
        FailureKind{"PenaltyGrowthTooSlow", hs72, 727.6793760, {}, {{"adaptivePenalty", 1.0}}},
        FailureKind{"NoMultipliersAtTheMinimiser", hs13, 1.0, {}, {{"adaptivePenalty", 1.0}}},
        FailureKind{"ConstraintGradientsVanish", hs93, 135.075961, {},
                    {{"infeasibleRestart", 1.0}}}),
    [](const testing::TestParamInfo<FailureKind>& info) {
        return std::string(info.param.label);
    });

}  // namespace
}  // namespace orvo

namespace orvo {
namespace {

// min 1e4 + sum_i d_i (x_i - 1)^2 / 2, d_i from 1 to 1e6, s.t. sum x <= 1e3
// (inactive): with a loose test on the change of f (factr 1e10), the inner
// runs stop on it while the projected gradient is still large.
ProblemDefinition stiffOffsetQuadratic() {
    const Eigen::Index n = 30;
    Vec d(n);
    for (Eigen::Index i = 0; i < n; ++i) d[i] = std::pow(10.0, 6.0 * i / (n - 1));
    ProblemDefinition p;
    p.objective = [d](const Vec& x, Vec& g) {
        const Vec r = x - Vec::Ones(x.size());
        g = d.cwiseProduct(r);
        return 1e4 + 0.5 * r.dot(g);
    };
    p.constraints = [](const Vec& x, Vec& c) { c = vec({x.sum()}); };
    p.jacobianTranspose = withJacobian([n](const Vec&) { return Mat(Mat::Ones(1, n)); });
    p.x0 = Vec::Constant(n, 5.0);
    p.cl = vec({-kInf});
    p.cu = vec({1e3});
    return p;
}

// A converged solve ends at a point whose projected gradient is small: with
// adaptiveInnerTol, an inner run that stopped on the change of f with a
// projected gradient far above the tolerance (relative to f) is no reason to
// stop, however feasible the point.
TEST(AlFailureKindsStationarity, AnInnerRunStoppedOnTheChangeOfFIsNotAConvergedSolve) {
    ConstrainedNLP problem(stiffOffsetQuadratic());
    AugmentedLagrangian solver(&problem, 5, false);
    solver.output = OutputSink();
    solver.setOptions(AugmentedLagrangianOptions::recommended());
    solver.setOption("factr", 1e10);
    solver.setOption("pgtol", 1e-6);
    solver.setOption("maxiter", 10);
    const SolverStatus status = solver.solve();
    const double pg = solver.pg.lpNorm<Eigen::Infinity>();
    if (status == kConverged)
        EXPECT_LE(pg, std::max(1e-6, 1e-5 * std::abs(solver.f))) << "f " << solver.f;
    else
        EXPECT_EQ(status, kNotConverged);
}

}  // namespace
}  // namespace orvo
