# cython: language_level=3
"""Solve functions with an iteration hook, behind orvosolver.minimize.

Private: the public interfaces are orvosolver.minimize and
orvosolver.pyorvo.Orvo.  Unlike Orvo, these functions take any option the
solvers know, call a hook once per completed iteration, and raise the first
exception of a user's function (or of the hook) once the solve has stopped.
"""

from libc.stdint cimport int32_t, int64_t
from libc.string cimport memcmp, memcpy
from libcpp.vector cimport vector

cimport numpy as cnp

import numpy as np

from orvosolver.native cimport (
    AugmentedLagrangianOptions, LBFGSBOptions, OptionOwner, OptionSpec, OutputSink, SolveDetails,
    SparseJacobian, StatusRow, bindConstraint, bindJacobianTranspose, bindJacobianValues,
    bindObjectiveGradient, bindOutput, bindStop,
    defaultOutput, optionSpecs, optionValue, optionsAsApplied,
    runAugmentedLagrangianWithOptions, runLBFGSBWithOptions, setOptionValue, statusTable,
)

cnp.import_array()

include "bridges.pxi"


# ---------------------------------------------------------------------------
# Iteration reports.
#
# The solvers ask their stop question (OrvoNLP::iterationCallback) at the end
# of every iteration except one that ends the run (convergence, iteration
# limit, unbounded objective), so that iteration is detected here: it is the
# one whose result differs from the point the last reported iteration ended
# at (or, if none was reported, from the run's start point).  A run of
# L-BFGS-B ends when the native call returns.  Inside an inner run of the
# augmented Lagrangian every evaluation calls f, then c, then J^T v; the
# method calls c alone between inner runs (the violation at a run's
# result), and, when it reuses the values of a run's last evaluation
# (reuse_evaluations), J^T v alone at the start of the next run: either
# ends the run before.  The last run ends when the native call returns.
# The Jacobian's values, when the solve has its pattern, are asked right
# after J^T v at the same point and take no part in this.

cdef enum StopReason:
    NOT_STOPPED = 0
    BY_CALLBACK = 1
    BY_LIMIT = 2      # the hook returned True: a limit of the front end


cdef struct HookContext:
    BridgeContext bridge      # first: a HookContext* is a valid BridgeContext*
    PyObject* hook            # hook(x, f) or NULL
    double* last_x            # the point of the latest objective evaluation
    double last_f             # ... and its objective value
    bint evaluated            # last_x holds a point
    double* iterate           # where the current run started or last reported
    bint run_starting         # the next objective evaluation starts a run
    bint awaiting_c           # an objective evaluation of the augmented problem
    bint awaiting_product     # ... and its constraints
    int stop_reason
    PyObject* output          # output(channel, level, text) or NULL


cdef inline bint same_point(const double* a, const double* b, Py_ssize_t n) noexcept:
    return memcmp(a, b, n * sizeof(double)) == 0


cdef void report_iteration(HookContext* h, const double* x) noexcept:
    memcpy(h.iterate, x, h.bridge.n * sizeof(double))
    if h.hook == NULL:
        return
    try:
        # The accepted point is the last one the line search evaluated, so
        # its objective is the latest; None says it is unknown (never seen).
        f = h.last_f if h.evaluated and same_point(h.last_x, x, h.bridge.n) else None
        if (<object>h.hook)(vector_copy(x, h.bridge.n), f) is True:
            h.stop_reason = BY_LIMIT
            h.bridge.stop_requested = True
    except StopIteration:
        h.stop_reason = BY_CALLBACK
        h.bridge.stop_requested = True
    except KeyboardInterrupt:
        interrupted(&h.bridge)
    except BaseException as error:
        keep_error(&h.bridge, error)


cdef void finish_run(HookContext* h, const double* x) noexcept:
    if (not h.run_starting and not h.bridge.stop_requested
            and not same_point(h.iterate, x, h.bridge.n)):
        report_iteration(h, x)
    h.run_starting = True


cdef void hooked_fg(void* context, const double* x, double& f, double* g) noexcept with gil:
    cdef HookContext* h = <HookContext*>context
    callback_fg(context, x, f, g)
    if h.run_starting:
        memcpy(h.iterate, x, h.bridge.n * sizeof(double))
        h.run_starting = False
    memcpy(h.last_x, x, h.bridge.n * sizeof(double))
    h.last_f = f
    h.evaluated = True
    h.awaiting_c = True


cdef void hooked_c(void* context, const double* x, double* c) noexcept with gil:
    cdef HookContext* h = <HookContext*>context
    if not h.awaiting_c:
        finish_run(h, x)  # the constraints of an inner run's result
    h.awaiting_product = h.awaiting_c
    h.awaiting_c = False
    callback_c(context, x, c)


cdef void hooked_cjprod(void* context, const double* x, const double* v,
                        double* r) noexcept with gil:
    cdef HookContext* h = <HookContext*>context
    if not h.awaiting_product and h.evaluated:
        # The first evaluation of an inner run that reuses f, g and c of the
        # last run's result x (before any evaluation: a product for the
        # constraint scales).
        finish_run(h, x)
        memcpy(h.iterate, x, h.bridge.n * sizeof(double))
        h.run_starting = False
    h.awaiting_product = False
    callback_cjprod(context, x, v, r)


cdef cbool hooked_stop(void* context, const double* x) noexcept with gil:
    cdef HookContext* h = <HookContext*>context
    if not h.bridge.stop_requested:
        report_iteration(h, x)
    return h.bridge.stop_requested


cdef void hooked_output(void* context, int channel, int level, const char* text,
                        size_t length) noexcept with gil:
    # A line the solver writes, handed to the front end's writer.
    cdef HookContext* h = <HookContext*>context
    try:
        (<object>h.output)(channel, level, text[:length].decode("utf-8", "replace"))
    except KeyboardInterrupt:
        interrupted(&h.bridge)
    except BaseException as error:
        keep_error(&h.bridge, error)


cdef OutputSink output_sink(HookContext* h, object output):
    # None keeps the solver's default: the process's stdout and stderr.
    if output is None:
        return defaultOutput()
    h.output = <PyObject*>output
    return bindOutput(hooked_output, h)


cdef void init_hook(HookContext* h, Py_ssize_t n, object fg, object hook, list errors,
                    cnp.ndarray scratch):
    # scratch: 2n doubles owned by the caller for last_x and iterate.
    init_context(&h.bridge, n, fg, errors, False)
    h.hook = NULL
    if hook is not None:
        h.hook = <PyObject*>hook
    h.last_x = <double*>cnp.PyArray_DATA(scratch)
    h.iterate = h.last_x + n
    h.last_f = 0.0
    h.evaluated = False
    h.run_starting = True
    h.awaiting_c = False
    h.awaiting_product = False
    h.stop_reason = NOT_STOPPED
    h.output = NULL


# ---------------------------------------------------------------------------
# The option tables and the status table of the core.

cdef OptionOwner owner_of(str owner) except *:
    if owner == "lbfgsb":
        return OptionOwner.kLBFGSB
    if owner == "auglag":
        return OptionOwner.kAugmentedLagrangian
    raise ValueError(f"owner must be 'lbfgsb' or 'auglag', got {owner!r}")


def option_specs(str owner):
    """The rows of the core's option table of `owner` ("lbfgsb" or
    "auglag"), in order: dicts with name, key, aliases (a tuple), type
    ("bool", "int" or "float"), lower, upper, lower_open, upper_open,
    allowed (the range in words), category, advanced, checked, doc and the
    values in the presets "reference" and "recommended"."""
    cdef vector[OptionSpec] specs = optionSpecs(owner_of(owner))
    cdef OptionSpec option
    rows = []
    for option in specs:
        rows.append({
            "name": option.name.decode(), "key": option.key.decode(),
            "aliases": tuple(option.aliases.decode().split()),
            "type": ("bool", "int", "float")[option.type],
            "lower": option.lower, "upper": option.upper,
            "lower_open": option.lowerOpen, "upper_open": option.upperOpen,
            "allowed": option.allowed.decode(), "category": option.category.decode(),
            "advanced": option.advanced, "checked": option.checked, "doc": option.doc.decode(),
            "reference": option.reference, "recommended": option.recommended,
        })
    return rows


def status_table():
    """The core's status table: (code, reason, context, name, message) per
    row, reason and context as the numbers of StopReason and StatusContext."""
    cdef const vector[StatusRow]* rows = &statusTable()
    cdef size_t i
    table = []
    for i in range(rows.size()):
        table.append((rows[0][i].code, <int>rows[0][i].reason, <int>rows[0][i].context,
                      rows[0][i].name.decode(), rows[0][i].message.decode()))
    return table


# An options argument of the solve functions: (preset, settings), preset
# "reference" or "recommended", settings a list of (row, value) of the
# owner's table applied in order on top of the preset.

cdef LBFGSBOptions bounded_options(tuple options) except *:
    preset, settings = options
    cdef LBFGSBOptions result = (LBFGSBOptions.recommended() if preset == "recommended"
                                 else LBFGSBOptions.reference())
    for row, value in settings:
        setOptionValue(result, <int>row, <double>value)
    return result


cdef AugmentedLagrangianOptions constrained_options(tuple options) except *:
    preset, settings = options
    cdef AugmentedLagrangianOptions result = (
        AugmentedLagrangianOptions.recommended() if preset == "recommended"
        else AugmentedLagrangianOptions.reference())
    for row, value in settings:
        setOptionValue(result, <int>row, <double>value)
    return result


def applied_options(str owner, tuple options):
    """Every row's value as a solver holds it after being given `options`
    ((preset, settings), as the solve functions take them): the options
    travel as the solves' do and are read back from the solver."""
    cdef LBFGSBOptions bounded
    cdef AugmentedLagrangianOptions constrained
    cdef size_t rows = optionSpecs(owner_of(owner)).size()
    if owner == "lbfgsb":
        bounded = optionsAsApplied(bounded_options(options))
        return [optionValue(bounded, i) for i in range(rows)]
    constrained = optionsAsApplied(constrained_options(options))
    return [optionValue(constrained, i) for i in range(rows)]


cdef object stopped_by(HookContext* h, int status, const SolveDetails& details):
    # Why a solve stopped: the core's StopReason as a number, or for status 6
    # "callback", "limit" (the hook's limit) or "interrupt".
    if status != 6:
        return details.stopReason
    if h.stop_reason == BY_CALLBACK:
        return "callback"
    return "limit" if h.stop_reason == BY_LIMIT else "interrupt"


cdef cnp.ndarray vector_array(const vector[double]& values):
    cdef cnp.ndarray out = np.empty(values.size())
    if values.size() > 0:
        memcpy(cnp.PyArray_DATA(out), values.data(), values.size() * sizeof(double))
    return out


cdef dict details_dict(const SolveDetails& details, Py_ssize_t n, bint pairs):
    # The gradient at x and, for L-BFGS-B, the final correction pairs as
    # (k, n) arrays (row a the a-th oldest pair) with theta.
    result = {"gradient": vector_array(details.gradient)}
    if pairs:
        k = details.numPairs
        result["s"] = vector_array(details.pairsS).reshape(k, n)
        result["y"] = vector_array(details.pairsY).reshape(k, n)
        result["theta"] = details.theta
    return result


def solve_bounded(fg, const double[::1] x0 not None, const double[::1] lb not None,
                  const double[::1] ub not None, int num_corr, tuple options not None,
                  hook=None, output=None):
    """L-BFGS-B on lb <= x <= ub with options (preset, [(row, value)]) of
    the table option_specs("lbfgsb").

    Returns (x, f, pg, status, nit, nfev, stopped_by, details).  stopped_by
    is, for status 6, "callback" (the hook raised StopIteration), "limit"
    (the hook returned True) or "interrupt"; else the core's StopReason as a
    number.  details is a dict with
    the gradient at x ("gradient") and the final correction pairs ("s" and
    "y", (k, n) arrays, oldest first) with "theta".
    output(channel, level, text) receives every line the solver writes
    (None: the process's stdout and stderr).
    """
    cdef ProblemArrays arrays
    variable_arrays(&arrays, x0, lb, ub)
    check_corrections(num_corr)
    cdef Py_ssize_t n = arrays.n
    cdef LBFGSBOptions opts = bounded_options(options)

    cdef cnp.ndarray x = np.empty(n)
    cdef cnp.ndarray g = np.empty(n)
    cdef cnp.ndarray scratch = np.empty(2 * n)
    cdef double f = 0.0
    cdef int status = 0, nit = 0, nfev = 0
    cdef list errors = []

    cdef HookContext h
    cdef SolveDetails details
    init_hook(&h, n, fg, hook, errors, scratch)
    cdef OutputSink sink = output_sink(&h, output)
    cdef double* x_out = <double*>cnp.PyArray_DATA(x)
    cdef double* g_out = <double*>cnp.PyArray_DATA(g)
    # The solver runs without the GIL; the hooks take it for each call.
    with nogil:
        runLBFGSBWithOptions(
            <int>n, arrays.x0, arrays.lb, arrays.ub, num_corr, x_out, &f, g_out,
            &status, &nit, &nfev,
            bindObjectiveGradient(hooked_fg, &h), bindStop(hooked_stop, &h), opts, sink,
            &details)
    finish_run(&h, <double*>cnp.PyArray_DATA(x))
    status = finish_solve(&h.bridge, status)
    return (x, f, g, status, nit, nfev, stopped_by(&h, status, details),
            details_dict(details, n, True))


# The constraint Jacobian by its nonzeros, as solve_general takes it: the
# positions as two int32 arrays, checked here because the solver indexes its
# own arrays with them unchecked.

cdef str EXPECTED_INDICES = "a one-dimensional contiguous int32 NumPy array"


cdef const int32_t[::1] index_argument(object value, str name):
    cdef const int32_t[::1] view
    if value is None:
        raise TypeError(f"{name} must be {EXPECTED_INDICES}, got None: jac_rows, jac_cols "
                        "and jac_values go together")
    try:
        view = value
    except (TypeError, ValueError, BufferError) as error:
        raise type(error)(f"{name} must be {EXPECTED_INDICES}, got {described(value)}: "
                          f"{error}") from None
    return view


cdef int indices_below(const int32_t[::1] indices, Py_ssize_t limit, str name,
                       str counted) except -1:
    cdef Py_ssize_t k
    for k in range(indices.shape[0]):
        if indices[k] < 0 or indices[k] >= limit:
            raise ValueError(f"{name}[{k}] is {indices[k]}, outside 0 .. {limit - 1} "
                             f"(there are {limit} {counted})")
    return 0


def solve_general(fg, const double[::1] x0 not None, const double[::1] lb not None,
                  const double[::1] ub not None, const double[::1] y0 not None, c, cjprod,
                  const double[::1] cl not None, const double[::1] cu not None, int num_corr,
                  tuple options not None, hook=None, output=None, jac_rows=None, jac_cols=None,
                  jac_values=None):
    """The augmented Lagrangian method on lb <= x <= ub, cl <= c(x) <= cu,
    with options (preset, [(row, value)]) of option_specs("auglag").

    jac_rows, jac_cols and jac_values, given together, are the constraint
    Jacobian by its nonzeros: their positions (int32 arrays of nnz 0-based
    rows and columns, fixed for the solve) and jac_values(x), their nnz
    values at x in that order.  The solver asks for them right after J^T v
    at the same x, and only when its option jacobian_model is on; with
    scale_constraints, first at the start point (projected into the
    bounds), before anything else, for the constraints' scales.

    Returns (x, y, f, pg, complementarity, status, outer, nfev, nit,
    stopped_by, details); nit counts the iterations of all inner runs, and
    the hook is called for each of them.  details holds the objective's
    gradient at x.
    """
    cdef ProblemArrays arrays
    variable_arrays(&arrays, x0, lb, ub)
    constraint_arrays(&arrays, y0, cl, cu)
    check_corrections(num_corr)
    cdef Py_ssize_t n = arrays.n
    cdef Py_ssize_t m = arrays.m
    # The pattern's arrays are the caller's (the views keep them alive
    # through the solve); the solver copies them once, at its start.
    cdef const int32_t[::1] rows
    cdef const int32_t[::1] cols
    cdef SparseJacobian jacobian
    if jac_values is not None or jac_rows is not None or jac_cols is not None:
        if not callable(jac_values):
            raise TypeError(f"jac_values must be a callable, got {described(jac_values)}: "
                            "jac_rows, jac_cols and jac_values go together")
        rows = index_argument(jac_rows, "jac_rows")
        cols = index_argument(jac_cols, "jac_cols")
        if cols.shape[0] != rows.shape[0]:
            raise ValueError(f"jac_cols has {cols.shape[0]} elements but jac_rows has "
                             f"{rows.shape[0]}")
        indices_below(rows, m, "jac_rows", "constraints")
        indices_below(cols, n, "jac_cols", "variables")
        if rows.shape[0] > 0:  # no nonzeros: no Jacobian to offer
            jacobian.nnz = rows.shape[0]
            jacobian.rows = &rows[0]
            jacobian.cols = &cols[0]
    cdef AugmentedLagrangianOptions opts = constrained_options(options)

    cdef cnp.ndarray x = np.empty(n)
    cdef cnp.ndarray y = np.empty(m)
    cdef cnp.ndarray g = np.empty(n)
    cdef cnp.ndarray scratch = np.empty(2 * n)
    cdef double f = 0.0
    cdef double complementarity = 0.0
    cdef int status = 0, outer = 0, nfev = 0, nit = 0
    cdef list errors = []

    cdef HookContext h
    cdef SolveDetails details
    init_hook(&h, n, fg, hook, errors, scratch)
    h.bridge.m = m
    h.bridge.c = <PyObject*>c
    h.bridge.cjprod = <PyObject*>cjprod
    if jacobian.nnz > 0:
        # Straight to the bridge: the values are asked at the point of the
        # J^T v just made, so they are neither an evaluation nor the end or
        # start of a run, and the hook's bookkeeping must not see them.
        h.bridge.jac_values = <PyObject*>jac_values
        h.bridge.nnz = jacobian.nnz
        jacobian.values = bindJacobianValues(callback_jacobian, &h)
    cdef OutputSink sink = output_sink(&h, output)
    cdef double* x_out = <double*>cnp.PyArray_DATA(x)
    cdef double* y_out = <double*>cnp.PyArray_DATA(y)
    cdef double* g_out = <double*>cnp.PyArray_DATA(g)
    with nogil:
        runAugmentedLagrangianWithOptions(
            <int>n, arrays.x0, arrays.lb, arrays.ub, <int>m,
            arrays.y0, arrays.cl, arrays.cu, num_corr, x_out, y_out, &f, g_out,
            &complementarity, &status, &outer, &nfev, &nit,
            bindObjectiveGradient(hooked_fg, &h), bindStop(hooked_stop, &h),
            bindConstraint(hooked_c, &h), bindJacobianTranspose(hooked_cjprod, &h), opts,
            sink, &details, jacobian)
    finish_run(&h, x_out)
    status = finish_solve(&h.bridge, status)
    return (x, y, f, g, complementarity, status, outer, nfev, nit,
            stopped_by(&h, status, details), details_dict(details, n, False))


# ---------------------------------------------------------------------------
# Many problems at once.

from orvosolver.native cimport Batch, BatchKind, BatchProblems, BatchResults


cdef class BatchSolver:
    """k problems of n variables (and m general constraints each) solved side
    by side by reverse communication; see orvosolver.minimize_batch.

    A round: advance() (native, without the GIL, rows in parallel), then for
    each kind 0 (objective), 1 (constraints), 2 (J^T v): rows(kind) and
    points(kind) (with multipliers() for kind 2) list the requests, and
    answer_objective / answer_constraints / answer_products take the answers
    in that order.  The results land in the arrays of `results` as the
    problems finish.
    """

    cdef Batch* batch
    cdef readonly dict results
    cdef readonly int k, n, m
    cdef list keep  # the input arrays the native side points into

    def __cinit__(self, const double[:, ::1] x0 not None, const double[:, ::1] lb not None,
                  const double[:, ::1] ub not None, int num_corr, tuple options not None,
                  int window, int threads, y0=None, cl=None, cu=None, calls=None,
                  int64_t max_calls=0):
        self.batch = NULL
        k, n = x0.shape[0], x0.shape[1]
        for name, array in (("lb", lb), ("ub", ub)):
            if array.shape[0] != k or array.shape[1] != n:
                raise ValueError(f"{name} has shape {(array.shape[0], array.shape[1])}, "
                                 f"expected {(k, n)}")
        check_corrections(num_corr)
        m = 0
        arrays = [np.asarray(x0), np.asarray(lb), np.asarray(ub)]
        if cl is not None:
            y0_, cl_, cu_ = (np.ascontiguousarray(a, dtype=np.float64) for a in (y0, cl, cu))
            m = cl_.shape[1]
            for name, array in (("y0", y0_), ("cl", cl_), ("cu", cu_)):
                if array.ndim != 2 or array.shape != (k, m):
                    raise ValueError(f"{name} has shape {array.shape}, expected {(k, m)}")
            arrays += [y0_, cl_, cu_]
        if calls is not None:
            if not (isinstance(calls, np.ndarray) and calls.dtype == np.int64
                    and calls.shape == (k,) and calls.flags.c_contiguous):
                raise ValueError(f"calls must be a contiguous int64 array of {k} values")
            arrays.append(calls)
        self.keep = arrays
        self.k, self.n, self.m = k, n, m

        results = {
            "x": np.empty((k, n)), "fun": np.empty(k), "jac": np.empty((k, n)),
            "projected_gradient": np.empty((k, n)), "status": np.zeros(k, dtype=np.intc),
            "reason": np.zeros(k, dtype=np.intc), "nit": np.zeros(k, dtype=np.intc),
            "solver_nfev": np.zeros(k, dtype=np.intc),
        }
        if m > 0:
            results.update(multipliers=np.empty((k, m)), complementarity=np.empty(k),
                           nit_outer=np.zeros(k, dtype=np.intc))
        self.results = results

        cdef BatchProblems p
        p.k, p.n, p.m = k, n, m
        p.x0 = <const double*>cnp.PyArray_DATA(arrays[0])
        p.lb = <const double*>cnp.PyArray_DATA(arrays[1])
        p.ub = <const double*>cnp.PyArray_DATA(arrays[2])
        p.y0 = p.cl = p.cu = NULL
        if m > 0:
            p.y0 = <const double*>cnp.PyArray_DATA(arrays[3])
            p.cl = <const double*>cnp.PyArray_DATA(arrays[4])
            p.cu = <const double*>cnp.PyArray_DATA(arrays[5])
        # The evaluation limit: the caller's count of calls per problem
        # (updated in place between rounds) against max_calls.
        p.calls = NULL
        p.maxCalls = max_calls
        if calls is not None:
            p.calls = <const int64_t*>cnp.PyArray_DATA(arrays[-1])
        cdef BatchResults r
        r.x = <double*>cnp.PyArray_DATA(results["x"])
        r.f = <double*>cnp.PyArray_DATA(results["fun"])
        r.g = <double*>cnp.PyArray_DATA(results["jac"])
        r.pg = <double*>cnp.PyArray_DATA(results["projected_gradient"])
        r.status = <int*>cnp.PyArray_DATA(results["status"])
        r.reason = <int*>cnp.PyArray_DATA(results["reason"])
        r.iterations = <int*>cnp.PyArray_DATA(results["nit"])
        r.evaluations = <int*>cnp.PyArray_DATA(results["solver_nfev"])
        r.y = r.complementarity = NULL
        r.outer = NULL
        if m > 0:
            r.y = <double*>cnp.PyArray_DATA(results["multipliers"])
            r.complementarity = <double*>cnp.PyArray_DATA(results["complementarity"])
            r.outer = <int*>cnp.PyArray_DATA(results["nit_outer"])
        # The options (preset, settings) are of the table that applies: of
        # the augmented Lagrangian with constraints, of L-BFGS-B without.
        cdef LBFGSBOptions bounded = LBFGSBOptions.reference()
        cdef AugmentedLagrangianOptions constrained = AugmentedLagrangianOptions.reference()
        if m > 0:
            constrained = constrained_options(options)
        else:
            bounded = bounded_options(options)
        self.batch = new Batch(p, r, num_corr, bounded, constrained, window, threads)

    def __dealloc__(self):
        del self.batch

    def advance(self):
        """Resumes the answered solves and starts new ones, without the GIL."""
        with nogil:
            self.batch.advance()

    @property
    def done(self):
        return self.batch.done()

    @property
    def finished(self):
        return self.batch.finished()

    def rows(self, int kind):
        """The problems (row indices) waiting for an answer of this kind."""
        cdef const vector[int]* rows = &self.batch.rows(<BatchKind>kind)
        cdef cnp.ndarray out = np.empty(rows.size(), dtype=np.intp)
        cdef cnp.npy_intp* data = <cnp.npy_intp*>cnp.PyArray_DATA(out)
        cdef size_t i
        for i in range(rows.size()):
            data[i] = rows[0][i]
        return out

    def points(self, int kind):
        """Their points, an (r, n) array."""
        cdef cnp.ndarray out = np.empty((self.batch.rows(<BatchKind>kind).size(), self.n))
        if out.shape[0] > 0:
            self.batch.gatherPoints(<BatchKind>kind, <double*>cnp.PyArray_DATA(out))
        return out

    def multipliers(self):
        """The vectors v of the J^T v requests, an (r, m) array."""
        cdef cnp.ndarray out = np.empty((self.batch.rows(<BatchKind>2).size(), self.m))
        if out.shape[0] > 0 and self.m > 0:
            self.batch.gatherMultipliers(<double*>cnp.PyArray_DATA(out))
        return out

    def answer_objective(self, const double[::1] f not None, const double[:, ::1] g not None):
        cdef size_t r = self.batch.rows(<BatchKind>0).size()
        if <size_t>f.shape[0] != r or <size_t>g.shape[0] != r or g.shape[1] != self.n:
            raise ValueError(f"expected f of {r} values and g of shape {(r, self.n)}")
        if r > 0:
            self.batch.answerObjective(&f[0], &g[0, 0])

    def answer_constraints(self, const double[:, ::1] c not None):
        cdef size_t r = self.batch.rows(<BatchKind>1).size()
        if <size_t>c.shape[0] != r or c.shape[1] != self.m:
            raise ValueError(f"expected constraint values of shape {(r, self.m)}")
        if r > 0 and self.m > 0:  # constraint requests exist only when m > 0
            self.batch.answerConstraints(&c[0, 0])

    def answer_products(self, const double[:, ::1] products not None):
        cdef size_t r = self.batch.rows(<BatchKind>2).size()
        if <size_t>products.shape[0] != r or products.shape[1] != self.n:
            raise ValueError(f"expected products of shape {(r, self.n)}")
        if r > 0 and self.n > 0:
            self.batch.answerProducts(&products[0, 0])
