// Feeds each file to an @xterm/headless terminal and prints its final screen
// as JSON, for the differential tests of the terminal core.
// Usage: node xterm_screen.cjs <list-file>, where each line of the list is
// "<columns> <rows> <path>". Prints one JSON array, one entry per file.
'use strict';
const fs = require('fs');
const { Terminal } = require('@xterm/headless');

function colour(cell, fg) {
  if (fg ? cell.isFgDefault() : cell.isBgDefault()) return { kind: 'default' };
  const v = fg ? cell.getFgColor() : cell.getBgColor();
  if (fg ? cell.isFgPalette() : cell.isBgPalette()) return { kind: 'indexed', value: v };
  return { kind: 'rgb', value: v };
}

function dump(term) {
  const buf = term.buffer.active;
  const rows = [];
  for (let y = 0; y < term.rows; y++) {
    const line = buf.getLine(buf.baseY + y);
    const cells = [];
    for (let x = 0; x < term.cols; x++) {
      const c = line.getCell(x);
      cells.push({
        text: c.getChars(),
        width: c.getWidth(),
        fg: colour(c, true),
        bg: colour(c, false),
        bold: !!c.isBold(), dim: !!c.isDim(), italic: !!c.isItalic(),
        underline: !!c.isUnderline(), blink: !!c.isBlink(), inverse: !!c.isInverse(),
        hidden: !!c.isInvisible(), strike: !!c.isStrikethrough(), overline: !!c.isOverline(),
      });
    }
    rows.push({ wrapped: y + 1 < term.rows ? !!buf.getLine(buf.baseY + y + 1).isWrapped : false, cells });
  }
  return { cursor: [buf.cursorX, buf.cursorY], alt: buf.type === 'alternate', rows };
}

async function run(cols, rows, path) {
  const term = new Terminal({ cols, rows, scrollback: 1000, allowProposedApi: true });
  const data = fs.readFileSync(path);
  await new Promise((resolve) => term.write(data, resolve));
  return dump(term);
}

(async () => {
  const list = fs.readFileSync(process.argv[2], 'utf8').split('\n').filter(Boolean);
  const out = [];
  for (const line of list) {
    const [cols, rows, path] = line.split(' ');
    out.push(await run(Number(cols), Number(rows), path));
  }
  process.stdout.write(JSON.stringify(out));
})();
