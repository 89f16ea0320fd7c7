// The quasi-Newton model held densely, for small n (the denseModel switch).
//
// The compact form B = theta I - W M W^T (LimitedMemory.cpp) makes an
// iteration cost O(n col) plus O(col^3) small algebra: the middle matrix's
// factorisation, a product with M per Cauchy breakpoint, the 2col x 2col
// reduced matrix K and its two factorisations.  When n is below about 2m
// that small algebra outweighs B itself, an n x n matrix.  Here B is built
// from the pairs by the BFGS recursion it stands for (Byrd, Nocedal &
// Schnabel 1994, Section 2: the compact form is the product of these
// updates),
//
//     B <- theta I;   for each pair (s, y), oldest first:
//     B <- B - (B s)(B s)^T / (s^T B s) + y y^T / (y^T s),
//
// (on B itself when n <= col, else with the products B s carried as
// vectors, see formDenseModel), and the two model phases read it directly:
//
//   Cauchy point (Byrd, Lu, Nocedal & Zhu 1995, Section 4) along
//   x(t) = P(x - t g), with f' = g^T d + d^T B (z - x) and f'' = d^T B d.
//   When variable b reaches its bound, d loses d_b = -g_b, so
//       f'  <- f' + dt f'' + g_b^2 + g_b (B (z - x))_b,
//       f'' <- f'' + 2 g_b (B d)_b + g_b^2 B_bb,
//       B d <- B d + g_b B e_b,
//   O(n) per breakpoint instead of an application of M.
//
//   Subspace step (the direct primal method, Section 5.1, without the
//   Sherman-Morrison-Woodbury detour): on the free variables F at z,
//       B_FF du_F = -(g + B (z - x))_F,
//   one Cholesky factorisation of B_FF (at most n x n), then xbar = P(z +
//   du) and the same cut at the first bound as the compact phase when that
//   point does not descend.
//
// The model is the one the compact phases use, so the iterates agree with
// theirs up to rounding.  update() still stores the compact products, so
// that an iteration whose B_FF does not factorise (B positive definite in
// exact arithmetic, not always in floating point) can fall back to the
// compact phases; the free-variable ones among them are formed afresh then,
// since the dense iterations do not follow the free set.
//
// formDenseModel()  reads S, Y, SY, theta, order; writes B (false, and B
//                    unusable, when rounding broke its definiteness).
// denseCauchyPoint() reads x, g, lb, ub, B; writes z, freeMask, t*
//                    (cauchyStep_), allFree_, B d and B (z - x).
// denseSubspaceMinimization() reads x, g, lb, ub, z, freeMask, B,
//                    B (z - x); writes xbar.
#include <algorithm>
#include <cmath>
#include <limits>

#include "LBFGSB.hpp"

namespace orvo {

bool LBFGSB::formDenseModel() {
    const Eigen::Index n = x.size();
    const auto col = static_cast<Eigen::Index>(order.size());
    DenseModel& dm = dense_;
    if (dm.B.rows() != n) {  // first use: sized once for the whole solve
        dm.B.resize(n, n);
        dm.BFF.resize(n, n);
        dm.Bd.resize(n);
        dm.Bdz.resize(n);
        dm.rhs.resize(n);
        dm.freeIndex.reserve(static_cast<std::size_t>(n));
        // Room for the pairs of a full memory (up to kReservedPairs), so
        // that the iterations that fill it allocate nothing.
        const auto pairs = std::min<Eigen::Index>(static_cast<Eigen::Index>(m), kReservedPairs);
        dm.U.resize(n, pairs);
        dm.V.resize(n, pairs);
        dm.uS.resize(pairs);
    }
    if (dm.U.cols() < col) {  // more pairs than reserved: grows with them
        dm.U.resize(n, col);
        dm.V.resize(n, col);
        dm.uS.resize(col);
    }
    Matrix& B = dm.B;
    if (n <= col) {
        // No more variables than pairs: the BFGS recursion on B itself,
        //     u = B_{a-1} s_a,   B_a = B_{a-1} - u u^T / (u^T s_a) + y_a y_a^T / (y_a^T s_a),
        // about 2 n^2 flops per pair on the lower triangle (mirrored at the
        // end) against the vector recursion's 3 n a below.  Plain loops: at
        // these sizes (n <= 2m, so n <= 20 at m = 10) Eigen's dynamic-size
        // products cost more to set up than their arithmetic (boxed
        // Rosenbrock problems, m = 10, n = 2 / 4 / 10: 0.57 / 0.77 / 1.78 us
        // per evaluation against 0.65 / 0.90 / 2.05 for the vector
        // recursion; the same recursion in Eigen expressions: 0.72 / 0.94 /
        // 2.12).
        B.setZero();
        B.diagonal().setConstant(theta);
        double* u = dm.U.data();
        double* b = B.data();
        for (Eigen::Index a = 0; a < col; ++a) {
            const Eigen::Index o = order[static_cast<std::size_t>(a)];
            const double* sa = S.col(o).data();
            const double* ya = Y.col(o).data();
            for (Eigen::Index j = 0; j < n; ++j) {
                const double* bj = b + j * n;
                double uj = bj[j] * sa[j];
                for (Eigen::Index i = j + 1; i < n; ++i) uj += bj[i] * sa[i];
                for (Eigen::Index i = 0; i < j; ++i) uj += b[j + i * n] * sa[i];
                u[j] = uj;
            }
            double us = 0.0;
            for (Eigen::Index i = 0; i < n; ++i) us += sa[i] * u[i];
            if (!(us > 0.0 && us < std::numeric_limits<double>::infinity())) return false;
            const double cu = 1.0 / us, cy = 1.0 / SY(o, o);
            for (Eigen::Index j = 0; j < n; ++j) {
                const double uj = cu * u[j], yj = cy * ya[j];
                double* bj = b + j * n;
                for (Eigen::Index i = j; i < n; ++i) bj[i] += ya[i] * yj - u[i] * uj;
            }
        }
        for (Eigen::Index j = 1; j < n; ++j)
            for (Eigen::Index i = 0; i < j; ++i) b[i + j * n] = b[j + i * n];
        return true;
    }
    // u_a = B_{a-1} s_a, the product with the matrix of the pairs before a,
    // by the same recursion on vectors:
    //     u_a = theta s_a - sum_{j<a} [u_j (u_j^T s_a) / (u_j^T s_j)
    //                                  - y_j (y_j^T s_a) / (y_j^T s_j)],
    // where y_j^T s_a is an entry of SY.  Then
    //     B = theta I - sum_a u_a u_a^T / (u_a^T s_a) + sum_a y_a y_a^T / (y_a^T s_a),
    // two products of n x col matrices: O(n col (n + col)) in all, with no
    // product of B itself.
    auto U = dm.U.leftCols(col);
    auto V = dm.V.leftCols(col);
    for (Eigen::Index a = 0; a < col; ++a) {
        const Eigen::Index o = order[static_cast<std::size_t>(a)];
        const auto sa = S.col(o);
        auto u = U.col(a);
        u = theta * sa;
        for (Eigen::Index j = 0; j < a; ++j) {
            const Eigen::Index oj = order[static_cast<std::size_t>(j)];
            u -= (U.col(j).dot(sa) / dm.uS[j]) * U.col(j);
            u += (SY(o, oj) / SY(oj, oj)) * Y.col(oj);
        }
        dm.uS[a] = sa.dot(u);
        // B_{a-1} is positive definite in exact arithmetic; should rounding
        // say otherwise, the compact phases take this iteration.
        if (!(dm.uS[a] > 0.0 && dm.uS[a] < std::numeric_limits<double>::infinity())) return false;
    }
    // Scaled to the square roots of the weights only now: the recursion
    // needs the plain u_j.
    for (Eigen::Index a = 0; a < col; ++a) {
        const Eigen::Index o = order[static_cast<std::size_t>(a)];
        U.col(a) /= std::sqrt(dm.uS[a]);
        V.col(a) = Y.col(o) / std::sqrt(SY(o, o));
    }
    B.setZero();
    B.diagonal().setConstant(theta);
    B.noalias() -= U * U.transpose();
    B.noalias() += V * V.transpose();
    return true;
}

void LBFGSB::denseCauchyPoint() {
    const Eigen::Index n = x.size();
    constexpr double kInf = std::numeric_limits<double>::infinity();
    const Matrix& B = dense_.B;
    Vector& Bd = dense_.Bd;
    Vector& Bdz = dense_.Bdz;

    cauchySkipped_ = false;
    auto d = work.column(Workspace::kPath);
    auto& breaks = work.breakpoints;
    breaks.clear();

    double tFirst = kInf;
    Eigen::Index moving = 0;  // variables with t != 0
    bool unordered = false;   // a NaN breakpoint: no shortcut below
    for (Eigen::Index i = 0; i < n; ++i) {
        const double t = breakpointOf(x[i], g[i], lb[i], ub[i]);
        if (t == 0.0) {  // already at the bound it would move towards
            d[i] = 0.0;
            freeMask[i] = 0.0;
        } else {
            d[i] = -g[i];
            freeMask[i] = 1.0;
            ++moving;
            if (t < tFirst) tFirst = t;
            unordered = unordered || std::isnan(t);
        }
    }
    double fp = -d.squaredNorm();
    Bd.noalias() = B * d;
    double fpp = d.dot(Bd);
    Bdz.setZero();
    const auto pieceMinimizer = [](double fp_, double fpp_) {
        return (std::abs(fp_) < 1e-10 && std::abs(fpp_) < 1e-10) ? 0.0 : -fp_ / fpp_;
    };

    double told = 0.0;
    double dtm = 0.0;
    allFree_ = (moving == n);
    if (moving > 0 && !unordered) {
        dtm = pieceMinimizer(fp, fpp);
        if (tFirst > dtm) moving = 0;  // the minimiser lies before every breakpoint
    }
    if (moving > 0) {
        for (Eigen::Index i = 0; i < n; ++i) {
            const double t = breakpointOf(x[i], g[i], lb[i], ub[i]);
            if (t != 0.0) breaks.emplace_back(t, static_cast<std::int64_t>(i));
        }
        z = x;
    }
    const auto first = breaks.begin();
    const auto later = [](const auto& a, const auto& b) { return a.first > b.first; };
    auto heapEnd = breaks.end();
    std::make_heap(first, heapEnd, later);

    while (first != heapEnd) {
        dtm = pieceMinimizer(fp, fpp);
        const double tb = first->first;
        const double dt = tb - told;
        if (dt > dtm) break;  // the model's minimiser lies on this piece

        std::pop_heap(first, heapEnd, later);
        --heapEnd;
        const Eigen::Index b = heapEnd->second;
        const double gb = g[b];

        z[b] = gb < 0.0 ? ub[b] : (gb > 0.0 ? lb[b] : x[b]);
        Bdz.noalias() += dt * Bd;  // B (z - x) at the breakpoint
        fp += dt * fpp + gb * gb + gb * Bdz[b];
        fpp += 2.0 * gb * Bd[b] + gb * gb * B(b, b);
        Bd.noalias() += gb * B.col(b);

        d[b] = 0.0;
        told = tb;
        freeMask[b] = 0.0;
        allFree_ = false;
    }

    if (dtm < 0.0) dtm = 0.0;
    const double tsum = told + dtm;
    cauchyStep_ = tsum;
    if (breaks.empty())
        z = x + tsum * d;
    else
        z.noalias() += tsum * d;
    Bdz.noalias() += dtm * Bd;
}

bool LBFGSB::denseSubspaceMinimization() {
    const Eigen::Index n = x.size();
    constexpr double kMachineEpsilon = 2.220446049250313e-16;
    DenseModel& dm = dense_;

    auto& free = dm.freeIndex;
    free.clear();
    for (Eigen::Index i = 0; i < n; ++i)
        if (freeMask[i] != 0.0) free.push_back(i);
    const auto nf = static_cast<Eigen::Index>(free.size());

    auto du = work.column(Workspace::kPath);
    du.setZero();
    if (nf > 0) {
        // B_FF and -(g + B (z - x))_F, gathered; B_FF factorised in place.
        auto BFF = dm.BFF.topLeftCorner(nf, nf);
        auto rhs = dm.rhs.head(nf);
        for (Eigen::Index b = 0; b < nf; ++b) {
            const Eigen::Index ib = free[static_cast<std::size_t>(b)];
            for (Eigen::Index a = b; a < nf; ++a) BFF(a, b) = dm.B(free[static_cast<std::size_t>(a)], ib);
            rhs[b] = -(g[ib] + dm.Bdz[ib]);
        }
        using Block = Eigen::Ref<Matrix, 0, Eigen::OuterStride<>>;
        const Eigen::LLT<Block, Eigen::Lower> cholesky(BFF);
        if (cholesky.info() != Eigen::Success) return false;
        BFF.triangularView<Eigen::Lower>().solveInPlace(rhs);
        BFF.adjoint().triangularView<Eigen::Upper>().solveInPlace(rhs);
        for (Eigen::Index b = 0; b < nf; ++b) du[free[static_cast<std::size_t>(b)]] = rhs[b];
    }

    if (constrained)
        xbar = (z + du).cwiseMax(lb).cwiseMin(ub);
    else
        xbar = z + du;
    const double dd = (xbar - x).dot(g);
    if (dd < 0.0) return true;
    if (du.norm() < kMachineEpsilon) return true;
    cutAtFirstBound(z, du);
    return true;
}

// The free-variable products S^T F S, S^T F Y, Y^T F Y for F = freeMaskOld,
// formed afresh: the dense iterations neither follow the free set nor store
// these products (update() marks them stale).
void LBFGSB::formFreeProducts() {
    const Eigen::Index col = S.cols();
    if (col > 0) {
        const auto F = freeMaskOld.asDiagonal();
        SSfree.noalias() = S.transpose() * F * S;
        SYfree.noalias() = S.transpose() * F * Y;
        YYfree.noalias() = Y.transpose() * F * Y;
    }
    freeProductsStale_ = false;
}

// One iteration of the compact phases after the dense model failed.
void LBFGSB::compactFallback() {
    if (!compactReserved_) reserveCompactScratch();
    freeMaskOld = freeMask;
    formFreeProducts();
    cauchyPoint();  // the dense model is used only with finite bounds
    reducedSystem();
    subspaceMinimization();
}

}  // namespace orvo
