// The options of the augmented Lagrangian method: one struct that holds the
// inner L-BFGS-B's options by value (after Optim.jl's Fminbox(LBFGS())), its
// two presets and its table (see Options.hpp).  AugmentedLagrangian derives
// from it, so `solver.constraintsTol` and `solver.setOption(...)` reach the
// same member.
#pragma once

#include <cstdint>

#include "LBFGSBOptions.hpp"
#include "Options.hpp"

namespace orvo {

struct AugmentedLagrangianOptions {
    // The inner runs' options.  Their pgtol and tolFun are the options
    // "pgtol" and "factr" of the method; their verbose is the method's.
    LBFGSBOptions inner;

    // --- The original interface's options (unchecked by setOption) --------
    // Tolerance of the constraint violation and of complementarity.
    double constraintsTol = 1e-4;
    // Limit of outer iterations.
    std::uint32_t maxiter = 50;
    bool verbose = false;

    // --- Later options: off (or as the original method) in reference() ---
    bool continueOnFailure = false;
    bool keepMemory = false;
    bool keepMemoryAcrossPenalty = false;
    bool adaptiveInnerTol = false;
    bool safeguardMultipliers = false;
    bool complementarityMeasure = false;
    bool scaleConstraints = false;
    double scalingGradient = 10.0;
    double initialPenalty = 1.0;
    double penaltyFactor = 2.0;
    bool estimatePenalty = false;
    bool reuseEvaluations = false;
    bool adaptivePenalty = false;
    bool rescaleConstraints = false;
    bool infeasibleRestart = false;
    bool jacobianModel = false;
    bool curvaturePenalty = false;

    // The method as originally specified: every later option off, the inner
    // options LBFGSBOptions::reference().  What Orvo and the drivers run.
    static AugmentedLagrangianOptions reference();
    // What the front ends run; see LBFGSBOptions::recommended().
    static AugmentedLagrangianOptions recommended();

    // Throws std::invalid_argument naming the first option (the inner ones
    // included) whose value lies outside its type or range.
    void validate() const;

    // Every option, in the order setOption matches them: the method's own,
    // and the inner solver's that the method does not set itself.
    static const OptionTable<AugmentedLagrangianOptions>& table();
};

}  // namespace orvo
