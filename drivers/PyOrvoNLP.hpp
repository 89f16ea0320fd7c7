// The problem behind every solve started from Python: sizes, borrowed
// pointers to the caller's arrays, and four callables that evaluate the
// objective, the constraints and J^T v, and answer the stop question; and,
// when the caller has one, the constraint Jacobian by its nonzeros.
//
// Nothing here depends on Python.  The Python module hands its bridge
// functions in as the callables; the C++ tests hand in plain functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "OrvoNLP.hpp"
#include "Output.hpp"

namespace orvo {

// (x[n], f, g[n]): writes f(x) and its gradient.
using ObjectiveGradientFunction = std::function<void(const double* x, double& f, double* g)>;
// (x[n]) -> true asks the running solve to stop at the end of its iteration.
using StopFunction = std::function<bool(const double* x)>;
// (x[n], c[m]): writes the constraint values.
using ConstraintFunction = std::function<void(const double* x, double* c)>;
// (x[n], v[m], r[n]): writes r = J(x)^T v.
using JacobianTransposeFunction = std::function<void(const double* x, const double* v, double* r)>;
// (x[n], values[nnz]): writes the Jacobian's nonzeros at x, in the order of
// the pattern they belong to (SparseJacobian).
using JacobianValuesFunction = std::function<void(const double* x, double* values)>;

// The constraint Jacobian as a fixed pattern of nnz positions (0-based row
// and column of each nonzero; rows and cols are borrowed, like the other
// arrays) and a callable for their values.  The default, nnz = 0 or no
// callable, is no Jacobian: the solver works from J^T v alone.
struct SparseJacobian {
    std::int64_t nnz = 0;
    const std::int32_t* rows = nullptr;
    const std::int32_t* cols = nullptr;
    JacobianValuesFunction values;
};

class PyOrvoNLP : public OrvoNLP {
public:
    // A bound-constrained problem: m = 0, no constraint arrays or callables.
    PyOrvoNLP(std::int64_t n, const double* startPoint, const double* lowerBounds,
              const double* upperBounds, ObjectiveGradientFunction fg, StopFunction stop);

    // A problem with m general constraints cl <= c(x) <= cu.
    PyOrvoNLP(std::int64_t n, std::int64_t m, const double* startPoint, const double* lowerBounds,
              const double* upperBounds, ObjectiveGradientFunction fg, StopFunction stop,
              const double* startMultipliers, const double* constraintLower,
              const double* constraintUpper, ConstraintFunction c, JacobianTransposeFunction cjprod);

    bool getInfo(std::int64_t& n, std::int64_t& m) override;
    bool getBounds(double* lb, double* ub) override;
    bool getConstraintBounds(double* cl, double* cu) override;
    bool getStartingPoint(double* x) override;
    bool getStartingMultipliers(double* y) override;
    bool objectiveAndGradient(const double* x, double& f, double* g) override;
    bool constraintValues(const double* x, double* c) override;
    bool jacobianTransposeProduct(const double* x, const double* v, double* r) override;
    bool iterationCallback(const double* x) override;
    bool jacobianNonzeros(std::int64_t& nnz) override;
    bool jacobianStructure(std::int32_t* rows, std::int32_t* cols) override;
    bool jacobianValues(const double* x, double* values) override;

    // --- Members: the arrays are borrowed and must outlive the problem ----
    std::int64_t numVariables;
    std::int64_t numConstraints;
    const double* lowerBounds;
    const double* upperBounds;
    const double* startPoint;
    ObjectiveGradientFunction fgFunction;
    StopFunction stopFunction;
    const double* startMultipliers;
    const double* constraintLower;
    const double* constraintUpper;
    ConstraintFunction cFunction;
    JacobianTransposeFunction cjprodFunction;
    // Set after construction, by the callers that have a Jacobian.
    SparseJacobian jacobian;
};

// Callers that cannot write closures (C, Cython) pass a plain function and
// an opaque context pointer; these wrap the pair into the callable types.
// The context is handed back unchanged on every call and is not owned.
using RawObjectiveGradient = void (*)(void* context, const double* x, double& f, double* g);
using RawStop = bool (*)(void* context, const double* x);
using RawConstraint = void (*)(void* context, const double* x, double* c);
using RawJacobianTranspose = void (*)(void* context, const double* x, const double* v, double* r);
using RawJacobianValues = void (*)(void* context, const double* x, double* values);
// (context, channel, level, text, length): channel and level are the int
// values of OutputChannel and OutputLevel; text holds length bytes and is
// null-terminated, valid only during the call.
using RawOutput = void (*)(void* context, int channel, int level, const char* text,
                           std::size_t length);

ObjectiveGradientFunction bindObjectiveGradient(RawObjectiveGradient function, void* context);
StopFunction bindStop(RawStop function, void* context);
ConstraintFunction bindConstraint(RawConstraint function, void* context);
JacobianTransposeFunction bindJacobianTranspose(RawJacobianTranspose function, void* context);
JacobianValuesFunction bindJacobianValues(RawJacobianValues function, void* context);
// A null function gives the empty sink, which writes nothing.
OutputSink bindOutput(RawOutput function, void* context);

}  // namespace orvo
