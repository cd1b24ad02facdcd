# Helpers for the end-to-end scripts: a private tmux server running a plain
# shell in a fixed-size pane, and checks on what the pane shows.
set -u
SOCK="velto-e2e-$$"
PASSED=0
FAILED=0

tm() { tmux -L "$SOCK" "$@"; }

start_shell() {  # start_shell WIDTH HEIGHT
  tm kill-server 2>/dev/null
  tm -f /dev/null new-session -d -s e2e -x "$1" -y "$2" \
    "env -i HOME=$HOME PATH=$PATH TERM=screen-256color LANG=C.UTF-8 PS1='READY\$ ' bash --norc --noprofile"
  wait_for 'READY\$' 50 || { echo "shell did not start"; return 1; }
}

stop_shell() { tm kill-server 2>/dev/null; }

screen_text() { tm capture-pane -t e2e -p; }

# The waits are written for an idle machine; a loaded one (the tests run
# beside each other under sanitizers) gets this many times as long.
PATIENCE=${E2E_PATIENCE:-3}

# wait_for REGEX [TENTHS]: wait until the pane shows a line matching REGEX.
wait_for() {
  local n=$((${2:-50} * PATIENCE))
  for ((i = 0; i < n; i++)); do
    screen_text | grep -Eq -- "$1" && return 0
    sleep 0.1
  done
  return 1
}

# wait_gone REGEX [TENTHS]: wait until no line of the pane matches REGEX.
wait_gone() {
  local n=$((${2:-50} * PATIENCE))
  for ((i = 0; i < n; i++)); do
    screen_text | grep -Eq -- "$1" || return 0
    sleep 0.1
  done
  return 1
}

flag() { tm display -t e2e -p "#{$1}"; }

# editor_shows REGEX [TENTHS]: the editor is up (the alternate screen is on,
# so its tty is in raw mode and keys sent now reach it) and shows REGEX. A
# plain wait_for on a file's name also matches the command line typed into
# the shell, and keys sent then are flushed when the editor takes the tty.
editor_shows() {
  local n=$((${2:-50} * PATIENCE))
  for ((i = 0; i < n; i++)); do
    [ "$(flag alternate_on)" = 1 ] && screen_text | grep -Eq -- "$1" && return 0
    sleep 0.1
  done
  return 1
}

check() {  # check NAME COMMAND...
  local name=$1
  shift
  if "$@"; then
    PASSED=$((PASSED + 1))
    echo "ok   $name"
  else
    FAILED=$((FAILED + 1))
    echo "FAIL $name"
    echo "---- pane ----"
    screen_text
    echo "--------------"
  fi
}

# terminal_restored: the main screen is back, the cursor shows, no mouse
# reporting or cursor-key mode is left on, and the tty is in cooked mode.
terminal_restored() {
  [ "$(flag alternate_on)" = 0 ] || { echo "still in the alternate screen"; return 1; }
  [ "$(flag cursor_flag)" = 1 ] || { echo "cursor hidden"; return 1; }
  [ "$(flag mouse_any_flag)" = 0 ] || { echo "mouse reporting left on"; return 1; }
  [ "$(flag mouse_sgr_flag)" = 0 ] || { echo "SGR mouse left on"; return 1; }
  [ "$(flag keypad_cursor_flag)" = 0 ] || { echo "cursor-key mode left on"; return 1; }
  tm send-keys -t e2e "clear; stty -a | tr ' ;' '\n\n' | grep -xE 'icanon|echo|isig|icrnl' | sort | tr '\n' ' '; echo" Enter
  wait_for '^echo icanon icrnl isig *$' 30 || { echo "tty not in cooked mode"; return 1; }
}

finish() {
  stop_shell
  echo "$PASSED passed, $FAILED failed"
  [ "$FAILED" = 0 ]
}
