# Writes the manual page velto-js.1 from the README, so that the options and
# keys are written down once. Takes the sections from "## <first>" up to the
# end of "## <last>": paragraphs, bullet lists, code blocks and two-column
# tables (a table whose first column is "Option" becomes OPTIONS, "Key" KEYS).
# The code block that starts with the program's name is the SYNOPSIS.
#   awk -v first=Running -v last=Configuration -v version=V -v out=FILE -f manpage.awk README.md

function inline(s,    r, i, c, code) {
  gsub(/\\/, "\\e", s)
  while (match(s, /\[[^]]*\]\([^)]*\)/)) {  # [text](link) keeps the text
    t = substr(s, RSTART + 1, RLENGTH - 1)
    sub(/\]\(.*/, "", t)
    s = substr(s, 1, RSTART - 1) t substr(s, RSTART + RLENGTH)
  }
  r = ""
  code = 0
  for (i = 1; i <= length(s); i++) {
    c = substr(s, i, 1)
    if (c == "`") {
      r = r (code ? "\\fR" : "\\fB")
      code = !code
    } else if (c == "-" && code) {
      r = r "\\-"
    } else {
      r = r c
    }
  }
  if (code) r = r "\\fR"
  return r
}

function line(s) {  # a text line: roff must not take it for a request
  if (s ~ /^[.']/) s = "\\&" s
  print s > out
}

function heading(h) {
  print ".SH " toupper(h) > out
  pending = ""
}

function flush() {
  if (npara > 0) {
    if (pending != "") heading(pending)
    print ".PP" > out
    for (k = 1; k <= npara; k++) line(inline(para[k]))
  }
  npara = 0
}

function cells(s,    n, i) {
  sub(/^[ \t]*\|[ \t]*/, "", s)
  sub(/[ \t]*\|[ \t]*$/, "", s)
  n = split(s, cell, /[ \t]*\|[ \t]*/)
  return n
}

BEGIN {
  if (out == "") out = "/dev/stdout"
  print ".\\\" Generated from README.md; edit that file instead." > out
  print ".TH VELTO-JS 1 \"\" \"velto-js " version "\" \"User Commands\"" > out
  print ".SH NAME" > out
  print "velto-js \\- a full-screen, text-mode IDE for JavaScript projects" > out
  inside = 0
  state = ""
  npara = 0
}

/^## / {
  name = substr($0, 4)
  if (inside) {
    flush()
    if (lastDone) { inside = 0; exit }
  }
  if (name == first) inside = 1
  if (!inside) next
  lastDone = (name == last)
  pending = (name == first) ? "DESCRIPTION" : name
  state = ""
  next
}

!inside { next }

state == "code" {
  if ($0 ~ /^```/) {
    if (synopsis) {
      synopsis = 0
    } else {
      print ".fi" > out
      print ".RE" > out
    }
    state = ""
    next
  }
  if (synopsis) {
    n = split($0, w, " ")
    print ".B " w[1] > out
    rest = substr($0, length(w[1]) + 2)
    line(inline(rest))
  } else {
    line(inline_plain($0))
  }
  next
}

/^```/ {
  flush()
  state = "code"
  synopsis = 0
  if (!sawSynopsis && pending == "DESCRIPTION") {  # the first section's first code block
    synopsis = 1
    sawSynopsis = 1
    print ".SH SYNOPSIS" > out
    next
  }
  if (pending != "") heading(pending)
  print ".PP" > out
  print ".RS 4" > out
  print ".nf" > out
  next
}

/^\|/ {
  if (state != "table") {
    flush()
    cells($0)
    if (cell[1] == "Option") heading("Options")
    else if (cell[1] == "Key") heading("Keys")
    else if (pending != "") heading(pending)
    state = "table"
    next
  }
  if ($0 ~ /^\|[-| :]*$/) next
  cells($0)
  print ".TP" > out
  first_cell = inline(cell[1])
  if (first_cell !~ /\\fB/) first_cell = "\\fB" first_cell "\\fR"
  line(first_cell)
  line(inline(cell[2]))
  next
}

/^- / {
  flush()
  if (pending != "") heading(pending)
  state = "list"
  print ".IP \\(bu 2" > out
  line(inline(substr($0, 3)))
  next
}

/^  [^ ]/ && state == "list" {
  line(inline(substr($0, 3)))
  next
}

/^[ \t]*$/ {
  flush()
  state = ""
  next
}

{
  if (state == "table" || state == "list") state = ""
  para[++npara] = $0
}

END { if (inside) flush() }

function inline_plain(s) {
  gsub(/\\/, "\\e", s)
  return s
}
