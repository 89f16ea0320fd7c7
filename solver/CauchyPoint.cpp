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
// from a min-heap, so only those actually passed are ordered.
//
// Reads  x, g, lb, ub, S, Y, theta, M.
// Writes z (the Cauchy point), c = W^T (z - x), freeMask (1 free, 0 at bound).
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
    auto d = work.column(Workspace::kPath);
    auto& breaks = work.breakpoints;
    breaks.clear();

    // Breakpoints t_i = (x_i - bound_i) / g_i for the bound in the direction
    // -g_i.  An infinite bound gives +inf through the division itself.
    for (Eigen::Index i = 0; i < n; ++i) {
        double t = kInf;
        if (g[i] < 0.0)
            t = (x[i] - ub[i]) / g[i];
        else if (g[i] > 0.0)
            t = (x[i] - lb[i]) / g[i];
        if (t == 0.0) {  // already at the bound it would move towards
            d[i] = 0.0;
            freeMask[i] = 0.0;
        } else {
            d[i] = -g[i];
            freeMask[i] = 1.0;
        }
        breaks.emplace_back(t, static_cast<std::int64_t>(i));
    }

    // Variables fixed from the start take no further part; the rest form a
    // min-heap on t, built in linear time (no full sort).
    const auto first = std::partition(breaks.begin(), breaks.end(),
                                      [](const auto& b) { return b.first == 0.0; });
    const auto later = [](const auto& a, const auto& b) { return a.first > b.first; };
    auto heapEnd = breaks.end();
    std::make_heap(first, heapEnd, later);

    // p = W^T d, one pass over S and one over Y.
    Vector& p = small_.p;
    p.resize(2 * col);
    p.head(col).noalias() = S.transpose() * d;
    p.tail(col).noalias() = Y.transpose() * d;

    double fp = -d.squaredNorm();
    double fpp = -theta * fp - (col > 0 ? p.dot(M * p) : 0.0);

    z = x;
    double told = 0.0;
    double dtm = 0.0;
    Vector& w = small_.w;
    Vector& Mtw = small_.Mtw;
    w.resize(2 * col);
    Mtw.resize(2 * col);
    while (first != heapEnd) {
        dtm = (std::abs(fp) < 1e-10 && std::abs(fpp) < 1e-10) ? 0.0 : -fp / fpp;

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

        // w = row b of W.  Since w^T M v = (M^T w)^T v, a single product
        // with M serves the three scalars w^T M c, w^T M p and w^T M w.
        w.head(col) = S.row(b).transpose();
        w.tail(col) = Y.row(b).transpose();
        double wMc = 0.0, wMp = 0.0, wMw = 0.0;
        if (col > 0) {
            Mtw.noalias() = M.transpose() * w;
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
    }

    // A negative step means the model increases along the path right away.
    // (A NaN step is kept: the direction test of the main loop catches it.)
    if (dtm < 0.0) dtm = 0.0;
    const double tsum = told + dtm;
    z.noalias() += tsum * d;
    c.noalias() += dtm * p;
}

}  // namespace orvo
