"""Test signals and their comparison with what the page captured (pure Python)."""

from __future__ import annotations

import math
import random
from typing import Sequence

RATE = 48_000


def tone(frequency: float, seconds: float, amplitude: float = 0.5, rate: int = RATE) -> list[float]:
    count = int(round(seconds * rate))
    step = 2.0 * math.pi * frequency / rate
    return [amplitude * math.sin(step * i) for i in range(count)]


def noise(seconds: float, seed: int, amplitude: float = 0.5, rate: int = RATE) -> list[float]:
    """A reproducible pseudo-random sequence, uniform in [-amplitude, amplitude]."""
    source = random.Random(seed)
    return [source.uniform(-amplitude, amplitude) for _ in range(int(round(seconds * rate)))]


def silence(seconds: float, rate: int = RATE) -> list[float]:
    return [0.0] * int(round(seconds * rate))


def clicks(seconds: float, period: float, rate: int = RATE, width: int = 48,
           amplitude: float = 0.9) -> tuple[list[float], list[int]]:
    """Silence with a short click every `period` seconds; returns the signal and the click starts."""
    signal = silence(seconds, rate)
    starts = []
    at = period
    while at + width / rate < seconds:
        start = int(round(at * rate))
        for i in range(width):
            signal[start + i] = amplitude
        starts.append(start)
        at += period
    return signal, starts


def stereo(mono: Sequence[float]) -> list[float]:
    """Interleaved stereo with both channels equal to `mono`."""
    out = [0.0] * (2 * len(mono))
    out[0::2] = mono
    out[1::2] = mono
    return out


def first_above(samples: Sequence[float], threshold: float, start: int = 0) -> int:
    for i in range(start, len(samples)):
        if abs(samples[i]) > threshold:
            return i
    return -1


def normalised_correlation(reference: Sequence[float], captured: Sequence[float], lag: int) -> float:
    """Pearson-free normalised cross-correlation of reference with captured[lag:lag+n]."""
    n = len(reference)
    if lag < 0 or lag + n > len(captured):
        return 0.0
    window = captured[lag: lag + n]
    num = sum(r * c for r, c in zip(reference, window))
    den = math.sqrt(sum(r * r for r in reference) * sum(c * c for c in window))
    return num / den if den else 0.0


def find_lag(reference: Sequence[float], captured: Sequence[float], threshold: float = 0.01,
             search: int = 2400, probe_at: int = 4800, probe: int = 4800) -> int:
    """Where `reference` (which starts with noise) begins in `captured` (silence before it).

    The onset in `captured` gives the lag to within the few samples a player may
    lose when it starts; cross-correlation with a stretch of the reference a
    little after its start settles it: first on every 8th sample over +-`search`,
    then exactly around the best of those.
    """
    onset = first_above(captured, threshold)
    if onset < 0:
        return -1
    guess = onset - max(first_above(reference, threshold), 0)
    head = reference[probe_at: probe_at + probe]

    def score(lag: int, step: int) -> float:
        start = lag + probe_at
        if lag < 0 or start + len(head) > len(captured):
            return -math.inf
        return sum(head[i] * captured[start + i] for i in range(0, len(head), step))

    coarse = max(range(guess - search, guess + search + 1), key=lambda lag: score(lag, 8))
    return max(range(coarse - 16, coarse + 17), key=lambda lag: score(lag, 1))


def first_divergence(reference: Sequence[float], captured: Sequence[float], lag: int,
                     window: int = 4800, floor: float = 0.9) -> str:
    """Where the capture first stops matching the reference, for a failure message."""
    for start in range(0, len(reference) - window + 1, window):
        part = reference[start: start + window]
        if normalised_correlation(part, captured, lag + start) < floor:
            return (f"the capture departs from the signal at {start / RATE:.2f} s into it "
                    f"(sample {lag + start} of the capture)")
    return "every 0.1 s of the signal matches on its own"


def block_kind(block: Sequence[float]) -> str:
    """'silence', 'tone' (a low, steady frequency) or 'noise' (many zero crossings)."""
    energy = sum(x * x for x in block) / max(len(block), 1)
    if energy < 1e-6:
        return "silence"
    crossings = sum(1 for a, b in zip(block, block[1:]) if (a < 0) != (b < 0))
    return "noise" if crossings > len(block) / 8 else "tone"
