"""orvosolver: L-BFGS-B and augmented Lagrangian optimisation with a C++17/Eigen core.

minimize is a SciPy-style front end to both solvers, minimize_batch solves
many problems of one size with one vectorised call of the user's function
per round, solve_many runs many independent solves on any
concurrent.futures executor, and orvosolver.pyorvo.Orvo is the low-level
interface.
"""

from importlib.metadata import PackageNotFoundError, version

from orvosolver._batch import BatchResult, minimize_batch
from orvosolver._minimize import minimize
from orvosolver._parallel import solve_many
from orvosolver._result import OptimizeResult
from orvosolver._status import Status

try:
    __version__ = version("orvosolver")
except PackageNotFoundError:  # running from a source tree that is not installed
    __version__ = "0.0.0"

__all__ = ["BatchResult", "OptimizeResult", "Status", "__version__", "minimize",
           "minimize_batch", "solve_many"]
