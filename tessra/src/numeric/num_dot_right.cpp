// Instances: dot products with a number array on the right, every element type.
#include "num_products_impl.hpp"

TESSRA_FOR_EACH_NUMBER_TYPE(TESSRA_DOT_RIGHT_INSTANCE)
