"""The problem record shared by every benchmark set and by the tests that
check the derivatives against finite differences."""

from __future__ import annotations

from dataclasses import dataclass, field
from typing import Callable, Optional

import numpy as np

Array = np.ndarray


@dataclass
class Problem:
    """min f(x) subject to lb <= x <= ub and cl <= c(x) <= cu.

    ``fg(x)`` returns ``(f, g)`` with g a float64 array of n entries.  For a
    problem with m > 0 general constraints, ``c(x)`` returns m values,
    ``jac(x)`` the dense m x n Jacobian and ``cjprod(x, v)`` = J(x)^T v; an
    equality has cl = cu.  ``f_star`` is the published optimal value (for
    constrained problems: at a feasible point).

    Large sparse problems also give the Jacobian by its nonzeros: the fixed
    pattern ``jac_structure = (rows, cols)`` and ``jac_values(x)``, the
    values in that order, which ``jac_sparse(x)`` assembles into a SciPy
    CSR matrix.  Solvers that factorise (Ipopt, trust-constr) need it; the
    augmented Lagrangian methods need only ``cjprod``.

    Where the Hessian of the Lagrangian sigma f(x) + lambda^T c(x) is known,
    ``hess_structure = (rows, cols)`` holds the pattern of its lower
    triangle and ``hess_values(x, sigma, lambda)`` its values;
    ``hess_sparse`` assembles the whole symmetric matrix.

    Every set module exposes ``problems()`` returning a list of Problem
    (the scalable set: ``problems(n)``).
    """

    name: str
    x0: Array
    fg: Callable[[Array], tuple]
    f_star: float
    lb: Optional[Array] = None
    ub: Optional[Array] = None
    c: Optional[Callable[[Array], Array]] = None
    jac: Optional[Callable[[Array], Array]] = None
    cjprod: Optional[Callable[[Array, Array], Array]] = None
    cl: Optional[Array] = None
    cu: Optional[Array] = None
    jac_structure: Optional[tuple] = None  # (rows, cols) of the nonzeros of J
    jac_values: Optional[Callable[[Array], Array]] = None  # J's nonzeros at x
    # The Hessian of the Lagrangian sigma f + lambda^T c by the nonzeros of
    # its lower triangle (rows >= cols), as Ipopt takes it: the fixed
    # pattern and hess_values(x, sigma, lambda) in that order.
    hess_structure: Optional[tuple] = None
    hess_values: Optional[Callable[[Array, float, Array], Array]] = None
    x_star: Optional[Array] = None  # a published minimiser, where known
    source: str = ""  # where f_star is published
    tags: tuple = field(default_factory=tuple)

    def __post_init__(self):
        self.x0 = np.ascontiguousarray(self.x0, dtype=np.float64)
        n = self.x0.size
        if self.lb is None:
            self.lb = np.full(n, -np.inf)
        if self.ub is None:
            self.ub = np.full(n, np.inf)
        self.lb = np.ascontiguousarray(self.lb, dtype=np.float64)
        self.ub = np.ascontiguousarray(self.ub, dtype=np.float64)
        if self.c is not None:
            if self.cjprod is None and self.jac is not None:
                jac = self.jac
                self.cjprod = lambda x, v: jac(x).T @ v
            self.cl = np.ascontiguousarray(self.cl, dtype=np.float64)
            self.cu = np.ascontiguousarray(self.cu, dtype=np.float64)

    def jac_sparse(self, x):
        """J(x) as a scipy.sparse CSR matrix (entries repeated in the pattern
        are summed)."""
        from scipy.sparse import coo_matrix
        rows, cols = self.jac_structure
        return coo_matrix((self.jac_values(x), (rows, cols)), shape=(self.m, self.n)).tocsr()

    def hess_sparse(self, x, sigma, lam):
        """The Hessian of sigma f + lambda^T c at x as a symmetric
        scipy.sparse CSR matrix."""
        from scipy.sparse import coo_matrix
        rows, cols = self.hess_structure
        values = self.hess_values(x, sigma, lam)
        off = rows != cols
        return coo_matrix((np.concatenate([values, values[off]]),
                           (np.concatenate([rows, cols[off]]), np.concatenate([cols, rows[off]]))),
                          shape=(self.n, self.n)).tocsr()

    @property
    def n(self) -> int:
        return int(self.x0.size)

    @property
    def m(self) -> int:
        return 0 if self.cl is None else int(self.cl.size)

    @property
    def bounded(self) -> bool:
        return bool(np.isfinite(self.lb).any() or np.isfinite(self.ub).any())
