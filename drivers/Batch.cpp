#include "Batch.hpp"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "AugmentedLagrangian.hpp"
#include "LBFGSB.hpp"
#include "OrvoNLP.hpp"

namespace orvo {

namespace {

// One problem of the batch as the solvers see it: its rows of the caller's
// arrays.  The batch evaluates by reverse communication, so the evaluation
// operations are never called; reaching one is a fault of the driver.
class RowProblem : public OrvoNLP {
public:
    RowProblem(const Batch::Problems& p, int row) : p_(p), row_(row) {}

    bool getInfo(std::int64_t& n, std::int64_t& m) override {
        n = p_.n;
        m = p_.m;
        return true;
    }
    bool getBounds(double* lb, double* ub) override {
        copyRow(p_.lb, p_.n, lb);
        copyRow(p_.ub, p_.n, ub);
        return true;
    }
    bool getConstraintBounds(double* cl, double* cu) override {
        copyRow(p_.cl, p_.m, cl);
        copyRow(p_.cu, p_.m, cu);
        return true;
    }
    bool getStartingPoint(double* x) override {
        copyRow(p_.x0, p_.n, x);
        return true;
    }
    bool getStartingMultipliers(double* y) override {
        if (p_.y0 == nullptr) return false;
        copyRow(p_.y0, p_.m, y);
        return true;
    }
    // The evaluation limit, where minimize's front end checks its own.
    bool iterationCallback(const double*) override {
        return p_.calls != nullptr && p_.calls[row_] > p_.maxCalls;
    }
    bool objectiveAndGradient(const double*, double&, double*) override { return unreachable(); }
    bool constraintValues(const double*, double*) override { return unreachable(); }
    bool jacobianTransposeProduct(const double*, const double*, double*) override {
        return unreachable();
    }

private:
    void copyRow(const double* from, int width, double* to) const {
        const double* row = from + static_cast<std::ptrdiff_t>(row_) * width;
        std::copy(row, row + width, to);
    }
    static bool unreachable() {
        throw std::logic_error("Batch: a solver evaluated its problem directly");
    }

    const Batch::Problems& p_;
    int row_;
};

constexpr int kFinished = -1;

}  // namespace

struct Batch::Slot {
    explicit Slot(int row_) : row(row_) {}

    // The problem and its solver, made by the thread that owns the slot.
    void make(const Problems& p, int numCorr, const LBFGSBOptions& bounded,
              const AugmentedLagrangianOptions& constrained) {
        problem = std::make_unique<RowProblem>(p, row);
        if (p.m > 0) {
            al = std::make_unique<AugmentedLagrangian>(problem.get(), numCorr, false);
            al->output = OutputSink();
            static_cast<AugmentedLagrangianOptions&>(*al) = constrained;  // checked once
        } else {
            lbfgsb = std::make_unique<LBFGSB>(problem.get(), numCorr, false);
            lbfgsb->output = OutputSink();
            static_cast<LBFGSBOptions&>(*lbfgsb) = bounded;
        }
        made = true;
    }

    // begin() the first time, resume() after an answer; sets need.
    void step() {
        if (lbfgsb) {
            const LBFGSB::Step s = started ? lbfgsb->resume() : lbfgsb->begin();
            need = s == LBFGSB::Step::kEvaluate ? kObjective : kFinished;
        } else {
            using Need = AugmentedLagrangian::Need;
            Need s = started ? al->resume() : al->begin();
            // The constraints answered with the objective (prefetch) are
            // those asked for now, at the same point: no round for them.
            if (s == Need::kConstraints && prefetched) {
                std::copy(prefetch.begin(), prefetch.end(), al->requestedConstraints());
                s = al->resume();
            }
            prefetched = false;
            need = s == Need::kObjective           ? kObjective
                   : s == Need::kConstraints       ? kConstraints
                   : s == Need::kJacobianTranspose ? kJacobianTranspose
                                                   : kFinished;
        }
        started = true;
        std::fill(std::begin(answered), std::end(answered), false);
    }

    // Waits for f and g, and the constraints at the same point come next:
    // the batch asks for both in the same round.
    bool prefetches() const { return need == kObjective && al && al->constraintsFollow(); }

    const double* point() const {
        return lbfgsb ? lbfgsb->requestedPoint() : al->requestedPoint();
    }

    int row;
    int owner = 0;
    bool made = false;
    std::unique_ptr<RowProblem> problem;
    std::unique_ptr<LBFGSB> lbfgsb;
    std::unique_ptr<AugmentedLagrangian> al;
    int need = kFinished;
    bool started = false;
    bool answered[kKinds] = {false, false, false};
    std::vector<double> prefetch;  // c at the point of an open kObjective
    bool prefetched = false;
};

Batch::Batch(const Problems& problems, const Results& results, int numCorr,
             const LBFGSBOptions& bounded, const AugmentedLagrangianOptions& constrained,
             int window, int threads)
    : problems_(problems),
      results_(results),
      numCorr_(numCorr),
      bounded_(bounded),
      constrained_(constrained),
      window_(std::max(1, window)),
      pool_(threads) {
    if (problems_.k < 0 || problems_.n < 0 || problems_.m < 0)
        throw std::invalid_argument("Batch: negative problem sizes");
    // Checked once here rather than by every problem's solver.
    if (problems_.m > 0)
        constrained_.validate();
    else
        bounded_.validate();
}

Batch::~Batch() = default;

bool Batch::done() const { return finished_ == problems_.k; }

void Batch::finish(Slot& slot) {
    const std::ptrdiff_t row = slot.row, n = problems_.n, m = problems_.m;
    const auto copy = [](const Eigen::VectorXd& v, double* to) {
        std::copy(v.data(), v.data() + v.size(), to);
    };
    // What both solvers have, under the same names.
    const auto common = [&](const auto& s, std::size_t iterations, std::size_t evaluations) {
        results_.status[row] = s.status();
        results_.reason[row] = static_cast<int>(s.stopReason);
        results_.f[row] = s.f;
        copy(s.x, results_.x + row * n);
        copy(s.g, results_.g + row * n);
        copy(s.pg, results_.pg + row * n);
        results_.iterations[row] = static_cast<int>(iterations);
        results_.evaluations[row] = static_cast<int>(evaluations);
    };
    if (slot.lbfgsb) {
        common(*slot.lbfgsb, slot.lbfgsb->iter, slot.lbfgsb->nfev);
    } else {
        const AugmentedLagrangian& s = *slot.al;
        common(s, s.totalIter, s.totalNfev);
        copy(s.y, results_.y + row * m);
        results_.complementarity[row] = s.complementarity;
        results_.outer[row] = static_cast<int>(s.outerIter);
    }
    // The memory of a finished solve goes at once.
    slot.lbfgsb.reset();
    slot.al.reset();
    slot.problem.reset();
}

void Batch::advance() {
    for (int kind = 0; kind < kKinds; ++kind)
        for (const Slot* slot : waiting_[kind])
            if (!slot->answered[kind])
                throw std::logic_error("Batch::advance: problem " + std::to_string(slot->row) +
                                       " has an unanswered request");

    // Start problems until the window is full.  Each problem stays with one
    // thread from its start to its end (owner), so that the memory its
    // solver allocates as its limited memory fills is allocated and freed
    // by the same thread: the allocator's per-thread arenas then never
    // contend.  A new problem goes to the thread with the fewest under way,
    // so that the threads keep equal shares as problems finish unevenly.
    const int threads = pool_.size();
    if (static_cast<int>(active_.size()) < window_ && next_ < problems_.k) {
        std::vector<int>& load = ownerLoad_;
        load.assign(static_cast<std::size_t>(threads), 0);
        for (const auto& slot : active_) ++load[static_cast<std::size_t>(slot->owner)];
        while (static_cast<int>(active_.size()) < window_ && next_ < problems_.k) {
            const auto least = std::min_element(load.begin(), load.end());
            active_.push_back(std::make_unique<Slot>(next_++));
            active_.back()->owner = static_cast<int>(least - load.begin());
            ++*least;
        }
    }

    pool_.runOnEach([this](int thread) {
        for (const auto& slotPtr : active_) {
            Slot& slot = *slotPtr;
            if (slot.owner != thread) continue;
            if (!slot.made) slot.make(problems_, numCorr_, bounded_, constrained_);
            slot.step();
            if (slot.need == kFinished) finish(slot);
        }
    });

    const auto end = std::remove_if(active_.begin(), active_.end(),
                                    [](const auto& slot) { return slot->need == kFinished; });
    finished_ += static_cast<int>(active_.end() - end);
    active_.erase(end, active_.end());

    for (int kind = 0; kind < kKinds; ++kind) {
        waiting_[kind].clear();
        rows_[kind].clear();
    }
    for (const auto& slot : active_) {
        waiting_[slot->need].push_back(slot.get());
        rows_[slot->need].push_back(slot->row);
        if (slot->prefetches()) {
            waiting_[kConstraints].push_back(slot.get());
            rows_[kConstraints].push_back(slot->row);
        }
    }
}

void Batch::gatherPoints(Kind kind, double* X) const {
    const std::ptrdiff_t n = problems_.n;
    for (std::size_t i = 0; i < waiting_[kind].size(); ++i) {
        const double* point = waiting_[kind][i]->point();
        std::copy(point, point + n, X + static_cast<std::ptrdiff_t>(i) * n);
    }
}

void Batch::gatherMultipliers(double* V) const {
    const std::ptrdiff_t m = problems_.m;
    const auto& waiting = waiting_[kJacobianTranspose];
    for (std::size_t i = 0; i < waiting.size(); ++i) {
        const double* v = waiting[i]->al->requestedMultipliers();
        std::copy(v, v + m, V + static_cast<std::ptrdiff_t>(i) * m);
    }
}

void Batch::answerObjective(const double* f, const double* G) {
    const std::ptrdiff_t n = problems_.n;
    const auto& waiting = waiting_[kObjective];
    for (std::size_t i = 0; i < waiting.size(); ++i) {
        Slot& slot = *waiting[i];
        const double* g = G + static_cast<std::ptrdiff_t>(i) * n;
        if (slot.lbfgsb) {
            slot.lbfgsb->requestedValue() = f[i];
            std::copy(g, g + n, slot.lbfgsb->requestedGradient());
        } else {
            slot.al->requestedValue() = f[i];
            std::copy(g, g + n, slot.al->requestedGradient());
        }
        slot.answered[kObjective] = true;
    }
}

void Batch::answerConstraints(const double* C) {
    const std::ptrdiff_t m = problems_.m;
    const auto& waiting = waiting_[kConstraints];
    for (std::size_t i = 0; i < waiting.size(); ++i) {
        Slot& slot = *waiting[i];
        const double* c = C + static_cast<std::ptrdiff_t>(i) * m;
        if (slot.need == kConstraints) {
            std::copy(c, c + m, slot.al->requestedConstraints());
        } else {
            slot.prefetch.assign(c, c + m);
            slot.prefetched = true;
        }
        slot.answered[kConstraints] = true;
    }
    // An inner evaluation whose f, g and c are now all answered asks for
    // J^T v at the same point next, after O(n + m) arithmetic: take that
    // step here and list the product in this round, which saves the round
    // it would otherwise wait for.  The arithmetic is the same, only the
    // thread differs.
    for (Slot* slot : waiting) {
        if (slot->need != kObjective || !slot->prefetched || !slot->answered[kObjective] ||
            !slot->al->productFollows())
            continue;
        slot->step();
        if (slot->need != kJacobianTranspose)
            throw std::logic_error("Batch: an inner evaluation did not ask for J^T v next");
        slot->answered[kObjective] = true;
        slot->answered[kConstraints] = true;
        waiting_[kJacobianTranspose].push_back(slot);
        rows_[kJacobianTranspose].push_back(slot->row);
    }
}

void Batch::answerProducts(const double* R) {
    const std::ptrdiff_t n = problems_.n;
    const auto& waiting = waiting_[kJacobianTranspose];
    for (std::size_t i = 0; i < waiting.size(); ++i) {
        const double* r = R + static_cast<std::ptrdiff_t>(i) * n;
        std::copy(r, r + n, waiting[i]->al->requestedProduct());
        waiting[i]->answered[kJacobianTranspose] = true;
    }
}

}  // namespace orvo
