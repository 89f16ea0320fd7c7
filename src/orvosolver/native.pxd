# The C++ side of the extension modules orvosolver.pyorvo and
# orvosolver._core: the callable types, the adapters that bind a plain
# function to a context pointer, and the native drivers.

from libc.stdint cimport int32_t, int64_t
from libcpp cimport bool as cbool
from libcpp.string cimport string
from libcpp.vector cimport vector


cdef extern from "Output.hpp" namespace "orvo" nogil:
    # Where the solvers' text goes: (channel, level, text) per message.
    cppclass OutputSink:
        pass

    OutputSink defaultOutput()


# The solvers run without the GIL; the bridges take it for each call into
# Python (they are declared "with gil"), so the raw function types are nogil.
cdef extern from "PyOrvoNLP.hpp" namespace "orvo" nogil:
    cppclass ObjectiveGradientFunction:
        pass
    cppclass StopFunction:
        pass
    cppclass ConstraintFunction:
        pass
    cppclass JacobianTransposeFunction:
        pass
    cppclass JacobianValuesFunction:
        pass

    # The constraint Jacobian by its nonzeros: nnz positions (rows and cols
    # borrowed) and their values at x.  The default is none.
    cppclass SparseJacobian:
        int64_t nnz
        const int32_t* rows
        const int32_t* cols
        JacobianValuesFunction values

    ctypedef void (*RawObjectiveGradient)(void* context, const double* x, double& f,
                                          double* g) noexcept nogil
    ctypedef cbool (*RawStop)(void* context, const double* x) noexcept nogil
    ctypedef void (*RawConstraint)(void* context, const double* x, double* c) noexcept nogil
    ctypedef void (*RawJacobianTranspose)(void* context, const double* x, const double* v,
                                          double* r) noexcept nogil
    ctypedef void (*RawJacobianValues)(void* context, const double* x,
                                       double* values) noexcept nogil

    # channel 0 standard output, 1 standard error; level 0 progress,
    # 1 note, 2 warning, 3 error; text holds length bytes.
    ctypedef void (*RawOutput)(void* context, int channel, int level, const char* text,
                               size_t length) noexcept nogil

    ObjectiveGradientFunction bindObjectiveGradient(RawObjectiveGradient function, void* context)
    StopFunction bindStop(RawStop function, void* context)
    ConstraintFunction bindConstraint(RawConstraint function, void* context)
    JacobianTransposeFunction bindJacobianTranspose(RawJacobianTranspose function, void* context)
    JacobianValuesFunction bindJacobianValues(RawJacobianValues function, void* context)
    OutputSink bindOutput(RawOutput function, void* context)


cdef extern from "LBFGSBOptions.hpp" namespace "orvo" nogil:
    # The fields are reached through the table (OptionSpecs.hpp).
    cppclass LBFGSBOptions:
        LBFGSBOptions()
        cbool verbose
        @staticmethod
        LBFGSBOptions reference()
        @staticmethod
        LBFGSBOptions recommended()


cdef extern from "AugmentedLagrangianOptions.hpp" namespace "orvo" nogil:
    cppclass AugmentedLagrangianOptions:
        AugmentedLagrangianOptions()
        cbool verbose
        @staticmethod
        AugmentedLagrangianOptions reference()
        @staticmethod
        AugmentedLagrangianOptions recommended()


cdef extern from "Status.hpp" namespace "orvo" nogil:
    # Only converted to int here; the members are named in the C++.
    cdef enum class StopReason(int):
        kNoLimit
    cdef enum class StatusContext(int):
        kAny

    cdef cppclass StatusRow:
        int code
        StopReason reason
        StatusContext context
        const char* name
        const char* message

    const vector[StatusRow]& statusTable()


cdef extern from "OptionSpecs.hpp" namespace "orvo" nogil:
    cdef cppclass OptionSpec:
        string name, key, aliases, category, doc, allowed
        int type
        double lower, upper
        cbool lowerOpen, upperOpen, advanced, checked
        double reference, recommended

    cdef enum class OptionOwner(int):
        kLBFGSB
        kAugmentedLagrangian

    vector[OptionSpec] optionSpecs(OptionOwner owner)
    # std::invalid_argument for a value outside the row's type or range
    # becomes ValueError, a row out of range IndexError.
    void setOptionValue(LBFGSBOptions& options, int row, double value) except +
    void setOptionValue(AugmentedLagrangianOptions& options, int row, double value) except +
    double optionValue(const LBFGSBOptions& options, int row) except +
    double optionValue(const AugmentedLagrangianOptions& options, int row) except +
    LBFGSBOptions optionsAsApplied(const LBFGSBOptions& options) except +
    AugmentedLagrangianOptions optionsAsApplied(const AugmentedLagrangianOptions& options) except +


cdef extern from "drivers.hpp" namespace "orvo" nogil:
    # What a solve leaves besides the run functions' outputs.
    cppclass SolveDetails:
        int stopReason
        vector[double] gradient
        int numPairs
        vector[double] pairsS
        vector[double] pairsY
        double theta

    # std::invalid_argument (a correction count below 1, an unknown option)
    # becomes ValueError, std::bad_alloc MemoryError.
    void runLBFGSB(int n, const double* x0, const double* lb, const double* ub, int num_corr,
                   double* xOut, double* fOut, double* pgOut, int* statusOut, int* iterOut,
                   int* nfevOut, int maxiter, cbool verbose, ObjectiveGradientFunction fg,
                   StopFunction stop, double tol) except +

    void runAugmentedLagrangian(int n, const double* x0, const double* lb, const double* ub,
                                int m, const double* y0, const double* cl, const double* cu,
                                int num_corr, double* xOut, double* yOut, double* fOut,
                                double* pgOut, double* complOut, int* statusOut, int* outerOut,
                                int* nfevOut, int* innerOut, int maxiter, cbool verbose,
                                ObjectiveGradientFunction fg, StopFunction stop,
                                ConstraintFunction c, JacobianTransposeFunction cjprod,
                                double tol, double constraintsTol) except +

    void runLBFGSBWithOptions(int n, const double* x0, const double* lb, const double* ub,
                              int num_corr, double* xOut, double* fOut, double* pgOut,
                              int* statusOut, int* iterOut, int* nfevOut,
                              ObjectiveGradientFunction fg, StopFunction stop,
                              const LBFGSBOptions& options, OutputSink output,
                              SolveDetails* details) except +

    void runAugmentedLagrangianWithOptions(int n, const double* x0, const double* lb,
                                           const double* ub, int m, const double* y0,
                                           const double* cl, const double* cu, int num_corr,
                                           double* xOut, double* yOut, double* fOut,
                                           double* pgOut, double* complOut, int* statusOut,
                                           int* outerOut, int* nfevOut, int* innerOut,
                                           ObjectiveGradientFunction fg,
                                           StopFunction stop, ConstraintFunction c,
                                           JacobianTransposeFunction cjprod,
                                           const AugmentedLagrangianOptions& options,
                                           OutputSink output, SolveDetails* details,
                                           const SparseJacobian& jacobian) except +


cdef extern from "Batch.hpp" namespace "orvo":
    # Many problems solved side by side by reverse communication.
    cdef cppclass BatchProblems "orvo::Batch::Problems":
        int k, n, m
        const double* x0
        const double* lb
        const double* ub
        const double* y0
        const double* cl
        const double* cu
        const int64_t* calls
        int64_t maxCalls

    cdef cppclass BatchResults "orvo::Batch::Results":
        double* x
        double* f
        double* g
        double* pg
        int* status
        int* reason
        int* iterations
        int* evaluations
        double* y
        double* complementarity
        int* outer

    ctypedef enum BatchKind "orvo::Batch::Kind":
        pass

    cdef cppclass Batch:
        Batch(const BatchProblems& problems, const BatchResults& results, int numCorr,
              const LBFGSBOptions& bounded, const AugmentedLagrangianOptions& constrained,
              int window, int threads) except +
        void advance() except + nogil
        cbool done()
        int finished()
        const vector[int]& rows(BatchKind kind)
        void gatherPoints(BatchKind kind, double* X)
        void gatherMultipliers(double* V)
        void answerObjective(const double* f, const double* G)
        void answerConstraints(const double* C) except +
        void answerProducts(const double* R)
