"""Key to pixel: the time from a key press to its echo on the screen, in the
app's drawer (a kept shell) and in a card terminal, beside xterm and a VTE
terminal (sakura) on the same display, interleaved in rounds.

The app runs as `make demo` runs it: on the stand-in server with the fake
helper, in folders of this run's own, with start-up files of its own (a bash
that reads only this run's .bashrc). Each terminal runs `cat` under
`stty -icanon`, so each key is echoed at once; bench_key_pixel presses the
keys with XTest and reads the screen until the terminal's pixels change.

With the app's stamps on (VSL_STAMPS), the app, its keeper host and its pane
write the time each key passed each stage; the row's note gives the median
time between stages, so it says where the time goes.

    python3 key_pixel.py <build dir>

KEY_PIXEL_ROUNDS (default 8) rounds of KEY_PIXEL_KEYS (default 20) keys in
each terminal. KEY_PIXEL_AGAINST names another build of the app (its
ombrel-desktop, or a folder with its ombrel-desktop and vsl-keeper-host) that
runs beside this one in the same rounds, for a change's before and after.
With BENCH_RESULTS set, the rows go to key_pixel.jsonl there.
"""
import json, os, shutil, signal, statistics, struct, subprocess, sys, tempfile, time, zlib

ROUNDS = int(os.environ.get("KEY_PIXEL_ROUNDS", "8"))
KEYS = int(os.environ.get("KEY_PIXEL_KEYS", "20"))
CAT = "stty -icanon; exec cat"
PAGE_W, PAGE_H = 1200, 800  # the app's main window's page
APP_X, APP_STEP = 720, 1240  # where the apps' windows stand, side by side, sakura left of them

# The stages a key passes in the app, in order; a key's chain takes the first
# stamp of each stage after the one before it.
DRAWER_STAGES = ["app-write", "app-sent", "host-input", "pty-write", "pty-read", "parsed", "frame",
                 "host-frame-out", "app-frame-in", "app-frame-out", "app-ack"]
CARD_STAGES = ["app-write", "pty-write", "pty-read", "parsed", "frame", "app-frame-out", "app-ack"]


def sh(*args, **kw):
    return subprocess.run(list(args), capture_output=True, text=True, **kw).stdout.strip()


def lay(src, dst):
    try:
        os.link(src, dst)
    except OSError:
        shutil.copy2(src, dst)


def end(proc):
    if proc is None or proc.poll() is not None:
        return
    proc.send_signal(signal.SIGTERM)
    try:
        proc.wait(15)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()


BUILD = "build"  # the build folder, for screenshots of a failure


def wait_for(what, test, limit=60):
    until = time.monotonic() + limit
    while time.monotonic() < until:
        if test():
            return
        time.sleep(0.2)
    shot = screenshot(BUILD, "key_pixel_failed")
    sys.exit(f"key to pixel: {what} did not happen within {limit} s (the screen: {shot})")


def geometry(window):
    g = {}
    for line in sh("xdotool", "getwindowgeometry", "--shell", window).splitlines():
        k, _, v = line.partition("=")
        if k in ("X", "Y", "WIDTH", "HEIGHT"):
            g[k] = int(v)
    return g


def window_of(pid, name=None):
    args = ["xdotool", "search", "--all", "--onlyvisible", "--pid", str(pid)] + (["--name", name] if name else [])
    found = []
    wait_for(f"a window of process {pid}", lambda: found.append(sh(*args).split()) or found[-1])
    return found[-1][0]


def click(x, y):
    sh("xdotool", "mousemove", str(x), str(y), "click", "1")
    time.sleep(0.3)


def percentile(values, p):
    s = sorted(values)
    return s[min(len(s) - 1, int(round(p / 100 * (len(s) - 1))))]


def stages_of(stamp_file, presses, stages):
    """Median ms from the press to each stage, over the keys whose chain is whole."""
    stamps = []
    try:
        with open(stamp_file) as f:
            for line in f:
                parts = line.split()
                if len(parts) == 3:
                    stamps.append((int(parts[2]), parts[0]))
    except OSError:
        return {}
    stamps.sort()
    through = {s: [] for s in stages}
    bounds = presses + [presses[-1] + 10**9]
    for k, t0 in enumerate(presses):
        t, chain = t0, {}
        window = [s for s in stamps if t0 <= s[0] < bounds[k + 1]]
        for stage in stages:
            hit = next((ns for ns, name in window if name == stage and ns >= t), None)
            if hit is None:
                break
            chain[stage], t = hit, hit
        if len(chain) == len(stages):
            for stage in stages:
                through[stage].append((chain[stage] - t0) / 1e6)
    return {s: statistics.median(v) for s, v in through.items() if v}


class App:
    """One ombrel-desktop of the run, in folders of its own under `work`, its
    main window moved to `x` on the screen."""

    def __init__(self, build, programs, work, x, procs):
        program, host = programs
        self.work = work
        for d in ("bin/keeper-host", "data", "home", "config/gtk-3.0", "share", "state", "cache", "person"):
            os.makedirs(os.path.join(work, d))
        os.makedirs(os.path.join(work, "run"), mode=0o700)
        lay(program, f"{work}/bin/ombrel-desktop")
        lay(f"{build}/tests/fakes/ombrel/ombrel", f"{work}/bin/ombrel")
        lay(host, f"{work}/bin/keeper-host/vsl-keeper-host")
        # Start-up files of this run's own: the drawer's shell becomes cat at
        # once; no blinking cursor in GTK's terminals (the screen must stand
        # still between keys).
        with open(f"{work}/person/.bashrc", "w") as f:
            f.write(f"unset HISTFILE\nPS1='$ '\n{CAT}\n")
        with open(f"{work}/config/gtk-3.0/settings.ini", "w") as f:
            f.write("[Settings]\ngtk-cursor-blink=false\n")
        with open(f"{work}/scenario.json", "w") as f:
            json.dump({"open": {"exec": ["/bin/sh", "-c", CAT]}}, f)
        self.stamps = f"{work}/stamps"
        report = f"{work}/report.jsonl"
        standin = subprocess.Popen([f"{build}/bin/standin-server", "--port", "0", "--report", report],
                                   stdout=subprocess.PIPE, text=True)
        procs.append(standin)
        origin = standin.stdout.readline().strip()
        if not origin.startswith("http://127.0.0.1:"):
            sys.exit(f"key to pixel: the stand-in server did not start: {origin!r}")
        with open(f"{work}/data/prefs.json", "w") as f:
            # The main window where the run wants it, as a frame saved at an earlier quit.
            json.dump({"server": origin, "autostartSet": True,
                       "mainFrame": {"x": x, "y": 100, "width": PAGE_W, "height": PAGE_H}}, f)
        env = {k: v for k, v in os.environ.items() if k in ("DISPLAY", "XAUTHORITY")}
        env.update(OMBREL_APP_DATA=f"{work}/data", OMBREL_HOME=f"{work}/home", XDG_CONFIG_HOME=f"{work}/config",
                   XDG_DATA_HOME=f"{work}/share", XDG_STATE_HOME=f"{work}/state", XDG_CACHE_HOME=f"{work}/cache",
                   XDG_RUNTIME_DIR=f"{work}/run", HOME=f"{work}/person", SHELL="/bin/bash", PATH="/usr/bin:/bin",
                   OMBREL_FAKE_SCENARIO=f"{work}/scenario.json")
        self.env = env
        app = subprocess.Popen([f"{work}/bin/ombrel-desktop"], env=dict(env, VSL_STAMPS=self.stamps),
                               start_new_session=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        procs.append(app)
        self.log = f"{work}/data/ombrel-app.log"

        def shown():
            try:
                with open(report) as f:
                    return any(json.loads(l).get("what") == "drawer_term_show" and "ok" in json.loads(l)["value"]
                               for l in f if l.strip())
            except (OSError, ValueError):
                return False

        wait_for("the drawer's kept shell", shown, 90)
        self.win = window_of(app.pid, "^Ombrel")
        g = self.geometry = geometry(self.win)
        border = (g["WIDTH"] - PAGE_W) // 2
        self.px, self.py = g["X"] + border, g["Y"] + g["HEIGHT"] - PAGE_H - border  # the page's corner

    def logged(self, text):
        try:
            with open(self.log) as f:
                return text in f.read()
        except OSError:
            return False

    def open_card(self):
        """The card in the left box runs cat as its program, once a key has stepped in."""
        self.give_keys(300, 500)
        wait_for("the card terminal", lambda: self.logged("term: the terminal's page loaded"))
        self.give_keys(300, 500)
        for _ in range(20):
            sh("xdotool", "key", "Return")
            time.sleep(1)
            if self.logged("stepped in"):
                return
        sys.exit("key to pixel: the card terminal never stepped in")

    # The keyboard goes to the window given the focus (there is no window
    # manager), and in the app to the view clicked.
    def give_keys(self, x, y):
        sh("xdotool", "windowfocus", "--sync", self.win)
        click(self.px + x, self.py + y)

    def targets(self, name):
        """Each terminal's focus step and a box inside it that holds the cursor's line."""
        return {
            f"{name} drawer": (lambda: self.give_keys(900, 700), (self.px + 600, self.py + 200, 595, 595)),
            f"{name} card": (lambda: self.give_keys(300, 700), (self.px + 5, self.py + 200, 590, 595)),
        }


def main(build):
    root = tempfile.mkdtemp(prefix="ombrel-key-pixel-")
    procs = []
    # KEY_PIXEL_AGAINST names another build of the app (its ombrel-desktop, or
    # a folder holding its ombrel-desktop and vsl-keeper-host), measured in
    # the same rounds: a change's before and after.
    programs = {"app": (f"{build}/bin/ombrel-desktop", f"{build}/bin/vsl-keeper-host")}
    against = os.environ.get("KEY_PIXEL_AGAINST")
    if against:
        before = ((f"{against}/ombrel-desktop", f"{against}/vsl-keeper-host") if os.path.isdir(against)
                  else (against, programs["app"][1]))
        programs = {"after": programs["app"], "before": before}
    try:
        apps = {}
        for i, (name, program) in enumerate(programs.items()):
            apps[name] = App(build, program, f"{root}/{name}", APP_X + APP_STEP * i, procs)
        first = next(iter(apps.values()))
        env = dict(first.env)
        # The peers, left and right of the apps, in the run's own settings.
        top = first.geometry["Y"]
        right = APP_X + APP_STEP * len(apps)
        xterm = subprocess.Popen(["xterm", "-geometry", f"80x24+{right}+{top}", "-e", "sh", "-c", CAT], env=env,
                                 start_new_session=True)
        procs.append(xterm)
        sakura = subprocess.Popen(["sakura", "-c", "80", "-r", "24", "-x", f"sh -c '{CAT}'"], env=env,
                                  start_new_session=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        procs.append(sakura)
        xw = window_of(xterm.pid)
        sw = window_of(sakura.pid)
        sh("xdotool", "windowmove", sw, "0", str(top))
        time.sleep(1)
        for a in apps.values():
            a.open_card()
        time.sleep(1)
        if os.environ.get("KEY_PIXEL_SHOT"):
            print("the screen before the keys:", screenshot(build, "key_pixel_start"))

        def box_of(window):
            w = geometry(window)
            return w["X"], w["Y"], w["WIDTH"], w["HEIGHT"]

        def peer_keys(window):
            sh("xdotool", "windowfocus", "--sync", window)
            click(*centre(box_of(window)))

        targets = {}
        for name, a in apps.items():
            targets.update(a.targets(name))
        targets["xterm"] = (lambda: peer_keys(xw), box_of(xw))
        targets["sakura"] = (lambda: peer_keys(sw), box_of(sw))
        times = {name: [] for name in targets}
        presses = {name: [] for name in targets}
        for r in range(ROUNDS):
            for name, (focus, box) in targets.items():
                focus()
                out = sh(f"{build}/bin/bench_key_pixel", *map(str, box), str(KEYS))
                got = json.loads(out or '{"error": "no answer"}')
                if "error" in got:
                    shot = screenshot(build, "key_pixel_" + name.replace(" ", "_"))
                    sys.exit(f"key to pixel: {name}, round {r + 1}: {got['error']} (the screen: {shot})")
                times[name] += got["ms"]
                presses[name] += got["press_ns"]
                sh("xdotool", "key", "Return")
                time.sleep(0.2)

        rows = []
        figures = {n: {"median": statistics.median(v), "p90": percentile(v, 90), "p99": percentile(v, 99)}
                   for n, v in times.items()}
        for name, a in apps.items():
            label = "" if name == "app" else f" ({name})"
            for view, what, stages in (("drawer", "the drawer's kept shell", DRAWER_STAGES),
                                       ("card", "a card terminal", CARD_STAGES)):
                key = f"{name} {view}"
                through = stages_of(a.stamps, presses[key], stages)
                path = ", ".join(f"{s} {through[s]:.1f}" for s in stages if s in through)
                for stat in ("median", "p90", "p99"):
                    ours, xt, vte = figures[key][stat], figures["xterm"][stat], figures["sakura"][stat]
                    also = f"sakura (VTE) {vte:.1f} ms, ours / VTE {ours / vte:.2f}"
                    if stat == "median" and path:
                        also += f"; ms from the press, median a key: {path}; pixels {ours:.1f}"
                    rows.append({"measure": f"key to pixel, {what}{label}: {stat} of {len(times[key])} keys",
                                 "ours": ours, "peer": xt, "peer_name": "xterm", "unit": "ms", "also": also})
        for r in rows:
            print(f"{r['measure']}: {r['ours']:.2f} ms, xterm {r['peer']:.2f} ms; {r['also']}")
        folder = os.environ.get("BENCH_RESULTS")
        if folder:
            with open(os.path.join(folder, "key_pixel.jsonl"), "a") as f:
                for r in rows:
                    f.write(json.dumps(r) + "\n")
    finally:
        for p in reversed(procs):
            end(p)
        for pid in keeper_hosts(root):
            os.kill(pid, signal.SIGTERM)
        shutil.rmtree(root, ignore_errors=True)


def screenshot(build, name):
    """The whole screen as a PNG in the build folder; its path."""
    ppm, png = f"{build}/{name}.ppm", f"{build}/{name}.png"
    subprocess.run([f"{build}/bin/bench_key_pixel", "--shot", ppm], check=True)
    with open(ppm, "rb") as f:
        data = f.read()
    head = data.split(b"\n", 3)
    w, h = map(int, head[1].split())
    pixels = head[3]
    raw = b"".join(b"\0" + pixels[y * w * 3:(y + 1) * w * 3] for y in range(h))
    chunk = lambda kind, body: (struct.pack(">I", len(body)) + kind + body +
                                struct.pack(">I", zlib.crc32(kind + body) & 0xffffffff))
    with open(png, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0)) +
                chunk(b"IDAT", zlib.compress(raw, 3)) + chunk(b"IEND", b""))
    os.remove(ppm)
    return png


def centre(box):
    x, y, w, h = box
    return x + w // 2, y + h // 2


def keeper_hosts(work):
    """The keeper hosts this run started, from the program laid out in `work`."""
    inside = work.rstrip("/") + "/"
    found = []
    for d in os.listdir("/proc"):
        if not d.isdigit():
            continue
        try:
            with open(f"/proc/{d}/cmdline", "rb") as f:
                args = [a.decode(errors="replace") for a in f.read().split(b"\0")[:-1]]
        except OSError:
            continue
        if args and args[0].startswith(inside) and args[0].endswith("vsl-keeper-host"):
            found.append(int(d))
    return found


if __name__ == "__main__":
    BUILD = os.path.abspath(sys.argv[1])
    main(BUILD)
