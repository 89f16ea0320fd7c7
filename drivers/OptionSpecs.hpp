// The option tables and the status table in plain form, for callers that
// cannot use the tables' templates and std::function (the Python extension):
// one OptionSpec per row, and the rows' setters and getters by index.
#pragma once

#include <string>
#include <vector>

#include "AugmentedLagrangianOptions.hpp"
#include "LBFGSBOptions.hpp"

namespace orvo {

enum class OptionOwner : int { kLBFGSB = 0, kAugmentedLagrangian = 1 };

struct OptionSpec {
    std::string name, key, aliases, category, doc;
    int type;  // OptionType
    double lower, upper;
    bool lowerOpen, upperOpen;
    bool advanced, checked;
    // The value in each preset.
    double reference, recommended;
    // The values as an error message asks for them ("non-negative", "an
    // integer in [0, 50]", ...).
    std::string allowed;
};

std::vector<OptionSpec> optionSpecs(OptionOwner owner);

// Row `row` of the owner's table: sets value, which must lie in the row's
// type and range (std::invalid_argument otherwise, naming the option), and
// reads the current value.
void setOptionValue(LBFGSBOptions& options, int row, double value);
void setOptionValue(AugmentedLagrangianOptions& options, int row, double value);
double optionValue(const LBFGSBOptions& options, int row);
double optionValue(const AugmentedLagrangianOptions& options, int row);

// The options as a solver holds them once set: a solver is made on a
// problem of one variable, given `options` (checked), and read back.  For
// the tests that every option reaches the solver.
LBFGSBOptions optionsAsApplied(const LBFGSBOptions& options);
AugmentedLagrangianOptions optionsAsApplied(const AugmentedLagrangianOptions& options);

}  // namespace orvo
