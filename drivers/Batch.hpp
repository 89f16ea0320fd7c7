// Many independent problems of the same size, solved side by side by reverse
// communication: every solver (L-BFGS-B, or the augmented Lagrangian method
// when the problems have general constraints) runs until it needs an
// evaluation, and the caller answers all the waiting requests of one kind at
// once, in one call of a vectorised function over the rows that wait.
//
// A round is: answer every request listed, then advance(), which resumes
// every answered solver (in parallel on the pool's threads: the solvers share
// nothing; a problem stays on one thread from start to end) until each waits
// again or has finished, and starts new problems until `window` of them are
// under way.  The window bounds the memory: only
// the solvers under way hold their limited memory, a finished one leaves its
// results in the caller's arrays and is freed.
//
// Each problem gets exactly the iterates, statuses and counts that solve()
// gives it alone (the solvers do not know about each other).  The solvers'
// messages are not written anywhere.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "WorkerPool.hpp"
#include "drivers.hpp"

namespace orvo {

class Batch {
public:
    enum Kind : int { kObjective = 0, kConstraints = 1, kJacobianTranspose = 2 };
    static constexpr int kKinds = 3;

    // The caller's arrays, row-major, one row per problem; they must stay
    // valid (and the outputs writable) while the Batch lives.
    struct Problems {
        int k = 0;              // problems
        int n = 0;              // variables of each
        int m = 0;              // general constraints of each (0: L-BFGS-B)
        const double* x0 = nullptr;  // k x n
        const double* lb = nullptr;  // k x n
        const double* ub = nullptr;  // k x n
        const double* y0 = nullptr;  // k x m, start multipliers
        const double* cl = nullptr;  // k x m
        const double* cu = nullptr;  // k x m
        // Optional: a solve stops (status 6, as when its iteration callback
        // answers true) after an iteration once calls[row] > maxCalls; the
        // caller keeps calls up to date between rounds.
        const std::int64_t* calls = nullptr;  // k
        std::int64_t maxCalls = 0;
    };
    // Written for each problem when it finishes.
    struct Results {
        double* x = nullptr;        // k x n
        double* f = nullptr;        // k
        double* g = nullptr;        // k x n, the objective's gradient at x
        double* pg = nullptr;       // k x n, the projected gradient
        int* status = nullptr;      // k
        int* reason = nullptr;      // k, the StopReason of the solve
        int* iterations = nullptr;  // k, L-BFGS-B iterations (of all inner runs)
        int* evaluations = nullptr; // k, the solver's own evaluation count
        double* y = nullptr;        // k x m, multipliers (m > 0)
        double* complementarity = nullptr;  // k (m > 0)
        int* outer = nullptr;       // k, outer iterations (m > 0)
    };

    // The options of the solvers: `bounded` for problems without general
    // constraints (m = 0), `constrained` otherwise; validate() checks the
    // one that applies (std::invalid_argument, as for a correction count
    // below 1).
    Batch(const Problems& problems, const Results& results, int numCorr,
          const LBFGSBOptions& bounded, const AugmentedLagrangianOptions& constrained,
          int window, int threads);
    ~Batch();
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;

    // Resumes the answered solvers and starts new ones (see the header).
    // Throws std::logic_error if a request listed was not answered.
    void advance();
    // Every problem has finished.
    bool done() const;
    // The problems finished so far.
    int finished() const { return finished_; }

    // The requests of one kind after advance(): their rows (problem
    // indices), in the order the gathers and answers use.  The rows of
    // kConstraints include the augmented Lagrangian problems that wait for
    // f and g at a point whose constraint values they ask for next: both
    // are answered in the same round, which saves a round per evaluation.
    const std::vector<int>& rows(Kind kind) const { return rows_[kind]; }
    // The points of those requests into X (rows(kind).size() x n), and, for
    // kJacobianTranspose, the multipliers v into V (... x m).
    void gatherPoints(Kind kind, double* X) const;
    void gatherMultipliers(double* V) const;
    // The answers, in the order of rows(kind): f (r) and G (r x n) for
    // kObjective, C (r x m) for kConstraints, R = J^T v (r x n) for
    // kJacobianTranspose, answered in that order.  answerConstraints() adds
    // to rows(kJacobianTranspose) the inner evaluations whose f, g and c it
    // completes (they ask for J^T v at the same point next), so that those
    // are answered in the same round too: read the products' rows, points
    // and multipliers after answering the constraints.
    void answerObjective(const double* f, const double* G);
    void answerConstraints(const double* C);
    void answerProducts(const double* R);

private:
    struct Slot;
    void finish(Slot& slot);

    Problems problems_;
    Results results_;
    int numCorr_;
    LBFGSBOptions bounded_;
    AugmentedLagrangianOptions constrained_;
    int window_;
    WorkerPool pool_;
    int next_ = 0;      // the next problem to start
    std::vector<int> ownerLoad_;  // problems under way per thread (scratch)
    int finished_ = 0;
    std::vector<std::unique_ptr<Slot>> active_;
    std::vector<Slot*> waiting_[kKinds];
    std::vector<int> rows_[kKinds];
};

}  // namespace orvo
