// The options of L-BFGS-B: presets and the table.
#include "LBFGSBOptions.hpp"

#include <limits>

namespace orvo {

namespace {
constexpr double kInf = std::numeric_limits<double>::infinity();
// The same literal as in the header's default for tolFun. It is a power of two (2^-52), so scaling
// by it and back is exact for ordinary values: the default tolerance reads back through factr as
// exactly 100.
constexpr double kMachineEpsilon = 2.220446049250313e-16;
// 2^32 - 1, the largest value of the std::uint32_t maxiter; a double holds it exactly.
constexpr double kLargestLimit = 4294967295.0;  // iteration limits are 32-bit
// 2^31 - 1, so a maxls that passes the range check also fits its std::int32_t field.
constexpr double kLargestInt32 = 2147483647.0;

// A row for a plain member: get and set read and write it.
template <class T>
OptionRow<LBFGSBOptions> member(T LBFGSBOptions::*field, const char* name, const char* key,
                                const char* aliases, OptionType type, OptionRange range,
                                const char* category, bool advanced, const char* doc) {
    // The lambdas capture a pointer to member, not an object, so one row serves every
    // LBFGSBOptions. The set cast is defined for an integer field only if v fits the type; a NaN
    // or an oversized value must be turned away before it gets here. The true before doc is the
    // flag that the four original rows, written out by hand, pass as false.
    return {name,  key,      aliases, type, range, category, advanced, true, doc,
            [field](const LBFGSBOptions& o) { return static_cast<double>(o.*field); },
            [field](LBFGSBOptions& o, double v) { o.*field = static_cast<T>(v); }};
}

// Row order matters, since names are matched and faults reported in this order. Two rows may share
// one field, as factr and ftol do.
OptionTable<LBFGSBOptions> makeTable() {
    const OptionRange nonNegative{0.0, kInf};
    const OptionRange switchRange{0.0, 1.0};
    OptionTable<LBFGSBOptions> t;

    // The original interface's four names, unchecked: a negative pgtol turns
    // the projected-gradient stops off, a NaN iteration limit leaves the
    // limit as it was, and any non-zero value (NaN too) turns printing on.
    t.push_back({"pgtol", "pgtol", "gtol", OptionType::kReal, nonNegative, "termination", false,
                 false,
                 "Projected-gradient tolerance: the solve converges once the largest entry of "
                 "the projected gradient x - P(x - g) is below pgtol (at most pgtol with "
                 "fortran_tests). SciPy calls it gtol.",
                 [](const LBFGSBOptions& o) { return o.pgtol; },
                 [](LBFGSBOptions& o, double v) { o.pgtol = v; }});
    t.push_back({"maxiter", "maxiter", "", OptionType::kInteger, OptionRange{0.0, kLargestLimit},
                 "termination", false, false,
                 "Iteration limit: the solve stops with status 1 once this many iterations "
                 "are done (0 and 1 both allow one iteration).",
                 [](const LBFGSBOptions& o) { return static_cast<double>(o.maxiter); },
                 [](LBFGSBOptions& o, double v) {
                     // A plain cast of NaN or of a value beyond 32 bits would be undefined, hence
                     // the helper, which is also given the current limit to fall back on.
                     o.maxiter = iterationLimitFromOption(v, o.maxiter);
                 }});
    // No field of its own: factr is a scaled view of tolFun. Setting 1e7 stores about 2.22e-9,
    // which ftol then reads, and of the two the one set last wins.
    t.push_back({"factr", "factr", "", OptionType::kReal, nonNegative, "termination", false,
                 false,
                 "Relative-reduction tolerance in units of the machine epsilon: the solve "
                 "converges once an iteration lowers f by less than factr * eps relative to "
                 "|f_new| + 1 (to max(|f_old|, |f_new|, 1) with fortran_tests, as SciPy's "
                 "fmin_l_bfgs_b). 1e12 is a loose tolerance, 1e7 moderate, 10 tight.",
                 [](const LBFGSBOptions& o) { return o.tolFun / kMachineEpsilon; },
                 [](LBFGSBOptions& o, double v) { o.tolFun = v * kMachineEpsilon; }});
    t.push_back({"verbose", "verbose", "", OptionType::kSwitch, switchRange, "output", false,
                 false,
                 "Print the iteration table (iteration, evaluations, step, f, the largest "
                 "projected-gradient entry) and the reason the solve stopped.",
                 [](const LBFGSBOptions& o) { return o.verbose ? 1.0 : 0.0; },
                 [](LBFGSBOptions& o, double v) { o.verbose = (v != 0.0); }});

    t.push_back(member(
        &LBFGSBOptions::tolFun, "ftol", "ftol", "", OptionType::kReal, nonNegative,
        "termination", false,
        "The relative-reduction tolerance itself, factr * eps: SciPy's ftol of "
        "minimize(method='L-BFGS-B')."));
    // With 20, trial points 1 to 20 are judged and the request for a 21st fails the search.
    t.push_back(member(
        &LBFGSBOptions::maxls, "maxls", "maxls", "", OptionType::kInteger,
        OptionRange{0.0, kLargestInt32}, "line search", false,
        "Trial points a line search judges before it fails, as the Fortran L-BFGS-B of Byrd, "
        "Lu, Nocedal & Zhu counts them (SciPy's maxls, 20 there): the search fails when the "
        "step search asks for trial point maxls + 1, which is not evaluated. 0 keeps the "
        "original rule of this library, a search that fails at its 19th evaluation without "
        "judging it. A failed search with stored pairs empties the memory and repeats the "
        "iteration from steepest descent; a second failure ends the solve with status 1."));
    t.push_back(member(
        &LBFGSBOptions::fortranTests, "fortran_tests", "fortranTests", "", OptionType::kSwitch,
        switchRange, "termination", true,
        "Make the stop tests as the Fortran L-BFGS-B (and SciPy) makes them: after each step "
        "the iteration callback and the iteration limit first, then ||pg||_inf <= pgtol, then "
        "(f_old - f_new) <= ftol * max(|f_old|, |f_new|, 1); the start is optimal when "
        "||pg||_inf <= pgtol. Off, the tests are strict (< pgtol, < ftol), divide by "
        "|f_new| + 1, and come before the limit and the callback."));
    t.push_back(member(
        &LBFGSBOptions::acceptWarnings, "accept_warnings", "acceptWarnings", "",
        OptionType::kSwitch, switchRange, "line search", true,
        "When the step search ends with a warning (rounding errors, the xtol test, the "
        "smallest step), take its last trial point if it satisfies the sufficient-decrease "
        "condition and lowers f by more than the relative-reduction test would stop on, as "
        "the Fortran L-BFGS-B takes such a point, instead of emptying the memory and failing. "
        "At most 5 searches in a row end this way."));
    // The size limit follows the memory m: m = 5 admits n up to 10, while from m = 16 on the cap
    // of 32 holds.
    t.push_back(member(
        &LBFGSBOptions::denseModel, "dense_model", "denseModel", "", OptionType::kSwitch,
        switchRange, "linear algebra", true,
        "With a finite bound somewhere and n at most min(2 m, 32), hold the quasi-Newton matrix "
        "B as the dense n x n matrix it is and take the Cauchy point and the subspace step from "
        "it instead of the compact form: the same model and steps up to rounding, at a fraction "
        "of the compact form's cost at such n."));
    return t;
}
}  // namespace

const OptionTable<LBFGSBOptions>& LBFGSBOptions::table() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid and no other file's static initialisation can see an unbuilt table.
    static const OptionTable<LBFGSBOptions> rows = makeTable();
    return rows;
}

// The values are the header's member initialisers, so editing one there changes this preset, and
// recommended() too where it doesn't overwrite the field.
LBFGSBOptions LBFGSBOptions::reference() { return LBFGSBOptions(); }

// Starts from the reference values and overwrites every field except verbose, which stays off.
LBFGSBOptions LBFGSBOptions::recommended() {
    LBFGSBOptions o;
    // SciPy's defaults for the options SciPy has, and its tests, so that a
    // call moved from SciPy does the same work.
    o.pgtol = 1e-5;
    // About 2.22e-9, which is factr = 1e7, against factr = 100 in reference().
    o.tolFun = 1e7 * kMachineEpsilon;
    o.maxiter = 15000;
    // A non-zero value also leaves the rule of failing at the 19th evaluation, which 0 selects.
    o.maxls = 20;
    o.fortranTests = true;
    // The Fortran code takes the last trial point of a search that ends in
    // a warning; ours only where it decreases f sufficiently.
    o.acceptWarnings = true;
    // Not a matter of matching SciPy: it changes the cost at small n, and the steps only by
    // rounding.
    o.denseModel = true;
    return o;
}

// Reads the fields through the table's getters, so it also covers values assigned directly or set
// unchecked: setOption accepts a negative pgtol, but this rejects it. A bad tolFun is reported as
// factr, whose row comes before ftol.
void LBFGSBOptions::validate() const { validateByTable(table(), "LBFGSB", *this); }

}  // namespace orvo
