"""Times vsl-keeper-host and tmux on the same work: `cat` of a large file seen
by 1 and by 16 viewers (attached clients for tmux), and the time from a
keystroke to the first screen update after it. With BENCH_RESULTS set, the
figures also go to keeper_host.jsonl in that folder, for the closing table."""
import json, os, pty, select, shutil, socket, statistics, struct, subprocess, sys, tempfile, threading, time

HOST = sys.argv[1]
MB = int(os.environ.get("KEEPER_BENCH_MB", "100"))
KEYS = 200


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


def start_host(folder, sid, command):
    p = subprocess.Popen([HOST, folder, str(sid)], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    p.stdin.write(json.dumps({"cols": 80, "rows": 24, "command": command}).encode())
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


def keeper_latency(folder):
    p, path = start_host(folder, 200, ["/bin/cat"])
    s = viewer(path)
    samples = []

    def next_frame():
        while True:
            kind, payload = read_frame(s)
            if kind == 2:
                s.sendall(jframe({"t": "ack", "seq": struct.unpack_from("<I", payload, 24)[0]}))
                return

    s.settimeout(0.3)
    try:
        while True:  # the frames of connecting, until the screen is quiet
            next_frame()
    except TimeoutError:
        pass
    s.settimeout(5)
    for _ in range(KEYS):
        t0 = time.monotonic()
        s.sendall(frame(3, b"x"))
        next_frame()  # the screen update that shows the echo
        samples.append(time.monotonic() - t0)
    s.sendall(jframe({"t": "close"}))
    p.wait()
    return samples


def tmux_latency():
    sock = f"bench-lat-{os.getpid()}"
    subprocess.run(["tmux", "-L", sock, "-f", "/dev/null", "new-session", "-d", "-x", "80", "-y", "24", "cat"], check=True)
    pid, fd = pty.fork()
    if pid == 0:
        os.environ["TERM"] = "xterm-256color"
        os.execvp("tmux", ["tmux", "-L", sock, "attach"])
    time.sleep(0.5)
    while select.select([fd], [], [], 0.2)[0]:
        os.read(fd, 1 << 16)
    samples = []
    for _ in range(KEYS):
        t0 = time.monotonic()
        os.write(fd, b"x")
        got = b""
        while b"x" not in got:
            select.select([fd], [], [], 5)
            got += os.read(fd, 1 << 16)
        samples.append(time.monotonic() - t0)
        while select.select([fd], [], [], 0.005)[0]:
            os.read(fd, 1 << 16)
    subprocess.run(["tmux", "-L", sock, "kill-server"])
    os.waitpid(pid, 0)
    return samples


def record(measure, ours, peer, unit):
    folder = os.environ.get("BENCH_RESULTS")
    if not folder:
        return
    with open(os.path.join(folder, "keeper_host.jsonl"), "a") as f:
        f.write(json.dumps({"measure": measure, "ours": ours, "peer": peer, "peer_name": "tmux", "unit": unit}) + "\n")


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
        for n in (1, 16):
            k = keeper_cat(folder, big, n)
            row = f"cat {MB} MB, {n:2d} viewer(s): keeper host {k:6.2f} s ({MB / k:7.1f} MB/s)"
            t = tmux_cat(big, n) if have_tmux else None
            if t is not None:
                row += f"   tmux {t:6.2f} s ({MB / t:7.1f} MB/s)"
            print(row, flush=True)
            record(f"keeper host: cat {MB} MB to {n} viewer(s)", k, t, "s")
        k = statistics.median(keeper_latency(folder)) * 1e3
        row = f"keystroke to echo, median of {KEYS}: keeper host {k:6.3f} ms"
        t = statistics.median(tmux_latency()) * 1e3 if have_tmux else None
        if t is not None:
            row += f"   tmux {t:6.3f} ms"
        print(row, flush=True)
        record(f"keeper host: keystroke to echo, median of {KEYS}", k, t, "ms")
    finally:
        shutil.rmtree(work, ignore_errors=True)


main()
