// Problems with general constraints cl <= c(x) <= cu for the tests, built from
// lambdas: f with its gradient, c(x), and r = J(x)^T v.  The Jacobian itself
// may be given instead of the product (withJacobian).  Counts every call.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <utility>
#include <vector>

#include <Eigen/Dense>

#include "OrvoNLP.hpp"
#include "TestProblems.hpp"

namespace orvo::test {

using Mat = Eigen::MatrixXd;
using ConstraintFn = std::function<void(const Vec& x, Vec& c)>;
using JacobianTransposeFn = std::function<void(const Vec& x, const Vec& v, Vec& r)>;
using JacobianFn = std::function<Mat(const Vec& x)>;

// r = J(x)^T v from a function that forms the m x n Jacobian.
inline JacobianTransposeFn withJacobian(JacobianFn jacobian) {
    return [jacobian = std::move(jacobian)](const Vec& x, const Vec& v, Vec& r) {
        r = jacobian(x).transpose() * v;
    };
}

struct ProblemDefinition {
    ObjectiveFn objective;
    ConstraintFn constraints;
    JacobianTransposeFn jacobianTranspose;
    Vec x0;
    Vec lb, ub;  // empty: no variable bounds
    Vec cl, cu;
    Vec y0;      // empty: the problem does not provide start multipliers
};

class ConstrainedNLP : public OrvoNLP {
public:
    explicit ConstrainedNLP(ProblemDefinition definition) : p_(std::move(definition)) {
        const Eigen::Index n = p_.x0.size();
        if (p_.lb.size() == 0) p_.lb = Vec::Constant(n, -kInf);
        if (p_.ub.size() == 0) p_.ub = Vec::Constant(n, kInf);
    }

    Eigen::Index n() const { return p_.x0.size(); }
    Eigen::Index m() const { return p_.cl.size(); }

    bool getInfo(std::int64_t& n_, std::int64_t& m_) override {
        n_ = n();
        m_ = m();
        return true;
    }
    bool getBounds(double* lb, double* ub) override {
        Eigen::Map<Vec>(lb, n()) = p_.lb;
        Eigen::Map<Vec>(ub, n()) = p_.ub;
        return true;
    }
    bool getConstraintBounds(double* cl, double* cu) override {
        Eigen::Map<Vec>(cl, m()) = p_.cl;
        Eigen::Map<Vec>(cu, m()) = p_.cu;
        return true;
    }
    bool getStartingPoint(double* x) override {
        ++startingPointCalls;
        Eigen::Map<Vec>(x, n()) = p_.x0;
        return true;
    }
    bool getStartingMultipliers(double* y) override {
        if (p_.y0.size() == 0) return false;
        Eigen::Map<Vec>(y, m()) = p_.y0;
        return true;
    }
    bool objectiveAndGradient(const double* x, double& f, double* g) override {
        ++objectiveCalls;
        Vec gv(n());
        f = p_.objective(Eigen::Map<const Vec>(x, n()), gv);
        Eigen::Map<Vec>(g, n()) = gv;
        return true;
    }
    bool constraintValues(const double* x, double* c) override {
        ++constraintCalls;
        Vec cv(m());
        p_.constraints(Eigen::Map<const Vec>(x, n()), cv);
        Eigen::Map<Vec>(c, m()) = cv;
        return true;
    }
    bool jacobianTransposeProduct(const double* x, const double* v, double* r) override {
        ++productCalls;
        Vec rv(n());
        p_.jacobianTranspose(Eigen::Map<const Vec>(x, n()), Eigen::Map<const Vec>(v, m()), rv);
        Eigen::Map<Vec>(r, n()) = rv;
        return true;
    }
    bool iterationCallback(const double* x) override {
        ++callbacks;
        return stop ? stop(Eigen::Map<const Vec>(x, n())) : false;
    }

    // Direct evaluations for checking results.
    double objective(const Vec& x, Vec& g) const { return p_.objective(x, g); }
    Vec constraints(const Vec& x) const {
        Vec c(m());
        p_.constraints(x, c);
        return c;
    }
    Vec jacobianTranspose(const Vec& x, const Vec& v) const {
        Vec r(n());
        p_.jacobianTranspose(x, v, r);
        return r;
    }
    const ProblemDefinition& definition() const { return p_; }

    std::function<bool(const Vec&)> stop;
    int startingPointCalls = 0;
    int objectiveCalls = 0;
    int constraintCalls = 0;
    int productCalls = 0;
    int callbacks = 0;

private:
    ProblemDefinition p_;
};

inline Vec vec(std::initializer_list<double> values) {
    Vec v(static_cast<Eigen::Index>(values.size()));
    Eigen::Index i = 0;
    for (double value : values) v[i++] = value;
    return v;
}

// One variable, one constraint c(x) = x, objective (x - target)^2.
inline ProblemDefinition shiftedSquare(double target, double cl, double cu, double x0) {
    ProblemDefinition s;
    s.objective = [target](const Vec& x, Vec& g) {
        g = vec({2.0 * (x[0] - target)});
        return (x[0] - target) * (x[0] - target);
    };
    s.constraints = [](const Vec& x, Vec& c) { c = x; };
    s.jacobianTranspose = [](const Vec&, const Vec& v, Vec& r) { r = v; };
    s.x0 = vec({x0});
    s.cl = vec({cl});
    s.cu = vec({cu});
    return s;
}

// min -1.5 x^2 subject to x = 0 from x0 = 1: the augmented Lagrangian
// -1.5 x^2 + (rho/2)(x + y/rho)^2 is unbounded below for rho <= 3, so the
// inner solves with rho = 1 and rho = 2 run away and the solver must restart
// twice before rho = 4 makes the problem convex.  `evaluated`, if given,
// records every point at which the objective is evaluated.
inline ProblemDefinition concaveOnEquality(std::vector<double>* evaluated = nullptr) {
    ProblemDefinition s;
    s.objective = [evaluated](const Vec& x, Vec& g) {
        if (evaluated) evaluated->push_back(x[0]);
        g = vec({-3.0 * x[0]});
        return -1.5 * x[0] * x[0];
    };
    s.constraints = [](const Vec& x, Vec& c) { c = x; };
    s.jacobianTranspose = [](const Vec&, const Vec& v, Vec& r) { r = v; };
    s.x0 = vec({1.0});
    s.cl = vec({0.0});
    s.cu = vec({0.0});
    return s;
}

// min x1 x4 (x1 + x2 + x3) + x3  s.t.  x1 x2 x3 x4 >= 25,  ||x||^2 = 40,
// 1 <= x <= 5, from (1, 5, 5, 1) (Hock & Schittkowski 71).
inline ProblemDefinition hs71() {
    ProblemDefinition d;
    d.objective = [](const Vec& x, Vec& g) {
        g = Vec(4);
        g << x[3] * (2.0 * x[0] + x[1] + x[2]), x[0] * x[3], x[0] * x[3] + 1.0,
            x[0] * (x[0] + x[1] + x[2]);
        return x[0] * x[3] * (x[0] + x[1] + x[2]) + x[2];
    };
    d.constraints = [](const Vec& x, Vec& c) {
        c = Vec(2);
        c << x[0] * x[1] * x[2] * x[3], x.squaredNorm();
    };
    d.jacobianTranspose = [](const Vec& x, const Vec& v, Vec& r) {
        r = Vec(4);
        r << x[1] * x[2] * x[3] * v[0], x[0] * x[2] * x[3] * v[0], x[0] * x[1] * x[3] * v[0],
            x[0] * x[1] * x[2] * v[0];
        r += 2.0 * x * v[1];
    };
    d.x0 = vec({1.0, 5.0, 5.0, 1.0});
    d.lb = Vec::Constant(4, 1.0);
    d.ub = Vec::Constant(4, 5.0);
    d.cl = vec({25.0, 40.0});
    d.cu = vec({kInf, 40.0});
    return d;
}

}  // namespace orvo::test
