# Sourced by the scripts that take a screenshot of the launcher.
# await_window PID SECONDS DIR: waits until a viewable window named "Setup" shows (xdotool asks
# the X server again until it is there) or process PID ends, whichever comes first. Sets
# `window` to the window's id and returns 0; returns 1 when PID ended first (its exit status in
# `ended_status`), 2 when no window came within SECONDS (xdotool's messages in DIR/search.log).
# `search_pid` names the waiting xdotool while it may still run, for the caller's clean-up.
await_window() {
  local pid=$1 seconds=$2 dir=$3 ended="" status=0
  timeout "$seconds" xdotool search --sync --onlyvisible --limit 1 --name '^Setup$' >"$dir/window" 2>"$dir/search.log" &
  search_pid=$!
  wait -n -p ended "$pid" "$search_pid" || status=$?
  if [ "$ended" = "$pid" ]; then
    ended_status=$status
    return 1
  fi
  search_pid=""
  [ "$status" -eq 0 ] && [ -s "$dir/window" ] || return 2
  window=$(head -n1 "$dir/window")
}
