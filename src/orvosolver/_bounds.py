"""The front ends' arrays and bounds: the start point, the values a user's
function returns, and simple bounds in every form SciPy users write them."""

from __future__ import annotations

from typing import TYPE_CHECKING, Any, List, Sequence, Tuple

import numpy as np

if TYPE_CHECKING:
    # numpy.typing is newer than the oldest NumPy the package runs on.
    from numpy.typing import ArrayLike, NDArray

    Vector = NDArray[np.float64]

__all__ = ["BoundsLike", "bounds_arrays", "float_array", "values_of", "vector"]

# (low, high) pairs with None for a missing side, two arrays (lb, ub), or an
# object with attributes lb and ub such as scipy.optimize.Bounds.
BoundsLike = Any

_INF = float("inf")


def float_array(values: Any, what: str) -> NDArray[np.float64]:
    """np.asarray(values, dtype=float64), failing with an error that says
    whose values they are: NumPy's own ("could not convert string to float",
    "inhomogeneous shape") names neither the function nor the argument.
    The exception type is NumPy's."""
    try:
        return np.asarray(values, dtype=np.float64)
    except (TypeError, ValueError) as e:
        raise type(e)(f"{what} must be numbers (float64 values in an array of one shape), "
                      f"got {_described(values)}: {e}") from None


def _described(values: Any) -> str:
    if isinstance(values, (str, bytes)):
        text = repr(values)
        return f"{type(values).__name__} {text if len(text) <= 40 else text[:37] + '...'}"
    if isinstance(values, np.ndarray):
        return f"an array of dtype {values.dtype} and shape {values.shape}"
    return f"a {type(values).__name__}"


def vector(values: ArrayLike, name: str) -> Vector:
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


def values_of(values: Any, count: int, what: str) -> Vector:
    """A result of a user's function: `count` float64 values in any shape."""
    if (type(values) is np.ndarray and values.dtype == np.float64 and values.shape == (count,)
            and values.flags.c_contiguous):
        return values  # what a NumPy function returns: taken as it is
    arr = float_array(values, what)
    if arr.size != count:
        raise ValueError(f"{what} has {arr.size} values, expected {count}")
    return np.ascontiguousarray(arr.reshape(count))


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


def bounds_arrays(bounds: BoundsLike, n: int) -> Tuple[Vector, Vector]:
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
