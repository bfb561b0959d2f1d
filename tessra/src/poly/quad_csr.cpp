#include "tessra/poly/quad_csr.hpp"
