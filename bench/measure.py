#!/usr/bin/python3
"""Runs the benchmark programs of a build and prints one table.

Usage: measure.py BUILD_DIR [--quick]

--quick runs each case once and leaves out the 100 MB document, to try the
programs out; its figures are no measurement.

Every figure is the median of several runs, each in a fresh process, next to
its baseline measured in the same run (the runs of the two alternate), with the
ratio of the two. All windows live in a private Xvfb without a window manager,
with a session bus of its own. When a run fails, the table still shows what
was measured before the failure.
"""
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

MB = 1_000_000
KB = 1_000


def start_xvfb():
    """An X server that keeps running as it is between programs: without
    -noreset it starts over whenever its last client leaves, and a program
    that connects meanwhile (the program's own check of the display does
    just that) is refused."""
    read_end, write_end = os.pipe()
    server = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1920x1080x24", "-nolisten", "tcp",
         "-noreset"],
        pass_fds=[write_end], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    with os.fdopen(read_end) as answer:
        display = answer.readline().strip()
    if not display:
        sys.exit("measure.py: Xvfb did not start")
    return server, ":" + display


def start_session_bus(runtime):
    """A session bus in the runtime folder, where libdbus looks first, so that
    no program autolaunches one that outlives the run. None without dbus-daemon."""
    daemon = shutil.which("dbus-daemon")
    if not daemon:
        return None, None
    bus = subprocess.Popen([daemon, "--session", "--nofork", "--print-address=1",
                            f"--address=unix:path={os.path.join(runtime, 'bus')}"],
                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
                           start_new_session=True)
    address = bus.stdout.readline().strip()
    bus.stdout.close()
    return bus, address or None


class Bench:
    def __init__(self, build):
        self.bench = os.path.join(build, "bench")
        self.program = os.path.join(build, "src", "Orvo_IDE")
        self.data = os.path.join(build, "bench-data")
        os.makedirs(self.data, exist_ok=True)
        self.runtime = tempfile.mkdtemp(prefix="orvo-bench-")
        self.server, display = start_xvfb()
        self.bus, address = start_session_bus(self.runtime)
        self.env = {k: v for k, v in os.environ.items() if not k.startswith("QT_")}
        self.env.update(DISPLAY=display, XDG_RUNTIME_DIR=self.runtime)
        if address:
            self.env["DBUS_SESSION_BUS_ADDRESS"] = address

    def close(self):
        """Ends the X server and the bus; programs may have left files of their
        own in the runtime folder, which goes with everything in it."""
        try:
            for process in (self.server, self.bus):
                if process:
                    process.terminate()
                    process.wait(10)
        finally:
            shutil.rmtree(self.runtime, ignore_errors=True)

    def tool(self, *args, env=None, timeout=900):
        result = subprocess.run([os.path.join(self.bench, "orvo_bench"), *args],
                                env=env or self.env, capture_output=True, text=True,
                                timeout=timeout)
        if result.returncode != 0:
            sys.exit(f"measure.py: orvo_bench {' '.join(args)} failed:\n{result.stderr}")
        figures = {}
        for line in result.stdout.splitlines():
            name, value = line.split(" ", 1)
            figures[name] = value
        return figures

    def text_tool(self, *args):
        result = subprocess.run([os.path.join(self.bench, "orvo_bench_text"), *args],
                                env=self.env, capture_output=True, text=True, timeout=900)
        if result.returncode != 0:
            sys.exit(f"measure.py: orvo_bench_text {' '.join(args)} failed:\n{result.stderr}")
        return dict(line.split(" ", 1) for line in result.stdout.splitlines())

    def view_tool(self, *args, timeout):
        """The figures orvo_bench_view printed, also those before a failure,
        and why it failed (None when it did not)."""
        program = os.path.join(self.bench, "orvo_bench_view")
        try:
            result = subprocess.run([program, *args], env=self.env, capture_output=True,
                                    text=True, timeout=timeout)
            output, failure = result.stdout, None
            if result.returncode != 0:
                lines = result.stderr.strip().splitlines() or [f"exit status {result.returncode}"]
                failure = lines[-1]
        except subprocess.TimeoutExpired as expired:
            output = expired.stdout.decode() if isinstance(expired.stdout, bytes) else ""
            failure = f"no answer within {timeout} s"
        except OSError as error:
            output, failure = "", str(error)
        figures = dict(line.split(" ", 1) for line in output.splitlines() if " " in line)
        return figures, failure

    def document(self, name, size, kind):
        path = os.path.join(self.data, f"{name}.txt")
        if not os.path.exists(path):
            self.tool("generate", path, str(size), kind)
        return path

    def startup(self, program, windows, extra):
        env = dict(self.env, LD_PRELOAD=os.path.join(self.bench, "liborvo_bench_startup_probe.so"),
                   ORVO_BENCH_WINDOWS=str(windows), **extra)
        start = time.monotonic_ns()
        result = subprocess.run([program], env=env, capture_output=True, text=True, timeout=60)
        for line in result.stdout.splitlines():
            if line.startswith("ready "):
                return (int(line.split()[1]) - start) / 1e6
        sys.exit(f"measure.py: {program} never became idle:\n{result.stderr}")


def median_of(runs, name):
    values = [float(run[name]) for run in runs if name in run]
    return statistics.median(values) if values else None


def main():
    if len(sys.argv) not in (2, 3) or sys.argv[2:] not in ([], ["--quick"]):
        sys.exit(__doc__)
    quick = sys.argv[2:] == ["--quick"]
    began = time.monotonic()
    load_before = os.getloadavg()
    bench = Bench(os.path.abspath(sys.argv[1]))
    rows = []
    results = {}
    widened = []
    f2 = []

    def row(label, value, base, unit, target=None, limit=None, ratio_target=True):
        rows.append((label, value, base, unit, target, limit, ratio_target))

    # The byte document's rows come after the documents', the text view's last.
    text = []
    view = []
    notes = []

    def text_row(label, value, base, unit, target=None, limit=None, ratio_target=True):
        text.append((label, value, base, unit, target, limit, ratio_target))

    def view_row(label, value, base, unit, target=None, limit=None, ratio_target=True):
        view.append((f"{label} (QPlainTextEdit)", value, base, unit, target, limit,
                     ratio_target))

    try:
        sizes = bench.tool("editor-size")
        window_width, window_height = sizes["window_size"].split("x")

        # Start-up: the program with its main and Welcome windows, and a bare
        # window of the main window's size. Two of each first warm the caches.
        bare = os.path.join(bench.bench, "orvo_bench_bare_window")
        bare_env = {"ORVO_BENCH_WIDTH": window_width, "ORVO_BENCH_HEIGHT": window_height}
        # The bare window that shows a line of text pays for the font
        # database, which any window with text loads first.
        text_env = dict(bare_env, ORVO_BENCH_TEXT="1")
        orvo_times, bare_times, text_times = [], [], []
        for i in range(3 if quick else 9):
            orvo = bench.startup(bench.program, 2, {})
            base = bench.startup(bare, 1, bare_env)
            text_base = bench.startup(bare, 1, text_env)
            if i >= 2:
                orvo_times.append(orvo)
                bare_times.append(base)
                text_times.append(text_base)
        row("start-up to idle, Welcome up (bare window)", statistics.median(orvo_times),
            statistics.median(bare_times), "ms", "<= 1.3 x", 1.3)
        row("start-up to idle, Welcome up (bare window with a line of text)",
            statistics.median(orvo_times), statistics.median(text_times), "ms")

        # Documents: (name, bytes, kind, runs, saves, key presses).
        cases = [
            ("1 MB", 1 * MB, "lines", 5, 5, 0),
            ("10 MB", 10 * MB, "lines", 5, 5, 11),
            ("100 MB", 100 * MB, "lines", 3, 3, 7),
            ("100 KB line", 100 * KB, "line", 5, 0, 11),
            ("1 MB line", 1 * MB, "line", 3, 0, 5),
            ("10 MB line", 10 * MB, "line", 1, 0, 3),
        ]
        if quick:
            cases = [(n, s, k, 1, min(v, 1), min(p, 1)) for n, s, k, r, v, p in cases
                     if n not in ("100 MB", "10 MB line")]
        for name, size, kind, runs, saves, keys in cases:
            path = bench.document(name.replace(" ", "-"), size, kind)
            orvo_runs, base_runs = [], []
            for _ in range(runs):
                orvo_runs.append(bench.tool("document", path, "orvo", "--saves", str(saves),
                                            "--keys", str(keys)))
                base_runs.append(bench.tool("document", path, "baseline", "--keys", str(keys),
                                            "--editor-size", sizes["editor_size"]))
            results[name] = (size, orvo_runs, base_runs)

        # F2 in the main window after a typed character, back to back and, as
        # a user saves now and then, three seconds after the last save.
        size, label = (10 * MB, "10 MB") if quick else (100 * MB, "100 MB")
        path = bench.document(label.replace(" ", "-"), size, "lines")
        for pause, when in (("0", "back to back"), ("3000", "3 s after the last save")):
            f2.append((f"{label}, {when}",
                       bench.tool("f2", path, "--saves", "1" if quick else "3", "--pause",
                                  "500" if quick and pause != "0" else pause)))

        # The program's open of text whose breaks the load must widen.
        size = 10 * MB if quick else 100 * MB
        label = "10 MB" if quick else "100 MB"
        for breaks, kind in (("LF", "lines-lf"), ("lone CR", "lines-cr")):
            path = bench.document(f"{label.replace(' ', '-')}-{kind}", size, kind)
            runs = [bench.tool("document", path, "orvo") for _ in range(1 if quick else 3)]
            widened.append((f"{label} with {breaks} breaks", runs))

        # The largest script the editor holds, where the machine has the
        # memory for it and the copies a save measurement makes.
        if not quick:
            largest_row(bench, row, notes)

        text_rows(bench, quick, text_row)
        view_rows(bench, quick, sizes["editor_size"], view_row, notes)
    finally:
        try:
            bench.close()
        finally:
            add_document_rows(row, results)
            for name, run in f2:
                row(f"F2 after an edit, {name}: key to saved (bare crash-safe replace)",
                    float(run["f2_save_ms"]), float(run["bare_replace_ms"]), "ms", "<= 1.2 x",
                    1.2)
                row("  the same to idle (bare crash-safe replace)", float(run["f2_idle_ms"]),
                    float(run["bare_replace_ms"]), "ms")
                row("  CPU time of the program per F2", float(run["f2_cpu_ms"]), None, "ms")
            for name, runs in widened:
                per_byte = statistics.median(
                    (float(r["hwm_kb"]) - float(r["rss_before_kb"])) * 1024 / float(r["text_bytes"])
                    for r in runs)
                row(f"peak memory added per byte of text, open {name}", per_byte, None,
                    "B per byte", "<= 1.1 B per byte", 1.1, ratio_target=False)
            rows.extend(text)
            rows.extend(view)
            print_table(rows)
            for note in notes:
                print(note)
            minutes = (time.monotonic() - began) / 60
            load_after = os.getloadavg()
            print(f"\n{os.cpu_count()} CPUs; load average {load_before[0]:.2f} before, "
                  f"{load_after[0]:.2f} after; {minutes:.1f} minutes. Windows in a private "
                  "Xvfb, no window manager. Baselines in brackets.")
            if sys.exc_info()[0]:
                print("The run stopped early, at the error below; the table holds what was "
                      "measured before it.", flush=True)


def available_memory():
    with open("/proc/meminfo") as meminfo:
        for line in meminfo:
            if line.startswith("MemAvailable:"):
                return int(line.split()[1]) * 1024
    return 0


def largest_row(bench, row, notes):
    """The script of 2^31 - 1 bytes, the editor's capacity: open and save."""
    size = 2**31 - 1
    if available_memory() < 10 * 2**30:
        notes.append("largest script: not measured, less than 10 GiB of memory available")
        return
    path = bench.document("largest", size, "lines")
    try:
        # Reading the file alone, before and after, beside the program's open
        # and the document's load.
        reads = [bench.text_tool("load", path, "read")]
        run = bench.tool("document", path, "orvo", "--saves", "1")
        load = bench.text_tool("load", path, "document")
        reads.append(bench.text_tool("load", path, "read"))
    finally:
        os.remove(path)
    label = "largest script, 2^31 - 1 bytes"
    read = median_of(reads, "load_ms")
    row(f"{label}: open to first paint (read alone)", float(run["load_paint_ms"]), read, "ms",
        "<= 1.3 x", 1.3)
    row(f"{label}: document load, read + normalise + index (read alone)",
        float(load["load_ms"]), read, "ms", "<= 1.3 x", 1.3)
    row(f"{label}: peak memory per byte", (float(run["hwm_kb"]) - float(run["rss_before_kb"]))
        * 1024 / size, None, "B per byte")
    row(f"{label}: save after an edit (bare crash-safe replace)",
        float(run["save_edited_ms"]), float(run["bare_replace_ms"]), "ms")


def add_document_rows(row, results):
    """The rows of the documents measured, {name: (bytes, orvo runs, baseline runs)}:
    the program's editor through its own windows, script load and script save,
    beside Qt's plain text widget given the same text."""
    for name, (size, orvo_runs, base_runs) in results.items():
        limit = 1000 if name == "100 MB" else None
        row(f"open {name} to first paint (setPlainText)", median_of(orvo_runs, "load_paint_ms"),
            median_of(base_runs, "load_paint_ms"), "ms", "<= 1 s" if limit else None, limit,
            ratio_target=False)
        row(f"open {name} to idle (setPlainText)", median_of(orvo_runs, "load_idle_ms"),
            median_of(base_runs, "load_idle_ms"), "ms")
    for name, (size, orvo_runs, base_runs) in results.items():
        row(f"peak memory, open {name} (setPlainText)",
            median_of(orvo_runs, "hwm_kb") / 1024, median_of(base_runs, "hwm_kb") / 1024, "MiB")
    for name, (size, orvo_runs, base_runs) in results.items():
        def per_byte(runs):
            return statistics.median(
                (float(r["hwm_kb"]) - float(r["rss_before_kb"])) * 1024 / size for r in runs)
        limit = 1.5 if name == "100 MB" else None
        row(f"peak memory added per byte of text, {name} (setPlainText)", per_byte(orvo_runs),
            per_byte(base_runs), "B per byte", "<= 1.5 B per byte" if limit else None, limit,
            ratio_target=False)
    for name, (size, orvo_runs, base_runs) in results.items():
        if median_of(orvo_runs, "save_ms") is None:
            continue
        bare = median_of(orvo_runs, "bare_replace_ms")
        row(f"save {name} as loaded (bare crash-safe replace)", median_of(orvo_runs, "save_ms"),
            bare, "ms", "<= 1.2 x", 1.2)
        row(f"save {name} after an edit (bare crash-safe replace)",
            median_of(orvo_runs, "save_edited_ms"), bare, "ms", "<= 1.2 x", 1.2)
    keyed = ("100 MB", "1 MB line", "10 MB line")
    for name, (size, orvo_runs, base_runs) in results.items():
        for figure, what in (("key_end_ms", "key press at the end"),
                             ("key_middle_ms", "key press in the middle"),
                             ("page_down_ms", "page down"),
                             ("jump_end_ms", "jump to the end")):
            if median_of(orvo_runs, figure) is None:
                continue
            limit = 16 if name in keyed else None
            row(f"{what}, {name} (setPlainText)", median_of(orvo_runs, figure),
                median_of(base_runs, figure), "ms", "<= 16 ms" if limit else None, limit,
                ratio_target=False)


def text_rows(bench, quick, row):
    """The byte document of the editor core, without any window."""
    sizes = [("1 MB", 1 * MB, 5), ("10 MB", 10 * MB, 5), ("100 MB", 100 * MB, 3)]
    if quick:
        sizes = [(n, s, 1) for n, s, r in sizes if n != "100 MB"]
    paths = {name: bench.document(name.replace(" ", "-"), size, "lines") for name, size, _ in sizes}
    loads = {}
    for name, size, runs in sizes:
        document_runs, read_runs = [], []
        for _ in range(runs):
            document_runs.append(bench.text_tool("load", paths[name], "document"))
            read_runs.append(bench.text_tool("load", paths[name], "read"))
        loads[name] = (document_runs, read_runs)
        row(f"document: load {name}, read + normalise + index (read alone)",
            median_of(document_runs, "load_ms"), median_of(read_runs, "load_ms"), "ms",
            "<= 1.2 x", 1.2)
    for name, (document_runs, read_runs) in loads.items():
        row(f"  normaliseLineBreaks of the loaded text, {name} (read alone)",
            median_of(document_runs, "normalise_ms"), median_of(read_runs, "load_ms"), "ms")
    def added_per_byte(runs):
        return statistics.median((float(r["hwm_kb"]) - float(r["rss_before_kb"])) * 1024 /
                                 float(r["text_bytes"]) for r in runs)

    largest = sizes[-1][0]
    document_runs, _ = loads[largest]
    row(f"document: peak memory added per byte of text, load {largest}",
        added_per_byte(document_runs), None, "B per byte", "<= 1.1 B per byte", 1.1,
        ratio_target=False)

    # The load widens every LF and lone CR into a CR LF as it reads, in the
    # one buffer the document keeps.
    kinds = [("LF", "lines-lf"), ("lone CR", "lines-cr"), ("mixed", "lines-mixed")]
    size, runs = (10 * MB, 1) if quick else (100 * MB, 3)
    label = "10 MB" if quick else "100 MB"
    for breaks, kind in kinds:
        path = bench.document(f"{label.replace(' ', '-')}-{kind}", size, kind)
        document_runs, read_runs = [], []
        for _ in range(runs):
            document_runs.append(bench.text_tool("load", path, "document"))
            read_runs.append(bench.text_tool("load", path, "read"))
        row(f"document: load {label} with {breaks} breaks, read + normalise + index "
            "(read alone)", median_of(document_runs, "load_ms"),
            median_of(read_runs, "load_ms"), "ms")
        row(f"document: peak memory added per byte of text, load {label} with {breaks} breaks",
            added_per_byte(document_runs), None, "B per byte", "<= 1.1 B per byte", 1.1,
            ratio_target=False)

    runs = 1 if quick else 3
    edits = {}
    for name in ("1 MB", largest):
        edits[name] = median_of([bench.text_tool("edits", paths[name], "100000")
                                 for _ in range(runs)], "edit_us")
    row("document: random 1-byte edit, 1 MB", edits["1 MB"], None, "us")
    row(f"document: random 1-byte edit, {largest} (1 MB)", edits[largest], edits["1 MB"], "us")
    lookups = [bench.text_tool("lookups", paths[largest], "100000") for _ in range(runs)]
    for figure, what in (("line_of_us", "line of an offset"), ("line_start_us", "start of a line"),
                         ("utf16_of_us", "UTF-16 position of an offset"),
                         ("offset_of_utf16_us", "offset of a UTF-16 position")):
        row(f"document: {what}, {largest}", median_of(lookups, figure), None, "us")

    for name, size, _ in sizes:
        out = os.path.join(bench.data, f"saved-{name.replace(' ', '-')}.txt")
        saves = [bench.text_tool("save", paths[name], out) for _ in range(runs)]
        os.remove(out)
        row(f"document: save {name} after 1,000 edits (bare crash-safe replace)",
            median_of(saves, "save_ms"), median_of(saves, "bare_ms"), "ms", "<= 1.2 x", 1.2)


def view_rows(bench, quick, editor_size, row, notes):
    """The text view beside Qt's plain text widget holding the same text, in
    processes of their own: each opens one document, and the one of the
    largest also measures key presses, scrolling and resizes after its open."""
    large = ["--keys", "7", "--end-keys", "--scroll", "7", "--resize", "5"]
    large_plain = ["--keys", "5", "--end-keys", "--scroll", "5", "--resize", "3"]
    # (name, bytes, kind, runs of the view, runs of Qt's widget, their options);
    # Qt's widget takes half a minute for 100 MB and about ten seconds a key in
    # a 10 MB line, so it runs fewer times.
    cases = [
        ("1 MB", 1 * MB, "lines", 5, 5, [], []),
        ("10 MB", 10 * MB, "lines", 5, 3, [], []),
        ("100 MB", 100 * MB, "lines", 3, 1, large, large_plain),
        ("1 MB line", 1 * MB, "line", 5, 3, ["--keys", "7"], ["--keys", "3"]),
        ("10 MB line", 10 * MB, "line", 3, 1, ["--keys", "7"], ["--keys", "1"]),
    ]
    blink, blink_seconds, empty_runs = "1 MB line", 5, 3
    if quick:
        quick_large = ["--keys", "1", "--end-keys", "--scroll", "1", "--resize", "1"]
        cases = [("1 MB", 1 * MB, "lines", 1, 1, quick_large, quick_large),
                 ("100 KB line", 100 * KB, "line", 1, 1, ["--keys", "1"], ["--keys", "1"])]
        blink, blink_seconds, empty_runs = "100 KB line", 1, 1
    largest = next(name for name, *_, options, _ in cases if "--scroll" in options)
    size = ["--size", editor_size]
    failed = set()

    def run(widget, what, *args, timeout):
        if (widget, what) in failed:
            return None
        figures, failure = bench.view_tool(*args, timeout=timeout)
        if failure:
            failed.add((widget, what))
            notes.append(f"{'text view' if widget == 'view' else 'QPlainTextEdit'}, {what}: "
                         f"{failure}")
        return figures

    def runs_of(widget, what, count, *args, timeout):
        return [f for f in (run(widget, what, *args, timeout=timeout) for _ in range(count)) if f]

    empty_view = runs_of("view", "empty", empty_runs, "empty", "view", *size, timeout=60)
    empty_plain = runs_of("plain", "empty", empty_runs, "empty", "plain", *size, timeout=60)
    opened = {}
    for name, length, kind, view_runs, plain_runs, view_options, plain_options in cases:
        path = bench.document(name.replace(" ", "-"), length, kind)
        view, plain = [], []
        for i in range(max(view_runs, plain_runs)):
            if i < view_runs:
                view += runs_of("view", name, 1, "open", path, "view", *size, *view_options,
                                timeout=180)
            if i < plain_runs:
                plain += runs_of("plain", name, 1, "open", path, "plain", *size, *plain_options,
                                 timeout=600)
        opened[name] = (view, plain)
    blink_path = bench.document(blink.replace(" ", "-"), 100 * KB if quick else MB, "line")
    blinks = [runs_of(widget, f"blink, {blink}", 1, "blink", blink_path, widget,
                      str(blink_seconds), *size, timeout=120) for widget in ("view", "plain")]
    if any(float(run.get("laid_out", 1)) == 0 for run in blinks[0]):
        notes.append(f"text view, blink, {blink}: still laying out ten seconds after the open, "
                     "so not at rest")

    ms16 = dict(target="<= 16 ms", limit=16, ratio_target=False)
    for name, (view, plain) in opened.items():
        target = dict(target="<= 1000 ms", limit=1000, ratio_target=False) \
            if name == "100 MB" else {}
        row(f"view: open {name}, read to first paint",
            median_of(view, "open_paint_ms"), median_of(plain, "open_paint_ms"), "ms", **target)
    view, plain = opened[largest]
    row(f"  of which: read + line-break normalisation, {largest}", median_of(view, "read_ms"),
        median_of(plain, "read_ms"), "ms")
    for figure, what in (("key_end_ms", f"at the end of {largest}"),
                         ("key_middle_ms", f"in the middle of {largest}")):
        row(f"view: key press {what}, to paint", median_of(view, figure),
            median_of(plain, figure), "ms", **ms16)
    for name, (line_view, line_plain) in opened.items():
        if "line" in name:
            row(f"view: key press in the middle of a {name}, to paint",
                median_of(line_view, "key_middle_ms"), median_of(line_plain, "key_middle_ms"),
                "ms", **ms16)
    for figure, what in (("page_down_ms", f"Page Down from the top of {largest}"),
                         ("end_jump_ms", f"Ctrl+End in {largest}"),
                         ("page_up_end_ms", "Page Up after Ctrl+End"),
                         ("resize_ms", f"window resize in the middle of {largest}")):
        row(f"view: {what}, to paint", median_of(view, figure), median_of(plain, figure), "ms",
            **ms16)

    def mib(runs):
        value = median_of(runs, "hwm_kb")
        return value / 1024 if value is not None else None

    def per_byte(runs, empty, figure="hwm_kb"):
        base = median_of(empty, "hwm_kb")
        values = [(float(r[figure]) - base) * 1024 / float(r["text_bytes"])
                  for r in runs if figure in r and "text_bytes" in r]
        return statistics.median(values) if values and base is not None else None

    row("view: peak memory, empty widget shown", mib(empty_view), mib(empty_plain), "MiB")
    row(f"view: peak memory, open {largest}", mib(view), mib(plain), "MiB")
    row(f"view: peak memory beyond the empty widget, {largest}", per_byte(view, empty_view),
        per_byte(plain, empty_plain), "B per byte", "<= 1.5", 1.5, ratio_target=False)
    row("  the same by the end of its keys, scrolling and resizes",
        per_byte(view, empty_view, "end_hwm_kb"), per_byte(plain, empty_plain, "end_hwm_kb"),
        "B per byte")
    rest_rows(bench, quick, editor_size, row, notes, run)
    row(f"view: CPU at rest with a {blink} open, caret blinking",
        median_of(blinks[0], "cpu_ms_per_s"), median_of(blinks[1], "cpu_ms_per_s"), "ms/s",
        "<= 5 ms/s", 5, ratio_target=False)
    row("  paints at rest", median_of(blinks[0], "paints_per_s"),
        median_of(blinks[1], "paints_per_s"), "/s")


def rest_rows(bench, quick, editor_size, row, notes, run):
    """The text view with the caret blinking and nothing else going on,
    right after an open and once its layout is exact; the time and CPU time
    until exact after an open and after a resize; keys typed while the layout
    goes on in the background. Qt's plain text widget lays out at once, so
    for it "exact" is its first paint."""
    texts = [("empty", 0, "lines"), ("2 KB", 2 * KB, "lines"), ("100 MB", 100 * MB, "lines"),
             ("10 MB line", 10 * MB, "line"), ("10 MB of long lines", 10 * MB, "long-lines")]
    view_runs, seconds = 3, "3"
    if quick:
        texts = [(name.replace("100 MB", "1 MB").replace("10 MB", "1 MB"),
                  min(size, MB), kind) for name, size, kind in texts]
        view_runs, seconds = 1, "1"
    size = ["--size", editor_size]
    results = {}
    for name, length, kind in texts:
        path = bench.document(f"rest-{name.replace(' ', '-')}", length, kind)
        view = [f for f in (run("view", f"rest, {name}", "rest", path, "view", seconds, *size,
                                timeout=300) for _ in range(view_runs)) if f]
        plain = [f for f in (run("plain", f"rest, {name}", "rest", path, "plain", seconds, *size,
                                 timeout=900),) if f]
        results[name] = (view, plain)
    ms_per_s = dict(target="<= 1 ms/s", limit=1, ratio_target=False)
    for name, (view, plain) in results.items():
        row(f"view: CPU at rest right after the open, {name}",
            median_of(view, "open_cpu_ms_per_s"), median_of(plain, "open_cpu_ms_per_s"), "ms/s",
            **ms_per_s)
        row(f"view: CPU at rest once the layout is exact, {name}",
            median_of(view, "rest_cpu_ms_per_s"), median_of(plain, "rest_cpu_ms_per_s"), "ms/s",
            **ms_per_s)
    for name, (view, plain) in results.items():
        target = dict(target="<= 500 ms", limit=500, ratio_target=False) \
            if name == "100 MB" else {}
        row(f"view: open until exact, {name}", median_of(view, "exact_ms"),
            median_of(plain, "exact_ms"), "ms", **target)
        row("  CPU time spent", median_of(view, "exact_cpu_ms"),
            median_of(plain, "exact_cpu_ms"), "ms")
    for name, (view, plain) in results.items():
        row(f"view: resize until exact, {name}", median_of(view, "resize_exact_ms"),
            median_of(plain, "resize_exact_ms"), "ms")
        row("  CPU time spent", median_of(view, "resize_exact_cpu_ms"),
            median_of(plain, "resize_exact_cpu_ms"), "ms")
    ms16 = dict(target="<= 16 ms", limit=16, ratio_target=False)
    for name, (view, plain) in results.items():
        if not any(float(f.get("busy_keys", 0)) > 0 for f in view):
            notes.append(f"text view, {name}: laid out before a key could be typed, "
                         "so no key press during background measuring")
            continue
        keys = sum(float(f.get("busy_keys", 0)) for f in view)
        row(f"view: key press during background measuring, {name}, 99th percentile "
            f"({keys:.0f} keys)", median_of(view, "busy_key_p99_ms"),
            median_of(plain, "busy_key_p99_ms"), "ms", **ms16)
        row("  median", median_of(view, "busy_key_median_ms"),
            median_of(plain, "busy_key_median_ms"), "ms", **ms16)


def print_table(rows):
    header = ("case (baseline)", "Orvo", "baseline", "ratio", "target", "met")
    lines = []
    for label, value, base, unit, target, limit, ratio_target in rows:
        if value is None:
            # A figure that a failed run of the text view did not give.
            lines.append((label, "n/a", f"{base:.1f} {unit}" if base else "-", "-",
                          target or "", "?" if limit is not None else ""))
            continue
        ratio = value / base if base else float("nan")
        met = ""
        if limit is not None:
            met = "yes" if (ratio if ratio_target else value) <= limit else "NO"
        digits = 2 if unit == "B per byte" else 1
        lines.append((label, f"{value:.{digits}f} {unit}",
                      f"{base:.{digits}f} {unit}" if base else "-",
                      f"{ratio:.2f}" if base else "-", target or "", met))
    widths = [max(len(line[i]) for line in [header] + lines) for i in range(len(header))]
    for line in [header] + lines:
        print("  ".join(cell.ljust(widths[0]) if i == 0 else cell.rjust(widths[i])
                        for i, cell in enumerate(line)))


if __name__ == "__main__":
    main()
