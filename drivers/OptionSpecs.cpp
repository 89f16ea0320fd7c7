/*
 * Flattens the two solvers' option tables into plain rows and reads or writes single options by
 * row index. Shared templates do the work for both option types, and the exported overloads pick
 * the table and the owner's name for messages. optionsAsApplied() instead passes a whole option
 * set through a live solver and reads it back.
 */
#include "OptionSpecs.hpp"

#include <stdexcept>

#include "AugmentedLagrangian.hpp"
#include "LBFGSB.hpp"
#include "PyOrvoNLP.hpp"

namespace orvo {

namespace {
template <class Options>
std::vector<OptionSpec> specsOf(const OptionTable<Options>& table) {
    const Options reference = Options::reference(), recommended = Options::recommended();
    std::vector<OptionSpec> specs;
    for (const OptionRow<Options>& row : table) {
        // The braces fill OptionSpec by position, so this order must match its field order;
        // swapping two neighbours of the same type, such as the lower and upper bounds, would
        // still compile.
        specs.push_back({row.name, row.key, row.aliases, row.category, row.doc,
                         static_cast<int>(row.type), row.range.lower, row.range.upper,
                         row.range.lowerOpen, row.range.upperOpen, row.advanced, row.checked,
                         row.get(reference), row.get(recommended),
                         allowedValues(row.type, row.range)});
    }
    return specs;
}

template <class Options>
const OptionRow<Options>& rowOf(const OptionTable<Options>& table, int row) {
    // Tested while still signed: after the cast, -1 would be a huge index.
    if (row < 0 || row >= static_cast<int>(table.size()))
        throw std::out_of_range("no option row " + std::to_string(row));
    return table[static_cast<std::size_t>(row)];
}

template <class Options>
void setValue(Options& options, int index, double value, const char* owner) {
    const OptionRow<Options>& row = rowOf(Options::table(), index);
    // Tested before the setter runs, so a refused value leaves options unchanged.
    if (!acceptsValue(row, value))
        throw std::invalid_argument(
            refusedOptionMessage(owner, row.key, row.type, row.range, value));
    row.set(options, value);
}

// A problem of one unbounded variable that is never evaluated.
PyOrvoNLP oneVariable(const double* zero, const double* lb, const double* ub) {
    // The null callables become empty std::functions, which throw std::bad_function_call when
    // called.
    return PyOrvoNLP(1, zero, lb, ub, nullptr, nullptr);
}
}  // namespace

// Specs keep the table's order, so a spec's position is the row index that setOptionValue() and
// optionValue() take.
std::vector<OptionSpec> optionSpecs(OptionOwner owner) {
    return owner == OptionOwner::kLBFGSB ? specsOf(LBFGSBOptions::table())
                                         : specsOf(AugmentedLagrangianOptions::table());
}

void setOptionValue(LBFGSBOptions& options, int row, double value) {
    setValue(options, row, value, "LBFGSB");
}
void setOptionValue(AugmentedLagrangianOptions& options, int row, double value) {
    setValue(options, row, value, "AugmentedLagrangian");
}
double optionValue(const LBFGSBOptions& options, int row) {
    return rowOf(LBFGSBOptions::table(), row).get(options);
}
double optionValue(const AugmentedLagrangianOptions& options, int row) {
    return rowOf(AugmentedLagrangianOptions::table(), row).get(options);
}

LBFGSBOptions optionsAsApplied(const LBFGSBOptions& options) {
    const double zero = 0.0, lb = -1.0, ub = 1.0;
    // The problem keeps the addresses of the three locals, which are declared first and so outlive
    // it and the solver.
    PyOrvoNLP problem = oneVariable(&zero, &lb, &ub);
    LBFGSB solver(&problem, 1, false);
    solver.setOptions(options);
    return solver.options();
}

AugmentedLagrangianOptions optionsAsApplied(const AugmentedLagrangianOptions& options) {
    const double zero = 0.0, lb = -1.0, ub = 1.0;
    PyOrvoNLP problem = oneVariable(&zero, &lb, &ub);
    AugmentedLagrangian solver(&problem, 1, false);
    solver.setOptions(options);
    return solver.options();
}

}  // namespace orvo
