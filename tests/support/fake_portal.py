#!/usr/bin/env python3
"""Stand-in for the desktop's file chooser portal on a private session bus.

Usage: fake_portal.py RECORD ANSWER
Owns org.freedesktop.portal.Desktop and serves FileChooser.OpenFile (and ProxyResolver.Lookup,
which GLib asks once portals are in use: no proxy). Each call appends one JSON
line {"parent", "title", "options"} to RECORD and answers from the JSON in ANSWER, read at the
call: {"uris": [...]} picks those files, {"cancel": true} cancels. RECORD exists once the portal
owns its name.
"""
import json
import sys

import dbus
import dbus.lowlevel
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

BUS_NAME = "org.freedesktop.portal.Desktop"
PATH = "/org/freedesktop/portal/desktop"


def plain(value):
    if isinstance(value, (dbus.Boolean, bool)):
        return bool(value)
    if isinstance(value, (dbus.String, dbus.ObjectPath, str)):
        return str(value)
    if isinstance(value, (dbus.Dictionary, dict)):
        return {str(k): plain(v) for k, v in value.items()}
    if isinstance(value, (dbus.Array, dbus.Struct, list, tuple)):
        return [plain(v) for v in value]
    if isinstance(value, (dbus.Byte,)):
        return int(value)
    if isinstance(value, (int, float)):
        return value
    return str(value)


class Portal(dbus.service.Object):
    def __init__(self, bus, record, answer):
        super().__init__(bus, PATH)
        self.bus = bus
        self.record = record
        self.answer = answer

    @dbus.service.method("org.freedesktop.portal.FileChooser", in_signature="ssa{sv}", out_signature="o",
                         sender_keyword="sender")
    def OpenFile(self, parent, title, options, sender=None):
        with open(self.record, "a", encoding="utf-8") as out:
            out.write(json.dumps({"parent": str(parent), "title": str(title), "options": plain(options)},
                                 ensure_ascii=False) + "\n")
        token = str(options.get("handle_token", "t"))
        handle = "%s/request/%s/%s" % (PATH, sender[1:].replace(".", "_"), token)
        with open(self.answer, encoding="utf-8") as f:
            answer = json.load(f)
        GLib.idle_add(self.respond, sender, handle, answer)
        return dbus.ObjectPath(handle)

    # GLib asks the portal for proxies too once GTK_USE_PORTAL is set: no proxy.
    @dbus.service.method("org.freedesktop.portal.ProxyResolver", in_signature="s", out_signature="as")
    def Lookup(self, uri):
        return ["direct://"]

    def respond(self, sender, handle, answer):
        # The portal answers the caller alone, on the request's object.
        message = dbus.lowlevel.SignalMessage(handle, "org.freedesktop.portal.Request", "Response")
        message.set_destination(sender)
        # A desktop portal sends the "uris" list with every answer, empty when the person cancelled;
        # the toolkit reads it without looking whether it is there.
        uris = [] if answer.get("cancel") else answer.get("uris", [])
        results = {"uris": dbus.Array(uris, signature="s")}
        message.append(dbus.UInt32(1 if answer.get("cancel") else 0), dbus.Dictionary(results, signature="sv"))
        self.bus.send_message(message)
        return False


def main():
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    name = dbus.service.BusName(BUS_NAME, bus, do_not_queue=True)
    portal = Portal(bus, sys.argv[1], sys.argv[2])
    open(sys.argv[1], "a").close()  # the record exists once the name is ours
    print("ready", flush=True)
    GLib.MainLoop().run()
    del name, portal


if __name__ == "__main__":
    main()
