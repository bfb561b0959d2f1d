import os
import sys

# The built module lives in the build tree; `make test` sets PYTHONPATH, this covers running
# pytest by hand from the repository (a PYTHONPATH, as the sanitizer build sets, wins).
_build = os.path.join(os.path.dirname(__file__), "..", "..", "build", "python")
if os.path.isdir(_build) and _build not in sys.path and "PYTHONPATH" not in os.environ:
    sys.path.insert(0, os.path.abspath(_build))
