#!/usr/bin/python3
# Prints what the X server holds for the clients of one process: one line "TYPE COUNT" per
# resource type (WINDOW, GC, COLORMAP, ...), summed over every connection of that process.
# Usage: x_resources.py PID (DISPLAY names the server).
import sys
from collections import Counter

from Xlib import display
from Xlib.ext import res


def pid_of(d, client):
    """The process id the server knows for `client` (a resource base), or None."""
    wanted = [{"client": client, "mask": res.LocalClientPIDMask}]
    for value in d.res_query_client_ids(wanted).ids:
        if value.value:
            return value.value[0]
    return None


def main():
    pid = int(sys.argv[1])
    d = display.Display()
    counts = Counter()
    for client in d.res_query_clients().clients:
        if pid_of(d, client.resource_base) != pid:
            continue
        for entry in d.res_query_client_resources(client.resource_base).types:
            counts[d.get_atom_name(entry.resource_type)] += entry.count
    for name, count in sorted(counts.items()):
        print(name, count)

main()
