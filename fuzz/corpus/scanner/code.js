const a = `x ${b + `y`} z`; // c
/* open
 close */ let re = /a[/]b/g;
function f(x) { return x > 1 ? "s" : 't'; }
{"json": [1, 2.5e3, true, null]}
