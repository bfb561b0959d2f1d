#include "tessra/poly/power.hpp"
