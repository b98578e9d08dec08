#!/usr/bin/python3
# What the user sees of the agent on the test desktop, as JSON on stdout:
#   desktopprobe.py notifications      the Notify calls recorded by python3-dbusmock's
#                                      notification_daemon on the session bus
#   desktopprobe.py alerts [--dismiss] the agent's message boxes (title and text) read
#                                      through the accessibility bus; --dismiss presses
#                                      their button afterwards
# Runs with Debian's python3 (python3-dbus, gir1.2-atspi-2.0).
import json
import sys


def notifications():
    import dbus
    bus = dbus.SessionBus()
    mock = bus.get_object("org.freedesktop.Notifications", "/org/freedesktop/Notifications")
    calls = mock.GetCalls(dbus_interface="org.freedesktop.DBus.Mock")
    out = []
    for when, method, args in calls:
        if method == "Notify" and len(args) == 8:
            out.append({"time": int(when), "appName": str(args[0]), "summary": str(args[3]), "body": str(args[4])})
    return out


def texts(node, found, depth=0):
    # Message boxes are a handful of widgets deep; the limit keeps a broken tree from
    # running away.
    if depth > 12:
        return
    try:
        role = node.get_role_name()
        if role in ("label", "text"):
            name = node.get_name()
            if name:
                found.append(name)
        for i in range(node.get_child_count()):
            child = node.get_child_at_index(i)
            if child is not None:
                texts(child, found, depth + 1)
    except Exception:
        pass


def press_button(node, depth=0):
    if depth > 12:
        return False
    try:
        if node.get_role_name() == "push button":
            action = node.get_action_iface()
            if action is not None and action.get_n_actions() > 0:
                return action.do_action(0)
        for i in range(node.get_child_count()):
            child = node.get_child_at_index(i)
            if child is not None and press_button(child, depth + 1):
                return True
    except Exception:
        pass
    return False


def alerts(dismiss):
    import gi
    gi.require_version("Atspi", "2.0")
    from gi.repository import Atspi
    out = []
    desktop = Atspi.get_desktop(0)
    for a in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(a)
        if app is None:
            continue
        for w in range(app.get_child_count()):
            window = app.get_child_at_index(w)
            if window is None or window.get_role_name() != "alert":
                continue
            found = []
            texts(window, found)
            out.append({"application": app.get_name() or "", "title": window.get_name() or "",
                        "text": "\n\n".join(found)})
            if dismiss:
                press_button(window)
    return out


def main():
    what = sys.argv[1] if len(sys.argv) > 1 else ""
    if what == "notifications":
        result = notifications()
    elif what == "alerts":
        result = alerts("--dismiss" in sys.argv[2:])
    else:
        print("usage: desktopprobe.py notifications | alerts [--dismiss]", file=sys.stderr)
        return 2
    print(json.dumps(result))
    return 0


if __name__ == "__main__":
    sys.exit(main())
