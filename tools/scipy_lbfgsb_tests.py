"""SciPy's own tests of L-BFGS-B, run with SciPy's L-BFGS-B routed to
orvosolver's by orvosolver.patch_scipy(), and once as SciPy ships them.

  python tools/scipy_lbfgsb_tests.py            # both runs, the counts
  python tools/scipy_lbfgsb_tests.py --patched  # the routed run only
  python tools/scipy_lbfgsb_tests.py -- -x -q   # extra arguments for pytest

The tests are those of the installed SciPy whose id names L-BFGS-B
(test_optimize.py and the two test_lbfgsb_*.py files), and the whole test
files of the global optimizers whose local minimiser is L-BFGS-B
(dual_annealing, differential_evolution's polish, and basinhopping, which
runs L-BFGS-B where its tests ask for it).  A routed run counts
the calls that reached orvosolver, so a run that routes nothing is seen.
The tests expected to fail under the patch, each with the reason our
behaviour is the one we keep, are listed in EXPECTED_DIFFERENCES; the script
exits with 1 when any other test fails.
"""

from __future__ import annotations

import argparse
import sys

import pytest

MODULES = ["scipy.optimize.tests.test_optimize", "scipy.optimize.tests.test_lbfgsb_hessinv",
           "scipy.optimize.tests.test_lbfgsb_setulb"]
SELECT = "lbfgsb or l_bfgs_b or L-BFGS-B or l-bfgs-b or LBFGSB"
WHOLE = ["scipy.optimize.tests.test__dual_annealing",
         "scipy.optimize.tests.test__differential_evolution",
         "scipy.optimize.tests.test__basinhopping"]

# Test id (a part of it) -> why ours differs from what the test asserts.
EXPECTED_DIFFERENCES = {
    "::test_3":
        "asserts that hess_inv equals the BFGS recursion from H0 = I; ours starts from I / "
        "theta, the solver's own B0, so that hess_inv is the exact inverse of the final matrix "
        "(H y = s for the newest pair), which SciPy's is not once theta != 1",
}


class Routed:
    """Counts the calls that reach orvosolver and patches for the session."""

    def __init__(self) -> None:
        self.calls = 0

    def pytest_sessionstart(self, session: object) -> None:
        import orvosolver
        from orvosolver import _scipy

        orvosolver.patch_scipy()
        inner = _scipy._lbfgsb_for_scipy

        def counting(*args: object, **kwargs: object) -> object:
            self.calls += 1
            return inner(*args, **kwargs)

        import scipy.optimize._lbfgsb_py as lbfgsb_module
        import scipy.optimize._minimize as minimize_module
        minimize_module._minimize_lbfgsb = counting
        lbfgsb_module._minimize_lbfgsb = counting


class Outcomes:
    def __init__(self) -> None:
        self.passed = 0
        self.failed: list = []
        self.skipped = 0

    def pytest_runtest_logreport(self, report: object) -> None:
        when, outcome, nodeid = (getattr(report, k) for k in ("when", "outcome", "nodeid"))
        if when == "call" and outcome == "passed":
            self.passed += 1
        elif outcome == "failed":
            self.failed.append(nodeid)
        elif outcome == "skipped" and when in ("setup", "call"):
            self.skipped += 1


def run(patched: bool, extra: list) -> Outcomes:
    outcomes = Outcomes()
    plugins: list = [outcomes]
    routed = Routed() if patched else None
    if routed is not None:
        plugins.append(routed)
    for selection in (["--pyargs", *MODULES, "-k", SELECT], ["--pyargs", *WHOLE]):
        pytest.main(["-q", "-p", "no:cacheprovider", *selection, *extra], plugins=plugins)
    label = "patched" if patched else "SciPy as shipped"
    total = outcomes.passed + len(outcomes.failed)
    print(f"\n{label}: {outcomes.passed} of {total} passed, {outcomes.skipped} skipped"
          + (f"; {routed.calls} calls routed to orvosolver" if routed else ""))
    return outcomes


def main(argv: list | None = None) -> int:
    ap = argparse.ArgumentParser(description=__doc__,
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--patched", action="store_true", help="only the routed run")
    ap.add_argument("pytest_args", nargs="*", help="after --: arguments for pytest")
    args = ap.parse_args(argv)
    if not args.patched:
        run(False, args.pytest_args)
    outcomes = run(True, args.pytest_args)
    unexpected = [node for node in outcomes.failed
                  if not any(key in node for key in EXPECTED_DIFFERENCES)]
    expected = [node for node in outcomes.failed if node not in unexpected]
    for node in expected:
        reason = next(v for k, v in EXPECTED_DIFFERENCES.items() if k in node)
        print(f"expected difference: {node}: {reason}")
    for node in unexpected:
        print(f"FAILED: {node}")
    return 1 if unexpected else 0


if __name__ == "__main__":
    sys.exit(main())
