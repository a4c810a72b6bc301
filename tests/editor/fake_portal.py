#!/usr/bin/python3
# A stand-in for the desktop portal's file chooser on a private session bus, for the editor's
# end-to-end test: it owns org.freedesktop.portal.Desktop, writes every OpenFile request (parent
# window, title, options) as one line of JSON to RECORD, and answers it with the file ANSWER as a
# desktop's chooser does when the user picks that file: a Response signal on the request's
# object, sent to the caller. It writes READY once it owns the name.
#
# usage: fake_portal.py RECORD ANSWER READY
import json
import sys

import dbus
import dbus.lowlevel
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

record_path, answer_path, ready_path = sys.argv[1:4]
dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
bus = dbus.SessionBus()


def plain(value):
    """D-Bus values as JSON ones; byte arrays (paths) as text without the closing NUL."""
    if isinstance(value, dbus.Array) and value.signature == "y":
        return bytes(int(b) for b in value).rstrip(b"\0").decode("utf-8", "replace")
    if isinstance(value, (dbus.Array, dbus.Struct, list, tuple)):
        return [plain(v) for v in value]
    if isinstance(value, dbus.Dictionary):
        return {str(k): plain(v) for k, v in value.items()}
    if isinstance(value, dbus.Boolean):
        return bool(value)
    if isinstance(value, (dbus.UInt32, dbus.Int32, dbus.Byte)):
        return int(value)
    return str(value)


class FileChooser(dbus.service.Object):
    requests = 0

    @dbus.service.method("org.freedesktop.portal.FileChooser", in_signature="ssa{sv}", out_signature="o",
                         sender_keyword="sender")
    def OpenFile(self, parent, title, options, sender=None):
        FileChooser.requests += 1
        handle = "/org/freedesktop/portal/desktop/request/%d" % FileChooser.requests
        with open(record_path, "a", encoding="utf-8") as out:
            out.write(json.dumps({"parent": str(parent), "title": str(title), "options": plain(options)}) + "\n")

        def respond():
            signal = dbus.lowlevel.SignalMessage(handle, "org.freedesktop.portal.Request", "Response")
            signal.set_destination(sender)
            signal.append(dbus.UInt32(0), dbus.Dictionary({"uris": dbus.Array(["file://" + answer_path], signature="s")},
                                                          signature="sv"), signature="ua{sv}")
            bus.send_message(signal)
            return False

        # The user picks the file a moment later; the framework reads the answer at its next idle.
        GLib.timeout_add(200, respond)
        return dbus.ObjectPath(handle)


name = dbus.service.BusName("org.freedesktop.portal.Desktop", bus)
FileChooser(bus, "/org/freedesktop/portal/desktop")
open(ready_path, "w").close()
GLib.MainLoop().run()
