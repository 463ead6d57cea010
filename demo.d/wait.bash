# wait_for WHAT COMMAND [ARGS...]: runs the command every tenth of a second until it
# succeeds, at most DEMO_WAIT_SECONDS (30: a bound that holds on a loaded machine); then
# says what did not come and fails. scripts/demo.sh sources this file and exports the
# function, so the pieces and the shells they start in a sandbox have it.
wait_for() {
  local what=$1 tries
  shift
  tries=$(( ${DEMO_WAIT_SECONDS:-30} * 10 ))
  while [ "$tries" -gt 0 ]; do
    "$@" >/dev/null 2>&1 && return 0
    sleep 0.1
    tries=$((tries - 1))
  done
  echo "demo: waited ${DEMO_WAIT_SECONDS:-30} s for $what; it did not come" >&2
  return 1
}
