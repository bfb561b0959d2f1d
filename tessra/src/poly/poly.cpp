#include "tessra/poly/poly.hpp"
