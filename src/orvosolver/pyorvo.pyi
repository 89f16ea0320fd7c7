# Types of the extension module orvosolver.pyorvo.

from typing import Any, Callable, Tuple

import numpy as np
from numpy.typing import NDArray

_Vector = NDArray[np.float64]

class Orvo:
    def __init__(self, debug_fg: bool = ..., debug_c: bool = ...,
                 debug_cjprod: bool = ...) -> None: ...
    def solve_unconstrained(
        self,
        fg: Callable[[_Vector], Tuple[float, _Vector]],
        x0: _Vector,
        lb: _Vector,
        ub: _Vector,
        tol: float,
        num_corr: int,
        maxiter: int,
        verbose: bool,
    ) -> Tuple[_Vector, float, _Vector, int, int, int]:
        """(x, f, projected gradient, status, iterations, evaluations)"""
    def solve_constrained(
        self,
        fg: Callable[[_Vector], Tuple[float, _Vector]],
        x0: _Vector,
        lb: _Vector,
        ub: _Vector,
        y0: _Vector,
        c: Callable[[_Vector], _Vector],
        cjprod: Callable[[_Vector, _Vector], _Vector],
        cl: _Vector,
        cu: _Vector,
        tol: float,
        constraintsTol: float,
        num_corr: int,
        maxiter: int,
        verbose: bool,
    ) -> Tuple[_Vector, _Vector, float, _Vector, float, int, int, int, int]:
        """(x, y, f, projected gradient, complementarity, status, outer
        iterations, evaluations, inner iterations)"""
    def __reduce__(self) -> Any: ...
    def __setstate__(self, state: Any) -> None: ...
