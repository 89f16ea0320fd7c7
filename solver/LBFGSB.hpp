// L-BFGS-B: limited-memory quasi-Newton minimisation under simple bounds
// lb <= x <= ub (Byrd, Lu, Nocedal & Zhu 1995, "A limited memory algorithm for
// bound constrained optimization", SIAM J. Sci. Comput. 16(5)).
//
// The quasi-Newton matrix is held in the compact form of Byrd, Nocedal &
// Schnabel (1994):
//
//     B = theta * I - W * M * W^T,    W = [S Y]  (n x 2col, storage order).
//
// Each iteration
//   1. follows the projected steepest-descent path to the generalized Cauchy
//      point z                                        (CauchyPoint.cpp)
//   2. updates the free-variable products and factorises the reduced matrix
//      K = KLower * KSign * KLower^T                  (ReducedSystem.cpp)
//   3. minimises the model over the free variables from z, giving xbar
//                                                     (SubspaceMinimization.cpp)
//   4. searches along d = xbar - x                    (LineSearch.cpp, StepSearch.cpp)
//   5. stores the new correction pair (s, y)          (LimitedMemory.cpp)
//
// With denseModel and few variables, steps 1-3 take B as a dense n x n
// matrix instead (DenseModel.cpp).
//
// The phases are methods without arguments that read and write the fields
// below; each phase's file says which fields it touches.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <Eigen/Dense>

#include "CurvatureModel.hpp"
#include "LBFGSBOptions.hpp"
#include "OrvoNLP.hpp"
#include "Output.hpp"
#include "ReservedStorage.hpp"
#include "Status.hpp"
#include "StepSearch.hpp"

namespace orvo {

// A vector contains INF or NaN when it is non-empty and the sum of its
// entries is not finite (so entries whose sum overflows count too).
bool hasNonFinite(const Eigen::Ref<const Eigen::VectorXd>& v);
// A scalar is non-finite unless strictly between -inf and +inf.
bool isNonFinite(double value);

// The options (pgtol, maxiter, tolFun, verbose and the later ones) are the
// fields of LBFGSBOptions, which the solver derives from: they start as
// LBFGSBOptions::reference(), verbose from the constructor.
class LBFGSB : public LBFGSBOptions {
public:
    using Vector = Eigen::VectorXd;
    using Matrix = Eigen::MatrixXd;

    // Reads n, the bounds and the starting point from the problem.  `m` is
    // the number of correction pairs kept and must be at least 1: a value
    // below 1 throws std::invalid_argument, since the ring of pairs has no
    // meaning without a slot.
    LBFGSB(OrvoNLP* problem, std::int64_t m, bool verbose);

    // Sets the option of LBFGSBOptions::table() whose key matches name
    // case-insensitively ("pgtol", "maxiter", "factr", "verbose", "ftol",
    // "maxls", ...).  Returns false, changing nothing, for any other name;
    // throws std::invalid_argument for a value outside a checked option's
    // type or range (the original four are applied unchecked).
    bool setOption(std::string name, double value);
    // All options at once (checked by validate(); throws
    // std::invalid_argument for a value out of range).
    void setOptions(const LBFGSBOptions& options);
    const LBFGSBOptions& options() const { return *this; }

    // Runs a whole solve, evaluating the problem whenever the solver needs
    // f and g: begin(), then resume() after each evaluation.
    SolverStatus solve();

    // --- The same solve by reverse communication (ask/tell) ---------------
    // begin() starts a solve and resume() continues it after an evaluation.
    // Each returns kEvaluate when the solver needs f and g at
    // requestedPoint(): the caller writes f(x) to requestedValue() and the
    // n entries of g(x) to requestedGradient(), then calls resume().  On
    // kFinished, status() holds the result.  Everything else the solve
    // touches (the phases, the fields, the messages, the iteration callback
    // of the problem) is exactly as in solve(), which is this loop; the
    // whole state lives in the object, so many solvers can be driven side by
    // side by one caller.
    enum class Step { kEvaluate, kFinished };
    Step begin();
    Step resume();
    const double* requestedPoint() const { return request_.x; }
    double& requestedValue() { return *request_.f; }
    double* requestedGradient() { return request_.g; }
    SolverStatus status() const { return status_; }
    // Whether x is the point of the last evaluation handed in (so that f
    // and g are the values there): true after the start and after each
    // accepted step, false after a failed line search (x is then the
    // previous iterate) and after setX().
    bool atLastEvaluation() const { return lastAsked_ != nullptr && lastAsked_ == x.data(); }

    // Phases of one iteration, called by solve().
    void cauchyPoint();
    // What the main loop does instead of cauchyPoint() once no finite bound
    // is left to meet (after the first iteration): the Cauchy point is x
    // itself (z is not written; the phases read x), c = 0, the free set
    // stays, and p = W^T d for d = -g, which the subspace phase needs.
    void skipCauchyPoint();
    void reducedSystem();
    void factorizeK();
    void subspaceMinimization();
    int lineSearch(const Eigen::Ref<const Vector>& d, std::size_t iter, double& stp);
    // The line search by reverse communication: both return kSearching while
    // they need f and g at xNew (into fNew and gNew), else lineSearch's
    // result.  d must stay valid until the search ends.
    static constexpr int kSearching = -1;
    int lineSearchBegin(const Eigen::Ref<const Vector>& d, std::size_t iter, double& stp);
    int lineSearchResume(double& stp);
    // Stores the pair (s, y).  With formPathProduct (the main loop's call,
    // after which x and g stay as they are until the next Cauchy phase) the
    // same pass over S and Y also forms p = W^T d for that phase's
    // steepest-descent direction d, so the Cauchy phase reads no row of S
    // and Y before its walk.
    void update(bool formPathProduct = false);

    // The Cauchy point and the subspace step from the dense B (with
    // denseModel): formDenseModel() builds B from the pairs, the two
    // phases read it.  denseSubspaceMinimization() returns false, writing
    // nothing, when the reduced matrix does not factorise; the iteration
    // then takes the compact phases, as after formDenseModel() returning
    // false (rounding left a pair without positive curvature under B).
    bool formDenseModel();
    void denseCauchyPoint();
    bool denseSubspaceMinimization();
    // The compact phases of an iteration that the dense model could not
    // take: the free-variable products, which dense iterations leave
    // behind, are formed afresh for the current free set first.
    void compactFallback();
    // S^T F S, S^T F Y and Y^T F Y for F = freeMaskOld, from S and Y.
    void formFreeProducts();
    // Set by update() under the dense model, which stores SY and SS only;
    // the compact phases form the free-variable products afresh first.
    bool freeProductsStale_ = false;
    // B as formDenseModel() last formed it (n x n; empty before).
    const Matrix& denseMatrix() const { return dense_.B; }

    // out = M v for a vector v of 2 col entries in storage order (out must
    // not be v).  The phases apply the middle matrix only this way.
    void applyMiddle(const Eigen::Ref<const Vector>& v, ReservedVector& out);
    // Writes M densely (2 col x 2 col, storage order) from the current
    // memory, for callers that want the matrix itself; the iteration never
    // needs it.
    void formMiddleMatrix();

    // The truncated-Newton step when a curvature model knows G at x
    // (StructuredStep.cpp), by reverse communication: structuredBegin()
    // and structuredTakeProbe() (after the gradient at the probe) return
    // true while they need the gradient at the next probe; once they
    // return false, structuredIteration_ says whether xbar holds the step.
    bool structuredBegin();
    bool structuredTakeProbe();
    // Whether the evaluation asked for is a probe of the step (a gradient
    // difference), not a point of the line search.
    bool probing() const { return phase_ == Phase::kProbe; }
    // out = B_r v through the compact form (theta I - W M W^T).
    void applyLimitedMemoryPart(const Vector& v, Vector& out);
    // Powell's damping of the structured pair (s, y): the rest of the
    // curvature may be indefinite (the Hessian of f + lambda^T c need not be
    // positive anywhere), so y becomes phi y + (1 - phi) B_r s with the phi
    // that keeps s^T y >= 0.2 s^T B_r s, and B_r stays positive definite.
    void dampPair();

    // Empties the limited memory; x, f and g are untouched.
    void refresh();
    // The stored correction pairs, oldest first: column a of Sc and Yc is
    // the a-th oldest (s, y).  Together with theta they define the
    // limited-memory inverse Hessian that a caller may apply afterwards.
    void correctionPairs(Matrix& Sc, Matrix& Yc) const;
    // refresh(), f = +inf, nfev = 0: a fresh start from the current x.
    void reset();
    void setX(const double* values);

    // --- Fields, in the notation of the algorithm -------------------------
    OrvoNLP* problem;
    double f;
    Vector x;
    Vector lb;
    Vector ub;
    Vector g;
    std::size_t iter = 0;
    std::size_t nfev = 0;
    // Set by solve(): which test or limit ended it (kIterationLimit or
    // kLineSearchFailed with kNotConverged, kProjectedGradient or
    // kRelativeReduction with kConverged; kNoLimit otherwise).
    StopReason stopReason = StopReason::kNoLimit;
    // Receives every message of the solve, the line search's and the step
    // search's included (see Output.hpp).
    OutputSink output = defaultOutput();
    // acceptWarnings takes at most this many warnings of searches in a row.
    static constexpr int kMaxAcceptedWarnings = 5;
    // Set by an owner that starts a solve with the memory of an earlier one
    // (the augmented Lagrangian's keepMemory): the first iteration then
    // tries the unit quasi-Newton step instead of a steepest-descent step
    // scaled to unit length.  Without stored pairs it changes nothing.
    bool warmStart = false;
    // A known part G of the Hessian (not owned; null for none, the plain
    // method).  While it is set, each iteration at which G is known at x
    // takes the truncated-Newton step (StructuredStep.cpp), and the
    // correction pairs hold only the rest of the curvature: y becomes
    // curvature->structuredChange(y), damped, before it is stored, and an
    // iteration that could not take the structured step stores no pair.
    CurvatureModel* curvature = nullptr;
    // denseModel's largest n (with n <= 2 m too).  Per evaluation in a C++
    // loop over 2000 boxed Rosenbrock problems: n = 2, 10, 20 at m = 10
    // take 0.83, 2.3, 5.5 us instead of 3.4, 4.8, 7.4; at n = 24 (m = 10)
    // or 40 (m = 20) the compact form is faster.  (Without finite bounds the
    // compact step has a closed form and no Cauchy phase, which a dense
    // factorisation does not beat.)
    static constexpr std::int64_t kDenseModelMaxVariables = 32;
    std::int64_t m;
    std::int64_t head = 0;
    Vector s;
    Vector y;
    ReservedMatrix S;
    ReservedMatrix Y;
    double theta = 1.0;
    ReservedMatrix SY;
    ReservedMatrix SS;
    ReservedMatrix M;
    ReservedMatrix perm;
    ReservedMatrix K;
    ReservedMatrix KLower;
    ReservedMatrix KSign;
    ReservedMatrix SYfree;
    ReservedMatrix SSfree;
    ReservedMatrix YYfree;
    Vector z;  // the Cauchy point; not written in iterations that skip it
    Vector freeMask;
    Vector freeMaskOld;
    ReservedVector c;
    Vector xbar;
    Vector pg;
    double fNew;
    Vector xNew;
    Vector gNew;
    bool constrained = false;
    bool boxed = true;

    std::int64_t numVariables() const { return x.size(); }
    std::int64_t numPairs() const { return S.cols(); }

private:
    // perm as an index list: order[a] is the storage column of the a-th
    // oldest pair.  The phases reorder with it instead of multiplying by the
    // dense perm (an exact copy instead of col^3 multiply-adds with zeros);
    // update() and refresh() keep it in step with perm.
    std::vector<Eigen::Index> order;

    // factorizeK's blocks, kept between iterations so that their storage
    // (m x m at most) is allocated once; the Cholesky factors are formed in
    // place in KLower.
    ReservedMatrix factorL2;
    ReservedMatrix factorC;

    // The middle matrix through the Cholesky factor of its Schur complement
    // (LimitedMemory.cpp), and the scratch it and update() use, kept between
    // iterations so that an update allocates nothing once the memory is full.
    void factorMiddle();
    // Whether the factorisation is older than the pairs; applyMiddle() and
    // formMiddleMatrix() factorise first when it is.
    bool middleStale_ = true;
    struct MiddleScratch {
        ReservedMatrix T;  // holds T's Cholesky factor once factorised
        ReservedMatrix LDinv, StR, YtR;
        ReservedVector rhs;
        Eigen::FullPivLU<Matrix> lu;  // when T does not factorise
        bool usesLU = false;
    } middle_;
    // Short vectors (2 col values at most) of the phases, kept between
    // iterations in storage reserved for the full memory.
    struct SmallScratch {
        ReservedVector p, w, Mtw, r, u, Ytrg, StrgTheta;
        ReservedVector rowS, rowY, rowSw, rowYw;  // reducedSystem's rows of S and Y
        ReservedVector a;                          // the subspace phase's closed-form
        ReservedMatrix R, YYc;                     // solve when every variable is free
    } small_;
    // Reserve the matrices and vectors over the pairs for m of them: those
    // of the limited memory at construction, the compact phases' scratch
    // before their first iteration.
    void reserveMemory();
    void reserveCompactScratch();
    bool compactReserved_ = false;
    // The reservations stop at this many pairs, and at this many entries for
    // S and Y (see reserveMemory()).
    static constexpr Eigen::Index kReservedPairs = 64;
    static constexpr Eigen::Index kReservedEntries = Eigen::Index{1} << 16;

    // The dense model and its scratch (denseModel), sized on first use:
    // B (n x n, both triangles), the scaled products u_a = B_{a-1} s_a and
    // pairs' y (U, V) with the weights u_a^T s_a (with n <= col, U's first
    // column holds the one u of the recursion on B), B d and B (z - x) along the
    // Cauchy path, the reduced matrix B_FF factorised in place, the free
    // variables' indices.
    struct DenseModel {
        Matrix B, BFF, U, V;
        Vector uS, Bd, Bdz, rhs;
        std::vector<Eigen::Index> freeIndex;
    } dense_;
    bool usesDenseModel() const {
        return denseModel && constrained &&
               x.size() <= std::min<std::int64_t>(2 * m, kDenseModelMaxVariables);
    }
    // Writes xbar from the subspace step du at z when P(z + du) does not
    // descend (shared by both forms of the subspace phase).
    void cutAtFirstBound(const Vector& z, const Eigen::Ref<const Vector>& du);

    // Accepts the line search's trial point (s, y, x, g, f, pg) and returns
    // the relative reduction (f_old - f_new) / (|f_new| + 1).
    double acceptStep();
    // Set by the main loop when it skips the Cauchy phase (no finite
    // bounds, after the first iteration): the Cauchy point is then x itself,
    // which the subspace phase reads in place of z, and reducedSystem()
    // need not compare the free sets.
    bool cauchySkipped_ = false;
    // p = W^T d (small_.p) for the next Cauchy phase, formed by update()'s
    // pass over S and Y; cleared once a Cauchy phase has used it.
    bool pathProductReady_ = false;
    // Every variable free at the Cauchy point (F = I), as the Cauchy phase
    // found it; then K needs no factorisation (see the subspace phase).
    bool allFree_ = false;
    // The Cauchy phase's result for the subspace phase: the step along the
    // path t* (z = x + t* d on the variables that stay free) and, in small_.p,
    // p = W^T d for the path's final direction d = -F g.
    double cauchyStep_ = 0.0;
    // Breakpoint of variable i on the path x - t g: the t at which it meets
    // the bound it moves towards (+inf for an infinite bound or g_i = 0, 0
    // when it is at that bound already).  One definition, so update() and
    // the Cauchy phase classify every variable alike.
    static double breakpointOf(double xi, double gi, double lbi, double ubi) {
        if (gi < 0.0) return (xi - ubi) / gi;
        if (gi > 0.0) return (xi - lbi) / gi;
        return std::numeric_limits<double>::infinity();
    }
    void computeProjectedGradient();

    // The parts of solve() between evaluations.  afterStart() continues from
    // the evaluation at the start point; iterate() runs iterations from the
    // result of a finished line search (or kNoSearch, the start of an
    // iteration) until an evaluation is needed or the solve ends.
    static constexpr int kNoSearch = -2;
    Step afterStart();
    Step iterate(int search);
    Step ask(double* point, double* value, double* gradient);
    Step askProbe();
    Step finish(SolverStatus status);
    void reportStop(const char* reason) const;
    bool stopsAtLimitOrCallback();
    void trialPoint(double stp);
    int lineSearchTrial(double& stp);
    int trialLimitReached() const;

    // Where the solve stands between evaluations.
    enum class Phase { kIdle, kStart, kLineSearch, kProbe };
    Phase phase_ = Phase::kIdle;
    SolverStatus status_ = kConverged;
    double stp_ = 0.0;  // the line search's step
    struct Request {
        const double* x = nullptr;
        double* f = nullptr;
        double* g = nullptr;
    } request_;
    // The storage of the last point asked for.  acceptStep() swaps the
    // trial point's storage into x, so x.data() is this pointer exactly
    // when x is the last evaluated point.
    const double* lastAsked_ = nullptr;
    // The state of the current line search between its evaluations.
    struct LineSearchState {
        const double* direction = nullptr;  // d, n values
        double stpmx = 0.0;
        int trials = 0;
        int zoom = -1;  // halvings made while zooming back; -1 when not zooming
        int task = 0;
        StepSearchState step;
    } search_;
    // The structured step's n-vectors (sized on first use) and whether the
    // current iteration took it.
    struct StructuredScratch {
        Vector r, z, p, q, d, t, probe, gProbe;
        double fProbe = 0.0, h = 0.0, rz = 0.0, target = 0.0;
        // Steihaug's radius of the conjugate-gradient step (in the
        // preconditioner's norm), from the steps the line search took; +inf
        // at the start of a solve.
        double radius = 0.0;
        // ||d||_M^2, d^T M p, ||p||_M^2 of the preconditioner's norm, by the
        // recurrences of Gould, Lucidi, Roma & Toint (1999).
        double dMd = 0.0, dMp = 0.0, pMp = 0.0;
        int steps = 0;
        int group = 0, groups = 0;  // the estimate's groups: taken, in all
        bool factored = false;
        bool corrected = false;  // the step's second-order correction was tried
    } structured_;
    bool structuredContinue();
    bool structuredNextGroup();
    bool structuredStartConjugate();
    // probe = x + h v (or x - h v where that leaves the box), h from
    // kProbeStep; false for a v of zero or non-finite length.
    bool structuredSetProbe(const Vector& v);
    void structuredFinish();
    void structuredPrecondition(Vector& v);
    // Moves the step d + tau p (tau >= 0) to the radius and ends the
    // conjugate gradients there.
    void structuredToRadius();
    void structuredAdaptRadius();
    // Whether the line search's first trial point fails the
    // sufficient-decrease test (LineSearch.cpp).
    bool firstTrialRejected() const;
    // The second-order correction of a structured step whose full step was
    // so rejected: true when xbar and the direction now hold the corrected
    // step.
    bool structuredCorrect();
    // iterate()'s argument once a structured step has written xbar.
    static constexpr int kDirectionReady = -3;
    bool structuredIteration_ = false;
    // Set after a structured step's line search failed: the iteration is
    // taken again from the plain model.
    bool structuredBlocked_ = false;
    // Line searches in a row that ended in an accepted warning.
    int acceptedWarnings_ = 0;
    // Whether acceptWarnings takes the trial point of a search that ended
    // in a warning at step stp.
    bool acceptsWarning(double stp) const;

    // At large n an iteration is bound by the passes it makes over S, Y and
    // the n-vectors.  Products that read the same rows are therefore formed
    // together over blocks of kRowBlock rows: the block of S and Y (2 m
    // kRowBlock doubles, 160 KiB at m = 10) is read from memory once and
    // stays in cache for the second product.
    static constexpr Eigen::Index kRowBlock = 1024;

    // Scratch storage sized once at construction, so that no n-sized
    // temporary is allocated inside the iteration loop.  The two n-vectors
    // are the columns of one n x 2 matrix, used by the phases one after
    // another; what lives only within one block of rows (update()'s
    // right-hand sides, the subspace phase's product W u) goes to `block`.
    struct Workspace {
        enum Column { kDirection = 0, kPath = 1 };
        Matrix scratch;  // n x 2
        Matrix block;    // min(n, kRowBlock) x 5
        // The Cauchy path's breakpoints, only while a Cauchy step passes
        // them: storage grows on first use and is then kept.
        std::vector<std::pair<double, std::int64_t>> breakpoints;
        Eigen::Block<Matrix, Eigen::Dynamic, 1, true> column(Column k) { return scratch.col(k); }
    } work;
};

}  // namespace orvo
