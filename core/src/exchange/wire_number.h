#pragma once

#include <string>

namespace ht {

// A number as the venues receive it: the shortest decimal text that reads back as the same
// double, in plain positional notation with no exponent, "-" for negatives and no digits after
// the point for whole numbers (100 → "100", 1e-8 → "0.00000001"). Zero of either sign is "0".
// Callers send finite numbers only.
std::string wire_number(double value);

}  // namespace ht
