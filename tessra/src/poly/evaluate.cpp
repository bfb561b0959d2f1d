#include "tessra/poly/evaluate.hpp"
