// Instances: dot products with a number array on the left, every element type.
#include "num_products_impl.hpp"

TESSRA_FOR_EACH_NUMBER_TYPE(TESSRA_DOT_LEFT_INSTANCE)
