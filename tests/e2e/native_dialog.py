"""The shell's own dialogs as a user meets them: read through the accessibility
bus (AT-SPI), answered with a real pointer click on the button with the label.

GTK publishes every window of the shell on the accessibility bus of the world's
D-Bus session, so a dialog is found without any hook in the shell. The reading
runs in Debian's own interpreter, the one python3-gi and gir1.2-atspi-2.0
serve (the test itself may run under another Python); it prints what it found
as JSON.
"""

from __future__ import annotations

import json
import subprocess
import sys
import time
from dataclasses import dataclass
from pathlib import Path
from typing import Callable

SYSTEM_PYTHON = "/usr/bin/python3"


@dataclass
class Button:
    label: str
    x: int  # screen coordinates of its centre
    y: int
    sensitive: bool


@dataclass
class Dialog:
    role: str  # "alert" for a message dialog, "dialog" for any other
    name: str  # the accessible name: the dialog's title
    texts: list[str]  # its labels' texts, empty ones left out
    buttons: list[Button]

    def button(self, label: str) -> Button:
        for button in self.buttons:
            if button.label == label:
                return button
        raise AssertionError(f"the dialog has no button {label!r}: "
                             f"{[b.label for b in self.buttons]}")


def dialogs_of(world, pid: int) -> list[Dialog]:
    """The dialogs the process `pid` shows now (none while it has not published any)."""
    try:
        done = subprocess.run([SYSTEM_PYTHON, str(Path(__file__).resolve()), str(pid)],
                              env=world.base_env(), capture_output=True, text=True, timeout=30)
    except FileNotFoundError as error:
        raise AssertionError(f"{SYSTEM_PYTHON} is missing (bash scripts/setup)") from error
    if done.returncode != 0:
        raise AssertionError("reading the accessibility bus failed (python3-gi and "
                             "gir1.2-atspi-2.0 come with bash scripts/setup):\n" + done.stderr[-2000:])
    found = []
    for entry in json.loads(done.stdout):
        buttons = [Button(b["label"], b["x"], b["y"], b["sensitive"]) for b in entry["buttons"]]
        found.append(Dialog(entry["role"], entry["name"], entry["texts"], buttons))
    return found


def wait_dialog(world, pid: int, timeout: float = 30.0,
                pointless: Callable[[], str | None] = lambda: None) -> Dialog:
    """The first dialog the process shows, once one is on screen with its buttons.

    `pointless` says why no dialog will come (the request was settled without
    one), which ends the wait at once with that reason.
    """
    deadline = time.monotonic() + timeout
    while True:
        shown = [d for d in dialogs_of(world, pid) if d.buttons]
        if shown:
            return shown[0]
        reason = pointless()
        if reason:
            raise AssertionError(f"no dialog of process {pid}: {reason}\n" + world.describe())
        if time.monotonic() >= deadline:
            raise AssertionError(f"no dialog of process {pid} appeared within {timeout:.0f} s\n"
                                 + world.describe())
        time.sleep(0.3)


def wait_no_dialog(world, pid: int, timeout: float = 10.0) -> None:
    deadline = time.monotonic() + timeout
    while dialogs_of(world, pid):
        if time.monotonic() >= deadline:
            raise AssertionError(f"the dialog of process {pid} is still shown after {timeout:.0f} s")
        time.sleep(0.2)


# --------------------------------------------------------------------------- the reader

def _read(pid: int) -> list[dict]:
    import gi  # noqa: PLC0415 (only in the system interpreter)
    gi.require_version("Atspi", "2.0")
    from gi.repository import Atspi, GLib  # noqa: PLC0415

    def showing(node) -> bool:
        return node.get_state_set().contains(Atspi.StateType.SHOWING)

    def walk(node, into: dict) -> None:
        for index in range(node.get_child_count()):
            child = node.get_child_at_index(index)
            if child is None:
                continue
            role = child.get_role_name()
            if role == "push button" and showing(child):
                box = child.get_extents(Atspi.CoordType.SCREEN)
                into["buttons"].append({
                    "label": child.get_name(), "x": box.x + box.width // 2,
                    "y": box.y + box.height // 2,
                    "sensitive": child.get_state_set().contains(Atspi.StateType.SENSITIVE)})
            elif role == "label" and child.get_name():
                into["texts"].append(child.get_name())
            walk(child, into)

    found = []
    desktop = Atspi.get_desktop(0)
    for index in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(index)
        try:
            if app is None or app.get_process_id() != pid:
                continue
            for window_index in range(app.get_child_count()):
                window = app.get_child_at_index(window_index)
                if window is None or window.get_role_name() not in ("alert", "dialog"):
                    continue
                if not showing(window):
                    continue
                entry = {"role": window.get_role_name(), "name": window.get_name(),
                         "texts": [], "buttons": []}
                walk(window, entry)
                found.append(entry)
        except GLib.Error:
            continue  # an application that went away while it was read
    return found


if __name__ == "__main__":
    json.dump(_read(int(sys.argv[1])), sys.stdout, ensure_ascii=False)
