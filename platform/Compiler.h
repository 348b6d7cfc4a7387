// Compiler attributes the hot loops need.
#pragma once

// Row loops that the compiler vectorises only with its full cost model (the
// build's -O2 keeps the cheap one) and with comparisons that raise no
// floating-point traps (the values are the same).
#define VECTORISED_ROW_LOOP __attribute__((optimize("vect-cost-model=dynamic", "no-trapping-math")))
