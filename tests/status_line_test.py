#!/usr/bin/env python3
"""kestrova-get's status line, under a real pseudo-terminal.

usage: status_line_test.py KESTROVA_GET MAKE_SITE_PY

The demo forms site (demo/make-site.py, one form made 64 KiB) is served on loopback by a
server that sends every body in small pieces with pauses, so that a run lasts long enough for
the status line to be redrawn. kestrova-get then runs four times:

- stdout and stderr on the terminal: the status line is drawn, at most ten times a second,
  and what is left on the screen is exactly the log and the summary;
- only stderr on the terminal: stdout gets exactly the bytes of a run without a terminal;
- no terminal at all: stderr is exactly the summary line, with no control byte anywhere;
- TERM=dumb on the terminal: no status line;

and, with one form gone from the site, twice more: the line that names the failed form and
its reason goes to stderr before the summary, and on the terminal starts on a line of its own.
"""

import fcntl
import functools
import http.server
import os
import pty
import re
import select
import shutil
import struct
import subprocess
import sys
import tempfile
import termios
import threading
import time
from pathlib import Path

PIECE = 512          # bytes a server write sends
PAUSE = 0.01         # seconds between two writes
BIG_FORM = 64 * 1024
RUN_CAP = 60
ERASE = "\r\033[K"
STATUS = re.compile(r"forms done \d+, (this form \d+(\.\d)? (B|KiB|MiB)|\d+ in flight, "
                    r"\d+(\.\d)? (B|KiB|MiB|GiB) so far)( at \d+(\.\d)? (B|KiB|MiB|GiB)/s)?")
SUMMARY = re.compile(r"forms listed (\d+), downloaded \1, skipped 0, failed 0, bytes \d+, seconds [0-9.]+")


class TrickleHandler(http.server.SimpleHTTPRequestHandler):
    def copyfile(self, source, outputfile):
        while piece := source.read(PIECE):
            outputfile.write(piece)
            outputfile.flush()
            time.sleep(PAUSE)

    def log_message(self, *args):
        pass


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def normalized(text):
    """The run's only varying parts, its seconds, made equal."""
    text = re.sub(r"共费时[0-9.,]+秒", "共费时N秒", text)
    return re.sub(r"seconds [0-9.]+", "seconds N", text)


def screen(stream):
    """What a terminal shows after `stream`: lines of text, trailing blanks dropped."""
    lines, row, col = [[]], 0, 0
    i = 0
    while i < len(stream):
        c = stream[i]
        if stream.startswith("\033[K", i):
            del lines[row][col:]
            i += 3
            continue
        check(c != "\033", f"unexpected escape sequence {stream[i:i + 8]!r}")
        if c == "\r":
            col = 0
        elif c == "\n":
            row += 1
            if row == len(lines):
                lines.append([])
        else:
            line = lines[row]
            line.extend(" " * (col - len(line)))
            if col < len(line):
                line[col] = c
            else:
                line.append(c)
            col += 1
        i += 1
    shown = ["".join(line).rstrip() for line in lines]
    while shown and not shown[-1]:
        shown.pop()
    return shown


def check_erased(terminal):
    """A drawing is followed by another or by an erase, never by a log line or the summary."""
    for drawn in re.finditer(r"\rforms done [^\r\n\033]*\033\[K", terminal):
        after = terminal[drawn.end():]
        check(after.startswith("\rforms done ") or after.startswith(ERASE),
              f"not erased before {after[:40]!r}")


def run(get, url, folder, env, on_tty):
    """Runs kestrova-get with the streams in `on_tty` ("stdout", "stderr") on a new
    pseudo-terminal. Returns exit status, seconds taken, stdout and stderr as files got them,
    and what the terminal got."""
    master, slave = pty.openpty()
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 24, 200, 0, 0))
    captured = {name: tempfile.TemporaryFile() for name in ("stdout", "stderr")}
    streams = {name: slave if name in on_tty else captured[name] for name in captured}
    started = time.monotonic()
    child = subprocess.Popen([get, url, str(folder)], stdin=subprocess.DEVNULL, env=env,
                             **streams)
    os.close(slave)
    terminal = bytearray()
    # Read until the child, the terminal's last user, is gone: then reading fails (EIO).
    while on_tty:
        ready, _, _ = select.select([master], [], [], 1)
        if time.monotonic() - started > RUN_CAP:
            child.kill()
            raise Failure(f"kestrova-get still ran after {RUN_CAP} s")
        if not ready:
            continue
        try:
            piece = os.read(master, 65536)
        except OSError:
            break
        if not piece:
            break
        terminal += piece
    try:
        status = child.wait(timeout=RUN_CAP)
    except subprocess.TimeoutExpired:
        child.kill()
        raise Failure(f"kestrova-get still ran after {RUN_CAP} s")
    seconds = time.monotonic() - started
    os.close(master)
    files = {}
    for name, file in captured.items():
        file.seek(0)
        files[name] = file.read().decode()
    return status, seconds, files["stdout"], files["stderr"], terminal.decode()


def main():
    get, make_site = sys.argv[1], sys.argv[2]
    if (Path(get).parent / "setproxy.ini").exists():
        print("a setproxy.ini beside kestrova-get takes precedence over the test's settings; skipped")
        return 77
    work = Path(tempfile.mkdtemp(prefix="kestrova-status-test."))
    try:
        site = work / "site"
        handler = functools.partial(TrickleHandler, directory=str(site))
        server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        port = server.server_address[1]
        subprocess.run([sys.executable, make_site, str(site), str(port)], check=True,
                       stdout=subprocess.DEVNULL)
        manifest = [line.split("\t") for line in
                    (site / "demo-manifest.tsv").read_text(encoding="utf-8").splitlines()]
        # One long form, so that a rate is measured and the line is redrawn within a form.
        with open(site / manifest[0][1], "ab") as form:
            form.write(b"\0" * BIG_FORM)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        url = f"http://127.0.0.1:{port}/sipo2008/bgxz/"
        (work / "config").mkdir()
        env = dict(os.environ, XDG_CONFIG_HOME=str(work / "config"), LC_ALL="C", TERM="xterm")
        runs = iter(range(100))

        def fresh_run(on_tty, **changes):
            return run(get, url, work / f"out{next(runs)}", dict(env, **changes), on_tty)

        # No terminal: the plain output every other case is held against.
        status, _, plain_out, plain_err, _ = fresh_run(())
        check(status == 0, f"exit status {status} without a terminal: {plain_err}")
        # The summary, then a "new:" line per form, as the folder held none of them.
        err_lines = plain_err.splitlines()
        news = [f"new: {name[:name.rindex('(')]} ({name[name.rindex('(') + 1:-len(').doc')]})"
                for name, _ in manifest]
        check(plain_err.endswith("\n") and SUMMARY.fullmatch(err_lines[0])
              and err_lines[1:] == news,
              f"stderr without a terminal is not the summary and the new forms: {plain_err!r}")
        check("\033" not in plain_out + plain_err and "\r" not in plain_out + plain_err,
              "control bytes without a terminal")
        log = plain_out.splitlines()
        check(len(log) == len(manifest) + 1, f"unexpected log: {log}")

        # Both streams on the terminal, as a user runs it.
        status, seconds, _, _, terminal = fresh_run(("stdout", "stderr"))
        check(status == 0, f"exit status {status} on a terminal")
        draws = terminal.count("\rforms done ")
        check(draws >= 2, f"the status line was drawn {draws} times: {terminal!r}")
        # Every drawing ends erasing what a longer one left; each is a whole status line.
        for drawn in re.findall(r"\r(forms done [^\r\n\033]*)\033\[K", terminal):
            check(STATUS.fullmatch(drawn), f"unexpected status line {drawn!r}")
        check(" at " in terminal, "no rate was ever shown")
        check(draws <= 10 * seconds + 1, f"{draws} drawings in {seconds:.2f} s")
        shown = [normalized(line) for line in screen(terminal)]
        expected = [normalized(line) for line in log + plain_err.splitlines()]
        check(shown == expected, "the screen does not show exactly the log and the summary:\n"
              + "\n".join(shown))
        check_erased(terminal)

        # Only stderr on the terminal: stdout is byte for byte what it is without one.
        status, _, out, _, terminal = fresh_run(("stderr",))
        check(status == 0, f"exit status {status} with stderr on a terminal")
        check(normalized(out) == normalized(plain_out), f"stdout changed: {out!r}")
        check("\rforms done " in terminal, "no status line with only stderr on a terminal")
        check([normalized(line) for line in screen(terminal)]
              == [normalized(line) for line in err_lines],
              f"stderr's terminal shows more than the summary and the new forms: "
              f"{screen(terminal)}")

        # A terminal that cannot erase a line gets none.
        status, _, _, _, terminal = fresh_run(("stdout", "stderr"), TERM="dumb")
        check(status == 0 and "forms done" not in terminal, f"TERM=dumb: {terminal!r}")

        # A form gone from the site: its failure line comes before the summary, and on the
        # terminal it does not share a line with the status line.
        lost = next(path for name, path in manifest if name.startswith("权利要求书("))
        (site / lost).unlink()
        status, _, failed_out, failed_err, _ = fresh_run(())
        check(status == 1, f"exit status {status} with a form gone")
        check(failed_err.startswith("failed: 权利要求书: HTTP status 404\n"),
              f"no failure line before the summary: {failed_err!r}")
        status, _, _, _, terminal = fresh_run(("stdout", "stderr"))
        check(status == 1, f"exit status {status} with a form gone, on a terminal")
        shown = [normalized(line) for line in screen(terminal)]
        expected = [normalized(line) for line in failed_out.splitlines() + failed_err.splitlines()]
        check(shown == expected, "the screen does not show exactly the log, the failure and the "
              "summary:\n" + "\n".join(shown))
        check_erased(terminal)

        server.shutdown()
        print(f"ok: status line drawn {draws} times in {seconds:.2f} s and erased; "
              "output without a terminal unchanged")
        return 0
    except Failure as failure:
        print(f"FAIL: {failure}", file=sys.stderr)
        return 1
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
