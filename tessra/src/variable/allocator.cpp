#include "tessra/variable/allocator.hpp"
