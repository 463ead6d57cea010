// Where DCE is installed.
#pragma once

// The value of DCELOCAL when set and not empty, else "/opt/dcelocal".
extern "C" const char *GetDCEPath(void);
