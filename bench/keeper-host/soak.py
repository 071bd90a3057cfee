"""A soak of one vsl-keeper-host: 16 viewers and SOAK_MB (default 1024) MB of
output that mixes SGR colours, wide characters and hyperlinks. The host's
resident memory is sampled through the run; after the first second it is to
stay flat. Every viewer reads and acknowledges to the end, so every viewer is
to get every frame the host sent: the same count, in order, with no gap.
With BENCH_RESULTS set, the figures go to soak.jsonl in that folder."""
import json, os, shutil, socket, struct, subprocess, sys, tempfile, threading, time

HOST = sys.argv[1]
MB = int(os.environ.get("SOAK_MB", "1024"))
VIEWERS = 16
SAMPLE_S = 0.1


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


def chunk():
    """About 1 MiB of lines of coloured words, CJK and emoji, and links."""
    words = ["the", "quick", "brown", "fox", "中文", "日本語", "한국어", "😀", "🎉", "naïve", "終わり"]
    out, i = [], 0
    size = 0
    while size < 1 << 20:
        parts = []
        for j in range(12):
            w = words[(i + j) % len(words)]
            if j % 4 == 0:
                parts.append(f"\x1b[38;5;{(i + j) % 256}m{w}\x1b[0m")
            elif j % 4 == 1:
                parts.append(f"\x1b[1;38;2;{i % 256};{j * 20};{(i * 7) % 256}m{w}\x1b[22;39m")
            elif j % 4 == 2:
                parts.append(f"\x1b]8;id=l{i};https://example.test/{i}/{j}\x1b\\{w}\x1b]8;;\x1b\\")
            else:
                parts.append(w)
        line = (" ".join(parts) + "\r\n").encode()
        out.append(line)
        size += len(line)
        i += 1
    return b"".join(out)


def rss_kb(pid):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return None


class Viewer:
    def __init__(self, path):
        self.s = socket.socket(socket.AF_UNIX)
        self.s.connect(path)
        self.s.sendall(jframe({"t": "hello", "proto": 1, "role": "viewer", "client": "soak"}))
        kind, payload = read_frame(self.s)
        assert kind == 1 and json.loads(payload)["t"] == "hello"
        self.seqs = []  # in arrival order
        self.ended = False  # saw the session's exit

    def run(self):
        try:
            while True:
                kind, payload = read_frame(self.s)
                if kind == 2:
                    seq = struct.unpack_from("<I", payload, 24)[0]
                    self.seqs.append(seq)
                    self.s.sendall(jframe({"t": "ack", "seq": seq}))
                elif kind == 1 and json.loads(payload).get("t") == "exit":
                    self.ended = True
                    break
        except (EOFError, OSError):
            pass


def main():
    work = tempfile.mkdtemp(prefix="keeper-soak-")
    try:
        piece = os.path.join(work, "piece.txt")
        with open(piece, "wb") as f:
            f.write(chunk())
        reps = MB * (1 << 20) // os.path.getsize(piece)
        folder = os.path.join(work, "keeper")
        script = f"read go; i=0; while [ $i -lt {reps} ]; do cat {piece}; i=$((i+1)); done"
        p = subprocess.Popen([HOST, folder, "1"], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        p.stdin.write(json.dumps({"cols": 120, "rows": 40, "command": ["/bin/sh", "-c", script]}).encode())
        p.stdin.close()
        if not p.stdout.readline().decode().startswith("ready "):
            sys.exit("soak: the host did not start")
        path = os.path.join(folder, "1.sock")
        viewers = [Viewer(path) for _ in range(VIEWERS)]
        threads = [threading.Thread(target=v.run) for v in viewers]
        for t in threads:
            t.start()
        # The frames of attaching differ from viewer to viewer; only those
        # after the go are counted.
        time.sleep(0.5)
        before_go = max((max(v.seqs) for v in viewers if v.seqs), default=-1)
        samples = []  # (seconds since the go, KiB)
        start = time.monotonic()
        viewers[0].s.sendall(frame(3, b"go\r"))
        while any(t.is_alive() for t in threads):
            kb = rss_kb(p.pid)
            if kb is not None:
                samples.append((time.monotonic() - start, kb))
            time.sleep(SAMPLE_S)
        took = time.monotonic() - start
        for t in threads:
            t.join()
        p.wait()

        at_one = next((kb for t, kb in samples if t >= 1.0), samples[-1][1])
        after = [kb for t, kb in samples if t >= 1.0] or [at_one]
        growth = max(after) / at_one
        for v in viewers:
            v.seqs = [q for q in v.seqs if q > before_go]
        counts = [len(v.seqs) for v in viewers]
        gaps = sum(sum(1 for a, b in zip(v.seqs, v.seqs[1:]) if b != a + 1) for v in viewers)
        union = set().union(*(set(v.seqs) for v in viewers))
        missing = sum(len(union) - len(set(v.seqs)) for v in viewers)
        cut = sum(1 for v in viewers if not v.ended)
        print(f"soak: {MB} MB to {VIEWERS} viewers in {took:.1f} s ({MB / took:.1f} MB/s); host RSS at 1 s "
              f"{at_one / 1024:.1f} MiB, highest after {max(after) / 1024:.1f} MiB, last {samples[-1][1] / 1024:.1f} MiB "
              f"({len(samples)} samples)", flush=True)
        marks, line = [1, 2, 3, 5, 10, 20, 40, 80, 160, 320], []
        for m in marks:
            hit = next((kb for t, kb in samples if t >= m), None)
            if hit is not None:
                line.append(f"{m} s {hit / 1024:.1f}")
        timeline = "host RSS (MiB) at " + ", ".join(line) + f", end {samples[-1][1] / 1024:.1f}"
        print("soak: " + timeline, flush=True)
        print(f"soak: frames per viewer {min(counts)}..{max(counts)} of {len(union)} sent; {missing} missed, "
              f"{gaps} gaps, {cut} viewer(s) cut off", flush=True)
        folder_out = os.environ.get("BENCH_RESULTS")
        if folder_out:
            with open(os.path.join(folder_out, "soak.jsonl"), "a") as f:
                for row in (
                    {"measure": f"soak: host RSS, highest after 1 s / at 1 s ({MB} MB, {VIEWERS} viewers)",
                     "ours": max(after) / 1024, "limit": at_one / 1024, "limit_name": "RSS at 1 s", "unit": "MiB",
                     "also": timeline},
                    {"measure": f"soak: frames a reading viewer missed ({len(union)} sent, {gaps} gaps, {cut} cut off)",
                     "ours": missing, "unit": "frames"},
                    {"measure": f"soak: {MB} MB to {VIEWERS} viewers", "ours": took, "unit": "s"},
                ):
                    f.write(json.dumps(row) + "\n")
    finally:
        shutil.rmtree(work, ignore_errors=True)


main()
