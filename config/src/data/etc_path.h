// Paths of the configuration data files under the DCE installation directory.
#pragma once

#include <string>

// "<DCE path>/etc/<name>"; just `name` (in the working directory) when no DCE path
// is known, and then *found is false.
std::string DceEtcPath(const char *name, bool *found);
