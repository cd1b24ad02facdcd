#!/usr/bin/env node
// Templates nested in substitutions, over lines.
const msg = `usage: ${name} ${args.map((a) => `<${a}>`).join(' ')}
  options: ${Object.keys(opts).map(k => {
    return `--${k}${opts[k].alias ? ` (-${opts[k].alias})` : ''}`;
  }).join('\n')}
done`;
const esc = `\${not} \` ${'${'} ${"}"} ${`}`}`;
const tagged = html`<p class="${cls}">${`'`}</p>`;
// Regular expressions after operators, and division after operands.
if (!/^[a-z]+$/i.test(s) && a / b > c / d) x = y ? /re/g : /[/]/;
const ratio = (total) / count / 2, half = arr[0] / 2;
const opt = a?.b ?? c?.[0] ?? d?.5:1;
/* a block comment
   over lines with `backticks` and 'quotes' */
const o = { re: /\/\*/, s: '/*', t: "*/", u: `//` };
x = a++ / 2; y = /=/.test(z);
label: for (const k of ks) { if (k) continue label; }
