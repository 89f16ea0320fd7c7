// Subspace minimisation by the direct primal method (Byrd, Lu, Nocedal & Zhu
// 1995, Section 5.1).
//
// Minimises the model over the variables free at the Cauchy point z:
//     rg = -F (g + B (z - x)),        B (z - x) = theta (z - x) - W M c,
//     du = F (rg / theta + Wc K^-1 Wc^T rg / theta^2),   Wc = [Yc  theta Sc],
// the Sherman–Morrison–Woodbury form of the reduced inverse with
// K = KLower KSign KLower^T from the reduced-system phase.  xbar is z + du
// projected into the box.  If that point does not descend (and du is not
// negligible), the unprojected step is instead cut at the first bound it
// crosses, as in the backtracking variant of Morales & Nocedal (2011).
//
// Reads  x, g, lb, ub, z, freeMask, c, S, Y, theta, M, perm (as its index list),
//        KLower, KSign (as the sign flip it is), verbose, output.
// Writes xbar.
#include <cmath>
#include <limits>

#include "LBFGSB.hpp"

namespace orvo {

void LBFGSB::subspaceMinimization() {
    const Eigen::Index n = x.size();
    const Eigen::Index col = S.cols();
    constexpr double kInf = std::numeric_limits<double>::infinity();
    constexpr double kMachineEpsilon = 2.220446049250313e-16;

    auto u = work.column(Workspace::kProduct);         // W r, later W w
    auto rg = work.column(Workspace::kReducedGradient);  // reduced gradient at z
    auto du = work.column(Workspace::kPath);             // subspace step from z

    // Reduced gradient: rg = F (W M c - g - theta (z - x)).
    Vector& r = small_.r;
    r.noalias() = M * c;
    u.noalias() = S * r.head(col);
    u.noalias() += Y * r.tail(col);
    rg = (u - (g + theta * (z - x))).cwiseProduct(freeMask);

    // v = [Y^T rg; theta S^T rg], in chronological order (perm u = u(order)).
    Vector& Ytrg = small_.Ytrg;
    Vector& StrgTheta = small_.StrgTheta;
    Ytrg.noalias() = Y.transpose() * rg;
    StrgTheta.noalias() = theta * (S.transpose() * rg);
    Vector& w = small_.w;
    w.resize(2 * col);
    w.head(col) = Ytrg(order);
    w.tail(col) = StrgTheta(order);

    // w = K^-1 v = KLower^-T KSign KLower^-1 v; KSign = diag(-I, I) flips
    // the sign of the first half.
    KLower.triangularView<Eigen::Lower>().solveInPlace(w);
    w.head(col) = -w.head(col);
    KLower.transpose().triangularView<Eigen::Upper>().solveInPlace(w);
    w.tail(col) *= theta;
    // Back to storage order: perm^T u puts u[a] at order[a].
    Vector& wc = small_.Mtw;
    wc = w;
    for (Eigen::Index a = 0; a < col; ++a) {
        const Eigen::Index sa = order[static_cast<std::size_t>(a)];
        w[sa] = wc[a];
        w[col + sa] = wc[col + a];
    }

    // du = F (rg / theta + (Y w.head + S w.tail) / theta^2).
    u.noalias() = Y * w.head(col);
    u.noalias() += S * w.tail(col);
    const double b = 1.0 / theta;
    const double a = 1.0 / (theta * theta);
    du = (b * rg + a * u).cwiseProduct(freeMask);

    xbar = (z + du).cwiseMax(lb).cwiseMin(ub);

    // Keep the projected point if it descends from x, or if the subspace
    // step is negligible anyway.
    const double dd = (xbar - x).dot(g);
    if (dd < 0.0) return;
    if (du.norm() < kMachineEpsilon) return;

    if (verbose)
        emit(output, OutputChannel::Out, OutputLevel::Progress,
             "\npositive directional derivative, using backtracking line search\n");

    // Largest alpha with z + alpha du inside the box: the smallest ratio to
    // a lower (t1) and to an upper (t2) bound; the first index wins a tie.
    double a1 = kInf, a2 = kInf;
    Eigen::Index i1 = 0, i2 = 0;
    for (Eigen::Index i = 0; i < n; ++i) {
        const double t1 = du[i] >= 0.0 ? kInf : (lb[i] - z[i]) / du[i];
        const double t2 = du[i] <= 0.0 ? kInf : (ub[i] - z[i]) / du[i];
        if (i == 0 || t1 < a1) { a1 = t1; i1 = i; }
        if (i == 0 || t2 < a2) { a2 = t2; i2 = i; }
    }
    const double alpha = a1 > a2 ? a2 : a1;
    const bool hitUpper = (alpha == a2);
    if (alpha < 1.0) {
        xbar = z + alpha * du;
        // Put the limiting variable exactly on its bound.
        if (hitUpper)
            xbar[i2] = ub[i2];
        else
            xbar[i1] = lb[i1];
    } else {
        xbar = z + du;
    }
}

}  // namespace orvo
