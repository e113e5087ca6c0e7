#!/usr/bin/python3
# Prints what the X server holds for the clients of one process: one line "TYPE COUNT" per
# resource type (WINDOW, GC, COLORMAP, ...), summed over every connection of that process.
# Usage: x_resources.py PID (DISPLAY names the server).
import sys
from collections import Counter

from Xlib import display
from Xlib.ext import res


def main():
    pid = int(sys.argv[1])
    d = display.Display()
    counts = Counter()
    specs = [{"client": 0, "mask": res.LocalClientPIDMask}]
    for value in d.res_query_client_ids(specs).ids:
        if value.spec.mask != res.LocalClientPIDMask or value.value[0] != pid:
            continue
        for entry in d.res_query_client_resources(value.spec.client).types:
            counts[d.get_atom_name(entry.resource_type)] += entry.count
    for name, count in sorted(counts.items()):
        print(name, count)


main()
