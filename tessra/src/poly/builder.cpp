#include "tessra/poly/builder.hpp"
