"""Finite-difference gradients and Jacobians that respect simple bounds.

The steps follow SciPy's approx_derivative conventions, so that a solve
with differences here sees the derivatives a SciPy solve would see:

* "2-point" (forward differences) uses the relative step sqrt(eps) and
  "3-point" (central differences) the relative step eps**(1/3): the steps
  that balance truncation against rounding error for first- and
  second-order formulas (Nocedal & Wright 2006, §8.1).
* The absolute step is h_i = rel * s_i * max(1, |x_i|), with s_i = +1 for
  x_i >= 0 and -1 otherwise (for "3-point" only its size counts).  A
  caller's relative step r gives h_i = r * s_i * |x_i| instead, and a
  caller's absolute step (SciPy's eps of L-BFGS-B with jac=None) is taken
  as it is; either falls back to the default where x_i + h_i rounds to x_i.
* No point outside [lb, ub] is ever evaluated: a user's function may be
  undefined there (a logarithm, a square root), which is often why the
  bounds exist.  Where a step does not fit, "2-point" steps the other way,
  or, when neither side has room for the full step, as far as the farther
  bound; "3-point" switches to the one-sided second-order formula
  (-3 f(x) + 4 f(x + h) - f(x + 2h)) / (2h) on the side with room (h
  shortened so that x + 2h stays inside), or, in a box so narrow that the
  room on the nearer side is at least that shortened step, to a central
  step as long as that room (the choices of SciPy's approx_derivative).

Every perturbed point is clipped into [lb, ub] once built (x + h may round
past a bound) and the quotients use the differences point - x actually
taken, not the intended h: for "3-point" the weights are those of the
derivative at x of the quadratic through the three points evaluated, which
are the textbook central and one-sided formulas when the points are evenly
spaced.  A variable without room (lb == ub) has derivative 0 and costs no
evaluation.

A function is either called once per point with a fresh 1-D float64 array,
or, when vectorized (SciPy's convention for vectorized functions), once per
gradient with a 2-D array of shape (n, k) holding one point per column; it
then returns k values (a scalar function) or an (m, k) array (a function of
m values).
"""

from __future__ import annotations

from typing import TYPE_CHECKING, Any, Callable, Iterator, Optional, Tuple

import numpy as np

if TYPE_CHECKING:
    # numpy.typing is newer than the oldest NumPy the package runs on.
    from numpy.typing import ArrayLike, NDArray

    Vector = NDArray[np.float64]
    Matrix = NDArray[np.float64]
    Indices = NDArray[np.intp]

__all__ = ["Differences", "METHODS", "difference_points"]

_EPS = float(np.finfo(np.float64).eps)
# The relative steps of SciPy's approx_derivative: the square root of eps
# for a first-order formula, its cube root for a second-order one.
_RELATIVE_STEP = {"2-point": _EPS ** 0.5, "3-point": _EPS ** (1.0 / 3.0)}
METHODS = tuple(_RELATIVE_STEP)


class _Plan:
    """The points of one set of differences at x.

    Variable active[j] is perturbed to first[j] (and, for "3-point", to
    second[j]); da and db are the differences point - x actually taken.
    """

    def __init__(self, x: Vector, active: Indices, first: Vector, second: Optional[Vector]
                 ) -> None:
        self.x = x
        self.active = active
        self.first = first
        self.second = second
        self.da = first - x[active]
        self.db = None if second is None else second - x[active]

    @property
    def points(self) -> int:
        """The number of perturbed points."""
        return len(self.first) * (1 if self.second is None else 2)

    def columns(self, with_x: bool) -> Matrix:
        """The points as columns of an (n, k) array, x first when asked."""
        n, count = len(self.x), len(self.active)
        lead = 1 if with_x else 0
        cols = np.repeat(self.x[:, None], lead + self.points, axis=1)
        index = np.arange(count)
        cols[self.active, lead + index] = self.first
        if self.second is not None:
            cols[self.active, lead + count + index] = self.second
        assert cols.shape == (n, lead + self.points)
        return cols

    def each(self) -> Iterator[Vector]:
        """The points one by one, each a fresh array (a function may keep
        its argument)."""
        for values in (self.first, self.second):
            if values is None:
                continue
            for i, value in zip(self.active, values):
                point = self.x.copy()
                point[i] = value
                yield point

    def combine(self, f0: Matrix, fa: Matrix, fb: Optional[Matrix]) -> Matrix:
        """The derivatives (rows: outputs, columns: variables) from the
        values at x (f0, shape (m, 1)) and at the points (shape (m, count)
        each).  Entries of variables without room stay 0."""
        m, n = f0.shape[0], len(self.x)
        out = np.zeros((m, n))
        if len(self.active) == 0:
            return out
        # The differences of values first: for nearby points they are exact
        # (Sterbenz), and the weights then act on what carries information.
        # A non-finite value leaves a non-finite derivative for the caller
        # to judge, without NumPy's warnings on the way.
        with np.errstate(all="ignore"):
            dfa = fa - f0
            dfb = None if fb is None else fb - f0
        da = self.da
        if dfb is None or self.db is None:
            with np.errstate(all="ignore"):
                out[:, self.active] = dfa / da  # da != 0: points on x are not active
            return out
        db = self.db
        # d/dx at x of the quadratic through (x, f0), (x + a, fa), (x + b, fb):
        #   ((b/a) (fa - f0) - (a/b) (fb - f0)) / (b - a),
        # with a = -b the central quotient (fb - fa) / (2b), with b = 2a the
        # one-sided (-3 f0 + 4 fa - fb) / (2a).  The ratios b/a and a/b stay
        # near 1 or 2, so no product of two small steps can underflow.
        # In a box only an ulp or two wide, rounding can put one point on x
        # or both on one spot; the forward quotient of the other point is
        # then what the evaluations determine.
        three = (da != 0.0) & (db != 0.0) & (da != db)
        with np.errstate(all="ignore"):
            out[:, self.active] = np.where(
                three, (dfa * (db / da) - dfb * (da / db)) / (db - da),
                np.where(db != 0.0, dfb / db, dfa / da))
        return out


def _clip(values: Vector, lb: Vector, ub: Vector) -> Vector:
    clipped: Vector = np.minimum(np.maximum(values, lb), ub)
    return clipped


def difference_points(method: str, x: Matrix, lb: Matrix, ub: Matrix,
                      abs_step: Optional[ArrayLike] = None,
                      rel_step: Optional[ArrayLike] = None
                      ) -> Tuple[Matrix, Optional[Matrix], NDArray[np.bool_]]:
    """The perturbed coordinates of every variable: first (and, for
    "3-point", second) hold the value variable i takes in its point(s), and
    the mask says which variables move at all (lb == ub leaves one on x).
    Elementwise, so x, lb and ub may be of any one shape: a point, or the
    rows of many problems (minimize_batch), with the same arithmetic.
    abs_step or rel_step (scalars or arrays that broadcast to x) replace
    the default step, as SciPy's approx_derivative takes them."""
    sign = np.where(x >= 0.0, 1.0, -1.0)
    default = _RELATIVE_STEP[method] * sign * np.maximum(1.0, np.abs(x))
    if abs_step is not None:
        h = np.broadcast_to(np.asarray(abs_step, dtype=np.float64), np.shape(x))
    elif rel_step is not None:
        h = np.asarray(rel_step, dtype=np.float64) * sign * np.abs(x)
    else:
        h = default
    if abs_step is not None or rel_step is not None:
        # A step lost to rounding (x huge, or x = 0 with a relative step)
        # falls back to the default.
        with np.errstate(over="ignore", invalid="ignore"):
            h = np.where((x + h) - x == 0.0, default, h)
    below = x - lb  # room on each side, +inf without a bound
    above = ub - x
    if method == "2-point":
        fits = np.abs(h) <= np.maximum(below, above)
        out = (x + h < lb) | (x + h > ub)
        h = np.where(out & fits, -h, h)
        # No room for the full step on either side: as far as the
        # farther bound allows.
        h = np.where(fits, h, np.where(above >= below, above, -below))
        first = _clip(x + h, lb, ub)
        return first, None, first != x

    h = np.abs(h)
    central = (below >= h) & (above >= h)
    forward = ~central & (above >= below)
    # One-sided towards the roomier side, shortened so that x + 2h fits.
    step = np.where(forward, np.minimum(h, 0.5 * above), -np.minimum(h, 0.5 * below))
    step = np.where(central, h, step)
    one_sided = ~central
    # When the box is so narrow that the one-sided step is no longer
    # than the room on the nearer side, a central step as long as that
    # room is the better (second-order, and symmetric) choice.
    nearer = np.minimum(below, above)
    shrink = one_sided & (np.abs(step) <= nearer)
    step = np.where(shrink, nearer, step)
    one_sided &= ~shrink
    first = _clip(np.where(one_sided, x + step, x - step), lb, ub)
    second = _clip(np.where(one_sided, x + 2.0 * step, x + step), lb, ub)
    # Both points on x (lb == ub): no room, derivative 0, no evaluation.
    return first, second, (first != x) | (second != x)


class Differences:
    """Finite-difference derivatives at points inside lb <= x <= ub.

    Parameters
    ----------
    method : "2-point" or "3-point"
        Forward differences (n evaluations a gradient, first-order accurate)
        or central ones (2n evaluations, second-order accurate).
    lb, ub : array_like or None
        The bounds, a scalar or one value per variable, -inf / +inf (or
        None) for a side without bound.  No point outside them is
        evaluated.
    vectorized : bool
        Whether the functions take an (n, k) array of k points as columns
        and return their k values (or an (m, k) array), so that all the
        points of one gradient or Jacobian go in a single call.

    ``calls`` counts the calls this object made of the functions it was
    given, for callers that report evaluations.
    """

    def __init__(self, method: str = "2-point", lb: Optional[ArrayLike] = None,
                 ub: Optional[ArrayLike] = None, vectorized: bool = False,
                 abs_step: Optional[ArrayLike] = None, rel_step: Optional[ArrayLike] = None,
                 workers: Optional[Callable[..., Any]] = None) -> None:
        if method not in _RELATIVE_STEP:
            raise ValueError(f"method must be one of {list(METHODS)}, got {method!r}")
        self.method = method
        self.lb = self._side(lb, -np.inf, "lb")
        self.ub = self._side(ub, np.inf, "ub")
        self.vectorized = bool(vectorized)
        self.abs_step = abs_step
        self.rel_step = rel_step
        # map-like: workers(function, points) evaluates the points of one
        # gradient (in parallel), as SciPy's workers do.
        self.workers = workers
        self.calls = 0

    @staticmethod
    def _side(values: Optional[ArrayLike], default: float, name: str) -> Vector:
        side = np.asarray(default if values is None else values, dtype=np.float64)
        if side.ndim > 1:
            raise ValueError(f"{name} must be a scalar or one-dimensional, got shape "
                             f"{side.shape}")
        if np.isnan(side).any():
            raise ValueError(f"{name} contains NaN")
        return side

    # -- the points -----------------------------------------------------------

    def _inside(self, x: ArrayLike) -> Tuple[Vector, Vector, Vector]:
        point = np.array(x, dtype=np.float64).reshape(-1)
        n = len(point)
        if not np.isfinite(point).all():
            raise ValueError("x must be finite for finite differences")
        try:
            lb = np.broadcast_to(self.lb, (n,))
            ub = np.broadcast_to(self.ub, (n,))
        except ValueError:
            raise ValueError(f"the bounds have {max(self.lb.size, self.ub.size)} values but "
                             f"x has {n}") from None
        outside = np.flatnonzero(~((lb <= point) & (point <= ub)))
        if outside.size:
            i = int(outside[0])
            raise ValueError(f"x[{i}] = {point[i]} lies outside its bounds "
                             f"[{lb[i]}, {ub[i]}]; differences need a point inside them")
        return point, lb, ub

    def _plan(self, x: Vector, lb: Vector, ub: Vector) -> _Plan:
        first, second, moved = difference_points(self.method, x, lb, ub, self.abs_step,
                                                 self.rel_step)
        active = np.flatnonzero(moved)
        return _Plan(x, active, first[active], None if second is None else second[active])

    # -- evaluating ---------------------------------------------------------------

    def _vector_values(self, c: Callable[..., Any], points: Matrix, m: Optional[int],
                       what: str) -> Matrix:
        """c at the columns of points, as an (m, k) array."""
        k = points.shape[1]
        self.calls += 1
        values = np.asarray(c(points), dtype=np.float64)
        if m == 1 and values.shape == (k,):  # one value per point: unambiguous
            values = values.reshape(1, k)
        if values.ndim != 2 or values.shape[1] != k or (m is not None and values.shape[0] != m):
            rows = "m" if m is None else str(m)
            raise ValueError(f"{what} returned shape {values.shape} for {k} points; a "
                             f"vectorized vector function must return shape ({rows}, {k}), "
                             "one column per point")
        return values

    def _scalar_values(self, f: Callable[..., Any], points: Matrix, what: str) -> Vector:
        k = points.shape[1]
        self.calls += 1
        values = np.asarray(f(points), dtype=np.float64)
        if values.shape not in ((k,), (1, k)):
            raise ValueError(f"{what} returned shape {values.shape} for {k} points; a "
                             f"vectorized scalar function must return shape ({k},), one "
                             "value per point")
        return values.reshape(k)

    def _one_scalar(self, f: Callable[..., Any], point: Vector, what: str) -> float:
        self.calls += 1
        value = np.asarray(f(point), dtype=np.float64)
        if value.size != 1:
            raise ValueError(f"{what} returned shape {value.shape}; a scalar function must "
                             "return one value")
        return float(value.reshape(()))

    def _one_vector(self, c: Callable[..., Any], point: Vector, m: Optional[int],
                    what: str) -> Vector:
        self.calls += 1
        values = np.asarray(c(point), dtype=np.float64)
        if values.ndim > 1 or (m is not None and values.size != m):
            expected = "a scalar or 1-D array" if m is None else f"{m} values"
            raise ValueError(f"{what} returned shape {values.shape}; expected {expected}")
        return values.reshape(-1)

    def _pointwise(self, fun: Callable[[Vector], Vector], plan: _Plan
                   ) -> Tuple[Matrix, Optional[Matrix]]:
        rows = [fun(point) for point in plan.each()]
        return self._split(np.array(rows, dtype=np.float64).T, plan)

    def _mapped_scalar(self, f: Callable[..., Any], plan: _Plan, what: str
                       ) -> Tuple[Matrix, Optional[Matrix]]:
        """f at the plan's points through workers, one call of f per point."""
        assert self.workers is not None
        points = list(plan.each())
        self.calls += len(points)
        values = np.asarray(list(self.workers(f, points)), dtype=np.float64)
        if values.shape != (len(points),):
            raise ValueError(f"{what} must return one value per point, got shape "
                             f"{values.shape} from workers for {len(points)} points")
        return self._split(values.reshape(1, -1), plan)

    def _split(self, values: Matrix, plan: _Plan) -> Tuple[Matrix, Optional[Matrix]]:
        count = len(plan.active)
        if plan.second is None:
            return values, None
        return values[:, :count], values[:, count:]

    # -- the public calls -----------------------------------------------------------

    def gradient(self, f: Callable[..., Any], x: ArrayLike, f0: float,
                 name: str = "fun") -> Vector:
        """The gradient of the scalar function f at x, shape (n,); f0 = f(x)
        is not evaluated again.  name is f's name in error messages."""
        point, lb, ub = self._inside(x)
        plan = self._plan(point, lb, ub)
        if plan.points == 0:
            return np.zeros(len(point))
        base = np.full((1, 1), float(f0))
        if self.vectorized:
            values = self._scalar_values(f, plan.columns(with_x=False), name)
            fa, fb = self._split(values.reshape(1, -1), plan)
        elif self.workers is not None:
            fa, fb = self._mapped_scalar(f, plan, name)
        else:
            fa, fb = self._pointwise(lambda p: np.array([self._one_scalar(f, p, name)]), plan)
        gradient: Vector = plan.combine(base, fa, fb)[0]
        return gradient

    def jacobian(self, c: Callable[..., Any], x: ArrayLike, c0: ArrayLike,
                 name: str = "fun") -> Matrix:
        """The Jacobian of the vector function c at x, shape (m, n), with m
        the number of values in c0 = c(x) (not evaluated again).  name is
        c's name in error messages."""
        point, lb, ub = self._inside(x)
        base = np.asarray(c0, dtype=np.float64)
        if base.ndim > 1:
            raise ValueError(f"the values of {name} at x must be a scalar or 1-D array, got "
                             f"shape {base.shape}")
        base = base.reshape(-1, 1)
        m = base.shape[0]
        plan = self._plan(point, lb, ub)
        if plan.points == 0 or m == 0:
            return np.zeros((m, len(point)))
        if self.vectorized:
            values = self._vector_values(c, plan.columns(with_x=False), m, name)
            fa, fb = self._split(values, plan)
        else:
            fa, fb = self._pointwise(lambda p: self._one_vector(c, p, m, name), plan)
        return plan.combine(base, fa, fb)

    def value_and_gradient(self, f: Callable[..., Any], x: ArrayLike,
                           name: str = "fun") -> Tuple[float, Vector]:
        """f(x) and its gradient.  Vectorized, x (the first column) and every
        perturbed point go in one call, so the pair costs one evaluation."""
        point, lb, ub = self._inside(x)
        if not self.vectorized:
            f0 = self._one_scalar(f, point.copy(), name)
            return f0, self.gradient(f, point, f0, name)
        plan = self._plan(point, lb, ub)
        values = self._scalar_values(f, plan.columns(with_x=True), name)
        base = values[:1].reshape(1, 1)
        fa, fb = self._split(values[1:].reshape(1, -1), plan)
        gradient: Vector = plan.combine(base, fa, fb)[0]
        return float(values[0]), gradient

    def values_and_jacobian(self, c: Callable[..., Any], x: ArrayLike,
                            name: str = "fun") -> Tuple[Vector, Matrix]:
        """c(x), shape (m,), and its Jacobian, shape (m, n).  Vectorized, x
        (the first column) and every perturbed point go in one call."""
        point, lb, ub = self._inside(x)
        if not self.vectorized:
            c0 = self._one_vector(c, point.copy(), None, name)
            return c0, self.jacobian(c, point, c0, name)
        plan = self._plan(point, lb, ub)
        values = self._vector_values(c, plan.columns(with_x=True), None, name)
        base = values[:, :1]
        fa, fb = self._split(values[:, 1:], plan)
        return values[:, 0].copy(), plan.combine(base, fa, fb)
