#!/usr/bin/python3
"""Finds a widget of a running program by what it is, through the accessibility tree.

    find_widget.py PID ROLE NAME [--window TITLE] [--timeout SECONDS]
    find_widget.py PID --list [--window TITLE]

Prints the widget's place on the screen, "x y width height", of the first shown and enabled
widget of the role (as AT-SPI names it: "push button", "page tab", "label", ...) whose name (its text,
or the name a screen reader reads) is NAME, in the window whose title matches the regular
expression TITLE (any window without it). The program's accessibility must be on: Qt
programs publish their widgets on the session's accessibility bus when
QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 (or a screen reader asks for them); at-spi2-core's bus
launcher gives the bus. Ends with status 1 when no such widget shows within the time-out.
With --list, prints every shown widget instead, one a line: its role, name and place.
Runs under Debian's /usr/bin/python3 (python3-gi).
"""
import argparse
import re
import sys
import time

from gi.repository import Gio, GLib

ACCESSIBLE = "org.a11y.atspi.Accessible"
COMPONENT = "org.a11y.atspi.Component"
ROOT = "/org/a11y/atspi/accessible/root"
# AT-SPI's states, as bits of GetState's two words.
STATE_ENABLED = 8
STATE_SHOWING = 25
STATE_VISIBLE = 30
# What holds no widget worth a search, and may hold thousands of cells.
SKIPPED_ROLES = {"table", "tree table", "tree", "list", "table cell", "list item"}


def call(bus, name, path, interface, method, args=None, reply=None):
    return bus.call_sync(name, path, interface, method, args, GLib.VariantType(reply) if reply else None,
                         Gio.DBusCallFlags.NONE, 2000, None).unpack()


def a11y_bus():
    session = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    address = call(session, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", None, "(s)")[0]
    return Gio.DBusConnection.new_for_address_sync(
        address, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
        None, None)


def program_on_bus(bus, pid):
    """The bus names of the connections of process PID."""
    names = call(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ListNames", None,
                 "(as)")[0]
    found = []
    for name in names:
        if not name.startswith(":"):
            continue
        try:
            owner = call(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                         "GetConnectionUnixProcessID", GLib.Variant("(s)", (name,)), "(u)")[0]
        except GLib.Error:
            continue
        if owner == pid:
            found.append(name)
    return found


def children(bus, name, path):
    return call(bus, name, path, ACCESSIBLE, "GetChildren", None, "(a(so))")[0]


def describe(bus, name, path):
    role = call(bus, name, path, ACCESSIBLE, "GetRoleName", None, "(s)")[0]
    text = call(bus, name, path, "org.freedesktop.DBus.Properties", "Get", GLib.Variant("(ss)", (ACCESSIBLE, "Name")),
                "(v)")[0]
    low, high = call(bus, name, path, ACCESSIBLE, "GetState", None, "(au)")[0][:2]
    states = low | (high << 32)
    shown = bool(states & (1 << STATE_SHOWING)) and bool(states & (1 << STATE_VISIBLE))
    return role, text, shown, bool(states & (1 << STATE_ENABLED))


def find(bus, names, role, text, window, listed=None):
    for name in names:
        try:
            windows = children(bus, name, ROOT)
        except GLib.Error:
            continue
        for owner, path in windows:
            try:
                _, title, shown, _ = describe(bus, owner, path)
            except GLib.Error:
                continue
            if not shown or (window and not re.search(window, title)):
                continue
            stack = [(owner, path)]
            while stack:
                node = stack.pop()
                try:
                    node_role, node_text, node_shown, node_enabled = describe(bus, *node)
                except GLib.Error:
                    continue
                if not node_shown:
                    continue
                if listed is not None:
                    place = call(bus, node[0], node[1], COMPONENT, "GetExtents", GLib.Variant("(u)", (0,)),
                                 "((iiii))")[0]
                    listed.append("%s\t%s\t%d %d %d %d" % ((node_role, node_text) + tuple(place)))
                elif node_role == role and node_text == text and node_enabled:
                    return call(bus, node[0], node[1], COMPONENT, "GetExtents", GLib.Variant("(u)", (0,)),
                                "((iiii))")[0]
                if node_role not in SKIPPED_ROLES:
                    try:
                        stack.extend(reversed(children(bus, *node)))
                    except GLib.Error:
                        pass
    return None


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("pid", type=int)
    parser.add_argument("role", nargs="?")
    parser.add_argument("name", nargs="?")
    parser.add_argument("--window", default="")
    parser.add_argument("--timeout", type=float, default=20)
    parser.add_argument("--list", action="store_true")
    args = parser.parse_args()
    if args.list:
        bus = a11y_bus()
        listed = []
        find(bus, program_on_bus(bus, args.pid), None, None, args.window, listed)
        print("\n".join(listed))
        return 0
    if args.role is None or args.name is None:
        parser.error("a role and a name, or --list")
    deadline = time.monotonic() + args.timeout
    while True:
        try:
            bus = a11y_bus()
            extents = find(bus, program_on_bus(bus, args.pid), args.role, args.name, args.window)
        except GLib.Error as error:
            extents, last = None, error.message
        else:
            last = "no shown and enabled %s named %r" % (args.role, args.name)
        if extents and extents[2] > 0 and extents[3] > 0:
            print("%d %d %d %d" % extents)
            return 0
        if time.monotonic() > deadline:
            print("find_widget.py: %s in the windows of process %d%s" % (
                last, args.pid, " titled like %r" % args.window if args.window else ""), file=sys.stderr)
            return 1
        time.sleep(0.5)


if __name__ == "__main__":
    sys.exit(main())
