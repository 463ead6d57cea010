// The DFS hooks for hosts without DFS: every hook answers that DFS is absent
// and does nothing else. Argument lists are not fixed; whatever is passed is
// ignored (C variadic definitions accept any caller).

extern "C" {

#define FSCONF_EXPORT __attribute__((visibility("default")))

FSCONF_EXPORT int dff_get_current_config(...) { return 0; }
FSCONF_EXPORT int dff_AllocCellStruct(...) { return 0; }
FSCONF_EXPORT void dff_FreeCellStruct(...) {}
FSCONF_EXPORT int dff_write_config_rsp(...) { return 0; }
FSCONF_EXPORT int dff_read_config_rsp(...) { return 0; }
FSCONF_EXPORT int dff_getNextRspHostId(...) { return 0; }
FSCONF_EXPORT int dff_getRspHostInfo(...) { return 0; }
FSCONF_EXPORT int MigrateDFS(...) { return 0; }
FSCONF_EXPORT int ScrapeDFS(void) { return 0; }
FSCONF_EXPORT int IsDfsConfigured(void) { return 0; }
FSCONF_EXPORT int IsDfsInstalled(const char *) { return 0; }
FSCONF_EXPORT int dff_display_component_states(...) { return 0; }
FSCONF_EXPORT int AnyDfsDaemonRunning(void) { return 0; }
FSCONF_EXPORT int dff_PutMsg(...) { return 0; }
FSCONF_EXPORT int dff_PrintLogMsg(...) { return 0; }
FSCONF_EXPORT int dff_sprintf(...) { return 0; }
FSCONF_EXPORT void dff_free_msg(...) {}
FSCONF_EXPORT int dff_prompt(...) { return 0; }
}
