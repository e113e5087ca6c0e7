#!/usr/bin/python3
"""A tray icon application for the tests: one GTK 3 Gtk.StatusIcon.

Usage: status_icon.py NAME

NAME becomes the program name, so it is the instance part of the icon window's WM_CLASS. The
script prints "embedded WINDOW" (the icon window's id, in decimal) each time a tray embeds the
icon, "unembedded" when it loses its tray, and "button N" for every press on the icon.
"""

import sys
import warnings

import gi

gi.require_version("Gtk", "3.0")
from gi.repository import GLib, Gtk  # noqa: E402

# Gtk.StatusIcon is deprecated, but it is what tray applications still use.
warnings.filterwarnings("ignore", category=DeprecationWarning)

# Set before the icon exists: renaming it later makes GTK dock a second window.
GLib.set_prgname(sys.argv[1] if len(sys.argv) > 1 else "vindle-test-icon")
icon = Gtk.StatusIcon.new_from_icon_name("dialog-information")


def on_embedded(status_icon, _param):
    if status_icon.get_property("embedded"):
        print("embedded", status_icon.get_x11_window_id(), flush=True)
    else:
        print("unembedded", flush=True)


def on_press(_status_icon, event):
    print("button", event.button, flush=True)
    return True


icon.connect("notify::embedded", on_embedded)
icon.connect("button-press-event", on_press)
Gtk.main()
