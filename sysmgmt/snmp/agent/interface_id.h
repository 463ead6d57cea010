// An interface id text: "<uuid>,<major>.<minor>" (at most 255 characters).
#pragma once

#include <dce/rpc.h>

// 0 with *id filled, or 1 for a text that is not an interface id.
int convert_if_id(rpc_if_id_t *id, const char *text);
