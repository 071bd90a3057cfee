// Builds the app's own pages into one folder under the fixed file names the
// app serves them by: for each page its shell, script and style sheet, plus
// the terminal font; and, in the folder "sealed" beside them, the three
// sealed page shells the local page server serves.
//
//   node build.mjs OUTDIR [DEPFILE]   writes the page files into OUTDIR and,
//                                     when asked, a depfile naming every source
//                                     they were made from, so the build system
//                                     rebuilds them when one changes
//   node build.mjs --list             prints the file names it writes
//
// A page whose entry script is not there yet is left out, so a page can be
// added by adding its folder and its line below.
import * as esbuild from 'esbuild';
import { createHash } from 'node:crypto';
import { existsSync, mkdirSync, readFileSync, renameSync, writeFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));

// The shells name their script and style sheet by these exact names.
const pages = [
  {
    shell: 'index.html', title: 'Ombrel', appBar: true,
    script: { entry: 'screens/main.jsx', out: 'index-zvdcq0s9.js' },
    style: { entry: 'screens/index.css', out: 'index-zq5661a6.css' },
  },
  {
    shell: 'term.html', title: 'Ombrel terminal', appBar: false,
    script: { entry: 'term/main.jsx', out: 'term-f085cg36.js' },
    style: { entry: 'term/index.css', out: 'term-tmg62a2n.css' },
  },
];

// The terminal font under the name the terminal style sheet refers to; a free
// monospaced face from Debian stands in for it.
const font = {
  out: 'GohuFontuni14NerdFontMono-Regular-aa69na5a.ttf',
  source: '/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf',
};
// The icons prompts, file listers and editor plugins print (Powerline, Font
// Awesome, Devicons, Octicons, Material and the rest, in the private use
// areas): an icons-only face the terminal style sheet adds to the same
// family for those ranges only.
const icons = {
  out: 'PureNerdFont-icons.woff2',
  source: join(here, '../../../node_modules/@azurity/pure-nerd-font/PureNerdFont.woff2'),
};

// The sealed shells: one inline script each, allowed by its own hash.
const sealed = [
  { out: 'sealed-frame.html', entry: 'sealed/frame.js', title: 'Piece', media: 'data: blob:' },
  { out: 'sealed-board.html', entry: 'sealed/board.js', title: 'Whiteboard', media: "'none'" },
  { out: 'sealed-site.html', entry: 'sealed/site.js', title: 'Page', media: 'data:' },
];

const present = pages.filter((p) => existsSync(join(here, p.script.entry)));

function outputs() {
  return [
    ...present.flatMap((p) => [p.shell, p.script.out, p.style.out]), font.out, icons.out,
    ...sealed.map((s) => `sealed/${s.out}`),
  ];
}

// The shell's policy names its script by hash, so the script must be the
// exact text between the script tags.
function sealedShell(page, script) {
  if (/<\/script|<!--/i.test(script)) throw new Error(`${page.entry}: its script cannot be inlined`);
  const hash = createHash('sha256').update(script, 'utf8').digest('base64');
  const policy = [
    "default-src 'none'",
    `script-src 'sha256-${hash}' 'unsafe-eval'`,
    "style-src 'unsafe-inline'",
    'img-src data: blob:',
    `media-src ${page.media}`,
    'font-src data:',
    ...['connect-src', 'frame-src', 'child-src', 'worker-src', 'manifest-src', 'form-action', 'base-uri', 'object-src']
      .map((d) => `${d} 'none'`),
  ].join('; ');
  // Nothing follows the script: the body holds it alone.
  return `<!doctype html>
<html>
<head>
<meta charset="utf-8">
<meta http-equiv="Content-Security-Policy" content="${policy}">
<meta name="referrer" content="no-referrer">
<title>${page.title}</title>
</head>
<body><script>${script}</script></body></html>`;
}

function shell(page) {
  const bar = page.appBar ? ' data-app-bar="ready"' : '';
  return `<!doctype html>
<html lang="en"${bar}>
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>${page.title}</title>
<link rel="stylesheet" crossorigin href="./${page.style.out}">
<script type="module" crossorigin src="./${page.script.out}"></script>
</head>
<body><div id="root"></div></body>
</html>
`;
}

// Each file is written whole: a temporary name beside it, then a rename.
function writeWhole(path, bytes) {
  const temp = `${path}.${process.pid}.tmp`;
  writeFileSync(temp, bytes);
  renameSync(temp, path);
}

const common = {
  absWorkingDir: here,
  bundle: true,
  write: false,
  metafile: true,
  minify: true,
  charset: 'utf8',
  legalComments: 'none',
  logLevel: 'warning',
};

async function build(outdir, depfile) {
  mkdirSync(outdir, { recursive: true });
  const inputs = new Set([join(here, 'build.mjs'), font.source, icons.source]);
  const keep = (result) => {
    for (const f of result.outputFiles) writeWhole(f.path, f.contents);
    for (const input of Object.keys(result.metafile.inputs)) inputs.add(resolve(here, input));
  };
  for (const page of present) {
    keep(await esbuild.build({
      ...common,
      entryPoints: [page.script.entry],
      outfile: join(outdir, page.script.out),
      format: 'esm',
      target: 'es2022',
      jsx: 'automatic',
      jsxImportSource: 'preact',
    }));
    keep(await esbuild.build({
      ...common,
      entryPoints: [page.style.entry],
      outfile: join(outdir, page.style.out),
      // The terminal fonts are page files of their own, not inlined.
      external: ['*.ttf', '*.woff2'],
    }));
    writeWhole(join(outdir, page.shell), shell(page));
  }
  writeWhole(join(outdir, font.out), readFileSync(font.source));
  writeWhole(join(outdir, icons.out), readFileSync(icons.source));
  mkdirSync(join(outdir, 'sealed'), { recursive: true });
  for (const page of sealed) {
    const result = await esbuild.build({
      ...common,
      entryPoints: [page.entry],
      outfile: join(outdir, 'sealed', `${page.out}.js`),
      format: 'iife',
      target: 'es2020',
    });
    for (const input of Object.keys(result.metafile.inputs)) inputs.add(resolve(here, input));
    const script = new TextDecoder().decode(result.outputFiles[0].contents).trimEnd();
    writeWhole(join(outdir, 'sealed', page.out), sealedShell(page, script));
  }
  if (!depfile) return;
  const escape = (p) => p.replace(/([ #$\\])/g, '\\$1');
  const targets = outputs().map((name) => escape(join(outdir, name))).join(' ');
  writeWhole(depfile, `${targets}: ${[...inputs].sort().map(escape).join(' ')}\n`);
}

const [arg, depfile] = process.argv.slice(2);
if (arg === '--list') {
  process.stdout.write(outputs().join('\n') + '\n');
} else if (arg) {
  await build(resolve(arg), depfile && resolve(depfile));
} else {
  process.stderr.write('usage: node build.mjs OUTDIR [DEPFILE] | --list\n');
  process.exit(2);
}
