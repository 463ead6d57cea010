#!/usr/bin/env bash
# libcellconf's messages and logs: a loading program reports a few messages;
# the screen shows them wrapped at 79 columns, the log keeps them time-stamped.
set -euo pipefail
log="$DCELOCAL/etc/cellconf.log"
echo "a configuration program (cellconf_msgtool, linking libcellconf, libfsconf and libdce) reports:"
echo
cellconf_msgtool -i cfgdemo \
  put 0 "$DCELOCAL/etc/cfg.dat" \; \
  put 231 \; \
  put 79 "this line goes to the log only" \; \
  text 3 "A long text is wrapped on the screen at a blank before column 79, while the log keeps it as one line with the time of day in front." \; \
  done 0 2>/dev/null
echo
echo "--- $log:"
cat "$log"
echo
echo "--- with the log directory unwritable, the fall-back log takes over:"
DCE_CFG_LOGPATH="$DCELOCAL/no/such/dir" cellconf_msgtool -s cfgdemo put 305 "a second run" 2>/dev/null
echo "--- $DCELOCAL/tmp/cellconf.log:"
cat "$DCELOCAL/tmp/cellconf.log"
grep -q "0x11315001: An error occurred while attempting to read the file" "$log"
