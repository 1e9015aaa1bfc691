"""Meeting capture in the real engine, from a PulseAudio daemon with null sinks."""

from __future__ import annotations

import os
import select
import signal
import statistics
import subprocess
import threading
import time

import harness
import signals
from capture import CaptureLoop, chunk_kinds, first_chunk_with, sink_rate
from harness import CAPTURE_ERROR, NOT_STARTED, Outcome

FIRST_CAPTURE = {"kind": "pcm", "device_name": "", "generation": 1}
PRODUCT_TITLE = "TAL:VORO"
CAPTURING_TITLE = "● PC の音を取り込み中 — TAL:VORO"


class CaptureLifecycleTest(harness.ShellTestCase):
    pulse = True

    def test_start_stop_and_reads_around_them(self):
        _, page = self.launch()
        steps = [
            # (what the page does, command, arguments, expected outcome)
            ("first start", "start_meeting_capture", None, Outcome(True, FIRST_CAPTURE)),
            ("second start while running", "start_meeting_capture", None, Outcome(True, FIRST_CAPTURE)),
            ("stop of an older generation", "stop_meeting_capture", {"expected": 0}, Outcome(True, None)),
            ("read after that stop", "read_meeting_capture", None, "chunk"),
            ("stop of this generation", "stop_meeting_capture", {"expected": 1}, Outcome(True, None)),
            ("read after the stop", "read_meeting_capture", None, Outcome(False, NOT_STARTED)),
            ("start after the stop", "start_meeting_capture", None,
             Outcome(True, {"kind": "pcm", "device_name": "", "generation": 2})),
            ("stop of whatever runs", "stop_meeting_capture", None, Outcome(True, None)),
            ("read after it", "read_meeting_capture", None, Outcome(False, NOT_STARTED)),
        ]
        for what, command, args, expected in steps:
            with self.subTest(what):
                outcome = page.invoke(command, args)
                if expected == "chunk":
                    self.assertTrue(outcome.ok, outcome)
                    self.assertIn("$bytes", outcome.value)
                    self.assertGreaterEqual(outcome.value["$bytes"], 4)
                else:
                    self.assertEqual(outcome, expected)

    def test_the_window_title_shows_a_running_capture(self):
        _, page = self.launch()
        self._wait_title(PRODUCT_TITLE)
        self.assertTrue(page.invoke("start_meeting_capture").ok)
        self._wait_title(CAPTURING_TITLE)
        self.assertTrue(page.invoke("stop_meeting_capture", {"expected": 1}).ok)
        self._wait_title(PRODUCT_TITLE)

    def _wait_title(self, title: str) -> None:
        harness.wait_until(lambda: title in harness.window_titles(self.world), 5,
                           f"the window title {title!r}",
                           details=lambda: f"titles: {harness.window_titles(self.world)}")

    def test_a_reload_stops_the_running_capture(self):
        _, page = self.launch()
        self.assertEqual(page.invoke("start_meeting_capture"), Outcome(True, FIRST_CAPTURE))
        self.assertTrue(page.invoke("read_meeting_capture").ok)

        count = self.world.fixture.report_count()
        page.navigate("", how="reload")
        reloaded = self.world.wait_main_page(after=count)
        self.assertNotEqual(reloaded.id, page.id)
        self.assertRejects(reloaded.invoke("read_meeting_capture"), NOT_STARTED, "read after the reload")
        self._wait_title(PRODUCT_TITLE)
        self.assertEqual(reloaded.invoke("start_meeting_capture").value["generation"], 2)


    def test_a_refused_navigation_leaves_the_capture_running(self):
        """A link that opens in the browser is no new page: the meeting keeps recording."""
        _, page = self.launch()
        self.assertEqual(page.invoke("start_meeting_capture"), Outcome(True, FIRST_CAPTURE))
        for target in (harness.OTHER_ORIGIN + "/elsewhere", "/admin"):
            with self.subTest(target):
                before = len(self.world.opened_urls())
                page.navigate(target, how="link")
                self.world.wait_opened(before + 1)
                time.sleep(0.5)
                self.assertTrue(page.invoke("read_meeting_capture").ok)
        self._wait_title(CAPTURING_TITLE)

    def test_engine_internal_navigations_are_cancelled_and_the_capture_runs_on(self):
        """about: and data: documents never reach the network; they are cancelled all the same."""
        _, page = self.launch()
        self.assertEqual(page.invoke("start_meeting_capture"), Outcome(True, FIRST_CAPTURE))
        page.run("window.__sameDocument = true; return null;")
        cases = [
            ("about:blank", "assign"),
            ("about:blank", "link"),
            ("about:blank#top", "assign"),
            ("about:srcdoc", "assign"),
            ("data:text/html,<p>elsewhere</p>", "assign"),
        ]
        for target, how in cases:
            with self.subTest(target=target, how=how):
                reports = self.world.fixture.report_count()
                page.navigate(target, how=how)
                time.sleep(0.5)  # a navigation that is let through commits well within this
                self.assertEqual(page.run("return [location.href, window.__sameDocument === true];"),
                                 [page.href, True], "the page was left")
                self.assertTrue(page.invoke("read_meeting_capture").ok, "the capture stopped")
                hellos = [r for r in self.world.fixture.reports_since(reports)
                          if r.body.get("kind") == "hello"]
                self.assertEqual(hellos, [], "a new document started")
        self._wait_title(CAPTURING_TITLE)
        self.assertEqual(self.world.opened_urls(), [], "nothing of these goes to the system")

    def test_closing_the_window_during_a_capture_ends_the_program_cleanly(self):
        """The capture is stopped and its threads joined before the process ends: status 0, fast."""
        shell, page = self.launch()
        self.assertEqual(page.invoke("start_meeting_capture"), Outcome(True, FIRST_CAPTURE))
        self.assertTrue(page.invoke("read_meeting_capture").ok)
        self._wait_title(CAPTURING_TITLE)
        capture_threads = [task for task in os.listdir(f"/proc/{shell.pid}/task")
                           if self._thread_name(shell.pid, task).startswith("talvoro-loopbac")]
        self.assertEqual(len(capture_threads), 1, "a capture thread runs")
        closed_at = time.monotonic()
        harness.close_window_titled(self.world, CAPTURING_TITLE)
        status = shell.proc.wait(timeout=10)
        elapsed = time.monotonic() - closed_at
        self.assertEqual(status, 0, shell.stderr())
        self.assertLess(elapsed, 2.0, "the program took too long to end")
        self.assertNotIn("ERROR", shell.stderr(), "a sanitizer spoke at the end")
        self.assertNotIn("did not end", shell.stderr())

    def test_sigterm_or_sigint_during_a_capture_ends_the_program_as_a_window_close_does(self):
        """A logout, a kill or Ctrl+C: capture stopped, threads joined, socket removed, status 0."""
        for number in (signal.SIGTERM, signal.SIGINT):
            with self.subTest(signal=number.name):
                shell, page = self.launch()
                self.assertTrue(page.invoke("start_meeting_capture").ok)
                self.assertTrue(page.invoke("read_meeting_capture").ok)
                self._wait_title(CAPTURING_TITLE)
                sockets = list(self.world.runtime.glob("*.sock"))
                self.assertEqual(len(sockets), 1, "the single-instance socket is there")
                capture_threads = [task for task in os.listdir(f"/proc/{shell.pid}/task")
                                   if self._thread_name(shell.pid, task).startswith("talvoro-loopbac")]
                self.assertEqual(len(capture_threads), 1, "a capture thread runs")
                signalled_at = time.monotonic()
                os.kill(shell.pid, number)
                status = shell.proc.wait(timeout=10)
                elapsed = time.monotonic() - signalled_at
                self.assertEqual(status, 0, shell.stderr())
                self.assertLess(elapsed, 2.0, "the program took too long to end")
                self.assertNotIn("did not end", shell.stderr(), "a capture thread was left")
                self.assertFalse(sockets[0].exists(), "the single-instance socket was left behind")
                harness.wait_until(lambda: not self.world.pactl("list", "short", "source-outputs").strip(),
                                   5, "the capture's record stream to leave the server")

    @staticmethod
    def _thread_name(pid: int, task: str) -> str:
        try:
            with open(f"/proc/{pid}/task/{task}/comm", encoding="utf-8") as comm:
                return comm.read().strip()
        except OSError:
            return ""

class CapturedAudioTest(harness.ShellTestCase):
    pulse = True

    def test_the_page_receives_the_played_signal(self):
        shell, page = self.launch()
        rate = sink_rate(self.world, "speakers")
        played = signals.noise(1.0, seed=11) + signals.tone(440.0, 2.0) + signals.noise(3.0, seed=12)

        # What the shell costs with the page open and no capture, for comparison.
        idle_before, idle_wall = self._cpu(shell), time.monotonic()
        time.sleep(5.0)
        idle_after, idle_minutes = self._cpu(shell), (time.monotonic() - idle_wall) / 60.0

        loop = CaptureLoop(self.world, page, seconds=10.0)
        loop.wait_started()
        cpu_before, wall_before = self._cpu(shell), time.monotonic()
        threads_before = harness.thread_cpu_seconds(shell.pid)
        player = self.world.play("speakers", signals.stereo(played))
        run = loop.collect()
        cpu_after, wall_after = self._cpu(shell), time.monotonic()
        threads_after = harness.thread_cpu_seconds(shell.pid)
        self.assertEqual(player.wait(10), 0, "pacat did not play the signal")

        self.assertEqual(run.started, FIRST_CAPTURE)
        self.assertEqual(run.errors, [])
        # A chunk says the rate of its samples; before the first samples the
        # capture knows no rate yet, and such chunks hold nothing.
        first = next(i for i, chunk in enumerate(run.chunks) if len(chunk.samples))
        self.assertEqual({chunk.rate for chunk in run.chunks[first:]}, {rate}, "the chunks' rate header")
        self.assertEqual(sum(len(chunk.samples) for chunk in run.chunks[:first]), 0)
        biggest = max(4 + 4 * len(chunk.samples) for chunk in run.chunks)
        self.assertLessEqual(biggest, 4 + 8 * rate, "a chunk holds more than two seconds")

        # Every sample the monitor delivered reaches the page, silence included:
        # from the first chunk with samples to the last one, the samples that came
        # after the first match the time between their arrivals.
        window = run.chunks[-1].at - run.chunks[first].at
        received = sum(len(chunk.samples) for chunk in run.chunks[first + 1:])
        expected = window * rate
        self.assertGreater(window, 9.0)
        self.assertLess(abs(received - expected), 0.01 * expected,
                        f"{received} samples in {window:.3f} s at {rate} Hz (expected {expected:.0f})")

        # The mono capture of a stereo signal with equal channels is the signal.
        captured = run.samples()
        lag = signals.find_lag(played, captured)
        self.assertGreaterEqual(lag, 0, "the signal never arrived")
        correlation = signals.normalised_correlation(played, captured, lag)
        self.assertGreaterEqual(correlation, 0.99, signals.first_divergence(played, captured, lag))
        self.assertLess(max(abs(x) for x in captured[:lag]), 1e-3, "sound before the signal")

        minutes = (wall_after - wall_before) / 60.0
        own, engine = cpu_after[0] - cpu_before[0], cpu_after[1] - cpu_before[1]
        idle_own = (idle_after[0] - idle_before[0]) / idle_minutes
        idle_engine = (idle_after[1] - idle_before[1]) / idle_minutes
        harness.measure("capture CPU, shell process",
                        f"{own / minutes:.2f} CPU-s per minute (idle page: {idle_own:.2f})")
        by_thread = sorted(((threads_after[name] - threads_before.get(name, 0.0)) / minutes, name)
                           for name in threads_after)
        harness.measure("capture CPU of the shell by thread", ", ".join(
            f"{name} {seconds:.2f}" for seconds, name in reversed(by_thread) if seconds >= 0.05))
        harness.measure("capture CPU, engine processes",
                        f"{engine / minutes:.2f} CPU-s per minute (idle page: {idle_engine:.2f})")
        harness.measure("capture reads", f"{len(run.chunks)} reads in {run.end - run.begin:.1f} s, "
                        f"median {statistics.median(len(c.samples) for c in run.chunks):.0f} samples, "
                        f"correlation {correlation:.5f}, {received} of {expected:.0f} samples")

    def test_the_capture_follows_a_new_default_output(self):
        _, page = self.launch()
        self.world.play("speakers", signals.stereo(signals.tone(440.0, 12.0)))

        loop = CaptureLoop(self.world, page, seconds=9.0)
        loop.wait_started()
        time.sleep(2.0)
        self.world.load_sink("second")
        self.world.play("second", signals.stereo(signals.noise(10.0, seed=21)))
        time.sleep(0.3)
        switched = time.time()
        self.world.pactl("set-default-sink", "second")
        run = loop.collect()

        self.assertEqual(run.errors, [], "the page saw an error")
        self.assertIsNotNone(first_chunk_with(run, "tone"), "nothing from the first output")
        arrived = first_chunk_with(run, "noise", after=switched)
        self.assertIsNotNone(arrived, "nothing from the new default output")
        self.assertLessEqual(arrived.at - switched, 2.0)
        last = run.chunks[-1]
        self.assertEqual(set(chunk_kinds(last)), {"noise"}, "the capture left the new output")
        self.assertGreater(last.at, run.end - 0.5)
        self.assertEqual(page.invoke("start_meeting_capture").value, FIRST_CAPTURE, "the capture was replaced")
        harness.measure("default output switch to audio from the new output",
                        f"{(arrived.at - switched) * 1000:.0f} ms")

    def test_losing_the_only_output_and_getting_one_back(self):
        _, page = self.launch()
        module = self.world.sink_module("speakers")
        self.world.play("speakers", signals.stereo(signals.tone(440.0, 3.0)))

        loop = CaptureLoop(self.world, page, seconds=10.0, pause_ms=100)
        loop.wait_started()
        time.sleep(1.5)
        unplugged = time.time()
        self.world.pactl("unload-module", str(module))
        time.sleep(3.0)
        replugging = time.time()
        self.world.load_sink("speakers")  # returns once the new output plays
        replugged = time.time()
        self.world.play("speakers", signals.stereo(signals.noise(6.0, seed=31)))
        run = loop.collect()

        self.assertTrue(run.errors, "no read failed while there was no output")
        self.assertEqual({error for _, error in run.errors}, {CAPTURE_ERROR})
        self.assertLessEqual(run.errors[0][0] - unplugged, 3.0, "the failure showed late")
        self.assertTrue(all(unplugged < at < replugged + 2.5 for at, _ in run.errors),
                        [round(at - unplugged, 2) for at, _ in run.errors])
        self.assertIsNotNone(first_chunk_with(run, "tone"), "nothing before the output went away")
        back = first_chunk_with(run, "noise", after=replugging)
        self.assertIsNotNone(back, "no audio after the output came back")
        # The capture thread retries about once a second.
        self.assertLessEqual(back.at - replugged, 2.5)
        self.assertGreater(run.chunks[-1].at, run.errors[-1][0], "reads failed to the end")
        # The same capture carried on: no new start was needed, none happened.
        self.assertEqual(page.invoke("start_meeting_capture").value, FIRST_CAPTURE)
        harness.measure("output lost to failing read", f"{(run.errors[0][0] - unplugged) * 1000:.0f} ms")
        harness.measure("output back (playing) to audio in the page", f"{(back.at - replugged) * 1000:.0f} ms")

    def test_latency_and_large_reads(self):
        """Measured, not asserted: the time a click takes to reach the page, and
        the round trip of a read that returns about 40 KB."""
        _, page = self.launch()

        # Clicks written into the sink in real time, through a low-latency player.
        player = self.world.live_player("speakers", latency_ms=10)
        written: list[float] = []
        stop = threading.Event()
        block = 480  # 10 ms
        silence = harness.float32_bytes([0.0] * (2 * block))
        click = harness.float32_bytes(signals.stereo([0.9] * 48 + [0.0] * (block - 48)))

        def feed() -> None:
            next_at = time.monotonic()
            index = 0
            while not stop.is_set():
                is_click = index >= 100 and index % 50 == 0  # after 1 s, every 0.5 s
                try:
                    player.stdin.write(click if is_click else silence)
                    player.stdin.flush()
                except (BrokenPipeError, ValueError):
                    return
                if is_click:
                    written.append(time.time())
                index += 1
                next_at += 0.010
                time.sleep(max(0.0, next_at - time.monotonic()))

        # The same clicks read by parec beside the shell: what the sound server's
        # own path costs, so that the shell's share shows.
        reference = self.world.procs.start(
            "parec", ["parec", "--device=speakers.monitor", "--raw", "--format=float32le",
                      "--rate=48000", "--channels=1", "--latency-msec=20"],
            env=self.world.base_env(), stdout=subprocess.PIPE)
        heard: list[float] = []

        def listen() -> None:
            last = 0.0
            while not stop.is_set():
                ready, _, _ = select.select([reference.stdout], [], [], 0.1)
                if not ready:
                    continue
                data = os.read(reference.stdout.fileno(), 65536)
                if not data:
                    return
                now = time.time()
                if max(harness.float32_samples(data), default=0.0) > 0.5 and now - last > 0.3:
                    heard.append(now)
                    last = now

        loop = CaptureLoop(self.world, page, seconds=7.0)
        loop.wait_started()
        threads = [threading.Thread(target=feed, name="click-feeder", daemon=True),
                   threading.Thread(target=listen, name="click-listener", daemon=True)]
        for thread in threads:
            thread.start()
        try:
            run = loop.collect()
        finally:
            stop.set()
            for thread in threads:
                thread.join(5)
        arrivals = []
        previous = -1_000_000
        position = 0
        for chunk in run.chunks:
            for i, sample in enumerate(chunk.samples):
                if sample > 0.5 and position + i - previous > 4800:
                    arrivals.append(chunk.at)
                    previous = position + i
            position += len(chunk.samples)
        def delays(arrived_at: list[float]) -> list[float]:
            # Clicks are 500 ms apart, far more than a delay: each arrival belongs
            # to the last click written before it.
            out = []
            for at in arrived_at:
                sent = [t for t in written if t <= at]
                if sent:
                    out.append((at - sent[-1]) * 1000)
            return out

        latencies, baseline = delays(arrivals), delays(heard)
        note = "" if len(written) == len(arrivals) else f" ({len(written)} written, {len(arrivals)} seen)"
        harness.measure("click to page latency", harness.summary(latencies) + note)
        harness.measure("click to parec latency (the sound server's share)", harness.summary(baseline))

        timing = page.run("""
            const rtts = [], sizes = [];
            for (let i = 0; i < 30; i++) {
              await T.sleep(210);
              const t = performance.now();
              const chunk = await T.invoke("read_meeting_capture");
              rtts.push(performance.now() - t);
              sizes.push(chunk.byteLength);
            }
            return {rtts, sizes};""", timeout=60)
        harness.measure("read_meeting_capture round trip after 210 ms",
                        harness.summary(timing["rtts"])
                        + f", median {statistics.median(timing['sizes']) / 1024:.1f} KiB per read")
        self.assertTrue(latencies, "no click arrived")

    @staticmethod
    def _cpu(shell: harness.Shell) -> tuple[float, float]:
        engine = sum(harness.cpu_seconds(pid) for pid in harness.descendants(shell.pid))
        return harness.cpu_seconds(shell.pid), engine


class NoSoundServerTest(harness.ShellTestCase):
    pulse = False

    def test_start_fails_at_once_without_a_sound_server(self):
        shell, page = self.launch()
        attempt = page.run("""
            const t = performance.now();
            try {
              return {ok: true, value: await T.invoke("start_meeting_capture"), ms: performance.now() - t};
            } catch (error) {
              return {ok: false, error, ms: performance.now() - t};
            }""")
        self.assertFalse(attempt["ok"], attempt)
        self.assertEqual(attempt["error"], CAPTURE_ERROR)
        self.assertLess(attempt["ms"], 2000, "the start waited for something")
        self.assertRejects(page.invoke("read_meeting_capture"), NOT_STARTED, "read after the failed start")
        self.assertIn("[talvoro] loopback: ", shell.stderr())
        harness.measure("failed start without a sound server", f"{attempt['ms']:.0f} ms")


if __name__ == "__main__":
    harness.main()
