// Instances: matrix products with a number array on the left, first half of the element types.
#include "num_products_impl.hpp"

TESSRA_NUMBER_TYPES_FIRST_HALF(TESSRA_MATMUL_LEFT_INSTANCE)
