"""The document a window of the shell shows, as its user meets it: its texts
and buttons read through the accessibility bus (AT-SPI), which WebKitGTK fills
from the page's own accessibility tree. For pages that run no test script, such
as the shell's own offline page, this is the way to read them without any hook
in the shell. Like native_dialog.py, the reading runs in Debian's interpreter.
"""

from __future__ import annotations

import json
import subprocess
import sys
import time
from dataclasses import dataclass
from pathlib import Path

SYSTEM_PYTHON = "/usr/bin/python3"


@dataclass
class Button:
    label: str
    x: int  # screen coordinates of its centre
    y: int


@dataclass
class ShownPage:
    title: str  # the document's accessible name (its <title>)
    texts: list[str]  # every text in document order
    buttons: list[Button]

    def button(self, label: str) -> Button:
        for button in self.buttons:
            if button.label == label:
                return button
        raise AssertionError(f"the page has no button {label!r}: {[b.label for b in self.buttons]}")

    def says(self, text: str) -> bool:
        return any(text in each for each in self.texts)


def shown_pages(world, pid: int) -> list[ShownPage]:
    """The web documents the process `pid` shows now."""
    done = subprocess.run([SYSTEM_PYTHON, str(Path(__file__).resolve()), str(pid)],
                          env=world.base_env(), capture_output=True, text=True, timeout=30)
    if done.returncode != 0:
        raise AssertionError("reading the accessibility bus failed:\n" + done.stderr[-2000:])
    return [ShownPage(entry["title"], entry["texts"],
                      [Button(b["label"], b["x"], b["y"]) for b in entry["buttons"]])
            for entry in json.loads(done.stdout)]


def wait_shown_page(world, pid: int, says: str, timeout: float = 30.0) -> ShownPage:
    """The page the process shows once it says `says` (bounded by `timeout`)."""
    deadline = time.monotonic() + timeout
    seen: list[ShownPage] = []
    while True:
        seen = shown_pages(world, pid)
        for page in seen:
            if page.says(says):
                return page
        if time.monotonic() >= deadline:
            raise AssertionError(f"no page of process {pid} said {says!r} within {timeout:.0f} s; "
                                 f"seen: {[(p.title, p.texts) for p in seen]}\n" + world.describe())
        time.sleep(0.3)


# --------------------------------------------------------------------------- the reader

def _read(pid: int) -> list[dict]:
    import gi  # noqa: PLC0415 (only in the system interpreter)
    gi.require_version("Atspi", "2.0")
    from gi.repository import Atspi, GLib  # noqa: PLC0415

    def text_of(node) -> str:
        try:
            if node.get_text_iface() is None:
                return ""
            return Atspi.Text.get_text(node, 0, Atspi.Text.get_character_count(node))
        except GLib.Error:
            return ""

    def walk(node, into: dict, depth: int = 0) -> None:
        if depth > 40:
            return
        for index in range(node.get_child_count()):
            child = node.get_child_at_index(index)
            if child is None:
                continue
            role = child.get_role_name()
            if role == "push button":
                box = child.get_extents(Atspi.CoordType.SCREEN)
                into["buttons"].append({"label": child.get_name() or text_of(child).strip(),
                                        "x": box.x + box.width // 2, "y": box.y + box.height // 2})
            else:
                text = text_of(child).replace("\ufffc", "").strip()
                if text:
                    into["texts"].append(text)
            walk(child, into, depth + 1)

    def documents(node, found: list, depth: int = 0) -> None:
        if depth > 40:
            return
        for index in range(node.get_child_count()):
            child = node.get_child_at_index(index)
            if child is None:
                continue
            if child.get_role_name() == "document web":
                entry = {"title": child.get_name() or "", "texts": [], "buttons": []}
                walk(child, entry)
                found.append(entry)
            else:
                documents(child, found, depth + 1)

    found: list[dict] = []
    desktop = Atspi.get_desktop(0)
    for index in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(index)
        try:
            if app is None or app.get_process_id() != pid:
                continue
            documents(app, found)
        except GLib.Error:
            continue
    return found


if __name__ == "__main__":
    json.dump(_read(int(sys.argv[1])), sys.stdout, ensure_ascii=False)
