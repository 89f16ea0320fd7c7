# The bridges between the native solvers and the user's Python functions, and
# the checks of the array arguments, shared by orvosolver.pyorvo and
# orvosolver._core: each module includes this file, so each has its own copy
# of the functions (reported under its own module name) and of the debug
# switches.

from cpython.exc cimport PyErr_Restore, PyErr_WriteUnraisable
from cpython.ref cimport Py_XINCREF, PyObject
from libc.limits cimport INT_MAX
from libc.math cimport NAN
from libc.string cimport memcpy
from libcpp cimport bool as cbool

cimport numpy as cnp

import sys as _sys
import traceback as _traceback


# ---------------------------------------------------------------------------
# Process-wide debug switches, written by every Orvo construction.

cdef bint debug_fg_switch = False
cdef bint debug_c_switch = False
cdef bint debug_cjprod_switch = False


# ---------------------------------------------------------------------------
# The bridge context of one solve.  It lives on the C stack of the solve
# function and reaches the bridges as the context pointer of the native
# callables, so a solve started from inside a user's function, or from
# another thread while a user's function runs, has a context of its own and
# leaves the running one untouched.  The Python references are borrowed from
# the solve function's arguments and locals, which outlive the native call.

cdef struct BridgeContext:
    Py_ssize_t n
    Py_ssize_t m
    PyObject* fg
    PyObject* c
    PyObject* cjprod
    # The constraint Jacobian's nonzeros at x, jac_values(x) -> nnz values,
    # when the solve was given a pattern (else NULL and 0).
    PyObject* jac_values
    Py_ssize_t nnz
    bint stop_requested
    # A list that the solve function re-raises from after the native call:
    # the first exception kept is appended, the solve is asked to stop, and
    # `failed` makes every later evaluation return NaN without calling the
    # user's functions again.  With `report_errors` (Orvo's behaviour) an
    # Exception is reported and the solve goes on; only what is not an
    # Exception (SystemExit, GeneratorExit, ...) is kept, since swallowing it
    # would take the caller's exit or cleanup away.  KeyboardInterrupt is
    # neither: it stops the solve with status 6.
    PyObject* errors
    bint report_errors
    bint failed


cdef void init_context(BridgeContext* ctx, Py_ssize_t n, object fg, list errors,
                       bint report_errors) noexcept:
    # A bound-constrained solve; a constrained solve sets m, c and cjprod
    # afterwards.  `errors` belongs to the solve function (see above).
    ctx.n = n
    ctx.m = 0
    ctx.fg = <PyObject*>fg
    ctx.c = NULL
    ctx.cjprod = NULL
    ctx.jac_values = NULL
    ctx.nnz = 0
    ctx.stop_requested = False
    ctx.errors = <PyObject*>errors
    ctx.report_errors = report_errors
    ctx.failed = False


cdef int finish_solve(BridgeContext* ctx, int status) except? -1:
    # After the native call: re-raises what was kept, else the status.  An
    # interrupt at the first evaluation of a run leaves its outputs unset,
    # which the solver reads as INF or NaN at the start point (5); the user
    # pressed CTRL-C, and that is status 6.
    cdef list errors = <list>ctx.errors
    if errors:
        raise errors[0]
    if status == 5 and ctx.stop_requested:
        return 6
    return status


cdef object vector_copy(const double* data, Py_ssize_t count):
    # The user's functions receive a fresh copy of the solver's vector: a
    # function may keep its argument (a history of iterates is common), and a
    # view would change under it, or outlive the solver's memory.
    cdef cnp.npy_intp dim = count
    cdef object arr = cnp.PyArray_SimpleNew(1, &dim, cnp.NPY_DOUBLE)
    memcpy(cnp.PyArray_DATA(arr), data, count * sizeof(double))
    return arr


cdef cnp.ndarray new_vector(Py_ssize_t count):
    # An uninitialised float64 vector for a solver's output, which the
    # drivers fill in full (made without np.empty's Python-level call: at
    # small n that call costs more than a solver iteration).
    cdef cnp.npy_intp dim = count
    return <cnp.ndarray>cnp.PyArray_EMPTY(1, &dim, cnp.NPY_DOUBLE, 0)


cdef int copy_result(object result, Py_ssize_t count, double* out, str what) except -1:
    # The result must be a one-dimensional C-contiguous float64 ndarray with
    # at least `count` elements (read-only is fine: it is only read);
    # anything else raises (and the bridge reports it), so the native side
    # never reads beyond the result's end.
    cdef cnp.ndarray arr
    cdef const double[::1] values
    # The common case, a native float64 vector of the right length, is
    # copied straight from the array's data: acquiring a typed memoryview
    # costs as much as the rest of an evaluation's bookkeeping at small n.
    # Everything else takes the checked path below, with its messages.
    if cnp.PyArray_Check(result):
        arr = <cnp.ndarray>result
        if (count > 0 and cnp.PyArray_TYPE(arr) == cnp.NPY_DOUBLE and cnp.PyArray_NDIM(arr) == 1
                and cnp.PyArray_IS_C_CONTIGUOUS(arr) and cnp.PyArray_ISNOTSWAPPED(arr)
                and cnp.PyArray_ISALIGNED(arr) and cnp.PyArray_DIM(arr, 0) >= count):
            memcpy(out, cnp.PyArray_DATA(arr), count * sizeof(double))
            return 0
    try:
        arr = result  # TypeError for anything but an ndarray or None
        if arr is None or (arr.size == 0 and count > 0):
            raise IndexError("Out of bounds on buffer access (axis 0)")
        values = arr  # dtype, dimensions, contiguity
    except (TypeError, ValueError, BufferError) as error:
        raise type(error)(f"{what} must be {EXPECTED_VECTOR}, got {described(result)}: "
                          f"{error}") from None
    if values.shape[0] < count:
        raise ValueError(f"{what} has {values.shape[0]} elements, expected {count}")
    if count > 0:
        memcpy(out, &values[0], count * sizeof(double))
    return 0


cdef void fill_nan(double* out, Py_ssize_t count) noexcept:
    cdef Py_ssize_t i
    for i in range(count):
        out[i] = NAN


cdef void interrupted(BridgeContext* ctx) noexcept:
    # The solver cannot be unwound from here: ask it to stop at the end of
    # the current iteration instead (status 6).
    print("User pressed CTRL-C.")
    ctx.stop_requested = True


cdef void keep_error(BridgeContext* ctx, object error) noexcept:
    if not ctx.failed:
        (<list>ctx.errors).append(error)
    ctx.failed = True
    ctx.stop_requested = True


cdef void report_unraisable(object error, object where) noexcept:
    # The exception is printed once with its traceback and handed to
    # sys.unraisablehook with the bridge's name.  Python's default hook
    # prints it itself; only a replaced hook needs it printed here.
    try:
        if _sys.unraisablehook is not _sys.__unraisablehook__:
            _sys.stderr.write(f"Exception ignored in: {where!r}\n")
            _traceback.print_exception(type(error), error, error.__traceback__,
                                       file=_sys.stderr)
    except BaseException:
        pass
    cdef object kind = type(error)
    cdef object tb = error.__traceback__
    Py_XINCREF(<PyObject*>kind)
    Py_XINCREF(<PyObject*>error)
    Py_XINCREF(<PyObject*>tb if tb is not None else NULL)
    PyErr_Restore(<PyObject*>kind, <PyObject*>error, <PyObject*>tb if tb is not None else NULL)
    PyErr_WriteUnraisable(where)


cdef void failed_evaluation(BridgeContext* ctx, object error, object where) noexcept:
    # A user's function raised something other than KeyboardInterrupt.
    if ctx.report_errors and isinstance(error, Exception):
        report_unraisable(error, where)
    else:
        keep_error(ctx, error)


cdef int evaluate_fg(BridgeContext* ctx, const double* x, double* f, double* g) except -1:
    xn = vector_copy(x, ctx.n)
    if debug_fg_switch:
        print("callback_fg(*x,&f,*g)")
        print("x=", xn)
    f_, g_ = (<object>ctx.fg)(xn)
    if debug_fg_switch:
        print("f=", f_)
        print("g=", g_)
    f[0] = f_
    copy_result(g_, ctx.n, g, "the gradient returned by fg")
    return 0


cdef int evaluate_c(BridgeContext* ctx, const double* x, double* c) except -1:
    xn = vector_copy(x, ctx.n)
    if debug_c_switch:
        print("callback_c(*x, *c)")
        print("x=", xn)
    cn = (<object>ctx.c)(xn)
    if debug_c_switch:
        print("c=", cn)
    copy_result(cn, ctx.m, c, "the result of c")
    return 0


cdef int evaluate_cjprod(BridgeContext* ctx, const double* x, const double* v,
                         double* g) except -1:
    xn = vector_copy(x, ctx.n)
    vn = vector_copy(v, ctx.m)
    if debug_cjprod_switch:
        print("callback_cjprod(*x, *v, *g)")
        print("x=", xn)
        print("v=", vn)
    gn = (<object>ctx.cjprod)(xn, vn)
    if debug_cjprod_switch:
        print("g=", len(gn), ctx.n, gn)
    copy_result(gn, ctx.n, g, "the result of cjprod")
    return 0


cdef int evaluate_jacobian(BridgeContext* ctx, const double* x, double* values) except -1:
    result = (<object>ctx.jac_values)(vector_copy(x, ctx.n))
    copy_result(result, ctx.nnz, values, "the result of jac_values")
    return 0


# The bridges: the native callables of a solve.  Nothing raised by the
# user's functions may reach the solver.  An interrupt asks the solve to
# stop at the end of the current iteration, leaving the outputs as far as
# they were written.  Any other exception makes the outputs NaN, so the
# solver never takes an earlier evaluation's values for this one: at the
# start point it stops with status 5, inside a line search it steps back.
# Orvo reports an Exception through sys.unraisablehook under the bridge's
# name and goes on; everything else, and everything in the solves behind
# minimize, is kept for the caller (failed_evaluation).

cdef object FG_BRIDGE = f"{__name__}.callback_fg"
cdef object C_BRIDGE = f"{__name__}.callback_c"
cdef object CJPROD_BRIDGE = f"{__name__}.callback_cjprod"
cdef object JACOBIAN_BRIDGE = f"{__name__}.callback_jacobian"

cdef void callback_fg(void* context, const double* x, double& f, double* g) noexcept with gil:
    cdef BridgeContext* ctx = <BridgeContext*>context
    if ctx.failed:
        fill_nan(&f, 1)
        fill_nan(g, ctx.n)
        return
    try:
        evaluate_fg(ctx, x, &f, g)
    except KeyboardInterrupt:
        interrupted(ctx)
    except BaseException as error:
        fill_nan(&f, 1)
        fill_nan(g, ctx.n)
        failed_evaluation(ctx, error, FG_BRIDGE)


cdef void callback_c(void* context, const double* x, double* c) noexcept with gil:
    cdef BridgeContext* ctx = <BridgeContext*>context
    if ctx.failed:
        fill_nan(c, ctx.m)
        return
    try:
        evaluate_c(ctx, x, c)
    except KeyboardInterrupt:
        interrupted(ctx)
    except BaseException as error:
        fill_nan(c, ctx.m)
        failed_evaluation(ctx, error, C_BRIDGE)


cdef void callback_cjprod(void* context, const double* x, const double* v, double* g) noexcept with gil:
    cdef BridgeContext* ctx = <BridgeContext*>context
    if ctx.failed:
        fill_nan(g, ctx.n)
        return
    try:
        evaluate_cjprod(ctx, x, v, g)
    except KeyboardInterrupt:
        interrupted(ctx)
    except BaseException as error:
        fill_nan(g, ctx.n)
        failed_evaluation(ctx, error, CJPROD_BRIDGE)


cdef void callback_jacobian(void* context, const double* x, double* values) noexcept with gil:
    cdef BridgeContext* ctx = <BridgeContext*>context
    if ctx.failed:
        fill_nan(values, ctx.nnz)
        return
    try:
        evaluate_jacobian(ctx, x, values)
    except KeyboardInterrupt:
        interrupted(ctx)
    except BaseException as error:
        fill_nan(values, ctx.nnz)
        failed_evaluation(ctx, error, JACOBIAN_BRIDGE)


cdef cbool callback_stop(void* context, const double* x) noexcept nogil:
    return (<BridgeContext*>context).stop_requested


# ---------------------------------------------------------------------------
# Arguments as the solvers take them.  Orvo converts nothing (a list is not an
# array, an int64 array is not a float64 one), but Cython's own conversion
# errors ("a bytes-like object is required", "Buffer dtype mismatch", "an
# integer is required") do not say which argument they are about: these
# conversions say it, keeping the exception type and Cython's text.

cdef str EXPECTED_VECTOR = "a one-dimensional float64 NumPy array"


cdef str described(object value):
    if isinstance(value, cnp.ndarray):
        return f"an array of dtype {value.dtype} and shape {value.shape}"
    if value is None:
        return "None"
    return f"a {type(value).__name__}"


cdef const double[:] vector_argument(object value, str name):
    cdef const double[:] view
    if value is None:
        raise TypeError(f"Argument '{name}' must not be None: it must be {EXPECTED_VECTOR}")
    try:
        view = value
    except (TypeError, ValueError, BufferError) as error:
        raise type(error)(f"{name} must be {EXPECTED_VECTOR}, got {described(value)}: "
                          f"{error}") from None
    return view


cdef int int_argument(object value, str name) except? -1:
    cdef int number
    try:
        number = value
    except (TypeError, ValueError, OverflowError) as error:
        raise type(error)(f"{name} must be an integer (a C int), got {value!r}: {error}") from None
    return number


cdef double real_argument(object value, str name) except? -1.0:
    cdef double number
    try:
        number = value
    except (TypeError, ValueError, OverflowError) as error:
        raise type(error)(f"{name} must be a real number, got {value!r}: {error}") from None
    return number


cdef bint flag_argument(object value, str name) except -1:
    try:
        return bool(value)
    except Exception as error:
        raise type(error)(f"{name} must be true or false, got {described(value)}: "
                          f"{error}") from None


# ---------------------------------------------------------------------------
# Argument checks.  The native side reads `expected` consecutive doubles from
# the first element of every array, so lengths and contiguity are checked
# here, before any solve starts.

cdef Py_ssize_t problem_size(const double[:] arr, str name) except -1:
    # The solvers count variables and constraints in 32 bits.
    if arr.shape[0] > INT_MAX:
        raise ValueError(f"{name} has {arr.shape[0]} elements; at most {INT_MAX} are supported")
    return arr.shape[0]


# Where an empty array's data points: the solvers read nothing from it, but
# take no NULL.
cdef double no_values[1]


cdef const double* array_data(const double[:] arr, str name, Py_ssize_t expected,
                              str sized_by) except NULL:
    if arr.shape[0] != expected:
        raise ValueError(f"{name} has {arr.shape[0]} elements but {sized_by} has {expected}")
    if arr.shape[0] == 0:
        return no_values
    if arr.shape[0] > 1 and arr.strides[0] != sizeof(double):
        raise ValueError(
            f"{name} must be contiguous, got a stride of {arr.strides[0]} bytes; "
            f"pass numpy.ascontiguousarray({name})")
    return &arr[0]


cdef int no_nan(const double* data, Py_ssize_t count, str name) except -1:
    # A NaN limit is neither a bound nor "no bound" (that is +-inf): the
    # solvers would read it as one or the other depending on the side.
    cdef Py_ssize_t i
    for i in range(count):
        if data[i] != data[i]:
            raise ValueError(f"{name} contains NaN (at index {i}); use -inf or inf for no "
                             "limit")
    return 0


# The caller's arrays of one solve, checked in parameter order: x0, lb, ub
# (n values each), then y0, cl, cu (m values each).
cdef struct ProblemArrays:
    Py_ssize_t n
    Py_ssize_t m
    const double* x0
    const double* lb
    const double* ub
    const double* y0
    const double* cl
    const double* cu


cdef int variable_arrays(ProblemArrays* p, const double[:] x0, const double[:] lb,
                         const double[:] ub) except -1:
    p.n = problem_size(x0, "x0")
    p.x0 = array_data(x0, "x0", p.n, "x0")
    p.lb = array_data(lb, "lb", p.n, "x0")
    p.ub = array_data(ub, "ub", p.n, "x0")
    no_nan(p.lb, p.n, "lb")
    no_nan(p.ub, p.n, "ub")
    p.m = 0
    return 0


cdef int constraint_arrays(ProblemArrays* p, const double[:] y0, const double[:] cl,
                           const double[:] cu) except -1:
    # m is the length y0 shares with cl or cu; when cl and cu agree and y0
    # does not, y0 is the one named as wrong.
    if cl.shape[0] == cu.shape[0] and y0.shape[0] != cl.shape[0]:
        raise ValueError(f"y0 has {y0.shape[0]} elements but cl has {cl.shape[0]}")
    p.m = problem_size(y0, "y0")
    p.y0 = array_data(y0, "y0", p.m, "y0")
    p.cl = array_data(cl, "cl", p.m, "y0")
    p.cu = array_data(cu, "cu", p.m, "y0")
    no_nan(p.cl, p.m, "cl")
    no_nan(p.cu, p.m, "cu")
    return 0


cdef int check_corrections(int num_corr) except -1:
    if num_corr < 1:
        raise ValueError(f"num_corr must be at least 1, got {num_corr}")
    return 0
