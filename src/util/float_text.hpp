#pragma once

#include <string>

namespace vindle {

// A double as plain decimal digits, never in exponent form, with the fewest significant digits
// that read back to the same value and ".0" on integral values, so a float never looks like an
// integer: 100000000000000000000.0, 0.00000015, -0.0, 1.5. NaN and infinities are "NaN", "inf"
// and "-inf".
std::string decimal_text(double value);

}  // namespace vindle
