// The abstract problem minimised by both solvers.
//
// A problem is a smooth objective f of n variables with simple bounds
// lb <= x <= ub (infinite where absent) and, optionally, m general constraints
// cl <= c(x) <= cu.  The solvers see a problem only through these virtual
// operations; every array is a contiguous array of doubles owned and sized by
// the caller (n entries per variable array, m per constraint array).
//
// A concrete problem writes every output array in full and returns true from
// every operation it supplies: apart from iterationCallback's answer, the
// solvers never look at the bool results, so they are no error channel.
// Non-finite values are detected by the solver itself.
#pragma once

#include <cstdint>

namespace orvo {

class OrvoNLP {
public:
    virtual ~OrvoNLP() = default;

    // Number of variables n and of general constraints m.  Both must fit a
    // 32-bit signed integer and must not change while a solver holds the
    // problem.
    virtual bool getInfo(std::int64_t& n, std::int64_t& m) = 0;

    std::int64_t getNumVariables() {
        std::int64_t n = 0, m = 0;
        getInfo(n, m);
        return n;
    }

    std::int64_t getNumConstraints() {
        std::int64_t n = 0, m = 0;
        getInfo(n, m);
        return m;
    }

    // Variable bounds; -inf / +inf where a side is absent.
    virtual bool getBounds(double* lb, double* ub) = 0;

    // Limits of the general constraints (m entries each).
    virtual bool getConstraintBounds(double* /*cl*/, double* /*cu*/) { return false; }

    virtual bool getStartingPoint(double* x) = 0;

    virtual bool getStartingMultipliers(double* /*y*/) { return false; }

    // f(x) and its gradient g(x).
    virtual bool objectiveAndGradient(const double* x, double& f, double* g) = 0;

    // Placeholders that keep the virtual table stable for future operations.
    virtual bool reservedOpA() { return false; }
    virtual bool reservedOpB() { return false; }
    virtual bool reservedOpC() { return false; }
    virtual bool reservedOpD() { return false; }

    // c(x), m entries.
    virtual bool constraintValues(const double* /*x*/, double* /*c*/) { return false; }

    // r = J(x)^T v with J the m x n constraint Jacobian, which is never formed.
    virtual bool jacobianTransposeProduct(const double* /*x*/, const double* /*v*/,
                                          double* /*r*/) {
        return false;
    }

    // Asked once per completed iteration; true stops the solve (status 6).
    virtual bool iterationCallback(const double* /*x*/) { return false; }

    // Optional: the constraint Jacobian by its nonzeros, for a solver that
    // models the curvature of the constraints' penalty exactly (the
    // augmented Lagrangian's jacobianModel).  A problem that answers false
    // to jacobianNonzeros (the default) is solved from J^T v alone.
    // The number of nonzeros, fixed for the solve.
    virtual bool jacobianNonzeros(std::int64_t& /*nnz*/) { return false; }
    // Their positions: nonzero k lies in row rows[k] < m and column
    // cols[k] < n (0-based; nnz entries each; a position may repeat, and
    // repeated entries add up).
    virtual bool jacobianStructure(std::int32_t* /*rows*/, std::int32_t* /*cols*/) {
        return false;
    }
    // Their values at x: values[k] = the entry of J(x) at nonzero k.
    virtual bool jacobianValues(const double* /*x*/, double* /*values*/) { return false; }
};

}  // namespace orvo
