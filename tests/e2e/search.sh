# Sourced by run_all: find in files in the real program, with the real
# ripgrep. The results window fills from the search; a match opens in its
# file with the match selected; an ignored file stays out.
mkdir -p "$WORK/search/src" "$WORK/search/build"
printf 'build/\n' >"$WORK/search/.gitignore"
printf 'const a = 1;\nexport const needle = a;\n' >"$WORK/search/src/b.js"
printf 'needle\n' >"$WORK/search/build/out.js"
printf 'let first = 0;\n' >"$WORK/search/src/a.js"
tm send-keys -t e2e "clear; cd $WORK/search && $BIN -no-lsp src/a.js" Enter
check "starts in the search project" wait_for '╔.* a\.js .*╗' 50
tm send-keys -t e2e C-k
check "Ctrl-K asks what to find in files" wait_for 'Include ignored files' 30
tm send-keys -t e2e -l 'needle'
tm send-keys -t e2e Enter
check "the results window lists the match" wait_for '^.*src/b\.js:2:14  export const needle = a;' 50
check "it counts what it found" wait_for '"needle": 1 match in 1 file' 30
ignored_left_out() { ! screen_text | grep -q 'build/out\.js'; }
check "the ignored file is left out" ignored_left_out
tm send-keys -t e2e Down Enter
check "Enter opens the match's file" wait_for '╔.* b\.js .*╗' 30
tm send-keys -t e2e M-Left
check "Back goes to the file the search started from" wait_for '╔.* a\.js .*╗' 30
tm send-keys -t e2e M-x
check "prompt back after find in files" prompt_back
check "terminal restored after find in files" terminal_restored
