"""The page's side of a meeting recording, and what the test reads from it."""

from __future__ import annotations

import json
from dataclasses import dataclass

import harness
import signals

# Starts a capture (or not), then polls read_meeting_capture for `duration` ms as
# the web app does: back to back, pausing only after a failed read. Every chunk
# is kept as it came and posted raw, concatenated, when the loop ends.
_LOOP = """
const duration = %(duration)d, pause = %(pause)d, tag = %(tag)s;
const started = %(start)s ? await T.invoke("start_meeting_capture") : null;
await T.post({kind: "capture-started", started, at: T.now()});
const begin = T.now();
const buffers = [], sizes = [], times = [], errors = [];
while (T.now() - begin < duration) {
  try {
    const chunk = await T.invoke("read_meeting_capture");
    if (!(chunk instanceof ArrayBuffer)) throw new Error("a read resolved with " + JSON.stringify(chunk));
    buffers.push(chunk);
    sizes.push(chunk.byteLength);
    times.push(T.now());
  } catch (error) {
    if (error instanceof Error) throw error;
    errors.push({at: T.now(), error});
    await T.sleep(pause);
  }
}
await T.postAudio(tag, buffers);
return {started, sizes, times, errors, begin, end: T.now()};
"""


@dataclass
class CaptureRun:
    started: object  # what start_meeting_capture resolved with (None when not called)
    begin: float  # epoch seconds when polling began
    end: float
    chunks: list[harness.Chunk]
    errors: list[tuple[float, object]]  # (epoch seconds, error value)

    def samples(self) -> list[float]:
        out: list[float] = []
        for chunk in self.chunks:
            out.extend(chunk.samples)
        return out

    def rates(self) -> set[int]:
        return {chunk.rate for chunk in self.chunks}


class CaptureLoop:
    """A capture loop running in `page`; `wait_started` then `collect`."""

    def __init__(self, world: harness.World, page: harness.Page, *, seconds: float,
                 start: bool = True, pause_ms: int = 100, tag: str = "capture") -> None:
        self.world = world
        self.page = page
        self.tag = tag
        self.seconds = seconds
        self.task = page.submit(_LOOP % {"duration": int(seconds * 1000), "pause": pause_ms,
                                         "tag": json.dumps(tag), "start": "true" if start else "false"})

    def wait_started(self, timeout: float = 15.0) -> harness.Report:
        return self.world.fixture.wait_report(
            lambda r: r.body.get("kind") == "capture-started" and r.body.get("page") == self.page.id,
            timeout, "the page's capture to start")

    def collect(self) -> CaptureRun:
        value = self.page.result(self.task, timeout=self.seconds + 30)
        with self.world.fixture.cond:
            data = self.world.fixture.audio.pop(self.tag)
        chunks = harness.split_chunks(data, value["sizes"], value["times"])
        errors = [(entry["at"] / 1000.0, entry["error"]) for entry in value["errors"]]
        return CaptureRun(value["started"], value["begin"] / 1000.0, value["end"] / 1000.0,
                          chunks, errors)


def chunk_kinds(chunk: harness.Chunk, block: int = 480) -> list[str]:
    """What each 10 ms of the chunk sounds like; a rest too short to tell is left out."""
    samples = chunk.samples
    return [signals.block_kind(samples[i: i + block]) for i in range(0, len(samples), block)
            if len(samples) - i >= block // 2]


def first_chunk_with(run: CaptureRun, kind: str, after: float = 0.0) -> harness.Chunk | None:
    for chunk in run.chunks:
        if chunk.at >= after and kind in chunk_kinds(chunk):
            return chunk
    return None


def sink_rate(world: harness.World, sink: str) -> int:
    """The sink's sample rate as the server reports it ("s16le 2ch 48000Hz")."""
    for line in world.pactl("list", "short", "sinks").splitlines():
        fields = line.split("\t")
        if len(fields) >= 4 and fields[1] == sink:
            return int(fields[3].split()[-1].removesuffix("Hz"))
    raise harness.HarnessError(f"no sink {sink}")
