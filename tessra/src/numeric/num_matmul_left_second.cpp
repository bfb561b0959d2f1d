// Instances: matrix products with a number array on the left, second half of the element types.
#include "num_products_impl.hpp"

TESSRA_NUMBER_TYPES_SECOND_HALF(TESSRA_MATMUL_LEFT_INSTANCE)
