#!/usr/bin/env python3
"""Records real program output for the differential corpus.

Each program runs in a pseudo-terminal of a fixed size with TERM=xterm-256color;
everything it writes is saved as corpus/<name>.raw with its size in
corpus/<name>.raw.size. Interactive programs get their keystrokes with pauses,
and are stopped (not quit) so the recording ends on the screen they showed.
Run it again to refresh the recordings; the tests only read the files.
"""
import os, pty, select, signal, struct, fcntl, termios, time, sys

HERE = os.path.dirname(os.path.abspath(__file__))
CORPUS = os.path.join(HERE, 'corpus')


def record(name, argv, keys=(), cols=80, rows=24, peers='xterm vterm', settle=1.0, cwd=None):
    pid, fd = pty.fork()
    if pid == 0:
        if cwd:
            os.chdir(cwd)
        env = dict(os.environ, TERM='xterm-256color', LANG='C.UTF-8', LC_ALL='C.UTF-8',
                   COLUMNS=str(cols), LINES=str(rows), HOME='/nonexistent')
        os.execvpe(argv[0], argv, env)
    fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack('HHHH', rows, cols, 0, 0))
    out = bytearray()

    def drain(seconds):
        end = time.time() + seconds
        while True:
            left = end - time.time()
            if left <= 0:
                return True
            r, _, _ = select.select([fd], [], [], left)
            if not r:
                continue
            try:
                data = os.read(fd, 65536)
            except OSError:
                return False
            if not data:
                return False
            out.extend(data)
            # Programs that ask what the terminal is get a VT220-class answer.
            if b'\x1b[0c' in data or b'\x1b[c' in data:
                os.write(fd, b'\x1b[?62;22c')

    alive = drain(settle)
    for k in keys:
        if not alive:
            break
        os.write(fd, k.encode() if isinstance(k, str) else k)
        alive = drain(settle)
    try:
        os.kill(pid, signal.SIGKILL)
    except ProcessLookupError:
        pass
    os.waitpid(pid, 0)
    with open(os.path.join(CORPUS, name + '.raw'), 'wb') as f:
        f.write(out)
    with open(os.path.join(CORPUS, name + '.raw.size'), 'w') as f:
        f.write(f'# {cols} {rows} {peers}\n')
    print(name, len(out), 'bytes')


def main():
    record('ls_color', ['ls', '--color=always', '-l', '--time-style=+', '/usr/share/doc/bash'])
    record('top_batch', ['top', '-b', '-n', '1', '-w', '80'])
    sample = os.path.join(HERE, 'corpus', 'sgr_colours.esc')
    record('vim_session', ['vim', '-u', 'NONE', '-N', '-i', 'NONE', '+set nu', '+syntax on', sample],
           keys=['G', 'o', 'added line one\r', 'and two\x1b', 'gg', '/quick\r', 'dd'])
    # vttest: menu 1 (cursor movements), then the first screens of menu 2 (screen features).
    for n in range(1, 4):
        record(f'vttest_cursor_{n}', ['vttest'], keys=['1\r'] + ['\r'] * (n - 1), peers='xterm')
    record('vttest_screen_1', ['vttest'], keys=['2\r'], peers='xterm')


if __name__ == '__main__':
    main()
