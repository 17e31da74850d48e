// The macOS build as CMake configures it (darwin-toolchain.cmake), read from
// its compile_commands.json and CMake's file API, so that check.sh compiles
// each file with the flags a Mac would use and notices when they drift.
//
//   node apple_build.mjs assert  --build DIR
//       what the macOS build must hold: ARC for the adapter, manual reference
//       counting for the link engine, both architectures, macOS 12.0, C++20,
//       the three frameworks, the embedded Info.plist and the signature
//       under the helper's identifier;
//   node apple_build.mjs compile --build DIR [--only REGEX] [--source COPY --as FILE]
//                                [--decls DIR] [--each-arch | --arch ARCH] [--jobs N] -- FLAGS...
//       compiles every file the build compiles (or those matching REGEX) with
//       its own command, output and dependency flags taken out and FLAGS
//       added; --source compiles COPY with FILE's command; --decls puts DIR in
//       place of our declarations (include/); --each-arch runs each
//       architecture on its own, --arch only ARCH. Prints each failure;
//       exits 1 on any.
import { spawn } from 'node:child_process';
import { existsSync, readFileSync, readdirSync } from 'node:fs';
import { cpus } from 'node:os';
import { basename, dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
export const adapter = resolve(here, '../../calendar/eventkit/eventkit_store.mm');
export const linkEngine = resolve(here, '../../events/link_foundation.mm');
const declarations = join(here, 'include');

// A shell command line as the Ninja generator writes it: words split at
// blanks, with single and double quotes and backslashes.
function words(line) {
  const out = [];
  let word = null;
  for (let i = 0; i < line.length; i++) {
    const c = line[i];
    if (c === ' ' || c === '\t') {
      if (word !== null) out.push(word);
      word = null;
    } else if (c === "'") {
      const end = line.indexOf("'", i + 1);
      word = (word ?? '') + line.slice(i + 1, end);
      i = end;
    } else if (c === '"') {
      word ??= '';
      for (i++; i < line.length && line[i] !== '"'; i++) word += line[i] === '\\' ? line[++i] : line[i];
    } else if (c === '\\') {
      word = (word ?? '') + line[++i];
    } else {
      word = (word ?? '') + c;
    }
  }
  if (word !== null) out.push(word);
  return out;
}

export function commands(build) {
  const file = join(build, 'compile_commands.json');
  if (!existsSync(file)) throw new Error(`no ${file}: configure the macOS build first`);
  return JSON.parse(readFileSync(file, 'utf8')).map((entry) => ({
    file: resolve(entry.directory, entry.file),
    directory: entry.directory,
    args: entry.arguments ?? words(entry.command),
  }));
}

// The compiler and its flags for one file: no output, no dependency file, no
// input. With `arch`, only that architecture; with `decls`, DIR for include/.
export function flagsOf(build, file, { arch, decls } = {}) {
  const entry = commands(build).find((c) => c.file === resolve(file));
  if (!entry) throw new Error(`the macOS build compiles no ${file}`);
  if (arch && !archsOf(entry.args).includes(arch)) throw new Error(`the macOS build compiles ${file} for no ${arch}`);
  const out = [];
  const a = entry.args;
  for (let i = 0; i < a.length; i++) {
    if (['-o', '-MF', '-MT', '-MQ'].includes(a[i])) i++;
    else if (['-c', '-MD', '-MMD'].includes(a[i]) || resolve(entry.directory, a[i]) === entry.file) continue;
    else if (a[i] === '-arch' && arch) {
      if (a[i + 1] === arch) out.push(a[i], a[i + 1]);
      i++;
    } else if (a[i] === '-I' && decls && resolve(a[i + 1]) === declarations) {
      out.push('-I', resolve(decls));
      i++;
    } else out.push(a[i]);
  }
  return { directory: entry.directory, args: out, archs: archsOf(entry.args) };
}

function archsOf(args) {
  return args.flatMap((a, i) => (args[i - 1] === '-arch' ? [a] : []));
}

// The last of several flags that switch one thing on and off decides.
function lastOf(args, on, off) {
  let state = null;
  for (const a of args) {
    if (a === on) state = true;
    else if (a === off) state = false;
  }
  return state;
}

function assertBuild(build, { deploymentTarget = '12.0', identifier = 'org.calpeek.calpeek' } = {}) {
  const problems = [];
  const all = commands(build);
  const entry = (file) => all.find((c) => c.file === file);
  for (const [file, arc] of [[adapter, true], [linkEngine, false]]) {
    const c = entry(file);
    if (!c) {
      problems.push(`${basename(file)} is not compiled`);
      continue;
    }
    const name = basename(file);
    if ((lastOf(c.args, '-fobjc-arc', '-fno-objc-arc') === true) !== arc)
      problems.push(`${name} is compiled ${arc ? 'without' : 'with'} ARC`);
    const archs = archsOf(c.args);
    for (const arch of ['arm64', 'x86_64'])
      if (!archs.includes(arch)) problems.push(`${name} is not compiled for ${arch} (-arch: ${archs.join(' ') || 'none'})`);
    const min = c.args.filter((a) => a.startsWith('-mmacosx-version-min=')).at(-1);
    if (min !== `-mmacosx-version-min=${deploymentTarget}`)
      problems.push(`${name} is compiled for ${min ?? 'no macOS version'}, not ${deploymentTarget}`);
    const std = c.args.filter((a) => a.startsWith('-std=')).at(-1);
    if (std !== '-std=c++20' && std !== '-std=gnu++20') problems.push(`${name} is compiled as ${std ?? 'no standard'}, not C++20`);
  }

  // The link line from CMake's file API (query written before configuring).
  const reply = join(build, '.cmake/api/v1/reply');
  const target = existsSync(reply) && readdirSync(reply).find((f) => /^target-calpeek-/.test(f));
  if (!target) {
    problems.push('CMake wrote no file-API description of the calpeek target');
  } else {
    const link = JSON.parse(readFileSync(join(reply, target), 'utf8')).link ?? {};
    const fragments = (link.commandFragments ?? []).map((f) => f.fragment).join(' ').replace(/-Xlinker |-Wl,/g, '');
    for (const framework of ['EventKit', 'Foundation', 'CoreGraphics'])
      if (!new RegExp(`-framework ${framework}\\b`).test(fragments)) problems.push(`calpeek is not linked with -framework ${framework}`);
    const section = /-sectcreate[ ,]__TEXT[ ,]__info_plist[ ,](\S+)/.exec(fragments);
    if (!section) problems.push('calpeek carries no __TEXT,__info_plist section');
    else problems.push(...infoPlistProblems(resolve(build, section[1]), deploymentTarget, identifier));
  }
  const ninja = join(build, 'build.ninja');
  const signing = existsSync(ninja) && /codesign --force --sign - --identifier (\S+) \S*calpeek\b/.exec(readFileSync(ninja, 'utf8'));
  if (!signing) problems.push('calpeek is not signed after it is linked');
  else if (signing[1] !== identifier) problems.push(`calpeek is signed as ${signing[1]}, not ${identifier}`);
  return problems;
}

// The embedded Info.plist: the oldest macOS it states is the one the code is
// built for, and it names the helper as the host asked.
function infoPlistProblems(path, deploymentTarget, identifier) {
  if (!existsSync(path)) return [`the embedded Info.plist ${path} is not there`];
  const text = readFileSync(path, 'utf8');
  const value = (key) => new RegExp(`<key>${key}</key>\\s*<string>([^<]*)</string>`).exec(text)?.[1];
  const problems = [];
  if (value('LSMinimumSystemVersion') !== deploymentTarget)
    problems.push(`Info.plist states LSMinimumSystemVersion ${value('LSMinimumSystemVersion')}, the code is built for ${deploymentTarget}`);
  if (value('CFBundleIdentifier') !== identifier)
    problems.push(`Info.plist names the helper ${value('CFBundleIdentifier')}, not ${identifier}`);
  for (const key of ['NSCalendarsUsageDescription', 'NSCalendarsFullAccessUsageDescription'])
    if (!value(key)) problems.push(`Info.plist has no ${key}`);
  return problems;
}

function run(command, args, cwd) {
  return new Promise((done) => {
    const child = spawn(command, args, { cwd, stdio: ['ignore', 'pipe', 'pipe'] });
    let output = '';
    child.stdout.on('data', (d) => (output += d));
    child.stderr.on('data', (d) => (output += d));
    child.on('close', (status) => done({ status, output }));
  });
}

async function compile(options, extra) {
  let jobs = [];
  if (options.source) {
    jobs.push({ source: resolve(options.source), as: options.as ?? resolve(options.source) });
  } else {
    const only = options.only ? new RegExp(options.only) : null;
    jobs = commands(options.build)
      .filter((c) => !only || only.test(c.file))
      .map((c) => ({ source: c.file, as: c.file }));
  }
  if (jobs.length === 0) throw new Error('no file to compile');
  const runs = [];
  for (const job of jobs) {
    const whole = flagsOf(options.build, job.as, { decls: options.decls });
    const archs = options.arch ? [options.arch] : options.eachArch ? whole.archs : [null];
    for (const arch of archs) {
      const { directory, args } = arch ? flagsOf(options.build, job.as, { arch, decls: options.decls }) : whole;
      runs.push({ label: `${job.source}${arch ? ` (${arch})` : ''}`, directory, args: [...args.slice(1), ...extra, job.source], compiler: args[0] });
    }
  }
  let failed = 0;
  const pending = [...runs];
  const worker = async () => {
    for (let r; (r = pending.shift()); ) {
      const { status, output } = await run(r.compiler, r.args, r.directory);
      if (status !== 0) {
        failed++;
        process.stdout.write(`${r.label}:\n${output}`);
      }
    }
  };
  await Promise.all(Array.from({ length: Math.min(options.jobs, runs.length) }, worker));
  console.log(`${runs.length - failed} of ${runs.length} compiled`);
  return failed === 0;
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const [verb, ...rest] = process.argv.slice(2);
  const dash = rest.indexOf('--');
  const own = dash < 0 ? rest : rest.slice(0, dash);
  const extra = dash < 0 ? [] : rest.slice(dash + 1);
  const options = { jobs: Math.max(1, Math.min(cpus().length, 8)) };
  for (let i = 0; i < own.length; i++) {
    const name = own[i].replace(/^--/, '').replace(/-(\w)/g, (_, c) => c.toUpperCase());
    if (name === 'eachArch') options.eachArch = true;
    else options[name] = own[++i];
  }
  if (options.as) options.as = resolve(options.as);
  if (options.jobs) options.jobs = Number(options.jobs);
  if (!options.build || !['assert', 'compile'].includes(verb)) {
    console.error('usage: node apple_build.mjs assert|compile --build DIR [options] [-- FLAGS...]');
    process.exit(2);
  }
  if (verb === 'assert') {
    const problems = assertBuild(options.build, options);
    for (const p of problems) console.log(`  DRIFT ${p}`);
    if (problems.length === 0) console.log('apple build: the flags a Mac build needs are all there');
    process.exit(problems.length === 0 ? 0 : 1);
  }
  process.exit((await compile(options, extra)) ? 0 : 1);
}
