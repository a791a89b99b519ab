#!/usr/bin/python3
"""Orca, the screen reader, as the end-to-end tests run it: its debug log (where every
"SPEECH OUTPUT:" line says what it speaks, with or without a speech server) written line by
line, so that a test can wait for what Orca says; and without its look for other instances of
itself (pgrep for a process named orca of the same user), which on a shared machine would find
other sessions' screen readers, refuse to start, or with --replace end them.

Usage: orca_speech.py LOG
"""
import runpy
import sys

import orca.debug as debug

_println = debug.println


def println(*args, **kwargs):
    _println(*args, **kwargs)
    if debug.debugFile:
        debug.debugFile.flush()


debug.println = println
sys.argv = ["orca", "--debug-file=" + sys.argv[1]]
main = runpy.run_path("/usr/bin/orca", run_name="orca_script")["main"]
# run_path hands back a copy of the script's globals: main looks its helpers up in its own.
main.__globals__["otherOrcas"] = lambda: []
main.__globals__["setProcessName"] = lambda name: None
sys.exit(main())
