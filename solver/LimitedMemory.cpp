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
// is full, a before that.
std::vector<Eigen::Index> ringOrder(Eigen::Index col, std::int64_t m, std::int64_t head) {
    std::vector<Eigen::Index> order(static_cast<std::size_t>(col));
    for (Eigen::Index a = 0; a < col; ++a)
        order[static_cast<std::size_t>(a)] =
            col >= m ? static_cast<Eigen::Index>((a + head) % m) : a;
    return order;
}

// The permutation matrix of that order: perm[a, order[a]] = 1.
Eigen::MatrixXd ringPermutation(const std::vector<Eigen::Index>& order) {
    const auto col = static_cast<Eigen::Index>(order.size());
    Eigen::MatrixXd perm = Eigen::MatrixXd::Zero(col, col);
    for (Eigen::Index a = 0; a < col; ++a) perm(a, order[static_cast<std::size_t>(a)]) = 1.0;
    return perm;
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
        const Matrix StR = S.transpose() * rhs;
        const Matrix YtR = Y.transpose() * rhs.rightCols(3);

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
    order = ringOrder(col, m, head);
    perm = ringPermutation(order);
    // K0 entry by entry from the stored products: entry (a, b) in
    // chronological order is (order[a], order[b]) in storage (perm X perm^T).
    Matrix K0 = Matrix::Zero(2 * col, 2 * col);
    for (Eigen::Index b = 0; b < col; ++b) {
        const Eigen::Index ob = order[static_cast<std::size_t>(b)];
        for (Eigen::Index a = 0; a < col; ++a) {
            const Eigen::Index oa = order[static_cast<std::size_t>(a)];
            K0(a, b) = theta * SS(oa, ob);  // theta SS_c
            if (a > b) {                    // L = strictly lower part of SY_c
                K0(a, col + b) = SY(oa, ob);
                K0(col + b, a) = SY(oa, ob);
            }
        }
        K0(col + b, col + b) = -SY(ob, ob);  // -D
    }

    // K0 is symmetric indefinite; a full-pivoting LU is robust to the near
    // singularity that nearly dependent pairs produce.  An empty store (a
    // pair rejected before any was kept) stays out of the LU: it takes the
    // largest column sum of its matrix, and Eigen asserts that a 0 x 0
    // matrix has none (builds without NDEBUG abort there).
    Matrix Mc = col > 0 ? Matrix(Eigen::FullPivLU<Matrix>(K0).inverse()) : Matrix(0, 0);
    Mc.topLeftCorner(col, col) *= theta * theta;
    Mc.topRightCorner(col, col) *= theta;
    Mc.bottomLeftCorner(col, col) *= theta;

    // Each block back to storage order, P^T Mc_block P: entry (a, b) of the
    // chronological block lands at (order[a], order[b]).
    M.resize(2 * col, 2 * col);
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
