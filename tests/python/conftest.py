import pytest

# Evaluation counts of the comparisons with SciPy, printed after the run.
EVALUATION_COUNTS = []


@pytest.fixture
def evaluation_counts():
    """Rows (problem, orvo nfev, scipy nfev, orvo iter, scipy iter)."""
    return EVALUATION_COUNTS


def pytest_terminal_summary(terminalreporter):
    if not EVALUATION_COUNTS:
        return
    terminalreporter.section("evaluations: orvosolver vs scipy L-BFGS-B")
    terminalreporter.write_line(f"{'problem':<28}{'orvo nfev':>10}{'scipy nfev':>12}"
                                f"{'orvo iter':>11}{'scipy iter':>12}")
    for name, ours, theirs, our_iter, their_iter in EVALUATION_COUNTS:
        terminalreporter.write_line(f"{name:<28}{ours:>10}{theirs:>12}{our_iter:>11}{their_iter:>12}")
