#!/usr/bin/python3
"""A StatusNotifierItem served with Gio alone, for tests (no X display needed).

Usage: sni_item.py [--register name|path|foreign:NAME|none] [--id ID] [--icon NAME]
                   [--title TEXT] [--pixmaps SIZES] [--colour RRGGBB] [--bad-pixmap]
                   [--path PATH] [--late]

It registers with org.kde.StatusNotifierWatcher (by its own well-known name
org.kde.StatusNotifierItem-PID-1, by object path, or by a name it does not own) and prints one
line per event on standard output:
  ready UNIQUE_NAME REGISTERED_AS     the watcher took the registration
  refused ERROR_NAME MESSAGE          the watcher refused it
  call METHOD ARG...                  a method of the item was called
  get PROPERTY                        a property was read
With --late it registers before it serves its object. Lines on standard input change it:
"icon NAME", "title TEXT", "status TEXT" (each followed by its New* signal), "changed-icon NAME"
(PropertiesChanged instead), "pixmaps SIZES" (NewIcon), "empty-pixmaps N" (N entries of 0 x 0
pixels, then NewIcon), "alternate MS NAME NAME" (the icon name switches between the two every MS
milliseconds, each time with NewIcon), "flood N" (N NewIcon signals at once), "flood-paths N" (one
NewIcon from each of N other paths), "serve" (serve the object now), "register" (register once
more, as at the start), "quit". Every command is answered "done COMMAND" once its signals are
written to the bus.
"""

import argparse
import os

from gi.repository import Gio, GLib

INTERFACE = "org.kde.StatusNotifierItem"
XML = """<node><interface name="org.kde.StatusNotifierItem">
  <property name="Id" type="s" access="read"/>
  <property name="Title" type="s" access="read"/>
  <property name="Status" type="s" access="read"/>
  <property name="IconName" type="s" access="read"/>
  <property name="IconPixmap" type="a(iiay)" access="read"/>
  <method name="Activate"><arg type="i" direction="in"/><arg type="i" direction="in"/></method>
  <method name="SecondaryActivate"><arg type="i" direction="in"/><arg type="i" direction="in"/></method>
  <method name="ContextMenu"><arg type="i" direction="in"/><arg type="i" direction="in"/></method>
  <method name="Scroll"><arg type="i" direction="in"/><arg type="s" direction="in"/></method>
  <signal name="NewIcon"/><signal name="NewTitle"/><signal name="NewStatus"><arg type="s"/></signal>
</interface></node>"""


def say(*words):
    print(*words, flush=True)


def pixmaps(sizes, bad, colour):
    """An IconPixmap value (a(iiay)) with entries for SIZES, a comma-separated list of N (N x N)
    or WxH, opaque COLOUR. The bytes go in as one block: converting them one by one takes
    seconds for a large image."""
    entries = []
    for size in filter(None, sizes.split(",")):
        width, _, height = size.partition("x")
        width, height = int(width), int(height or width)
        data = (b"\xff" + bytes.fromhex(colour)) * (width * height)
        if bad:
            data = data[:-4]
        pixels = GLib.Variant.new_from_bytes(GLib.VariantType("ay"), GLib.Bytes.new(data), True)
        entries.append(GLib.Variant.new_tuple(GLib.Variant("i", width), GLib.Variant("i", height),
                                              pixels))
    return GLib.Variant.new_array(GLib.VariantType("(iiay)"), entries)


def empty_pixmaps(count):
    """An IconPixmap value of COUNT entries (0, 0, []), made from its serialised form: building
    it a child at a time takes Python minutes for a million entries. Each entry takes 8 bytes
    (the two integers; the empty last member needs no offset), and the array ends with the end
    offset of every entry."""
    offset_size = 1 if count * 8 + count < 0x100 else 2 if count * 10 < 0x10000 else 4
    ends = b"".join((8 * (i + 1)).to_bytes(offset_size, "little") for i in range(count))
    data = bytes(8 * count) + ends
    return GLib.Variant.new_from_bytes(GLib.VariantType("a(iiay)"), GLib.Bytes.new(data), True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--register", default="name")
    parser.add_argument("--id", default="gio-item")
    parser.add_argument("--icon", default="")
    parser.add_argument("--title", default="Gio item")
    parser.add_argument("--pixmaps", default="16,32")
    parser.add_argument("--colour", default="204080")
    parser.add_argument("--bad-pixmap", action="store_true")
    parser.add_argument("--path", default="/StatusNotifierItem")
    parser.add_argument("--late", action="store_true")
    args = parser.parse_args()

    state = {
        "Id": GLib.Variant("s", args.id),
        "Title": GLib.Variant("s", args.title),
        "Status": GLib.Variant("s", "Active"),
        "IconName": GLib.Variant("s", args.icon),
        "IconPixmap": pixmaps(args.pixmaps, args.bad_pixmap, args.colour),
    }
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    bus.set_exit_on_close(False)
    node = Gio.DBusNodeInfo.new_for_xml(XML)
    loop = GLib.MainLoop()

    def on_call(connection, sender, path, interface, method, params, invocation):
        say("call", method, *[str(v) for v in params.unpack()])
        invocation.return_value(None)

    def on_get(connection, sender, path, interface, name):
        say("get", name)
        return state[name]

    def serve():
        bus.register_object(args.path, node.interfaces[0], on_call, on_get, None)

    if not args.late:
        serve()

    def emit(signal, params=None):
        bus.emit_signal(None, args.path, INTERFACE, signal, params)

    pending = bytearray()

    def on_input(channel, condition):
        """Takes every whole line that came: lines written together arrive together."""
        data = os.read(0, 65536)
        if not data:
            loop.quit()
            return False
        pending.extend(data)
        while b"\n" in pending:
            line, _, rest = bytes(pending).partition(b"\n")
            pending[:] = rest
            if not on_line(line.decode()):
                return False
        return True

    def on_line(line):
        command, _, value = line.partition(" ")
        if command == "icon":
            state["IconName"] = GLib.Variant("s", value)
            emit("NewIcon")
        elif command == "title":
            state["Title"] = GLib.Variant("s", value)
            emit("NewTitle")
        elif command == "status":
            state["Status"] = GLib.Variant("s", value)
            emit("NewStatus", GLib.Variant("(s)", (value,)))
        elif command == "changed-icon":
            state["IconName"] = GLib.Variant("s", value)
            bus.emit_signal(None, args.path, "org.freedesktop.DBus.Properties",
                            "PropertiesChanged",
                            GLib.Variant("(sa{sv}as)", (INTERFACE, {"IconName": state["IconName"]}, [])))
        elif command == "pixmaps":
            state["IconPixmap"] = pixmaps(value, False, args.colour)
            emit("NewIcon")
        elif command == "empty-pixmaps":
            state["IconPixmap"] = empty_pixmaps(int(value))
            emit("NewIcon")
        elif command == "alternate":
            period, first, second = value.split(" ")
            names = [first, second]

            def switch():
                names.reverse()
                state["IconName"] = GLib.Variant("s", names[0])
                emit("NewIcon")
                return True

            switch()
            GLib.timeout_add(int(period), switch)
        elif command == "flood":
            for _ in range(int(value)):
                emit("NewIcon")
        elif command == "flood-paths":
            for i in range(int(value)):
                bus.emit_signal(None, "/Flood/%d" % i, INTERFACE, "NewIcon", None)
        elif command == "serve":
            serve()
        elif command == "register":
            register()
        elif command == "quit":
            loop.quit()
            return False
        bus.flush_sync(None)
        say("done", command)
        return True

    GLib.io_add_watch(GLib.IOChannel.unix_new(0), GLib.PRIORITY_DEFAULT, GLib.IO_IN | GLib.IO_HUP,
                      on_input)

    def register():
        if args.register == "name":
            service = "org.kde.StatusNotifierItem-%d-1" % os.getpid()
        elif args.register == "path":
            service = args.path
        elif args.register.startswith("foreign:"):
            service = args.register[len("foreign:"):]
        else:
            service = None
        if service is not None:
            try:
                bus.call_sync("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                              "org.kde.StatusNotifierWatcher", "RegisterStatusNotifierItem",
                              GLib.Variant("(s)", (service,)), None, Gio.DBusCallFlags.NONE, 5000,
                              None)
                say("ready", bus.get_unique_name(), service)
            except GLib.Error as error:
                remote = Gio.DBusError.get_remote_error(error)
                Gio.DBusError.strip_remote_error(error)
                say("refused", remote, error.message)
        else:
            say("ready", bus.get_unique_name(), "-")

    if args.register == "name":
        service = "org.kde.StatusNotifierItem-%d-1" % os.getpid()
        bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                      "RequestName", GLib.Variant("(su)", (service, 4)), None,
                      Gio.DBusCallFlags.NONE, -1, None)
    register()
    loop.run()


if __name__ == "__main__":
    main()
