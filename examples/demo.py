"""A first look at tolvane: the module, its logger and its process-wide settings."""

import logging

import tolvane

print(f"tolvane {tolvane.__version__}")

# Heavy polynomial work runs on a worker pool; the limit is a ceiling, 0 restores the default.
tolvane.set_num_threads(2)
tolvane.set_num_threads(0)

# The randomised real-variable encodings draw from one seeded engine.
tolvane.set_seed(2026)

# Print options apply to every printer of polynomials, arrays and constraint lists.
tolvane.set_printoptions(precision=6, poly_threshold=200)

logging.getLogger("tolvane").info("runtime settings applied")
print(tolvane.set_seed.__doc__)
