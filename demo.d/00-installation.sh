#!/usr/bin/env bash
# Lays out the stand-in installation that the later pieces use.
set -euo pipefail
mkdir -p "$DCELOCAL"/{bin,etc/security,var/config,var/security/creds,var/adm/time,tmp}
chmod 1777 "$DCELOCAL/tmp"
echo "installation laid out under $DCELOCAL:"
(cd "$DCELOCAL" && find . -maxdepth 2 -type d | sort | sed 's/^/  /')
