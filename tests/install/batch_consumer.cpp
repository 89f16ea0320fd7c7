// orvo::Batch from an installed orvosolver: k bound-constrained problems of
// the same size solved side by side on two worker threads, the caller
// answering each round's requests.  Row r minimises sum_i (x_i - t_r)^2 with
// t_r = r - 2 under x <= 1, so its solution is min(t_r, 1) in every
// component.  Exits with 0 only if every row converged there.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <vector>

#include <orvo/Batch.hpp>
#include <orvo/LBFGSB.hpp>

namespace {

constexpr int kRows = 6;
constexpr int kN = 3;

double target(int row) { return row - 2.0; }

}  // namespace

int main() {
    const double inf = std::numeric_limits<double>::infinity();
    std::vector<double> x0(kRows * kN, 5.0), lb(kRows * kN, -inf), ub(kRows * kN, 1.0);
    orvo::Batch::Problems problems;
    problems.k = kRows;
    problems.n = kN;
    problems.x0 = x0.data();
    problems.lb = lb.data();
    problems.ub = ub.data();

    std::vector<double> x(kRows * kN), f(kRows), g(kRows * kN), pg(kRows * kN);
    std::vector<int> status(kRows, -1), reason(kRows), iterations(kRows), evaluations(kRows);
    orvo::Batch::Results results;
    results.x = x.data();
    results.f = f.data();
    results.g = g.data();
    results.pg = pg.data();
    results.status = status.data();
    results.reason = reason.data();
    results.iterations = iterations.data();
    results.evaluations = evaluations.data();

    orvo::LBFGSBOptions options;
    options.pgtol = 1e-10;
    orvo::Batch batch(problems, results, /*numCorr=*/5, options, {}, /*window=*/4,
                      /*threads=*/2);
    std::vector<double> X, F, G;
    for (batch.advance(); !batch.done(); batch.advance()) {
        const std::vector<int>& rows = batch.rows(orvo::Batch::kObjective);
        X.resize(rows.size() * kN);
        F.assign(rows.size(), 0.0);
        G.resize(rows.size() * kN);
        batch.gatherPoints(orvo::Batch::kObjective, X.data());
        for (std::size_t i = 0; i < rows.size(); ++i) {
            for (int j = 0; j < kN; ++j) {
                const double d = X[i * kN + j] - target(rows[i]);
                F[i] += d * d;
                G[i * kN + j] = 2.0 * d;
            }
        }
        batch.answerObjective(F.data(), G.data());
    }

    bool solved = batch.finished() == kRows;
    for (int r = 0; r < kRows; ++r) {
        const double expected = std::min(target(r), 1.0);
        double error = 0.0;
        for (int j = 0; j < kN; ++j) error = std::fmax(error, std::fabs(x[r * kN + j] - expected));
        std::printf("row %d: status %d, x[0] = %.10g (expected %g), max error %.1e\n", r,
                    status[r], x[r * kN], expected, error);
        solved = solved && status[r] == orvo::kConverged && error < 1e-8;
    }
    std::printf("%s\n", solved ? "solved" : "NOT SOLVED");
    return solved ? 0 : 1;
}
