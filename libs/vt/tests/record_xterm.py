#!/usr/bin/env python3
"""Prints real xterm's screen for corpus scripts, as the lines a case gives.

For each "*.esc" file named, the script's bytes are played in a real xterm
(under its own X server through xvfb-run) at the header's size; xterm then
prints its screen (the media-copy sequence, to a printer command that writes a
file) and reports its cursor. The result is printed as "#> <row>" lines and a
"#@ <row> <column>" line (0-based), ready to paste into the case where no
headless peer shows what xterm shows. Needs xterm and xvfb-run.

    record_xterm.py corpus/alt_1049_again.esc ...
"""
import os, subprocess, sys, tempfile

# Plays the bytes with the terminal raw (a line feed stays a line feed), asks
# for the cursor, then prints the screen.
PLAY = r'''
stty raw -echo
cat "$1"
printf '\033[6n'
( dd bs=1 count=16 2>/dev/null </dev/tty >"$2/cursor" & sleep 0.5; kill $! 2>/dev/null )
printf '\033[i'
sleep 0.3
'''

ESCAPES = {'e': b'\x1b', 'r': b'\r', 'n': b'\n', 't': b'\t', 'b': b'\b', 'a': b'\x07', '\\': b'\\'}


def decode(body):
    out, i = bytearray(), 0
    while i < len(body):
        c = body[i]
        if c == '\n':
            i += 1
            continue
        if c != '\\' or i + 1 >= len(body):
            out += c.encode()
            i += 1
            continue
        e = body[i + 1]
        if e == 'x':
            out.append(int(body[i + 2:i + 4], 16))
            i += 4
        else:
            out += ESCAPES.get(e, ('\\' + e).encode())
            i += 2
    return bytes(out)


def load(path):
    with open(path, encoding='utf-8') as f:
        header, *lines = f.read().split('\n')
    cols, rows = (int(v) for v in header.split()[1:3])
    body = ''.join(l + '\n' for l in lines if not l.startswith(('#>', '#@')))
    return cols, rows, decode(body)


def xterm_screen(cols, rows, data):
    with tempfile.TemporaryDirectory() as work:
        with open(os.path.join(work, 'in'), 'wb') as f:
            f.write(data)
        screen = os.path.join(work, 'screen')
        subprocess.run(['xvfb-run', '-a', 'xterm', '-geometry', f'{cols}x{rows}',
                        '-xrm', f'XTerm*printerCommand: cat > {screen}',
                        '-xrm', 'XTerm*printAttributes: 0',
                        '-e', 'sh', '-c', PLAY, 'play', os.path.join(work, 'in'), work],
                       stderr=subprocess.DEVNULL, timeout=30, check=True)
        with open(screen, encoding='utf-8') as f:
            shown = f.read().split('\n')[:rows]
        with open(os.path.join(work, 'cursor')) as f:
            answer = f.read()  # ESC [ row ; col R
        row, col = (int(v) - 1 for v in answer[2:answer.index('R')].split(';'))
        return shown, row, col


for path in sys.argv[1:]:
    shown, row, col = xterm_screen(*load(path))
    print(f'# {path}')
    for line in shown:
        print(f'#> {line}'.rstrip())
    print(f'#@ {row} {col}')
