# Types of the private extension module orvosolver._core.

from typing import Any, Callable, Dict, List, Optional, Tuple

import numpy as np
from numpy.typing import NDArray

_Vector = NDArray[np.float64]
_Hook = Callable[[_Vector, Optional[float]], Optional[bool]]
_Output = Callable[[int, int, str], None]
# (preset, [(row, value)]): a preset ("reference" or "recommended") and
# values for rows of the option table that applies.
_Options = Tuple[str, List[Tuple[int, float]]]

def option_specs(owner: str) -> List[Dict[str, Any]]: ...
def status_table() -> List[Tuple[int, int, int, str, str]]: ...
def applied_options(owner: str, options: _Options) -> List[float]: ...

def solve_bounded(
    fg: Callable[[_Vector], Tuple[float, _Vector]],
    x0: _Vector,
    lb: _Vector,
    ub: _Vector,
    num_corr: int,
    options: _Options,
    hook: Optional[_Hook] = ...,
    output: Optional[_Output] = ...,
) -> Tuple[_Vector, float, _Vector, int, int, int, Any, Dict[str, Any]]: ...
def solve_general(
    fg: Callable[[_Vector], Tuple[float, _Vector]],
    x0: _Vector,
    lb: _Vector,
    ub: _Vector,
    y0: _Vector,
    c: Callable[[_Vector], _Vector],
    cjprod: Callable[[_Vector, _Vector], _Vector],
    cl: _Vector,
    cu: _Vector,
    num_corr: int,
    options: _Options,
    hook: Optional[_Hook] = ...,
    output: Optional[_Output] = ...,
    jac_rows: Optional[NDArray[np.int32]] = ...,
    jac_cols: Optional[NDArray[np.int32]] = ...,
    jac_values: Optional[Callable[[_Vector], _Vector]] = ...,
) -> Tuple[_Vector, _Vector, float, _Vector, float, int, int, int, int, Any, Dict[str, Any]]: ...


class BatchSolver:
    k: int
    n: int
    m: int
    results: Dict[str, Any]
    def __init__(
        self,
        x0: NDArray[np.float64],
        lb: NDArray[np.float64],
        ub: NDArray[np.float64],
        num_corr: int,
        options: _Options,
        window: int,
        threads: int,
        y0: Optional[NDArray[np.float64]] = ...,
        cl: Optional[NDArray[np.float64]] = ...,
        cu: Optional[NDArray[np.float64]] = ...,
        calls: Optional[NDArray[np.int64]] = ...,
        max_calls: int = ...,
    ) -> None: ...
    def advance(self) -> None: ...
    @property
    def done(self) -> bool: ...
    @property
    def finished(self) -> int: ...
    def rows(self, kind: int) -> NDArray[np.intp]: ...
    def points(self, kind: int) -> _Vector: ...
    def multipliers(self) -> _Vector: ...
    def answer_objective(self, f: _Vector, g: _Vector) -> None: ...
    def answer_constraints(self, c: _Vector) -> None: ...
    def answer_products(self, products: _Vector) -> None: ...
