// Grouped gradient differences for a sparse Hessian (see the header for the
// formulas and the treatment of dense columns).
#include "GroupedDifferences.hpp"

#include <algorithm>

namespace orvo {

GroupedDifferences::GroupedDifferences(const Pattern& pattern)
    : pattern_(pattern),
      group_(static_cast<std::size_t>(pattern.cols()), -1),
      dense_(static_cast<std::size_t>(pattern.cols()), 0) {
    pattern_.makeCompressed();
    const Eigen::Index n = pattern_.cols();
    const auto* outer = pattern_.outerIndexPtr();
    const auto* inner = pattern_.innerIndexPtr();
    const Eigen::Index nnz = pattern_.nonZeros();
    read_ = Vector::Zero(nnz);

    const double mean = n > 0 ? static_cast<double>(nnz) / static_cast<double>(n) : 0.0;
    const auto limit = std::max(kMinDenseColumn, static_cast<Eigen::Index>(kDenseColumnFactor * mean));
    for (Eigen::Index k = 0; k < n; ++k) dense_[k] = outer[k + 1] - outer[k] > limit;

    // (k, i)'s storage index for each (i, k): the pattern is symmetric.
    transpose_.resize(static_cast<std::size_t>(nnz));
    for (Eigen::Index k = 0; k < n; ++k) {
        for (auto p = outer[k]; p < outer[k + 1]; ++p) {
            const Eigen::Index i = inner[p];
            const auto* first = inner + outer[i];
            const auto* last = inner + outer[i + 1];
            transpose_[static_cast<std::size_t>(p)] = std::lower_bound(first, last, k) - inner;
        }
    }

    // Greedy colouring: column k takes the smallest group that no column
    // sharing a sparse row with it holds (forbidden[c] == k marks group c
    // as taken for k).
    std::vector<Eigen::Index> forbidden;
    for (Eigen::Index k = 0; k < n; ++k) {
        if (dense_[k]) continue;
        for (auto p = outer[k]; p < outer[k + 1]; ++p) {
            const Eigen::Index i = inner[p];
            if (dense_[i]) continue;
            for (auto q = outer[i]; q < outer[i + 1]; ++q) {
                const Eigen::Index j = inner[q];
                if (j != k && !dense_[j] && group_[j] >= 0) forbidden[group_[j]] = k;
            }
        }
        std::size_t c = 0;
        while (c < forbidden.size() && forbidden[c] == k) ++c;
        if (c == forbidden.size()) forbidden.push_back(-1);
        group_[k] = static_cast<int>(c);
    }
    groups_ = static_cast<int>(forbidden.size());
    for (Eigen::Index k = 0; k < n; ++k)
        if (dense_[k]) group_[k] = groups_++;
    members_.assign(static_cast<std::size_t>(groups_), {});
    for (Eigen::Index k = 0; k < n; ++k) members_[group_[k]].push_back(k);
}

void GroupedDifferences::direction(int c, const Vector& mask, Vector& v) const {
    v.setZero();
    for (const Eigen::Index k : members_[c])
        if (mask[k] != 0.0) v[k] = 1.0;
}

void GroupedDifferences::begin() { read_.setZero(); }

void GroupedDifferences::take(int c, const Vector& difference) {
    const auto* outer = pattern_.outerIndexPtr();
    const auto* inner = pattern_.innerIndexPtr();
    for (const Eigen::Index k : members_[c]) {
        for (auto p = outer[k]; p < outer[k + 1]; ++p) {
            const Eigen::Index i = inner[p];
            if (dense_[k]) {
                // Column k alone moved: its whole column, and row k by symmetry.
                read_[p] = difference[i];
                if (!dense_[i]) read_[transpose_[static_cast<std::size_t>(p)]] = difference[i];
            } else if (!dense_[i]) {
                read_[p] = difference[i];
            }
        }
    }
}

void GroupedDifferences::finish(const Vector& mask, double* values) const {
    const auto* outer = pattern_.outerIndexPtr();
    const auto* inner = pattern_.innerIndexPtr();
    for (Eigen::Index k = 0; k < pattern_.cols(); ++k) {
        for (auto p = outer[k]; p < outer[k + 1]; ++p) {
            const Eigen::Index i = inner[p];
            values[p] = mask[i] != 0.0 && mask[k] != 0.0
                             ? 0.5 * (read_[p] + read_[transpose_[static_cast<std::size_t>(p)]])
                             : 0.0;
        }
    }
}

}  // namespace orvo
