"""A first look at tolvane: decision variables, a small objective polynomial and its text forms."""

import tolvane

print(f"tolvane {tolvane.__version__}")

# Runtime settings: a thread ceiling (0 restores the default) and the seed of the randomised
# encodings.
tolvane.set_num_threads(0)
tolvane.set_seed(2026)

# Choose items of greatest value whose weights stay within a capacity, and at most one of the
# two heavy items: binary choices, the conditions stated as constraints.
values = [4.0, 3.0, 5.0, 2.5]
weights = [3, 2, 4, 1]
capacity = 6

gen = tolvane.VariableGenerator()
take = [gen.scalar("Binary", name=f"t_{i}") for i in range(len(values))]

objective = tolvane.Poly()
for v, t in zip(values, take):
    objective -= v * t
load = sum((w * t for w, t in zip(weights, take)), tolvane.Poly())
constraints = tolvane.ConstraintList([
    tolvane.less_equal(load, capacity, "capacity"),
    tolvane.clamp(take[0] + take[2], (None, 1), "heavy"),
])
constraints[0].weight = 10

print("\nchoices:", take)
print("\nvariables:")
for var in gen.variables:
    print(" ", var)

print("\nobjective (text):")
print(" ", objective)
print("\nobjective (LaTeX):")
print(" ", objective._repr_latex_())

# Long polynomials are elided under the print options; full_print shows every term.
tolvane.set_printoptions(poly_threshold=2)
print("\nobjective with poly_threshold=2:")
print(" ", objective)
tolvane.set_printoptions(poly_threshold=1000)

print("\nconstraints:")
print(constraints)
print("\ncapacity penalty (weighted; its slack variable is issued on first use):")
print(" ", constraints[0].penalty)
print("\nconstraints (LaTeX):")
print(" ", constraints._repr_latex_())

# Taking items 1 and 2 fills the capacity and meets both conditions.
choice = {take[0]: 0, take[1]: 1, take[2]: 1, take[3]: 0}
print("\nat", {str(k): c for k, c in choice.items()}, ": objective", float(objective.substitute(choice)),
      "| satisfied:", [k.is_satisfied(choice) for k in constraints])
