// A sparse symmetric Hessian H with a known pattern, estimated from
// differences of the gradient along groups of variables (Curtis, Powell &
// Reid 1974, "On the estimation of sparse Jacobian matrices", J. Inst. Maths
// Applics 13; for symmetric matrices Powell & Toint 1979, "On the estimation
// of sparse Hessian matrices", SIAM J. Numer. Anal. 16(6)):
//
//     (grad(x + h v_c) - grad(x)) / h  =  H v_c + O(h),   v_c = sum_{k in c} e_k,
//
// where the columns of a group c share no row of the pattern, so entry
// H_ik (k in c) is row i of group c's difference alone.  The groups come
// from a greedy colouring in the columns' order.  A dense column (a
// variable in many rows, such as the free final time of an optimal-control
// problem, which every discretised ODE row holds) would conflict with every
// other column: dense columns get a group each, and their rows are not
// counted as conflicts, since H_ik for a dense row i is read from the dense
// column i's own difference at row k instead (by symmetry).  The estimate
// is symmetrised, (A + A^T) / 2, A being the entries read.
//
// Writes  the estimate's values (finish()), in the storage order of the
// pattern given to the constructor.
#pragma once

#include <vector>

#include <Eigen/Dense>
#include <Eigen/SparseCore>

namespace orvo {

class GroupedDifferences {
public:
    using Vector = Eigen::VectorXd;
    using Pattern = Eigen::SparseMatrix<double>;  // column-major, symmetric

    // pattern: n x n, symmetric, holding its diagonal.  A column with more
    // than max(kMinDenseColumn, kDenseColumnFactor x the mean count) entries
    // is dense.
    explicit GroupedDifferences(const Pattern& pattern);

    int groups() const { return groups_; }
    // v = the sum of e_k over the columns k of group c with mask[k] != 0.
    void direction(int c, const Vector& mask, Vector& v) const;
    // Forgets the entries taken so far.
    void begin();
    // The difference (grad(x + h v) - grad(x)) / h along direction(c, mask)
    // (n values).
    void take(int c, const Vector& difference);
    // values (the pattern's nonzero count) = the entries taken since
    // begin(), symmetrised, and zero in a row or column outside the mask.
    void finish(const Vector& mask, double* values) const;

    static constexpr double kDenseColumnFactor = 10.0;
    static constexpr Eigen::Index kMinDenseColumn = 32;

private:
    Pattern pattern_;
    std::vector<int> group_;      // per column
    std::vector<std::vector<Eigen::Index>> members_;  // per group
    std::vector<char> dense_;     // per column
    std::vector<Eigen::Index> transpose_;  // storage index of (k, i) for that of (i, k)
    Vector read_;
    int groups_ = 0;
};

}  // namespace orvo
