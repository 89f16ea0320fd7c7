"""Libraries that call SciPy's L-BFGS-B themselves, run unchanged under
orvosolver.patch_scipy(): the fit is routed to orvosolver and gives SciPy's
fit (the same iterations, the parameters to rounding)."""

import numpy as np
import pytest

import orvosolver


class Routed:
    """Counts the L-BFGS-B runs that reach orvosolver while patched."""

    def __init__(self, monkeypatch):
        from orvosolver import _scipy
        self.runs = 0
        inner = _scipy._lbfgsb_for_scipy

        def counting(*args, **kwargs):
            self.runs += 1
            return inner(*args, **kwargs)

        monkeypatch.setattr(_scipy, "_lbfgsb_for_scipy", counting)


def test_scikit_learn_logistic_regression(monkeypatch):
    pytest.importorskip("sklearn")
    from sklearn.datasets import load_breast_cancer
    from sklearn.linear_model import LogisticRegression
    from sklearn.preprocessing import StandardScaler

    X, y = load_breast_cancer(return_X_y=True)
    X = StandardScaler().fit_transform(X)
    plain = LogisticRegression(solver="lbfgs", max_iter=1000).fit(X, y)
    routed = Routed(monkeypatch)
    with orvosolver.patch_scipy():
        ours = LogisticRegression(solver="lbfgs", max_iter=1000).fit(X, y)
    assert routed.runs == 1
    assert ours.n_iter_[0] == plain.n_iter_[0]
    np.testing.assert_allclose(ours.coef_, plain.coef_, rtol=1e-9, atol=1e-12)


def test_statsmodels_logit(monkeypatch):
    sm = pytest.importorskip("statsmodels.api")
    rng = np.random.default_rng(5)
    X = sm.add_constant(rng.standard_normal((2000, 5)))
    y = (rng.random(2000) < 1.0 / (1.0 + np.exp(-(X @ np.linspace(-1, 1, 6))))).astype(float)
    plain = sm.Logit(y, X).fit(method="lbfgs", disp=0)
    routed = Routed(monkeypatch)
    with orvosolver.patch_scipy():
        ours = sm.Logit(y, X).fit(method="lbfgs", disp=0)
    assert routed.runs == 1  # statsmodels calls fmin_l_bfgs_b with eps, maxcor, maxls
    assert ours.mle_retvals["converged"] and plain.mle_retvals["converged"]
    assert ours.mle_retvals["iterations"] == plain.mle_retvals["iterations"]
    np.testing.assert_allclose(ours.params, plain.params, rtol=1e-9)
