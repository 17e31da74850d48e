// Plants one fault in a copy of a macOS source or declaration header, for
// check.sh's controls. The place is found in clang's AST (a message send, a
// variable of a type, an enumerator), not by matching text, so a fault
// plants wherever the construct is, however it is written; a fault that
// finds nothing to change is a broken control, reported as such (exit 3),
// never a check that caught something.
//
//   node plant.mjs --build DIR --source FILE --out COPY [--as FILE] [--decls DIR]
//                  [--filter NAME] [--cache DIR] FAULT ARGS...
// FILE is read with the compile command of --as (default: FILE itself, or the
// adapter's for a header) and the declarations of --decls; --filter names the
// top-level declarations to look in (default: calpeek); --cache keeps what
// was read, for the next fault in the same text (the fault `read` only
// reads). Faults:
//   availability-true                  every @available(...) check becomes true
//   rewrite-send SELECTOR TEMPLATE     each send of SELECTOR becomes TEMPLATE,
//                                      $0 its receiver, $1... its arguments
//   drop-send SELECTOR [FUNCTION]      each statement that is only a send of
//                                      SELECTOR goes (in FUNCTION only)
//   wrap-init TYPE FUNCTION            each variable of TYPE starts as FUNCTION(its initialiser)
//   insert-after-decl TYPE TEXT        TEXT follows each declaration of a variable of TYPE
//   rename-method SELECTOR NEW         the declared method SELECTOR is declared as NEW
//   drop-diagnostic-pragmas            every #pragma clang diagnostic line goes
//   enum-value NAME VALUE              enumerator NAME gets VALUE
//   param-type SELECTOR INDEX TEXT     parameter INDEX (from 1) of the declared
//                                      method SELECTOR is written TEXT
//   property-attribute NAME OLD NEW    attribute OLD of property NAME becomes NEW
import { createHash } from 'node:crypto';
import { existsSync, mkdirSync, readFileSync, renameSync, writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';

import { adapter, flagsOf } from './apple_build.mjs';
import { dumpAst, span } from './ast.mjs';

const argv = process.argv.slice(2);
const options = { filter: 'calpeek' };
while (argv[0]?.startsWith('--')) {
  const name = argv.shift().slice(2);
  options[name] = argv.shift();
}
const [fault, ...params] = argv;
if (!options.build || !options.source || (!options.out && fault !== 'read') || !fault) {
  console.error('usage: node plant.mjs --build DIR --source FILE --out COPY [--as FILE] [--decls DIR] [--filter NAME] FAULT ARGS...');
  process.exit(2);
}
const source = resolve(options.source);
const text = readFileSync(source, 'latin1');

function broken(why) {
  console.log(`broken control: ${[fault, ...params].join(' ')}: ${why} in ${source}`);
  process.exit(3);
}

// Copies with the same text read alike: with --cache, one reading serves
// every fault planted in them.
async function tree() {
  const key = createHash('sha256').update(`${options.filter}\0${options.as ?? ''}\0`).update(text).digest('hex');
  const cached = options.cache && join(options.cache, `${key}.json`);
  if (cached && existsSync(cached)) return JSON.parse(readFileSync(cached, 'utf8'));
  const tops = await read();
  if (cached) {
    mkdirSync(options.cache, { recursive: true });
    writeFileSync(`${cached}.${process.pid}`, JSON.stringify(tops));
    renameSync(`${cached}.${process.pid}`, cached);
  }
  return tops;
}

async function read() {
  let flags;
  try {
    flags = flagsOf(options.build, options.as ?? source, { arch: 'x86_64', decls: options.decls });
  } catch {
    flags = flagsOf(options.build, adapter, { arch: 'x86_64', decls: options.decls });
  }
  try {
    return await dumpAst(flags, source, options.filter, ['-Wno-everything', '-x', 'objective-c++']);
  } catch (error) {
    process.stdout.write(error.output ?? '');
    broken('clang cannot read the file before the fault is planted');
  }
}

// Every node with the chain of nodes above it.
function* nodes(top) {
  const stack = [[top, []]];
  while (stack.length > 0) {
    const [node, above] = stack.pop();
    yield [node, above];
    for (const child of [...(node.inner ?? [])].reverse()) stack.push([child, [...above, node]]);
  }
}
const tops = await tree();
if (fault === 'read') process.exit(0);
function all(predicate) {
  const found = [];
  for (const top of tops) for (const [node, above] of nodes(top)) if (predicate(node, above)) found.push([node, above]);
  return found;
}
const textOf = (node) => {
  const s = span(node);
  return s ? text.slice(s.begin, s.end) : null;
};
// The unqualified type a declaration is written with: "CGColorRef" for "CGColorRef _Nullable __strong".
const typeName = (node) => (node.type?.qualType ?? '').replace(/\b(const|_Nullable|_Nonnull|_Null_unspecified|__strong|__autoreleasing)\b/g, '').trim();

const edits = [];
switch (fault) {
  case 'availability-true':
    for (const [node] of all((n) => n.kind === 'ObjCAvailabilityCheckExpr')) edits.push({ ...span(node), text: 'true' });
    break;
  case 'rewrite-send': {
    const [selector, template] = params;
    for (const [node] of all((n) => n.kind === 'ObjCMessageExpr' && n.selector === selector)) {
      const parts = node.receiverKind === 'class' ? [node.classType?.qualType, ...(node.inner ?? [])] : node.inner ?? [];
      const texts = parts.map((p) => (typeof p === 'string' ? p : textOf(p)));
      edits.push({ ...span(node), text: template.replace(/\$(\d+)/g, (_, i) => texts[Number(i)] ?? '') });
    }
    break;
  }
  case 'drop-send': {
    const [selector, inFunction] = params;
    const statement = (n, above) =>
      n.kind === 'ObjCMessageExpr' && n.selector === selector &&
      ['CompoundStmt', 'ExprWithCleanups'].includes(above.at(-1)?.kind) &&
      (!inFunction || above.some((a) => /FunctionDecl|CXXMethodDecl/.test(a.kind) && a.name === inFunction));
    for (const [node] of all(statement)) {
      const s = span(node);
      const semicolon = /^\s*;/.exec(text.slice(s.end));
      edits.push({ begin: s.begin, end: s.end + (semicolon ? semicolon[0].length : 0), text: '' });
    }
    break;
  }
  case 'wrap-init': {
    const [type, wrapper] = params;
    for (const [node] of all((n) => n.kind === 'VarDecl' && typeName(n) === type && n.init)) {
      const init = node.inner?.[0];
      if (init) edits.push({ ...span(init), text: `${wrapper}(${textOf(init)})` });
    }
    break;
  }
  case 'insert-after-decl': {
    const [type, insert] = params;
    const declares = (n) => n.kind === 'DeclStmt' && (n.inner ?? []).some((d) => d.kind === 'VarDecl' && typeName(d) === type);
    for (const [node] of all(declares)) {
      const { end } = span(node);
      edits.push({ begin: end, end, text: ` ${insert}` });
    }
    break;
  }
  case 'rename-method': {
    const [selector, renamed] = params;
    const from = selector.split(':');
    const to = renamed.split(':');
    if (from.length !== to.length) broken('the new selector has another number of parts');
    for (const [node] of all((n) => n.kind === 'ObjCMethodDecl' && n.name === selector && !n.isImplicit)) {
      const s = span(node);
      let at = s.begin;
      from.forEach((part, i) => {
        if (part === '') return;
        const found = new RegExp(`\\b${part}\\s*${from.length > 1 ? ':' : ''}`).exec(text.slice(at, s.end));
        if (!found) return;
        if (to[i] !== part) edits.push({ begin: at + found.index, end: at + found.index + part.length, text: to[i] });
        at += found.index + part.length;
      });
    }
    break;
  }
  case 'drop-diagnostic-pragmas':
    for (const m of text.matchAll(/^[ \t]*#[ \t]*pragma[ \t]+clang[ \t]+diagnostic\b.*\n/gm))
      edits.push({ begin: m.index, end: m.index + m[0].length, text: '' });
    break;
  case 'enum-value': {
    const [name, value] = params;
    for (const [node] of all((n) => n.kind === 'EnumConstantDecl' && n.name === name)) {
      const s = span(node);
      const written = text.slice(s.begin, s.end);
      const equals = written.lastIndexOf('=');
      if (equals < 0) edits.push({ begin: s.end, end: s.end, text: ` = ${value}` });
      else edits.push({ begin: s.begin + equals, end: s.end, text: `= ${value}` });
    }
    break;
  }
  case 'param-type': {
    const [selector, index, written] = params;
    for (const [node] of all((n) => n.kind === 'ObjCMethodDecl' && n.name === selector && !n.isImplicit)) {
      const param = (node.inner ?? []).filter((p) => p.kind === 'ParmVarDecl')[Number(index) - 1];
      if (!param) continue;
      // The type is what stands in the parentheses before the parameter's name.
      const close = text.lastIndexOf(')', param.loc.offset);
      let depth = 0;
      let open = close;
      for (; open >= 0; open--) {
        if (text[open] === ')') depth++;
        else if (text[open] === '(' && --depth === 0) break;
      }
      if (open >= 0) edits.push({ begin: open + 1, end: close, text: written });
    }
    break;
  }
  case 'property-attribute': {
    const [name, from, to] = params;
    for (const [node] of all((n) => n.kind === 'ObjCPropertyDecl' && n.name === name)) {
      const s = span(node);
      const written = text.slice(s.begin, s.end);
      const list = /@property\s*\(([^)]*)\)/.exec(written);
      const word = list && new RegExp(`\\b${from}\\b`).exec(list[1]);
      if (word) {
        const at = s.begin + list.index + list[0].indexOf('(') + 1 + word.index;
        edits.push({ begin: at, end: at + from.length, text: to });
      }
    }
    break;
  }
  default:
    console.error(`plant: no fault called ${fault}`);
    process.exit(2);
}

// The same place can be reached twice (a declaration the filter shows twice).
const unique = [...new Map(edits.map((e) => [`${e.begin}:${e.end}`, e])).values()].sort((a, b) => b.begin - a.begin);
if (unique.length === 0) broken('nothing to change');
let planted = text;
for (const e of unique) planted = planted.slice(0, e.begin) + e.text + planted.slice(e.end);
if (planted === text) broken('the change leaves the text as it was');
writeFileSync(resolve(options.out), planted, 'latin1');
console.log(`planted ${[fault, ...params].join(' ')}: ${unique.length} place${unique.length === 1 ? '' : 's'} in ${options.out}`);
