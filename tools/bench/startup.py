#!/usr/bin/env python3
"""Start-up to the first page script: the shell against a bare WebKitGTK window.

The programs load the same page from a server this script runs. The page's
first script posts to /first-script; a run's figure is the time from just
before its process is started to that request's arrival, both read on this
process's monotonic clock, so every program pays the same for the report.
Three programs take turns (shell, bare, bare+sandbox, shell, ...) in one X
server (Xvfb) and one D-Bus session bus, after warm-up runs that are not
counted; each is ended (SIGTERM, then its whole process group) before the next
starts. "bare" is a WebKitGTK window with WebKit's defaults; "bare+sandbox" is
the same with WebKit's bubblewrap sandbox on, which the shell turns on where
bubblewrap works: the difference between the two is WebKit's, not the shell's.

Prints every run, each program's median and the ratios shell / bare and
shell / bare+sandbox. --shell given twice (two builds of the shell, before and
after a change) puts both in the same turns, against the same bare runs. It
judges nothing: the exit status is 0 when every run reached the page, 1 when
one did not (the program's standard error is shown), 2 for unusable arguments.

    python3 tools/bench/startup.py --shell build/release/src/talvoro_desktop_bench \\
        --bare build/release/tools/bench/bare_webview

The shell must be built for --url's origin (the release build's
talvoro_desktop_bench is built for the default).
"""

from __future__ import annotations

import argparse
import contextlib
import ctypes
import http.server
import os
import select
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse
from pathlib import Path
from typing import Optional

DEFAULT_URL = "http://127.0.0.1:47815"
REPORT_PATH = "/first-script"
# The page's first script reports at once; nothing else on the page runs.
PAGE = (b"<!doctype html><html><head><meta charset=\"utf-8\"><title>start-up</title>"
        b"<script>fetch(\"" + REPORT_PATH.encode() + b"\", {method: \"POST\", body: \"\"});"
        b"</script></head><body>start-up</body></html>")
# What the shell says on standard error when it runs web content unsandboxed.
SANDBOX_OFF_NOTICE = "web content runs unsandboxed"
RUN_LIMIT_S = 60.0  # a run that has not reached its page by then has failed
STOP_GRACE_S = 10.0

_PR_SET_PDEATHSIG = 1
_libc = ctypes.CDLL(None, use_errno=True)


def _die_with_parent() -> None:
    # Between fork and exec: a benchmark that is killed takes its children along.
    _libc.prctl(_PR_SET_PDEATHSIG, signal.SIGKILL, 0, 0, 0)


class BenchError(Exception):
    pass


class PageServer:
    """Serves the page on every path and notes when its script reports."""

    def __init__(self, host: str, port: int) -> None:
        self._cond = threading.Condition()
        self._arrival: Optional[float] = None
        server = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, fmt: str, *args: object) -> None:
                pass

            def _send(self, status: int, body: bytes, content_type: str) -> None:
                self.send_response(status)
                self.send_header("Content-Type", content_type)
                self.send_header("Content-Length", str(len(body)))
                self.send_header("Cache-Control", "no-store")
                self.end_headers()
                self.wfile.write(body)

            def do_GET(self) -> None:  # noqa: N802 (http.server's naming)
                if urllib.parse.urlsplit(self.path).path == "/favicon.ico":
                    self._send(404, b"", "text/plain")
                else:
                    self._send(200, PAGE, "text/html; charset=utf-8")

            def do_POST(self) -> None:  # noqa: N802
                arrived = time.monotonic()
                length = int(self.headers.get("Content-Length") or 0)
                if length:
                    self.rfile.read(length)
                if urllib.parse.urlsplit(self.path).path == REPORT_PATH:
                    server._note(arrived)
                self._send(204, b"", "text/plain")

        self._http = http.server.ThreadingHTTPServer((host, port), Handler)
        self._http.daemon_threads = True
        self._thread = threading.Thread(target=self._http.serve_forever, daemon=True)
        self._thread.start()

    def _note(self, arrived: float) -> None:
        with self._cond:
            if self._arrival is None:
                self._arrival = arrived
            self._cond.notify_all()

    def expect(self) -> None:
        with self._cond:
            self._arrival = None

    def wait(self, limit: float, alive) -> Optional[float]:
        """The first report's time since expect(), or None when `alive()` goes false or time runs out."""
        deadline = time.monotonic() + limit
        with self._cond:
            while self._arrival is None:
                left = deadline - time.monotonic()
                if left <= 0 or not alive():
                    return None
                self._cond.wait(min(left, 0.05))
            return self._arrival

    def close(self) -> None:
        self._http.shutdown()
        self._http.server_close()


def group_members(group: int) -> list[int]:
    members = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        with contextlib.suppress(OSError, ValueError, IndexError):
            stat = Path(f"/proc/{entry}/stat").read_text()
            fields = stat[stat.rindex(")") + 2:].split()
            if int(fields[2]) == group and fields[0] != "Z":
                members.append(int(entry))
    return members


def end_program(proc: subprocess.Popen) -> None:
    """Asks the program to end, then ends what is left of its process group (web processes)."""
    if proc.poll() is None:
        with contextlib.suppress(ProcessLookupError):
            proc.send_signal(signal.SIGTERM)
        try:
            proc.wait(STOP_GRACE_S)
        except subprocess.TimeoutExpired:
            pass
    with contextlib.suppress(ProcessLookupError, PermissionError):
        os.killpg(proc.pid, signal.SIGKILL)
    proc.wait()
    # The next run must not share the machine with this one's leftovers.
    deadline = time.monotonic() + STOP_GRACE_S
    while group_members(proc.pid) and time.monotonic() < deadline:
        time.sleep(0.01)


class World:
    """One X server, one session bus and private directories for every run."""

    def __init__(self) -> None:
        for tool in ("Xvfb", "dbus-daemon"):
            if not shutil.which(tool):
                raise BenchError(f"{tool} is not installed (bash scripts/setup installs it)")
        self.root = Path(tempfile.mkdtemp(prefix="talvoro-startup-bench-"))
        self.procs: list[subprocess.Popen] = []
        self.env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "LANG": "C.UTF-8",
            "HOME": str(self.root / "home"),
            "XDG_RUNTIME_DIR": str(self.root / "runtime"),
            "XDG_DATA_HOME": str(self.root / "data"),
            "XDG_CONFIG_HOME": str(self.root / "config"),
            "XDG_CACHE_HOME": str(self.root / "cache"),
            "XDG_STATE_HOME": str(self.root / "state"),
        }
        for name in ("home", "runtime", "data", "config", "cache", "state", "logs"):
            (self.root / name).mkdir(mode=0o700)
        try:
            self.env["DISPLAY"] = self._start_display()
            self.env["DBUS_SESSION_BUS_ADDRESS"] = self._start_bus()
        except BaseException:
            self.close()
            raise

    def _start(self, argv: list[str], log: str, **kwargs) -> subprocess.Popen:
        with open(self.root / "logs" / log, "ab") as err:
            proc = subprocess.Popen(argv, env=self.env, stdin=subprocess.DEVNULL,
                                    stdout=subprocess.DEVNULL, stderr=err,
                                    preexec_fn=_die_with_parent, **kwargs)
        self.procs.append(proc)
        return proc

    def _start_display(self) -> str:
        read_fd, write_fd = os.pipe()
        try:
            xvfb = self._start(["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1400x1000x24",
                                "-nolisten", "tcp", "-noreset"], "xvfb.log", pass_fds=(write_fd,))
        finally:
            os.close(write_fd)
        number = b""
        deadline = time.monotonic() + 15
        try:
            while not number.endswith(b"\n"):
                left = deadline - time.monotonic()
                if left <= 0 or xvfb.poll() is not None:
                    raise BenchError("Xvfb did not start: " + self.log("xvfb.log"))
                ready, _, _ = select.select([read_fd], [], [], min(left, 0.1))
                if ready:
                    got = os.read(read_fd, 16)
                    if not got:
                        raise BenchError("Xvfb closed its display pipe: " + self.log("xvfb.log"))
                    number += got
        finally:
            os.close(read_fd)
        return f":{int(number.strip())}"

    def _start_bus(self) -> str:
        socket_path = self.root / "runtime" / "bus"
        address = f"unix:path={socket_path}"
        self._start(["dbus-daemon", "--session", "--nofork", "--nopidfile", f"--address={address}"],
                    "dbus.log")
        deadline = time.monotonic() + 10
        while not socket_path.exists():
            if time.monotonic() > deadline:
                raise BenchError("the D-Bus session bus did not start: " + self.log("dbus.log"))
            time.sleep(0.01)
        return address

    def log(self, name: str, tail: Optional[int] = 3000) -> str:
        """The end of a log (all of it with tail=None)."""
        with contextlib.suppress(OSError):
            text = (self.root / "logs" / name).read_text(errors="replace")
            return text[-tail:] if tail else text
        return ""

    def run_program(self, name: str, argv: list[str], server: PageServer) -> float:
        """Seconds from the program's start to its page's first script."""
        log = f"{name}.log"
        server.expect()
        started = time.monotonic()
        proc = self._start(argv, log, start_new_session=True, cwd=self.env["HOME"])
        ended_early = [False]

        def alive() -> bool:
            ended_early[0] = proc.poll() is not None
            return not ended_early[0]
        try:
            arrived = server.wait(RUN_LIMIT_S, alive)
        finally:
            end_program(proc)
            self.procs.remove(proc)
        if arrived is None:
            why = (f"exited with {proc.returncode} before its page script ran" if ended_early[0]
                   else f"no page script within {RUN_LIMIT_S:.0f} s")
            raise BenchError(f"{name}: {why}; its standard error:\n{self.log(log)}")
        return arrived - started

    def close(self) -> None:
        for proc in reversed(self.procs):
            with contextlib.suppress(ProcessLookupError):
                proc.terminate()
            with contextlib.suppress(subprocess.TimeoutExpired):
                proc.wait(5)
            if proc.poll() is None:
                proc.kill()
                proc.wait()
        self.procs.clear()
        shutil.rmtree(self.root, ignore_errors=True)


def ms(seconds: float) -> str:
    return f"{seconds * 1000:.0f}"


def spread(values: list[float]) -> str:
    return f"median {ms(statistics.median(values))} ms (min {ms(min(values))}, max {ms(max(values))})"


def main(argv: list[str]) -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--shell", required=True, action="append",
                        help="the shell built for --url's origin; given again, another build "
                             "of it (before and after a change) takes its turn too")
    parser.add_argument("--bare", required=True, help="bare_webview")
    parser.add_argument("--url", default=DEFAULT_URL, help=f"origin both load (default {DEFAULT_URL})")
    parser.add_argument("--runs", type=int, default=10, help="counted runs of each (default 10)")
    parser.add_argument("--warmup", type=int, default=1, help="uncounted runs of each first (default 1)")
    args = parser.parse_args(argv)
    origin = urllib.parse.urlsplit(args.url)
    if origin.scheme != "http" or not origin.hostname or not origin.port or args.runs < 1 \
            or args.warmup < 0:
        parser.error("--url must be http://HOST:PORT, --runs at least 1, --warmup at least 0")
    for program in (*args.shell, args.bare):
        if not os.access(program, os.X_OK):
            parser.error(f"{program} is not an executable")
    # The shell's start URL is its origin with its desktop marker; the bare
    # window is given the same URL.
    start_url = f"http://{origin.hostname}:{origin.port}/?client=desktop"
    # The programs start in a directory of their own.
    bare = os.path.abspath(args.bare)
    shells = [("shell" if len(args.shell) == 1 else f"shell {i + 1}", [os.path.abspath(path)])
              for i, path in enumerate(args.shell)]
    programs = shells + [("bare", [bare, start_url]),
                         ("bare+sandbox", [bare, "--sandbox", start_url])]

    try:
        server = PageServer(origin.hostname, origin.port)
    except OSError as error:
        print(f"startup bench: cannot serve {args.url}: {error}", file=sys.stderr)
        return 1
    world = None
    notes: list[str] = []
    try:
        world = World()
        times: dict[str, list[float]] = {name: [] for name, _ in programs}
        for round_number in range(args.warmup + args.runs):
            for name, command in list(programs):
                if (name, command) not in programs:
                    continue
                took = world.run_program(name, command, server)
                if round_number >= args.warmup:
                    times[name].append(took)
                if name.startswith("shell") and \
                        SANDBOX_OFF_NOTICE in world.log(f"{name}.log", tail=None):
                    # WebKit aborts a sandboxed program whose bubblewrap cannot
                    # start, and the shell runs unsandboxed then: so does the
                    # comparison.
                    programs = [p for p in programs if p[0] != "bare+sandbox"]
                    times.pop("bare+sandbox", None)
        if "bare+sandbox" not in times:
            notes.append("the shell ran without WebKit's sandbox here (its standard error says "
                         "why): bare+sandbox left out")
    except BenchError as error:
        print(f"startup bench: {error}", file=sys.stderr)
        return 1
    finally:
        if world:
            world.close()
        server.close()

    print(f"start-up to the first page script, {args.runs} runs each, in turn, "
          f"after {args.warmup} warm-up run(s) each")
    for note in notes:
        print(f"  note: {note}")
    width = max(len(name) for name, _ in programs)
    for name, _ in programs:
        print(f"  {name:<{width}}  " + " ".join(ms(t) for t in times[name]) + " ms")
    for name, _ in programs:
        print(f"  {name:<{width}}  {spread(times[name])}")
    if len(shells) > 1:
        for name, (path,) in shells:
            print(f"  {name}: {path}")
    yardsticks = [name for name, _ in programs if not name.startswith("shell")]
    for shell_name, _ in shells:
        shell = times[shell_name]
        for name in yardsticks:
            other = times[name]
            pairs = [s / o for s, o in zip(shell, other)]
            print(f"  {shell_name} / {name}: "
                  f"{statistics.median(shell) / statistics.median(other):.3f} "
                  f"(ratio of the medians; run by run: median {statistics.median(pairs):.3f}, "
                  f"min {min(pairs):.3f}, max {max(pairs):.3f})")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
