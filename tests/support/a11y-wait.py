#!/usr/bin/python3
# Waits until the GTK widgets of the programs on the accessibility bus (AT_SPI_BUS_ADDRESS) are in a
# state the caller names, and prints what it found; exits 1 when they are not by the limit (in
# seconds). Web content is not looked into: only the toolkit's own widgets, such as the emoji
# chooser a web view opens.
#   a11y-wait.py LIMIT chooser-open   an entry has the keyboard, list items are shown and the last
#                                     grid has items (a chooser fills its grids in order, and moves
#                                     the keyboard by where its widgets are: it is done by then)
#   a11y-wait.py LIMIT item-focused   a shown list item has the keyboard: prints its text
import sys
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402

S = Atspi.StateType
# A grid's first children are enough: the keyboard enters a grid at its first row, and a grid of
# thousands would take long to walk on a slow program.
FIRST_OF_A_GRID = 40


def text_of(node):
    """The text a list item shows: its own name or that of the first named one below it."""
    name = node.get_name()
    if name:
        return name
    for i in range(node.get_child_count()):
        child = node.get_child_at_index(i)
        if child and (found := text_of(child)):
            return found
    return ""


def look(node, found):
    role = node.get_role()
    if role == Atspi.Role.DOCUMENT_WEB:
        return
    states = node.get_state_set()
    if states.contains(S.FOCUSED):
        found["focus"] = f"{node.get_role_name()} {node.get_name()!r}"
    if role in (Atspi.Role.TEXT, Atspi.Role.ENTRY) and states.contains(S.FOCUSED):
        found["entry"] = True
    if role == Atspi.Role.LIST_ITEM and states.contains(S.SHOWING):
        found["item"] = True
        if states.contains(S.FOCUSED):
            found["focused"] = text_of(node)
    count = node.get_child_count()
    if role in (Atspi.Role.TABLE, Atspi.Role.LIST, Atspi.Role.LIST_BOX):
        found.setdefault("grids", []).append(count)
        count = min(count, FIRST_OF_A_GRID)
    for i in range(count):
        child = node.get_child_at_index(i)
        if child:
            look(child, found)


def state():
    found = {}
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        if app:
            try:
                look(app, found)
            except GLib.Error:
                pass  # a widget went while it was read: the next look sees the rest
    return found


def main():
    limit, what = float(sys.argv[1]), sys.argv[2]
    end = time.monotonic() + limit
    found = {}
    while time.monotonic() < end:
        found = state()
        grids = found.get("grids", [])
        if what == "chooser-open" and found.get("entry") and found.get("item") and grids and grids[-1] > 0:
            print("open")
            return 0
        if what == "item-focused" and "focused" in found:
            print(found["focused"])
            return 0
        time.sleep(0.05)
    print(f"not {what} within {limit:.0f} s; last seen: {found}")
    return 1


if __name__ == "__main__":
    sys.exit(main())
