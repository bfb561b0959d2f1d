"""A first look at tolvane: decision variables, a small objective polynomial and its text forms."""

import tolvane

print(f"tolvane {tolvane.__version__}")

# Runtime settings: a thread ceiling (0 restores the default) and the seed of the randomised
# encodings.
tolvane.set_num_threads(0)
tolvane.set_seed(2026)

# Choose items of greatest value whose weights fill a capacity exactly: binary choices, an
# integer slack for the unused room, and a penalty that vanishes when the weights balance.
values = [4.0, 3.0, 5.0, 2.5]
weights = [3, 2, 4, 1]
capacity = 6

gen = tolvane.VariableGenerator()
# One array holds the choices; its elements t_0 .. t_3 are polynomials of one variable each.
take = gen.array("Binary", len(values), name="t")
room = gen.scalar("Integer", bounds=(0, capacity), name="r")

objective = tolvane.Poly()
for v, t in zip(values, take):
    objective -= v * t
balance = sum((w * t for w, t in zip(weights, take)), room - capacity)
objective += 10 * balance**2

print("\nchoices:", take)
print("\nvariables:")
for var in gen.variables:
    print(" ", var)

print("\nobjective (text):")
print(" ", objective)
print("\nobjective (LaTeX):")
print(" ", objective._repr_latex_())

# Long polynomials are elided under the print options; full_print shows every term.
tolvane.set_printoptions(poly_threshold=6)
print("\nobjective with poly_threshold=6:")
print(" ", objective)
tolvane.set_printoptions(poly_threshold=1000)

# Taking items 1 and 2 fills the capacity: the penalty vanishes and the objective is minus
# their value.
choice = {take[0]: 0, take[1]: 1, take[2]: 1, take[3]: 0, room: 0}
print("\nobjective at", {str(k): c for k, c in choice.items()}, "=", float(objective.substitute(choice)))
