#pragma once
// How many processors this process may run on: those its affinity allows
// (a container or `taskset` may allow fewer than the machine has), at
// least one.

#include <cstddef>

namespace vexlo {

std::size_t UsableCores();

}  // namespace vexlo
