"""A minute of capture: the shell keeps delivering, and what it holds in memory."""

from __future__ import annotations

import os
import time

import harness
import signals
from capture import CaptureLoop, first_chunk_with


class CaptureSoakTest(harness.ShellTestCase):
    pulse = True

    def test_a_minute_of_capture(self):
        shell, page = self.launch()
        # One second of noise played over and over: the page gets a minute of sound.
        self.world.play("speakers", signals.stereo(signals.noise(1.0, seed=41) * 64))

        loop = CaptureLoop(self.world, page, seconds=62.0)
        loop.wait_started()
        began = time.monotonic()
        resident = {}
        for mark in (5, 60):
            time.sleep(max(0.0, began + mark - time.monotonic()))
            engine = sum(harness.resident_kib(pid) for pid in harness.descendants(shell.pid))
            resident[mark] = (harness.resident_kib(shell.pid), engine)
        run = loop.collect()

        self.assertEqual(run.errors, [])
        self.assertIsNotNone(first_chunk_with(run, "noise", after=run.end - 1.0), "no sound at the end")
        total = sum(len(chunk.samples) for chunk in run.chunks)
        self.assertGreater(total, 60 * 48_000 * 0.99)
        # AddressSanitizer keeps freed memory in its quarantine (256 MiB unless
        # ASAN_OPTIONS says otherwise): in that build the figure is only worth
        # something with a small quarantine, which the ctest run sets.
        build = "build without sanitizers"
        if harness.sanitized(shell.pid):
            build = f"sanitizer build, ASAN_OPTIONS={os.environ.get('ASAN_OPTIONS', '')!r}"
        for process, index in (("shell process", 0), ("engine processes", 1)):
            early, late = resident[5][index], resident[60][index]
            harness.measure(f"resident memory, {process} ({build})",
                            f"{early / 1024:.1f} MiB after 5 s, {late / 1024:.1f} MiB after 60 s "
                            f"({(late - early) / 1024:+.1f} MiB)")


if __name__ == "__main__":
    harness.main()
