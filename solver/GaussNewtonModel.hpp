// The Gauss-Newton part of the augmented Lagrangian's Hessian, formed from
// the constraints' sparse Jacobian.  With L(x) = f(x) + (rho/2) ||w(x)||^2
// (AugmentedNLP), constraint scales s_i and lambda = rho S w,
//
//     Hess L = Hess f + sum_i lambda_i Hess c_i  +  J^T D J,
//     D = diag(rho s_i^2 a_i),   a_i = 1 where w_i != 0 (always for an
//                                       equality), else 0,
//
// and the last term is the one that makes the inner problems of stiff
// constraints (discretised ODEs, whose J^T J is a Laplacian with a condition
// growing like N^2) hard for a quasi-Newton method: it is known exactly from
// J, so the inner step (CurvatureModel) applies G = J^T D J exactly and the
// first two terms by gradient differences (the split of the Gauss-Newton
// part in NL2SOL's model, Dennis, Gay & Welsch 1981).  The structured secant
// pair that keeps the scale of the rest follows: with J_k and lambda_k at
// x_k,
//
//     y# = grad L(x_{k+1}) - grad L(x_k) - J_k^T (lambda_{k+1} - lambda_k)
//        = grad f(x_{k+1}) - grad f(x_k) + (J_{k+1} - J_k)^T lambda_{k+1}.
//
// The preconditioner for the step's conjugate gradients factorises
// J'^T D J' + theta I over the free variables (a sparse LDL^T, Eigen's
// SimplicialLDLT with an approximate minimum degree ordering), J' being J
// without its dense rows (a row with more nonzeros than kDenseRowFactor
// times the mean count or kDenseRowRoot sqrt(n), whichever is smaller, and
// kMinDenseRow: an integral constraint over the whole grid, a factor
// model's rows): a row of r nonzeros puts an r x r block into the factor.
// The k dense rows A^T (scaled by sqrt(D), held columns zeroed) enter the
// preconditioner by the Sherman-Morrison-Woodbury identity instead,
//
//     (K + A A^T)^-1 v = K^-1 v - W C^-1 A^T K^-1 v,
//     W = K^-1 A,  C = I_k + A^T W,
//
// K the sparse factorisation.  K may then be indefinite where its sum is
// not (an integral constraint's Gauss-Newton term is what makes the rest
// positive on the tangent space): by Haynsworth's inertia additivity
// applied to [K A; A^T -I], K + A A^T is positive definite exactly when K
// and C are nonsingular with the same number of negative eigenvalues, which
// their LDL^T factors count.
//
// The rest of the Hessian, Hess f + sum_i lambda_i Hess c_i, has its
// pattern within that of J'^T J' plus the diagonal whenever f is separable
// in the same way (optimal control: f of the final state, or a sum over the
// grid's nodes) and the dense rows' Hessians are diagonal (integrals over
// the grid), since the Hessian of a sparse row lives in its variables.
// When that pattern needs few groups of gradient differences
// (GroupedDifferences: at most n / kVariablesPerGroup), the step estimates
// the rest on it, every kStepsPerEstimate steps (the steps between reuse
// it: the rest changes slowly, and G is exact at each), and the
// preconditioner factorises K = J'^T D J' + E + delta I (the dense rows
// added as above).  The reduced Hessian of a discretised ODE problem,
// itself stiff (a differential operator along the constraint manifold), is
// then preconditioned too.  The conjugate gradients still apply the true
// Hessian, so an f outside the pattern costs iterations, not the step's
// accuracy.
//
// The owner (AugmentedLagrangian) writes the Jacobian's values at each
// evaluated point into valuesBuffer() and calls takeValues(x), then
// observe() with the augmented problem evaluated at that point.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <Eigen/Dense>
#include <Eigen/SparseCholesky>
#include <Eigen/SparseCore>

#include "AugmentedNLP.hpp"
#include "CurvatureModel.hpp"
#include "GroupedDifferences.hpp"

namespace orvo {

class GaussNewtonModel : public CurvatureModel {
public:
    using SparseRows = Eigen::SparseMatrix<double, Eigen::RowMajor>;

    // The Jacobian's nonzeros: nonzero k at (rows[k], cols[k]); repeated
    // positions add up.  Throws std::invalid_argument for a position
    // outside the m x n matrix.
    GaussNewtonModel(Eigen::Index n, Eigen::Index m, std::int64_t nnz, const std::int32_t* rows,
                     const std::int32_t* cols);

    // The problem writes J(x)'s nonzeros here (in the order of the
    // structure), then the owner calls takeValues(x).
    double* valuesBuffer() { return given_.data(); }
    void takeValues(const double* x);
    // Whether the values taken last are those at x.
    bool valuesAt(const double* x) const;
    // The weights D and lambda of the augmented problem's last evaluation.
    void observe(const AugmentedNLP& aug);
    // ||grad c_i||_inf of every row at the point whose values were taken
    // last (m values).
    void rowNorms(Vector& out) const;

    bool availableAt(const Vector& x) const override;
    void beginStep() override;
    void multiply(const Vector& v, Vector& out) const override;
    const Vector& diagonal() const override { return diagonal_; }
    bool factorize(const Vector& freeMask, double shift) override;
    void solve(Vector& v) const override;
    void structuredChange(Vector& y) const override;
    bool correctionGradient(const Vector& d, Vector& out) const override;
    int differenceGroups() const override {
        return estimate_ && stepsSinceEstimate_ == 0 ? estimate_->groups() : 0;
    }
    void groupDirection(int c, const Vector& freeMask, Vector& v) const override;
    void takeGroupDifference(int c, const Vector& difference) override;
    // lambda at the step's iterate (m values).
    const double* stepMultipliers() const { return stepLambda_.data(); }
    // The next step estimates the rest afresh (with the run's rho and
    // lambda, which an estimate from an earlier run does not know).
    void refreshEstimate() { stepsSinceEstimate_ = kStepsPerEstimate; }
    // The inertia along a run: from watchRun() on, persistentlyIndefinite()
    // says whether G + E needed a shift to be positive definite at
    // kWatchedSteps consecutive steps that factorised with an estimate
    // (steps that span a fresh estimate).
    void watchRun();
    bool persistentlyIndefinite() const { return indefiniteSteps_ >= kWatchedSteps; }

    // Dense rows: see above.
    static constexpr double kDenseRowFactor = 10.0;
    static constexpr double kDenseRowRoot = 10.0;
    static constexpr Eigen::Index kMinDenseRow = 32;
    // The estimate of the rest is made when its groups number at most
    // n / kVariablesPerGroup (each is one gradient evaluation per step).
    static constexpr Eigen::Index kVariablesPerGroup = 8;
    static constexpr int kStepsPerEstimate = 5;
    static constexpr int kWatchedSteps = kStepsPerEstimate + 1;

private:
    Eigen::Index n_, m_;
    Vector given_;                   // nnz values as the problem writes them
    std::vector<Eigen::Index> slot_;  // where given value k goes in J's storage
    SparseRows latest_;               // J at point_
    SparseRows step_;                 // J at the step's iterate
    SparseRows sparsePart_;           // J' (without dense rows): its pattern
    std::vector<Eigen::Index> sparseSource_;  // J's storage index of J' entry k
    Vector point_;
    bool hasPoint_ = false;
    Vector weight_, lambda_;          // D and lambda at the last evaluation
    Vector stepWeight_, stepLambda_;  // ... at the step's iterate
    Vector diagonal_;
    mutable Vector rowScratch_;
    // The factorised matrix P on the fixed pattern of J'^T J' + I (one
    // ordering and symbolic factorisation for the solve): its values are
    // assembled in place from the rows of J' (productTerms_: P[slot] +=
    // J'_ra J'_rb over each row's pairs), the estimate and the shift.
    struct ProductTerm {
        std::int32_t a, b, slot;  // J' storage indices, P storage index
    };
    Eigen::SparseMatrix<double> assembled_;
    std::vector<ProductTerm> productTerms_;
    std::vector<Eigen::Index> diagonalSlot_;  // of P's (j, j) in its storage
    Vector productValues_, baseValues_;       // J'^T D J', and with E
    Eigen::SimplicialLDLT<Eigen::SparseMatrix<double>> factor_;
    std::unique_ptr<GroupedDifferences> estimate_;  // null when not made
    Vector estimateValues_;                         // E on P's pattern
    int groupsTaken_ = -1;                          // of the last estimate (-1: none)
    int stepsSinceEstimate_ = kStepsPerEstimate;
    bool watching_ = false;   // since watchRun()
    int indefiniteSteps_ = 0;  // consecutive steps whose G + E needed a shift
    std::vector<Eigen::Index> denseRows_;  // the rows J' leaves out
    Eigen::MatrixXd denseA_, denseW_;       // A and W = K^-1 A (n x k)
    Eigen::LDLT<Eigen::MatrixXd> capacitance_;  // C = I + A^T W
    mutable Vector denseScratch_;           // k values
    // Factorises baseValues_ + shift I (the held variables' diagonal 1).
    bool factorizeWith(double shift, const Vector& freeMask);
};

}  // namespace orvo
