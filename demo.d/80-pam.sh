#!/usr/bin/env bash
# PAM login against the cell: Debian's pamtester authenticates alice through pam_cell
# (each DCE step in a fresh cellpamhelp) and then changes her password. The service file
# lives in a private /etc/pam.d inside a sandbox, so the host's PAM setup is untouched.
set -euo pipefail
[ -f "$DCELOCAL/dce_cf.db" ] || printf 'cellname /.../demo.cell\nhostname hosts/demohost\n' > "$DCELOCAL/dce_cf.db"
ln -sf "$DCEHOST_BUILD/bin/cellpamhelp" "$DCELOCAL/bin/cellpamhelp"
mkdir -p "$DCELOCAL/tmp/pam.d"
cat > "$DCELOCAL/tmp/pam.d/dcelogin" <<SERVICE
auth     required $DCEHOST_BUILD/lib/pam_cell.so
account  required $DCEHOST_BUILD/lib/pam_cell.so
password required $DCEHOST_BUILD/lib/pam_cell.so
SERVICE
if ! command -v pamtester >/dev/null; then
  echo "pamtester is not installed" >&2
  exit 1
fi
dcesandbox -d "$DCELOCAL" -- bash -c '
  set -euo pipefail
  mount --bind "$DCELOCAL/tmp/pam.d" /etc/pam.d
  echo "--- pamtester dcelogin alice authenticate acct_mgmt (password typed: wonderland)"
  printf "wonderland\n" | pamtester -v dcelogin alice authenticate acct_mgmt
  echo "--- a wrong password is refused"
  if printf "guess\n" | pamtester dcelogin alice authenticate; then exit 1; fi
  echo "--- pamtester dcelogin alice chauthtok"
  printf "wonderland\nthrough-the-glass\nthrough-the-glass\n" | pamtester -v dcelogin alice chauthtok
  echo "--- the new password logs in"
  printf "through-the-glass\n" | pamtester dcelogin alice authenticate
'
