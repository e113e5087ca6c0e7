#!/usr/bin/python3
"""A real Ayatana AppIndicator, for tests. Needs DISPLAY and, to stay off the accessibility bus,
NO_AT_BRIDGE=1.

Usage: ayatana_item.py ID ICON_NAME

Prints "ready" once the indicator exists, "scroll DELTA DIRECTION" for each wheel step and
"secondary" for a secondary activation. Lines on standard input: "icon NAME", "title TEXT",
"quit".
"""

import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("AyatanaAppIndicator3", "0.1")
from gi.repository import AyatanaAppIndicator3 as AppIndicator, GLib, Gtk  # noqa: E402


def say(*words):
    print(*words, flush=True)


def main():
    item_id, icon = sys.argv[1], sys.argv[2]
    indicator = AppIndicator.Indicator.new(item_id, icon,
                                           AppIndicator.IndicatorCategory.APPLICATION_STATUS)
    menu = Gtk.Menu()
    entry = Gtk.MenuItem(label="Entry")
    entry.connect("activate", lambda *_: say("secondary"))
    menu.append(entry)
    menu.show_all()
    indicator.set_menu(menu)
    indicator.set_secondary_activate_target(entry)
    indicator.set_title("Ayatana item")
    indicator.set_status(AppIndicator.IndicatorStatus.ACTIVE)
    indicator.connect("scroll-event", lambda _i, delta, direction: say("scroll", delta,
                                                                       int(direction)))

    def on_line(channel, condition):
        line = sys.stdin.readline()
        if not line:
            Gtk.main_quit()
            return False
        command, _, value = line.rstrip("\n").partition(" ")
        if command == "icon":
            indicator.set_icon_full(value, value)
        elif command == "title":
            indicator.set_title(value)
        elif command == "quit":
            Gtk.main_quit()
            return False
        say("done", command)
        return True

    GLib.io_add_watch(GLib.IOChannel.unix_new(0), GLib.PRIORITY_DEFAULT, GLib.IO_IN | GLib.IO_HUP,
                      on_line)
    say("ready")
    Gtk.main()


if __name__ == "__main__":
    main()
