# Sourced by run_all: project tools and snippets in the real program. A tool
# with a placeholder, from the menu its tools file names; its value typed
# into the parameters dialog; the output in the pop-up; then a snippet.
mkdir -p "$WORK/tools/.velto-js"
cat >"$WORK/tools/.velto-js/tools.toml" <<'EOF'
[[tool]]
name = "~G~reet"
command = "printf 'hello [%s]\\n' {{who}}; printf '\\033[31mred\\n'"
menu = "Tasks"
EOF
cat >"$WORK/tools/.velto-js/snippets.toml" <<'EOF'
[[snippet]]
name = "log"
group = "Debug"
body = "console.log(x);"
EOF
tm send-keys -t e2e "clear; cd $WORK/tools && $BIN -no-lsp a.js" Enter
check "a tool's own menu is on the bar" wait_for '^ File  Edit  Search  Run  Code  Options  Window  Snippets  Agent  JavaScript  Tasks  Help' 50
tm send-keys -t e2e M-t
check "the menu lists the tool" wait_for '│ Greet +│' 30
tm send-keys -t e2e Enter
check "the parameters dialog asks for the value" wait_for 'who:' 30
tm send-keys -t e2e -l 'my world'
tm send-keys -t e2e Enter
check "the output shows the value as one argument" wait_for 'hello \[my world\]' 50
check "the title ends in — ok" wait_for "printf 'hello \[%s\]\\\\n' 'my world'.* — ok" 50
check "escape sequences in the output are shown, not obeyed" wait_for '␛\[31mred' 30
tm send-keys -t e2e Escape
check "Esc closes the output" wait_gone 'hello \[my world\]' 30
tm send-keys -t e2e M-n Enter Enter
check "a snippet is inserted" wait_for 'console\.log\(x\);' 30
check "the status line says so" wait_for 'Snippet inserted' 30
tm send-keys -t e2e M-x
check "asks about the unsaved buffer" wait_for 'has unsaved changes' 30
tm send-keys -t e2e M-n
check "prompt back after tools" prompt_back
check "terminal restored after tools" terminal_restored

# -load-config: Ctrl-C while git runs ends the program and the git child,
# and leaves nothing behind. The git here is a stand-in that hangs.
mkdir -p "$WORK/fakegit" "$WORK/loadcfg"
cat >"$WORK/fakegit/git" <<EOF
#!/bin/sh
echo \$\$ > "$WORK/fakegit/pid"
exec sleep 300
EOF
chmod +x "$WORK/fakegit/git"
tm send-keys -t e2e "clear; cd $WORK/loadcfg && PATH=$WORK/fakegit:\$PATH $BIN -load-config https://example.com/team/config; echo \"status=\$?\"" Enter
git_started() { for ((i = 0; i < 50; i++)); do [ -s "$WORK/fakegit/pid" ] && return 0; sleep 0.1; done; return 1; }
check "-load-config runs git" git_started
tm send-keys -t e2e C-c
check "Ctrl-C ends -load-config with status 1" wait_for '^status=1' 50
check "the error names the cancelled git" wait_for 'velto-js: configrepo: git ls-remote: context canceled$' 10
git_gone() { ! kill -0 "$(cat "$WORK/fakegit/pid")" 2>/dev/null; }
check "the git child is gone" git_gone
nothing_left() { [ -z "$(ls -A "$WORK/loadcfg")" ]; }
check "nothing is left in the project" nothing_left
