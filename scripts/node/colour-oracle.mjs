// node colour-oracle.mjs DUMP DIR... [--min PERCENT] [--show N]
// Compares, character by character, what the JavaScript scanner calls
// comment, string (template strings included), regular expression or code
// with the tokens of a real parser on every file under each DIR (one
// package each): acorn with acorn-jsx for .js, .mjs, .cjs and .jsx;
// TypeScript's own parser for .ts, .mts, .cts and .tsx. DUMP is the
// velto-colour-dump program. Prints the agreement per package; exits 1 when
// the total is below --min (default 99.9), 2 when nothing could be compared.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import * as acorn from 'acorn';
import jsx from 'acorn-jsx';
import ts from 'typescript';

const Parser = acorn.Parser.extend(jsx());
const tt = acorn.tokTypes;
const jtt = jsx.tokTypes;

const args = process.argv.slice(2);
let min = 99.9;
let show = 0;
const dirs = [];
let dump = null;
for (let i = 0; i < args.length; i++) {
  if (args[i] === '--min') min = Number(args[++i]);
  else if (args[i] === '--show') show = Number(args[++i]);
  else if (dump === null) dump = args[i];
  else dirs.push(args[i]);
}
if (!dump || dirs.length === 0) {
  console.error('usage: node colour-oracle.mjs DUMP DIR... [--min PERCENT] [--show N]');
  process.exit(2);
}

function walk(dir, out) {
  for (const e of fs.readdirSync(dir, { withFileTypes: true })) {
    const p = path.join(dir, e.name);
    if (e.isDirectory()) walk(p, out);
    else if (e.isFile() && /\.(js|mjs|cjs|jsx|ts|mts|cts|tsx)$/.test(e.name)) out.push(p);
  }
  return out;
}

// The parser's class of every UTF-16 unit of src, or null when it does not parse.
function parserClasses(src) {
  for (const sourceType of ['module', 'script']) {
    const cls = new Uint8Array(src.length).fill(99); // 'c'
    const mark = (a, b, ch) => { for (let i = a; i < b; i++) cls[i] = ch; };
    try {
      Parser.parse(src, {
        ecmaVersion: 'latest',
        sourceType,
        allowHashBang: true,
        allowReturnOutsideFunction: true,
        allowImportExportEverywhere: true,
        allowAwaitOutsideFunction: sourceType === 'module',
        onComment: (block, text, start, end) => mark(start, end, 109), // 'm'
        onToken: (t) => {
          if (t.type === tt.string) mark(t.start, t.end, 115); // 's'
          else if (t.type === tt.template || t.type === tt.backQuote || t.type === tt.invalidTemplate) mark(t.start, t.end, 115);
          else if (t.type === tt.regexp) mark(t.start, t.end, 114); // 'r'
          else if (t.type === jtt.jsxText) mark(t.start, t.end, 99);
        },
      });
      return cls;
    } catch (e) {
      // try the other source type
    }
  }
  return null;
}

// The same from TypeScript's syntax tree: its leaf tokens, and the comments
// in the trivia before and after each.
function typeScriptClasses(file, src) {
  const kind = file.endsWith('.tsx') ? ts.ScriptKind.TSX : ts.ScriptKind.TS;
  const sf = ts.createSourceFile(file, src, ts.ScriptTarget.Latest, true, kind);
  if (sf.parseDiagnostics && sf.parseDiagnostics.length) return null;
  const cls = new Uint8Array(src.length).fill(99);
  const mark = (a, b, ch) => { for (let i = a; i < b; i++) cls[i] = ch; };
  const leaves = [];
  const visit = (node) => {
    const kids = node.getChildren(sf);
    if (kids.length === 0) leaves.push(node);
    else kids.forEach(visit);
  };
  visit(sf);
  const comment = (pos, end) => mark(pos, end, 109);
  // TypeScript skips a first line's #! as trivia of its own; acorn calls it a comment.
  const shebang = ts.getShebang(src);
  if (shebang) comment(0, shebang.length);
  for (const t of leaves) {
    if (t.kind === ts.SyntaxKind.JsxText || t.kind === ts.SyntaxKind.JsxTextAllWhiteSpaces) continue;
    ts.forEachLeadingCommentRange(src, t.pos, comment);
    ts.forEachTrailingCommentRange(src, t.end, comment);
  }
  for (const t of leaves) {
    const a = t.getStart(sf);
    const b = t.end;
    const K = ts.SyntaxKind;
    if (t.kind === K.StringLiteral || t.kind === K.NoSubstitutionTemplateLiteral) mark(a, b, 115);
    else if (t.kind === K.TemplateHead) mark(a, b - 2, 115);
    else if (t.kind === K.TemplateMiddle) mark(a + 1, b - 2, 115);
    else if (t.kind === K.TemplateTail) mark(a + 1, b, 115);
    else if (t.kind === K.RegularExpressionLiteral) mark(a, b, 114);
    else if (t.kind === K.JsxText || t.kind === K.JsxTextAllWhiteSpaces) mark(t.pos, b, 99);
  }
  return cls;
}

function language(f) {
  if (f.endsWith('.tsx')) return 'tsx';
  if (/\.[mc]?ts$/.test(f)) return 'typescript';
  return 'javascript';
}

// Rows of class letters per line, one per code point, lines split as the
// scanner splits them (at line feeds, a final carriage return dropped).
function rows(src, cls) {
  const out = [];
  let row = [];
  let i = 0;
  while (i <= src.length) {
    if (i === src.length || src.charCodeAt(i) === 10) {
      if (row.length && src.charCodeAt(i - 1) === 13) row.pop();
      out.push(String.fromCharCode(...row));
      row = [];
      i++;
      continue;
    }
    const cp = src.codePointAt(i);
    row.push(cls[i]);
    i += cp > 0xffff ? 2 : 1;
  }
  return out;
}

function scannerRows(all) {
  const result = new Map();
  for (const lang of ['javascript', 'typescript', 'tsx']) {
  const files = all.filter((f) => language(f) === lang);
  for (let k = 0; k < files.length; k += 200) {
    const out = execFileSync(dump, ['-l', lang, ...files.slice(k, k + 200)], { maxBuffer: 1 << 30, encoding: 'utf8' });
    let cur = null;
    const lines = out.split('\n');
    lines.pop(); // the empty tail after the last line feed
    for (const line of lines) {
      if (line.startsWith('= ')) {
        cur = [];
        result.set(line.slice(2), cur);
      } else if (cur) {
        cur.push(line);
      }
    }
  }
  }
  return result;
}

let total = 0;
let agree = 0;
const examples = [];
for (const dir of dirs) {
  const files = walk(dir, []).sort();
  const parsed = [];
  let skipped = 0;
  for (const f of files) {
    const src = fs.readFileSync(f, 'utf8');
    const cls = language(f) === 'javascript' ? parserClasses(src) : typeScriptClasses(f, src);
    if (cls) parsed.push([f, src, cls]);
    else skipped++;
  }
  const ours = scannerRows(parsed.map((p) => p[0]));
  let n = 0;
  let ok = 0;
  const byFile = [];
  const pairs = new Map();
  for (const [f, src, cls] of parsed) {
    const want = rows(src, cls);
    const got = ours.get(f) || [];
    let fileBad = 0;
    for (let l = 0; l < want.length; l++) {
      const w = want[l];
      const g = got[l] || '';
      for (let c = 0; c < w.length; c++) {
        n++;
        if (w[c] === g[c]) {
          ok++;
        } else {
          fileBad++;
          const k = `parser ${w[c]} scanner ${g[c] || '-'}`;
          pairs.set(k, (pairs.get(k) || 0) + 1);
          if (examples.length < show && (c === 0 || w[c - 1] === g[c - 1])) {
            const text = src.split('\n')[l];
            examples.push(`${f}:${l + 1}:${c + 1}: parser ${w[c]} scanner ${g[c]}\n  ${text.slice(Math.max(0, c - 60), c + 60)}`);
          }
        }
      }
    }
    if (fileBad) byFile.push([fileBad, f]);
  }
  total += n;
  agree += ok;
  const pct = n ? (100 * ok) / n : 0;
  console.log(`${path.basename(dir)}: ${parsed.length} files (${skipped} not parsed), ${n} characters, ${n - ok} differ, ${pct.toFixed(4)}% agree`);
  console.log('  ' + [...pairs].sort((a, b) => b[1] - a[1]).map(([k, v]) => `${k}: ${v}`).join(', '));
  byFile.sort((a, b) => b[0] - a[0]);
  for (const [bad, f] of byFile.slice(0, 3)) console.log(`  ${bad} differ in ${path.relative(dir, f)}`);
}
for (const e of examples) console.log(e);
if (total === 0) process.exit(2);
const pct = (100 * agree) / total;
console.log(`total: ${total} characters, ${total - agree} differ, ${pct.toFixed(4)}% agree`);
process.exit(pct >= min ? 0 : 1);
