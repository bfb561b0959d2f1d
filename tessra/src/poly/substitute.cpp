#include "tessra/poly/substitute.hpp"
