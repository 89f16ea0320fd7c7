// The augmented Lagrangian's jacobianModel: the inner runs' Newton steps
// (rho J^T D J exact, the rest of the Hessian by gradient differences) on a
// stiff discretised control problem, against the plain limited-memory model
// on the same problem.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include <Eigen/Dense>

#include "AugmentedLagrangian.hpp"
#include "OrvoNLP.hpp"

namespace orvo {
namespace {

using Vec = Eigen::VectorXd;
constexpr double kInf = std::numeric_limits<double>::infinity();

// The trapezoidal grid both problems below share: nh intervals, h = 1/nh,
// w the trapezoidal weights, variables x_0..x_nh then u_0..u_nh, and the
// rows x_{j+1} - x_j = h/2 (u_j + u_{j+1}) (x' = u) first among nh + 3.  A
// problem adds its other rows' positions, writes their values after the
// ODE rows', and J^T v comes from its Jacobian's values.
class TrapezoidalGrid : public OrvoNLP {
public:
    explicit TrapezoidalGrid(int nh) : nh_(nh), N_(nh + 1), h_(1.0 / nh), w_(Vec::Ones(nh + 1)) {
        w_[0] = w_[nh] = 0.5;
        for (int j = 0; j < nh; ++j) {
            for (auto [r, c] : {std::pair{j, j + 1}, {j, j}, {j, N_ + j}, {j, N_ + j + 1}})
                addEntry(r, c);
        }
    }
    bool getInfo(std::int64_t& n, std::int64_t& m) override {
        n = 2 * N_;
        m = nh_ + 3;
        return true;
    }
    bool jacobianTransposeProduct(const double* z, const double* v, double* r) override {
        std::vector<double> values(rows_.size());
        jacobianValues(z, values.data());
        std::fill(r, r + 2 * N_, 0.0);
        for (std::size_t k = 0; k < values.size(); ++k) r[cols_[k]] += values[k] * v[rows_[k]];
        return true;
    }
    bool jacobianNonzeros(std::int64_t& nnz) override {
        nnz = static_cast<std::int64_t>(rows_.size());
        return offer_;
    }
    bool jacobianStructure(std::int32_t* rows, std::int32_t* cols) override {
        std::copy(rows_.begin(), rows_.end(), rows);
        std::copy(cols_.begin(), cols_.end(), cols);
        return true;
    }

    int evaluations = 0;

protected:
    void addEntry(int row, int col) {
        rows_.push_back(row);
        cols_.push_back(col);
    }
    void odeRows(const double* z, double* c) const {
        for (int j = 0; j < nh_; ++j)
            c[j] = z[j + 1] - z[j] - 0.5 * h_ * (z[N_ + j] + z[N_ + j + 1]);
    }
    // Writes the ODE rows' nonzeros; returns their count.
    std::size_t odeValues(double* values) const {
        std::size_t k = 0;
        for (int j = 0; j < nh_; ++j) {
            for (double v : {1.0, -1.0, -0.5 * h_, -0.5 * h_}) values[k++] = v;
        }
        return k;
    }

    int nh_, N_;
    double h_;
    Vec w_;
    std::vector<std::int32_t> rows_, cols_;
    bool offer_ = true;
};

// min  h sum_j w_j (u_j^2 / 2 + x_j^4 / 4)
// s.t. x_{j+1} - x_j = h/2 (u_j + u_{j+1})      (j < nh: x' = u, trapezoidal)
//      x_0 = 1,  x_nh = 0,
//      h sum_j w_j u_j^2 <= energy                (one dense row)
//      u_j >= -1.5
// on nh intervals, h = 1/nh, w the trapezoidal weights.  The penalty of the
// ODE rows is a discrete Laplacian in x whose condition grows like nh^2.
// Variables x_0..x_nh, then u_0..u_nh.  The Jacobian is offered by its
// nonzeros unless `offerJacobian` is false.
class StiffControl : public TrapezoidalGrid {
public:
    StiffControl(int nh, double energy, bool offerJacobian)
        : TrapezoidalGrid(nh), energy_(energy) {
        offer_ = offerJacobian;
        addEntry(nh, 0);
        addEntry(nh + 1, nh);
        for (int j = 0; j < N_; ++j) addEntry(nh + 2, N_ + j);
    }
    bool getBounds(double* lb, double* ub) override {
        for (int i = 0; i < 2 * N_; ++i) {
            lb[i] = i < N_ ? -kInf : -1.5;
            ub[i] = kInf;
        }
        return true;
    }
    bool getConstraintBounds(double* cl, double* cu) override {
        for (int j = 0; j < nh_ + 3; ++j) cl[j] = cu[j] = 0.0;
        cl[nh_] = cu[nh_] = 1.0;
        cl[nh_ + 2] = -kInf;
        cu[nh_ + 2] = energy_;
        return true;
    }
    bool getStartingPoint(double* z) override {
        // The straight line from 1 to 0.
        for (int j = 0; j < N_; ++j) {
            z[j] = 1.0 - j * h_;
            z[N_ + j] = -1.0;
        }
        return true;
    }
    bool objectiveAndGradient(const double* z, double& f, double* g) override {
        ++evaluations;
        f = 0.0;
        for (int j = 0; j < N_; ++j) {
            const double x = z[j], u = z[N_ + j], hw = h_ * w_[j];
            f += hw * (0.5 * u * u + 0.25 * x * x * x * x);
            g[j] = hw * x * x * x;
            g[N_ + j] = hw * u;
        }
        return true;
    }
    bool constraintValues(const double* z, double* c) override {
        odeRows(z, c);
        c[nh_] = z[0];
        c[nh_ + 1] = z[nh_];
        double e = 0.0;
        for (int j = 0; j < N_; ++j) e += h_ * w_[j] * z[N_ + j] * z[N_ + j];
        c[nh_ + 2] = e;
        return true;
    }
    bool jacobianValues(const double* z, double* values) override {
        std::size_t k = odeValues(values);
        values[k++] = 1.0;
        values[k++] = 1.0;
        for (int j = 0; j < N_; ++j) values[k++] = 2.0 * h_ * w_[j] * z[N_ + j];
        return true;
    }

    // The projected gradient of the Lagrangian f + y^T c at z (inf-norm).
    double stationarity(const Vec& z, const Vec& y) {
        double f;
        Vec g(2 * N_), r(2 * N_), lb(2 * N_), ub(2 * N_);
        objectiveAndGradient(z.data(), f, g.data());
        jacobianTransposeProduct(z.data(), y.data(), r.data());
        getBounds(lb.data(), ub.data());
        const Vec gl = g + r;
        return ((z - gl).cwiseMax(lb).cwiseMin(ub) - z).lpNorm<Eigen::Infinity>();
    }
    double violation(const Vec& z) {
        Vec c(nh_ + 3), cl(nh_ + 3), cu(nh_ + 3);
        constraintValues(z.data(), c.data());
        getConstraintBounds(cl.data(), cu.data());
        return std::max((c - cu).cwiseMax(0.0).maxCoeff(), (cl - c).cwiseMax(0.0).maxCoeff());
    }

private:
    double energy_;
};

struct Outcome {
    SolverStatus status;
    double f, violation, stationarity;
    int evaluations;
};

Outcome run(int nh, double energy, bool model, bool offer = true) {
    StiffControl problem(nh, energy, offer);
    AugmentedLagrangian solver(&problem, 10, false);
    solver.output = OutputSink();
    AugmentedLagrangianOptions options = AugmentedLagrangianOptions::recommended();
    options.jacobianModel = model;
    options.maxiter = 100;
    solver.setOptions(options);
    const SolverStatus status = solver.solve();
    return {status, solver.f, problem.violation(solver.x), problem.stationarity(solver.x, solver.y),
            problem.evaluations};
}

// The energy limit 3 is inactive at the solution; 1.001 is active (no
// point meets a limit below 1), and the plain model does not reach the
// solution within the outer limit there.
class JacobianModel : public testing::TestWithParam<double> {};

TEST_P(JacobianModel, SolvesTheStiffProblemInFarFewerEvaluationsThanThePlainModel) {
    const double energy = GetParam();
    const Outcome plain = run(400, energy, false);
    const Outcome modelled = run(400, energy, true);
    EXPECT_EQ(modelled.status, kConverged);
    EXPECT_LE(modelled.violation, 1e-6);
    EXPECT_LE(modelled.stationarity, 1e-5);
    // The problem is convex: no feasible point has a smaller f.
    EXPECT_LE(modelled.f, plain.f + 1e-6);
    // Newton steps with the rest of the Hessian estimated on the pattern
    // and corrected for the curved energy limit take 280 to 340 times
    // fewer evaluations; without the correction the active case takes 65.
    EXPECT_LT(100 * modelled.evaluations, plain.evaluations)
        << "model " << modelled.evaluations << ", plain " << plain.evaluations;
}

INSTANTIATE_TEST_SUITE_P(EnergyLimit, JacobianModel, testing::Values(3.0, 1.001));

TEST(JacobianModelScales, EveryRowIsScaledFromTheJacobianBeyondTheProductsLimit) {
    // 1203 rows: more than the per-row products would scale.  With the
    // Jacobian the scales come from its values, the ODE rows' (gradient
    // norm 1) being scaling_gradient = 10.
    StiffControl problem(1200, 3.0, true);
    AugmentedLagrangian solver(&problem, 10, true);
    std::string text;
    solver.output = [&text](OutputChannel, OutputLevel, const std::string& s) { text += s; };
    AugmentedLagrangianOptions options = AugmentedLagrangianOptions::recommended();
    options.jacobianModel = true;
    options.verbose = true;
    solver.setOptions(options);
    EXPECT_EQ(solver.solve(), kConverged);
    EXPECT_LE(problem.violation(solver.x), 1e-6);
    const auto at = text.find("constraint scales ");
    ASSERT_NE(at, std::string::npos);
    std::istringstream scales(text.substr(at + 18));
    double first = 0.0;
    scales >> first;
    EXPECT_EQ(first, 10.0);
}

TEST(JacobianModelSwitch, WithoutAJacobianOrWithTheSwitchOffTheSolveIsThePlainOne) {
    // A problem that does not offer its Jacobian runs exactly as with the
    // switch off.
    const Outcome off = run(100, 3.0, false);
    const Outcome unoffered = run(100, 3.0, true, false);
    EXPECT_EQ(unoffered.status, off.status);
    EXPECT_EQ(unoffered.evaluations, off.evaluations);
    EXPECT_EQ(unoffered.f, off.f);
}

// COPS's hanging chain (Dolan, More & Munson 2004, problem 1):
//
//     min  h sum_j w_j x_j sqrt(1 + u_j^2)          (potential energy)
//     s.t. x_{j+1} - x_j = h/2 (u_j + u_{j+1})       (j < nh)
//          h sum_j w_j sqrt(1 + u_j^2) = 4           (length: one dense row)
//          x_0 = 1,  x_nh = 3,
//
// from COPS's start.  f is not convex, and on the tangent space of the ODE
// rows alone the Hessian of the Lagrangian is indefinite: only the length
// row's Gauss-Newton term makes it positive there, so a preconditioner
// without that row needs a shift that hides the tangent curvature.
class HangingChain : public TrapezoidalGrid {
public:
    explicit HangingChain(int nh) : TrapezoidalGrid(nh) {
        for (int j = 0; j < N_; ++j) addEntry(nh, N_ + j);
        addEntry(nh + 1, 0);
        addEntry(nh + 2, nh);
    }
    bool getBounds(double* lb, double* ub) override {
        std::fill(lb, lb + 2 * N_, -kInf);
        std::fill(ub, ub + 2 * N_, kInf);
        return true;
    }
    bool getConstraintBounds(double* cl, double* cu) override {
        for (int j = 0; j < nh_; ++j) cl[j] = cu[j] = 0.0;
        cl[nh_] = cu[nh_] = 4.0;
        cl[nh_ + 1] = cu[nh_ + 1] = 1.0;
        cl[nh_ + 2] = cu[nh_ + 2] = 3.0;
        return true;
    }
    bool getStartingPoint(double* z) override {
        // The parabola through (0, 1) and (1, 3) with slope 8 (t - 1/4).
        for (int j = 0; j < N_; ++j) {
            const double t = j * h_;
            z[j] = 8.0 * t * (0.5 * t - 0.25) + 1.0;
            z[N_ + j] = 8.0 * (t - 0.25);
        }
        return true;
    }
    bool objectiveAndGradient(const double* z, double& f, double* g) override {
        ++evaluations;
        f = 0.0;
        for (int j = 0; j < N_; ++j) {
            const double x = z[j], u = z[N_ + j], hw = h_ * w_[j], s = std::sqrt(1.0 + u * u);
            f += hw * x * s;
            g[j] = hw * s;
            g[N_ + j] = hw * x * u / s;
        }
        return true;
    }
    bool constraintValues(const double* z, double* c) override {
        double length = 0.0;
        odeRows(z, c);
        for (int j = 0; j < N_; ++j) length += h_ * w_[j] * std::sqrt(1.0 + z[N_ + j] * z[N_ + j]);
        c[nh_] = length;
        c[nh_ + 1] = z[0];
        c[nh_ + 2] = z[nh_];
        return true;
    }
    bool jacobianValues(const double* z, double* values) override {
        std::size_t k = odeValues(values);
        for (int j = 0; j < N_; ++j) {
            const double u = z[N_ + j];
            values[k++] = h_ * w_[j] * u / std::sqrt(1.0 + u * u);
        }
        values[k++] = 1.0;
        values[k++] = 1.0;
        return true;
    }
};

TEST(JacobianModelChain, ConvergesToTheChainsMinimumInFewEvaluations) {
    HangingChain chain(499);
    AugmentedLagrangian solver(&chain, 10, false);
    solver.output = OutputSink();
    AugmentedLagrangianOptions options = AugmentedLagrangianOptions::recommended();
    options.jacobianModel = true;
    // From rho = 1 the first inner problems, which let the chain sag below
    // its length, have their minimisers far away; from 100 they do not.
    options.initialPenalty = 100.0;
    solver.setOptions(options);
    EXPECT_EQ(solver.solve(), kConverged);
    // Ipopt's and trust-constr's value at nh = 499 (they agree to 2e-15).
    EXPECT_NEAR(solver.f, 5.0685781177411, 1e-4);
    // 549 evaluations (412 with curvature_penalty off); 1621 with a
    // preconditioner that leaves the length row out (and a shift in its
    // place).
    EXPECT_LT(chain.evaluations, 1000);
}

// Solves the chain from rho = 1 with the model and curvature_penalty;
// the printed lines say how often rho was raised.
struct CurvatureRun {
    SolverStatus status;
    double f;
    int evaluations;
    int raises;
};

CurvatureRun chainWithCurvaturePenalty(std::uint32_t maxiter) {
    HangingChain chain(499);
    AugmentedLagrangian solver(&chain, 10, true);
    std::string text;
    solver.output = [&text](OutputChannel, OutputLevel, const std::string& s) { text += s; };
    AugmentedLagrangianOptions options = AugmentedLagrangianOptions::recommended();
    options.jacobianModel = true;
    options.curvaturePenalty = true;
    options.verbose = true;
    options.maxiter = maxiter;
    solver.setOptions(options);
    const SolverStatus status = solver.solve();
    int raises = 0;
    for (auto at = text.find("rho raised"); at != std::string::npos;
         at = text.find("rho raised", at + 1))
        ++raises;
    return {status, solver.f, chain.evaluations, raises};
}

TEST(JacobianModelChain, ACurvatureDrivenPenaltyMakesTheFirstInnerProblemsConvex) {
    const CurvatureRun run = chainWithCurvaturePenalty(100);
    EXPECT_EQ(run.status, kConverged);
    EXPECT_NEAR(run.f, 5.0685781177411, 1e-4);
    // From rho = 1 the first runs find the Hessian indefinite: rho is
    // raised, at most three times.  860 evaluations; 9419 without the
    // switch, most of them in those first runs.
    EXPECT_GE(run.raises, 1);
    EXPECT_LE(run.raises, 3);
    EXPECT_LT(run.evaluations, 4000);
}

TEST(JacobianModelChain, ARaiseAtTheOuterLimitEndsAsTheLimitNotAsTheCallback) {
    // The first run is stopped for a raise, which takes the one outer
    // iteration allowed.
    const CurvatureRun run = chainWithCurvaturePenalty(1);
    EXPECT_EQ(run.raises, 1);
    EXPECT_EQ(run.status, kNotConverged);
}

}  // namespace
}  // namespace orvo
