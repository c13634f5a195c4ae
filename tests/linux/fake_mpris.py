#!/usr/bin/python3
# A media player on a private session bus ($DBUS_SESSION_BUS_ADDRESS): owns
# org.mpris.MediaPlayer2.<name>, answers the player's properties and prints every transport call.
# Arguments: name, playback status, artist, title.
import os
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

name, status, artist, title = sys.argv[1:5]
DBusGMainLoop(set_as_default=True)
bus = dbus.bus.BusConnection(os.environ["DBUS_SESSION_BUS_ADDRESS"])
PLAYER = "org.mpris.MediaPlayer2.Player"


class Player(dbus.service.Object):
    def __init__(self):
        super().__init__(bus, "/org/mpris/MediaPlayer2")
        self.status = status

    def props(self):
        meta = {"xesam:title": dbus.String(title)}
        if artist:
            meta["xesam:artist"] = dbus.Array([artist], signature="s")
        return {"PlaybackStatus": dbus.String(self.status),
                "Metadata": dbus.Dictionary(meta, signature="sv")}

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="ss", out_signature="v")
    def Get(self, iface, prop):
        return self.props()[prop]

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="s", out_signature="a{sv}")
    def GetAll(self, iface):
        return self.props()

    @dbus.service.method(PLAYER)
    def PlayPause(self):
        self.status = "Paused" if self.status == "Playing" else "Playing"
        print("PlayPause " + name, flush=True)

    @dbus.service.method(PLAYER)
    def Next(self):
        print("Next " + name, flush=True)

    @dbus.service.method(PLAYER)
    def Previous(self):
        print("Previous " + name, flush=True)


player = Player()
busName = dbus.service.BusName("org.mpris.MediaPlayer2." + name, bus)
print("ready", flush=True)
GLib.MainLoop().run()
