/*
 * Answers a solver's questions about a problem by copying from borrowed arrays and forwarding
 * evaluations to stored callables. The sizes given at construction set how much each getter
 * copies, and the evaluation methods pass the solver's buffers straight to the callables. The bind
 * functions at the end turn a plain function and its context pointer into such a callable, so the
 * class handles closures and C-style callbacks alike.
 */
#include "PyOrvoNLP.hpp"

#include <algorithm>
#include <string>
#include <utility>

namespace orvo {

namespace {
// The copy loops run over 64-bit counts, so a count of 0 copies nothing and
// touches no pointer (the constraint arrays of a bound problem are null).
void copyValues(const double* from, std::int64_t count, double* to) {
    if (count > 0) std::copy(from, from + count, to);
}
}  // namespace

// cFunction and cjprodFunction stay empty here, so constraintValues() and
// jacobianTransposeProduct() would throw std::bad_function_call; with m = 0 there is nothing for
// them to evaluate.
PyOrvoNLP::PyOrvoNLP(std::int64_t n, const double* startPoint_, const double* lowerBounds_,
                     const double* upperBounds_, ObjectiveGradientFunction fg, StopFunction stop)
    : numVariables(n),
      numConstraints(0),
      lowerBounds(lowerBounds_),
      upperBounds(upperBounds_),
      startPoint(startPoint_),
      fgFunction(std::move(fg)),
      stopFunction(std::move(stop)),
      startMultipliers(nullptr),
      constraintLower(nullptr),
      constraintUpper(nullptr) {}

// The jacobian member keeps its default of no nonzeros, so jacobianNonzeros() answers false until
// a caller assigns one.
PyOrvoNLP::PyOrvoNLP(std::int64_t n, std::int64_t m, const double* startPoint_,
                     const double* lowerBounds_, const double* upperBounds_,
                     ObjectiveGradientFunction fg, StopFunction stop,
                     const double* startMultipliers_, const double* constraintLower_,
                     const double* constraintUpper_, ConstraintFunction c,
                     JacobianTransposeFunction cjprod)
    : numVariables(n),
      numConstraints(m),
      lowerBounds(lowerBounds_),
      upperBounds(upperBounds_),
      startPoint(startPoint_),
      fgFunction(std::move(fg)),
      stopFunction(std::move(stop)),
      startMultipliers(startMultipliers_),
      constraintLower(constraintLower_),
      constraintUpper(constraintUpper_),
      cFunction(std::move(c)),
      cjprodFunction(std::move(cjprod)) {}

bool PyOrvoNLP::getInfo(std::int64_t& n, std::int64_t& m) {
    n = numVariables;
    m = numConstraints;
    return true;
}

bool PyOrvoNLP::getBounds(double* lb, double* ub) {
    copyValues(lowerBounds, numVariables, lb);
    copyValues(upperBounds, numVariables, ub);
    return true;
}

bool PyOrvoNLP::getConstraintBounds(double* cl, double* cu) {
    copyValues(constraintLower, numConstraints, cl);
    copyValues(constraintUpper, numConstraints, cu);
    return true;
}

bool PyOrvoNLP::getStartingPoint(double* x) {
    copyValues(startPoint, numVariables, x);
    return true;
}

// Answers true even when m = 0, where nothing is copied; with m > 0 the start multipliers must be
// a real array of m values, since null is not treated as absent.
bool PyOrvoNLP::getStartingMultipliers(double* y) {
    copyValues(startMultipliers, numConstraints, y);
    return true;
}

// The callable returns nothing, so true says only that it came back; a failure has to leave as an
// exception or show in the values written.
bool PyOrvoNLP::objectiveAndGradient(const double* x, double& f, double* g) {
    fgFunction(x, f, g);
    return true;
}

bool PyOrvoNLP::constraintValues(const double* x, double* c) {
    cFunction(x, c);
    return true;
}

bool PyOrvoNLP::jacobianTransposeProduct(const double* x, const double* v, double* r) {
    cjprodFunction(x, v, r);
    return true;
}

// An empty stopFunction is not read as "go on": calling it throws, so a problem that is really
// solved needs one.
bool PyOrvoNLP::iterationCallback(const double* x) { return stopFunction(x); }

// Without nonzeros or without a way to evaluate them there is no Jacobian
// to offer, and the solver keeps to J^T v.
bool PyOrvoNLP::jacobianNonzeros(std::int64_t& nnz) {
    if (jacobian.nnz <= 0 || !jacobian.values) return false;
    nnz = jacobian.nnz;
    return true;
}

// Entry i of rows and cols places entry i of jacobianValues(). Nonzeros at (0,0), (0,2) and (1,1)
// give rows 0, 0, 1 and cols 0, 2, 1, and the values must come in that same order.
bool PyOrvoNLP::jacobianStructure(std::int32_t* rows, std::int32_t* cols) {
    std::int64_t nnz = 0;
    if (!jacobianNonzeros(nnz)) return false;
    std::copy(jacobian.rows, jacobian.rows + nnz, rows);
    std::copy(jacobian.cols, jacobian.cols + nnz, cols);
    return true;
}

bool PyOrvoNLP::jacobianValues(const double* x, double* values) {
    std::int64_t nnz = 0;
    if (!jacobianNonzeros(nnz)) return false;
    jacobian.values(x, values);
    return true;
}

// The closure copies both pointers, not what context points to, so the context must stay alive as
// long as any copy of the callable may be called.
ObjectiveGradientFunction bindObjectiveGradient(RawObjectiveGradient function, void* context) {
    return [function, context](const double* x, double& f, double* g) {
        function(context, x, f, g);
    };
}

StopFunction bindStop(RawStop function, void* context) {
    return [function, context](const double* x) { return function(context, x); };
}

ConstraintFunction bindConstraint(RawConstraint function, void* context) {
    return [function, context](const double* x, double* c) { function(context, x, c); };
}

JacobianTransposeFunction bindJacobianTranspose(RawJacobianTranspose function, void* context) {
    return [function, context](const double* x, const double* v, double* r) {
        function(context, x, v, r);
    };
}

// The result is non-empty even for a null function, and jacobianNonzeros() would then take it as a
// usable callable; to offer no Jacobian, leave SparseJacobian::values unset instead.
JacobianValuesFunction bindJacobianValues(RawJacobianValues function, void* context) {
    return [function, context](const double* x, double* values) { function(context, x, values); };
}

OutputSink bindOutput(RawOutput function, void* context) {
    if (function == nullptr) return {};
    return [function, context](OutputChannel channel, OutputLevel level, const std::string& text) {
        // The length leaves out the terminating null, so "ab" is passed with 2, and text with
        // embedded nulls can still be read whole.
        function(context, static_cast<int>(channel), static_cast<int>(level), text.c_str(),
                 text.size());
    };
}

}  // namespace orvo
