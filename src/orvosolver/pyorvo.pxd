# orvosolver.pyorvo uses the native declarations shared with orvosolver._core.

from orvosolver.native cimport (
    ObjectiveGradientFunction, StopFunction, ConstraintFunction, JacobianTransposeFunction,
    RawObjectiveGradient, RawStop, RawConstraint, RawJacobianTranspose,
    bindObjectiveGradient, bindStop, bindConstraint, bindJacobianTranspose,
    runLBFGSB, runAugmentedLagrangian,
)
