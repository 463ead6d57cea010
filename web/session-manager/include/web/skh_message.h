/* Messages of the web programs, "(SKH00)" to "(SKH25)", by number: from the catalogue
 * skhsm.cat (set 1) when it is installed, else the built-in texts. */
#ifndef WEB_SKH_MESSAGE_H
#define WEB_SKH_MESSAGE_H

inline constexpr int SKH_MESSAGE_COUNT = 27;

/* The text of message n; numbers outside 0..26 give "(E)Message not found.". The text
 * belongs to the library. */
const char *skhGetMessage(int n);

#endif
