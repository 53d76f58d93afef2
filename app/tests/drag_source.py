#!/usr/bin/python3
"""A small GTK window that drags files to a point of the screen, driven by XTest.

drag_source.py <x> <y> <drop|leave> <uri>...: presses in its own window, moves to (x, y),
wiggles there, then releases on the point (drop) or back over itself (leave).
Needs the system Python with GObject introspection (python3-gi) and libXtst.
"""
import ctypes
import sys
import threading
import time

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402

tx, ty, how, uris = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3], sys.argv[4:]
x11 = ctypes.cdll.LoadLibrary("libX11.so.6")
xtst = ctypes.cdll.LoadLibrary("libXtst.so.6")
x11.XOpenDisplay.restype = ctypes.c_void_p
display = ctypes.c_void_p(x11.XOpenDisplay(None))


def on_main(fn):
    GLib.idle_add(lambda: (fn(), False)[1])


def move(x, y):
    on_main(lambda: (xtst.XTestFakeMotionEvent(display, -1, x, y, 0), x11.XFlush(display)))


def button(down):
    on_main(lambda: (xtst.XTestFakeButtonEvent(display, 1, down, 0), x11.XFlush(display)))


window = Gtk.Window()
window.move(0, 0)
window.set_default_size(120, 120)
box = Gtk.EventBox()
box.add(Gtk.Label(label="files"))
window.add(box)
box.drag_source_set(Gdk.ModifierType.BUTTON1_MASK, [Gtk.TargetEntry.new("text/uri-list", 0, 0)], Gdk.DragAction.COPY)
box.connect("drag-data-get", lambda w, ctx, sel, info, t: sel.set_uris(uris))
window.show_all()


def script():
    time.sleep(1.5)
    move(60, 60)
    time.sleep(0.4)
    button(True)
    time.sleep(0.4)
    for i in range(1, 41):
        move(60 + (tx - 60) * i // 40, 60 + (ty - 60) * i // 40)
        time.sleep(0.03)
    time.sleep(1.0)
    for i in range(5):
        move(tx + i * 7, ty + i * 3)
        time.sleep(0.15)
    time.sleep(1.0)
    if how == "leave":
        move(60, 60)
        time.sleep(1.0)
    button(False)
    time.sleep(2.0)
    on_main(Gtk.main_quit)


threading.Thread(target=script, daemon=True).start()
Gtk.main()
