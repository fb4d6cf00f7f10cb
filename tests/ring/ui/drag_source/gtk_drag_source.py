#!/usr/bin/python3
# A GTK 3 drag source for the ring's X11 tests, driven by xdotool: a small window at a fixed place that
# drags the given files when the left button goes down on it and the pointer moves, as the common file
# managers start their drags (GTK picks the offered actions from the keys held: only "move" with Shift,
# only "copy" with Ctrl).
#   gtk_drag_source.py X Y ACTIONS FILE...     ACTIONS: copy,link,move,ask in any mix
# It prints "ready" once shown and "done N" (the GdkDragAction the target took) after each drag.
import sys

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402

ACTIONS = {
    "copy": Gdk.DragAction.COPY,
    "link": Gdk.DragAction.LINK,
    "move": Gdk.DragAction.MOVE,
    "ask": Gdk.DragAction.ASK,
}


def say(text):
    print(text, flush=True)
    return False


def main():
    if len(sys.argv) < 5:
        return 2
    x, y = int(sys.argv[1]), int(sys.argv[2])
    actions = Gdk.DragAction(0)
    for name in sys.argv[3].split(","):
        actions |= ACTIONS[name]
    uris = [GLib.filename_to_uri(path, None) for path in sys.argv[4:]]

    window = Gtk.Window(type=Gtk.WindowType.POPUP)  # no window manager frame, like the Qt source
    window.move(x, y)
    window.set_default_size(100, 100)
    area = Gtk.EventBox()
    window.add(area)
    area.drag_source_set(Gdk.ModifierType.BUTTON1_MASK, [], actions)
    area.drag_source_add_uri_targets()
    area.connect("drag-data-get", lambda _w, _c, data, _i, _t: data.set_uris(uris))
    area.connect("drag-end", lambda _w, context: say("done %d" % int(context.get_selected_action())))
    window.connect("map-event", lambda *_: GLib.timeout_add(50, say, "ready") and False)
    window.show_all()
    Gtk.main()
    return 0


if __name__ == "__main__":
    sys.exit(main())
