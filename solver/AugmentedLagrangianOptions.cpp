// The options of the augmented Lagrangian method: presets and the table.
#include "AugmentedLagrangianOptions.hpp"

#include <cstring>
#include <limits>

namespace orvo {

namespace {
// Builds the table through which the options of the augmented Lagrangian method are read and
// written by name, and fills the two presets. Each row pairs its text and range with a getter and
// a setter that carry the value as a double, whatever type the field has. makeTable joins the
// method's own rows with those of the inner solver, whose accessors are redirected into the nested
// `inner` struct. table() runs it once and hands out the shared result, which validate() walks
// over the whole struct. The presets bypass the table and assign fields directly, starting from
// the default member values.
constexpr double kInf = std::numeric_limits<double>::infinity();
// 2^-52, the spacing of doubles at 1. As a power of two it makes the factr conversions below exact
// in both directions, barring underflow or overflow, so a factr that is set reads back unchanged.
constexpr double kMachineEpsilon = 2.220446049250313e-16;
// 2^32 - 1, which a double holds exactly.
constexpr double kLargestLimit = 4294967295.0;  // iteration limits are 32-bit

using Row = OptionRow<AugmentedLagrangianOptions>;

// Makes the row of a field that is stored just as it is given. The pointer to member is captured
// by value in both accessors, so one row serves any options object. A value passes through
// static_cast<T>: for a bool, any nonzero v becomes true and reads back as 1.0. A field that needs
// a conversion of its own, such as pgtol, factr or maxiter, gets a handwritten row instead.
template <class T>
Row member(T AugmentedLagrangianOptions::*field, const char* name, const char* key,
           OptionType type, OptionRange range, const char* category, bool advanced,
           const char* doc) {
    // The values are matched to the row's fields by position. The empty string leaves the row
    // without aliases, and `true` is the `checked` flag, which the handwritten rows of the
    // original interface set to false.
    return {name,  key,      "", type, range, category, advanced, true, doc,
            [field](const AugmentedLagrangianOptions& o) { return static_cast<double>(o.*field); },
            [field](AugmentedLagrangianOptions& o, double v) { o.*field = static_cast<T>(v); }};
}

// Fixes the type and the range 0 to 1 for a bool field, so that the switches differ only in their
// names, category and text.
Row switchRow(bool AugmentedLagrangianOptions::*field, const char* name, const char* key,
              const char* category, bool advanced, const char* doc) {
    return member(field, name, key, OptionType::kSwitch, OptionRange{0.0, 1.0}, category,
                  advanced, doc);
}

// An inner solver's row, reached through `inner`.
Row innerRow(const OptionRow<LBFGSBOptions>& row) {
    // The accessors start out null because those of `row` take an LBFGSBOptions and cannot be
    // copied into a row for the outer struct. The two assignments below must both run before the
    // row is used.
    Row out{row.name, row.key, row.aliases, row.type, row.range, row.category, row.advanced,
            row.checked, row.doc, nullptr, nullptr};
    // The inner getter is copied into the closure, so the new row does not depend on the lifetime
    // of `row`. The same holds for the setter.
    out.get = [get = row.get](const AugmentedLagrangianOptions& o) { return get(o.inner); };
    out.set = [set = row.set](AugmentedLagrangianOptions& o, double v) { set(o.inner, v); };
    return out;
}

// The order of the push_back calls is the order of the table, and it matters twice: lookups follow
// it, and the loop over the inner solver's rows can only recognise the method's own rows that were
// added before it.
OptionTable<AugmentedLagrangianOptions> makeTable() {
    const OptionRange nonNegative{0.0, kInf};
    OptionTable<AugmentedLagrangianOptions> t;
    // The original interface's names, unchecked.  pgtol and factr are
    // handed to the inner runs; -1 leaves the inner solver's own value (the
    // original interface's "not set").
    t.push_back({"pgtol", "pgtol", "gtol", OptionType::kReal, nonNegative, "termination", false,
                 false,
                 "The projected-gradient tolerance of every inner L-BFGS-B run (the last run's "
                 "result must meet it); -1 leaves the inner solver's default.",
                 [](const AugmentedLagrangianOptions& o) { return o.inner.pgtol; },
                 [](AugmentedLagrangianOptions& o, double v) {
                     // -1 is replaced at the moment it is set, so `inner` holds a usable tolerance
                     // and the getter reports that number rather than -1. The default comes from
                     // LBFGSBOptions::reference(), also when the object was made by recommended().
                     o.inner.pgtol = v == -1.0 ? LBFGSBOptions::reference().pgtol : v;
                 }});
    t.push_back({"factr", "factr", "", OptionType::kReal, nonNegative, "termination", false,
                 false,
                 "The relative-reduction tolerance of the inner runs in units of the machine "
                 "epsilon (see L-BFGS-B's factr); -1 leaves the inner solver's default.",
                 [](const AugmentedLagrangianOptions& o) { return o.inner.tolFun / kMachineEpsilon; },
                 [](AugmentedLagrangianOptions& o, double v) {
                     // tolFun is stored as a plain relative tolerance, factr as a multiple of
                     // epsilon: a factr of 1e7 is stored as about 2.22e-9, and the getter divides
                     // it back to 1e7. The default for -1 is already a tolFun, so it must not be
                     // multiplied.
                     o.inner.tolFun =
                         v == -1.0 ? LBFGSBOptions::reference().tolFun : v * kMachineEpsilon;
                 }});
    t.push_back({"constraints_tol", "constraintsTol", "ctol", OptionType::kReal, nonNegative,
                 "termination", false, false,
                 "The solve converges once the largest constraint violation is below "
                 "constraints_tol and every inequality multiplier belongs to a limit the point "
                 "touches (complementarity above -constraints_tol).",
                 [](const AugmentedLagrangianOptions& o) { return o.constraintsTol; },
                 [](AugmentedLagrangianOptions& o, double v) { o.constraintsTol = v; }});
    t.push_back({"maxiter", "maxiter", "", OptionType::kInteger, OptionRange{0.0, kLargestLimit},
                 "termination", false, false,
                 "Limit of outer iterations (each an L-BFGS-B run on the augmented Lagrangian, "
                 "which keeps its own limit of 50000 iterations).",
                 [](const AugmentedLagrangianOptions& o) { return static_cast<double>(o.maxiter); },
                 [](AugmentedLagrangianOptions& o, double v) {
                     // The row is unchecked, so v may lie outside the 32-bit range, where a plain
                     // cast from double to an unsigned integer is undefined. The conversion is
                     // therefore left to the helper, which is also given the current limit.
                     o.maxiter = iterationLimitFromOption(v, o.maxiter);
                 }});
    // The setter writes the method's own flag only and leaves inner.verbose as it is.
    t.push_back({"verbose", "verbose", "disp", OptionType::kSwitch, OptionRange{0.0, 1.0},
                 "output", false, false,
                 "Print each outer iteration (rho, the inner run's status, y and x) and the "
                 "inner runs' iteration tables.",
                 [](const AugmentedLagrangianOptions& o) { return o.verbose ? 1.0 : 0.0; },
                 [](AugmentedLagrangianOptions& o, double v) { o.verbose = (v != 0.0); }});

    // The inner solver's other options.
    for (const OptionRow<LBFGSBOptions>& row : LBFGSBOptions::table()) {
        // True when the table already has a row with this key. An inner row with the key
        // "maxiter", for instance, matches the outer row above and is dropped, so that name
        // reaches the limit of outer iterations and not that of the inner runs. Only keys are
        // compared, not names or aliases.
        bool own = false;
        for (const Row& mine : t) own = own || std::strcmp(mine.key, row.key) == 0;
        if (!own) t.push_back(innerRow(row));
    }

    // The rows from here on are added after the duplicate test has run. A new one must not reuse
    // the key of an inner option, or the table would hold both rows.
    t.push_back(switchRow(
        &AugmentedLagrangianOptions::keepMemory, "keep_memory", "keepMemory", "subproblems", true,
        "Each inner run after the first starts with the limited memory of the previous one (and "
        "a unit quasi-Newton first step) as long as rho is unchanged, instead of an empty memory "
        "and a scaled steepest-descent step. A restart from the start point empties it."));
    // Setting this switch does not turn on keepMemory: each setter writes its one field, and the
    // table does not enforce that one option needs another.
    t.push_back(switchRow(
        &AugmentedLagrangianOptions::keepMemoryAcrossPenalty, "keep_memory_across_penalty",
        "keepMemoryAcrossPenalty", "subproblems", true,
        "With keep_memory, on problems with n <= min(2 m, 32): keep the pairs when rho grows "
        "too. They then understate the curvature of the larger penalty term until newer pairs "
        "replace them, which on such small problems costs less than a fresh start; on larger "
        "ones it costs more, and the switch keeps nothing there."));
    // By this formula, with pgtol = 1e-5 the first run uses 1e-2. If it ends with a violation of
    // 3e-4, the next tolerance is max(1e-5, min(1e-3, 3e-4)) = 3e-4.
    t.push_back(switchRow(
        &AugmentedLagrangianOptions::adaptiveInnerTol, "adaptive_inner_tol", "adaptiveInnerTol",
        "subproblems", true,
        "The inner pgtol starts at max(pgtol, 1e-2) and tightens after each outer iteration to "
        "max(pgtol, min(pgtol_k / 10, violation)), after Conn, Gould & Toint (1991) and Birgin & "
        "Martinez (2014); a point is accepted only from a run at the final pgtol, or from a "
        "looser run whose projected gradient met it anyway, and not from a run that stopped on "
        "the change of f with a projected gradient above max(pgtol, 1e-5 max(1, |L|))."));
    t.push_back(switchRow(
        &AugmentedLagrangianOptions::continueOnFailure, "continue_on_failure",
        "continueOnFailure", "subproblems", true,
        "An inner run whose line search failed after it lowered the augmented Lagrangian does "
        "not end the solve when the outer test holds at its point: the outer loop goes on from "
        "there with the updated multipliers (at most 3 such runs in a row)."));
    t.push_back(switchRow(
        &AugmentedLagrangianOptions::reuseEvaluations, "reuse_evaluations", "reuseEvaluations",
        "subproblems", true,
        "f, g and c at the point where an inner run ends (its last evaluation) serve the "
        "violation, the start of the next run and the result, instead of evaluating the problem "
        "there again: the same iterates with fewer calls, for functions that give the same "
        "values at the same point."));
    t.push_back(switchRow(
        &AugmentedLagrangianOptions::safeguardMultipliers, "safeguard_multipliers",
        "safeguardMultipliers", "multipliers", true,
        "Each inner problem uses the multiplier estimates projected onto [-1e6, 1e6] (Birgin & "
        "Martinez 2014, Algorithm 4.1), so that a run-away estimate cannot shift the next "
        "subproblem far away; the reported multipliers are the estimates themselves."));
    // Why the plain measure misleads at an active lower limit: with c_i = cl_i, y_i = -8 and rho =
    // 2, takeConstraints gives w_i = -4, and rho w_i = -8 repeats the multiplier. The point is
    // settled, yet max(0, 8 / 2) = 4 is not zero.
    t.push_back(switchRow(
        &AugmentedLagrangianOptions::complementarityMeasure, "complementarity_measure",
        "complementarityMeasure", "penalty", true,
        "rho grows when the measure of Birgin & Martinez (2014, eq. 4.9) of violation and "
        "complementarity has not halved, which vanishes at a KKT point whichever limit is "
        "active, instead of max(|V_i|, -y_i / rho), which keeps growing rho for the multipliers "
        "of active lower limits."));
    // With the default target of 10, a gradient norm of 1e4 gives s_i = 1e-3, while a norm of 0.01
    // would give 1000 and is held at 100. AugmentedNLP needs each scale positive and finite, so
    // that an infinite limit stays infinite after scaling.
    t.push_back(switchRow(
        &AugmentedLagrangianOptions::scaleConstraints, "scale_constraints", "scaleConstraints",
        "scaling", true,
        "Constraint i enters the augmented Lagrangian as s_i c_i, with s_i = scaling_gradient / "
        "||grad c_i(x0)||_inf kept within [1e-8, 100] (after Ipopt's gradient-based scaling, in "
        "both directions), at the cost of one J^T v product per constraint at the start; at most "
        "1000 constraints are scaled, except with jacobian_model on a problem that gives its "
        "Jacobian, whose values at x0 scale every row at once. Violations, tolerances and "
        "multipliers stay those of the constraints as given."));
    t.push_back(member(
        &AugmentedLagrangianOptions::scalingGradient, "scaling_gradient", "scalingGradient",
        OptionType::kReal, nonNegative, "scaling", true,
        "The target ||grad (s_i c_i)(x0)||_inf of scale_constraints (0 scales nothing)."));
    // rho must be positive: AugmentedNLP::takeConstraints divides the multipliers by it, and a
    // zero would turn the shift y_i / rho into an infinity or NaN.
    t.push_back(member(
        &AugmentedLagrangianOptions::initialPenalty, "initial_penalty", "initialPenalty",
        OptionType::kReal, OptionRange{0.0, kInf, true, true}, "penalty", false,
        "rho, the weight of the penalty term (rho / 2) ||w||^2 of the augmented Lagrangian, in "
        "the first inner run; it grows by penalty_factor from there."));
    t.push_back(member(
        &AugmentedLagrangianOptions::penaltyFactor, "penalty_factor", "penaltyFactor",
        OptionType::kReal, OptionRange{1.0, kInf, true, true}, "penalty", false,
        "The factor by which rho grows when the progress measure has not halved, and when a "
        "run far from feasibility restarts from the start point. Birgin & Martinez (2014) use "
        "10; 2 is the cautious choice of Conn, Gould & Toint's implementations."));
    // With penalty_factor = 2, successive updates of this kind multiply rho by 4, then 8, then 10,
    // since 16 exceeds the cap.
    t.push_back(switchRow(
        &AugmentedLagrangianOptions::adaptivePenalty, "adaptive_penalty", "adaptivePenalty",
        "penalty", true,
        "rho grows faster while the violation does not fall: when the progress measure fails "
        "to halve and the violation did not fall since the last update, by penalty_factor^(k + "
        "1) for the k-th such update in a row, up to 10 (the gamma of Birgin & Martinez 2014), "
        "as LANCELOT and ALGENCAN let the penalty follow how the violation falls; a violation "
        "that falls, however slowly, keeps penalty_factor. The solve is declared infeasible "
        "only after 20 updates in a row in which the violation has not halved either, so a "
        "violation that still falls is followed to the outer limit."));
    // For example, with a target of 10, a gradient norm that falls from 100 to 1 raises the scale
    // from 0.1 to 10. That is a factor of 100, just enough for the new scale to be taken.
    t.push_back(switchRow(
        &AugmentedLagrangianOptions::rescaleConstraints, "rescale_constraints",
        "rescaleConstraints", "scaling", true,
        "With scale_constraints: when the progress measure fails to halve with the "
        "constraints unmet, the scales are taken again at the current point (one J^T e_i "
        "product per constraint, or the Jacobian with jacobian_model), and a violated constraint whose scale grew by a factor of 100 "
        "or more takes the new one (at most 3 times a solve): a constraint whose gradient has "
        "fallen by orders of magnitude since x0 would otherwise stay too weak in the augmented "
        "Lagrangian to be met."));
    t.push_back(switchRow(
        &AugmentedLagrangianOptions::infeasibleRestart, "infeasible_restart",
        "infeasibleRestart", "penalty", true,
        "When the progress measure fails to halve and the constraints are violated, ask for "
        "J^T V, the gradient of the infeasibility ||V||^2 / 2 at the current point: where it "
        "vanishes (an inner run that ended where the violated constraints' gradients vanish, "
        "from which no penalty pulls the iterates back), restart from the start point with "
        "rho 10 times larger and the start multipliers (at most 3 times a solve)."));
    // For example, f(x0) = 500 and ||V(x0)||^2 = 8 give 10 * 500 / 4 = 1250 as the first rho.
    t.push_back(switchRow(
        &AugmentedLagrangianOptions::estimatePenalty, "estimate_penalty", "estimatePenalty",
        "penalty", true,
        "The first rho is 10 max(1, |f(x0)|) / max(1, ||V(x0)||^2 / 2), kept within [1e-8, "
        "1e8] (Birgin & Martinez 2014, section 12.5), in place of initial_penalty, at the cost "
        "of one evaluation of f and c at the start."));
    t.push_back(switchRow(
        &AugmentedLagrangianOptions::jacobianModel, "jacobian_model", "jacobianModel",
        "subproblems", true,
        "When the problem gives its constraints' Jacobian by its nonzeros, the inner runs "
        "take truncated-Newton steps on the free variables whose Hessian is rho J^T D J (D the "
        "active constraints' squared scales), exact from the Jacobian, plus the Hessian of f + "
        "lambda^T c by gradient differences (one evaluation per conjugate-gradient step), the "
        "conjugate gradients preconditioned by a sparse factorisation of rho J^T D J + E, E "
        "that Hessian estimated on the pattern of J^T J by grouped gradient differences every "
        "5 steps where few groups suffice (else theta I), and kept within a radius that "
        "follows the line search's steps; a full step that fails the sufficient-decrease "
        "test is corrected once for the constraints' curvature (a second-order correction). "
        "The penalty's curvature, whose condition grows with the square of the grid size on "
        "discretised differential equations, then no longer slows the inner runs. One "
        "evaluation of the Jacobian's values per evaluation of the augmented Lagrangian; "
        "without a Jacobian nothing changes. Off in both presets: on small dense problems it "
        "costs more evaluations than the limited-memory model, and on large stiff ones it "
        "does not yet reach the solvers that factorise the KKT system (see the benchmarks "
        "page)."));
    // The run is stopped by AugmentedNLP::iterationCallback, which sets weakPenalty and returns
    // true when its curvatureWatch reports a persistently indefinite model. The run-away test
    // comes before it there, so a run that meets both conditions is marked as ranAway only.
    t.push_back(switchRow(
        &AugmentedLagrangianOptions::curvaturePenalty, "curvature_penalty", "curvaturePenalty",
        "penalty", true,
        "With jacobian_model: when rho J^T D J plus the estimate of the rest of the Hessian "
        "on the free variables needs a shift to factorise (is not positive definite, or is "
        "singular) at six consecutive Newton steps of an inner run, which span a fresh "
        "estimate, the run stops and rho grows tenfold (at most 3 times a solve, each an outer "
        "iteration); the next run starts where the stopped one started, with the same "
        "multipliers. By Debreu's lemma (1952) the augmented Lagrangian's Hessian is positive "
        "definite for rho large enough wherever the Lagrangian's is on the null space of the "
        "active constraints' Jacobian: a smaller rho leaves inner problems that are not "
        "convex near the solution, whose runs wander (on discretised differential equations, "
        "where each row's penalty shrinks with the grid step, the first runs from rho = 1 "
        "cost most of a solve's evaluations). Every run then starts with a fresh estimate "
        "(one evaluation per group), which an estimate from an earlier rho would otherwise "
        "stand in for; without the model's estimate nothing changes."));
    return t;
}
}  // namespace

const OptionTable<AugmentedLagrangianOptions>& AugmentedLagrangianOptions::table() {
    // Built on the first call, with thread-safe initialisation, and kept until the program ends,
    // so the returned reference can be held. Building on demand also means that
    // LBFGSBOptions::table() is called only when this table is first needed, not during static
    // initialisation of this file.
    static const OptionTable<AugmentedLagrangianOptions> rows = makeTable();
    return rows;
}

// The preset is nothing but the default member initialisers of the struct and of LBFGSBOptions.
// Changing a default in the header therefore changes this preset, and also each field that
// recommended() does not assign.
AugmentedLagrangianOptions AugmentedLagrangianOptions::reference() {
    return AugmentedLagrangianOptions();
}

AugmentedLagrangianOptions AugmentedLagrangianOptions::recommended() {
    // Fields not assigned below keep their defaults, among them maxiter = 50, initialPenalty = 1
    // and penaltyFactor = 2. The switches left off are continueOnFailure, safeguardMultipliers,
    // complementarityMeasure, estimatePenalty, rescaleConstraints and jacobianModel.
    AugmentedLagrangianOptions o;
    // The inner runs keep the reference tolerances and tests (the outer
    // tests rest on them) with the later options of the recommended
    // L-BFGS-B.
    o.inner.maxls = 20;
    o.inner.denseModel = true;
    o.inner.acceptWarnings = true;
    // A hundred times tighter than the default of 1e-4.
    o.constraintsTol = 1e-6;
    o.keepMemory = true;
    // Has an effect only together with keepMemory, set just above.
    o.keepMemoryAcrossPenalty = true;
    o.adaptiveInnerTol = true;
    o.scaleConstraints = true;
    o.reuseEvaluations = true;
    o.adaptivePenalty = true;
    o.infeasibleRestart = true;
    // Acts only with jacobianModel (off here): ready for the solves that
    // turn the model on.
    o.curvaturePenalty = true;
    return o;
}

// One pass over the table covers both structs, because the rows made by innerRow read through
// `inner`. A field is seen in the units of its row: inner.tolFun appears as factr, a multiple of
// epsilon. A new field without a row would not be examined here.
void AugmentedLagrangianOptions::validate() const {
    validateByTable(table(), "AugmentedLagrangian", *this);
}

}  // namespace orvo
