#!/usr/bin/env bash
# The configuration response file: an example with an include, comments, sections and
# two host sections is read into the schema and written back; then the first lines of
# the schema's documentation.
set -euo pipefail
work="$DCELOCAL/var/config"
mkdir -p "$work"
cp "$DCEHOST_TOP"/config/tests/response/rsp/site.rsp "$DCEHOST_TOP"/config/tests/response/rsp/common.rsp "$work"/
cd "$work"
export DCE_CFG_LOGPATH="$work"
echo "--- site.rsp as written by hand:"
sed -n 1,12p site.rsp
echo "..."
echo "--- rspfile site.rsp out.rsp:"
"$DCELOCAL"/bin/rspfile site.rsp out.rsp
echo "--- out.rsp, the same file written back (values in place, missing keywords appended):"
sed -n 1,24p out.rsp
echo "... ($(wc -l < out.rsp) lines)"
"$DCELOCAL"/bin/rspfile --docs docs.rsp
echo "--- the schema's documentation (rspfile --docs), first lines:"
sed -n 1,16p docs.rsp
