/* The single sign-on cell file, <installation>/etc/security/sso_cell, read by pam_cell,
 * cellpamhelp and nsscelld through this one parser.
 *
 * Grammar (a line is at most 1023 characters; a longer one is read as several lines):
 *   line     := ws* ( comment | defaultcell | altcells | other )
 *   comment  := "" | "#" any*
 *   defaultcell := "defaultcell"(any case) ( ws | "=" )* value     value: up to the next ws,
 *                  at most 1024 characters; empty is ignored; the last one wins
 *   altcells := "altcells"(any case) ( ws | "=" )* entry ( "," entry )*
 *                  entry: leading ws skipped, cut at its first ws and at 1024 characters;
 *                  empty entries dropped; only the first altcells line with a cell counts
 * White space is any of blank, tab, CR, LF, VT, FF, so a file written with CRLF line ends
 * reads as one written with LF.
 *
 * The file counts only when it is a regular file owned by uid 0 and not writable by group
 * or others; it is opened without following a link and checked on the opened file. */
#ifndef PAMCELL_SSO_CELL_H
#define PAMCELL_SSO_CELL_H

#include <string>
#include <string_view>
#include <vector>

namespace pamcell {

struct sso_event {
    enum kind { default_cell, alt_cell, alt_repeated, bad_list } what;
    std::string value;
};

struct sso_config {
    std::string default_cell; /* empty: not set */
    std::vector<std::string> alt_cells;
    std::vector<sso_event> events; /* in file order, for the callers' log lines */
};

/* Splits "a,b,,c" at its commas into a list of entries, empty ones kept (the parser
 * drops them), ended by a null entry; *list stays null for an absent or empty text.
 * 0, or kNoMemory. The list is released with free_cell_list. */
inline constexpr int kNoMemory = 27;
int parse_cell_list(const char *text, char ***list);
void free_cell_list(char **list);

/* Parses the text of a file. */
sso_config parse_sso_text(std::string_view text);

enum class sso_read { ok, missing, bad_permissions };

/* Reads and parses the file at path; *config is filled only with ok. */
sso_read read_sso_file(const std::string &path, sso_config *config);

/* The path under an installation directory ("%s/etc/security/sso_cell", at most 1023). */
std::string sso_cell_path(const std::string &dcelocal);

} // namespace pamcell

#endif
