// Instances: matrix products with a number array on the right, first half of the element types.
#include "num_products_impl.hpp"

TESSRA_NUMBER_TYPES_FIRST_HALF(TESSRA_MATMUL_RIGHT_INSTANCE)
