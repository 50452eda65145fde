#!/usr/bin/python3
# Reads a running program's windows through the accessibility bus, as a screen reader does
# (Debian's python3-pyatspi over at-spi2-core).
#   atspi_reader.py dump PID
#       one line for every control of every window of the program with that process id:
#       window caption, x, y (in the window), role, name, description, labelled-by names ("|"
#       between them), all separated by tabs
#   atspi_reader.py listen PID SECONDS
#       prints "ready" once listening, then one line per event a screen reader is sent about
#       objects of that program that become showing or change their name: event type, role,
#       name; ends after SECONDS
import sys

import pyatspi


def clean(text):
    return (text or "").replace("\t", " ").replace("\n", "\\n")


def application(pid):
    for app in pyatspi.Registry.getDesktop(0):
        if app is not None and app.get_process_id() == pid:
            return app
    return None


def dump(pid):
    app = application(pid)
    if app is None:
        return 1
    for window in app:
        caption = clean(window.name)
        for child in window:
            x, y = child.queryComponent().getPosition(pyatspi.WINDOW_COORDS)
            labels = []
            for relation in child.getRelationSet():
                if relation.getRelationType() == pyatspi.RELATION_LABELLED_BY:
                    labels += [clean(relation.getTarget(i).name)
                               for i in range(relation.getNTargets())]
            print("\t".join([caption, str(x), str(y), child.getRoleName(), clean(child.name),
                             clean(child.description), "|".join(labels)]))
    return 0


def listen(pid, seconds):
    def heard(event):
        try:
            if event.source.get_process_id() != pid:
                return
            print("\t".join([event.type, event.source.getRoleName(), clean(event.source.name)]),
                  flush=True)
        except Exception:  # the object went away meanwhile
            pass

    pyatspi.Registry.registerEventListener(
        heard, "object:state-changed:showing", "object:property-change:accessible-name")
    # A round trip to the program: it has learnt of the listener before this returns.
    app = application(pid)
    if app is None:
        return 1
    print("ready", flush=True)
    from gi.repository import GLib
    GLib.timeout_add(int(seconds * 1000), pyatspi.Registry.stop)
    pyatspi.Registry.start()
    return 0


def main(argv):
    if len(argv) == 3 and argv[1] == "dump":
        return dump(int(argv[2]))
    if len(argv) == 4 and argv[1] == "listen":
        return listen(int(argv[2]), float(argv[3]))
    sys.stderr.write("usage: atspi_reader.py dump PID | listen PID SECONDS\n")
    return 64


if __name__ == "__main__":
    sys.exit(main(sys.argv))
