#!/usr/bin/python3
"""Asks a window to close as a window manager does for Alt+F4 or its own close button: a
WM_DELETE_WINDOW message of the WM_PROTOCOLS kind, sent to the top-level window of process PID
titled TITLE. Under Xvfb no window manager runs, so the tests send the message themselves.

Usage: wm-close.py PID TITLE. Exits 1 when no such window is shown."""
import sys

from Xlib import X, display
from Xlib.protocol import event


def main():
    pid, title = int(sys.argv[1]), sys.argv[2]
    d = display.Display()
    net_wm_pid = d.intern_atom("_NET_WM_PID")
    for window in d.screen().root.query_tree().children:
        owner = window.get_full_property(net_wm_pid, X.AnyPropertyType)
        # WM_NAME holds the window's own title; Qt adds the program's name to _NET_WM_NAME.
        if owner is None or owner.value[0] != pid or window.get_wm_name() != title:
            continue
        if window.get_attributes().map_state != X.IsViewable:
            continue
        message = event.ClientMessage(
            window=window,
            client_type=d.intern_atom("WM_PROTOCOLS"),
            data=(32, [d.intern_atom("WM_DELETE_WINDOW"), X.CurrentTime, 0, 0, 0]),
        )
        window.send_event(message, event_mask=X.NoEventMask)
        # A round trip: the server has handled the message (or said why not) before this ends.
        d.sync()
        print(hex(window.id))
        return 0
    print(f"no window titled {title!r} of process {pid}", file=sys.stderr)
    return 1


if __name__ == "__main__":
    sys.exit(main())
