#!/usr/bin/env bash
# The host's configuration data: a script's update of cellconf.dat, the file as it lies
# on disk (text lines rotated, so it does not read as plain text), and decoded again.
set -euo pipefail
file="$DCELOCAL/etc/cellconf.dat"
echo "a configuration script records the cell administrator, the DTS kind and a password-strength server:"
cellconf_dump update cell_admin cell_admin dts_global 2 max_unix_id 40000 \
  pwdstr_principal pwd_strength pwdstr_cmd /opt/dcelocal/bin/pwd_strengthd pwdstr_args "-v" pwdstr_level 6 \
  >/dev/null
echo
echo "--- $file as stored:"
od -c "$file" | head -8
echo "    ..."
echo
echo "--- decoded:"
cellconf_dump
