"""A stand-in for the desktop's notification service on a test's session bus.

Owns org.freedesktop.Notifications (Desktop Notifications Specification 1.2)
and answers as a notification daemon does: GetCapabilities, GetServerInformation,
Notify (a fresh id per notice) and CloseNotification (NotificationClosed). Every
Notify is written to stdout as one JSON line; a line "invoke <id> <action>" on
stdin raises ActionInvoked as a click on that action would, followed by
NotificationClosed (reason 2, dismissed by the user) as daemons do.

Runs in Debian's own interpreter (/usr/bin/python3), which has python3-gi:
  /usr/bin/python3 fake_notifications.py     (with DBUS_SESSION_BUS_ADDRESS set)
It prints {"ready": true} once it owns the name.
"""

import json
import sys
import threading

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

NAME = "org.freedesktop.Notifications"
PATH = "/org/freedesktop/Notifications"
INTERFACE = NAME
CAPABILITIES = ["actions", "body", "body-markup"]

XML = f"""
<node>
  <interface name="{INTERFACE}">
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{{sv}}" direction="in"/><arg type="i" direction="in"/>
      <arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
  </interface>
</node>
"""


def say(record: dict) -> None:
    sys.stdout.write(json.dumps(record, ensure_ascii=False) + "\n")
    sys.stdout.flush()


class Service:
    def __init__(self) -> None:
        self.connection = None
        self.next_id = 1

    def on_call(self, connection, sender, path, interface, method, parameters, invocation):
        if method == "GetCapabilities":
            invocation.return_value(GLib.Variant("(as)", (CAPABILITIES,)))
        elif method == "GetServerInformation":
            invocation.return_value(GLib.Variant("(ssss)", ("fake", "e2e", "1", "1.2")))
        elif method == "Notify":
            app_name, replaces, icon, summary, body, actions, hints, timeout = parameters.unpack()
            notice_id = replaces or self.next_id
            self.next_id = max(self.next_id, notice_id) + 1
            image = hints.get("image-data")
            say({"id": notice_id, "app_name": app_name, "app_icon": icon, "summary": summary,
                 "body": body, "actions": actions, "hints": sorted(hints),
                 "image": list(image[:2]) if image else None, "sender": sender})
            invocation.return_value(GLib.Variant("(u)", (notice_id,)))
        elif method == "CloseNotification":
            (notice_id,) = parameters.unpack()
            self.closed(notice_id, 3)
            invocation.return_value(None)
        else:
            invocation.return_dbus_error("org.freedesktop.DBus.Error.UnknownMethod", method)

    def closed(self, notice_id: int, reason: int) -> None:
        self.connection.emit_signal(None, PATH, INTERFACE, "NotificationClosed",
                                    GLib.Variant("(uu)", (notice_id, reason)))

    def invoke(self, notice_id: int, action: str) -> bool:
        self.connection.emit_signal(None, PATH, INTERFACE, "ActionInvoked",
                                    GLib.Variant("(us)", (notice_id, action)))
        self.closed(notice_id, 2)
        self.connection.flush_sync(None)
        say({"invoked": notice_id, "action": action})
        return False


def main() -> None:
    service = Service()
    loop = GLib.MainLoop()
    info = Gio.DBusNodeInfo.new_for_xml(XML)

    def on_bus(connection, name):
        service.connection = connection
        connection.register_object(PATH, info.interfaces[0], service.on_call, None, None)

    def on_name(connection, name):
        say({"ready": True})

    def on_lost(connection, name):
        say({"lost": name})
        loop.quit()

    Gio.bus_own_name(Gio.BusType.SESSION, NAME, Gio.BusNameOwnerFlags.DO_NOT_QUEUE,
                     on_bus, on_name, on_lost)

    def read_commands() -> None:
        for line in sys.stdin:
            words = line.split()
            if len(words) == 3 and words[0] == "invoke":
                GLib.idle_add(service.invoke, int(words[1]), words[2])
        GLib.idle_add(loop.quit)

    threading.Thread(target=read_commands, daemon=True).start()
    loop.run()


if __name__ == "__main__":
    main()
