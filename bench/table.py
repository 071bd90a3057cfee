"""The closing table of `make bench`: every measure of the run, our figure,
the figure of the peer measured in the same run, and the ratio of the two.

Reads the folder the run wrote: one Google Benchmark JSON file per binary
(`*.json`) and the rows of the script benchmarks (`*.jsonl`, one object per
line with `measure`, `ours`, `peer`, `peer_name` and `unit`).

    python3 bench/table.py <results folder>
"""
import json
import pathlib
import re
import sys

# Our benchmark, the peer it is measured against and what that peer is; the
# groups of the first pattern carry the arguments over to the second.
PEERS = [
    (r"run_ours/(\d+)", r"run_libvterm/\1", "libvterm"),
    (r"BM_Grid/(\d+)", r"run_libvterm/\1", "libvterm"),
    (r"BM_FullFrame/(\d+)/(\d+)", r"BM_CopyFullFrameBytes/\1/\2", "copying"),
    (r"BM_PaneCat100MB", r"BM_TmuxCat100MB", "tmux"),
    (r"BM_PaneInlineImage16MB", r"BM_PanePlainText16MB", "plain text"),
    (r"BM_KeptCat100MB_Page", r"BM_KeptCat100MB_Wire", "plain wire client"),
    (r"BM_ChannelFrames45KB", r"BM_SchemeFetchFrames45KB", "page-scheme fetch"),
]

UNIT_NS = {"ns": 1, "us": 1e3, "ms": 1e6, "s": 1e9}


def runs(folder):
    """(file stem, benchmark entry) of every run that did not fail."""
    for path in sorted(folder.glob("*.json")):
        try:
            data = json.loads(path.read_text())
        except (OSError, ValueError):
            continue
        for b in data.get("benchmarks", []):
            if b.get("run_type") == "aggregate" or b.get("error_occurred"):
                continue
            yield path.stem, b


# Google Benchmark adds the run's settings to a name ("…/iterations:1/manual_time");
# they say how it was timed, not what, so pairs are matched without them.
SETTINGS = re.compile(r"(/(iterations|repeats|min_time|min_warmup_time|threads):[^/]+|/manual_time|/real_time|/process_time)+$")


def plain(name):
    return SETTINGS.sub("", name)


def figure(value, unit):
    return f"{value:,.3f} {unit}" if value < 100 else f"{value:,.1f} {unit}"


def rows(folder):
    found = {plain(b["name"]): (stem, b) for stem, b in runs(folder)}
    peers = {}
    for ours, peer, what in PEERS:
        for name in found:
            if re.fullmatch(ours, name):
                peers[name] = (re.sub(ours, peer, name), what)
    peer_names = {p for p, _ in peers.values()}
    for name, (stem, b) in found.items():
        if name in peer_names:
            continue
        unit = b.get("time_unit", "ns")
        measure = f"{stem}: {name}" + (f" ({b['label']})" if b.get("label") else "")
        ours = b["real_time"]
        peer_name, what = peers.get(name, (None, None))
        p = found.get(peer_name, (None, None))[1] if peer_name else None
        if p is None:
            yield measure, figure(ours, unit), "", ""
            continue
        peer = p["real_time"] * UNIT_NS[p.get("time_unit", "ns")] / UNIT_NS[unit]
        yield measure, figure(ours, unit), f"{what} {figure(peer, unit)}", f"{ours / peer:.2f}"
    for path in sorted(folder.glob("*.jsonl")):
        for line in path.read_text().splitlines():
            r = json.loads(line)
            unit = r["unit"]
            if r.get("peer") is None:
                yield r["measure"], figure(r["ours"], unit), "", ""
            else:
                yield (r["measure"], figure(r["ours"], unit), f"{r['peer_name']} {figure(r['peer'], unit)}",
                       f"{r['ours'] / r['peer']:.2f}")


def main():
    table = [("measure", "ours", "peer, same run", "ours / peer")] + list(rows(pathlib.Path(sys.argv[1])))
    widths = [max(len(r[i]) for r in table) for i in range(4)]
    print()
    print("Times of this run; a ratio below 1 means ours took less time than the peer.")
    for i, r in enumerate(table):
        print("  ".join([r[0].ljust(widths[0])] + [c.rjust(w) for c, w in zip(r[1:], widths[1:])]))
        if i == 0:
            print("  ".join("-" * w for w in widths))


main()
