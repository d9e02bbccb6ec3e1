# SPDX-License-Identifier: GPL-2.0-or-later
# A client of the object-manager protocol written on GLib's GDBusObjectManagerClient: prints what
# it sees of the published drives as JSON lines, until its standard input closes.
#
# Usage: /usr/bin/python3 objectmanager_peer.py BUSNAME OBJECTPATH
import json
import sys

from gi.repository import Gio, GLib


def emit(event, **fields):
    print(json.dumps(dict(event=event, **fields), sort_keys=True), flush=True)


def cached(proxy):
    return {name: proxy.get_cached_property(name).unpack() for name in proxy.get_cached_property_names()}


def types(proxy):
    return {name: proxy.get_cached_property(name).get_type_string() for name in proxy.get_cached_property_names()}


def describe(obj):
    return {iface.get_interface_name(): {"properties": cached(iface), "types": types(iface)}
            for iface in obj.get_interfaces()}


def follow(proxy):
    def changed(proxy, changed_properties, invalidated):
        emit("changed", path=proxy.get_object_path(), interface=proxy.get_interface_name(),
             changed=changed_properties.unpack(), invalidated=list(invalidated), cached=cached(proxy))
    proxy.connect("g-properties-changed", changed)


def main():
    name, path = sys.argv[1], sys.argv[2]
    manager = Gio.DBusObjectManagerClient.new_for_bus_sync(
        Gio.BusType.SESSION, Gio.DBusObjectManagerClientFlags.NONE, name, path, None, None, None)
    for obj in sorted(manager.get_objects(), key=lambda o: o.get_object_path()):
        for iface in obj.get_interfaces():
            follow(iface)
        emit("present", path=obj.get_object_path(), interfaces=describe(obj))

    def added(manager, obj):
        for iface in obj.get_interfaces():
            follow(iface)
        emit("added", path=obj.get_object_path(), interfaces=describe(obj))

    def removed(manager, obj):
        emit("removed", path=obj.get_object_path(),
             interfaces=sorted(i.get_interface_name() for i in obj.get_interfaces()))

    manager.connect("object-added", added)
    manager.connect("object-removed", removed)
    manager.connect("interface-removed",
                    lambda m, obj, iface: emit("interface-removed", path=obj.get_object_path(),
                                               interface=iface.get_interface_name()))

    loop = GLib.MainLoop()
    GLib.io_add_watch(sys.stdin.fileno(), GLib.IO_IN | GLib.IO_HUP, lambda *args: loop.quit() or False)
    emit("ready")
    loop.run()


main()
