// Options as data.  Each solver's options are one plain struct
// (LBFGSBOptions, AugmentedLagrangianOptions) and one table of OptionRow
// that says, for every member, its names, type, allowed values, category
// and documentation.  setOption, validate(), the Python front ends and the
// documentation's options page all read the table, so a new option is a
// struct member and one row (after Ipopt's registered options and LBFGSpp's
// LBFGSBParam with its check_param()).
#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace orvo {

// Lower-cases a name byte by byte, so "MaxIter" and "maxiter" match.
std::string lowerCaseName(std::string name);

// Converts an option value to an iteration limit.  Finite values inside the
// 64-bit range are rounded to the nearest integer (halves away from zero),
// truncated to 64 bits and stored modulo 2^32, so -2.5 gives 4294967293.
// Values the 64-bit conversion cannot represent get a defined meaning instead
// of undefined behaviour: +inf and anything above the range saturate to the
// largest 64-bit integer (4294967295 after the reduction, i.e. "no practical
// limit"); -inf and anything below saturate to the smallest (0 after the
// reduction, one iteration).  NaN carries no number at all and leaves the
// limit unchanged.
std::uint32_t iterationLimitFromOption(double value, std::uint32_t current);

enum class OptionType : int { kSwitch = 0, kInteger = 1, kReal = 2 };

// The values an option takes: an interval of the real line, each end open
// or closed (infinite ends are open).  NaN lies in no range.
struct OptionRange {
    double lower;
    double upper;
    bool lowerOpen = false;
    bool upperOpen = false;

    bool contains(double value) const;
    // "non-negative", "positive and finite", "finite and above 1", or the
    // interval ("in [1, 2147483647]"): what an error message asks for.
    std::string describe() const;
};

// One option of the struct Options.
template <class Options>
struct OptionRow {
    // snake_case: the name the Python front ends and the documentation use.
    const char* name;
    // The name setOption matches (case-insensitively), in the solvers'
    // camelCase.
    const char* key;
    // Further names the front ends accept for it, separated by spaces
    // (SciPy's among them); empty when none.
    const char* aliases;
    OptionType type;
    OptionRange range;
    // A heading for the documentation ("termination", "line search", ...).
    const char* category;
    // Advanced options change how the method works inside, not what it
    // solves for; the documentation lists them apart.
    bool advanced;
    // How setOption applies a value: checked against the type and the range
    // (std::invalid_argument otherwise), or, for the four names of the
    // original interface ("pgtol", "maxiter", "factr", "verbose", and the
    // augmented Lagrangian's "constraintsTol"), as it always has: unchecked,
    // by the row's set (see their rows).
    bool checked;
    // One paragraph: what the option does, its unit, where it comes from.
    const char* doc;
    // The member's value as a double (a switch as 0 or 1), and its setter.
    std::function<double(const Options&)> get;
    std::function<void(Options&, double)> set;
};

template <class Options>
using OptionTable = std::vector<OptionRow<Options>>;

// Whether value is a valid value of the row (its type and its range).
template <class Options>
bool acceptsValue(const OptionRow<Options>& row, double value) {
    if (!row.range.contains(value)) return false;
    if (row.type == OptionType::kReal) return true;
    return value == static_cast<double>(static_cast<std::int64_t>(value));
}

// What a row allows, as a message says it: "0 or 1 (a switch)", "an integer
// in [0, 2147483647]", "non-negative", ...
std::string allowedValues(OptionType type, const OptionRange& range);

// The message of a refused value, naming the solver, the option and what it
// allows: "AugmentedLagrangian: initialPenalty must be positive and finite,
// got 0.000000".
std::string refusedOptionMessage(const char* owner, const char* key, OptionType type,
                                 const OptionRange& range, double value);

// setOption over a table: the first row whose key equals the lower-cased
// name applies.  Returns false for an unknown name, changing nothing; a
// checked row throws std::invalid_argument for a value outside its type or
// range, changing nothing.
template <class Options>
bool setOptionByTable(const OptionTable<Options>& table, const char* owner, Options& options,
                      std::string name, double value) {
    name = lowerCaseName(std::move(name));
    for (const OptionRow<Options>& row : table) {
        if (name != lowerCaseName(row.key)) continue;
        if (row.checked && !acceptsValue(row, value))
            throw std::invalid_argument(
                refusedOptionMessage(owner, row.key, row.type, row.range, value));
        row.set(options, value);
        return true;
    }
    return false;
}

// Throws std::invalid_argument for the first row whose current value lies
// outside its type or range (NaN included).
template <class Options>
void validateByTable(const OptionTable<Options>& table, const char* owner,
                     const Options& options) {
    for (const OptionRow<Options>& row : table) {
        const double value = row.get(options);
        if (!acceptsValue(row, value))
            throw std::invalid_argument(
                refusedOptionMessage(owner, row.key, row.type, row.range, value));
    }
}

}  // namespace orvo
