#!/usr/bin/python3
# A full-screen GTK window on a Wayland compositor that prints what it receives, one line each:
#   "ready", "motion X Y", "press B X Y", "release B X Y", "scroll DX DY", "key NAME", for a key
#   that types a character "typed CODEPOINT", and "text CONTENT" for the entry's content.
# The seat may have no pointer or keyboard yet when it starts: the events simply come later.
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, Gtk  # noqa: E402


def out(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


win = Gtk.Window()
win.set_decorated(False)
win.add_events(Gdk.EventMask.POINTER_MOTION_MASK | Gdk.EventMask.ENTER_NOTIFY_MASK | Gdk.EventMask.BUTTON_PRESS_MASK
               | Gdk.EventMask.BUTTON_RELEASE_MASK | Gdk.EventMask.SMOOTH_SCROLL_MASK
               | Gdk.EventMask.KEY_PRESS_MASK)
ready = False


def configured(w, e):
    global ready
    if not ready and e.width >= 1280 and e.height >= 800:
        ready = True
        out("ready")
    return False


def scrolled(w, e):
    ok, dx, dy = e.get_scroll_deltas()
    if ok:
        out("scroll %g %g" % (dx, dy))
    else:
        out("scroll %s" % e.direction.value_nick)
    return True


win.connect("configure-event", configured)
# The first move after the seat gets its pointer arrives as the pointer entering the window.
win.connect("enter-notify-event", lambda w, e: out("motion %d %d" % (e.x_root, e.y_root)))
win.connect("motion-notify-event", lambda w, e: out("motion %d %d" % (e.x_root, e.y_root)))
win.connect("button-press-event",
            lambda w, e: e.type == Gdk.EventType.BUTTON_PRESS
            and out("press %d %d %d" % (e.button, e.x_root, e.y_root)))
win.connect("button-release-event",
            lambda w, e: out("release %d %d %d" % (e.button, e.x_root, e.y_root)))
win.connect("scroll-event", scrolled)
def pressed(w, e):
    out("key " + (Gdk.keyval_name(e.keyval) or "?"))
    cp = Gdk.keyval_to_unicode(e.keyval)
    if cp:
        out("typed %d" % cp)
    return False  # on to the entry


win.connect("key-press-event", pressed)
# Typing and pasting land in an entry too, out of the pointer's way (it takes the pointer events
# over it): "text CONTENT" after each change, while it is short (long runs are read key by key).
entry = Gtk.Entry()
entry.connect("changed", lambda e: len(e.get_text()) <= 200 and out("text " + e.get_text()))
fixed = Gtk.Fixed()
fixed.put(entry, 900, 20)
win.add(fixed)
entry.grab_focus()
win.connect("destroy", Gtk.main_quit)
win.fullscreen()
win.show_all()
Gtk.main()
