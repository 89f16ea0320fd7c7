// GroupedDifferences: a sparse symmetric Hessian from gradient differences
// along groups of columns.  On a quadratic the differences are exact, so
// every entry of the pattern must come back, however the groups fall.
#include <gtest/gtest.h>

#include <vector>

#include <Eigen/Dense>
#include <Eigen/SparseCore>

#include "GroupedDifferences.hpp"

namespace orvo {
namespace {

using Vec = Eigen::VectorXd;
using Sparse = Eigen::SparseMatrix<double>;

// An arrow matrix: a band of half-width `band` and, when `arrow`, a last
// variable coupled to every other (the free final time of a control
// problem), with distinct values so that a misread entry shows.
Sparse arrowMatrix(int n, int band, bool arrow) {
    std::vector<Eigen::Triplet<double>> entries;
    for (int i = 0; i < n; ++i) {
        for (int j = std::max(0, i - band); j <= std::min(n - 1, i + band); ++j)
            entries.emplace_back(i, j, i == j ? 10.0 + i : 1.0 / (1.0 + i + j));
    }
    if (arrow) {
        for (int i = 0; i < n - 1 - band; ++i) {
            entries.emplace_back(i, n - 1, 0.5 + 0.01 * i);
            entries.emplace_back(n - 1, i, 0.5 + 0.01 * i);
        }
    }
    Sparse H(n, n);
    H.setFromTriplets(entries.begin(), entries.end());
    H.makeCompressed();
    return H;
}

// The estimate from exact differences H v (a quadratic's gradient), in the
// pattern's storage order, as a matrix.
Sparse estimate(const Sparse& H, const Vec& mask, int* groups = nullptr) {
    GroupedDifferences differences(H);
    differences.begin();
    Vec v(H.cols());
    for (int c = 0; c < differences.groups(); ++c) {
        differences.direction(c, mask, v);
        const Vec difference = H * v;
        differences.take(c, difference);
    }
    if (groups != nullptr) *groups = differences.groups();
    Sparse E = H;
    differences.finish(mask, E.valuePtr());
    return E;
}

struct Shape {
    int n, band;
    bool arrow;
    int maxGroups;  // 2 band + 1 for the band's conflicts, 1 for the arrow
};

class Recovery : public testing::TestWithParam<Shape> {};

TEST_P(Recovery, EveryEntryOfTheQuadraticsHessianComesBackFromFewGroups) {
    const Shape shape = GetParam();
    const Sparse H = arrowMatrix(shape.n, shape.band, shape.arrow);
    int groups = 0;
    const Sparse E = estimate(H, Vec::Ones(shape.n), &groups);
    EXPECT_LE(groups, shape.maxGroups);
    EXPECT_LE((Eigen::MatrixXd(E) - Eigen::MatrixXd(H)).cwiseAbs().maxCoeff(), 1e-14);
}

INSTANTIATE_TEST_SUITE_P(Shapes, Recovery,
                         testing::Values(Shape{200, 1, false, 5}, Shape{200, 2, false, 9},
                                         Shape{400, 1, true, 6}, Shape{400, 3, true, 14}));

TEST(GroupedDifferences, HeldVariablesAreLeftOutAndTheRestIsExact) {
    // Hold every third variable and the arrow's: their directions are not
    // probed and their rows and columns come back zero; the others exact.
    const int n = 300;
    const Sparse H = arrowMatrix(n, 2, true);
    Vec mask = Vec::Ones(n);
    for (int i = 0; i < n; i += 3) mask[i] = 0.0;
    mask[n - 1] = 0.0;
    const Eigen::MatrixXd E(estimate(H, mask));
    const Eigen::MatrixXd expected =
        mask.asDiagonal() * Eigen::MatrixXd(H) * mask.asDiagonal();
    EXPECT_LE((E - expected).cwiseAbs().maxCoeff(), 1e-14);
}

}  // namespace
}  // namespace orvo
