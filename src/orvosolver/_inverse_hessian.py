"""The limited-memory inverse Hessian that L-BFGS-B ends with, as an operator.

L-BFGS-B keeps B = theta I - W M W^T (Byrd, Nocedal & Schnabel 1994), the
BFGS matrix of its last m correction pairs (s_i, y_i) started from
B0 = theta I.  Its inverse H is applied without forming it by the two-loop
recursion (Nocedal 1980; Nocedal & Wright 2006, Algorithm 7.4) with
H0 = I / theta, in O(m n) per vector.

SciPy's LbfgsInvHessProduct has the same attributes (sk, yk, n_corrs, rho,
todense()) but is another matrix: it runs the recursion from H0 = I, the
inverse of B only when theta = 1, and SciPy 1.17 hands it the pairs in the
storage order of its ring as if they were oldest first, so once the memory
has wrapped its H no longer meets the secant equation H y = s of the newest
pair.  Here the pairs are oldest first and H0 = I / theta, so that H B = I
for the matrix the solver used and H y_k = s_k for the newest pair.

With SciPy installed the operator is a scipy.sparse.linalg.LinearOperator.
That class is made on first use (importing SciPy takes a noticeable part of
a second, which a solve without SciPy's operators should not pay), and is
reachable as a module attribute so that results pickle.
"""

from __future__ import annotations

from typing import TYPE_CHECKING, Any, Optional

import numpy as np

if TYPE_CHECKING:
    from numpy.typing import NDArray

__all__ = ["inverse_hessian"]


class _TwoLoop:
    """H X for the pairs (rows of s and y, oldest first) and theta."""

    def __init__(self, s: NDArray[np.float64], y: NDArray[np.float64], theta: float) -> None:
        if s.shape != y.shape or s.ndim != 2:
            raise ValueError(f"s and y must be (k, n) arrays of one shape, got {s.shape} "
                             f"and {y.shape}")
        self.sk = s
        self.yk = y
        self.theta = float(theta)
        self._rho: Optional[NDArray[np.float64]] = None

    @property
    def rho(self) -> NDArray[np.float64]:
        """1 / s_i^T y_i; every stored pair passed the curvature test, so
        these are positive and finite.  Formed on first use."""
        if self._rho is None:
            self._rho = 1.0 / np.einsum("ij,ij->i", self.sk, self.yk)
        return self._rho

    @property
    def n(self) -> int:
        return int(self.sk.shape[1])

    def apply(self, X: NDArray[np.float64]) -> NDArray[np.float64]:
        """H X for an (n, p) array X: the two loops with all p columns at once."""
        s, y, rho = self.sk, self.yk, self.rho
        q = np.array(X, dtype=np.float64, copy=True)
        alpha = np.empty((len(rho), q.shape[1]))
        for i in range(len(rho) - 1, -1, -1):
            alpha[i] = rho[i] * (s[i] @ q)
            q -= np.outer(y[i], alpha[i])
        r = q / self.theta
        for i in range(len(rho)):
            beta = rho[i] * (y[i] @ r)
            r += np.outer(s[i], alpha[i] - beta)
        return r

    def vector(self, v: Any) -> NDArray[np.float64]:
        return self.apply(np.asarray(v, dtype=np.float64).reshape(self.n, 1)).reshape(self.n)

    def matrix(self, X: Any) -> NDArray[np.float64]:
        return self.apply(np.asarray(X, dtype=np.float64).reshape(self.n, -1))

    def dense(self) -> NDArray[np.float64]:
        return self.apply(np.eye(self.n))


class PlainLbfgsInverseHessian:
    """The final L-BFGS-B inverse Hessian approximation, without SciPy:
    ``H @ v``, ``H.matvec(v)``, ``H.matmat(X)``, ``H.todense()``; ``sk`` and
    ``yk`` hold the correction pairs (oldest first), ``theta`` the scaling."""

    def __init__(self, s: NDArray[np.float64], y: NDArray[np.float64], theta: float) -> None:
        self._two_loop = _TwoLoop(s, y, theta)
        self.shape = (self._two_loop.n, self._two_loop.n)
        self.dtype = np.dtype(np.float64)
        self.sk, self.yk, self.theta = s, y, self._two_loop.theta
        self.n_corrs = len(s)

    @property
    def rho(self) -> NDArray[np.float64]:
        return self._two_loop.rho

    def matvec(self, v: Any) -> NDArray[np.float64]:
        return self._two_loop.vector(v)

    def matmat(self, X: Any) -> NDArray[np.float64]:
        return self._two_loop.matrix(X)

    def __matmul__(self, other: Any) -> NDArray[np.float64]:
        other = np.asarray(other)
        return self.matvec(other) if other.ndim == 1 else self.matmat(other)

    dot = __matmul__

    def todense(self) -> NDArray[np.float64]:
        return self._two_loop.dense()

    def __repr__(self) -> str:
        return (f"<{self.shape[0]}x{self.shape[1]} {type(self).__name__} with "
                f"{len(self.sk)} correction pairs>")


_scipy_class: Optional[type] = None


def _make_scipy_class() -> Optional[type]:
    global _scipy_class
    if _scipy_class is not None:
        return _scipy_class
    try:
        from scipy.sparse.linalg import LinearOperator  # type: ignore[import-untyped]
    except ImportError:
        return None

    class LbfgsInverseHessian(LinearOperator):  # type: ignore[misc]
        """The final L-BFGS-B inverse Hessian approximation as a symmetric
        scipy.sparse.linalg.LinearOperator, with ``todense()``; ``sk`` and
        ``yk`` hold the correction pairs (oldest first, n_corrs of them),
        ``rho`` the values 1 / s_i^T y_i, ``theta`` the scaling of
        B0 = theta I."""

        def __init__(self, s: NDArray[np.float64], y: NDArray[np.float64],
                     theta: float) -> None:
            self._two_loop = _TwoLoop(s, y, theta)
            # What LinearOperator.__init__ sets, without its checks of the
            # shape and dtype (known good here, and a noticeable share of a
            # small solve's time).
            self.dtype = np.dtype(np.float64)
            self.shape = (self._two_loop.n, self._two_loop.n)
            self.sk, self.yk, self.theta = s, y, self._two_loop.theta
            self.n_corrs = len(s)

        @property
        def rho(self) -> NDArray[np.float64]:
            return self._two_loop.rho

        def _matvec(self, v: Any) -> NDArray[np.float64]:
            return self._two_loop.vector(v)

        def _matmat(self, X: Any) -> NDArray[np.float64]:
            return self._two_loop.matrix(X)

        def _adjoint(self) -> Any:
            return self

        def todense(self) -> NDArray[np.float64]:
            return self._two_loop.dense()

    LbfgsInverseHessian.__module__ = __name__
    LbfgsInverseHessian.__qualname__ = "LbfgsInverseHessian"
    _scipy_class = LbfgsInverseHessian
    return _scipy_class


def __getattr__(name: str) -> Any:
    # Unpickling a result looks the SciPy-based class up by name.
    if name == "LbfgsInverseHessian":
        cls = _make_scipy_class()
        if cls is not None:
            return cls
    raise AttributeError(f"module {__name__!r} has no attribute {name!r}")


def inverse_hessian(s: NDArray[np.float64], y: NDArray[np.float64], theta: float) -> Any:
    """The operator H for correction pairs s, y ((k, n) arrays, oldest pair
    first) and the scaling theta of B0 = theta I: a
    scipy.sparse.linalg.LinearOperator when SciPy is installed, else a
    PlainLbfgsInverseHessian with the same matvec, matmat, @ and todense."""
    cls = _make_scipy_class()
    if cls is None:
        return PlainLbfgsInverseHessian(s, y, theta)
    return cls(s, y, theta)
