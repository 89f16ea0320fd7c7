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
// update() reads  s, y, freeMask, output (a skipped pair is reported), and
//          with formPathProduct x, g, lb, ub;
//          writes theta, S, Y, SY, SS, SYfree, SSfree, YYfree, head, perm,
//          (marks stale) the factorisation through which the phases apply
//          M, and with
//          formPathProduct p = W^T d for the next Cauchy phase.  With the
//          dense model (usesDenseModel()) it forms SY and SS only and marks
//          the free-variable products stale: the dense phases read neither
//          them nor M, and a compact fallback forms them afresh.
// refresh() empties all of them and resets freeMask and fNew.
// M itself is formed only on request, by formMiddleMatrix().
#include <algorithm>
#include <limits>
#include <vector>

#include "LBFGSB.hpp"

namespace orvo {

namespace {
constexpr double kMachineEpsilon = 2.220446049250313e-16;

// Loops over a handful of accumulators must be unrolled for the accumulators
// to live in registers; -O3 does so by itself, -O2 only when asked.
#if defined(__GNUC__) || defined(__clang__)
#define ORVO_UNROLL _Pragma("GCC unroll 8")
#else
#define ORVO_UNROLL
#endif

// The storage column of the a-th oldest pair: (a + head) mod m once the ring
// is full, a before that.  Written in place: the vector keeps its capacity.
void ringOrderInto(std::vector<Eigen::Index>& order, Eigen::Index col, std::int64_t m,
                   std::int64_t head) {
    order.resize(static_cast<std::size_t>(col));
    for (Eigen::Index a = 0; a < col; ++a)
        order[static_cast<std::size_t>(a)] =
            col >= m ? static_cast<Eigen::Index>((a + head) % m) : a;
}

// The products of update()'s block pass: for one column s_j of S and y_j of Y
// over b rows, and the right-hand sides r_q (columns of a column-major block
// with leading dimension ld),
//     outS[q] += s_j^T r_q        (q < KS),
//     outY[q] += y_j^T r_{Y0+q}   (q < KY).
// Both columns are read once for all their products, two rows at a time, and
// every right-hand side loaded serves both, so the pass does fewer loads
// than products (one product per column and right-hand side would load
// each operand once per multiply-add); at large n this is what keeps the
// update near the speed of the memory instead of the load units.
template <int KS, int Y0, int KY>
void columnProducts(const double* sj, const double* yj, const double* r, Eigen::Index ld,
                    Eigen::Index b, double* outS, double* outY) {
    using Pair = Eigen::Array2d;
    using Load = Eigen::Map<const Pair>;
    Pair accS[KS], accY[KY];
    ORVO_UNROLL for (int q = 0; q < KS; ++q) accS[q].setZero();
    ORVO_UNROLL for (int q = 0; q < KY; ++q) accY[q].setZero();
    Eigen::Index t = 0;
    for (; t + 2 <= b; t += 2) {
        const Pair sv = Load(sj + t);
        const Pair yv = Load(yj + t);
        constexpr int kColumns = KS > Y0 + KY ? KS : Y0 + KY;
        ORVO_UNROLL for (int q = 0; q < kColumns; ++q) {
            const Pair rv = Load(r + q * ld + t);
            if (q < KS) accS[q] += sv * rv;
            if (q >= Y0 && q - Y0 < KY) accY[q - Y0] += yv * rv;
        }
    }
    for (int q = 0; q < KS; ++q) {
        double sum = accS[q].sum();
        if (t < b) sum += sj[t] * r[q * ld + t];
        outS[q] += sum;
    }
    for (int q = 0; q < KY; ++q) {
        double sum = accY[q].sum();
        if (t < b) sum += yj[t] * r[(Y0 + q) * ld + t];
        outY[q] += sum;
    }
}
}  // namespace

void LBFGSB::update(const bool formPathProduct) {
    pathProductReady_ = false;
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

        // The new row and column of every product.  The seven products of
        // S^T and Y^T with n-vectors,
        //   S^T [y  s  F y  F s]   and   Y^T [s  F y  F s],
        // are accumulated over blocks of rows, each block of S and Y read
        // from memory once (while the new pair is stored into it) and the
        // right-hand sides formed block by block in cache.  The main loop
        // adds an eighth and ninth, p = [S^T d; Y^T d] for the next Cauchy
        // phase's direction d (d_i = -g_i, or 0 for a variable at the bound
        // it would move towards), which would otherwise cost that phase a
        // pass of its own over S and Y.  Without finite bounds every
        // variable stays free (F = I), so the products with F y and F s are
        // those with y and s, and six products serve:
        //   S^T [y  s  d]   and   Y^T [y  s  d].
        // The dense model needs only S^T [y  s] and Y^T s.
        const bool dense = usesDenseModel();
        const bool allFree = formPathProduct && !constrained;
        const Eigen::Index k = dense ? 2 : (allFree ? 3 : (formPathProduct ? 5 : 4));
        const Eigen::Index kY = allFree ? 3 : k - 1;  // Y^T takes r's last kY columns
        ReservedMatrix& StR = middle_.StR;
        ReservedMatrix& YtR = middle_.YtR;
        StR.setZero(col, k);
        YtR.setZero(col, kY);
        Matrix& rhs = work.block;
        const Eigen::Index ld = rhs.rows();
        for (Eigen::Index i = 0; i < n; i += kRowBlock) {
            const Eigen::Index b = std::min(kRowBlock, n - i);
            const auto sb = s.segment(i, b);
            const auto yb = y.segment(i, b);
            S.col(h).segment(i, b) = sb;
            Y.col(h).segment(i, b) = yb;
            auto r = rhs.topLeftCorner(b, k);
            r.col(0) = yb;
            r.col(1) = sb;
            if (allFree) {
                r.col(2) = -g.segment(i, b);
            } else if (!dense) {
                r.col(2) = yb.cwiseProduct(freeMask.segment(i, b));
                r.col(3) = sb.cwiseProduct(freeMask.segment(i, b));
            }
            if (formPathProduct && !allFree) {
                for (Eigen::Index j = 0; j < b; ++j) {
                    const Eigen::Index v = i + j;
                    r(j, 4) = breakpointOf(x[v], g[v], lb[v], ub[v]) == 0.0 ? 0.0 : -g[v];
                }
            }
            for (Eigen::Index j = 0; j < col; ++j) {
                const double* sj = S.col(j).data() + i;
                const double* yj = Y.col(j).data() + i;
                // StR and YtR are small (col x k); their rows are strided,
                // so the kernels write to a local row first.
                double outS[5] = {0, 0, 0, 0, 0}, outY[4] = {0, 0, 0, 0};
                if (dense)
                    columnProducts<2, 1, 1>(sj, yj, rhs.data(), ld, b, outS, outY);
                else if (allFree)
                    columnProducts<3, 0, 3>(sj, yj, rhs.data(), ld, b, outS, outY);
                else if (formPathProduct)
                    columnProducts<5, 1, 4>(sj, yj, rhs.data(), ld, b, outS, outY);
                else
                    columnProducts<4, 1, 3>(sj, yj, rhs.data(), ld, b, outS, outY);
                for (Eigen::Index q = 0; q < k; ++q) StR(j, q) += outS[q];
                for (Eigen::Index q = 0; q < kY; ++q) YtR(j, q) += outY[q];
            }
        }
        if (formPathProduct) {
            small_.p.resize(2 * col);
            small_.p.head(col) = StR.col(k - 1);
            small_.p.tail(col) = YtR.col(kY - 1);
            pathProductReady_ = true;
        }

        SY.col(h) = StR.col(0);
        SS.col(h) = StR.col(1);
        if (dense) {
            freeProductsStale_ = true;
            SY.row(h) = YtR.col(0).transpose();
        } else if (allFree) {
            SYfree.col(h) = StR.col(0);
            SSfree.col(h) = StR.col(1);
            SYfree.row(h) = YtR.col(1).transpose();
            SY.row(h) = YtR.col(1).transpose();
            YYfree.col(h) = YtR.col(0);
        } else {
            SYfree.col(h) = StR.col(2);
            SSfree.col(h) = StR.col(3);
            SYfree.row(h) = YtR.col(2).transpose();
            SY.row(h) = YtR.col(0).transpose();
            YYfree.col(h) = YtR.col(1);
        }

        SS.row(h) = SS.col(h).transpose();
        if (!dense) {
            SSfree.row(h) = SSfree.col(h).transpose();
            YYfree.row(h) = YYfree.col(h).transpose();
        }

        head = (head + 1) % m;
    } else {
        emit(output, OutputChannel::Out, OutputLevel::Info, "skipping LBFGS-B update\n");
    }

    // Form perm (also after a skipped pair, which leaves it as it was).  The
    // middle matrix is factorised when first applied: without finite bounds
    // only the first iteration applies it, and its factorisation was the
    // largest share of an iteration's small algebra.
    const Eigen::Index col = S.cols();
    ringOrderInto(order, col, m, head);
    perm.setZero(col, col);
    for (Eigen::Index a = 0; a < col; ++a) perm(a, order[static_cast<std::size_t>(a)]) = 1.0;
    middleStale_ = true;
}

// The middle matrix M = diag(theta, 1) K0^-1 diag(theta, 1) from the
// structure of
//
//     K0 = [ theta SSc   L  ]      (chronological order),
//          [ L^T        -D  ]
//
// D diagonal and positive (s_i^T y_i > 0 for every kept pair).  Eliminating
// the D block leaves the Schur complement T = theta SSc + L D^-1 L^T, which
// is positive definite whenever K0 is nonsingular (Byrd, Nocedal & Schnabel
// 1994, Section 3), so K0 [a; b] = [v1; v2] is solved by
//
//     a = T^-1 (v1 + L D^-1 v2),      b = (L D^-1)^T a - D^-1 v2
//
// with one col x col Cholesky factorisation of T per update.  The phases
// only ever apply M to vectors (once per Cauchy breakpoint and once per
// subspace step), and applying it through the factor costs about 3 col^2
// flops against 4 col^2 for a product with a dense M, so M itself is never
// formed in an iteration: that saves the explicit inverse, O(col^3) work that
// dominated an iteration at small n.  Should T not factorise (pairs so
// nearly dependent that rounding destroys its definiteness), a full-pivoting
// LU of K0 takes its place.
//
// factorMiddle() reads theta, SS, SY, order; writes the middle scratch (T,
// L D^-1 and the factorisation).
void LBFGSB::factorMiddle() {
    const Eigen::Index col = static_cast<Eigen::Index>(order.size());
    middleStale_ = false;
    middle_.usesLU = false;
    if (col == 0) return;

    // T and L D^-1 in chronological order, from the stored products.
    ReservedMatrix& T = middle_.T;
    ReservedMatrix& LDinv = middle_.LDinv;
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

    // Factorised in place: T's lower triangle becomes its Cholesky factor.
    const Eigen::LLT<Eigen::Ref<Matrix, 0, Eigen::OuterStride<>>, Eigen::Lower> cholesky(T);
    if (cholesky.info() == Eigen::Success) return;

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
    middle_.lu.compute(K0);
    middle_.usesLU = true;
}

// out = M v for v in storage order (2 col entries); out may not alias v.
// Reads theta, order, SY (the diagonal D) and the middle scratch.
void LBFGSB::applyMiddle(const Eigen::Ref<const Vector>& v, ReservedVector& out) {
    const Eigen::Index col = static_cast<Eigen::Index>(order.size());
    out.resize(2 * col);
    if (col == 0) return;
    if (middleStale_) factorMiddle();
    // diag(theta, 1) v in chronological order.
    ReservedVector& rhs = middle_.rhs;
    rhs.resize(2 * col);
    for (Eigen::Index a = 0; a < col; ++a) {
        const Eigen::Index sa = order[static_cast<std::size_t>(a)];
        rhs[a] = theta * v[sa];
        rhs[col + a] = v[col + sa];
    }
    if (middle_.usesLU) {
        rhs = middle_.lu.solve(rhs);
    } else {
        auto v1 = rhs.head(col);
        auto v2 = rhs.tail(col);
        v1.noalias() += middle_.LDinv * v2;
        // a = T^-1 (...) through the factor T = L L^T held in T.
        middle_.T.triangularView<Eigen::Lower>().solveInPlace(v1);
        middle_.T.adjoint().triangularView<Eigen::Upper>().solveInPlace(v1);
        for (Eigen::Index a = 0; a < col; ++a) {
            const Eigen::Index sa = order[static_cast<std::size_t>(a)];
            v2[a] = -v2[a] / SY(sa, sa);
        }
        v2.noalias() += middle_.LDinv.transpose() * v1;  // b
    }
    // diag(theta, 1) [a; b], back to storage order.
    for (Eigen::Index a = 0; a < col; ++a) {
        const Eigen::Index sa = order[static_cast<std::size_t>(a)];
        out[sa] = theta * rhs[a];
        out[col + sa] = rhs[col + a];
    }
}

void LBFGSB::formMiddleMatrix() {
    const Eigen::Index col = static_cast<Eigen::Index>(order.size());
    if (middleStale_) factorMiddle();
    M.resize(2 * col, 2 * col);
    Vector e = Vector::Zero(2 * col);
    ReservedVector column;
    for (Eigen::Index j = 0; j < 2 * col; ++j) {
        e[j] = 1.0;
        applyMiddle(e, column);
        M.col(j) = column;
        e[j] = 0.0;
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
    for (ReservedMatrix* mat : {&SY, &SS, &SYfree, &SSfree, &YYfree, &M, &perm, &K, &KLower, &KSign})
        mat->resize(0, 0);
    order.clear();
    pathProductReady_ = false;
    middleStale_ = true;
    freeProductsStale_ = false;
    freeMask.setOnes(n);
    fNew = std::numeric_limits<double>::infinity();
}

}  // namespace orvo
