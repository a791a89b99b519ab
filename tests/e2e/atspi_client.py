#!/usr/bin/python3
"""A screen reader's view of the launcher, through pyatspi (libatspi) on the session's
accessibility bus. The end-to-end tests run it; each command prints lines of tab-separated
fields on stdout.

  tree APP            the application's tree once it is registered, a line per node, parents
                      first: depth, role, name, states, actions, text, extents (x,y,w,h on
                      the screen), interfaces; lists are comma-separated
  apps                the names of the applications registered on the desktop, a line each
  listen APP N [TYPE...]
                      prints "ready" once listening, then a line per event of the types
                      (object:state-changed:focused and focus: when none is named): type,
                      source's name, detail1; ends after N of them
  action APP NAME ACT does the action named ACT of the node named NAME; prints "done" and
                      its answer
  grab APP NAME       moves the focus to the node named NAME (Component.grabFocus); prints
                      "done" and its answer

Every wait has a deadline (DEADLINE seconds); past it the command prints "timeout" and exits
with 3.
"""
import sys

import pyatspi
from gi.repository import GLib

DEADLINE = 30


def out(*fields):
    print("\t".join(str(f) for f in fields), flush=True)


def lookup_app(name):
    for app in pyatspi.Registry.getDesktop(0):
        if app is not None and app.name == name:
            return app
    return None


def find_app(name):
    """The application once it is registered: the registry tells of each new one with
    object:children-changed on the desktop."""
    app = lookup_app(name)
    if app is not None:
        return app
    found = []

    def on_event(event):
        if not found and lookup_app(name) is not None:
            found.append(lookup_app(name))
            pyatspi.Registry.stop()

    def on_deadline():
        pyatspi.Registry.stop()
        return False

    pyatspi.Registry.registerEventListener(on_event, "object:children-changed")
    # Registered before the listener was: the loop ends at once.
    GLib.idle_add(lambda: on_event(None) and False)
    GLib.timeout_add_seconds(DEADLINE, on_deadline)
    pyatspi.Registry.start()
    pyatspi.Registry.deregisterEventListener(on_event, "object:children-changed")
    if not found:
        out("timeout")
        sys.exit(3)
    return found[0]


def states(obj):
    return sorted(pyatspi.stateToString(s) for s in obj.getState().getStates())


def describe(obj, depth=0):
    interfaces = sorted(pyatspi.listInterfaces(obj))
    actions, text, extents = [], "", ""
    if "Component" in interfaces:
        extents = ",".join(str(v) for v in obj.queryComponent().getExtents(pyatspi.DESKTOP_COORDS))
    if "Action" in interfaces:
        action = obj.queryAction()
        actions = [action.getName(i) for i in range(action.nActions)]
    if "Text" in interfaces:
        t = obj.queryText()
        text = t.getText(0, -1)
        assert t.characterCount == len(text), (t.characterCount, text)
    out(depth, obj.getRoleName(), obj.name, ",".join(states(obj)), ",".join(actions), text, extents,
        ",".join(interfaces))
    for child in obj:
        describe(child, depth + 1)


def find_node(obj, name):
    if obj.name == name:
        return obj
    for child in obj:
        found = find_node(child, name)
        if found is not None:
            return found
    return None


def main():
    command = sys.argv[1]
    if command == "tree":
        app = find_app(sys.argv[2])
        describe(app)
    elif command == "apps":
        for app in pyatspi.Registry.getDesktop(0):
            if app is not None:
                out(app.name)
    elif command == "listen":
        app = find_app(sys.argv[2])
        wanted = int(sys.argv[3])
        seen = []

        def on_event(event):
            source = event.source
            if source is None or source.getApplication() is None or source.getApplication().name != app.name:
                return
            seen.append(event)
            out(event.type, source.name, event.detail1)
            if len(seen) >= wanted:
                pyatspi.Registry.stop()

        def on_deadline():
            out("timeout")
            pyatspi.Registry.stop()
            return False

        types = sys.argv[4:] or ["object:state-changed:focused", "focus:"]
        pyatspi.Registry.registerEventListener(on_event, *types)
        # A round trip on the same connection: the bus has the listener's match rules once
        # the answer is back, so no event sent after "ready" can slip past.
        pyatspi.Registry.getDesktop(0).childCount
        out("ready")
        GLib.timeout_add_seconds(DEADLINE, on_deadline)
        pyatspi.Registry.start()
        sys.exit(0 if len(seen) >= wanted else 3)
    elif command == "action":
        app = find_app(sys.argv[2])
        node = find_node(app, sys.argv[3])
        action = node.queryAction()
        names = [action.getName(i) for i in range(action.nActions)]
        out("done", bool(action.doAction(names.index(sys.argv[4]))))
    elif command == "grab":
        app = find_app(sys.argv[2])
        node = find_node(app, sys.argv[3])
        out("done", bool(node.queryComponent().grabFocus()))
    else:
        raise SystemExit("unknown command " + command)


if __name__ == "__main__":
    main()
