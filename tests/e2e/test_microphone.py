"""The page's own microphone through the real audio stack, beside a meeting capture.

The microphone is a PulseAudio source made from the monitor of the null sink
the shell captures (WebKit lists no monitor as a microphone, a remapped source
it does), so one tone played into the sink reaches both: the page's
getUserMedia stream, measured in the page with Web Audio, and the shell's
capture of the computer's output. The page's question is answered on the shell's
own native dialog, by its button, with a real pointer click.
"""

from __future__ import annotations

import json
import math
import time

import harness
import native_dialog
import signals
from capture import CaptureRun, chunk_kinds, first_chunk_with, sink_rate

TONE_HZ = 1000.0
TONE_AMPLITUDE = 0.5  # a sine's RMS is amplitude / sqrt(2)
TONE_SECONDS = 4.0
MICROPHONE = "microphone"

QUESTION = f"{harness.APP_ORIGIN} にマイクの使用を許可しますか？"
DIALOG_TITLE = "アクセス許可の確認"
ALLOW = "許可する"
DENY = "許可しない"

# Asks for the microphone as the web app does, then listens to it with an
# AnalyserNode: the level of the stream before the tone, then, once the tone
# has filled the analyser's window, the level and the strongest frequency over
# one second.
_LISTEN = """
const stream = await navigator.mediaDevices.getUserMedia({audio: true});
const track = stream.getAudioTracks()[0];
const context = new AudioContext();
if (context.state !== "running") await context.resume();
const analyser = context.createAnalyser();
analyser.fftSize = 16384;
analyser.smoothingTimeConstant = 0;
context.createMediaStreamSource(stream).connect(analyser);
const wave = new Float32Array(analyser.fftSize);
const spectrum = new Float32Array(analyser.frequencyBinCount);
const level = () => {
  analyser.getFloatTimeDomainData(wave);
  let sum = 0;
  for (const x of wave) sum += x * x;
  return Math.sqrt(sum / wave.length);
};
const strongest = () => {
  analyser.getFloatFrequencyData(spectrum);
  let best = 0;
  for (let i = 1; i < spectrum.length; i++) if (spectrum[i] > spectrum[best]) best = i;
  return best * context.sampleRate / analyser.fftSize;
};
const window_ms = 1000 * analyser.fftSize / context.sampleRate;
await T.sleep(window_ms + 200);
const before = level();
await T.post({kind: "microphone-listening", before});
const waited = T.now();
while (level() < %(onset)f) {
  if (T.now() - waited > 20000) throw new Error("the tone never reached the microphone stream");
  await T.sleep(20);
}
await T.sleep(window_ms + 100);
const measuring = T.now();
const levels = [], frequencies = [];
for (let i = 0; i < 10; i++) {
  levels.push(level());
  frequencies.push(strongest());
  await T.sleep(100);
}
const settings = track.getSettings();
stream.getTracks().forEach((t) => t.stop());
await context.close();
return {label: track.label, sampleRate: context.sampleRate, binHz: context.sampleRate / analyser.fftSize,
        channelCount: settings.channelCount || null, before, levels, frequencies,
        measuring: measuring / 1000, measured: T.now() / 1000};
"""

# A meeting capture polled as the web app does, until the test says stop
# (window.__capturing = false), so that it runs for as long as the microphone
# needs, however slow the machine; every chunk is posted raw when it ends.
_CAPTURE = """
window.__capturing = true;
const started = await T.invoke("start_meeting_capture");
await T.post({kind: "capture-started", started});
const begin = T.now();
const buffers = [], sizes = [], times = [], errors = [];
while (window.__capturing && T.now() - begin < 120000) {
  try {
    const chunk = await T.invoke("read_meeting_capture");
    if (!(chunk instanceof ArrayBuffer)) throw new Error("a read resolved with " + JSON.stringify(chunk));
    buffers.push(chunk);
    sizes.push(chunk.byteLength);
    times.push(T.now());
  } catch (error) {
    if (error instanceof Error) throw error;
    errors.push({at: T.now(), error});
    await T.sleep(100);
  }
}
await T.postAudio("beside", buffers);
return {started, sizes, times, errors, begin, end: T.now()};
"""


class CaptureBeside:
    """A meeting capture running in `page` until `collect`."""

    def __init__(self, world: harness.World, page: harness.Page) -> None:
        self.world, self.page = world, page
        after = world.fixture.report_count()
        self.task = page.submit(_CAPTURE)
        world.fixture.wait_report(
            lambda r: r.body.get("kind") == "capture-started" and r.body.get("page") == page.id,
            20, "the page's capture to start", after=after)

    def collect(self) -> CaptureRun:
        self.page.run("window.__capturing = false; return null;")
        value = self.page.result(self.task, timeout=30)
        with self.world.fixture.cond:
            data = self.world.fixture.audio.pop("beside")
        chunks = harness.split_chunks(data, value["sizes"], value["times"])
        errors = [(entry["at"] / 1000.0, entry["error"]) for entry in value["errors"]]
        return CaptureRun(value["started"], value["begin"] / 1000.0, value["end"] / 1000.0,
                          chunks, errors)


# Asks for the microphone and says how that ended.
_ASK = """
try {
  const stream = await navigator.mediaDevices.getUserMedia({audio: true});
  stream.getTracks().forEach((t) => t.stop());
  return "granted";
} catch (error) {
  return error.name;
}
"""


def add_microphone(world: harness.World, sink: str = "speakers") -> None:
    """A source fed by `sink`'s monitor, the default source: what WebKit takes as the microphone."""
    world.pactl("load-module", "module-remap-source", f"master={sink}.monitor",
                f"source_name={MICROPHONE}")
    world.pactl("set-default-source", MICROPHONE)


def tone_level_and_frequency(samples, rate: int) -> tuple[float, float]:
    """RMS and frequency (from zero crossings) of the loud stretch of `samples`."""
    loud = [i for i, x in enumerate(samples) if abs(x) > 0.5 * TONE_AMPLITUDE]
    if not loud:
        return 0.0, 0.0
    # The middle of the tone, away from where the player started and stopped.
    first, last = loud[0], loud[-1]
    margin = (last - first) // 4
    middle = samples[first + margin: last - margin]
    rms = math.sqrt(sum(x * x for x in middle) / len(middle))
    crossings = sum(1 for a, b in zip(middle, middle[1:]) if (a < 0) != (b < 0))
    return rms, crossings / 2 / (len(middle) / rate)


class MicrophoneTest(harness.ShellTestCase):
    pulse = True

    def setUp(self) -> None:
        super().setUp()
        add_microphone(self.world)

    def _ask_and_see_the_dialog(self, shell: harness.Shell, page: harness.Page, code: str
                                ) -> tuple[int, native_dialog.Dialog]:
        task = page.submit(code)

        def settled() -> str | None:
            # A request that ends without a question (no device, say) ends the wait.
            with self.world.fixture.cond:
                outcome = self.world.fixture.results.get(task)
            return outcome and f"the page's request settled without one: {outcome}"

        dialog = native_dialog.wait_dialog(self.world, shell.pid, pointless=settled)
        with self.subTest("the dialog speaks Japanese and names the site"):
            self.assertEqual(dialog.role, "alert")
            self.assertEqual(dialog.name, DIALOG_TITLE)
            self.assertEqual(dialog.texts, [QUESTION])
            self.assertEqual([b.label for b in dialog.buttons], [DENY, ALLOW])
            self.assertTrue(all(b.sensitive for b in dialog.buttons))
        return task, dialog

    def test_the_page_hears_the_tone_beside_a_meeting_capture(self):
        shell, page = self.launch()
        rate = sink_rate(self.world, "speakers")
        capture = CaptureBeside(self.world, page)

        listening = self.world.fixture.report_count()
        task, dialog = self._ask_and_see_the_dialog(
            shell, page, _LISTEN % {"onset": 0.25 * TONE_AMPLITUDE})
        allow = dialog.button(ALLOW)
        harness.user_click(self.world, allow.x, allow.y)
        native_dialog.wait_no_dialog(self.world, shell.pid)

        heard = self.world.fixture.wait_report(
            lambda r: r.body.get("kind") == "microphone-listening" and r.body.get("page") == page.id,
            30, "the page listening to its microphone", after=listening)
        played = signals.silence(0.5) + signals.tone(TONE_HZ, TONE_SECONDS, TONE_AMPLITUDE)
        player = self.world.play("speakers", signals.stereo(played))
        stream = page.result(task, timeout=40)
        self.assertEqual(player.wait(15), 0, "pacat did not play the tone")
        run = capture.collect()
        harness.measure("microphone stream", json.dumps(stream))

        expected_rms = TONE_AMPLITUDE / math.sqrt(2)
        with self.subTest("the page's microphone stream carries the tone"):
            self.assertTrue(stream["label"], "the track names no device")
            self.assertLess(heard.body["before"], 0.01, "sound on the microphone before the tone")
            for level in stream["levels"]:
                self.assertAlmostEqual(level, expected_rms, delta=0.05 * expected_rms,
                                       msg=f"levels {stream['levels']}")
            for frequency in stream["frequencies"]:
                self.assertLessEqual(abs(frequency - TONE_HZ), 2 * stream["binHz"],
                                     f"frequencies {stream['frequencies']}")

        with self.subTest("the meeting capture beside it carries the tone too"):
            self.assertEqual(run.started, {"kind": "pcm", "device_name": "", "generation": 1})
            self.assertEqual(run.errors, [])
            level, frequency = tone_level_and_frequency(run.samples(), rate)
            self.assertAlmostEqual(level, expected_rms, delta=0.05 * expected_rms)
            self.assertAlmostEqual(frequency, TONE_HZ, delta=5.0)
            # At the same time: the capture received the tone while the page measured it.
            first = first_chunk_with(run, "tone")
            self.assertIsNotNone(first, "no chunk of the capture holds the tone")
            self.assertLess(first.at, stream["measured"])
            self.assertTrue(any(chunk.at > stream["measuring"] and "tone" in chunk_kinds(chunk)
                                for chunk in run.chunks), "the capture stopped hearing the tone")

    def test_a_denied_microphone_leaves_the_capture_running(self):
        shell, page = self.launch()
        capture = CaptureBeside(self.world, page)
        task, dialog = self._ask_and_see_the_dialog(shell, page, _ASK)
        deny = dialog.button(DENY)
        harness.user_click(self.world, deny.x, deny.y)
        self.assertEqual(page.result(task, timeout=20), "NotAllowedError")
        denied = time.time()
        native_dialog.wait_no_dialog(self.world, shell.pid)
        time.sleep(1.0)
        run = capture.collect()
        self.assertEqual(run.errors, [])
        after = [chunk for chunk in run.chunks if chunk.at > denied]
        self.assertGreater(sum(len(chunk.samples) for chunk in after),
                           0.5 * sink_rate(self.world, "speakers"),
                           "the capture delivered no audio after the refusal")


if __name__ == "__main__":
    harness.main()
