# Sourced by run_all: the real language server in the real program, on a
# copy of the test fixture. F12 on a call opens the other file's window; a
# full stop after obj, and Ctrl-Space there, show the completion box.
mkdir -p "$WORK/lsp"
cp "$here/../lsp-fixture/"*.js "$here/../lsp-fixture/jsconfig.json" "$WORK/lsp/"
NODEBIN=$(cd "$here/../../scripts/node/node_modules/.bin" && pwd)
tm send-keys -t e2e "clear; cd $WORK/lsp && PATH=$NODEBIN:\$PATH $BIN main.js" Enter
check "the language server gets ready" wait_for 'LSP: ready' 900
# goto_line N: Ctrl-G puts the cursor at the start of line N.
goto_line() {
  tm send-keys -t e2e C-g
  wait_for 'Line number:' 50 || return 1
  tm send-keys -t e2e -l "$1"
  tm send-keys -t e2e Enter
  wait_for " $1:1 " 50
}
# The cursor onto the call of area on line 4.
on_the_call() {
  goto_line 4 || return 1
  for ((i = 0; i < 15; i++)); do tm send-keys -t e2e Right; done
  wait_for ' 4:16 ' 50
}
check "the cursor goes onto the call" on_the_call
other_window() { screen_text | grep -Eq '╔.*shapes\.js.*╗'; }
definition_opens() {
  # The server's first answers may take longer than a request may wait.
  for ((n = 0; n < 10; n++)); do
    tm send-keys -t e2e F12
    for ((i = 0; i < 40 * PATIENCE; i++)); do other_window && return 0; sleep 0.1; done
  done
  return 1
}
check "F12 on a call opens the other file's window" definition_opens
check "at the definition" wait_for ' 6:17 ' 50
tm send-keys -t e2e M-1
main_on_top() { wait_for '^╔.* main\.js .*╗' 50 && goto_line 6; }
check "back in main.js on a blank line" main_on_top
box_shown() { wait_for '│alpha .*│' 50 && screen_text | grep -q '│beta .*│' && screen_text | grep -q '│gamma .*│'; }
tm send-keys -t e2e -l 'obj.'
check "a full stop after obj shows the completion box" box_shown
tm send-keys -t e2e Escape
check "Esc closes the box" wait_gone '│gamma .*│' 30
tm send-keys -t e2e C-Space
check "Ctrl-Space after obj. shows the box" box_shown
tm send-keys -t e2e -l 'g'
tm send-keys -t e2e Tab
check "Tab puts the member in" wait_for 'obj\.gamma' 30
tm send-keys -t e2e M-x
check "asks about the unsaved buffer (lsp)" wait_for 'has unsaved changes' 30
tm send-keys -t e2e n
check "prompt back after the language server" prompt_back
check "terminal restored after the language server" terminal_restored

# Rename across two files: Shift-F6 on the class in registry.js renames it
# there and in uses.js, which opens in a window of its own; both are left
# unsaved, and quitting asks about each.
tm send-keys -t e2e "clear; cd $WORK/lsp && PATH=$NODEBIN:\$PATH $BIN registry.js" Enter
check "the language server gets ready (rename)" wait_for 'LSP: ready' 900
on_the_class() {
  goto_line 2 || return 1
  for ((i = 0; i < 15; i++)); do tm send-keys -t e2e Right; done
  wait_for ' 2:16 ' 50
}
check "the cursor goes onto the class" on_the_class
tm send-keys -t e2e S-F6
check "Shift-F6 asks for the new name" wait_for 'New name:' 100
for ((i = 0; i < 8; i++)); do tm send-keys -t e2e BSpace; done
tm send-keys -t e2e -l 'Catalog'
tm send-keys -t e2e Enter
check "the rename changes both files" wait_for 'Renamed to Catalog in 2 files' 200
check "the class is renamed in its file" wait_for 'export class Catalog' 30
other_file() { tm send-keys -t e2e F6; wait_for 'new Catalog\(\)' 50; }
check "uses.js is open with the new name" other_file
tm send-keys -t e2e M-x
check "asks about the first renamed file" wait_for 'has unsaved changes' 30
tm send-keys -t e2e n
check "asks about the second renamed file" wait_for 'has unsaved changes' 30
tm send-keys -t e2e n
check "prompt back after the rename" prompt_back
check "nothing was saved by the rename" grep -q 'export class Registry' "$WORK/lsp/registry.js"
