/* Where the DCE installation lives on this host. */
#ifndef DCE_PATHS_H
#define DCE_PATHS_H

#ifdef __cplusplus
extern "C" {
#endif

/* The installation directory: DCELOCAL when set and not empty, else
 * /opt/dcelocal. Read each time, so a changed environment is seen; the text
 * stays valid for the life of the process. */
const char *dce_dcelocal_path(void);
/* The directory of files shared between hosts: the installation directory. */
const char *dce_dceshared_path(void);

#define dcelocal_path (dce_dcelocal_path())
#define dceshared_path (dce_dceshared_path())

#ifdef __cplusplus
}
#endif

#endif
