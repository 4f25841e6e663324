#!/usr/bin/python3
"""A StatusNotifier host for the tests: the panel side of the protocol that
Plasma, Xfce and GNOME's AppIndicator extension speak, on a session bus.

  status_notifier_host.py serve        owns org.kde.StatusNotifierWatcher with a
                                       host registered, takes the items that
                                       register and drops those that leave the
                                       bus; prints "registered ITEM" and
                                       "unregistered ITEM"; runs until SIGTERM
  status_notifier_host.py items        the registered items, one a line
  status_notifier_host.py menu         the first item's menu as a panel reads it
                                       (com.canonical.dbusmenu): one label a
                                       line, "-" for a separator
  status_notifier_host.py click LABEL  chooses the item labelled LABEL, as a
                                       panel does when the user clicks it
  status_notifier_host.py activate     a left click on the icon (Activate)
  status_notifier_host.py context      a right click handed to the item
                                       (ContextMenu), for hosts without menus
  status_notifier_host.py icon-has RRGGBB
                                       whether the icon's smallest picture
                                       holds a pixel of that colour
Exit status: 0 done (icon-has: the colour is there), 1 not (no item, no such
label, not the colour), 2 bad usage.

Run it with the distribution's python3, which has the dbus and gi modules.
"""
import signal
import sys
import time

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

WATCHER = "org.kde.StatusNotifierWatcher"
WATCHER_PATH = "/StatusNotifierWatcher"
ITEM = "org.kde.StatusNotifierItem"
MENU = "com.canonical.dbusmenu"
PROPERTIES = "org.freedesktop.DBus.Properties"
NO_MENU = "/NO_DBUSMENU"

# dbus-python leaves properties out of the description it gives; the toolkit
# reads IsStatusNotifierHostRegistered only through a described property.
DESCRIPTION = """<node><interface name="org.kde.StatusNotifierWatcher">
 <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
 <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
 <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
 <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
 <signal name="StatusNotifierHostRegistered"/>
 <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
 <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
 <property name="ProtocolVersion" type="i" access="read"/>
</interface><interface name="org.freedesktop.DBus.Properties">
 <method name="Get"><arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="out"/></method>
 <method name="GetAll"><arg type="s" direction="in"/><arg type="a{sv}" direction="out"/></method>
</interface></node>"""


class Watcher(dbus.service.Object):
    def __init__(self, bus):
        self.items = []
        dbus.service.Object.__init__(self, bus, WATCHER_PATH)
        bus.add_signal_receiver(self.name_owner_changed, "NameOwnerChanged", "org.freedesktop.DBus")

    @dbus.service.method(WATCHER, in_signature="s", sender_keyword="sender")
    def RegisterStatusNotifierItem(self, service, sender=None):
        # A bus name (the item is at /StatusNotifierItem) or the sender's object path.
        item = sender + service if service.startswith("/") else service + "/StatusNotifierItem"
        if item not in self.items:
            self.items.append(item)
            print("registered " + item, flush=True)
            self.StatusNotifierItemRegistered(item)

    @dbus.service.method(WATCHER, in_signature="s")
    def RegisterStatusNotifierHost(self, service):
        pass

    @dbus.service.signal(WATCHER, signature="s")
    def StatusNotifierItemRegistered(self, item):
        pass

    @dbus.service.signal(WATCHER, signature="s")
    def StatusNotifierItemUnregistered(self, item):
        pass

    def name_owner_changed(self, name, old_owner, new_owner):
        if new_owner:
            return
        for item in [item for item in self.items if item.split("/", 1)[0] == name]:
            self.items.remove(item)
            print("unregistered " + item, flush=True)
            self.StatusNotifierItemUnregistered(item)

    def properties(self):
        return {"RegisteredStatusNotifierItems": dbus.Array(self.items, signature="s"),
                "IsStatusNotifierHostRegistered": dbus.Boolean(True),
                "ProtocolVersion": dbus.Int32(0)}

    @dbus.service.method("org.freedesktop.DBus.Introspectable", out_signature="s")
    def Introspect(self):
        return DESCRIPTION

    @dbus.service.method(PROPERTIES, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        return self.properties()[name]

    @dbus.service.method(PROPERTIES, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        return self.properties()


def serve():
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    loop = GLib.MainLoop()
    Watcher(bus)
    # The name is taken only once the watcher answers, so no item meets a half-made one.
    if bus.request_name(WATCHER, dbus.bus.NAME_FLAG_DO_NOT_QUEUE) != dbus.bus.REQUEST_NAME_REPLY_PRIMARY_OWNER:
        sys.exit("status_notifier_host: " + WATCHER + " has another owner")
    print("serving " + WATCHER, flush=True)
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, loop.quit)
    loop.run()


def registered_items(bus):
    watcher = bus.get_object(WATCHER, WATCHER_PATH)
    return [str(item) for item in watcher.Get(WATCHER, "RegisteredStatusNotifierItems", dbus_interface=PROPERTIES)]


def first_item(bus):
    items = registered_items(bus)
    if not items:
        sys.exit("status_notifier_host: no item is registered")
    name, path = items[0].split("/", 1)
    return name, "/" + path


def item_property(bus, name, path, property_name):
    return bus.get_object(name, path).Get(ITEM, property_name, dbus_interface=PROPERTIES)


def menu_entries(bus, name, path):
    """The top level of the item's exported menu: [(id, label or "-")]."""
    menu_path = str(item_property(bus, name, path, "Menu"))
    if menu_path in ("", NO_MENU):
        sys.exit("status_notifier_host: the item exports no menu (Menu is %r)" % menu_path)
    menu = dbus.Interface(bus.get_object(name, menu_path), MENU)
    menu.AboutToShow(0)
    _, (_, _, children) = menu.GetLayout(0, 1, dbus.Array([], signature="s"))
    entries = []
    for entry_id, properties, _ in children:
        if not bool(properties.get("visible", True)):
            continue
        if str(properties.get("type", "standard")) == "separator":
            entries.append((int(entry_id), "-"))
        else:
            # The menu's mnemonic marker is an underscore.
            entries.append((int(entry_id), str(properties.get("label", "")).replace("_", "")))
    return menu, entries


def click(bus, label):
    name, path = first_item(bus)
    menu, entries = menu_entries(bus, name, path)
    ids = [entry_id for entry_id, entry_label in entries if entry_label == label]
    if not ids:
        sys.exit("status_notifier_host: no menu item %r among %r" % (label, [e for _, e in entries]))
    menu.Event(ids[0], "clicked", dbus.Int32(0, variant_level=1), dbus.UInt32(int(time.time())))


def icon_has(bus, colour):
    name, path = first_item(bus)
    pictures = item_property(bus, name, path, "IconPixmap")
    if not pictures:
        return False
    width, height, argb = min(pictures, key=lambda picture: int(picture[0]))
    wanted = bytes.fromhex(colour)
    pixels = bytes(argb)
    # ARGB32 in network byte order, a pixel of the colour fully opaque.
    return any(pixels[i] == 255 and pixels[i + 1:i + 4] == wanted for i in range(0, len(pixels), 4))


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    command, arguments = sys.argv[1], sys.argv[2:]
    if command == "serve":
        serve()
        return
    bus = dbus.SessionBus()
    if command == "items" and not arguments:
        print("\n".join(registered_items(bus)))
    elif command == "menu" and not arguments:
        name, path = first_item(bus)
        print("\n".join(label for _, label in menu_entries(bus, name, path)[1]))
    elif command == "click" and len(arguments) == 1:
        click(bus, arguments[0])
    elif command in ("activate", "context") and not arguments:
        name, path = first_item(bus)
        method = {"activate": "Activate", "context": "ContextMenu"}[command]
        getattr(dbus.Interface(bus.get_object(name, path), ITEM), method)(dbus.Int32(100), dbus.Int32(100))
    elif command == "icon-has" and len(arguments) == 1:
        sys.exit(0 if icon_has(bus, arguments[0]) else 1)
    else:
        print(__doc__, file=sys.stderr)
        sys.exit(2)


if __name__ == "__main__":
    try:
        main()
    except dbus.exceptions.DBusException as error:
        sys.exit("status_notifier_host: %s" % error.get_dbus_message())
