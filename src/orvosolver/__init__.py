"""orvosolver: L-BFGS-B and augmented Lagrangian optimisation with a C++17/Eigen core.

minimize has scipy.optimize.minimize's signature and meanings (and
fmin_l_bfgs_b scipy.optimize.fmin_l_bfgs_b's); patch_scipy() routes SciPy's
own L-BFGS-B to ours inside a program that keeps calling SciPy, and
scipy_method is ours as a method of scipy.optimize.minimize.
minimize_batch solves many problems of one size with one vectorised call of
the user's function per round, solve_many runs many independent solves on
any concurrent.futures executor, and orvosolver.pyorvo.Orvo is the
low-level interface.  show_options() documents every option.
"""

from importlib.metadata import PackageNotFoundError, version

from orvosolver._batch import BatchResult, minimize_batch
from orvosolver._minimize import minimize
from orvosolver._options import show_options
from orvosolver._parallel import solve_many
from orvosolver._result import OptimizeResult
from orvosolver._scipy import fmin_l_bfgs_b, patch_scipy, scipy_method, unpatch_scipy
from orvosolver._status import Status

try:
    __version__ = version("orvosolver")
except PackageNotFoundError:  # running from a source tree that is not installed
    __version__ = "0.0.0"

__all__ = ["BatchResult", "OptimizeResult", "Status", "__version__", "fmin_l_bfgs_b",
           "minimize", "minimize_batch", "patch_scipy", "scipy_method", "show_options",
           "solve_many", "unpatch_scipy"]
