"""Programs that call SciPy's L-BFGS-B, run unchanged: once with SciPy, once
under orvosolver.patch_scipy().

Each client fits a model through a widely used library that calls
scipy.optimize.minimize(method="L-BFGS-B") or fmin_l_bfgs_b itself; the
program is the same in both runs, only the patch differs.  Every (client,
peer) pair runs in fresh processes (BLAS threads 1, an address-space limit
and a time-out), the two peers alternating for `--rounds` rounds; each
worker fits the model once unmeasured, then `--repeat` times, and the table
gives the median over all rounds' fits (the machine's run-to-run spread is
10 to 30 %, so one process per peer would compare drifts).  Inside the fit, a thin wrapper around SciPy's
_minimize_lbfgsb (the function both peers run behind minimize and
fmin_l_bfgs_b) times the calls of the client's objective, gradient and
callback: the solver's own time is the time of _minimize_lbfgsb minus that.

Clients:

  sklearn-cancer   LogisticRegression(solver="lbfgs") on scikit-learn's
                   breast-cancer data (569 x 30, standardised)
  sklearn-digits   the same, multinomial, on the digits data (1797 x 64)
  sklearn-large    the same on a synthetic 200,000 x 100 problem
  sklearn-mlp      MLPRegressor(solver="lbfgs") on a synthetic 2,000 x 10
                   regression (a small network, max_iter 200)
  sklearn-gp       GaussianProcessRegressor's marginal-likelihood fit of an
                   RBF + white-noise kernel on 300 points
  statsmodels-logit  Logit(...).fit(method="lbfgs") on 50,000 x 20
  statsmodels-poisson  Poisson GLM (discrete Poisson) fit(method="lbfgs") on
                   50,000 x 10

  python benchmarks/real_clients.py [--repeat 7] [--rounds 3] [--only a,b] [--timeout S]
  python benchmarks/real_clients.py --worker CLIENT PEER REPEAT   (one JSON line)

Targets: parameters within 1e-6 relative where both take the same
iterations; wall time <= 1.0x SciPy's on every client; the solver's own
time <= 0.3x SciPy's.
"""

from __future__ import annotations

import os

for _var in ("OMP_NUM_THREADS", "OPENBLAS_NUM_THREADS", "MKL_NUM_THREADS"):
    os.environ[_var] = "1"

import argparse  # noqa: E402
import json  # noqa: E402
import resource  # noqa: E402
import statistics  # noqa: E402
import subprocess  # noqa: E402
import sys  # noqa: E402
import time  # noqa: E402
import warnings  # noqa: E402

import numpy as np  # noqa: E402

PEERS = ("scipy", "orvosolver")


# ---------------------------------------------------------------------------
# The clients: each returns (fit, parameters) where fit() runs the whole
# fit and parameters(model) the fitted parameters as one vector.


def _sklearn_logistic(X, y):
    from sklearn.linear_model import LogisticRegression

    def fit():
        return LogisticRegression(solver="lbfgs", max_iter=10000).fit(X, y)

    return fit, lambda m: np.concatenate([m.coef_.ravel(), m.intercept_.ravel()])


def client_sklearn_cancer():
    from sklearn.datasets import load_breast_cancer
    from sklearn.preprocessing import StandardScaler
    X, y = load_breast_cancer(return_X_y=True)
    return _sklearn_logistic(StandardScaler().fit_transform(X), y)


def client_sklearn_digits():
    from sklearn.datasets import load_digits
    from sklearn.preprocessing import StandardScaler
    X, y = load_digits(return_X_y=True)
    return _sklearn_logistic(StandardScaler().fit_transform(X), y)


def client_sklearn_large():
    rng = np.random.default_rng(20261217)
    X = rng.standard_normal((200_000, 100))
    beta = rng.standard_normal(100) * 0.2
    y = (rng.random(200_000) < 1.0 / (1.0 + np.exp(-(X @ beta)))).astype(int)
    return _sklearn_logistic(X, y)


def client_sklearn_mlp():
    from sklearn.neural_network import MLPRegressor
    rng = np.random.default_rng(7)
    X = rng.standard_normal((2000, 10))
    y = np.sin(X[:, 0]) + X[:, 1] * X[:, 2] + 0.1 * rng.standard_normal(2000)

    def fit():
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")  # ConvergenceWarning at max_iter
            return MLPRegressor(hidden_layer_sizes=(20,), solver="lbfgs", max_iter=200,
                                random_state=0).fit(X, y)

    return fit, lambda m: np.concatenate([w.ravel() for w in m.coefs_ + m.intercepts_])


def client_sklearn_gp():
    from sklearn.gaussian_process import GaussianProcessRegressor
    from sklearn.gaussian_process.kernels import RBF, WhiteKernel
    rng = np.random.default_rng(3)
    X = rng.uniform(-3, 3, (300, 2))
    y = np.sin(X[:, 0]) * np.cos(X[:, 1]) + 0.05 * rng.standard_normal(300)

    def fit():
        return GaussianProcessRegressor(kernel=RBF([1.0, 1.0]) + WhiteKernel(0.1),
                                        random_state=0).fit(X, y)

    return fit, lambda m: m.kernel_.theta


def _statsmodels(model):
    def fit():
        return model.fit(method="lbfgs", disp=0, maxiter=1000)

    return fit, lambda r: np.asarray(r.params)


def client_statsmodels_logit():
    import statsmodels.api as sm
    rng = np.random.default_rng(11)
    Z = rng.standard_normal((50_000, 20))
    beta = rng.standard_normal(21) * 0.3
    X = sm.add_constant(Z)
    y = (rng.random(50_000) < 1.0 / (1.0 + np.exp(-(X @ beta)))).astype(float)
    return _statsmodels(sm.Logit(y, X))


def client_statsmodels_poisson():
    import statsmodels.api as sm
    rng = np.random.default_rng(13)
    Z = rng.standard_normal((50_000, 10)) * 0.3
    beta = rng.standard_normal(11) * 0.3
    X = sm.add_constant(Z)
    y = rng.poisson(np.exp(X @ beta)).astype(float)
    return _statsmodels(sm.Poisson(y, X))


CLIENTS = {
    "sklearn-cancer": client_sklearn_cancer,
    "sklearn-digits": client_sklearn_digits,
    "sklearn-large": client_sklearn_large,
    "sklearn-mlp": client_sklearn_mlp,
    "sklearn-gp": client_sklearn_gp,
    "statsmodels-logit": client_statsmodels_logit,
    "statsmodels-poisson": client_statsmodels_poisson,
}


# ---------------------------------------------------------------------------
# The worker


class Timing:
    """Wraps SciPy's _minimize_lbfgsb (whichever peer it runs): counts the
    runs, iterations and evaluations, and splits their time between the
    client's functions and the rest (the solver)."""

    def __init__(self) -> None:
        import scipy.optimize._lbfgsb_py as lbfgsb_module
        import scipy.optimize._minimize as minimize_module
        self.modules = (minimize_module, lbfgsb_module)
        self.reset()

    def reset(self) -> None:
        self.runs = self.nit = self.nfev = 0
        self.total = self.user = 0.0

    def install(self) -> None:
        inner = self.modules[0]._minimize_lbfgsb

        def timed(fun, x0, args=(), jac=None, bounds=None, **kwargs):
            def clocked(f):
                if not callable(f):
                    return f

                def call(*a, **k):
                    t = time.perf_counter()
                    try:
                        return f(*a, **k)
                    finally:
                        self.user += time.perf_counter() - t
                return call

            # The client's callback is the client's time too (statsmodels
            # does its bookkeeping there).
            if kwargs.get("callback") is not None:
                kwargs["callback"] = clocked(kwargs["callback"])
            t = time.perf_counter()
            result = inner(clocked(fun), x0, args=args, jac=clocked(jac), bounds=bounds,
                           **kwargs)
            self.total += time.perf_counter() - t
            self.runs += 1
            self.nit += int(result.nit)
            self.nfev += int(result.nfev)
            return result

        for module in self.modules:
            module._minimize_lbfgsb = timed


def worker(client: str, peer: str, repeat: int) -> dict:
    if peer == "orvosolver":
        import orvosolver
        orvosolver.patch_scipy()
    fit, parameters = CLIENTS[client]()
    timing = Timing()
    timing.install()
    walls, users, totals = [], [], []
    model = fit()  # the first fit warms caches and imports
    for _ in range(repeat):
        timing.reset()
        t = time.perf_counter()
        model = fit()
        walls.append(time.perf_counter() - t)
        users.append(timing.user)
        totals.append(timing.total)
    return {"client": client, "peer": peer, "walls": walls, "users": users,
            "solvers": [t - u for t, u in zip(totals, users)],
            "runs": timing.runs, "nit": timing.nit, "nfev": timing.nfev,
            "params": [float(v) for v in parameters(model)]}


def run_worker(client: str, peer: str, repeat: int, timeout: float, memory_gib: float) -> dict:
    def limit():
        size = int(memory_gib * 2**30)
        resource.setrlimit(resource.RLIMIT_AS, (size, size))

    try:
        out = subprocess.run([sys.executable, __file__, "--worker", client, peer, str(repeat)],
                             capture_output=True, text=True, timeout=timeout, preexec_fn=limit)
    except subprocess.TimeoutExpired:
        return {"client": client, "peer": peer, "error": "timeout"}
    lines = [line for line in out.stdout.splitlines() if line.startswith("{")]
    if out.returncode != 0 or not lines:
        return {"client": client, "peer": peer, "error": out.stderr.strip()[-300:]}
    return json.loads(lines[-1])


def main(argv=None) -> None:
    ap = argparse.ArgumentParser(description=__doc__,
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--repeat", type=int, default=7)
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--only", default=None, help="comma-separated clients")
    ap.add_argument("--timeout", type=float, default=900.0)
    ap.add_argument("--memory-gib", type=float, default=8.0)
    ap.add_argument("--worker", nargs=3, metavar=("CLIENT", "PEER", "REPEAT"))
    args = ap.parse_args(argv)
    if args.worker:
        client, peer, repeat = args.worker
        print(json.dumps(worker(client, peer, int(repeat))))
        return
    names = args.only.split(",") if args.only else list(CLIENTS)
    print(f"{'client':<20}{'iters':>12}{'evals':>13}{'max rel diff':>14}"
          f"{'wall s':>17}{'x':>7}{'solver s':>19}{'x':>7}{'in fun':>9}")
    for name in names:
        runs = [{peer: run_worker(name, peer, args.repeat, args.timeout, args.memory_gib)
                 for peer in PEERS} for _ in range(args.rounds)]
        failed = [r[p].get("error") for r in runs for p in PEERS if "error" in r[p]]
        if failed:
            print(f"{name:<20} failed: {failed[0]}")
            continue
        rows = {}
        for peer in PEERS:
            last = runs[-1][peer]
            rows[peer] = dict(last, **{key: statistics.median(v for r in runs for v in r[peer][key + "s"])
                                       for key in ("wall", "user", "solver")})
        s, o = rows["scipy"], rows["orvosolver"]
        a, b = np.asarray(s["params"]), np.asarray(o["params"])
        diff = float(np.max(np.abs(a - b) / np.maximum(np.abs(a), 1e-12))) if a.size else 0.0
        share = o["user"] / o["wall"] if o["wall"] else 0.0
        print(f"{name:<20}{s['nit']:>6}/{o['nit']:<5}{s['nfev']:>6}/{o['nfev']:<6}{diff:>14.1e}"
              f"{s['wall']:>8.3f}/{o['wall']:<8.3f}{o['wall'] / s['wall']:>6.2f}"
              f"{s['solver']:>9.4f}/{o['solver']:<9.4f}{o['solver'] / s['solver']:>6.2f}"
              f"{share:>8.0%}", flush=True)


if __name__ == "__main__":
    main()
