"""The closing table of `make bench`: every measure of the run, our figure,
the figures of its peer and of its limit measured in the same run, the
ratios, the goal, and a mark where the goal is missed.

Reads the folder the run wrote: one Google Benchmark JSON file per binary
(`*.json`) and the rows of the script benchmarks (`*.jsonl`, one object per
line with `measure`, `ours` and `unit`, and where there are any `peer` and
`peer_name`, `limit` and `limit_name`, `peer_ratio` and `limit_ratio` where
the ratio is not ours / the other (the median of per-round ratios), and
`also`, a note shown under the row).

A benchmark run in rounds in turn with its peer or limit (the same name
several times in its file) shows the median of its rounds, and is judged on
the median of the per-round ratios; a benchmark that gives its own
`peer_ratio` or `limit_ratio` counter is judged on that.

    python3 bench/table.py <results folder>

Exits 1 when a file of the run cannot be read; a missed goal is a figure of
the table, not a failure.
"""
import json
import pathlib
import re
import sys

# Our benchmark, one it is measured against and what that one is: its peer
# (another program doing the same work) or its limit (the least the machine
# needs for that work). The groups of the first pattern carry the arguments
# over to the second. Of two peers of one benchmark, the faster is its peer.
REFS = [
    (r"run_ours/(\d+)", r"run_libvterm/\1", "libvterm", "peer"),
    (r"run_ours/(\d+)", r"run_xterm_headless/\1", "@xterm/headless", "peer"),
    (r"BM_Grid/(\d+)", r"run_libvterm/\1", "libvterm", "peer"),
    (r"BM_FullFrame/(\d+)/(\d+)", r"BM_CopyCells/\1/\2", "copying its cells", "peer"),
    (r"BM_EncodeFrame/(\d+)/(\d+)", r"BM_CopyCells/\1/\2", "copying its cells", "peer"),
    (r"BM_PaneCat100MB", r"BM_TmuxCat100MB", "tmux", "peer"),
    (r"BM_PaneCat100MB", r"BM_PtyReaderCat100MB", "pty reader", "limit"),
    (r"BM_PaneInlineImage16MB", r"BM_PanePlainText16MB", "plain text", "peer"),
    (r"BM_KeptCat100MB_Page", r"BM_KeptCat100MB_Wire", "plain wire client", "peer"),
    (r"BM_KeptCat100MB_Page", r"BM_KeptCat100MB_PtyReader", "pty reader", "limit"),
    (r"BM_ChannelFrames45KB", r"BM_SchemeFetchFrames45KB", "page-scheme fetch", "peer"),
    (r"BM_ParseJson/(\w+)", r"BM_PlainParse/\1", "nlohmann-json", "peer"),
]

# The goals: a pattern of the measure, what it is held against ("peer" or
# "limit": the ratio ours / that, "value": our figure itself), the highest
# the figure may be, the goal in words and, where the goal has been missed,
# what the last profile showed stands in the way (printed under a missed row).
CAT_IN_THE_WAY = (
    "the parse, by a profile of pane_bench's BM_PaneCat100MB with the packed history: of the parse "
    "thread's time, packing the lines that leave the screen (vt::PackedRow::pack) takes about 2/5, "
    "print_ascii with write_ascii_run about 1/5, vt::Screen::scroll_up under 1/10; cat, mostly the "
    "kernel's pty write, is sampled about 15 % less while the pane parses than beside the plain reader")
SPEED_OF_READER = ("limit", 1.1, "≤ 1.1× the C reader's time (median of per-round ratios)", CAT_IN_THE_WAY)
FRESH_SCREEN_IN_THE_WAY = (
    "the first batches of a renderer's paints, which set the p99: JSC compiling the paint's loops and the "
    "atlas painting the screen's first tiles (one run: the first batch of 10 paints 15-21 ms, the later ones "
    "3-7; with the compiler warmed on another renderer and the atlas cold, 7); a warm paint of a new screen is "
    "a copy of some 1.4 million pixels from the atlas in script and one putImageData a row (drawing the text "
    "instead cost 2.4 µs a glyph in WebKitGTK, a drawImage a cell 5 µs, WebGL with its read-back 27 ms)")
KEY_IN_THE_WAY = (
    "the web view, by the stamps (medians from the press, quiet machine). The echo of the view's own "
    "typing or paste paints at once when the view has been quiet for an animation frame, and a small "
    "frame is pushed to a page already waiting for one: together the drawer's median went from 17.4 to "
    "8.2 ms and the card's from 13.7 to 7.4 in runs side by side. What is left: about 3 ms to the "
    "page's write reaching the app, 2.5 of them from GTK's key event through the web process and back "
    "(the page's own key handling is constant work, with no layout read); under 1 ms through the host "
    "and the pane to the frame leaving the app; about 3.7 ms for the frame's way into the page, its "
    "paint and its acknowledgement; the pixels about 1 ms later. xterm draws in its own process at "
    "under 1 ms, so the web view's two process hops of a key alone pass 3× xterm's; the tails follow "
    "the machine's load")
GOALS = [
    (r"vt_bench: run_ours/", "peer", 0.2, "≤ 0.2× the faster of libvterm and @xterm/headless",
     "against @xterm/headless, by the last profile (history lines now packed as they scroll off, no longer "
     "copied whole): CJK and emoji spend 33% in the UTF-8 decode (ground_utf8, one table step a "
     "character, the short ASCII between them included; a quarter of its samples wait on the load of "
     "the lead byte's entry), 29% in print (a width lookup and one 16-byte store a cell) and 21% packing rows into the history (PackedRow::pack, which waits on the "
     "row's cells: they left the nearest cache a screen ago); SGR-heavy text 26% in the CSI "
     "parse (csi_whole, csi_short), 17% in print_ascii (words of a few letters between colour changes) "
     "and 15% packing rows; on a loaded machine one run's median ratio moves by a third from run to run"),
    (r"pane_bench: BM_PaneCat100MB", *SPEED_OF_READER),
    (r"kept_bench: BM_KeptCat100MB_Page", *SPEED_OF_READER),
    (r"kept_bench: BM_KeptYes8_FrameGaps", "value", 50.0, "longest gap ≤ 50 ms",
     "by the last profile (load 15-40 of other work): the median gap is one display refresh; the longest "
     "are stalls of the app's main thread, which drives the page's display refresh: blocked for 100-320 ms "
     "in WebKit's allocator recommitting pages (madvise MADV_DODUMP, which takes the process's mapping lock "
     "to write) behind WebKit's IPC thread mapping and unmapping a shared-memory segment for about two "
     "messages per frame delivered (as many as the page's pulls and acks), while a holder waits for a processor: "
     "each keeper host and each shell is a scheduling group of its own, the app with its page one group; "
     "the rest show no main-loop stall, frames arriving all along and no animation frame. With the same "
     "eight hosts printing but their frames not passed to the page, or with `yes` to /dev/null, the "
     "longest gap was 32-47 ms in five runs of six, so the cost is in bringing frames to the page. Neither the app's "
     "own work per frame nor its heap (no mmap or brk churn on its threads) stands in the way; one pull per "
     "page for all its channels and the acks of one animation frame in one call would send two messages per "
     "animation frame, not per frame (195 frames a second here)"),
    (r"keeper host: cat \d+ MB to 1 viewer", *SPEED_OF_READER),
    (r"keeper host: cat \d+ MB to 16 viewer", "limit", 1.1, SPEED_OF_READER[2],
     "not the fan-out: each frame is encoded once and the same bytes go to every viewer, and sending "
     "them and taking the 16 acknowledgements is some 6% of the host's time by the last profile (the "
     "output reader 55%, the parse 38%); the rest is the host's parse, as for one viewer, with cat getting "
     "less of a core beside the 16 reading clients on a loaded machine (1.07 to 1.18 between runs)"),
    (r"keeper host: cat \d+ MB to 1 viewer", "peer", 0.8, "≤ 0.8× tmux"),
    (r"keeper host: cat \d+ MB to 16 viewer", "peer", 0.5, "≤ 0.5× tmux"),
    (r"term page paint in WebKitGTK: full .*median", "value", 8.0, "≤ 8 ms", FRESH_SCREEN_IN_THE_WAY),
    (r"term page paint in WebKitGTK: full .*p99", "value", 16.0, "≤ 16 ms", FRESH_SCREEN_IN_THE_WAY),
    (r"term page paint in WebKitGTK: full", "peer", 0.5, "≤ 0.5× xterm.js's fastest", FRESH_SCREEN_IN_THE_WAY),
    (r"term page paint in WebKitGTK: one-cell", "peer", 0.2, "≤ 0.2× xterm.js's fastest"),
    (r"term page paint in WebKitGTK: one-cell .*p99", "value", 1.0, "≤ 1 ms"),
    (r"term_frame_bench: BM_FullFrame/200/50", "peer", 20.0, "grid to bytes ≤ 20× copying its cells"),
    (r"term_frame_bench: BM_EncodeFrame/200/50", "peer", 5.0, "encode alone ≤ 5× copying its cells",
     "about 3 cycles a cell: encode_row reads 16-byte cells (160 KB for 200 × 50) to write 44 KB and "
     "leaves its loop at each of some 17 runs a row; the copy it is held to moves by half between builds"),
    (r"app: resident memory, all processes \(RSS\)", "peer", 1.2, "≤ 1.2× the bare window"),
    (r"keeper host: resident memory \(RSS\)", "peer", 1.0, "≤ tmux",
     "the host's code (1.9 MB, all resident) and libc; the screen's copy for frames (92 KiB); "
     "history lines are packed (a style once a run, a byte a cell for narrow Latin-1 text): about 100 to "
     "130 bytes a line of some 50 characters against tmux's 450"),
    (r"keeper host: keystroke to echo", "peer", 1.0, "≤ tmux",
     "a key and its echo pass two of the host's threads, as tmux's pass its one loop: the viewer's reader "
     "writes the key to the terminal itself, and the output reader parses the echo, builds its frame and "
     "sends it to the idle viewer's socket (0.376 -> 0.311 ms against tmux's 0.26 and 0.29, runs before and "
     "after); what is left is the acknowledgement of each frame, which wakes the viewer's reader a second "
     "time (about 4 switches of the host's threads a key against tmux's 2.8, 10 before), and, by the stamps, "
     "some 150 µs in the host, most of it in the system calls that wake the next process (the write to the "
     "terminal, the send to the viewer)"),
    (r"soak: host RSS", "limit", 1.05, "flat: ≤ 1.05× the RSS at 1 s"),
    (r"soak: frames a reading viewer missed", "value", 0, "none"),
    (r"base_json_bench: BM_ParseJson/", "peer", 1.15, "≤ 1.15× the plain library"),
    (r"keeper host: memory each further kept session", "value", 0.25, "≤ 0.25 MiB",
     "one process a session is the design, and what is private to each (412 KiB at a bash prompt, 432 "
     "before zlib and utf8proc were linked in) is its own state, by its smaps: the heap, some 190 KiB, holds "
     "the screen and its alternate screen (61 KiB at 80 × 24, both made at start) and the copy of the cells "
     "that frames of only what changed are made against (92 KiB), all in the terminal core; the arenas of "
     "the threads that allocate, some 36 KiB (one arena for all saved 20 KiB but nearly doubled the lock "
     "waits under a flood of output); each of the eight threads has a page of stack and a page for its "
     "thread block and thread-local data (64 KiB); the C library, the loader and the program write some "
     "60 KiB of data, relocations and zeroed data at start (a position-dependent build would keep the "
     "program's 16 KiB of relocated read-only data shared, at the price of address randomisation: not done)"),
    # A build run beside ours for its before and after is shown, not judged.
    (r"key to pixel, (?!.*\(before\)).*: median", "peer", 3.0, "≤ 3× xterm's", KEY_IN_THE_WAY),
    (r"key to pixel, (?!.*\(before\)).*: p99", "value", 33.0, "≤ 33 ms (two display refreshes)", KEY_IN_THE_WAY),
]

# The build types the Google Benchmark library of the run reported.
LIBRARY_BUILDS = set()

UNIT_NS = {"ns": 1, "us": 1e3, "ms": 1e6, "s": 1e9}
# Counters worth a note under a benchmark's row.
COUNTERS = ["median_ms", "p99_ms", "max_ms", "x_copy", "MB/s", "frames/s", "bytes_per_second", "frames_per_second"]


def runs(folder):
    """(file stem, benchmark entry) of every run that did not fail."""
    for path in sorted(folder.glob("*.json")):
        data = json.loads(path.read_text())
        build = data.get("context", {}).get("library_build_type")
        for b in data.get("benchmarks", []):
            if b.get("run_type") == "aggregate":
                continue
            yield path.stem, b, build


# Google Benchmark adds the run's settings to a name ("…/iterations:1/manual_time");
# they say how it was timed, not what, so pairs are matched without them.
SETTINGS = re.compile(r"(/(iterations|repeats|min_time|min_warmup_time|threads):[^/]+|/manual_time|/real_time|/process_time)+$")


def plain(name):
    return SETTINGS.sub("", name)


def figure(value, unit):
    if value is None:
        return "—"
    return f"{value:,.3f} {unit}" if abs(value) < 100 else f"{value:,.1f} {unit}"


def median(xs):
    s = sorted(xs)
    n = len(s)
    return s[n // 2] if n % 2 else (s[n // 2 - 1] + s[n // 2]) / 2


def benchmark_rows(folder):
    # A benchmark run in rounds counts with the median of its rounds; its
    # rounds' times are kept for the per-round ratios.
    found, rounds = {}, {}
    for stem, b, build in runs(folder):
        name = plain(b["name"])
        if b.get("error_occurred"):
            found.setdefault(name, (stem, b, build))
            continue
        rounds.setdefault(name, []).append(b["real_time"] * UNIT_NS[b.get("time_unit", "ns")])
        if name not in found or found[name][1].get("error_occurred"):
            found[name] = (stem, dict(b), build)
    for name, times in rounds.items():
        b = found[name][1]
        b["real_time"] = median(times) / UNIT_NS[b.get("time_unit", "ns")]
        if len(times) > 1:
            b["label"] = f"median of {len(times)} rounds in turn" + (f"; {b['label']}" if b.get("label") else "")
    refs = {}
    for ours, ref, what, role in REFS:
        for name in found:
            if re.fullmatch(ours, name):
                refs.setdefault(name, []).append((re.sub(ours, ref, name), what, role))
    ref_names = {r for rs in refs.values() for r, _, _ in rs}
    for name, (stem, b, build) in found.items():
        if name in ref_names:
            continue
        unit = b.get("time_unit", "ns")
        row = {"measure": f"{stem}: {name}" + (f" ({b['label']})" if b.get("label") else ""), "unit": unit,
               "ours": None if b.get("error_occurred") else b["real_time"]}
        notes = [f"{k} {b[k]:,.3g}" for k in COUNTERS if k in b]
        if b.get("error_occurred"):
            notes.append(f"failed: {b.get('error_message', '')}")
        if build:
            LIBRARY_BUILDS.add(build)
        mine = refs.get(name, [])
        for ref, what, role in mine:
            p = found.get(ref, (None, None, None))[1]
            others = [found[r][1] for r, _, ro in mine if ro == role and r != ref and r in found
                      and not found[r][1].get("error_occurred")]
            if p is not None and not p.get("error_occurred") and any(
                    o["real_time"] * UNIT_NS[o.get("time_unit", "ns")] < p["real_time"] * UNIT_NS[p.get("time_unit", "ns")]
                    for o in others):
                notes.append(f"{what} {figure(p['real_time'] * UNIT_NS[p.get('time_unit', 'ns')] / UNIT_NS[unit], unit)}")
                continue  # the other peer is the faster
            row[f"{role}_name"] = what
            if p is not None and not p.get("error_occurred"):
                row[role] = p["real_time"] * UNIT_NS[p.get("time_unit", "ns")] / UNIT_NS[unit]
                ours_rounds, ref_rounds = rounds.get(name, []), rounds.get(ref, [])
                if len(ours_rounds) > 1 and len(ours_rounds) == len(ref_rounds):
                    row[f"{role}_ratio"] = median([o / r for o, r in zip(ours_rounds, ref_rounds)])
            elif p is not None:
                notes.append(f"{what} failed: {p.get('error_message', '')}")
            if f"{role}_ratio" in b:
                row[f"{role}_ratio"] = b[f"{role}_ratio"]
        if notes:
            row["also"] = "; ".join(notes)
        yield row


def script_rows(folder):
    for path in sorted(folder.glob("*.jsonl")):
        for line in path.read_text().splitlines():
            if line.strip():
                yield json.loads(line)


def judge(row):
    """(goal text, mark) of a row; the mark says a goal is missed or cannot be judged."""
    texts, marks, ways = [], [], []
    for pattern, against, most, text, *in_the_way in GOALS:
        if not re.search(pattern, row["measure"]):
            continue
        texts.append(text)
        ours = row.get("ours")
        if against == "value":
            value = ours
        elif row.get(f"{against}_ratio") is not None:
            value = row[f"{against}_ratio"] if ours is not None else None
        else:
            other = row.get(against)
            value = ours / other if ours is not None and other else None
        if value is None:
            marks.append("no figure")
        elif value > most:
            marks.append("MISSED")
            by = f"missed by {value / most - 1:.0%}" if most else f"missed: {value:g}"
            ways.append(by + (f"; in the way: {in_the_way[0]}" if in_the_way else ""))
    mark = "MISSED" if "MISSED" in marks else ("no figure" if marks else "")
    return "; ".join(texts), mark, ways


def ratio(row, role):
    ours, other = row.get("ours"), row.get(role)
    if ours is not None and row.get(f"{role}_ratio") is not None:
        return f"{row[f'{role}_ratio']:.2f}"
    return f"{ours / other:.2f}" if ours is not None and other else ""


def main():
    folder = pathlib.Path(sys.argv[1])
    try:
        rows = list(benchmark_rows(folder)) + list(script_rows(folder))
    except (OSError, ValueError) as e:
        print(f"table: a result file of the run cannot be read: {e}", file=sys.stderr)
        return 1
    header = ("measure", "ours", "peer, same run", "/ peer", "limit, same run", "/ limit", "goal", "")
    table = [header]
    notes = {}
    for r in rows:
        goal, mark, ways = judge(r)
        unit = r["unit"]
        table.append((
            r["measure"], figure(r.get("ours"), unit),
            f"{r['peer_name']} {figure(r.get('peer'), unit)}" if r.get("peer_name") else "", ratio(r, "peer"),
            f"{r['limit_name']} {figure(r.get('limit'), unit)}" if r.get("limit_name") else "", ratio(r, "limit"),
            goal, mark))
        lines = ([r["also"]] if r.get("also") else []) + ways
        if lines:
            notes[len(table) - 1] = lines
    widths = [max(len(r[i]) for r in table) for i in range(len(header))]
    print()
    print("Figures of this run. A ratio is ours / the other figure (of rounds in turn, the median of the")
    print("per-round ratios): below 1, ours took less time or memory.")
    print("A limit is the least the machine needs for the work; MISSED marks a goal not reached.")
    for i, r in enumerate(table):
        cells = [r[0].ljust(widths[0])] + [c.rjust(w) for c, w in zip(r[1:6], widths[1:6])] + \
                [r[6].ljust(widths[6]), r[7]]
        print("  ".join(cells).rstrip())
        if i == 0:
            print("  ".join("-" * w for w in widths))
        for line in notes.get(i, []):
            print("    " + line)
    if LIBRARY_BUILDS - {"release"}:
        print("\nThe Google Benchmark library reports its build as " + ", ".join(sorted(LIBRARY_BUILDS)) +
              ": Debian builds it optimised but without NDEBUG. The code measured is ours, built as Release.")
    missed = sum(1 for r in table[1:] if r[7] == "MISSED")
    print(f"\n{missed} goal(s) missed of {sum(1 for r in table[1:] if r[6])} rows with a goal.")
    return 0


sys.exit(main())
