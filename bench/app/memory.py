"""Resident memory of ombrel-desktop with all its processes (the web
processes included): its main window on the stand-in server's page and the
drawer open with one kept shell. Beside it, in the same run, the bench's own
bare WebKitGTK window (app_start_bench --bare) showing the same two pages the
same way: the server's page, and the app's terminal page (the built file) in
a second view laid over it as the drawer is, each view in a web process of
its own. The bare drawer has no kept shell to attach to.

The kept shell's host and shell are not the app's processes (they outlive
it) and are left out; bench/keeper-host measures the host against tmux.
Both figures are the sum of VmRSS over the process tree, and, since those
processes share libraries, also the sum of their proportional set sizes.
With BENCH_RESULTS set, the rows go to app_memory.jsonl in that folder.

    python3 memory.py <build dir>
"""
import json, os, shutil, signal, subprocess, sys, tempfile, time

SETTLE_S = 4  # after the drawer shows its shell, or after the bare window starts
SAMPLES = 5


def children():
    """parent pid -> [child pids] of every process now."""
    tree = {}
    for d in os.listdir("/proc"):
        if not d.isdigit():
            continue
        try:
            with open(f"/proc/{d}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        ppid = int(stat[stat.rindex(")") + 2:].split()[1])
        tree.setdefault(ppid, []).append(int(d))
    return tree


def comm(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return ""


def tree_of(root, leave_out=("vsl-keeper-host",)):
    kids, out, todo = children(), [], [root]
    while todo:
        pid = todo.pop()
        if comm(pid) in leave_out:
            continue
        out.append(pid)
        todo += kids.get(pid, [])
    return out


def kib(pid, file, key):
    try:
        with open(f"/proc/{pid}/{file}") as f:
            for line in f:
                if line.startswith(key):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def measure(root):
    """(RSS, PSS) in MiB of the tree, the median of a few samples, and each process's RSS/PSS."""
    rss, pss, each = [], [], []
    for _ in range(SAMPLES):
        pids = tree_of(root)
        each = sorted((comm(p), kib(p, "status", "VmRSS:") / 1024, kib(p, "smaps_rollup", "Pss:") / 1024)
                      for p in pids)
        rss.append(sum(r for _, r, _ in each))
        pss.append(sum(q for _, _, q in each))
        time.sleep(0.4)
    names = [f"{n} {r:.0f}/{q:.0f}" for n, r, q in each]
    return sorted(rss)[SAMPLES // 2], sorted(pss)[SAMPLES // 2], names


def lay(src, dst):
    try:
        os.link(src, dst)
    except OSError:
        shutil.copy2(src, dst)


def end(proc):
    proc.send_signal(signal.SIGTERM)
    try:
        proc.wait(15)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
    try:
        os.killpg(proc.pid, signal.SIGKILL)
    except OSError:
        pass


def args_of(pid):
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            return [a.decode(errors="replace") for a in f.read().split(b"\0")[:-1]]
    except OSError:
        return []


def keeper_hosts(work):
    """The keeper hosts this run started: run from the program laid out in
    `work`, keeping their sessions there. Others on the machine are not ours
    to end."""
    inside = work.rstrip("/") + "/"
    return [p for p in (int(d) for d in os.listdir("/proc") if d.isdigit())
            if comm(p) == "vsl-keeper-host" and any(a.startswith(inside) for a in args_of(p)[:2])]


def main(build):
    work = tempfile.mkdtemp(prefix="ombrel-mem-bench-")
    standin = None
    try:
        for d in ("bin/keeper-host", "data", "home", "config", "share", "state", "cache", "person", "bare"):
            os.makedirs(os.path.join(work, d))
        os.makedirs(os.path.join(work, "run"), mode=0o700)
        lay(f"{build}/bin/ombrel-desktop", f"{work}/bin/ombrel-desktop")
        lay(f"{build}/tests/fakes/ombrel/ombrel", f"{work}/bin/ombrel")
        lay(f"{build}/bin/vsl-keeper-host", f"{work}/bin/keeper-host/vsl-keeper-host")
        report = f"{work}/report.jsonl"
        standin = subprocess.Popen([f"{build}/bin/standin-server", "--port", "0", "--report", report],
                                   stdout=subprocess.PIPE, text=True)
        origin = standin.stdout.readline().strip()
        if not origin.startswith("http://127.0.0.1:"):
            sys.exit(f"memory bench: the stand-in server did not start: {origin!r}")
        with open(f"{work}/data/prefs.json", "w") as f:
            json.dump({"server": origin, "autostartSet": True}, f)
        env = {k: v for k, v in os.environ.items() if k in ("DISPLAY", "XAUTHORITY")}
        env.update(OMBREL_APP_DATA=f"{work}/data", OMBREL_HOME=f"{work}/home", XDG_CONFIG_HOME=f"{work}/config",
                   XDG_DATA_HOME=f"{work}/share", XDG_STATE_HOME=f"{work}/state", XDG_CACHE_HOME=f"{work}/cache",
                   XDG_RUNTIME_DIR=f"{work}/run", HOME=f"{work}/person", SHELL="/bin/bash", PATH="/usr/bin:/bin")
        app = subprocess.Popen([f"{work}/bin/ombrel-desktop"], env=env, start_new_session=True,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        shown, until = False, time.monotonic() + 90
        while not shown and time.monotonic() < until and app.poll() is None:
            time.sleep(0.2)
            try:
                with open(report) as f:
                    shown = any(json.loads(l).get("what") == "drawer_term_show" and "ok" in json.loads(l)["value"]
                                for l in f if l.strip())
            except (OSError, ValueError):
                pass
        if not shown:
            end(app)
            sys.exit("memory bench: the app's drawer never showed a kept shell")
        time.sleep(SETTLE_S)
        ours, ours_pss, ours_names = measure(app.pid)
        end(app)
        for pid in keeper_hosts(work):  # the kept shell this run started, by its id
            os.kill(pid, signal.SIGTERM)

        bare_env = dict(env, HOME=f"{work}/bare", XDG_CACHE_HOME=f"{work}/bare", XDG_DATA_HOME=f"{work}/bare")
        drawer_page = f"file://{build}/apps/desktop/dist/screens/term.html"
        bare = subprocess.Popen([f"{build}/bin/app_start_bench", "--bare", origin + "/", drawer_page], env=bare_env,
                                start_new_session=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(SETTLE_S + 2)
        peer, peer_pss, peer_names = measure(bare.pid)
        end(bare)

        print(f"app memory, drawer open with one kept shell: {ours:.1f} MiB RSS, {ours_pss:.1f} MiB PSS "
              f"(RSS/PSS each: {', '.join(ours_names)})")
        print(f"bare WebKitGTK window, same two pages:       {peer:.1f} MiB RSS, {peer_pss:.1f} MiB PSS "
              f"(RSS/PSS each: {', '.join(peer_names)})")
        folder = os.environ.get("BENCH_RESULTS")
        if folder:
            with open(os.path.join(folder, "app_memory.jsonl"), "a") as f:
                for what, o, p in (("RSS", ours, peer), ("PSS", ours_pss, peer_pss)):
                    f.write(json.dumps({
                        "measure": f"app: resident memory, all processes ({what}), drawer open with one kept shell",
                        "ours": o, "peer": p, "peer_name": "bare WebKitGTK window with the same two pages in two views",
                        "unit": "MiB"}) + "\n")
    finally:
        if standin:
            standin.terminate()
            standin.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main(os.path.abspath(sys.argv[1]))
