"""Times vsl-keeper-host and tmux on the same work: `cat` of a large file seen
by 1 and by 16 viewers (attached clients for tmux), beside the limit of the
machine, a plain reader of a pseudo-terminal running the same `cat` (the C
limit reader, bench/common, reading as the host reads); the time from a
keystroke to the first screen update after it, typed for both on a
pseudo-terminal into a client that passes it to the server over a Unix
socket (tmux's own client, and bench_pty_viewer for the keeper host); and the resident
memory of one kept session's host beside one tmux pane's server, each with
the same shell, at its first prompt and after 10,000 lines of history. With BENCH_RESULTS set, the figures also go to
keeper_host.jsonl in that folder, for the closing table."""
import json, os, pty, select, shutil, socket, statistics, struct, subprocess, sys, tempfile, threading, time

HOST = sys.argv[1]
BIN = os.path.dirname(os.path.abspath(HOST))
MB = int(os.environ.get("KEEPER_BENCH_MB", "100"))
KEYS = 200
ROUNDS = int(os.environ.get("KEEPER_BENCH_ROUNDS", "3"))
# The parts to run, of cat, echo and memory (all by default).
PARTS = os.environ.get("KEEPER_BENCH_PARTS", "cat,echo,memory").split(",")


def frame(kind, payload):
    return struct.pack("<I", len(payload) + 1) + bytes([kind]) + payload


def jframe(obj):
    return frame(1, json.dumps(obj, separators=(",", ":")).encode())


def read_exact(s, n):
    buf = bytearray()
    while len(buf) < n:
        chunk = s.recv(n - len(buf))
        if not chunk:
            raise EOFError
        buf += chunk
    return bytes(buf)


def read_frame(s):
    n = struct.unpack("<I", read_exact(s, 4))[0]
    body = read_exact(s, n)
    return body[0], body[1:]


def start_host(folder, sid, command, host=None, scrollback=None):
    p = subprocess.Popen([host or HOST, folder, str(sid)], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    config = {"cols": 80, "rows": 24, "command": command}
    if scrollback:
        config["scrollback"] = scrollback
    p.stdin.write(json.dumps(config).encode())
    p.stdin.close()
    line = p.stdout.readline().decode()
    if not line.startswith("ready "):
        sys.exit("host did not start: " + line)
    return p, os.path.join(folder, f"{sid}.sock")


def viewer(path, role="viewer"):
    s = socket.socket(socket.AF_UNIX)
    s.connect(path)
    s.sendall(jframe({"t": "hello", "proto": 1, "role": role, "client": "bench"}))
    kind, payload = read_frame(s)
    assert kind == 1 and json.loads(payload)["t"] == "hello"
    return s


def drain_until_exit(s, done):
    """Reads and acknowledges frames until the session's exit message."""
    try:
        while True:
            kind, payload = read_frame(s)
            if kind == 2:
                s.sendall(jframe({"t": "ack", "seq": struct.unpack_from("<I", payload, 24)[0]}))
            elif kind == 1 and json.loads(payload).get("t") == "exit":
                break
    except (EOFError, OSError):
        pass
    done.append(time.monotonic())


def keeper_cat(folder, big, viewers):
    # The shell waits for a go from the typist, so every viewer sees all output.
    p, path = start_host(folder, 100 + viewers, ["/bin/sh", "-c", f"read go; cat {big}"])
    socks = [viewer(path) for _ in range(viewers)]
    done = []
    threads = [threading.Thread(target=drain_until_exit, args=(s, done)) for s in socks]
    for t in threads:
        t.start()
    start = time.monotonic()
    socks[0].sendall(frame(3, b"go\r"))
    for t in threads:
        t.join()
    p.wait()
    return max(done) - start


def pty_reader_cat(big):
    """`cat` on an 80 x 24 pseudo-terminal, its output read and discarded by the C limit reader."""
    out = subprocess.run([os.path.join(BIN, "bench_pty_reader_cat"), big, "80", "24"], capture_output=True,
                         text=True, check=True)
    return float(out.stdout)


def kb(pid, file, key):
    with open(f"/proc/{pid}/{file}") as f:
        for line in f:
            if line.startswith(key):
                return int(line.split()[1])
    return 0


def memory_kb(pid):
    """Resident and proportional set size; the second shares libraries out fairly."""
    return kb(pid, "status", "VmRSS:"), kb(pid, "smaps_rollup", "Pss:")


SHELL = ["/bin/bash", "--noprofile", "--norc", "-i"]


HISTORY = 10_000  # the keeper host's own history limit
LONG_HISTORY = 100_000  # kept by both when asked to
SESSIONS = 5  # for the cost of each further session


def history_command(lines):
    return f'for i in $(seq {lines}); do echo "$i the quick brown fox jumps over the lazy dog"; done'


def keeper_memory(folder, lines=0, keep=HISTORY):
    """The host's resident memory with one viewer, once the shell's prompt is
    drawn, after the shell printed `lines` lines when asked to, keeping
    `keep` lines of history."""
    p, path = start_host(folder, 300, SHELL, scrollback=keep)
    s = viewer(path)

    def until_quiet(quiet):
        s.settimeout(quiet)
        try:
            while True:
                kind, payload = read_frame(s)
                if kind == 2:
                    s.sendall(jframe({"t": "ack", "seq": struct.unpack_from("<I", payload, 24)[0]}))
        except (TimeoutError, socket.timeout):
            pass

    until_quiet(0.5)
    if lines:
        s.sendall(frame(3, history_command(lines).encode() + b"\r"))
        until_quiet(1.5 + lines / 20_000)
    time.sleep(1)
    got = memory_kb(p.pid)
    s.sendall(jframe({"t": "close"}))
    p.wait()
    return got


def tmux_memory(work, lines=0, keep=HISTORY):
    """The tmux server's resident memory with one pane and one attached client,
    keeping as much history as the keeper host, after `lines` lines."""
    sock = f"bench-mem-{os.getpid()}"
    conf = os.path.join(work, "tmux.conf")
    with open(conf, "w") as f:
        f.write(f"set -g history-limit {keep}\n")
    subprocess.run(["tmux", "-L", sock, "-f", conf, "new-session", "-d", "-x", "80", "-y", "24",
                    " ".join(SHELL)], check=True)
    pid, fd = pty.fork()
    if pid == 0:
        os.environ["TERM"] = "xterm-256color"
        os.execvp("tmux", ["tmux", "-L", sock, "attach"])
    t = threading.Thread(target=drain_pty, args=(fd,))
    t.start()
    time.sleep(1.5)
    if lines:
        subprocess.run(["tmux", "-L", sock, "send-keys", history_command(lines), "Enter"], check=True)
        time.sleep(3 + lines / 20_000)
    server = int(subprocess.run(["tmux", "-L", sock, "display-message", "-p", "#{pid}"], capture_output=True,
                                text=True, check=True).stdout)
    got = memory_kb(server)
    subprocess.run(["tmux", "-L", sock, "kill-server"])
    os.waitpid(pid, 0)
    t.join()
    return got


def pss_kb(pids):
    return sum(kb(p, "smaps_rollup", "Pss:") for p in pids)


def private_kb(pid):
    """The private (dirty and clean) memory of a process, and the part of it that is anonymous."""
    got = {}
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                k, _, v = line.partition(":")
                if k in ("Private_Clean", "Private_Dirty", "Anonymous"):
                    got[k] = int(v.split()[0])
    except OSError:
        pass
    return got.get("Private_Clean", 0) + got.get("Private_Dirty", 0), got.get("Anonymous", 0)


def keeper_sessions(folder):
    """What each further kept session adds (its host at a bash prompt, no
    viewer), with SESSIONS hosts running: the memory private to one host (the
    program's pages are shared by all), with its anonymous part, and the
    proportional set size of each host but the first."""
    hosts = [start_host(folder, 400 + i, SHELL)[0] for i in range(SESSIONS)]
    time.sleep(1.5)
    one = pss_kb([hosts[0].pid])
    all_ = pss_kb([h.pid for h in hosts])
    private = private_kb(hosts[-1].pid)
    for i, h in enumerate(hosts):
        v = viewer(os.path.join(folder, f"{400 + i}.sock"), "control")
        v.sendall(jframe({"t": "close"}))
        h.wait()
    return private, (all_ - one) / (SESSIONS - 1)


def tmux_sessions(work):
    """The same for tmux: one server, from 1 to SESSIONS sessions."""
    sock = f"bench-many-{os.getpid()}"
    subprocess.run(["tmux", "-L", sock, "-f", "/dev/null", "new-session", "-d", "-x", "80", "-y", "24",
                    " ".join(SHELL)], check=True)
    time.sleep(1)
    server = int(subprocess.run(["tmux", "-L", sock, "display-message", "-p", "#{pid}"], capture_output=True,
                                text=True, check=True).stdout)
    one = pss_kb([server])
    for _ in range(SESSIONS - 1):
        subprocess.run(["tmux", "-L", sock, "new-session", "-d", "-x", "80", "-y", "24", " ".join(SHELL)], check=True)
    time.sleep(1.5)
    all_ = pss_kb([server])
    subprocess.run(["tmux", "-L", sock, "kill-server"])
    return (all_ - one) / (SESSIONS - 1)


def drain_pty(fd):
    try:
        while os.read(fd, 1 << 16):
            pass
    except OSError:
        pass


def tmux_cat(big, viewers):
    sock = f"bench-{os.getpid()}-{viewers}"
    subprocess.run(["tmux", "-L", sock, "-f", "/dev/null", "new-session", "-d", "-x", "80", "-y", "24",
                    f"sh -c 'read go; cat {big}'"], check=True)
    readers = []
    for _ in range(viewers):
        pid, fd = pty.fork()
        if pid == 0:
            os.environ["TERM"] = "xterm-256color"
            os.execvp("tmux", ["tmux", "-L", sock, "attach"])
        t = threading.Thread(target=drain_pty, args=(fd,))
        t.start()
        readers.append((pid, t))
    time.sleep(0.5)  # let every client attach before the output starts
    start = time.monotonic()
    subprocess.run(["tmux", "-L", sock, "send-keys", "go", "Enter"], check=True)
    for pid, t in readers:
        os.waitpid(pid, 0)
        t.join()
    return time.monotonic() - start


class PtyMessages:
    """The keeper wire's messages as bench_pty_viewer writes them to its terminal."""

    def __init__(self, fd):
        self.fd, self.buf = fd, bytearray()

    def next(self, timeout):
        """(kind, payload) of the next message, or None after `timeout` seconds without one."""
        while True:
            if len(self.buf) >= 4:
                n = struct.unpack_from("<I", self.buf)[0]
                if len(self.buf) >= 4 + n:
                    kind, payload = self.buf[4], bytes(self.buf[5:4 + n])
                    del self.buf[:4 + n]
                    return kind, payload
            if not select.select([self.fd], [], [], timeout)[0]:
                return None
            self.buf += os.read(self.fd, 1 << 16)


def switches(pid):
    """Context switches of all the threads of process `pid` so far."""
    n = 0
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{task}/status") as f:
                n += sum(int(l.split()[1]) for l in f if "ctxt_switches" in l)
        except OSError:
            pass
    return n


class KeeperEcho:
    """Keys typed on a pty into bench_pty_viewer, attached to a host running cat."""

    def __init__(self, folder, sid, host):
        self.p, self.path = start_host(folder, sid, ["/bin/cat"], host)
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            viewer_program = os.path.join(BIN, "bench_pty_viewer")
            os.execv(viewer_program, [viewer_program, self.path])
        self.messages = PtyMessages(self.fd)
        while self.messages.next(0.3):  # the frames of connecting, until the screen is quiet
            pass
        self.server = self.p.pid

    def key(self):
        t0 = time.monotonic()
        os.write(self.fd, b"x")
        while True:  # the screen update that shows the echo
            got = self.messages.next(5)
            if got is None:
                sys.exit("keystroke to echo: no screen update from the keeper host")
            if got[0] == 2:
                break
        took = time.monotonic() - t0
        while self.messages.next(0.005):
            pass
        return took

    def stop(self):
        closer = viewer(self.path)
        closer.sendall(jframe({"t": "close"}))
        self.p.wait()
        os.waitpid(self.pid, 0)
        os.close(self.fd)


class TmuxEcho:
    """Keys typed on a pty into tmux's own client, attached to a server running cat."""

    def __init__(self):
        self.sock = f"bench-lat-{os.getpid()}"
        subprocess.run(["tmux", "-L", self.sock, "-f", "/dev/null", "new-session", "-d", "-x", "80", "-y", "24", "cat"],
                       check=True)
        self.server = int(subprocess.run(["tmux", "-L", self.sock, "display", "-p", "#{pid}"], check=True,
                                         capture_output=True, text=True).stdout)
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            os.environ["TERM"] = "xterm-256color"
            os.execvp("tmux", ["tmux", "-L", self.sock, "attach"])
        time.sleep(0.5)
        while select.select([self.fd], [], [], 0.2)[0]:
            os.read(self.fd, 1 << 16)

    def key(self):
        t0 = time.monotonic()
        os.write(self.fd, b"x")
        got = b""
        while b"x" not in got:
            select.select([self.fd], [], [], 5)
            got += os.read(self.fd, 1 << 16)
        took = time.monotonic() - t0
        while select.select([self.fd], [], [], 0.005)[0]:
            os.read(self.fd, 1 << 16)
        return took

    def stop(self):
        subprocess.run(["tmux", "-L", self.sock, "kill-server"])
        os.waitpid(self.pid, 0)


def echo_rounds(sides):
    """Keys to each side in turn, KEYS in all, in rounds of a few; each side's
    times and the context switches of its server's threads a key."""
    times = {name: [] for name in sides}
    switched = {name: 0 for name in sides}
    per_round = max(1, KEYS // (ROUNDS * 4))
    while len(next(iter(times.values()))) < KEYS:
        for name, side in sides.items():
            before = switches(side.server)
            for _ in range(per_round):
                times[name].append(side.key())
            switched[name] += switches(side.server) - before
    return times, {name: switched[name] / len(times[name]) for name in sides}


def record(measure, ours, peer, unit, limit=None, also=None, peer_ratio=None, limit_ratio=None):
    folder = os.environ.get("BENCH_RESULTS")
    if not folder:
        return
    row = {"measure": measure, "ours": ours, "peer": peer, "peer_name": "tmux", "unit": unit}
    if limit is not None:
        row.update(limit=limit, limit_name="pty reader")
    if also:
        row["also"] = also
    # Of rounds in turn: the median of the per-round ratios.
    if peer_ratio is not None:
        row["peer_ratio"] = peer_ratio
    if limit_ratio is not None:
        row["limit_ratio"] = limit_ratio
    with open(os.path.join(folder, "keeper_host.jsonl"), "a") as f:
        f.write(json.dumps(row) + "\n")


def p99(xs):
    xs = sorted(xs)
    return xs[min(len(xs) - 1, len(xs) * 99 // 100)]


def main():
    work = tempfile.mkdtemp(prefix="keeper-bench-")
    folder = os.path.join(work, "keeper")
    big = os.path.join(work, "big.txt")
    line = b"".join(b"%05d the quick brown fox jumps over the lazy dog 0123456789\n" % i for i in range(1000))
    with open(big, "wb") as f:
        for _ in range(MB * 1024 * 1024 // len(line) + 1):
            f.write(line)
    have_tmux = shutil.which("tmux") is not None
    try:
        for n in (1, 16) if "cat" in PARTS else ():
            # Rounds in turn: a shared machine's load comes and goes; the host
            # is judged on the median of its per-round ratios to the others.
            ks, ts, rs = [], [], []
            for _ in range(ROUNDS):
                ks.append(keeper_cat(folder, big, n))
                if have_tmux:
                    ts.append(tmux_cat(big, n))
                rs.append(pty_reader_cat(big))
            k, r = statistics.median(ks), statistics.median(rs)
            t = statistics.median(ts) if ts else None
            row = f"cat {MB} MB, {n:2d} viewer(s), median of {ROUNDS}: keeper host {k:6.2f} s ({MB / k:7.1f} MB/s)"
            if t is not None:
                row += f"   tmux {t:6.2f} s ({MB / t:7.1f} MB/s)"
            row += f"   pty reader {r:6.2f} s ({MB / r:7.1f} MB/s)"
            print(row, flush=True)
            record(f"keeper host: cat {MB} MB to {n} viewer(s), median of {ROUNDS} rounds in turn with tmux and "
                   f"the C pty reader", k, t, "s", r,
                   peer_ratio=statistics.median(a / b for a, b in zip(ks, ts)) if ts else None,
                   limit_ratio=statistics.median(a / b for a, b in zip(ks, rs)))
        # KEEPER_BENCH_AGAINST names another build of the host, typed into in
        # the same rounds (a change's before and after).
        sides = {"keeper host": KeeperEcho(folder, 200, HOST)} if "echo" in PARTS else {}
        against = os.environ.get("KEEPER_BENCH_AGAINST")
        if against and sides:
            sides["keeper host before"] = KeeperEcho(folder, 201, against)
        if have_tmux and sides:
            sides["tmux"] = TmuxEcho()
        try:
            times, switched = echo_rounds(sides) if sides else ({}, {})
        finally:
            for side in sides.values():
                side.stop()
        for name, pick in (("median", statistics.median), ("p99", p99)) if sides else ():
            figures = {n: pick(t) * 1e3 for n, t in times.items()}
            print(f"keystroke to echo, {name} of {KEYS}: " +
                  "   ".join(f"{n} {v:6.3f} ms" for n, v in figures.items()), flush=True)
            also = "context switches of the server's threads a key: " + \
                ", ".join(f"{n} {v:.1f}" for n, v in switched.items())
            if against:
                also += f"; the host before the change {figures['keeper host before']:.3f} ms"
            record(f"keeper host: keystroke to echo, {name} of {KEYS}, both typed on a pty into their own client",
                   figures["keeper host"], figures.get("tmux"), "ms", also=also)
        for lines, keep in ((0, HISTORY), (HISTORY, HISTORY), (LONG_HISTORY, LONG_HISTORY)) if "memory" in PARTS else ():
            k = keeper_memory(folder, lines, keep)
            t = tmux_memory(work, lines, keep) if have_tmux else None
            after = f", {lines:,} lines of history" if lines else ""
            for i, what in enumerate(("RSS", "PSS")):
                print(f"memory ({what}), one session with bash{after}: keeper host {k[i] / 1024:6.1f} MiB" +
                      (f"   tmux server {t[i] / 1024:6.1f} MiB" if t else ""), flush=True)
                record(f"keeper host: resident memory ({what}) of one session (bash, one viewer){after}",
                       k[i] / 1024, t[i] / 1024 if t else None, "MiB")
            if lines:
                per_line = (k[0] - base[0]) * 1024 / lines
                print(f"  history: keeper host {per_line:.0f} bytes a line" +
                      (f", tmux {(t[0] - tbase[0]) * 1024 / lines:.0f}" if t else ""), flush=True)
            else:
                base, tbase = k, t
        if "memory" in PARTS:
            (private, anonymous), pss = keeper_sessions(folder)
            t = tmux_sessions(work) if have_tmux else None
            print(f"each further session: keeper host {private} KiB private ({pss:.0f} KiB PSS)" +
                  (f"   tmux {t:.0f} KiB PSS" if t is not None else ""), flush=True)
            # tmux's growth a session is a few KiB, too little for a ratio: it is noted.
            record(f"keeper host: memory each further kept session adds (private to its host), {SESSIONS} at a "
                   f"bash prompt", private / 1024, None, "MiB",
                   also=f"{anonymous} KiB of it anonymous: the heap (the screen, its copy for frames), a few KiB of "
                        f"stack and thread-local pages for each of the host's threads; PSS {pss:.0f} KiB a host, with "
                        f"its share of the program's pages" +
                        (f"; tmux's server grows {t:.0f} KiB (PSS) a session" if t is not None else ""))
    finally:
        shutil.rmtree(work, ignore_errors=True)


main()
