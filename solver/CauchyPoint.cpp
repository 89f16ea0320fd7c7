// Generalized Cauchy point (Byrd, Lu, Nocedal & Zhu 1995, Section 4).
//
// Follows the projected steepest-descent path x(t) = P(x - t g) and stops at
// the first local minimiser of the quadratic model
//     q(v) = g^T (v - x) + 1/2 (v - x)^T B (v - x),   B = theta I - W M W^T,
// along it.  The path is piecewise linear with a breakpoint per variable (the
// t at which it meets the bound it moves towards); on each piece q is a
// quadratic in t with derivatives
//     f'  = g^T d + d^T B (z - x),     f'' = d^T B d,
// kept up to date as variables leave the free set.  Breakpoints are visited
// from a min-heap, so only those actually passed are ordered, and when the
// minimiser lies before the first breakpoint (common once the active set has
// settled) no heap is built at all.
//
// p = W^T d is formed in the first pass, unless update() formed it already in
// its own pass over S and Y; the walk keeps it up to date, and the subspace
// phase uses its final value (p = -W^T F g) with the step t* along the path.
//
// Reads  x, g, lb, ub, S, Y, theta, M (applied through applyMiddle),
//        p when update() formed it.
// Writes z (the Cauchy point), c = W^T (z - x), freeMask (1 free, 0 at bound),
//        p = W^T d for the final direction d, t* (cauchyStep_) and whether
//        every variable is free at z (allFree_).
//
// skipCauchyPoint() stands in for this phase once no finite bound is left to
// meet: z = x, c = 0, t* = 0, p = -W^T g.
#include <algorithm>
#include <cmath>
#include <limits>

#include "LBFGSB.hpp"

namespace orvo {

void LBFGSB::cauchyPoint() {
    const Eigen::Index n = x.size();
    const Eigen::Index col = S.cols();
    constexpr double kInf = std::numeric_limits<double>::infinity();

    c.setZero(2 * col);
    cauchySkipped_ = false;
    auto d = work.column(Workspace::kPath);
    auto& breaks = work.breakpoints;
    breaks.clear();

    // Breakpoint t_i = (x_i - bound_i) / g_i for the bound in the direction
    // -g_i.  An infinite bound gives +inf through the division itself.
    const auto breakpoint = [this](Eigen::Index i) {
        return breakpointOf(x[i], g[i], lb[i], ub[i]);
    };

    // One pass forms d and the free set, finds the first breakpoint, and
    // accumulates d^T d and (unless update() has) p = W^T d block by block
    // while d is in cache.
    ReservedVector& p = small_.p;
    const bool formP = !pathProductReady_;
    pathProductReady_ = false;
    if (formP) p.setZero(2 * col);
    double fp = 0.0;  // -d^T d
    double tFirst = kInf;
    Eigen::Index moving = 0;  // variables with t != 0
    bool unordered = false;   // a NaN breakpoint: no shortcut below
    for (Eigen::Index i0 = 0; i0 < n; i0 += kRowBlock) {
        const Eigen::Index nb = std::min(kRowBlock, n - i0);
        for (Eigen::Index i = i0; i < i0 + nb; ++i) {
            const double t = breakpoint(i);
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
        const auto db = d.segment(i0, nb);
        fp -= db.squaredNorm();
        if (formP && col > 0) {
            p.head(col).noalias() += S.middleRows(i0, nb).transpose() * db;
            p.tail(col).noalias() += Y.middleRows(i0, nb).transpose() * db;
        }
    }

    ReservedVector& w = small_.w;
    ReservedVector& Mtw = small_.Mtw;
    double fpp = -theta * fp;
    if (col > 0) {
        applyMiddle(p, Mtw);
        fpp -= p.dot(Mtw);
    }
    const auto pieceMinimizer = [](double fp_, double fpp_) {
        return (std::abs(fp_) < 1e-10 && std::abs(fpp_) < 1e-10) ? 0.0 : -fp_ / fpp_;
    };

    double told = 0.0;
    double dtm = 0.0;
    allFree_ = (moving == n);  // until the walk fixes a variable
    if (moving > 0 && !unordered) {
        dtm = pieceMinimizer(fp, fpp);
        // The model's minimiser lies before the first breakpoint: no
        // variable reaches a bound, and no breakpoint needs ordering.
        if (tFirst > dtm) moving = 0;
    }

    // Otherwise the moving variables form a min-heap on t, built in linear
    // time (no full sort), and the path is followed breakpoint by breakpoint.
    if (moving > 0) {
        for (Eigen::Index i = 0; i < n; ++i) {
            const double t = breakpoint(i);
            if (t != 0.0) breaks.emplace_back(t, static_cast<std::int64_t>(i));
        }
        z = x;
    }
    const auto first = breaks.begin();
    const auto later = [](const auto& a, const auto& b) { return a.first > b.first; };
    auto heapEnd = breaks.end();
    std::make_heap(first, heapEnd, later);

    w.resize(2 * col);
    Mtw.resize(2 * col);
    while (first != heapEnd) {
        dtm = pieceMinimizer(fp, fpp);

        const double tb = first->first;
        const double dt = tb - told;
        if (dt > dtm) break;  // the model's minimiser lies on this piece

        std::pop_heap(first, heapEnd, later);
        --heapEnd;
        const Eigen::Index b = heapEnd->second;
        const double gb = g[b];

        // Variable b reaches its bound: fix it there.  A zero gradient
        // component has no target bound (it is only passed when dtm is
        // infinite); it stays where it is.
        z[b] = gb < 0.0 ? ub[b] : (gb > 0.0 ? lb[b] : x[b]);
        const double zb = z[b] - x[b];
        c.noalias() += dt * p;

        // w = row b of W.  M is symmetric, so w^T M v = (M w)^T v: a single
        // application of M serves the three scalars w^T M c, w^T M p and
        // w^T M w.
        w.head(col) = S.row(b).transpose();
        w.tail(col) = Y.row(b).transpose();
        double wMc = 0.0, wMp = 0.0, wMw = 0.0;
        if (col > 0) {
            applyMiddle(w, Mtw);
            wMc = Mtw.dot(c);
            wMp = Mtw.dot(p);
            wMw = Mtw.dot(w);
        }
        fp += dt * fpp + gb * gb + theta * gb * zb - gb * wMc;
        fpp -= theta * gb * gb + 2.0 * gb * wMp + gb * gb * wMw;
        p.noalias() += gb * w;

        d[b] = 0.0;
        told = tb;
        freeMask[b] = 0.0;
        allFree_ = false;
    }

    // A negative step means the model increases along the path right away.
    // (A NaN step is kept: the direction test of the main loop catches it.)
    if (dtm < 0.0) dtm = 0.0;
    const double tsum = told + dtm;
    cauchyStep_ = tsum;
    if (breaks.empty())
        z = x + tsum * d;
    else
        z.noalias() += tsum * d;
    c.noalias() += dtm * p;
}

void LBFGSB::skipCauchyPoint() {
    const Eigen::Index n = x.size();
    const Eigen::Index col = S.cols();
    c.setZero(2 * col);
    cauchyStep_ = 0.0;
    cauchySkipped_ = true;
    allFree_ = true;
    ReservedVector& p = small_.p;
    // Without finite bounds no variable is at a bound it moves towards, so
    // the direction is d = -g and update()'s p serves as it is.
    if (!pathProductReady_) {
        p.setZero(2 * col);
        for (Eigen::Index i0 = 0; i0 < n && col > 0; i0 += kRowBlock) {
            const Eigen::Index nb = std::min(kRowBlock, n - i0);
            const auto gb = g.segment(i0, nb);
            p.head(col).noalias() -= S.middleRows(i0, nb).transpose() * gb;
            p.tail(col).noalias() -= Y.middleRows(i0, nb).transpose() * gb;
        }
    }
    pathProductReady_ = false;
}

}  // namespace orvo
