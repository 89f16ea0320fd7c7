// The Gauss-Newton part G = J^T D J of the augmented Lagrangian's Hessian
// (see GaussNewtonModel.hpp for the formulas).
#include "GaussNewtonModel.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>

namespace orvo {

GaussNewtonModel::GaussNewtonModel(Eigen::Index n, Eigen::Index m, std::int64_t nnz,
                                   const std::int32_t* rows, const std::int32_t* cols)
    : n_(n), m_(m), given_(nnz), slot_(static_cast<std::size_t>(nnz)), latest_(m, n),
      step_(m, n), sparsePart_(m, n), point_(n), weight_(Vector::Zero(m)),
      lambda_(Vector::Zero(m)), stepWeight_(Vector::Zero(m)), stepLambda_(Vector::Zero(m)),
      diagonal_(Vector::Zero(n)), rowScratch_(m) {
    std::vector<Eigen::Triplet<double>> entries;
    entries.reserve(static_cast<std::size_t>(nnz));
    for (std::int64_t k = 0; k < nnz; ++k) {
        if (rows[k] < 0 || rows[k] >= m || cols[k] < 0 || cols[k] >= n)
            throw std::invalid_argument(
                "the Jacobian's nonzero " + std::to_string(k) + " at (" +
                std::to_string(rows[k]) + ", " + std::to_string(cols[k]) +
                ") lies outside the " + std::to_string(m) + " x " + std::to_string(n) +
                " matrix");
        entries.emplace_back(rows[k], cols[k], 0.0);
    }
    latest_.setFromTriplets(entries.begin(), entries.end());
    latest_.makeCompressed();
    // Storage index of each given nonzero: search its column within its row.
    const auto* outer = latest_.outerIndexPtr();
    const auto* inner = latest_.innerIndexPtr();
    for (std::int64_t k = 0; k < nnz; ++k) {
        const auto* first = inner + outer[rows[k]];
        const auto* last = inner + outer[rows[k] + 1];
        slot_[static_cast<std::size_t>(k)] = std::lower_bound(first, last, cols[k]) - inner;
    }
    step_ = latest_;

    // J' keeps the rows that are not dense (see the header).
    const double mean = m > 0 ? static_cast<double>(latest_.nonZeros()) / m : 0.0;
    const double dense = std::min(kDenseRowFactor * mean,
                                  kDenseRowRoot * std::sqrt(static_cast<double>(n)));
    const Eigen::Index limit = std::max(kMinDenseRow, static_cast<Eigen::Index>(dense));
    std::vector<Eigen::Triplet<double>> kept;
    for (Eigen::Index i = 0; i < m; ++i) {
        if (outer[i + 1] - outer[i] > limit) {
            denseRows_.push_back(i);
            continue;
        }
        for (auto p = outer[i]; p < outer[i + 1]; ++p) {
            kept.emplace_back(i, inner[p], 0.0);
            sparseSource_.push_back(p);
        }
    }
    sparsePart_.setFromTriplets(kept.begin(), kept.end());
    sparsePart_.makeCompressed();
    const auto k = static_cast<Eigen::Index>(denseRows_.size());
    denseA_.setZero(n, k);
    denseW_.setZero(n, k);
    denseScratch_.setZero(k);

    // P's pattern, which is also the estimate's: J'^T J' and the diagonal.
    SparseRows ones = sparsePart_;
    std::fill(ones.valuePtr(), ones.valuePtr() + ones.nonZeros(), 1.0);
    Eigen::SparseMatrix<double> identity(n, n);
    identity.setIdentity();
    assembled_ = Eigen::SparseMatrix<double>(ones.transpose() * ones) + identity;
    assembled_.makeCompressed();
    const auto* pOuter = assembled_.outerIndexPtr();
    const auto* pInner = assembled_.innerIndexPtr();
    auto slotOf = [&](Eigen::Index row, Eigen::Index col) {
        return std::lower_bound(pInner + pOuter[col], pInner + pOuter[col + 1], row) - pInner;
    };
    diagonalSlot_.resize(static_cast<std::size_t>(n));
    for (Eigen::Index j = 0; j < n; ++j) diagonalSlot_[static_cast<std::size_t>(j)] = slotOf(j, j);
    const auto* jOuter = sparsePart_.outerIndexPtr();
    const auto* jInner = sparsePart_.innerIndexPtr();
    for (Eigen::Index i = 0; i < m; ++i)
        for (auto a = jOuter[i]; a < jOuter[i + 1]; ++a)
            for (auto b = jOuter[i]; b < jOuter[i + 1]; ++b)
                productTerms_.push_back({static_cast<std::int32_t>(a), static_cast<std::int32_t>(b),
                                         static_cast<std::int32_t>(slotOf(jInner[a], jInner[b]))});
    productValues_.setZero(assembled_.nonZeros());
    baseValues_.setZero(assembled_.nonZeros());
    factor_.analyzePattern(assembled_);

    auto estimate = std::make_unique<GroupedDifferences>(assembled_);
    if (estimate->groups() * kVariablesPerGroup <= n) {
        estimate_ = std::move(estimate);
        estimateValues_.setZero(assembled_.nonZeros());
    }
}

void GaussNewtonModel::takeValues(const double* x) {
    double* values = latest_.valuePtr();
    std::fill(values, values + latest_.nonZeros(), 0.0);
    for (std::size_t k = 0; k < slot_.size(); ++k)
        values[slot_[k]] += given_[static_cast<Eigen::Index>(k)];
    std::memcpy(point_.data(), x, static_cast<std::size_t>(n_) * sizeof(double));
    hasPoint_ = true;
}

bool GaussNewtonModel::valuesAt(const double* x) const {
    return hasPoint_ &&
           std::memcmp(point_.data(), x, static_cast<std::size_t>(n_) * sizeof(double)) == 0;
}

bool GaussNewtonModel::availableAt(const Vector& x) const { return valuesAt(x.data()); }

void GaussNewtonModel::rowNorms(Vector& out) const {
    out.resize(m_);
    for (Eigen::Index i = 0; i < m_; ++i) {
        double norm = 0.0;
        for (SparseRows::InnerIterator it(latest_, i); it; ++it)
            norm = std::max(norm, std::abs(it.value()));
        out[i] = norm;
    }
}

void GaussNewtonModel::observe(const AugmentedNLP& aug) {
    // The penalty (rho/2) w_i^2 is the quadratic (rho/2) (s_i (c_i - limit)
    // + y_i/rho)^2 where w_i != 0, and flat where the shifted value lies
    // strictly inside its limits.
    const bool scaled = aug.scale.size() != 0;
    for (Eigen::Index i = 0; i < m_; ++i) {
        const bool active = aug.shiftedExcess[i] != 0.0 || aug.cl[i] == aug.cu[i];
        const double s = scaled ? aug.scale[i] : 1.0;
        weight_[i] = active ? aug.rho * s * s : 0.0;
    }
    lambda_ = Eigen::Map<const Vector>(aug.multiplierProduct(), m_);
}

void GaussNewtonModel::beginStep() {
    std::copy(latest_.valuePtr(), latest_.valuePtr() + latest_.nonZeros(), step_.valuePtr());
    stepWeight_ = weight_;
    stepLambda_ = lambda_;
    // A new estimate every kStepsPerEstimate steps; the steps between
    // reuse the last one (the rest changes slowly; G is exact at each).
    if (estimate_ && ++stepsSinceEstimate_ >= kStepsPerEstimate) {
        stepsSinceEstimate_ = 0;
        groupsTaken_ = 0;
        estimate_->begin();
    }
    diagonal_.setZero();
    for (Eigen::Index i = 0; i < m_; ++i) {
        if (stepWeight_[i] == 0.0) continue;
        for (SparseRows::InnerIterator it(step_, i); it; ++it)
            diagonal_[it.col()] += stepWeight_[i] * it.value() * it.value();
    }
}

void GaussNewtonModel::multiply(const Vector& v, Vector& out) const {
    rowScratch_.noalias() = step_ * v;
    rowScratch_.array() *= stepWeight_.array();
    out.noalias() = step_.transpose() * rowScratch_;
}

void GaussNewtonModel::watchRun() {
    watching_ = true;
    indefiniteSteps_ = 0;
}

void GaussNewtonModel::groupDirection(int c, const Vector& freeMask, Vector& v) const {
    estimate_->direction(c, freeMask, v);
}

void GaussNewtonModel::takeGroupDifference(int c, const Vector& difference) {
    estimate_->take(c, difference);
    ++groupsTaken_;
}

namespace {
// The shifts tried with the estimate, after none: kFirstShift times the
// largest diagonal entry, growing by kShiftGrowth (the rest may be
// indefinite away from a minimiser; as the inertia correction of Waechter &
// Biegler 2006, section 3.1, the smallest that works).
constexpr int kShiftTries = 6;
constexpr double kFirstShift = 1e-8;
constexpr double kShiftGrowth = 100.0;
}  // namespace

bool GaussNewtonModel::factorize(const Vector& freeMask, double shift) {
    // J' with rows scaled by sqrt(D) and the held variables' columns zeroed
    // (kept in the pattern, so every factorisation has the same structure).
    const double* values = step_.valuePtr();
    double* target = sparsePart_.valuePtr();
    const auto* column = sparsePart_.innerIndexPtr();
    const auto* outer = sparsePart_.outerIndexPtr();
    for (Eigen::Index i = 0; i < m_; ++i) {
        const double r = std::sqrt(stepWeight_[i]);
        for (auto p = outer[i]; p < outer[i + 1]; ++p)
            target[p] = r * freeMask[column[p]] * values[sparseSource_[static_cast<std::size_t>(p)]];
    }
    productValues_.setZero();
    for (const ProductTerm& t : productTerms_) productValues_[t.slot] += target[t.a] * target[t.b];
    // The dense rows' A (see the header), the same for every shift tried.
    const auto* jColumn = step_.innerIndexPtr();
    const auto* jOuter = step_.outerIndexPtr();
    denseA_.setZero();
    for (std::size_t j = 0; j < denseRows_.size(); ++j) {
        const Eigen::Index i = denseRows_[j];
        const double r = std::sqrt(stepWeight_[i]);
        for (auto p = jOuter[i]; p < jOuter[i + 1]; ++p)
            denseA_(jColumn[p], static_cast<Eigen::Index>(j)) = r * freeMask[jColumn[p]] * values[p];
    }
    if (estimate_ && groupsTaken_ == estimate_->groups()) {
        // Symmetrised afresh for this step's free set (the entries read
        // stay until the next estimate begins).
        estimate_->finish(freeMask, estimateValues_.data());
        baseValues_ = productValues_ + estimateValues_;
        double scale = 0.0;
        for (const Eigen::Index slot : diagonalSlot_)
            scale = std::max(scale, std::abs(baseValues_[slot]));
        if (!(scale > 0.0) || !std::isfinite(scale)) scale = 1.0;
        double delta = 0.0;
        for (int t = 0; t < kShiftTries; ++t) {
            if (factorizeWith(delta, freeMask)) {
                if (watching_) indefiniteSteps_ = t > 0 ? indefiniteSteps_ + 1 : 0;
                return true;
            }
            delta = t == 0 ? kFirstShift * scale : delta * kShiftGrowth;
        }
        if (watching_) ++indefiniteSteps_;
    }
    baseValues_ = productValues_;
    return factorizeWith(shift, freeMask);
}

bool GaussNewtonModel::factorizeWith(double shift, const Vector& freeMask) {
    // The held columns are zeroed, not removed, so the pattern (and with it
    // the ordering and the symbolic factorisation) is that of every step.
    double* values = assembled_.valuePtr();
    std::copy(baseValues_.data(), baseValues_.data() + baseValues_.size(), values);
    for (Eigen::Index j = 0; j < n_; ++j)
        values[diagonalSlot_[static_cast<std::size_t>(j)]] += freeMask[j] != 0.0 ? shift : 1.0;
    factor_.factorize(assembled_);
    if (factor_.info() != Eigen::Success) return false;
    const auto& pivots = factor_.vectorD();
    if (!pivots.allFinite() || (pivots.array() == 0.0).any()) return false;
    const auto negative = (pivots.array() < 0.0).count();
    if (denseRows_.empty()) return negative == 0;

    // The dense rows by the Woodbury identity (see the header).
    denseW_ = factor_.solve(denseA_);
    Eigen::MatrixXd C = denseA_.transpose() * denseW_;
    C.diagonal().array() += 1.0;
    capacitance_.compute(C);
    if (capacitance_.info() != Eigen::Success) return false;
    const auto& d = capacitance_.vectorD();
    return d.allFinite() && (d.array() != 0.0).all() && (d.array() < 0.0).count() == negative;
}

void GaussNewtonModel::solve(Vector& v) const {
    v = factor_.solve(v);
    if (denseRows_.empty()) return;
    denseScratch_.noalias() = denseA_.transpose() * v;
    denseScratch_ = capacitance_.solve(denseScratch_);
    v.noalias() -= denseW_ * denseScratch_;
}

void GaussNewtonModel::structuredChange(Vector& y) const {
    rowScratch_ = lambda_ - stepLambda_;
    y.noalias() -= step_.transpose() * rowScratch_;
}

// With lambda = rho S w, lambda_i changes by D_i (c_i(x + d) - c_i(x)) on a
// row that is active at both points, so D e, e the linearisation error of
// c, is lambda(x + d) - lambda(x) - D J_k d there; rows that change
// activity have no such error and are left out.
bool GaussNewtonModel::correctionGradient(const Vector& d, Vector& out) const {
    rowScratch_.noalias() = step_ * d;
    for (Eigen::Index i = 0; i < m_; ++i) {
        const bool both = stepWeight_[i] != 0.0 && weight_[i] != 0.0;
        rowScratch_[i] =
            both ? (lambda_[i] - stepLambda_[i]) - stepWeight_[i] * rowScratch_[i] : 0.0;
    }
    out.noalias() = -(step_.transpose() * rowScratch_);
    const double size = out.squaredNorm();
    return size > 0.0 && std::isfinite(size);
}

}  // namespace orvo
