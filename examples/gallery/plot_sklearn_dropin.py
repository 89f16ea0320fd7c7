"""
A scikit-learn fit under ``patch_scipy()``
==========================================

scikit-learn's ``LogisticRegression(solver="lbfgs")`` calls SciPy's
L-BFGS-B itself.  `orvosolver.patch_scipy` routes that call to orvosolver's
L-BFGS-B inside this process without changing the program: the same fit,
once plain and once under the patch, on scikit-learn's breast-cancer data
(569 samples, 30 features, standardised).  Both take the same iterations
and reach the same coefficients, up to rounding.

What the drop-in does differently from SciPy, and the measured speed on
this and other clients, is on the user guide's page on SciPy.
"""

import matplotlib.pyplot as plt
import numpy as np
from sklearn.datasets import load_breast_cancer
from sklearn.linear_model import LogisticRegression
from sklearn.preprocessing import StandardScaler

import orvosolver

X, y = load_breast_cancer(return_X_y=True)
X = StandardScaler().fit_transform(X)

plain = LogisticRegression(solver="lbfgs").fit(X, y)
with orvosolver.patch_scipy():  # SciPy's L-BFGS-B is orvosolver's inside the block
    patched = LogisticRegression(solver="lbfgs").fit(X, y)

difference = np.max(np.abs(patched.coef_ - plain.coef_))
print(f"iterations: SciPy {plain.n_iter_[0]}, under patch_scipy() {patched.n_iter_[0]}")
print(f"largest difference of a coefficient: {difference:.1e}")
print(f"accuracy on the training data: {plain.score(X, y):.4f} and {patched.score(X, y):.4f}")

# %%
# The coefficients of both fits side by side.

features = np.arange(X.shape[1])
fig, ax = plt.subplots(figsize=(9, 3.8))
ax.bar(features - 0.2, plain.coef_[0], width=0.4, label="SciPy's L-BFGS-B")
ax.bar(features + 0.2, patched.coef_[0], width=0.4, label="under orvosolver.patch_scipy()")
ax.axhline(0.0, color="0.5", lw=0.8)
ax.set_xlabel("feature")
ax.set_ylabel("coefficient")
ax.set_title(f"LogisticRegression on breast cancer: largest difference {difference:.1e}")
ax.legend()
fig.tight_layout()
plt.show()
