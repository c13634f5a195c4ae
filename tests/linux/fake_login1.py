#!/usr/bin/python3
# A stand-in for logind's session object on a private system bus ($DBUS_SYSTEM_BUS_ADDRESS):
# SetBrightness writes the backlight file under the folder given as argument, the way logind
# does for a user, and prints each call.
import os
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

root = sys.argv[1]
DBusGMainLoop(set_as_default=True)
bus = dbus.bus.BusConnection(os.environ["DBUS_SYSTEM_BUS_ADDRESS"])
name = dbus.service.BusName("org.freedesktop.login1", bus)


class Session(dbus.service.Object):
    @dbus.service.method("org.freedesktop.login1.Session", in_signature="ssu")
    def SetBrightness(self, subsystem, device, value):
        if subsystem != "backlight" or "/" in device:
            raise dbus.exceptions.DBusException("bad device",
                                                name="org.freedesktop.DBus.Error.InvalidArgs")
        with open(os.path.join(root, device, "brightness"), "w") as f:
            f.write(str(int(value)))
        print("SetBrightness %s %s %d" % (subsystem, device, value), flush=True)


Session(bus, "/org/freedesktop/login1/session/auto")
print("ready", flush=True)
GLib.MainLoop().run()
