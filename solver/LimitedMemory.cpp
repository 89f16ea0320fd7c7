// The limited-memory store: correction pairs in a ring of m columns and the
// compact representation of Byrd, Nocedal & Schnabel (1994, Theorem 2.3)
//
//     B = theta I - W M W^T,   W = [S Y] in storage order,
//     M = diag(theta, 1) . K0^-1 . diag(theta, 1)   (chronological order),
//     K0 = [ theta SSc   L  ]
//          [ L^T        -D  ],
//
// with D = diag(SYc) and L the strictly lower triangle of SYc (newer step
// times older gradient change).  perm maps storage order to chronological
// order, so a full ring is never shifted.
//
// update() reads  s, y, freeMask, output (a skipped pair is reported);
//          writes theta, S, Y, SY, SS, SYfree, SSfree, YYfree, head, perm, M.
// refresh() empties all of them and resets freeMask and fNew.
#include <limits>
#include <vector>

#include "LBFGSB.hpp"

namespace orvo {

namespace {
constexpr double kMachineEpsilon = 2.220446049250313e-16;

// The storage column of the a-th oldest pair: (a + head) mod m once the ring
// is full, a before that.  Written in place: the vector keeps its capacity.
void ringOrderInto(std::vector<Eigen::Index>& order, Eigen::Index col, std::int64_t m,
                   std::int64_t head) {
    order.resize(static_cast<std::size_t>(col));
    for (Eigen::Index a = 0; a < col; ++a)
        order[static_cast<std::size_t>(a)] =
            col >= m ? static_cast<Eigen::Index>((a + head) % m) : a;
}
}  // namespace

void LBFGSB::update() {
    // Curvature test: keep B positive definite by storing only pairs with
    // s^T y > eps y^T y.
    const double sy = y.dot(s);
    const double yy = y.squaredNorm();
    if (sy > kMachineEpsilon * yy) {
        theta = yy / sy;

        const Eigen::Index n = x.size();
        Eigen::Index col = S.cols();
        if (col < m) {
            ++col;
            S.conservativeResize(n, col);
            Y.conservativeResize(n, col);
            SY.conservativeResize(col, col);
            SS.conservativeResize(col, col);
            SYfree.conservativeResize(col, col);
            SSfree.conservativeResize(col, col);
            YYfree.conservativeResize(col, col);
        }
        const Eigen::Index h = head;
        S.col(h) = s;
        Y.col(h) = y;

        // The new row and column of every product.  The seven products of
        // S^T and Y^T with n-vectors share two passes over S and Y:
        //   S^T [y  s  F y  F s]   and   Y^T [s  F y  F s].
        Matrix& rhs = work.scratch;  // the phases' scratch is free here
        rhs.col(0) = y;
        rhs.col(1) = s;
        rhs.col(2) = y.cwiseProduct(freeMask);
        rhs.col(3) = s.cwiseProduct(freeMask);
        Matrix& StR = middle_.StR;
        Matrix& YtR = middle_.YtR;
        StR.noalias() = S.transpose() * rhs;
        YtR.noalias() = Y.transpose() * rhs.rightCols(3);

        SY.col(h) = StR.col(0);
        SS.col(h) = StR.col(1);
        SYfree.col(h) = StR.col(2);
        SSfree.col(h) = StR.col(3);
        SYfree.row(h) = YtR.col(2).transpose();
        SY.row(h) = YtR.col(0).transpose();
        YYfree.col(h) = YtR.col(1);

        SS.row(h) = SS.col(h).transpose();
        SSfree.row(h) = SSfree.col(h).transpose();
        YYfree.row(h) = YYfree.col(h).transpose();

        head = (head + 1) % m;
    } else {
        emit(output, OutputChannel::Out, OutputLevel::Info, "skipping LBFGS-B update\n");
    }

    // Form perm and M (also after a skipped pair, which leaves them as
    // they were).
    const Eigen::Index col = S.cols();
    ringOrderInto(order, col, m, head);
    perm.setZero(col, col);
    for (Eigen::Index a = 0; a < col; ++a) perm(a, order[static_cast<std::size_t>(a)]) = 1.0;
    middleMatrix();
}

// M = diag(theta, 1) K0^-1 diag(theta, 1) from the structure of
//
//     K0 = [ theta SSc   L  ]      (chronological order),
//          [ L^T        -D  ]
//
// D diagonal and positive (s_i^T y_i > 0 for every kept pair).  Eliminating
// the D block leaves the Schur complement T = theta SSc + L D^-1 L^T, which
// is positive definite whenever K0 is nonsingular (Byrd, Nocedal & Schnabel
// 1994, Section 3), so one col x col Cholesky factorisation gives
//
//     K0^-1 = [ T^-1               T^-1 L D^-1                      ]
//             [ D^-1 L^T T^-1     -D^-1 + D^-1 L^T T^-1 L D^-1      ]
//
// instead of a pivoting LU of the whole 2col x 2col matrix.  Should T not
// factorise (pairs so nearly dependent that rounding destroys its
// definiteness), the full-pivoting LU of K0 is used as before.
//
// Reads theta, SS, SY, order; writes M (storage order) and the scratch
// matrices of the middle block.
void LBFGSB::middleMatrix() {
    const Eigen::Index col = S.cols();
    M.resize(2 * col, 2 * col);
    if (col == 0) return;

    // T and L D^-1 in chronological order, from the stored products.
    Matrix& T = middle_.T;
    Matrix& LDinv = middle_.LDinv;
    T.resize(col, col);
    LDinv.resize(col, col);
    for (Eigen::Index b = 0; b < col; ++b) {
        const Eigen::Index ob = order[static_cast<std::size_t>(b)];
        const double d = SY(ob, ob);
        for (Eigen::Index a = 0; a < col; ++a) {
            const Eigen::Index oa = order[static_cast<std::size_t>(a)];
            T(a, b) = theta * SS(oa, ob);
            LDinv(a, b) = a > b ? SY(oa, ob) / d : 0.0;
        }
    }
    // + L D^-1 L^T = sum_j d_j (L D^-1)_j (L D^-1)_j^T; (L D^-1)_j is zero
    // above row j + 1, so the sum runs over the lower-right part only.
    for (Eigen::Index j = 0; j < col; ++j) {
        const Eigen::Index oj = order[static_cast<std::size_t>(j)];
        const double d = SY(oj, oj);
        for (Eigen::Index b = j + 1; b < col; ++b) {
            const double lb = d * LDinv(b, j);
            for (Eigen::Index a = j + 1; a < col; ++a) T(a, b) += LDinv(a, j) * lb;
        }
    }

    middle_.cholesky.compute(T);
    Matrix& Mc = middle_.Mc;
    Mc.resize(2 * col, 2 * col);
    if (middle_.cholesky.info() == Eigen::Success) {
        // Top left T^-1, top right P = T^-1 L D^-1, bottom right
        // -D^-1 + (L D^-1)^T P.
        auto topLeft = Mc.topLeftCorner(col, col);
        topLeft.setIdentity();
        middle_.cholesky.solveInPlace(topLeft);
        auto topRight = Mc.topRightCorner(col, col);
        topRight = LDinv;
        middle_.cholesky.solveInPlace(topRight);
        auto bottomRight = Mc.bottomRightCorner(col, col);
        bottomRight.noalias() = LDinv.transpose() * topRight;
        for (Eigen::Index j = 0; j < col; ++j) {
            const Eigen::Index oj = order[static_cast<std::size_t>(j)];
            bottomRight(j, j) -= 1.0 / SY(oj, oj);
        }
        Mc.bottomLeftCorner(col, col) = topRight.transpose();
    } else {
        Matrix K0 = Matrix::Zero(2 * col, 2 * col);
        for (Eigen::Index b = 0; b < col; ++b) {
            const Eigen::Index ob = order[static_cast<std::size_t>(b)];
            for (Eigen::Index a = 0; a < col; ++a) {
                const Eigen::Index oa = order[static_cast<std::size_t>(a)];
                K0(a, b) = theta * SS(oa, ob);
                if (a > b) {
                    K0(a, col + b) = SY(oa, ob);
                    K0(col + b, a) = SY(oa, ob);
                }
            }
            K0(col + b, col + b) = -SY(ob, ob);
        }
        Mc = Eigen::FullPivLU<Matrix>(K0).inverse();
    }
    Mc.topLeftCorner(col, col) *= theta * theta;
    Mc.topRightCorner(col, col) *= theta;
    Mc.bottomLeftCorner(col, col) *= theta;

    // Each block back to storage order, P^T Mc_block P: entry (a, b) of the
    // chronological block lands at (order[a], order[b]).
    for (Eigen::Index b = 0; b < col; ++b) {
        const Eigen::Index sb = order[static_cast<std::size_t>(b)];
        for (Eigen::Index a = 0; a < col; ++a) {
            const Eigen::Index sa = order[static_cast<std::size_t>(a)];
            M(sa, sb) = Mc(a, b);
            M(sa, col + sb) = Mc(a, col + b);
            M(col + sa, sb) = Mc(col + a, b);
            M(col + sa, col + sb) = Mc(col + a, col + b);
        }
    }
}

void LBFGSB::correctionPairs(Matrix& Sc, Matrix& Yc) const {
    const Eigen::Index n = x.size();
    const auto col = static_cast<Eigen::Index>(order.size());
    Sc.resize(n, col);
    Yc.resize(n, col);
    for (Eigen::Index a = 0; a < col; ++a) {
        Sc.col(a) = S.col(order[static_cast<std::size_t>(a)]);
        Yc.col(a) = Y.col(order[static_cast<std::size_t>(a)]);
    }
}

void LBFGSB::refresh() {
    const Eigen::Index n = x.size();
    head = 0;
    S.resize(n, 0);
    Y.resize(n, 0);
    theta = 1.0;
    for (Matrix* mat : {&SY, &SS, &SYfree, &SSfree, &YYfree, &M, &perm, &K, &KLower, &KSign})
        mat->resize(0, 0);
    order.clear();
    freeMask.setOnes(n);
    fNew = std::numeric_limits<double>::infinity();
}

}  // namespace orvo
