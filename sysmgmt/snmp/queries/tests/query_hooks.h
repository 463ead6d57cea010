// The agent's trace and fatal exit, as the query tests see them: trace lines are kept.
#pragma once

#include <string>
#include <vector>

// The trace texts written since the last call, oldest first.
std::vector<std::string> take_trace();
