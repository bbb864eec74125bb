#!/usr/bin/env python3
"""Serves a folder on 127.0.0.1 as the demo forms site, until SIGTERM or Ctrl-C.

usage: serve.py ROOT PORT

Prints the forms page's address once the port is listening, so a caller can wait for that
line. demo/serve.sh is the usual way in: it writes the site first and cleans up after.
"""

import errno
import functools
import http.server
import os
import signal
import sys


class Handler(http.server.SimpleHTTPRequestHandler):
    # Keep-alive, as a real site offers it: the downloader reuses its connection.
    protocol_version = "HTTP/1.1"
    # Headers and body go out in two writes; with Nagle on, each response would wait for the
    # client's delayed ACK (about 40 ms a form).
    disable_nagle_algorithm = True
    extensions_map = {
        **http.server.SimpleHTTPRequestHandler.extensions_map,
        ".doc": "application/msword",
        ".tsv": "text/tab-separated-values; charset=utf-8",
    }


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, port, handler, parent):
        super().__init__(("127.0.0.1", port), handler)
        self.parent = parent

    def service_actions(self):
        # A parent killed outright (serve.sh by SIGKILL) cannot stop us; a stray server would
        # keep the demo port taken, so leave when orphaned.
        if self.parent != 1 and os.getppid() != self.parent:
            raise SystemExit(0)


def main(argv):
    if len(argv) != 3 or not argv[2].isdigit() or not 0 < int(argv[2]) < 65536:
        print("usage: serve.py ROOT PORT", file=sys.stderr)
        return 2
    root, port = argv[1], int(argv[2])
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    try:
        server = Server(port, functools.partial(Handler, directory=root), os.getppid())
    except OSError as error:
        if error.errno == errno.EADDRINUSE:
            print(f"Port {port} on 127.0.0.1 is already in use: stop whatever holds it, "
                  "or pick another port.", file=sys.stderr)
            return 1
        raise
    with server:
        print(f"Demo forms site: http://127.0.0.1:{port}/sipo2008/bgxz/", flush=True)
        try:
            server.serve_forever()
        except KeyboardInterrupt:
            pass
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
