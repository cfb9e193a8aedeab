#pragma once

namespace bmp2pyr {

// The number of processor cores this process may run on (its CPU affinity),
// at least 1.
int UsableCores();

}  // namespace bmp2pyr
