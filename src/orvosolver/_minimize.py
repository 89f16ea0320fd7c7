"""orvosolver.minimize: a SciPy-style front end to the two solvers."""

from __future__ import annotations

import inspect
import math
import numbers
from collections.abc import Mapping
from dataclasses import dataclass
from typing import TYPE_CHECKING, Any, Callable, Dict, List, Optional, Sequence, Tuple, Union

import numpy as np

from orvosolver import _core
from orvosolver._differences import Differences
from orvosolver._inverse_hessian import inverse_hessian
from orvosolver._output import writer
from orvosolver._result import OptimizeResult
from orvosolver._status import Status

if TYPE_CHECKING:
    # numpy.typing is newer than the oldest NumPy the package runs on.
    from numpy.typing import ArrayLike, NDArray

    Vector = NDArray[np.float64]

__all__ = ["minimize"]

# (low, high) pairs with None for a missing side, two arrays (lb, ub), or an
# object with attributes lb and ub such as scipy.optimize.Bounds.
BoundsLike = Any
# A dict {'type': 'eq' | 'ineq', 'fun', 'jac' | 'jtprod', 'args'}, a
# scipy.optimize.NonlinearConstraint or LinearConstraint, or a sequence of them.
ConstraintsLike = Any

_EPS = float(np.finfo(float).eps)
_INF = float("inf")
# The finite-difference schemes, by SciPy's names.
_DIFFERENCES = ("2-point", "3-point")
# The solvers' own iteration limits: L-BFGS-B's iterations, and the outer
# iterations of the augmented Lagrangian method (each of its inner L-BFGS-B
# runs keeps L-BFGS-B's limit).
_MAXITER_BOUNDED = 50000
_MAXITER_OUTER = 50
_MAXITER_LIMIT = 2**32 - 1  # the solvers keep the limit in 32 bits
# The constraint violation (and complementarity) a constrained solve ends
# at unless told otherwise.  The native solvers' default, 1e-4, leaves the
# answer visibly off where SLSQP and trust-constr land on the constraint
# (min |x - 1|^2 with x1 + x2 = 1 ended at x = 0.50005); 1e-6 is what every
# benchmark of ours judges "solved" by and runs the solver at, so the
# figures quoted below are the default's own.
_CONSTRAINTS_TOL = 1e-6

# Option names and their aliases, mapped to the solvers' names.
_OPTIONS = {
    "maxiter": "maxiter",
    "pgtol": "pgtol",
    "gtol": "pgtol",
    "factr": "factr",
    "ftol": "factr",
    "constraints_tol": "constraintsTol",
    "ctol": "constraintsTol",
    "verbose": "verbose",
    "disp": "verbose",
    "accept_warnings": "acceptWarnings",
    "continue_on_failure": "continueOnFailure",
    "keep_memory": "keepMemory",
    "keep_memory_across_penalty": "keepMemoryAcrossPenalty",
    "adaptive_inner_tol": "adaptiveInnerTol",
    "safeguard_multipliers": "safeguardMultipliers",
    "scale_constraints": "scaleConstraints",
    "complementarity_measure": "complementarityMeasure",
    "initial_penalty": "initialPenalty",
    "penalty_factor": "penaltyFactor",
    "estimate_penalty": "estimatePenalty",
    "reuse_evaluations": "reuseEvaluations",
    "dense_model": "denseModel",
    "twenty_trials": "twentyTrials",
}
# The switches among them (True or False), the solvers' names.
_SWITCHES = ("acceptWarnings", "continueOnFailure", "keepMemory", "adaptiveInnerTol",
             "safeguardMultipliers", "scaleConstraints", "complementarityMeasure",
             "estimatePenalty", "reuseEvaluations", "keepMemoryAcrossPenalty", "denseModel",
             "twentyTrials")
# Options that only the augmented Lagrangian knows.
_CONSTRAINED_ONLY = ("constraintsTol", "continueOnFailure", "keepMemory", "adaptiveInnerTol",
                     "safeguardMultipliers", "scaleConstraints", "complementarityMeasure",
                     "initialPenalty", "penaltyFactor", "estimatePenalty",
                     "reuseEvaluations", "keepMemoryAcrossPenalty")
# The switches minimize turns on for the augmented Lagrangian unless told
# otherwise: those that solve more of the Hock & Schittkowski problems with
# constraints, or solve as many with fewer evaluations
# (benchmarks/al_options.py).  The native solvers keep them off.
# On set (c): accept_warnings solves one more (41 of 45, median 67
# evaluations); keep_memory with adaptive_inner_tol on top solves as many
# with a median of 54.  keep_memory without the adaptive tolerance loses a
# problem whose final violation sits at the tolerance; continue_on_failure
# changes nothing there and stays off.  scale_constraints on top solves 43
# (hs37 and the badly scaled hs106 besides) with a median of 47, against
# NLopt AUGLAG's 40 and 103; safeguard_multipliers changes no solve there
# (no estimate leaves its box) and stays off.  keep_memory keeps the pairs
# only while rho stays the same since pairs kept across rho updates made the
# largest small polygon of set (e) (5051 constraints) run past 100 s instead
# of 8; the four switches then solve 43 of set (c) with a median of 61.
# complementarity_measure on top gives a median of 48 there, but on the
# polygon it keeps rho, and so the stale-making pairs, longer: past 150 s.
# It stays off.  estimate_penalty (Birgin & Martinez's first rho from f and
# the violation at x0) on top solves 37 with a median of 68: the rho it
# picks is too large for hs15, hs24, hs37, hs65, hs100 and hs118, which then
# end at the outer limit.  It stays off.  penalty_factor 3 or 10 (Birgin &
# Martinez's gamma) solves the same 43 with medians of 54 and 56 (5 loses
# hs46), but on set (e) at n = 1e3 it loses the hanging chain (its last
# inner run stops on the relative reduction of f with f* missed by 1e-6 and
# 2e-5) and elec (another local minimum): the factor stays 2, and
# initial_penalty 1 (10 solves 41 of set (c), 100 solves 33).
# reuse_evaluations changes no iterate, only the calls: the problem's f, g
# and c at the end of an inner run serve the next run's start, the
# violation and the result (set (c) with the four switches above: the same
# 43 solved, median evaluations 61 -> 55, total 5031 -> 4709).
# keep_memory_across_penalty on top solves the same 43 with a median of 41
# (total 3508), but on set (e) at n = 1e3 it costs the electrons on a
# sphere 45 % more evaluations (8413 against 5814), the portfolio 66 % more
# (741 against 446) and the polygon 13 times as many (98,106, unsolved
# either way), and solves nothing more: it stays off there, and is on for
# small problems only (_small_problem below).
_CONSTRAINED_SWITCHES: Dict[str, bool] = {
    "acceptWarnings": True, "keepMemory": True, "adaptiveInnerTol": True,
    "scaleConstraints": True, "reuseEvaluations": True}
# And for every problem: dense_model holds the quasi-Newton matrix as the
# n x n matrix it is when n <= min(2 m, 32) and some bound is finite (the
# core decides); the same steps up to rounding, at a fraction of the compact
# form's small algebra there (a C++ loop over 2000 boxed Rosenbrock problems,
# m = 10: 0.83 / 2.3 / 5.5 us per evaluation at n = 2 / 10 / 20 instead of
# 3.4 / 4.8 / 7.4; benchmarks/batch.py shows what it does for a batch).
# twenty_trials: each line search judges 20 trial points, as the Fortran
# code of Byrd, Lu, Nocedal & Zhu does, where the native solvers evaluate 19
# and judge 18.  A convex quadratic in a ball failed without it (the first
# inner run's searches bracket the penalty term's jump in curvature and run
# out of trials twice; SciPy's L-BFGS-B makes the same evaluations and
# converges with its 20th trial).  Sets (a) and (b): no search reaches the
# limit, every count the same; set (c): the same 43 solved with a median of
# 39 evaluations (total 3477 against 3467; benchmarks/al_options.py
# --option twenty_trials=True); set (e) at n = 1e3: the same evaluations on
# the chain (612,326), elec (5814), the portfolio and the four Lukšan-Vlček
# problems (the polygon and the rocket not compared: past 400 s either way
# on the machine that measured it).
_DEFAULT_SWITCHES: Dict[str, bool] = {"denseModel": True, "twentyTrials": True}
# keep_memory_across_penalty is on by default for small problems, n <=
# min(2 m, 32), and off above: on set (c) (every problem there has n <= 15)
# it solves the same 43 with a median of 39 evaluations instead of 54 and
# fewer on 37 of them (more on hs7, hs18, hs19, hs44: +1, +2, +13, +1;
# measured with the adaptive tolerance's end test on pgtol met); on set (e)
# (n >= 200) it costs more than it saves (see above).  With no more
# variables than about two pairs' worth, the kept pairs describe curvature
# in most directions and the next few updates fold in the penalty's growth,
# where a fresh memory restarts from a unit steepest-descent step.
_SMALL_PROBLEM_LIMIT = 32


def _small_problem(n: int, m: int) -> bool:
    return n <= min(2 * m, _SMALL_PROBLEM_LIMIT)


# ---------------------------------------------------------------------------
# Arrays


def _vector(values: ArrayLike, name: str) -> Vector:
    if values is None:  # np.asarray would make it a NaN
        raise TypeError(f"{name} must be an array of numbers, got None")
    try:
        arr = np.asarray(values, dtype=np.float64)
    except (TypeError, ValueError) as e:
        raise TypeError(f"{name} must be an array of numbers: {e}") from None
    if arr.ndim == 0:
        arr = arr.reshape(1)
    if arr.ndim != 1:
        raise ValueError(f"{name} must be one-dimensional, got shape {arr.shape}")
    return np.ascontiguousarray(arr)


def _values(values: Any, count: int, what: str) -> Vector:
    """A result of a user's function: `count` float64 values in any shape."""
    arr = np.asarray(values, dtype=np.float64)
    if arr.size != count:
        raise ValueError(f"{what} has {arr.size} values, expected {count}")
    return np.ascontiguousarray(arr.reshape(count))


# ---------------------------------------------------------------------------
# Bounds


def _bound_side(values: Any, n: int, default: float, name: str,
                broadcast: bool = False) -> Vector:
    """One side of the bounds: None (or None entries) means no bound.  A
    scalar applies to every variable; so does a single value when
    `broadcast` is set (scipy.optimize.Bounds keeps scalars that way)."""
    if values is None:
        return np.full(n, default)
    try:
        obj = np.asarray(values, dtype=object)
        if obj.ndim > 1:
            raise ValueError(f"{name} must be one-dimensional, got shape {obj.shape}")
        entries = [default if v is None else v for v in obj.reshape(-1)]
        side: Vector = np.array(entries, dtype=np.float64)
    except (TypeError, ValueError) as e:
        raise ValueError(f"{name}: {e}") from None
    if np.isnan(side).any():
        raise ValueError(f"{name} contains NaN")
    if obj.ndim == 0 or (broadcast and len(side) == 1):
        return np.full(n, side[0])
    if len(side) != n:
        raise ValueError(f"{name} has {len(side)} values but x0 has {n}")
    return side


def _is_pair(item: Any) -> bool:
    return bool(not isinstance(item, (str, bytes, np.ndarray)) and isinstance(item, Sequence)
                and len(item) == 2)


def _is_side(item: Any, n: int) -> bool:
    """None, a number, or n values: one side of the two-array form."""
    if item is None:
        return True
    try:
        shape: Tuple[int, ...] = np.shape(item)
    except ValueError:  # ragged
        return False
    return shape == () or shape == (n,)


def _bounds(bounds: BoundsLike, n: int) -> Tuple[Vector, Vector]:
    if bounds is None:
        return np.full(n, -_INF), np.full(n, _INF)
    if hasattr(bounds, "lb") and hasattr(bounds, "ub"):  # scipy.optimize.Bounds and the like
        return (_bound_side(bounds.lb, n, -_INF, "bounds.lb", broadcast=True),
                _bound_side(bounds.ub, n, _INF, "bounds.ub", broadcast=True))
    if isinstance(bounds, (str, bytes)) or not hasattr(bounds, "__len__"):
        raise TypeError("bounds must be a sequence of (low, high) pairs, two arrays (lb, ub) "
                        f"or a scipy.optimize.Bounds, got {type(bounds).__name__}")
    items = list(bounds)
    # Two entries of n values (or scalars) are two arrays (lb, ub), except
    # for two variables, where a sequence of two numbers reads as a
    # (low, high) pair, as SciPy reads it: there the two-array form needs
    # NumPy arrays (or scalars).
    pairs_of_two = n == 2 and any(_is_pair(item) for item in items)
    if len(items) == 2 and not pairs_of_two and all(_is_side(item, n) for item in items):
        return (_bound_side(items[0], n, -_INF, "bounds[0] (lb)"),
                _bound_side(items[1], n, _INF, "bounds[1] (ub)"))
    # Read as pairs; two entries may have been meant as (lb, ub).
    hint = f"; two arrays (lb, ub) need {n} values each" if len(items) == 2 else ""
    if len(items) != n:
        raise ValueError(f"bounds has {len(items)} entries but x0 has {n} values; give one "
                         f"(low, high) pair per variable{hint}")
    lows: List[Any] = []
    highs: List[Any] = []
    for i, item in enumerate(items):
        if not _is_pair(item) and not (isinstance(item, np.ndarray) and item.shape == (2,)):
            raise ValueError(f"bounds[{i}] must be a (low, high) pair, got {item!r}{hint}")
        lows.append(item[0])
        highs.append(item[1])
    return (_bound_side(lows, n, -_INF, "bounds (low)"),
            _bound_side(highs, n, _INF, "bounds (high)"))


# ---------------------------------------------------------------------------
# Constraints


@dataclass
class _Block:
    """One constraint's rows: cl <= fun(x, *args) <= cu, with the Jacobian
    from jac(x) (dense or SciPy sparse), from the products jtprod(x, v), or
    by finite differences of fun (`differences`).  A vectorized fun takes
    an (n, k) array of points as columns and returns (m, k) values."""

    name: str
    fun: Callable[..., Any]
    args: Tuple[Any, ...]
    cl: Vector
    cu: Vector
    jac: Optional[Callable[..., Any]] = None
    jtprod: Optional[Callable[..., Any]] = None
    differences: Optional[Differences] = None
    vectorized: bool = False
    # Jacobians approximated so far, and the last point's values and
    # Jacobian: the solvers ask for c(x) and then J(x)^T v at the same x.
    nfd: int = 0
    _point: Optional[Vector] = None
    _c: Optional[Vector] = None
    _jac_point: Optional[Vector] = None
    _jac: Optional[Vector] = None

    @property
    def size(self) -> int:
        return len(self.cl)

    def _evaluate(self, x: Vector) -> Vector:
        if self.vectorized:
            return _values(self.fun(x[:, None], *self.args), self.size,
                           f"{self.name} (its fun)")
        return _values(self.fun(x, *self.args), self.size, f"{self.name} (its fun)")

    def values(self, x: Vector) -> Vector:
        c = self._evaluate(x)
        if self.differences is not None:
            self._point, self._c = x.copy(), c
        return c

    def _approximate(self, x: Vector) -> Vector:
        if self._jac_point is not None and np.array_equal(self._jac_point, x):
            assert self._jac is not None
            return self._jac
        assert self.differences is not None
        c0 = self._c if self._point is not None and np.array_equal(self._point, x) else None
        if c0 is None:
            c0 = self._evaluate(x)
        args = self.args
        fun = self.fun
        # Vectorized, the points arrive as the columns of one array.
        jac = self.differences.jacobian(lambda points: fun(points, *args), x, c0,
                                        name=f"{self.name} (its fun)")
        self.nfd += 1
        self._jac_point, self._jac = x.copy(), jac
        return jac

    def jacobian_transpose(self, x: Vector, v: Vector) -> Vector:
        n = len(x)
        if self.differences is not None:
            return np.ascontiguousarray(self._approximate(x).T @ v)
        if self.jtprod is not None:
            return _values(self.jtprod(x, v, *self.args), n, f"{self.name} (its jtprod)")
        assert self.jac is not None
        jac = self.jac(x, *self.args)
        if hasattr(jac, "tocsr"):  # a SciPy sparse matrix
            if jac.shape != (self.size, n):
                raise ValueError(f"{self.name}: its jac has shape {jac.shape}, "
                                 f"expected {(self.size, n)}")
            return _values(jac.T @ v, n, f"{self.name} (J^T v)")
        jac = np.asarray(jac, dtype=np.float64)
        if jac.ndim == 1 and self.size == 1:
            jac = jac.reshape(1, -1)
        if jac.shape != (self.size, n):
            raise ValueError(f"{self.name}: its jac has shape {jac.shape}, "
                             f"expected {(self.size, n)}")
        return np.ascontiguousarray(jac.T @ v)


_DICT_KEYS = {"type", "fun", "jac", "jtprod", "args"}


def _callable_or_none(value: Any, name: str) -> Optional[Callable[..., Any]]:
    if value is None:
        return None
    if callable(value):
        function: Callable[..., Any] = value
        return function
    raise TypeError(f"{name} must be a callable, got {type(value).__name__}")


def _jacobian_scheme(value: Any, name: str) -> Optional[str]:
    """The finite-difference scheme that a constraint's jac names, or None
    for a callable."""
    if isinstance(value, str):
        if value not in _DIFFERENCES:
            raise ValueError(f"{name} must be a callable, '2-point' or '3-point', got "
                             f"{value!r}")
        return value
    _callable_or_none(value, name)
    return None


class _Problem:
    """What the constraints' set-up needs to know of the problem."""

    def __init__(self, x0: Vector, lb: Vector, ub: Vector, vectorized: bool) -> None:
        # The start as the solvers will use it: projected into the box, so
        # that no function is ever called outside the bounds.
        self.start = np.clip(x0, lb, ub) if np.all(lb <= ub) else x0
        self.lb = lb
        self.ub = ub
        self.vectorized = vectorized

    def differences(self, scheme: str) -> Differences:
        return Differences(scheme, self.lb, self.ub, self.vectorized)


def _size_of(fun: Callable[..., Any], args: Tuple[Any, ...], problem: _Problem, name: str,
             vectorized: bool) -> int:
    point = problem.start.copy()
    values = np.asarray(fun(point[:, None] if vectorized else point, *args), dtype=np.float64)
    if vectorized:
        if values.ndim == 2 and values.shape[1] == 1:
            return int(values.shape[0])
        if values.ndim > 1:
            raise ValueError(f"{name}: its vectorized fun must return an (m, k) array for an "
                             f"(n, k) array of points, got shape {values.shape} for k = 1")
        return int(values.size)
    if values.ndim > 1:
        raise ValueError(f"{name}: its fun must return a scalar or a 1-D array, "
                         f"got shape {values.shape}")
    return int(values.size)


def _limits(values: Any, m: int, default: float, name: str) -> Vector:
    arr = np.asarray(default if values is None else values, dtype=np.float64)
    try:
        return np.ascontiguousarray(np.broadcast_to(arr, (m,)))
    except ValueError:
        raise ValueError(f"{name} has shape {arr.shape}, expected {m} values") from None


def _block(con: Any, i: int, problem: _Problem) -> _Block:
    name = f"constraints[{i}]"
    n = len(problem.start)
    if isinstance(con, Mapping):
        unknown = sorted(set(con) - _DICT_KEYS, key=str)
        if unknown:
            raise ValueError(f"{name} has unknown keys {unknown}; expected some of "
                             f"{sorted(_DICT_KEYS)}")
        kind = con.get("type")
        if kind not in ("eq", "ineq"):
            raise ValueError(f"{name} has type {kind!r}; expected 'eq' or 'ineq'")
        fun = con.get("fun")
        if not callable(fun):
            raise TypeError(f"{name}['fun'] must be a callable, got {type(fun).__name__}")
        args = tuple(con.get("args", ()))
        scheme = _jacobian_scheme(con.get("jac"), f"{name}['jac']")
        jac = None if scheme else con.get("jac")
        jtprod = _callable_or_none(con.get("jtprod"), f"{name}['jtprod']")
        m = _size_of(fun, args, problem, name, problem.vectorized)
        # 'ineq' means fun(x) >= 0.
        cl = np.zeros(m)
        cu = np.zeros(m) if kind == "eq" else np.full(m, _INF)
        block = _Block(name, fun, args, cl, cu, jac, jtprod, vectorized=problem.vectorized)
        if jac is None and jtprod is None:
            # A scheme named, or (as in SciPy) no derivative given at all.
            block.differences = problem.differences(scheme or "2-point")
        return block
    if hasattr(con, "A") and hasattr(con, "lb") and hasattr(con, "ub"):
        # scipy.optimize.LinearConstraint: lb <= A x <= ub.
        matrix = con.A.toarray() if hasattr(con.A, "toarray") else con.A
        A = np.atleast_2d(np.asarray(matrix, dtype=np.float64))
        if A.shape[1] != n:
            raise ValueError(f"{name}.A has shape {A.shape}, expected {n} columns")
        _refuse_keep_feasible(con, name)
        m = A.shape[0]
        return _Block(name, lambda x: A @ x, (), _limits(con.lb, m, -_INF, f"{name}.lb"),
                      _limits(con.ub, m, _INF, f"{name}.ub"), jac=lambda x: A)
    if hasattr(con, "fun") and hasattr(con, "lb") and hasattr(con, "ub"):
        # scipy.optimize.NonlinearConstraint: lb <= fun(x) <= ub; its jac
        # defaults to '2-point'.
        fun = con.fun
        if not callable(fun):
            raise TypeError(f"{name}.fun must be a callable, got {type(fun).__name__}")
        given = getattr(con, "jac", "2-point")
        scheme = "2-point" if given is None else _jacobian_scheme(given, f"{name}.jac")
        _refuse_keep_feasible(con, name)
        m = _size_of(fun, (), problem, name, problem.vectorized)
        block = _Block(name, fun, (), _limits(con.lb, m, -_INF, f"{name}.lb"),
                       _limits(con.ub, m, _INF, f"{name}.ub"), vectorized=problem.vectorized)
        if scheme is None:
            block.jac = _callable_or_none(given, f"{name}.jac")
        else:
            block.differences = problem.differences(scheme)
        return block
    raise TypeError(f"{name} must be a dict or a scipy.optimize.NonlinearConstraint or "
                    f"LinearConstraint, got {type(con).__name__}")


def _refuse_keep_feasible(con: Any, name: str) -> None:
    # The augmented Lagrangian method approaches the constraints from
    # outside; it cannot keep its iterates feasible.
    if np.any(getattr(con, "keep_feasible", False)):
        raise ValueError(f"{name}: keep_feasible is not supported")


def _is_single_constraint(constraints: Any) -> bool:
    return isinstance(constraints, Mapping) or hasattr(constraints, "lb")


def _blocks(constraints: ConstraintsLike, problem: _Problem) -> List[_Block]:
    if constraints is None:
        return []
    if _is_single_constraint(constraints):
        items = [constraints]
    else:
        try:
            items = list(constraints)
        except TypeError:
            raise TypeError("constraints must be a dict, a scipy.optimize.NonlinearConstraint "
                            "or a sequence of them, got "
                            f"{type(constraints).__name__}") from None
    blocks = [_block(con, i, problem) for i, con in enumerate(items)]
    return [b for b in blocks if b.size > 0]


class _Constraints:
    """The concatenated constraints c(x) and the product J(x)^T v."""

    def __init__(self, blocks: List[_Block]) -> None:
        for b in blocks:
            # No point satisfies cl > cu, yet the violation of such a pair
            # can vanish: refuse it before solving.
            wrong = np.flatnonzero(b.cl > b.cu)
            if wrong.size:
                i = int(wrong[0])
                raise ValueError(f"{b.name}: its lower limit {b.cl[i]} lies above its upper "
                                 f"limit {b.cu[i]} (value {i} of the constraint)")
        self.blocks = blocks
        self.cl = np.concatenate([b.cl for b in blocks])
        self.cu = np.concatenate([b.cu for b in blocks])
        self.offsets = np.cumsum([0] + [b.size for b in blocks])

    def c(self, x: Vector) -> Vector:
        if len(self.blocks) == 1:
            return self.blocks[0].values(x)
        return np.concatenate([b.values(x) for b in self.blocks])

    def cjprod(self, x: Vector, v: Vector) -> Vector:
        total: Optional[Vector] = None
        for b, start, stop in zip(self.blocks, self.offsets[:-1], self.offsets[1:]):
            part = b.jacobian_transpose(x, v[start:stop])
            total = part if total is None else total + part
        assert total is not None
        return total

    def max_violation(self, x: Vector) -> float:
        c = self.c(x)
        return float(max(np.max(self.cl - c, initial=0.0), np.max(c - self.cu, initial=0.0)))


# ---------------------------------------------------------------------------
# Objective, options, callback


class _Objective:
    """fun (and jac) as the solvers call them, counting the calls.

    nfev counts the calls of fun, those of the finite differences included
    (SciPy's meaning); njev the gradients computed, nfd how many of them
    by finite differences.
    """

    def __init__(self, fun: Callable[..., Any], jac: Any, n: int, args: Tuple[Any, ...],
                 problem: _Problem) -> None:
        if not callable(fun):
            raise TypeError(f"fun must be a callable, got {type(fun).__name__}")
        self.fun = fun
        self.args = args
        self.n = n
        self.vectorized = problem.vectorized
        self.nfev = 0
        self.njev = 0
        self.nfd = 0
        self.gradient: Optional[Callable[..., Any]] = None
        self.differences: Optional[Differences] = None
        if jac is True:
            self.mode = "combined"
        elif callable(jac):
            self.mode = "separate"
            self.gradient = jac
        elif jac is None or jac is False or (isinstance(jac, str) and jac in _DIFFERENCES):
            self.mode = "differences"
            self.differences = problem.differences(jac if isinstance(jac, str) else "2-point")
        elif isinstance(jac, str):
            raise ValueError(f"jac must be True, a callable, None, '2-point' or '3-point', "
                             f"got {jac!r}")
        else:
            raise TypeError("jac must be True (fun returns (f, gradient)), a callable giving "
                            f"the gradient, or None (finite differences), got "
                            f"{type(jac).__name__}")
        if self.vectorized and self.mode != "differences":
            raise ValueError("options['vectorized'] needs the gradient by finite differences "
                             "(jac None, '2-point' or '3-point'): only then is fun called "
                             "at many points at once")

    # The calls of fun, counted.
    def _scalar(self, x: Vector) -> float:
        self.nfev += 1
        value = self.fun(x, *self.args)
        number = _number(value)
        if number is None:
            raise TypeError("fun must return a number when jac is not True, got "
                            f"{type(value).__name__}")
        return number

    def _many(self, points: Vector) -> Vector:
        self.nfev += 1
        return np.asarray(self.fun(points, *self.args), dtype=np.float64)

    def value(self, x: Vector) -> float:
        """f(x) alone (for a callback that needs it)."""
        if self.mode == "combined":
            return self.fg(x)[0]
        if self.vectorized:
            values = self._many(x[:, None]).reshape(-1)
            if values.size != 1:
                raise ValueError(f"the vectorized fun returned {values.size} values for one "
                                 "point")
            return float(values[0])
        return self._scalar(x)

    def fg(self, x: Vector) -> Tuple[float, Vector]:
        self.njev += 1
        if self.mode == "combined":
            self.nfev += 1
            out = self.fun(x, *self.args)
            try:
                f, g = out
            except (TypeError, ValueError):
                raise TypeError("with jac=True, fun must return (f, gradient), got "
                                f"{type(out).__name__}") from None
            number = _number(f)
            if number is None:
                raise TypeError("with jac=True, fun must return (f, gradient) with f a number, "
                                f"got {type(f).__name__}")
            return number, _values(g, self.n, "the gradient returned by fun")
        if self.mode == "separate":
            assert self.gradient is not None
            f = self._scalar(x)
            return f, _values(self.gradient(x, *self.args), self.n,
                              "the gradient returned by jac")
        assert self.differences is not None
        self.nfd += 1
        if self.vectorized:
            f, g = self.differences.value_and_gradient(self._many, x)
            return float(f), g
        f = self._scalar(x)
        return f, self.differences.gradient(self._scalar, x, f)


def _number(value: Any) -> Optional[float]:
    """The objective's value as a float, None when it is not one.  As SciPy
    reads it: a number, or an array (or list) holding one value."""
    try:
        return float(value)
    except (TypeError, ValueError):
        pass
    try:
        array = np.asarray(value, dtype=np.float64)
    except (TypeError, ValueError):
        return None
    return float(array.reshape(-1)[0]) if array.size == 1 else None


def _integer(value: Any, name: str, low: int, high: int) -> int:
    if isinstance(value, bool) or not isinstance(value, numbers.Integral):
        raise TypeError(f"{name} must be an integer, got {type(value).__name__}")
    number = int(value)
    if not low <= number <= high:
        raise ValueError(f"{name} must lie in [{low}, {high}], got {number}")
    return number


def _tolerance(value: Any, name: str) -> float:
    if isinstance(value, bool) or not isinstance(value, numbers.Real):
        raise TypeError(f"{name} must be a number, got {type(value).__name__}")
    number = float(value)
    if not number >= 0.0:
        raise ValueError(f"{name} must be non-negative, got {number}")
    return number


def _switch(value: Any, name: str) -> bool:
    if isinstance(value, (bool, np.bool_)):
        return bool(value)
    if isinstance(value, numbers.Integral) and int(value) in (0, 1):
        return bool(value)
    raise TypeError(f"{name} must be True or False, got {value!r}")


def _options(options: Optional[Mapping[str, Any]], tol: Optional[float],
             constrained: bool, small: bool = False,
             front_end: Optional[Tuple[str, ...]] = None, refused: Tuple[str, ...] = ()
             ) -> Tuple[List[Tuple[str, float]], int, bool]:
    """The solver options, the iteration limit and the verbose switch
    (small: the problem is small enough for the defaults of small problems,
    see _small_problem).  front_end names the caller's own options, taken
    out before (minimize's by default), and refused the solver options the
    caller does not take: both only for the list an unknown name is told."""
    if options is None:
        options = {}
    if not isinstance(options, Mapping):
        raise TypeError(f"options must be a dict, got {type(options).__name__}")
    unknown = [key for key in options if key not in _OPTIONS]
    if unknown:
        known = (set(_OPTIONS) - set(refused)) | set(
            _FRONT_END_OPTIONS if front_end is None else front_end)
        raise ValueError(f"unknown options {unknown}; known: {sorted(known)}")
    given: Dict[str, Tuple[str, Any]] = {}
    for key, value in options.items():
        native = _OPTIONS[key]
        if native in given:
            raise ValueError(f"options {given[native][0]!r} and {key!r} set the same thing")
        given[native] = (key, value)

    settings: Dict[str, float] = {}
    if tol is not None:
        tol = _tolerance(tol, "tol")
        # As SciPy's L-BFGS-B reads tol: both the projected-gradient
        # tolerance and the relative reduction of f (factr * eps).
        settings["pgtol"] = tol
        settings["factr"] = tol / _EPS
    settings.update({name: float(on) for name, on in _DEFAULT_SWITCHES.items()})
    if constrained:
        settings["constraintsTol"] = _CONSTRAINTS_TOL
        settings.update({name: float(on) for name, on in _CONSTRAINED_SWITCHES.items()})
        if small:
            settings["keepMemoryAcrossPenalty"] = 1.0
    for native, (key, value) in given.items():
        if native in ("maxiter", "verbose"):  # passed on their own
            continue
        if native in _SWITCHES:
            settings[native] = float(_switch(value, f"options[{key!r}]"))
            continue
        number = _tolerance(value, f"options[{key!r}]")
        if native == "initialPenalty" and not 0.0 < number < math.inf:
            raise ValueError(f"options[{key!r}] must be positive and finite, got {number}")
        if native == "penaltyFactor" and not 1.0 < number < math.inf:
            raise ValueError(f"options[{key!r}] must be finite and above 1, got {number}")
        settings[native] = number / _EPS if key == "ftol" else number
    if not constrained:
        for native in _CONSTRAINED_ONLY:  # nothing to apply them to
            settings.pop(native, None)

    default = _MAXITER_OUTER if constrained else _MAXITER_BOUNDED
    maxiter = default
    if "maxiter" in given:
        maxiter = _integer(given["maxiter"][1], "options['maxiter']", 1, _MAXITER_LIMIT)
    verbose = bool(given["verbose"][1]) if "verbose" in given else False
    native_options = list(settings.items()) + [("maxiter", float(maxiter))]
    return native_options, maxiter, verbose


def _wants_result(callback: Callable[..., Any]) -> bool:
    # SciPy's convention: a callback whose only parameter is named
    # intermediate_result receives an OptimizeResult, any other the point.
    try:
        parameters = inspect.signature(callback).parameters
    except (TypeError, ValueError):
        return False
    return list(parameters) == ["intermediate_result"]


def _hook(callback: Optional[Callable[..., Any]], objective: _Objective,
          maxfun: Optional[int]) -> Optional[Callable[[Vector, Optional[float]], bool]]:
    """The per-iteration hook: calls the callback and returns True to stop
    the solve once more than maxfun evaluations were made (where SciPy's
    L-BFGS-B checks its maxfun: after an iteration)."""
    if callback is None and maxfun is None:
        return None
    if callback is not None and not callable(callback):
        raise TypeError(f"callback must be a callable, got {type(callback).__name__}")
    wants_result = callback is not None and _wants_result(callback)
    count = 0

    def hook(x: Vector, f: Optional[float]) -> bool:
        nonlocal count
        count += 1
        if callback is not None:
            if not wants_result:
                callback(x)
            else:
                if f is None:  # the native side could not match x to an evaluation
                    f = objective.value(x)
                callback(OptimizeResult(x=x, fun=float(f), nit=count))
        return maxfun is not None and objective.nfev > maxfun

    return hook


# ---------------------------------------------------------------------------


def _extra_arguments(args: Any) -> Tuple[Any, ...]:
    # As SciPy: a tuple is the extra arguments, anything else one argument.
    return args if isinstance(args, tuple) else (args,)


# Options of the front end itself, taken out before the solvers' options
# are read.
_FRONT_END_OPTIONS = ("multipliers", "maxfun", "vectorized")


def _front_end_options(options: Optional[Mapping[str, Any]]
                       ) -> Tuple[Optional[Mapping[str, Any]], Dict[str, Any]]:
    """options without the front end's own, and those: "multipliers" (the
    start values of the constraints' multipliers: a previous result's
    multipliers start a related solve where that one ended), "maxfun" (the
    evaluation limit) and "vectorized" (fun takes many points at once)."""
    if not isinstance(options, Mapping):
        return options, {"vectorized": False}
    own = {key: options[key] for key in _FRONT_END_OPTIONS if key in options}
    rest = {key: value for key, value in options.items() if key not in _FRONT_END_OPTIONS}
    if "maxfun" in own and own["maxfun"] is not None:
        own["maxfun"] = _integer(own["maxfun"], "options['maxfun']", 1, 2**63 - 1)
    own["vectorized"] = bool(own.get("vectorized", False))
    return rest, own


def _refuse_hessian(hess: Any, hessp: Any) -> None:
    # SciPy's Newton-type methods take these; ours build their own
    # limited-memory approximation from gradients, so a Hessian given would
    # be silently ignored: say so instead.
    for name, value in (("hess", hess), ("hessp", hessp)):
        if value is not None:
            raise ValueError(f"{name} is not used: L-BFGS-B (also inside the augmented "
                             "Lagrangian method) builds its own limited-memory Hessian "
                             "approximation from gradients; leave it out")


def minimize(fun: Callable[..., Any], x0: ArrayLike,
             jac: Union[bool, str, None, Callable[..., Any]] = True,
             bounds: BoundsLike = None, constraints: ConstraintsLike = (), m: int = 10,
             tol: Optional[float] = None, options: Optional[Mapping[str, Any]] = None,
             callback: Optional[Callable[..., Any]] = None, args: Any = (),
             hess: Any = None, hessp: Any = None) -> OptimizeResult:
    """Minimise fun(x) subject to bounds and constraints, in the manner of
    scipy.optimize.minimize.

    Without constraints the solver is L-BFGS-B; with them the augmented
    Lagrangian method, whose bound-constrained subproblems L-BFGS-B solves.

    Parameters
    ----------
    fun : callable
        fun(x, *args) -> (f, g) when jac is True (the default); fun(x, *args)
        -> f otherwise.  x is a fresh 1-D float64 array.
    jac : True, callable, None, '2-point' or '3-point'
        True: fun returns the gradient with f.  A callable: jac(x, *args)
        -> g.  None, False or '2-point': forward differences; '3-point':
        central differences (more accurate, twice the calls).  The steps
        are SciPy's (relative steps sqrt(eps) and eps**(1/3) times
        max(1, |x_i|)), one-sided where a bound is nearer than the step, so
        that fun is never called outside the bounds.
    x0 : array_like, n values
        The start point.
    bounds : optional
        Simple bounds lb <= x <= ub: a sequence of n (low, high) pairs with
        None for a missing side; two arrays (lb, ub), each of n values or a
        scalar, with None for a missing side (for two variables, two NumPy
        arrays: two pairs read as pairs, as in SciPy); or any object with
        attributes lb and ub, such as scipy.optimize.Bounds.
    constraints : optional
        A constraint or a sequence of them, each mapped to cl <= c(x) <= cu:
        a dict {'type': 'eq' | 'ineq', 'fun': c, 'jac': J, 'jtprod': p,
        'args': ()}, where 'ineq' means c(x) >= 0, J(x) gives the dense (or
        SciPy sparse) Jacobian or is '2-point'/'3-point', and p(x, v) the
        product J(x)^T v (p is used when given; with neither, the Jacobian
        comes from forward differences); a
        scipy.optimize.NonlinearConstraint(fun, lb, ub, jac=J) (its default
        jac '2-point' means differences too); or a
        scipy.optimize.LinearConstraint(A, lb, ub).
    m : int
        The number of correction pairs of L-BFGS-B (SciPy's maxcor).
    tol : float, optional
        Sets both the projected-gradient tolerance (pgtol) and the relative
        reduction of f below which L-BFGS-B stops (factr = tol / eps), as
        SciPy's L-BFGS-B reads tol.  Options given explicitly win.
    options : dict, optional
        maxiter (iterations of L-BFGS-B, default 50000; with constraints the
        outer iterations, default 50), maxfun (a limit on the calls of fun,
        checked after each iteration as SciPy checks it; none by default),
        pgtol or gtol (default 1e-8), factr (default 100) or ftol
        (= factr * eps), constraints_tol or ctol (the constraint violation
        and complementarity tolerance, default 1e-6), verbose or disp,
        accept_warnings (on by default with constraints, off without;
        L-BFGS-B takes a line search's last trial point when the step
        search ends in a warning but the point decreases f sufficiently, as
        the Fortran L-BFGS-B does, instead of failing), continue_on_failure
        (with constraints, off by default: an inner run whose line search
        failed after it made progress does not end the solve; the outer
        iterations go on), keep_memory (with constraints, on by default:
        each inner run starts with the previous run's L-BFGS-B memory while
        the penalty parameter is unchanged),
        adaptive_inner_tol (with constraints, on by default: the inner
        pgtol starts at 1e-2 and tightens with the outer iterations and the
        violation down to pgtol; the solve ends only where the last inner
        run's projected gradient meets pgtol), scale_constraints (with constraints, on by
        default: each constraint, up to 1000 of them, is scaled by
        10 / ||grad c_i(x0)||_inf, kept within [1e-8, 100], inside the
        augmented Lagrangian, at the cost of one J^T v product per
        constraint at the start; violations, tolerances and multipliers
        stay those of the constraints as given), safeguard_multipliers
        (with constraints, off by default: each subproblem uses the
        multiplier estimates projected onto [-1e6, 1e6], as in Birgin &
        Martinez's safeguarded augmented Lagrangian; the reported
        multipliers are not projected), complementarity_measure (with
        constraints: rho grows when Birgin & Martinez's measure of
        violation and complementarity has not halved, which vanishes at a
        KKT point whichever limit is active, instead of the measure that
        keeps growing rho for multipliers of active lower limits),
        initial_penalty (with constraints, default 1: rho of the first
        subproblem), penalty_factor (with constraints, default 2: the factor
        by which rho grows when the progress measure has not halved;
        Birgin & Martinez use 10), estimate_penalty (with constraints, off
        by default: the first rho is 10 max(1, |f(x0)|) / max(1, ||V||^2 / 2)
        from the objective and the violation V at the start point, kept
        within [1e-8, 1e8], in place of initial_penalty, at the cost of one
        evaluation), reuse_evaluations (with constraints, on by default: f,
        g and c at the point where an inner run ends serve the violation,
        the start of the next run and the result, instead of calling fun
        and the constraints there again; the same iterates with fewer
        calls, for functions that give the same values at the same point),
        keep_memory_across_penalty (with constraints; on by default when
        n <= min(2 m, 32), off above: with keep_memory, the pairs are kept
        when rho grows too; fewer evaluations on small problems, more on
        large ones), dense_model (on
        by default: with a finite bound and n <= min(2 m, 32), L-BFGS-B
        holds its quasi-Newton matrix as a dense n x n matrix, the same
        model with the steps computed in another order, so the iterates
        agree with the compact form's up to rounding; faster on small
        bounded problems), twenty_trials (on by default: each line search
        judges up to 20 trial points, as the Fortran L-BFGS-B does, where
        Orvo's evaluates 19 and judges 18),
        multipliers (start values of the constraints' multipliers, e.g. a
        previous result's multipliers), vectorized (with finite
        differences: fun and the constraints' functions take an (n, k)
        array, one point per column, and return k values or an (m, k)
        array, so that a gradient costs one call).  Any other name raises
        ValueError.
    callback : callable, optional
        Called once per completed iteration: callback(intermediate_result)
        with an OptimizeResult holding x, fun and nit when its only parameter
        is named intermediate_result, callback(x) otherwise.  Raising
        StopIteration ends the solve with status 6 (at the last iteration of
        a subproblem of a constrained solve, after the next iteration).
    args : tuple, optional
        Extra arguments passed to fun and jac (and so to the evaluation the
        callback's result needs), as in SciPy: fun(x, *args).  A value that
        is not a tuple is one argument.  A constraint dict has its own args.
    hess, hessp
        Accepted only as None: the solvers use gradients alone, so a Hessian
        given raises ValueError rather than being ignored.

    Returns
    -------
    OptimizeResult
        x, fun, jac (the gradient at x), projected_gradient, status,
        success, message, nit, nfev (calls of fun, the differences'
        included), njev (gradients computed), nfd (of those, by finite
        differences); without constraints hess_inv (the final L-BFGS-B
        inverse Hessian approximation as an operator); with constraints
        multipliers, maxcv, complementarity, nit_outer and nfd_constraints
        (constraint Jacobians by finite differences).

    An exception raised by fun, jac, a constraint function or the callback
    stops the solve and propagates to the caller.  CTRL-C ends the solve at
    the end of the current iteration with status 6.
    """
    x0 = _vector(x0, "x0")
    n = len(x0)
    if n == 0:
        raise ValueError("x0 is empty")
    _refuse_hessian(hess, hessp)
    options, own = _front_end_options(options)
    lb, ub = _bounds(bounds, n)
    problem = _Problem(x0, lb, ub, own["vectorized"])
    objective = _Objective(fun, jac, n, _extra_arguments(args), problem)
    num_corr = _integer(m, "m", 1, 2**31 - 1)
    blocks = _blocks(constraints, problem)
    constrained = bool(blocks)
    native_options, _, verbose = _options(options, tol, constrained,
                                          _small_problem(n, num_corr))
    maxfun = own.get("maxfun")
    hook = _hook(callback, objective, maxfun)
    multipliers = own.get("multipliers")

    if not constrained:
        if multipliers is not None:
            raise ValueError("options['multipliers'] needs constraints: they are the start "
                             "values of the constraints' Lagrange multipliers")
        x, f, pg, status, nit, _, stopped_by, details = _core.solve_bounded(
            objective.fg, x0, lb, ub, num_corr, native_options, verbose, hook,
            writer(verbose))
        if stopped_by == "limit":  # the hook's evaluation limit
            status, stopped_by = Status.NOT_CONVERGED, "evaluation_limit"
        return OptimizeResult(
            x=x, fun=float(f), jac=details["gradient"], projected_gradient=pg,
            status=Status(status), success=status == 0,
            message=Status.describe(status, reason=stopped_by), nit=nit,
            nfev=objective.nfev, njev=objective.njev, nfd=objective.nfd,
            hess_inv=inverse_hessian(details["s"], details["y"], details["theta"]))

    cons = _Constraints(blocks)
    y0 = np.zeros(len(cons.cl))
    if multipliers is not None:
        y0 = _vector(multipliers, "options['multipliers']")
        if len(y0) != len(cons.cl):
            raise ValueError(f"options['multipliers'] has {len(y0)} values but the constraints "
                             f"have {len(cons.cl)}")
    (x, y, f, pg, complementarity, status, outer, _, nit, stopped_by,
     details) = _core.solve_general(
        objective.fg, x0, lb, ub, y0, cons.c, cons.cjprod, cons.cl, cons.cu, num_corr,
        native_options, verbose, hook, writer(verbose))
    reason = stopped_by
    if stopped_by == "limit":
        status, reason = Status.NOT_CONVERGED, "evaluation_limit"
    elif stopped_by in ("iteration_limit", "line_search"):
        reason = "subproblem_" + stopped_by
    if status == Status.INFEASIBLE and np.any(lb > ub):
        reason = "bounds"
    return OptimizeResult(
        x=x, fun=float(f), jac=details["gradient"], projected_gradient=pg,
        status=Status(status), success=status == 0,
        message=Status.describe(status, constrained=True, reason=reason),
        nit=nit, nfev=objective.nfev, njev=objective.njev, nfd=objective.nfd,
        nfd_constraints=sum(b.nfd for b in blocks), nit_outer=outer, multipliers=y,
        maxcv=cons.max_violation(x), complementarity=float(complementarity))
