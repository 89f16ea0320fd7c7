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
// The products W^T rg come without a pass over S and Y.  On the free
// variables the Cauchy path ends with direction d = -F g and
// z - x = t* d, so F rg = F W M c + (1 - theta t*) d and
//     W^T rg = (W^T F W) M c + (1 - theta t*) p,     p = W^T d,
// where W^T F W = [SSfree SYfree; SYfree^T YYfree] is kept by the reduced-
// system phase and p by the Cauchy phase.  The one pass over S and Y left
// forms du, xbar and the slope (xbar - x)^T g together.
//
// Reads  x, g, lb, ub, z (x when the Cauchy phase was skipped), freeMask, c,
//        p and t* (cauchyStep_) of the Cauchy phase, S, Y, theta,
//        M (through applyMiddle), SSfree, SYfree, YYfree,
//        perm (as its index list), KLower, KSign (as the sign flip it is;
//        with every variable free SY and YYfree instead), verbose, output.
// Writes xbar.
#include <algorithm>
#include <cmath>
#include <limits>

#include "LBFGSB.hpp"

namespace orvo {

void LBFGSB::subspaceMinimization() {
    const Eigen::Index n = x.size();
    const Eigen::Index col = S.cols();
    constexpr double kMachineEpsilon = 2.220446049250313e-16;

    auto du = work.column(Workspace::kPath);  // subspace step from z

    // The Cauchy point: x itself when the main loop skipped that phase.
    const Vector& z = cauchySkipped_ ? x : this->z;
    // r = M c; without finite bounds the Cauchy phase is skipped after the
    // first iteration and c = 0, so r = 0 without applying M.
    const bool cauchyStep = col > 0 && !c.isZero(0.0);
    ReservedVector& r = small_.r;
    if (cauchyStep)
        applyMiddle(c, r);
    else
        r.setZero(2 * col);

    // v = [Y^T rg; theta S^T rg] in storage order from the identity above.
    const ReservedVector& p = small_.p;
    const double along = 1.0 - theta * cauchyStep_;
    ReservedVector& Ytrg = small_.Ytrg;
    ReservedVector& StrgTheta = small_.StrgTheta;
    Ytrg.resize(col);
    StrgTheta.resize(col);
    Ytrg.noalias() = along * p.tail(col);
    StrgTheta.noalias() = along * p.head(col);
    if (cauchyStep) {
        Ytrg.noalias() += SYfree.transpose() * r.head(col);
        Ytrg.noalias() += YYfree * r.tail(col);
        StrgTheta.noalias() += SSfree * r.head(col);
        StrgTheta.noalias() += SYfree * r.tail(col);
    }
    StrgTheta *= theta;

    // v in chronological order (perm u = u(order)).
    ReservedVector& w = small_.w;
    w.resize(2 * col);
    w.head(col) = Ytrg(order);
    w.tail(col) = StrgTheta(order);

    if (allFree_) {
        // Every variable free at z (F = I): the products with F equal the
        // full ones, so K22 = 0 and K21 = L - SYc = -R, R the upper
        // triangle of SYc with its diagonal.  K [a; b] = [v1; v2] is then
        // solved by two triangular solves and no factorisation,
        //     a = -R^-1 v2,     b = -R^-T (v1 + (D + YYc / theta) a),
        // the compact inverse of Byrd, Nocedal & Schnabel (1994, eq. 2.6)
        // in this notation.
        ReservedMatrix& R = small_.R;
        ReservedMatrix& YYc = small_.YYc;
        R.resize(col, col);
        YYc.resize(col, col);
        for (Eigen::Index bb = 0; bb < col; ++bb) {
            const Eigen::Index ob = order[static_cast<std::size_t>(bb)];
            for (Eigen::Index aa = 0; aa < col; ++aa) {
                const Eigen::Index oa = order[static_cast<std::size_t>(aa)];
                R(aa, bb) = aa <= bb ? SY(oa, ob) : 0.0;
                YYc(aa, bb) = YYfree(oa, ob);
            }
        }
        auto v1 = w.head(col);
        auto v2 = w.tail(col);
        ReservedVector& a = small_.a;
        a = -v2;
        R.triangularView<Eigen::Upper>().solveInPlace(a);
        v1.noalias() += (1.0 / theta) * YYc * a;
        for (Eigen::Index j = 0; j < col; ++j) v1[j] += R(j, j) * a[j];  // D = diag(R)
        R.transpose().triangularView<Eigen::Lower>().solveInPlace(v1);
        v2 = -v1;
        v1 = a;
    } else {
        // w = K^-1 v = KLower^-T KSign KLower^-1 v; KSign = diag(-I, I)
        // flips the sign of the first half.
        KLower.triangularView<Eigen::Lower>().solveInPlace(w);
        w.head(col) = -w.head(col);
        KLower.transpose().triangularView<Eigen::Upper>().solveInPlace(w);
    }
    w.tail(col) *= theta;
    // Back to storage order: perm^T u puts u[a] at order[a].
    ReservedVector& wc = small_.Mtw;
    wc.resize(2 * col);
    wc.noalias() = w;
    for (Eigen::Index a = 0; a < col; ++a) {
        const Eigen::Index sa = order[static_cast<std::size_t>(a)];
        w[sa] = wc[a];
        w[col + sa] = wc[col + a];
    }

    // du = rg / theta + (Y w.head + S w.tail) / theta^2 on the free
    // variables, with rg / theta = W (M c) / theta - g / theta - (z - x):
    //     du = F (W u - g / theta - (z - x)),
    //     u = [w.tail / theta^2 + r.head / theta; w.head / theta^2 + r.tail / theta]
    // (coefficients of S and of Y), then xbar = P(z + du) and the slope
    // (xbar - x)^T g, in one pass over the blocks.
    const double b = 1.0 / theta;
    const double a = 1.0 / (theta * theta);
    ReservedVector& u = small_.u;
    u.resize(2 * col);
    u.head(col) = a * w.tail(col) + b * r.head(col);
    u.tail(col) = a * w.head(col) + b * r.tail(col);
    double dd = 0.0;
    for (Eigen::Index i = 0; i < n; i += kRowBlock) {
        const Eigen::Index nb = std::min(kRowBlock, n - i);
        auto dub = du.segment(i, nb);
        if (col > 0) {
            auto uBlock = work.block.col(0).head(nb);  // W u on the block
            uBlock.noalias() = S.middleRows(i, nb) * u.head(col);
            uBlock.noalias() += Y.middleRows(i, nb) * u.tail(col);
            dub = (uBlock - b * g.segment(i, nb) - (z.segment(i, nb) - x.segment(i, nb)))
                      .cwiseProduct(freeMask.segment(i, nb));
        } else {
            dub = (-b * g.segment(i, nb) - (z.segment(i, nb) - x.segment(i, nb)))
                      .cwiseProduct(freeMask.segment(i, nb));
        }
        auto xb = xbar.segment(i, nb);
        if (constrained)
            xb = (z.segment(i, nb) + dub).cwiseMax(lb.segment(i, nb)).cwiseMin(ub.segment(i, nb));
        else  // the projection onto infinite bounds changes nothing
            xb = z.segment(i, nb) + dub;
        dd += (xb - x.segment(i, nb)).dot(g.segment(i, nb));
    }

    // Keep the projected point if it descends from x, or if the subspace
    // step is negligible anyway.
    if (dd < 0.0) return;
    if (du.norm() < kMachineEpsilon) return;

    cutAtFirstBound(z, du);
}

// The subspace step du from z, when the projected point P(z + du) does not
// descend: the unprojected step cut at the first bound it crosses (Morales
// & Nocedal 2011), that variable put exactly on its bound.  Writes xbar.
void LBFGSB::cutAtFirstBound(const Vector& z, const Eigen::Ref<const Vector>& du) {
    const Eigen::Index n = x.size();
    constexpr double kInf = std::numeric_limits<double>::infinity();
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
