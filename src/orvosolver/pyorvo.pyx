# cython: language_level=3
"""
ORVO solver implements L-BFGS-B and augmented Lagrangian solver.

This module is the Python wrapper around the native orvosolver library.
"""

cimport numpy as cnp

import numpy as np

cnp.import_array()

# The bridges to the user's functions and the argument checks, shared with
# orvosolver._core.
include "bridges.pxi"


# ---------------------------------------------------------------------------

cdef class Orvo:
    # No state of its own: the constructor sets the process-wide debug
    # switches, so the instance constructed last decides the debug output
    # of every instance.

    def __init__(self, debug_fg=False, debug_c=False, debug_cjprod=False):
        global debug_fg_switch, debug_c_switch, debug_cjprod_switch
        debug_fg_switch = debug_fg
        debug_c_switch = debug_c
        debug_cjprod_switch = debug_cjprod

    def solve_constrained(self, fg, x0, lb, ub, y0, c, cjprod, cl, cu, tol, constraintsTol,
                          num_corr, maxiter, verbose):
        # Minimises fg subject to lb <= x <= ub and cl <= c(x) <= cu with the
        # augmented Lagrangian method.  Returns (x, y, f, pg, complementarity,
        # status, outer iterations, evaluations, inner iterations).
        #
        # The arrays are float64 vectors and the rest C numbers, converted in
        # the order of the parameters, each failure naming its parameter.
        cdef const double[:] x0_ = vector_argument(x0, "x0")
        cdef const double[:] lb_ = vector_argument(lb, "lb")
        cdef const double[:] ub_ = vector_argument(ub, "ub")
        cdef const double[:] y0_ = vector_argument(y0, "y0")
        cdef const double[:] cl_ = vector_argument(cl, "cl")
        cdef const double[:] cu_ = vector_argument(cu, "cu")
        cdef double tol_ = real_argument(tol, "tol")
        cdef double constraintsTol_ = real_argument(constraintsTol, "constraintsTol")
        cdef int num_corr_ = int_argument(num_corr, "num_corr")
        cdef int maxiter_ = int_argument(maxiter, "maxiter")
        cdef bint verbose_ = flag_argument(verbose, "verbose")
        cdef ProblemArrays arrays
        variable_arrays(&arrays, x0_, lb_, ub_)
        constraint_arrays(&arrays, y0_, cl_, cu_)
        check_corrections(num_corr_)
        cdef Py_ssize_t n = arrays.n
        cdef Py_ssize_t m = arrays.m

        cdef cnp.ndarray x = new_vector(n)
        cdef cnp.ndarray y = new_vector(m)
        cdef cnp.ndarray g = new_vector(n)
        cdef double f = 0.0
        cdef double complementarity = 0.0
        cdef int status = 0, outer = 0, nfev = 0, inner = 0

        cdef list errors = []
        cdef BridgeContext ctx
        init_context(&ctx, n, fg, errors, True)
        ctx.m = m
        ctx.c = <PyObject*>c
        ctx.cjprod = <PyObject*>cjprod

        cdef double* x_out = <double*>cnp.PyArray_DATA(x)
        cdef double* y_out = <double*>cnp.PyArray_DATA(y)
        cdef double* g_out = <double*>cnp.PyArray_DATA(g)
        # The solver runs without the GIL; the bridges take it for each call.
        with nogil:
            runAugmentedLagrangian(
                <int>n, arrays.x0, arrays.lb, arrays.ub, <int>m,
                arrays.y0, arrays.cl, arrays.cu, num_corr_, x_out, y_out, &f, g_out,
                &complementarity, &status, &outer, &nfev, &inner, maxiter_, verbose_,
                bindObjectiveGradient(callback_fg, &ctx), bindStop(callback_stop, &ctx),
                bindConstraint(callback_c, &ctx), bindJacobianTranspose(callback_cjprod, &ctx),
                tol_, constraintsTol_)
        status = finish_solve(&ctx, status)
        return x, y, f, g, complementarity, status, outer, nfev, inner

    def solve_unconstrained(self, fg, x0, lb, ub, tol, num_corr, maxiter, verbose):
        # Minimises fg subject to lb <= x <= ub with L-BFGS-B.  Returns
        # (x, f, projected gradient, status, iterations, evaluations).
        cdef const double[:] x0_ = vector_argument(x0, "x0")
        cdef const double[:] lb_ = vector_argument(lb, "lb")
        cdef const double[:] ub_ = vector_argument(ub, "ub")
        cdef double tol_ = real_argument(tol, "tol")
        cdef int num_corr_ = int_argument(num_corr, "num_corr")
        cdef int maxiter_ = int_argument(maxiter, "maxiter")
        cdef bint verbose_ = flag_argument(verbose, "verbose")
        cdef ProblemArrays arrays
        variable_arrays(&arrays, x0_, lb_, ub_)
        check_corrections(num_corr_)
        cdef Py_ssize_t n = arrays.n

        cdef cnp.ndarray x = new_vector(n)
        cdef cnp.ndarray g = new_vector(n)
        cdef double f = 0.0
        cdef int status = 0, iterations = 0, nfev = 0

        cdef list errors = []
        cdef BridgeContext ctx
        init_context(&ctx, n, fg, errors, True)

        cdef double* x_out = <double*>cnp.PyArray_DATA(x)
        cdef double* g_out = <double*>cnp.PyArray_DATA(g)
        with nogil:
            runLBFGSB(
                <int>n, arrays.x0, arrays.lb, arrays.ub, num_corr_, x_out, &f, g_out,
                &status, &iterations, &nfev, maxiter_, verbose_,
                bindObjectiveGradient(callback_fg, &ctx), bindStop(callback_stop, &ctx), tol_)
        status = finish_solve(&ctx, status)
        return x, f, g, status, iterations, nfev
