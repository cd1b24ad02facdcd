# Sourced by run_all: what runs in a terminal window is never ended unasked.
# A foreground `sleep 100` makes Alt-X ask, naming it; No keeps it running;
# Yes then ends it with the editor.
mkdir -p "$WORK/term/bin"
printf '#!/bin/sh\nexec /bin/bash --norc --noprofile "$@"\n' >"$WORK/term/bin/bash"
chmod +x "$WORK/term/bin/bash"
tm send-keys -t e2e "clear; cd $WORK/term && SHELL=$WORK/term/bin/bash PS1='T> ' $BIN -no-lsp" Enter
check "starts for the terminal" wait_for 'F2 Save' 50
tm send-keys -t e2e F8
check "F8 opens a shell" editor_shows 'T> ' 50
tm send-keys -t e2e -l 'sleep 100 & echo "pid=$!"; fg'
tm send-keys -t e2e Enter
check "the sleep runs" wait_for 'pid=[0-9]+' 50
SLEEP_PID=$(screen_text | grep -o 'pid=[0-9][0-9]*' | head -1 | cut -d= -f2)
tm send-keys -t e2e M-x
check "Alt-X asks, naming the program" wait_for 'sleep 100 \(in bash\)' 30
tm send-keys -t e2e n
check "No closes the question" wait_gone 'sleep 100 \(in bash\)' 30
sleep_runs() { kill -0 "$SLEEP_PID" 2>/dev/null; }
check "No keeps the sleep running" sleep_runs
check "and the editor too" editor_shows 'T> ' 10
tm send-keys -t e2e M-x
check "Alt-X asks again" wait_for 'sleep 100 \(in bash\)' 30
tm send-keys -t e2e y
check "Yes quits to the prompt" prompt_back
sleep_gone() { for ((i = 0; i < 50; i++)); do sleep_runs || return 0; sleep 0.1; done; return 1; }
check "Yes ended the sleep" sleep_gone
check "terminal restored after the terminal window" terminal_restored

# A terminal whose shell has ended never holds the quit up: Alt-X asks
# about the unsaved buffer, and No quits at once, with no key after it.
tm send-keys -t e2e "clear; cd $WORK/term && SHELL=$WORK/term/bin/bash PS1='T> ' $BIN -no-lsp" Enter
check "starts again for the ended shell" wait_for 'F2 Save' 50
tm send-keys -t e2e -l 'draft'
check "the buffer takes the text" editor_shows 'draft' 30
tm send-keys -t e2e F8
check "F8 opens a shell again" editor_shows 'T> ' 50
tm send-keys -t e2e -l 'exit'
tm send-keys -t e2e Enter
check "the shell ends" wait_for 'bash exited 0' 50
tm send-keys -t e2e M-x
check "Alt-X asks about the unsaved buffer" wait_for 'has unsaved changes' 30
tm send-keys -t e2e n
check "No quits past the ended shell" prompt_back
check "terminal restored after quitting past an ended shell" terminal_restored
