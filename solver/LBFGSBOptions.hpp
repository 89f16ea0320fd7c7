// The options of L-BFGS-B: one struct, its two presets and its table (see
// Options.hpp).  LBFGSB holds them as its own fields (it derives from the
// struct), so `solver.pgtol` and `solver.setOption("pgtol", v)` reach the
// same member.
#pragma once

#include <cstdint>

#include "Options.hpp"

namespace orvo {

struct LBFGSBOptions {
    // --- The original interface's options (setOption applies them
    // unchecked, as it always has) --------------------------------------
    // Projected-gradient tolerance: the solve converges once ||pg||_inf is
    // below it (at most it, with fortranTests).
    double pgtol = 1e-8;
    // Iteration limit (status 1 once reached).
    std::uint32_t maxiter = 50000;
    // Relative-reduction tolerance, factr times the machine epsilon.
    double tolFun = 100.0 * 2.220446049250313e-16;
    // Print the iteration table and the stop reason.
    bool verbose = false;

    // --- Later options: off (or as the original method) in reference() ---
    bool acceptWarnings = false;
    bool denseModel = false;
    // Trial points a line search judges before it fails; 0 keeps the
    // original rule (a search fails at its 19th evaluation, unjudged).
    std::int32_t maxls = 0;
    bool fortranTests = false;

    // The method as originally specified: every later option off.  What
    // LBFGSB starts with, and what Orvo and the native drivers run.
    static LBFGSBOptions reference();
    // What the front ends run (orvosolver.minimize and the others): the
    // reference method with the later options that the benchmarks chose;
    // documented with the figures on the documentation's benchmark page.
    static LBFGSBOptions recommended();

    // Throws std::invalid_argument naming the first option whose value lies
    // outside its type or range (NaN included).
    void validate() const;

    // Every option, in the order setOption matches them.
    static const OptionTable<LBFGSBOptions>& table();
};

}  // namespace orvo
