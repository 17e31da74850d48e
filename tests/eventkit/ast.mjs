// clang's AST of one file, as JSON, for the checks that read what the macOS
// sources do rather than how their text looks (sdk_compare.mjs, plant.mjs).
import { spawn } from 'node:child_process';

// The top-level declarations whose qualified names hold `filter` (clang's
// -ast-dump-filter), each a tree of { kind, name, range, inner, ... }; a
// promise. `args` is a compiler followed by its arguments, without the input.
export function dumpAst({ directory, args }, file, filter, extra = []) {
  const [compiler, ...rest] = args;
  return new Promise((done, failed) => {
    const child = spawn(
      compiler,
      [...rest, '-Wno-unused-command-line-argument', ...extra, '-fsyntax-only', '-Xclang', '-ast-dump=json', '-Xclang', `-ast-dump-filter=${filter}`, file],
      { cwd: directory, stdio: ['ignore', 'pipe', 'pipe'] },
    );
    const out = [];
    let err = '';
    child.stdout.on('data', (d) => out.push(d));
    child.stderr.on('data', (d) => (err += d));
    child.on('close', (status) => {
      if (status !== 0) {
        const error = new Error(`clang could not read ${file}`);
        error.output = err;
        failed(error);
        return;
      }
      const nodes = [];
      let chunk = [];
      for (const line of Buffer.concat(out).toString('utf8').split('\n')) {
        chunk.push(line);
        if (line === '}') {
          nodes.push(JSON.parse(chunk.join('\n')));
          chunk = [];
        }
      }
      done(nodes);
    });
  });
}

export function* walk(node, parent = null) {
  yield [node, parent];
  for (const child of node.inner ?? []) yield* walk(child, node);
}

// Where a node's text starts and ends in its file, as byte offsets (a macro
// use counts where it is written).
export function span(node) {
  const at = (l) => l?.expansionLoc ?? l;
  const begin = at(node.range?.begin);
  const end = at(node.range?.end);
  if (begin?.offset === undefined || end?.offset === undefined) return null;
  return { begin: begin.offset, end: end.offset + (end.tokLen ?? 0) };
}
