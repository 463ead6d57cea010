// The local cell's name as the runtime tells it.
#pragma once

#include <string>

namespace queries {

// "/.../<cell>", or empty when the runtime cannot tell (logged, message 13).
std::string LocalCellName();

} // namespace queries
