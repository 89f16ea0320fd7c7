// Free-variable products and the reduced matrix of the direct primal method
// (Byrd, Lu, Nocedal & Zhu 1995, Section 5.1).
//
// With F = diag(freeMask) and the pairs in chronological order (suffix c),
//
//     K = [ -D - Yc^T F Yc / theta     B^T                      ]
//         [  B                         theta (SSc - Sc^T F Sc)  ],
//     B = L - Sc^T F Yc,
//
// D = diag(SYc), L = strictly lower triangle of SYc.  K is factorised as
// K = KLower * KSign * KLower^T with two Cholesky factorisations
// (factorizeK), so the subspace phase solves with it by two triangular
// solves and a sign flip.
//
// Reads  freeMask, freeMaskOld, S, Y, theta, SY, SS, perm (as its index list).
// Updates SSfree, SYfree, YYfree (rank-one corrections).
// Writes K, KLower, KSign (not when every variable is free at z: the
// subspace phase then needs no factorisation).
#include "LBFGSB.hpp"

namespace orvo {

void LBFGSB::reducedSystem() {
    const Eigen::Index n = x.size();
    const Eigen::Index col = S.cols();

    // Step A: follow the change of the free set.  A variable that became
    // free adds its row contributions to S^T F S, S^T F Y, Y^T F Y; one that
    // became fixed subtracts them: O(col^2) per changed variable instead of
    // recomputing the products in O(n col^2).
    if (col > 0 && !cauchySkipped_) {
        // Rows of S and Y, in storage kept between iterations.
        ReservedVector& a = small_.rowS;
        ReservedVector& b = small_.rowY;
        ReservedVector& wa = small_.rowSw;
        ReservedVector& wb = small_.rowYw;
        a.resize(col);
        b.resize(col);
        wa.resize(col);
        wb.resize(col);
        for (Eigen::Index k = 0; k < n; ++k) {
            const double wk = freeMask[k] - freeMaskOld[k];
            if (wk == 0.0) continue;
            a = S.row(k).transpose();
            b = Y.row(k).transpose();
            wa = wk * a;
            wb = wk * b;
            SSfree.noalias() += wa * a.transpose();
            SYfree.noalias() += wa * b.transpose();
            YYfree.noalias() += wb * b.transpose();
        }
    }

    // With every variable free at the Cauchy point (always so once the main
    // loop skips the Cauchy phase) the subspace phase solves with K in closed
    // form: nothing to factorise.
    if (allFree_) return;

    // Step B: form K in chronological order.  Entry (a, b) of a matrix in
    // chronological order is entry (order[a], order[b]) of the stored one
    // (perm X perm^T), so K is filled entry by entry from the stored
    // products, without temporaries:
    //   K11 = -YYfree_c / theta - diag(SY_c),   K22 = (SS_c - SSfree_c) theta,
    //   K21 = K12^T = Bblk = L - SYfree_c,      L = strictly lower part of SY_c.
    K.resize(2 * col, 2 * col);
    for (Eigen::Index b = 0; b < col; ++b) {
        const Eigen::Index ob = order[static_cast<std::size_t>(b)];
        for (Eigen::Index a = 0; a < col; ++a) {
            const Eigen::Index oa = order[static_cast<std::size_t>(a)];
            K(a, b) = -YYfree(oa, ob) / theta;
            const double bblk = (a > b ? SY(oa, ob) : 0.0) - SYfree(oa, ob);
            K(col + a, b) = bblk;
            K(b, col + a) = bblk;
            K(col + a, col + b) = (SS(oa, ob) - SSfree(oa, ob)) * theta;
        }
        K(b, b) -= SY(ob, ob);
    }

    factorizeK();
}

// K = [[K11, K12], [K21, K22]] = [[L1, 0], [L2, L3]] [[-I, 0], [0, I]] [[L1, 0], [L2, L3]]^T
// with  L1 L1^T = -K11            (positive definite: D + Yc^T F Yc / theta, s_i^T y_i > 0)
//       L2      = -K21 L1^-T
//       L3 L3^T = K22 + L2 L2^T   (the Schur complement).
// Reads K; writes KLower and KSign.  A factorisation that fails numerically is
// used as it stands: non-finite results surface in the search direction,
// which the main loop tests.  Both Cholesky factorisations are formed in
// place, in the diagonal blocks of KLower, whose strictly upper triangles
// are then cleared.
void LBFGSB::factorizeK() {
    using Block = Eigen::Ref<Matrix, 0, Eigen::OuterStride<>>;
    const Eigen::Index h = K.rows() / 2;

    KLower.resize(2 * h, 2 * h);
    auto L1 = KLower.topLeftCorner(h, h);
    auto L3 = KLower.bottomRightCorner(h, h);
    factorL2 = -K.bottomLeftCorner(h, h);
    factorC = K.bottomRightCorner(h, h);

    L1 = -K.topLeftCorner(h, h);
    const Eigen::LLT<Block, Eigen::Lower> factor1(L1);
    // X L1^T = N  <=>  L1 X^T = N^T: solved in place from the right.
    L1.adjoint().triangularView<Eigen::Upper>().solveInPlace<Eigen::OnTheRight>(factorL2);
    factorC.noalias() += factorL2 * factorL2.transpose();
    L3 = factorC;
    const Eigen::LLT<Block, Eigen::Lower> factor3(L3);

    L1.triangularView<Eigen::StrictlyUpper>().setZero();
    L3.triangularView<Eigen::StrictlyUpper>().setZero();
    KLower.topRightCorner(h, h).setZero();
    KLower.bottomLeftCorner(h, h) = factorL2;

    KSign.setZero(2 * h, 2 * h);
    KSign.topLeftCorner(h, h).diagonal().setConstant(-1.0);
    KSign.bottomRightCorner(h, h).diagonal().setConstant(1.0);
}

}  // namespace orvo
