// The archive engine: which files make up each component, around every archive
// operation cancelability off, the global mutex held and the superuser required.
#pragma once

#include "pipe.h"

#include <dce/dce_pthread.h>

enum : unsigned long {
    comp_cds = 0x1,
    comp_security = 0x2,
    comp_misc = 0x8,
    comp_sec_common = 0x200,
    comp_sec_master = 0x400,
    comp_sec_addlist = 0x800,
};

// Engine results: 0, vaultio_internal, vaultio_not_superuser, vaultio_no_memory, a
// negative code of the tar code, or vaultio_errno_base + errno for a failed system call.
enum : long {
    vaultio_internal = 1,
    vaultio_not_superuser = 2,
    vaultio_no_memory = 3,
    vaultio_errno_base = 0x10000,
};

extern dce_pthread_mutex_t vaultio_backup_mutex;

long VAULTIO_Local_GetBytes(unsigned long flags, pipe_t *pipe);
long VAULTIO_Local_PutBytes(unsigned long flags, pipe_t *pipe, const char *root);
