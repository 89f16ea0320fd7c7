"""The constraints of minimize: SciPy's dict form (with 'jtprod', the
product J(x)^T v, besides 'jac'), NonlinearConstraint and LinearConstraint,
as the rows cl <= c(x) <= cu that the augmented Lagrangian method takes."""

from __future__ import annotations

import warnings
from collections.abc import Mapping
from dataclasses import dataclass
from typing import TYPE_CHECKING, Any, Callable, List, Optional, Tuple

import numpy as np

from orvosolver._bounds import float_array, values_of
from orvosolver._differences import METHODS, Differences

if TYPE_CHECKING:
    from numpy.typing import NDArray

    Vector = NDArray[np.float64]

__all__ = ["ConstraintsLike", "Constraints", "Problem", "blocks_of"]

# A dict {'type': 'eq' | 'ineq', 'fun', 'jac' | 'jtprod', 'args'}, a
# scipy.optimize.NonlinearConstraint or LinearConstraint, or a sequence of them.
ConstraintsLike = Any

_INF = float("inf")

# The most entries of a dense Jacobian block that are handed to the solver
# one by one: a larger dense block has no sparsity for the solver's model to
# use, and its pattern alone would take 8 bytes per entry.
DENSE_PATTERN_LIMIT = 4_000_000


def _is_sparse(jac: Any) -> bool:
    return hasattr(jac, "tocsr")  # a SciPy sparse matrix or array


def _sorted_csr(jac: Any) -> Any:
    """jac in CSR form with sorted column indices, its stored entries (even
    explicit zeros and repeats) kept; the user's matrix is never modified."""
    csr = jac.tocsr()
    if not csr.has_sorted_indices:
        csr = csr.sorted_indices()
    return csr


class _Pattern:
    """Where a block's Jacobian has its nonzeros, fixed at the start point:
    every entry of the m x n matrix in row-major order (dense), or the
    stored entries of the start's sorted CSR form."""

    def __init__(self, m: int, n: int, indptr: Any = None, indices: Any = None) -> None:
        self.shape = (m, n)
        self.dense = indptr is None
        if self.dense:
            self.rows = np.repeat(np.arange(m, dtype=np.int32), n)
            self.cols = np.tile(np.arange(n, dtype=np.int32), m)
        else:
            self.indptr = np.array(indptr, copy=True)
            self.indices = np.array(indices, copy=True)
            self.rows = np.repeat(np.arange(m, dtype=np.int32), np.diff(self.indptr))
            self.cols = self.indices.astype(np.int32)
        self._keys: Optional[NDArray[np.int64]] = None
        self._repeats: Optional[NDArray[np.bool_]] = None

    def _gather_index(self) -> Tuple[NDArray[np.int64], NDArray[np.bool_]]:
        """Each position as row * n + col, and which positions repeat an
        earlier one: a repeated position takes its entry once, since the
        solver adds repeated entries up."""
        if self._keys is None:
            keys = self.rows.astype(np.int64) * self.shape[1] + self.cols
            repeats = np.ones(keys.size, dtype=bool)
            repeats[np.unique(keys, return_index=True)[1]] = False
            self._keys, self._repeats = keys, repeats
        assert self._repeats is not None
        return self._keys, self._repeats

    def values(self, jac: Any) -> Tuple[Vector, bool]:
        """jac's entries at the pattern's positions, and whether jac has a
        nonzero outside the pattern (which is left out)."""
        m, n = self.shape
        if _is_sparse(jac):
            csr = _sorted_csr(jac)
            if self.dense:
                return np.asarray(csr.toarray(), dtype=np.float64).ravel(), False
            if (np.array_equal(csr.indptr, self.indptr)
                    and np.array_equal(csr.indices, self.indices)):
                return np.ascontiguousarray(csr.data, dtype=np.float64), False
            return self._gather_sparse(csr)
        if self.dense:
            return np.ascontiguousarray(jac, dtype=np.float64).ravel(), False
        keys, repeats = self._gather_index()
        values = np.array(jac[self.rows, self.cols], dtype=np.float64)
        values[repeats] = 0.0
        outside = np.ones(m * n, dtype=bool)
        outside[keys] = False
        return values, bool(np.any(jac.ravel()[outside] != 0))

    def _gather_sparse(self, csr: Any) -> Tuple[Vector, bool]:
        if not csr.has_canonical_format:  # repeated entries summed, on a copy
            csr = csr.copy()
            csr.sum_duplicates()
        m, n = self.shape
        data = np.asarray(csr.data, dtype=np.float64)
        # Sorted CSR lists its entries in increasing row * n + col.
        stored = (np.repeat(np.arange(m, dtype=np.int64), np.diff(csr.indptr)) * n
                  + csr.indices)
        keys, repeats = self._gather_index()
        at = np.minimum(np.searchsorted(stored, keys), max(stored.size - 1, 0))
        found = (stored[at] == keys) if stored.size else np.zeros(keys.size, dtype=bool)
        found &= ~repeats
        values = np.where(found, data[at] if stored.size else 0.0, 0.0)
        used = np.zeros(stored.size, dtype=bool)
        used[at[found]] = True
        return values, bool(np.any(data[~used] != 0))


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
    # Where the solve starts (the point the Jacobian's pattern is taken at),
    # and a Jacobian that does not depend on x (a LinearConstraint's A as it
    # was given, sparse or dense) for the pattern and its values.
    start: Optional[Vector] = None
    constant_jac: Any = None
    # Jacobians approximated so far, and the last point's values and
    # Jacobian: the solvers ask for c(x) and then J(x)^T v at the same x.
    nfd: int = 0
    _point: Optional[Vector] = None
    _c: Optional[Vector] = None
    _jac_point: Optional[Vector] = None
    _jac: Optional[Vector] = None
    # The last point's Jacobian from jac (checked; sparse or a 2-D array):
    # J^T v and then the Jacobian's values are asked at the same x.
    _given_point: Optional[Vector] = None
    _given: Any = None
    _pattern: Optional[_Pattern] = None
    _pattern_warned: bool = False
    _constant_values: Optional[Vector] = None

    @property
    def size(self) -> int:
        return len(self.cl)

    # Every call of the user's functions gets arrays of its own: x is shared
    # by the blocks, kept for the differences and, after the solve, is the
    # result, so a function that writes into its argument must not reach it.
    def _evaluate(self, x: Vector) -> Vector:
        if self.vectorized:
            return values_of(self.fun(x[:, None].copy(), *self.args), self.size,
                             f"{self.name} (its fun)")
        return values_of(self.fun(x.copy(), *self.args), self.size, f"{self.name} (its fun)")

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

    def _checked(self, jac: Any, n: int) -> Any:
        """A Jacobian as jac gave it: sparse, or a 2-D float64 array."""
        if not _is_sparse(jac):
            jac = float_array(jac, f"{self.name} (its jac)")
            if jac.ndim == 1 and self.size == 1:
                jac = jac.reshape(1, -1)
        if jac.shape != (self.size, n):
            raise ValueError(f"{self.name}: its jac has shape {jac.shape}, "
                             f"expected {(self.size, n)}")
        return jac

    def _jacobian(self, x: Vector) -> Any:
        """jac(x), called once per point."""
        if self._given_point is None or not np.array_equal(self._given_point, x):
            assert self.jac is not None
            jac = self._checked(self.jac(x.copy(), *self.args), len(x))
            self._given_point, self._given = x.copy(), jac
        return self._given

    def jacobian_transpose(self, x: Vector, v: Vector) -> Vector:
        n = len(x)
        if self.differences is not None:
            if not np.isfinite(x).all():  # as the objective's differences do
                return np.full(n, np.nan)
            return np.ascontiguousarray(self._approximate(x).T @ v)
        if self.jtprod is not None:
            return values_of(self.jtprod(x.copy(), v.copy(), *self.args), n,
                             f"{self.name} (its jtprod)")
        jac = self._jacobian(x)
        if _is_sparse(jac):
            return values_of(jac.T @ v, n, f"{self.name} (J^T v)")
        return np.ascontiguousarray(jac.T @ v)

    def jacobian_pattern(self) -> Optional[_Pattern]:
        """The positions of the Jacobian's nonzeros, from jac at the start
        point: None without a callable jac, beside a jtprod (given so that
        the Jacobian is never formed), or for a dense Jacobian of more than
        DENSE_PATTERN_LIMIT entries."""
        if self._pattern is not None:
            return self._pattern
        if (self.jac is None or self.jtprod is not None or self.differences is not None
                or self.start is None):
            return None
        n = len(self.start)
        if self.constant_jac is not None:
            jac = self._checked(self.constant_jac, n)
        else:
            jac = self._jacobian(self.start)
        if _is_sparse(jac):
            csr = _sorted_csr(jac)
            self._pattern = _Pattern(self.size, n, csr.indptr, csr.indices)
        elif self.size * n <= DENSE_PATTERN_LIMIT:
            self._pattern = _Pattern(self.size, n)
        else:
            return None
        if self.constant_jac is not None:
            self._constant_values = self._pattern.values(jac)[0]
        return self._pattern

    def jacobian_values(self, x: Vector) -> Vector:
        """The Jacobian's entries at x in the order of jacobian_pattern().
        Nonzeros outside the pattern are left out (with a warning, once):
        the solver takes only its curvature model from these values, never
        a gradient, so what they miss costs it steps, not the answer."""
        pattern = self._pattern
        assert pattern is not None, "jacobian_pattern() comes first"
        if self._constant_values is not None:
            return self._constant_values
        values, dropped = pattern.values(self._jacobian(x))
        if dropped and not self._pattern_warned:
            self._pattern_warned = True
            warnings.warn(f"{self.name}: the sparsity pattern of its jac changed since the "
                          "start point; its nonzeros outside the start's pattern are left "
                          "out of the Jacobian that models the constraints' curvature",
                          RuntimeWarning, stacklevel=2)
        return values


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
        if value not in METHODS:
            raise ValueError(f"{name} must be a callable, '2-point' or '3-point', got "
                             f"{value!r}")
        return value
    _callable_or_none(value, name)
    return None


class Problem:
    """What the constraints' set-up needs to know of the problem."""

    def __init__(self, x0: Vector, lb: Vector, ub: Vector, vectorized: bool,
                 rel_step: Any = None) -> None:
        self.x0 = x0
        self.lb = lb
        self.ub = ub
        self.vectorized = vectorized
        self.rel_step = rel_step  # finite_diff_rel_step, or None

    @property
    def start(self) -> Vector:
        """The start as the solvers will use it: projected into the box, so
        that no function is ever called outside the bounds."""
        if np.all(self.lb <= self.ub):
            clipped: Vector = np.clip(self.x0, self.lb, self.ub)
            return clipped
        return self.x0

    def differences(self, scheme: str, abs_step: Any = None, workers: Any = None
                    ) -> Differences:
        """Differences inside the bounds: relative steps (finite_diff_rel_step
        where given), or an absolute step."""
        return Differences(scheme, self.lb, self.ub, self.vectorized, abs_step=abs_step,
                           rel_step=None if abs_step is not None else self.rel_step,
                           workers=workers)


def _size_of(fun: Callable[..., Any], args: Tuple[Any, ...], problem: Problem, name: str,
             vectorized: bool) -> int:
    point = problem.start.copy()
    values = float_array(fun(point[:, None] if vectorized else point, *args),
                         f"{name} (its fun)")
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
    arr = float_array(default if values is None else values, name)
    try:
        return np.ascontiguousarray(np.broadcast_to(arr, (m,)))
    except ValueError:
        raise ValueError(f"{name} has shape {arr.shape}, expected {m} values") from None


def _block(con: Any, i: int, problem: Problem) -> _Block:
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
        # c and J^T v come from the dense A; a sparse A keeps its own
        # pattern for the solver's Jacobian.
        return _Block(name, lambda x: A @ x, (), _limits(con.lb, m, -_INF, f"{name}.lb"),
                      _limits(con.ub, m, _INF, f"{name}.ub"), jac=lambda x: A,
                      constant_jac=con.A if _is_sparse(con.A) else A)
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


def blocks_of(constraints: ConstraintsLike, problem: Problem) -> List[_Block]:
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
    start = problem.start
    for b in blocks:
        b.start = start
    return [b for b in blocks if b.size > 0]


class Constraints:
    """The concatenated constraints c(x) and the product J(x)^T v, and the
    Jacobian by its nonzeros where every block has one."""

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

    def jacobian_structure(self) -> Optional[Tuple[NDArray[np.int32], NDArray[np.int32]]]:
        """The rows and columns of the Jacobian's nonzeros, each block's
        pattern taken at the start point, or None when some block has none
        (no callable jac, or a dense one too large)."""
        patterns = []
        for b in self.blocks:
            pattern = b.jacobian_pattern()
            if pattern is None:
                return None
            patterns.append(pattern)
        rows = np.concatenate([p.rows.astype(np.int64) + offset
                               for p, offset in zip(patterns, self.offsets[:-1])])
        cols = np.concatenate([p.cols for p in patterns])
        return rows.astype(np.int32), np.ascontiguousarray(cols, dtype=np.int32)

    def jacobian_values(self, x: Vector) -> Vector:
        """The Jacobian's entries at x in the order of jacobian_structure()."""
        if len(self.blocks) == 1:
            return self.blocks[0].jacobian_values(x)
        return np.concatenate([b.jacobian_values(x) for b in self.blocks])

    def max_violation(self, x: Vector) -> float:
        c = self.c(x)
        return float(max(np.max(self.cl - c, initial=0.0), np.max(c - self.cu, initial=0.0)))
