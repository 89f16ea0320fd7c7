"""Reference optimal values f* of set (e), keyed by (family, size
parameter), each with how it was found.  benchmarks/large_scale_reference.py
recomputes them (Ipopt with a limited-memory Hessian at tol 1e-10 and
constr_viol_tol 1e-10, trust-constr with Hessian products at gtol 1e-10,
both also with the exact Hessian for the chain and the rocket, SLSQP up to
n = 2000, and for the portfolio its KKT system solved directly); a value is
the least f among those results that are feasible to 1e-8.

None of these sizes is one that COPS 3.0 tabulates except polygon nv = 100,
so every value here is ours, not a published one.  The Lukšan-Vlček
Rosenbrock family (both variants) and the inequality variant of the Powell
family have f* = 0 in closed form (see luksan_vlcek.py) and are not listed.

Where the methods disagree the entry says so: for the problems with several
local minima (polygon, elec) the value is the least found, and another
solver that stops at a different local minimum counts as not solved.
"""

_KKT = "portfolio KKT system solved directly (exact for this convex QP; residual"

F_STAR = {
    # n = 1000: Ipopt and trust-constr agree to 2.3e-15.
    ("chain", 499): (5.0685781177411, "Ipopt and trust-constr agree to 2e-15"),
    # n = 10000: Ipopt ran out of time (300 s); trust-constr's KKT point.
    # Both chain values approach the continuous problem's minimum, about
    # 5.06848 (the catenary), as nh grows: 5.0685781 at nh = 499,
    # 5.0684817 at nh = 4999.
    ("chain", 4999): (5.06848173844508, "trust-constr only (Ipopt timed out at 300 s)"),
    # n = 1e5: Ipopt and trust-constr with the exact Hessian agree to 1.9e-13.
    ("chain", 49999): (5.06848012949862, "Ipopt and trust-constr with exact Hessians agree "
                       "to 2e-13"),
    # n = 997: trust-constr stopped at its iteration limit at -1.0128184
    # (violation 1e-7), with exact Hessians at -1.0128263, and SLSQP ran out
    # of time (300 s): Ipopt only, whose limited-memory run ends 3e-10
    # above its exact-Hessian one.
    ("rocket", 248): (-1.01283612282808, "Ipopt only (exact Hessian; trust-constr stopped "
                      "at its iteration limit 1e-5 above, SLSQP timed out)"),
    # n = 200, COPS's size nv = 100: Ipopt's restoration phase failed at
    # -0.7822461, trust-constr ran out of time; SLSQP's KKT point.
    ("polygon", 100): (-0.785064209936455, "SLSQP only (Ipopt failed in restoration at "
                       "-0.7822461, trust-constr timed out)"),
    # n = 9997: trust-constr ran out of time (300 s; 900 s with exact
    # Hessians); Ipopt's limited-memory run ends 3e-9 above its exact one.
    ("rocket", 2498): (-1.01283687992385, "Ipopt only (exact Hessian; trust-constr timed "
                       "out)"),
    # n = 1e5: trust-constr with exact Hessians ran out of memory (8 GiB).
    ("rocket", 24998): (-1.01283660418931, "Ipopt only (exact Hessian; trust-constr ran out "
                        "of memory)"),
    # n = 1002: two local minima 5e-6 apart: trust-constr 52408.1906123931,
    # Ipopt 52408.4528928748; SLSQP ran out of time.
    ("elec", 334): (52408.1906123931, "least of two local minima (trust-constr; Ipopt "
                    "ends 5e-6 higher)"),
    # n = 1000: Ipopt, trust-constr and SLSQP agree to 1.7e-14.
    # n = 3000: Ipopt ran out of time (300 s); trust-constr's local minimum.
    ("elec", 1000): (482533.881471093, "trust-constr only (Ipopt timed out at 300 s); a "
                     "local minimum, the least found"),
    ("lv-powell-eq", 1000): (27.5865837567046, "Ipopt, trust-constr and SLSQP agree to "
                             "2e-14"),
    # n = 10000: the same value as at n = 1000 (the constraints hold only at
    # the ends of the chain); Ipopt stops at another local minimum, 801.299.
    ("lv-powell-eq", 10000): (27.5865837567046, "trust-constr (Ipopt ends in another local "
                              "minimum, 801.299)"),
    # n = 1e5 and 1e6: not solved to a tight tolerance here.  The
    # constraints hold only x1, x2, x_{n-1} and x_n, the rest of the chain
    # goes to its unconstrained minimum 0, and f* is the same to 15 digits
    # at n = 1e3 and 1e4; so the same value is taken, marked as carried over.
    ("lv-powell-eq", 100000): (27.5865837567046, "carried over from n = 1e3 and 1e4 (equal "
                               "to 15 digits there), not recomputed"),
    ("lv-powell-eq", 1000000): (27.5865837567046, "carried over from n = 1e3 and 1e4 (equal "
                                "to 15 digits there), not recomputed"),
    ("portfolio", 1000): (52.7962790857605, _KKT + " 4e-15); SLSQP and trust-constr "
                          "agree to 7e-11"),
    ("portfolio", 10000): (528.8937941963324, _KKT + " 4e-14)"),
    ("portfolio", 100000): (5270.237124648696, _KKT + " 1e-14)"),
    ("portfolio", 1000000): (52704.21744099547, _KKT + " 9e-14)"),
}
