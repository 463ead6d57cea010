// Where DCE is installed.
#pragma once

// The value of DCELOCAL when set (even empty), else "/opt/dcelocal".
extern "C" const char *GetDCEPath(void);
