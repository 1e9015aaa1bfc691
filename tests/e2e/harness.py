"""End-to-end harness: the real shell on WebKitGTK, under Xvfb, against local fixtures.

Every test gets its own world, torn down even when the test fails:

  * an X server (Xvfb) on a display it picks itself;
  * private XDG_RUNTIME_DIR (0700), HOME, XDG_DATA_HOME, XDG_CONFIG_HOME, XDG_CACHE_HOME;
  * a D-Bus session bus in that runtime directory (GTK's accessibility bridge and
    GIO look for one; without it they print warnings and wait on time-outs);
  * optionally a PulseAudio daemon with null sinks (``-n``: only the modules named);
  * the fixture web app on http://127.0.0.1:47813 (the origin the e2e variant is
    built for) and a second origin on http://127.0.0.1:47814;
  * a fake system browser: a .desktop handler for http, https and mailto that
    appends each URL it is given to a file;
  * the shell under test, $TALVORO_E2E_EXE, with stdout and stderr in files.

Pages of the fixture run driver.js, which reports each document to the server
("hello") and then runs JavaScript handed to it by the test (long-polled from
/__task), posting the outcome back. The test therefore drives the real page
from Python: ``page.invoke("meeting_capture_supported")``.

Child processes are started with PR_SET_PDEATHSIG, so a test process that is
killed (a ctest time-out) takes its children with it.
"""

from __future__ import annotations

import array
import base64
import contextlib
import ctypes
import errno
import hashlib
import http.server
import json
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
import unittest
import urllib.parse
from dataclasses import dataclass
from pathlib import Path
from typing import Any, Callable, Iterable, Optional

HERE = Path(__file__).resolve().parent
FIXTURE_DIR = HERE / "fixture"

APP_HOST = "127.0.0.1"
APP_PORT = 47813  # TALVORO_E2E_APP_URL of the e2e build variant
OTHER_PORT = 47814  # a second origin, for frames and links of another site
APP_ORIGIN = f"http://{APP_HOST}:{APP_PORT}"
OTHER_ORIGIN = f"http://{APP_HOST}:{OTHER_PORT}"

# Texts the page receives, byte for byte.
CAPTURE_ERROR = ("PC の音声を取り込めません。スピーカーやヘッドホンなどの出力デバイスが"
                 "有効になっているか確認してください。")
NOT_STARTED = "会議の音声の録音は開始されていません。"

# One file per test program, in the working directory (the build's tests/e2e).
MEASUREMENTS_FILE = f"e2e-measurements-{Path(sys.argv[0]).stem}.txt"

# What AddressSanitizer, LeakSanitizer and UndefinedBehaviorSanitizer write
# when they find something.
SANITIZER_MARKERS = ("ERROR: AddressSanitizer", "ERROR: LeakSanitizer", ": runtime error: ",
                     "SUMMARY: UndefinedBehaviorSanitizer")


class HarnessError(AssertionError):
    """The world around the shell could not be set up, or a bounded wait ran out."""


# --------------------------------------------------------------------------- processes

_PR_SET_PDEATHSIG = 1
_libc = ctypes.CDLL(None, use_errno=True)


def _die_with_parent() -> None:
    # Runs in the child between fork and exec.
    _libc.prctl(_PR_SET_PDEATHSIG, signal.SIGKILL, 0, 0, 0)


def wait_until(predicate: Callable[[], Any], timeout: float, what: str,
               interval: float = 0.02, details: Callable[[], str] | None = None) -> Any:
    """Polls `predicate` until it returns something truthy, for at most `timeout` s."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() >= deadline:
            extra = details() if details else ""
            raise HarnessError(f"timed out after {timeout:.1f} s waiting for {what}"
                               + (f"\n{extra}" if extra else ""))
        time.sleep(interval)


class Processes:
    """Every process a test starts, stopped in reverse order at the end."""

    def __init__(self) -> None:
        self._started: list[tuple[str, subprocess.Popen, bool]] = []

    def start(self, name: str, argv: list[str], *, env: dict[str, str],
              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL,
              own_group: bool = False, pass_fds: Iterable[int] = (), cwd: str | None = None
              ) -> subprocess.Popen:
        try:
            proc = subprocess.Popen(argv, env=env, stdout=stdout, stderr=stderr, stdin=stdin,
                                    preexec_fn=_die_with_parent, start_new_session=own_group,
                                    pass_fds=tuple(pass_fds), cwd=cwd)
        finally:
            for stream in (stdout, stderr):  # log files: the child has its own copy now
                if hasattr(stream, "close"):
                    stream.close()
        self._started.append((name, proc, own_group))
        return proc

    def stop(self, proc: subprocess.Popen, grace: float = 5.0) -> Optional[int]:
        for i, (_, started, group) in enumerate(self._started):
            if started is proc:
                del self._started[i]
                return _terminate(proc, group, grace)
        return proc.poll()

    def stop_all(self) -> None:
        while self._started:
            _, proc, group = self._started.pop()
            _terminate(proc, group, 5.0)


def _signal(proc: subprocess.Popen, group: bool, sig: int) -> None:
    with contextlib.suppress(ProcessLookupError, PermissionError):
        if group:
            os.killpg(proc.pid, sig)  # the group we created for it: its own children too
        else:
            proc.send_signal(sig)


def _terminate(proc: subprocess.Popen, group: bool, grace: float) -> Optional[int]:
    if proc.poll() is None:
        _signal(proc, group, signal.SIGTERM)
        try:
            proc.wait(grace)
        except subprocess.TimeoutExpired:
            _signal(proc, group, signal.SIGKILL)
            proc.wait(5)
    elif group:
        _signal(proc, group, signal.SIGKILL)  # leftovers of its group, if any
    for stream in (proc.stdin, proc.stdout, proc.stderr):
        if stream:
            with contextlib.suppress(OSError):
                stream.close()
    return proc.returncode


# --------------------------------------------------------------------------- fixture web app

@dataclass
class Request:
    port: int
    method: str
    target: str  # path and query, as sent
    at: float  # time.time()
    headers: dict[str, str]

    @property
    def path(self) -> str:
        return urllib.parse.urlsplit(self.target).path

    @property
    def query(self) -> list[tuple[str, str]]:
        return urllib.parse.parse_qsl(urllib.parse.urlsplit(self.target).query,
                                      keep_blank_values=True)


@dataclass
class Report:
    port: int
    at: float
    body: dict


class PageError(Exception):
    """The page's code rejected; `value` is what it rejected with."""

    def __init__(self, value: Any, thrown: str | None) -> None:
        super().__init__(f"page rejected with {value!r}" + (f" ({thrown})" if thrown else ""))
        self.value = value
        self.thrown = thrown


@dataclass
class Outcome:
    """How a bridge call settled in the page."""
    ok: bool
    value: Any
    thrown: str | None = None  # a JavaScript Error's name when one was thrown


class FixtureState:
    """What both fixture servers share: the record of requests, reports, tasks."""

    def __init__(self) -> None:
        self.cond = threading.Condition()
        self.requests: list[Request] = []
        self.reports: list[Report] = []
        self.audio: dict[str, bytes] = {}
        self.tasks: dict[str, list[dict]] = {}
        self.results: dict[int, dict] = {}
        self.next_task = 1
        self.closing = False
        # Whether the login endpoint redirects to the hosted sign-in page, as the
        # service's does; otherwise it answers with a page of its own.
        self.login_redirects = False
        # Where the start page ("/") redirects, if anywhere (the app sends an
        # administrator straight to the admin area, say).
        self.start_redirect: str | None = None
        # The status the start page ("/") answers with instead of the page, if
        # any (a web app that is down for maintenance answers 503).
        self.start_status: int | None = None

    # --- used by the request handler
    def record(self, request: Request) -> None:
        with self.cond:
            self.requests.append(request)
            self.cond.notify_all()

    def add_report(self, report: Report) -> None:
        with self.cond:
            if report.body.get("kind") == "result":
                self.results[int(report.body["task"])] = report.body
            else:
                self.reports.append(report)
            self.cond.notify_all()

    def next_task_for(self, page: str, after: int, timeout: float) -> Optional[dict]:
        """The page's first task with an id above `after`, waiting up to `timeout`.

        Tasks stay listed after delivery: a long poll whose page went away (a
        navigation aborts its fetches) may take a task to a closed socket, and
        the page's next poll then gets the same task again.
        """
        deadline = time.monotonic() + timeout
        with self.cond:
            while not self.closing:
                for task in self.tasks.get(page, []):
                    if task["id"] > after:
                        return task
                left = deadline - time.monotonic()
                if left <= 0:
                    return None
                self.cond.wait(left)
        return None

    # --- used by tests
    def submit(self, page: str, code: str) -> int:
        with self.cond:
            task_id = self.next_task
            self.next_task += 1
            self.tasks.setdefault(page, []).append({"id": task_id, "code": code})
            self.cond.notify_all()
            return task_id

    def wait_result(self, task_id: int, timeout: float) -> dict:
        with self.cond:
            ok = self.cond.wait_for(lambda: task_id in self.results, timeout)
            if not ok:
                raise HarnessError(f"the page did not finish task {task_id} within {timeout:.0f} s")
            return self.results.pop(task_id)

    def wait_report(self, match: Callable[[Report], bool], timeout: float, what: str,
                    after: int = 0) -> Report:
        """The first report from index `after` on that `match`es."""
        with self.cond:
            found: list[Report] = []

            def look() -> bool:
                for report in self.reports[after:]:
                    if match(report):
                        found.append(report)
                        return True
                return False

            if not self.cond.wait_for(look, timeout):
                raise HarnessError(f"timed out after {timeout:.1f} s waiting for {what}")
            return found[0]

    def reports_since(self, index: int) -> list[Report]:
        with self.cond:
            return list(self.reports[index:])

    def report_count(self) -> int:
        with self.cond:
            return len(self.reports)

    def requests_snapshot(self) -> list[Request]:
        with self.cond:
            return list(self.requests)

    def wait_request(self, match: Callable[[Request], bool], timeout: float, what: str) -> Request:
        with self.cond:
            found: list[Request] = []

            def look() -> bool:
                for request in self.requests:
                    if match(request):
                        found.append(request)
                        return True
                return False

            if not self.cond.wait_for(look, timeout):
                raise HarnessError(f"timed out after {timeout:.1f} s waiting for {what}")
            return found[0]

    def close(self) -> None:
        with self.cond:
            self.closing = True
            self.cond.notify_all()


# The web app's sign-in endpoints. With `login_redirects` the login endpoint
# answers as the service's does, with a redirect towards the hosted sign-in page
# (stood in for on the fixture's own origin): a shell that let the navigation
# through would end up on that page instead of starting the desktop sign-in.
LOGIN_PATH = "/api/auth/cognito/login"
EXCHANGE_PATH = "/api/auth/desktop/exchange"
HOSTED_SIGN_IN_STAND_IN = "/hosted-sign-in"

# Files for downloads: an attachment response named by the last path segment
# (?size=N bytes of download_body), and one whose transfer breaks off half-way.
DOWNLOAD_PREFIX = "/download/"
BROKEN_DOWNLOAD_PREFIX = "/download-broken/"


def download_body(name: str, size: int) -> bytes:
    """The bytes the fixture serves for a download of `name`: `size` bytes that
    differ from one offset to the next and from one name to another."""
    seed = hashlib.sha256(name.encode("utf-8")).digest()
    out = bytearray()
    block = 0
    while len(out) < size:
        out += hashlib.sha256(seed + block.to_bytes(8, "little")).digest()
        block += 1
    return bytes(out[:size])


def _make_handler(state: FixtureState, port: int):
    page_html = (FIXTURE_DIR / "page.html").read_bytes()
    files = {"/driver.js": ("text/javascript; charset=utf-8", FIXTURE_DIR / "driver.js")}

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.0"
        server_version = "TalvoroFixture/1"

        def log_message(self, fmt: str, *args: Any) -> None:  # quiet
            pass

        def _record(self) -> None:
            state.record(Request(port, self.command, self.path, time.time(),
                                 {k.lower(): v for k, v in self.headers.items()}))

        def _send(self, status: int, body: bytes = b"", content_type: str = "text/plain",
                  extra: dict[str, str] | None = None) -> None:
            try:
                self.send_response(status)
                self.send_header("Content-Type", content_type)
                self.send_header("Content-Length", str(len(body)))
                self.send_header("Cache-Control", "no-store")
                for name, value in (extra or {}).items():
                    self.send_header(name, value)
                self.end_headers()
                if body and self.command != "HEAD":
                    self.wfile.write(body)
            except (BrokenPipeError, ConnectionResetError):
                pass  # the page went away (a navigation) while we answered

        def _body(self, limit: int = 64 * 1024 * 1024) -> bytes:
            length = int(self.headers.get("Content-Length") or 0)
            if length < 0 or length > limit:
                raise ValueError("body too large")
            return self.rfile.read(length)

        def do_GET(self) -> None:  # noqa: N802 (http.server's naming)
            split = urllib.parse.urlsplit(self.path)
            if split.path == "/__task":
                query = dict(urllib.parse.parse_qsl(split.query))
                try:
                    after = int(query.get("after", "0"))
                except ValueError:
                    return self._send(400)
                task = state.next_task_for(query.get("page", ""), after, timeout=5.0)
                if task is None:
                    return self._send(204)
                return self._send(200, json.dumps(task).encode(), "application/json")
            self._record()
            if split.path in files:
                content_type, path = files[split.path]
                return self._send(200, path.read_bytes(), content_type)
            if split.path == "/favicon.ico":
                return self._send(404)
            if split.path == "/" and state.start_status:
                return self._send(state.start_status, b"<!doctype html><title>down</title>down",
                                  "text/html; charset=utf-8")
            if split.path == "/" and state.start_redirect:
                return self._send(302, extra={"Location": state.start_redirect})
            if split.path == LOGIN_PATH and state.login_redirects:
                return self._send(302, extra={"Location": HOSTED_SIGN_IN_STAND_IN})
            if split.path.startswith(DOWNLOAD_PREFIX):
                return self._download(split, broken=False)
            if split.path.startswith(BROKEN_DOWNLOAD_PREFIX):
                return self._download(split, broken=True)
            # Every other path is a page of the web app running the driver.
            return self._send(200, page_html, "text/html; charset=utf-8")

        def _download(self, split: urllib.parse.SplitResult, broken: bool) -> None:
            """A file the page downloads: an attachment named by the path's last segment.

            `broken` answers with the headers of the whole file and half of it,
            then drops the connection, as a server that fails mid-transfer does.
            """
            name = urllib.parse.unquote(split.path.rsplit("/", 1)[1])
            size = int(dict(urllib.parse.parse_qsl(split.query)).get("size", "4096"))
            body = download_body(name, size)
            disposition = ("attachment; filename=\"download.bin\"; filename*=UTF-8''"
                           + urllib.parse.quote(name, safe=""))
            if not broken:
                return self._send(200, body, "application/octet-stream",
                                  {"Content-Disposition": disposition})
            try:
                self.send_response(200)
                self.send_header("Content-Type", "application/octet-stream")
                self.send_header("Content-Length", str(len(body)))
                self.send_header("Content-Disposition", disposition)
                self.end_headers()
                self.wfile.write(body[: len(body) // 2])
                self.wfile.flush()
            except (BrokenPipeError, ConnectionResetError):
                pass
            self.close_connection = True

        def do_HEAD(self) -> None:  # noqa: N802
            self.do_GET()

        def do_POST(self) -> None:  # noqa: N802
            split = urllib.parse.urlsplit(self.path)
            try:
                body = self._body()
            except ValueError:
                return self._send(413)
            if split.path == "/report":
                try:
                    parsed = json.loads(body.decode("utf-8"))
                except (UnicodeDecodeError, json.JSONDecodeError):
                    return self._send(400)
                if not isinstance(parsed, dict):
                    return self._send(400)
                state.add_report(Report(port, time.time(), parsed))
                return self._send(204)
            if split.path == "/report-audio":
                tag = dict(urllib.parse.parse_qsl(split.query)).get("tag", "")
                with state.cond:
                    state.audio[tag] = body
                    state.cond.notify_all()
                return self._send(204)
            self._record()
            return self._send(404)

    return Handler


class FixtureServers:
    """The web app origin and a second origin, sharing one FixtureState."""

    # Another checkout's e2e run (or the demo server) may hold the fixed port for
    # a while; ctest's resource lock only orders the tests of one run.
    BIND_PATIENCE = 90.0

    def __init__(self, ports: Iterable[int] = (APP_PORT, OTHER_PORT),
                 refusing: Iterable[int] = ()) -> None:
        self.state = FixtureState()
        self._servers: list[http.server.ThreadingHTTPServer] = []
        self._threads: list[threading.Thread] = []
        # Bound but not listening: the port is this test's, and connections to
        # it are refused (the kernel answers with a reset), until `listen`.
        self._refusing: dict[int, http.server.ThreadingHTTPServer] = {}
        try:
            for port in ports:
                self.listen(port)
            for port in refusing:
                self._refusing[port] = self._bind(port)
        except BaseException:
            self.close()
            raise

    def listen(self, port: int, tls: "ssl.SSLContext | None" = None) -> None:
        """Serves the fixture on `port` from now on (over TLS with `tls`)."""
        server = self._refusing.pop(port, None) or self._bind(port)
        server.server_activate()
        if tls is not None:
            server.socket = tls.wrap_socket(server.socket, server_side=True)
        server.daemon_threads = True
        server.block_on_close = False
        thread = threading.Thread(target=server.serve_forever, kwargs={"poll_interval": 0.1},
                                  name=f"fixture-{port}", daemon=True)
        thread.start()
        self._servers.append(server)
        self._threads.append(thread)

    def _bind(self, port: int) -> http.server.ThreadingHTTPServer:
        """A server bound to `port`, not yet listening."""
        deadline = time.monotonic() + self.BIND_PATIENCE
        said = False
        while True:
            server = http.server.ThreadingHTTPServer((APP_HOST, port), _make_handler(self.state, port),
                                                     bind_and_activate=False)
            try:
                server.server_bind()
                return server
            except OSError as error:
                server.server_close()
                if error.errno != errno.EADDRINUSE or time.monotonic() > deadline:
                    raise HarnessError(
                        f"the fixture server cannot listen on {APP_HOST}:{port}: {error} "
                        "(is another e2e run or the demo server using it?)") from error
                if not said:
                    print(f"[e2e] {APP_HOST}:{port} is in use; waiting up to "
                          f"{self.BIND_PATIENCE:.0f} s for it", flush=True)
                    said = True
                time.sleep(0.5)

    def close(self) -> None:
        self.state.close()
        for server in self._refusing.values():
            server.server_close()
        self._refusing.clear()
        for server in self._servers:
            server.shutdown()
            server.server_close()
        for thread in self._threads:
            thread.join(5)
        self._servers.clear()
        self._threads.clear()


class Page:
    """One document running driver.js, as it said hello."""

    def __init__(self, state: FixtureState, hello: Report) -> None:
        self.state = state
        self.hello = hello.body
        self.id: str = hello.body["page"]
        self.href: str = hello.body["href"]

    def submit(self, code: str) -> int:
        """Hands `code` (the body of an async function of T) to the page; returns the task id."""
        return self.state.submit(self.id, code)

    def result(self, task_id: int, timeout: float = 20.0) -> Any:
        answer = self.state.wait_result(task_id, timeout)
        if answer.get("ok"):
            return answer.get("value")
        raise PageError(answer.get("error"), answer.get("thrown"))

    def run(self, code: str, timeout: float = 20.0) -> Any:
        return self.result(self.submit(code), timeout)

    def invoke(self, command: str, args: Any = None, timeout: float = 20.0) -> Outcome:
        code = f"return await T.invoke({json.dumps(command)}, {json.dumps(args)});"
        try:
            return Outcome(True, self.run(code, timeout))
        except PageError as rejected:
            return Outcome(False, rejected.value, rejected.thrown)

    def navigate(self, url: str, how: str = "link") -> None:
        """Leaves the page the way a user or the app would: a link click or location."""
        self.run(f"T.leave({json.dumps(url)}, {json.dumps(how)}); return null;")


# --------------------------------------------------------------------------- signals

def float32_bytes(samples: Iterable[float]) -> bytes:
    data = array.array("f", samples)
    if sys.byteorder != "little":
        data.byteswap()
    return data.tobytes()


def float32_samples(data: bytes) -> array.array:
    samples = array.array("f")
    samples.frombytes(data[: len(data) - len(data) % 4])
    if sys.byteorder != "little":
        samples.byteswap()
    return samples


@dataclass
class Chunk:
    """One result of read_meeting_capture as the page received it."""
    at: float  # epoch seconds, when the page had it
    rate: int
    samples: array.array


def split_chunks(data: bytes, sizes: list[int], times_ms: list[float]) -> list[Chunk]:
    chunks: list[Chunk] = []
    offset = 0
    for size, at in zip(sizes, times_ms):
        raw = data[offset: offset + size]
        offset += size
        if len(raw) != size or size < 4:
            raise AssertionError(f"a chunk of {size} bytes cannot be a capture chunk")
        rate = int.from_bytes(raw[:4], "little")
        chunks.append(Chunk(at / 1000.0, rate, float32_samples(raw[4:])))
    if offset != len(data):
        raise AssertionError(f"{len(data) - offset} bytes posted beyond the reported chunks")
    return chunks


# --------------------------------------------------------------------------- the world

@dataclass
class Shell:
    proc: subprocess.Popen
    started_at: float  # time.time() just before the process was started
    stdout_path: Path
    stderr_path: Path

    @property
    def pid(self) -> int:
        return self.proc.pid

    def stderr(self) -> str:
        with contextlib.suppress(OSError):
            return self.stderr_path.read_text(errors="replace")
        return ""


def cpu_seconds(pid: int) -> float:
    """User plus system CPU time of one process so far."""
    with open(f"/proc/{pid}/stat", "rb") as stat:
        fields = stat.read().rsplit(b")", 1)[1].split()
    ticks = int(fields[11]) + int(fields[12])  # utime, stime (fields 14 and 15)
    return ticks / os.sysconf("SC_CLK_TCK")


def thread_cpu_seconds(pid: int) -> dict[str, float]:
    """CPU time so far of each thread of one process, summed by thread name."""
    out: dict[str, float] = {}
    with contextlib.suppress(OSError):
        for tid in os.listdir(f"/proc/{pid}/task"):
            with contextlib.suppress(OSError, IndexError, ValueError):
                name = Path(f"/proc/{pid}/task/{tid}/comm").read_text().strip()
                with open(f"/proc/{pid}/task/{tid}/stat", "rb") as stat:
                    fields = stat.read().rsplit(b")", 1)[1].split()
                ticks = int(fields[11]) + int(fields[12])
                out[name] = out.get(name, 0.0) + ticks / os.sysconf("SC_CLK_TCK")
    return out


def resident_kib(pid: int) -> int:
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def descendants(pid: int) -> list[int]:
    """The live descendants of `pid` (the engine's web and network processes)."""
    parents: dict[int, int] = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        with contextlib.suppress(OSError, IndexError, ValueError):
            with open(f"/proc/{entry}/stat", "rb") as stat:
                parents[int(entry)] = int(stat.read().rsplit(b")", 1)[1].split()[1])
    found: list[int] = []
    frontier = [pid]
    while frontier:
        parent = frontier.pop()
        children = [child for child, ppid in parents.items() if ppid == parent]
        found.extend(children)
        frontier.extend(children)
    return found


def process_name(pid: int) -> str:
    with contextlib.suppress(OSError):
        return Path(f"/proc/{pid}/comm").read_text().strip()
    return "?"


def sanitized(pid: int) -> bool:
    """Whether the process runs with AddressSanitizer (whose quarantine holds freed memory)."""
    with contextlib.suppress(OSError):
        with open(f"/proc/{pid}/maps") as maps:
            return any("libasan" in line for line in maps)
    return False


def percentile(values: list[float], fraction: float) -> float:
    ordered = sorted(values)
    if not ordered:
        return float("nan")
    index = min(len(ordered) - 1, max(0, int(round(fraction * (len(ordered) - 1)))))
    return ordered[index]


_measured: list[str] = []


def measure(name: str, text: str) -> None:
    """A measurement: printed, and written to MEASUREMENTS_FILE with this run's others."""
    line = f"[e2e measure] {name}: {text}"
    print(line, flush=True)
    _measured.append(line)
    with contextlib.suppress(OSError):
        Path(MEASUREMENTS_FILE).write_text("\n".join(_measured) + "\n", encoding="utf-8")


class World:
    """One test's display, directories, buses, servers, fake browser and shells."""

    def __init__(self, *, pulse: bool, sinks: Iterable[str] = ("speakers",),
                 app_server: bool = True, exe_variable: str = "TALVORO_E2E_EXE") -> None:
        self.exe = os.environ.get(exe_variable, "")
        if not self.exe or not os.access(self.exe, os.X_OK):
            raise unittest.SkipTest(f"{exe_variable} does not name the e2e shell executable")
        for tool in ("Xvfb", "dbus-daemon") + (("pulseaudio", "pactl", "pacat", "parec") if pulse else ()):
            if not shutil.which(tool):
                raise HarnessError(f"{tool} is not installed (bash scripts/setup installs it)")
        self.procs = Processes()
        self._closers: list[Callable[[], None]] = []
        self.root = Path(tempfile.mkdtemp(prefix="talvoro-e2e-"))
        self.shells: list[Shell] = []
        try:
            self._make_dirs()
            self._start_display()
            self._start_bus()
            self._install_fake_browser()
            self.pulse_log: Path | None = None
            if pulse:
                self._start_pulse(list(sinks))
            self.servers = FixtureServers((APP_PORT, OTHER_PORT) if app_server else (OTHER_PORT,),
                                          refusing=() if app_server else (APP_PORT,))
            self._closers.append(self.servers.close)
            self.fixture = self.servers.state
        except BaseException:
            self.close()
            raise

    # --- set-up
    def _make_dirs(self) -> None:
        self.runtime = self.root / "runtime"
        self.home = self.root / "home"
        self.data = self.root / "data"
        self.config = self.root / "config"
        self.cache = self.root / "cache"
        self.logs = self.root / "logs"
        for directory in (self.runtime, self.home, self.data, self.config, self.cache, self.logs):
            directory.mkdir(mode=0o700)
        os.chmod(self.runtime, 0o700)

    def base_env(self) -> dict[str, str]:
        """What every process of this world sees: nothing of the caller's session."""
        env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "LANG": "C.UTF-8",
            "HOME": str(self.home),
            "XDG_RUNTIME_DIR": str(self.runtime),
            "XDG_DATA_HOME": str(self.data),
            "XDG_CONFIG_HOME": str(self.config),
            "XDG_CACHE_HOME": str(self.cache),
            "XDG_STATE_HOME": str(self.root / "state"),
        }
        # The sanitizer build's run-time options come from the test's environment.
        for name in ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"):
            if name in os.environ:
                env[name] = os.environ[name]
        # A shell that ends by itself is checked for leaks at its exit. What the
        # check finds in these libraries is theirs (fontconfig's font set,
        # JavaScriptCore's per-thread data, the accessibility bridge's D-Bus
        # connection, kept for the process's life); the shell's own memory is
        # still checked.
        suppressions = self.root / "lsan.supp"
        if not suppressions.exists():
            suppressions.write_text("leak:libfontconfig.so\nleak:libjavascriptcoregtk-4.1.so\n"
                                    "leak:libdbus-1.so\n")
        lsan = env.get("LSAN_OPTIONS", "")
        env["LSAN_OPTIONS"] = (lsan + ":" if lsan else "") + f"suppressions={suppressions}"
        if getattr(self, "display", None):
            env["DISPLAY"] = self.display
        if getattr(self, "bus_address", None):
            env["DBUS_SESSION_BUS_ADDRESS"] = self.bus_address
        return env

    def _start_display(self) -> None:
        read_fd, write_fd = os.pipe()
        try:
            self.xvfb = self.procs.start(
                "Xvfb", ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1400x1000x24",
                         "-nolisten", "tcp", "-noreset"],
                env=self.base_env(), stderr=open(self.logs / "xvfb.log", "wb"),
                pass_fds=(write_fd,))
        finally:
            os.close(write_fd)
        number = b""
        deadline = time.monotonic() + 15
        try:
            while not number.endswith(b"\n"):
                left = deadline - time.monotonic()
                if left <= 0 or self.xvfb.poll() is not None:
                    raise HarnessError("Xvfb did not start: " + (self.logs / "xvfb.log").read_text(
                        errors="replace")[-2000:])
                ready, _, _ = select.select([read_fd], [], [], min(left, 0.1))
                if ready:
                    got = os.read(read_fd, 16)
                    if not got:
                        raise HarnessError("Xvfb closed its display pipe without a number")
                    number += got
        finally:
            os.close(read_fd)
        display = int(number.strip())
        wait_until(lambda: Path(f"/tmp/.X11-unix/X{display}").exists(), 10,
                   f"the X socket /tmp/.X11-unix/X{display}")
        self.display = f":{display}"

    def _start_bus(self) -> None:
        socket_path = self.runtime / "bus"
        self.bus_address = f"unix:path={socket_path}"
        self.procs.start("dbus-daemon",
                         ["dbus-daemon", "--session", "--nofork", "--nopidfile",
                          f"--address={self.bus_address}"],
                         env=self.base_env(), stderr=open(self.logs / "dbus.log", "wb"))
        wait_until(socket_path.exists, 10, "the D-Bus session socket")

    def _install_fake_browser(self) -> None:
        self.opened_file = self.root / "opened-urls.txt"
        self.opened_file.touch()
        script = self.root / "fake-browser"
        script.write_text("#!/bin/sh\n"
                          "# Stands in for the system browser and mail program.\n"
                          f"printf '%s\\n' \"$1\" >> '{self.opened_file}'\n")
        script.chmod(0o755)
        applications = self.data / "applications"
        applications.mkdir(parents=True)
        (applications / "fakebrowser.desktop").write_text(
            "[Desktop Entry]\nType=Application\nName=Fake Browser\n"
            f"Exec={script} %u\n"
            "MimeType=x-scheme-handler/http;x-scheme-handler/https;x-scheme-handler/mailto;"
            "x-scheme-handler/tel;x-scheme-handler/talvoro;inode/directory;\n"
            "NoDisplay=true\n")
        (self.config / "mimeapps.list").write_text(
            "[Default Applications]\n"
            "x-scheme-handler/http=fakebrowser.desktop\n"
            "x-scheme-handler/https=fakebrowser.desktop\n"
            "x-scheme-handler/mailto=fakebrowser.desktop\n"
            # The file manager: a folder opened for the user is recorded too.
            "inode/directory=fakebrowser.desktop\n"
            # Handlers the shell must never use: a URL of these schemes that
            # reaches the fake browser was handed out when it should have been dropped.
            "x-scheme-handler/tel=fakebrowser.desktop\n"
            "x-scheme-handler/talvoro=fakebrowser.desktop\n")

    # --- PulseAudio
    def _start_pulse(self, sinks: list[str]) -> None:
        self.pulse_log = self.logs / "pulseaudio.log"
        argv = ["pulseaudio", "--daemonize=no", "-n", "--exit-idle-time=-1", "--disallow-exit",
                "--use-pid-file=no", "--log-target=stderr", "--log-level=notice",
                "--load=module-native-protocol-unix"]
        argv += [f"--load=module-null-sink sink_name={name} rate=48000 channels=2" for name in sinks]
        self.pulse = self.procs.start("pulseaudio", argv, env=self.base_env(),
                                      stderr=open(self.pulse_log, "wb"))
        wait_until(lambda: self.pulse.poll() is not None or self.pactl_ok("info"), 15,
                   "the PulseAudio daemon", interval=0.05)
        if self.pulse.poll() is not None:
            raise HarnessError("PulseAudio did not start: "
                               + self.pulse_log.read_text(errors="replace")[-2000:])
        for name in sinks:
            self.settle(name)

    def pactl_ok(self, *args: str) -> bool:
        return subprocess.run(["pactl", *args], env=self.base_env(), stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL, timeout=10).returncode == 0

    def pactl(self, *args: str) -> str:
        done = subprocess.run(["pactl", *args], env=self.base_env(), capture_output=True,
                              text=True, timeout=10)
        if done.returncode != 0:
            raise HarnessError(f"pactl {' '.join(args)} failed: {done.stderr.strip()}")
        return done.stdout.strip()

    def sink_module(self, sink: str) -> int:
        for line in self.pactl("list", "short", "modules").splitlines():
            fields = line.split("\t")
            if len(fields) >= 3 and fields[1] == "module-null-sink" and \
                    f"sink_name={sink}" in fields[2].split():
                return int(fields[0])
        raise HarnessError(f"no null sink module for {sink}")

    def load_sink(self, sink: str) -> int:
        module = int(self.pactl("load-module", "module-null-sink", f"sink_name={sink}",
                                "rate=48000", "channels=2"))
        self.settle(sink)
        return module

    def settle(self, sink: str) -> None:
        """Makes a null sink behave like a sound card with a meeting app playing.

        A null sink renders in blocks as long as the lowest latency any of its
        clients asks for, a second or more when nobody asks: its monitor then
        delivers nothing for that long, which no hardware output does. A player
        of silence at 20 ms (what a meeting application asks for) keeps the
        blocks short for the sink's life; a short reader waits until the sink has
        left its first long block.
        """
        self.procs.start(f"meeting-app-{sink}",
                         ["pacat", "--playback", "--raw", f"--device={sink}", "--format=float32le",
                          "--rate=48000", "--channels=2", "--latency-msec=20", "/dev/zero"],
                         env=self.base_env(), stderr=open(self.logs / "pacat.log", "ab"))
        reader = subprocess.Popen(["parec", f"--device={sink}.monitor", "--raw", "--format=s16le",
                                   "--rate=48000", "--channels=2", "--latency-msec=20"],
                                  env=self.base_env(), stdout=subprocess.PIPE,
                                  stderr=subprocess.DEVNULL, preexec_fn=_die_with_parent)
        try:
            ready, _, _ = select.select([reader.stdout], [], [], 5.0)
            if not ready or not os.read(reader.stdout.fileno(), 4096):
                raise HarnessError(f"the monitor of {sink} delivers nothing")
        finally:
            _terminate(reader, False, 2.0)

    def play(self, sink: str, interleaved_stereo: list[float], *, latency_ms: int = 20
             ) -> subprocess.Popen:
        """Plays float32 stereo at 48 kHz into `sink` (pacat; ends with the data)."""
        path = self.root / f"signal-{len(self.procs._started)}-{time.monotonic_ns()}.raw"
        path.write_bytes(float32_bytes(interleaved_stereo))
        argv = ["pacat", "--playback", "--raw", f"--device={sink}", "--format=float32le",
                "--rate=48000", "--channels=2", str(path)]
        argv.insert(1, f"--latency-msec={latency_ms}")
        return self.procs.start("pacat", argv, env=self.base_env(),
                                stderr=open(self.logs / "pacat.log", "ab"))

    def live_player(self, sink: str, latency_ms: int = 10) -> subprocess.Popen:
        """pacat reading float32 stereo from its stdin, for signals written in real time."""
        argv = ["pacat", "--playback", "--raw", f"--device={sink}", "--format=float32le",
                "--rate=48000", "--channels=2", f"--latency-msec={latency_ms}"]
        return self.procs.start("pacat-live", argv, env=self.base_env(), stdin=subprocess.PIPE,
                                stderr=open(self.logs / "pacat.log", "ab"))

    # --- the shell
    def start_shell(self, *args: str, full_malloc_stacks: bool = False) -> Shell:
        """`full_malloc_stacks`: for a shell whose web content a test reads over the
        accessibility bus. What the accessibility bridge keeps for the process's
        life is allocated through D-Bus (suppressed above), but GLib has no frame
        pointers, so only the slow unwinder sees the D-Bus frames of those stacks."""
        index = len(self.shells)
        out = self.logs / f"shell-{index}.out"
        err = self.logs / f"shell-{index}.err"
        started = time.time()
        env = self.base_env()
        if full_malloc_stacks:
            asan = env.get("ASAN_OPTIONS", "")
            env["ASAN_OPTIONS"] = (asan + ":" if asan else "") + "fast_unwind_on_malloc=0"
        proc = self.procs.start(f"shell-{index}", [self.exe, *args], env=env,
                                stdout=open(out, "wb"), stderr=open(err, "wb"), own_group=True,
                                cwd=str(self.home))
        shell = Shell(proc, started, out, err)
        self.shells.append(shell)
        return shell

    def start_app_server(self) -> None:
        """The web app's origin starts answering (it refused connections until now)."""
        self.servers.listen(APP_PORT)

    def start_tls_server(self, port: int) -> None:  # noqa: D417
        """The fixture over TLS on `port`, with a self-signed certificate for
        127.0.0.1 that nothing trusts."""
        import ssl  # noqa: PLC0415 (only this world needs it)
        key, cert = self.root / "tls-key.pem", self.root / "tls-cert.pem"
        subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                        "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", str(key), "-out",
                        str(cert), "-days", "1", "-subj", "/CN=127.0.0.1", "-addext",
                        "subjectAltName=IP:127.0.0.1"], check=True, capture_output=True, timeout=30)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(str(cert), str(key))
        self.servers.listen(port, tls=context)

    def stop_shell(self, shell: Shell) -> Optional[int]:
        return self.procs.stop(shell.proc)

    def opened_urls(self) -> list[str]:
        return [line for line in self.opened_file.read_text().splitlines() if line]

    def wait_opened(self, count: int, timeout: float = 10.0) -> list[str]:
        """Waits until the fake browser has been handed at least `count` URLs in all."""
        return wait_until(lambda: (urls := self.opened_urls()) and len(urls) >= count and urls,
                          timeout, f"{count} URL(s) handed to the system browser",
                          details=self.describe)

    def wait_page(self, match: Callable[[dict], bool] = lambda hello: True, *,
                  timeout: float = 30.0, after: int = 0, what: str = "a page") -> Page:
        def is_hello(report: Report) -> bool:
            return report.body.get("kind") == "hello" and match(report.body)
        try:
            hello = self.fixture.wait_report(is_hello, timeout, what, after)
        except HarnessError as error:
            raise HarnessError(f"{error}\n{self.describe()}") from None
        return Page(self.fixture, hello)

    def wait_main_page(self, *, timeout: float = 30.0, after: int = 0, path: str | None = None
                       ) -> Page:
        def match(hello: dict) -> bool:
            if not (hello.get("top") and hello.get("origin") == APP_ORIGIN):
                return False
            return path is None or urllib.parse.urlsplit(hello["href"]).path == path
        return self.wait_page(match, timeout=timeout, after=after,
                              what=f"the main window's page{' ' + path if path else ''}")

    def describe(self) -> str:
        """What a failing test shows about the world."""
        parts = []
        for index, shell in enumerate(self.shells):
            state = shell.proc.poll()
            parts.append(f"--- shell {index} (pid {shell.pid}, "
                         f"{'running' if state is None else f'exit {state}'}) stderr tail:\n"
                         + shell.stderr()[-3000:])
        parts.append("--- requests: " + ", ".join(
            f"{r.port}:{r.method} {r.target}" for r in self.fixture.requests_snapshot()[-30:]))
        parts.append("--- opened: " + ", ".join(self.opened_urls()))
        if self.pulse_log:
            with contextlib.suppress(OSError):
                parts.append("--- pulseaudio tail:\n" + self.pulse_log.read_text(errors="replace")[-1500:])
        return "\n".join(parts)

    def close(self) -> list[str]:
        """Stops everything; returns the sanitizer reports the shells wrote, if any."""
        self.procs.stop_all()
        reports = []
        for index, shell in enumerate(self.shells):
            text = shell.stderr()
            if any(marker in text for marker in SANITIZER_MARKERS):
                reports.append(f"--- shell {index} (exit {shell.proc.returncode}):\n{text[-6000:]}")
        while self._closers:
            with contextlib.suppress(Exception):
                self._closers.pop()()
        if os.environ.get("TALVORO_E2E_KEEP"):
            print(f"[e2e] kept {self.root}", flush=True)
        else:
            shutil.rmtree(self.root, ignore_errors=True)
        return reports


class ShellTestCase(unittest.TestCase):
    """A test with its own World; `pulse` says whether it has a sound server."""

    pulse = False
    sinks: tuple[str, ...] = ("speakers",)
    app_server = True  # False: the web app's origin refuses connections until start_app_server
    exe_variable = "TALVORO_E2E_EXE"  # the environment variable naming the shell under test

    def setUp(self) -> None:
        self.world = World(pulse=self.pulse, sinks=self.sinks, app_server=self.app_server,
                           exe_variable=self.exe_variable)
        self.addCleanup(self._close_world)

    def _close_world(self) -> None:
        reports = self.world.close()
        if reports:
            self.fail("the shell reported a sanitizer error:\n" + "\n".join(reports))

    def launch(self, *args: str) -> tuple[Shell, Page]:
        """Starts the shell and waits for its first page."""
        count = self.world.fixture.report_count()
        shell = self.world.start_shell(*args)
        page = self.world.wait_main_page(timeout=60, after=count)
        return shell, page

    def assertRejects(self, outcome: Outcome, text: str, what: str = "") -> None:  # noqa: N802
        self.assertFalse(outcome.ok, f"{what}: resolved with {outcome.value!r} instead of rejecting")
        self.assertEqual(outcome.value, text, what)


class _XDisplay:
    """Real pointer input through the XTEST extension (libX11 and libXtst, via ctypes)."""

    def __init__(self, display: str) -> None:
        try:
            self.x11 = ctypes.CDLL("libX11.so.6")
            self.xtst = ctypes.CDLL("libXtst.so.6")
        except OSError as error:
            raise HarnessError(f"pointer input needs libX11 and libXtst: {error}") from error
        self.x11.XOpenDisplay.restype = ctypes.c_void_p
        self.x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.x11.XFlush.argtypes = [ctypes.c_void_p]
        self.x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        self.xtst.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int,
                                                   ctypes.c_int, ctypes.c_ulong]
        self.xtst.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int,
                                                   ctypes.c_ulong]
        self.handle = self.x11.XOpenDisplay(display.encode())
        if not self.handle:
            raise HarnessError(f"cannot open X display {display}")

    def click(self, x: int, y: int) -> None:
        self.xtst.XTestFakeMotionEvent(self.handle, -1, x, y, 0)
        self.x11.XSync(self.handle, 0)
        time.sleep(0.05)
        self.xtst.XTestFakeButtonEvent(self.handle, 1, 1, 0)
        self.x11.XSync(self.handle, 0)
        time.sleep(0.05)
        self.xtst.XTestFakeButtonEvent(self.handle, 1, 0, 0)
        self.x11.XSync(self.handle, 0)

    def titles(self) -> list[str]:
        """_NET_WM_NAME of every top-level window (no window manager: children of the root)."""
        return [title for _, title in self.toplevels() if title]

    def toplevels(self) -> list[tuple[int, str]]:
        """Every child of the root window with its _NET_WM_NAME ("" without one)."""
        x11 = self.x11
        x11.XDefaultRootWindow.restype = ctypes.c_ulong
        x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        x11.XInternAtom.restype = ctypes.c_ulong
        x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        x11.XQueryTree.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                                   ctypes.POINTER(ctypes.c_ulong),
                                   ctypes.POINTER(ctypes.POINTER(ctypes.c_ulong)),
                                   ctypes.POINTER(ctypes.c_uint)]
        x11.XGetWindowProperty.argtypes = [
            ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_long, ctypes.c_long,
            ctypes.c_int, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_int),
            ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_ulong),
            ctypes.POINTER(ctypes.POINTER(ctypes.c_ubyte))]
        x11.XFree.argtypes = [ctypes.c_void_p]
        name_atom = x11.XInternAtom(self.handle, b"_NET_WM_NAME", 0)
        utf8 = x11.XInternAtom(self.handle, b"UTF8_STRING", 0)
        root, parent = ctypes.c_ulong(), ctypes.c_ulong()
        children = ctypes.POINTER(ctypes.c_ulong)()
        count = ctypes.c_uint()
        if not x11.XQueryTree(self.handle, x11.XDefaultRootWindow(self.handle), ctypes.byref(root),
                              ctypes.byref(parent), ctypes.byref(children), ctypes.byref(count)):
            return []
        windows = []
        try:
            for i in range(count.value):
                kind, size = ctypes.c_ulong(), ctypes.c_int()
                items, left = ctypes.c_ulong(), ctypes.c_ulong()
                data = ctypes.POINTER(ctypes.c_ubyte)()
                status = x11.XGetWindowProperty(self.handle, children[i], name_atom, 0, 1024, 0, utf8,
                                                ctypes.byref(kind), ctypes.byref(size),
                                                ctypes.byref(items), ctypes.byref(left),
                                                ctypes.byref(data))
                title = ""
                if status == 0 and data:
                    title = ctypes.string_at(data, items.value).decode("utf-8", "replace")
                    x11.XFree(data)
                windows.append((children[i], title))
        finally:
            if children:
                x11.XFree(children)
        return windows

    def ask_to_close(self, window: int) -> None:
        """What a window manager sends for the close button: WM_PROTOCOLS / WM_DELETE_WINDOW."""
        class ClientMessage(ctypes.Structure):
            _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong),
                        ("send_event", ctypes.c_int), ("display", ctypes.c_void_p),
                        ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                        ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]

        class Event(ctypes.Union):  # XEvent: 24 longs
            _fields_ = [("client", ClientMessage), ("pad", ctypes.c_long * 24)]

        x11 = self.x11
        x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                                   ctypes.POINTER(Event)]
        event = Event()
        event.client.type = 33  # ClientMessage
        event.client.window = window
        event.client.message_type = x11.XInternAtom(self.handle, b"WM_PROTOCOLS", 0)
        event.client.format = 32
        event.client.data[0] = x11.XInternAtom(self.handle, b"WM_DELETE_WINDOW", 0)
        event.client.data[1] = 0  # CurrentTime
        x11.XSendEvent(self.handle, window, 0, 0, ctypes.byref(event))
        x11.XSync(self.handle, 0)

    def close(self) -> None:
        if self.handle:
            self.x11.XCloseDisplay(self.handle)
            self.handle = None


def user_click(world: "World", x: int = 400, y: int = 300) -> None:
    """A real mouse click at (x, y) of the screen, where the shell's window lies (no window manager)."""
    display = _XDisplay(world.display)
    try:
        display.click(x, y)
    finally:
        display.close()


def window_titles(world: "World") -> list[str]:
    display = _XDisplay(world.display)
    try:
        return display.titles()
    finally:
        display.close()


def close_window_titled(world: "World", title: str) -> None:
    """Closes the top-level window whose title is `title` as its close button would."""
    display = _XDisplay(world.display)
    try:
        windows = [window for window, name in display.toplevels() if name == title]
        if not windows:
            raise HarnessError(f"no window titled {title!r}; titles: {display.titles()}")
        for window in windows:
            display.ask_to_close(window)
    finally:
        display.close()


def pkce_challenge(verifier: str) -> str:
    digest = hashlib.sha256(verifier.encode("ascii")).digest()
    return base64.urlsafe_b64encode(digest).rstrip(b"=").decode("ascii")


def summary(values: list[float]) -> str:
    if not values:
        return "no samples"
    return (f"median {statistics.median(values):.2f} ms, p99 {percentile(values, 0.99):.2f} ms, "
            f"n={len(values)}")


def main() -> None:
    unittest.main(verbosity=2)
