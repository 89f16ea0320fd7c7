/*
 * Matches option names, tests values against ranges and words the refusals. The table templates
 * lower-case both names to find a row, test the value with contains(), and throw the text that
 * refusedOptionMessage() assembles through allowedValues() and describe(). No state is kept
 * between calls, so their order is free.
 */
#include "Options.hpp"

#include <cctype>
#include <cmath>
#include <limits>

namespace orvo {

std::string lowerCaseName(std::string name) {
    // std::tolower is undefined for negative arguments other than EOF, which a signed char can
    // yield, hence the cast to unsigned char first.
    for (char& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return name;
}

std::uint32_t iterationLimitFromOption(double value, std::uint32_t current) {
    if (std::isnan(value)) return current;
    const double rounded = std::round(value);
    // 2^63 is exactly representable; every double below it converts safely.
    constexpr double kTwoTo63 = 9223372036854775808.0;
    std::int64_t wide;
    // The bounds are asymmetric because 2^63 itself does not fit in int64 while -2^63 does.
    if (rounded >= kTwoTo63)
        wide = std::numeric_limits<std::int64_t>::max();
    else if (rounded < -kTwoTo63)
        wide = std::numeric_limits<std::int64_t>::min();
    else
        wide = static_cast<std::int64_t>(rounded);
    // Unsigned conversions wrap by definition: 4294967296 becomes 0 and -1 becomes 4294967295.
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(wide));
}

bool OptionRange::contains(double value) const {
    if (std::isnan(value)) return false;
    const bool aboveLower = lowerOpen ? value > lower : value >= lower;
    const bool belowUpper = upperOpen ? value < upper : value <= upper;
    return aboveLower && belowUpper;
}

namespace {
std::string number(double value) {
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    // The 1e15 bound keeps the cast within long long; 5.0 prints as "5", 0.5 as "0.500000".
    if (value == std::floor(value) && std::abs(value) < 1e15)
        return std::to_string(static_cast<long long>(value));
    return std::to_string(value);
}
}  // namespace

std::string OptionRange::describe() const {
    constexpr double kInf = std::numeric_limits<double>::infinity();
    if (upper == kInf) {
        const std::string finite = upperOpen ? " and finite" : "";
        if (lower == 0.0) return lowerOpen ? "positive" + finite : "non-negative";
        // A closed nonzero lower end falls through to the interval form, so 1 gives "in [1, inf)".
        if (lowerOpen) return (upperOpen ? "finite and above " : "above ") + number(lower);
    }
    // An infinite end gets a round bracket whatever its open flag says.
    return "in " + std::string(lowerOpen || lower == -kInf ? "(" : "[") + number(lower) + ", " +
           number(upper) + (upperOpen || upper == kInf ? ")" : "]");
}

std::string allowedValues(OptionType type, const OptionRange& range) {
    switch (type) {
        case OptionType::kSwitch:
            return "0 or 1 (a switch)";
        case OptionType::kInteger:
            return "an integer " + range.describe();
        case OptionType::kReal:
            break;
    }
    return range.describe();
}

// For an integer in [1, 5] and value 7, the text ends "must be an integer in [1, 5], got
// 7.000000".
std::string refusedOptionMessage(const char* owner, const char* key, OptionType type,
                                 const OptionRange& range, double value) {
    return std::string(owner) + ": " + key + " must be " + allowedValues(type, range) +
           ", got " + std::to_string(value);
}

}  // namespace orvo
