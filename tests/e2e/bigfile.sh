# Sourced by run_all: a large file shows at once and loads in the
# background; Ctrl-End, typing and a save sent right after the first screen
# act on the whole file, as after a full load.
mkdir -p "$WORK/big"
yes 'const line = "some text to make the line as long as a real one";' | head -n 1200000 >"$WORK/big/big.js"
echo '// the last line' >>"$WORK/big/big.js"
tm send-keys -t e2e "clear; cd $WORK/big && $BIN -no-lsp big.js" Enter
check "the first screen of a large file shows" editor_shows '1 const line = "some text' 100
tm send-keys -t e2e C-End
tm send-keys -t e2e -l 'xyz'
tm send-keys -t e2e F2
check "the save waits for the whole file" wait_for 'Saved big.js' 200
check "Ctrl-End reached the file's last line" wait_for '// the last line' 30
saved_whole() { [ "$(tail -c 20 "$WORK/big/big.js")" = "// the last linexyz" ] && [ "$(wc -l <"$WORK/big/big.js")" = 1200001 ]; }
check "the saved file is the whole file and the keys" saved_whole
tm send-keys -t e2e M-x
check "prompt back after the large file" prompt_back
check "terminal restored after the large file" terminal_restored
