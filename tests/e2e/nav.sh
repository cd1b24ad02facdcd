# Sourced by run_all: going to a file by part of its name, Back, Toggle
# comment and the indentation after a bracket, with the keys a real
# terminal sends (Ctrl-P, Alt-Left, Ctrl-/ as 0x1F); and a terminal window
# keeping Ctrl-P for its shell.
mkdir -p "$WORK/nav/src" "$WORK/nav/lib"
printf 'let a = 1;\nlet b = 2;\n' >"$WORK/nav/src/main.js"
printf 'export const util = 1;\n' >"$WORK/nav/lib/util.js"
printf 'body {}\n' >"$WORK/nav/src/site.css"
printf '#!/bin/sh\nexec /bin/bash --norc --noprofile "$@"\n' >"$WORK/nav/shell"
chmod +x "$WORK/nav/shell"
tm send-keys -t e2e "clear; cd $WORK/nav && SHELL=$WORK/nav/shell PS1='N> ' $BIN -no-lsp src/main.js" Enter
check "opens main.js" editor_shows 'main\.js' 50
tm send-keys -t e2e C-p
check "Ctrl-P lists the project's files" wait_for 'Go to file \(4\)' 50
tm send-keys -t e2e -l 'utiljs'
check "typing filters the list" wait_for 'Go to file \(1 of 4\)' 30
check "the file is listed by its path in the project" wait_for 'lib/util\.js' 30
tm send-keys -t e2e Enter
check "Enter opens it" wait_for 'export const util' 30
tm send-keys -t e2e M-Left
check "Alt-Left goes back to main.js" wait_for '═ main\.js ═' 30
tm send-keys -t e2e C-_
check "Ctrl-/ comments the line out" wait_for '// let a = 1;' 30
tm send-keys -t e2e C-_
check "and takes the comment away again" wait_gone '// let a = 1;' 30
# On a new last line (a trailing ; would end tmux's command: it is escaped).
tm send-keys -t e2e Down End Enter
tm send-keys -t e2e -l 'if (a) {'
tm send-keys -t e2e Enter
tm send-keys -t e2e -l 'b()\;'
tm send-keys -t e2e Enter
tm send-keys -t e2e -l '}'
check "the line after { is indented by a tab" wait_for '║4         b\(\); ' 30
check "and } goes back to the level of its opener" wait_for '║5 \} ' 30
tm send-keys -t e2e F8
check "F8 opens a shell" editor_shows 'N> ' 50
tm send-keys -t e2e -l 'echo from-history'
tm send-keys -t e2e Enter
check "the shell runs the command" wait_for '^.*from-history *.*$' 30
tm send-keys -t e2e C-p
check "Ctrl-P in a terminal window is the shell's history" wait_for 'N> echo from-history' 30
check "and no Go to file opens there" wait_gone 'Go to file' 10
tm send-keys -t e2e C-u
tm send-keys -t e2e -l 'exit'
tm send-keys -t e2e Enter
check "the shell ends" wait_for 'Enter closes the window' 30
tm send-keys -t e2e Enter
check "Enter closes its window" wait_gone 'from-history' 30
tm send-keys -t e2e M-x
check "asks about the unsaved main.js" wait_for 'has unsaved changes' 30
tm send-keys -t e2e M-n
check "prompt back after navigation" prompt_back
check "terminal restored after navigation" terminal_restored
