#!/usr/bin/python3
"""VTE, the engine of GNOME Terminal, Tilix and xfce4-terminal, run under Xvfb
with a program on a pseudo-terminal (tests/helpers/engine_pty), wired as the
xterm.js driver is: what the program writes goes to Terminal.feed, and what
the terminal sends (its 'commit' signal: the keys given to feed_child, and
its answers to questions such as a cursor position request) goes back to the
program.

Commands on standard input, a line each, each answered with one line on
standard output; byte strings are in hex:
  open ID COLS ROWS MODE ARG...  starts ARG... (engine_pty and its options; its
                                 control channel is fd 3) in a terminal that
                                 draws East Asian ambiguous characters MODE:
                                 narrow or wide (set_cjk_ambiguous_width 1, 2)
  keys ID HEX                    types HEX (feed_child)
  paste ID HEX                   pastes HEX (paste_text)
  resize ID COLS ROWS            resizes the terminal and the pty
  sync ID                        waits until the program has done all it can
                                 with what it was given and the terminal has
                                 drawn it all, then answers
                                 screen ID ENDED STATUS X Y N ROW... (x and hex)
  close ID
  draw COLS ROWS MODE HEX        the oracle: what a fresh terminal shows once
                                 HEX is written to it, as by `cat`
"""
import os
import socket
import subprocess
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Vte", "2.91")
from gi.repository import GLib, Gtk, Vte  # noqa: E402

# Asked after a batch of output: its answer says the batch has been drawn.
SENTINEL = b"\x1b[5n"
SENTINEL_ANSWER = "\x1b[0n"


class Session:
    def __init__(self, sid, cols, rows, mode, argv):
        self.sid = sid
        self.window = Gtk.Window()
        # So that it always takes the terminal's size, smaller or larger.
        self.window.set_resizable(False)
        self.term = Vte.Terminal()
        self.term.set_cjk_ambiguous_width(2 if mode == "wide" else 1)
        self.term.set_scrollback_lines(1000)
        self.term.set_size(cols, rows)
        self.window.add(self.term)
        self.window.show_all()
        self.term.connect("commit", self.on_commit)
        ours, theirs = socket.socketpair()
        self.control = ours
        end = theirs.fileno()
        self.child = subprocess.Popen(
            argv,
            stdin=subprocess.PIPE,
            stdout=subprocess.PIPE,
            pass_fds=[3],
            bufsize=0,
            preexec_fn=lambda: os.dup2(end, 3),
        )
        theirs.close()
        os.set_blocking(self.child.stdout.fileno(), False)
        self.keys = 0
        self.received = 0
        self.sentinels = 0  # asked, not yet answered
        self.closed = False
        self.control_buffer = b""
        self.replies = []
        self.drawn_waiters = []
        GLib.io_add_watch(self.child.stdout.fileno(), GLib.IO_IN | GLib.IO_HUP, self.on_output)
        GLib.io_add_watch(self.control.fileno(), GLib.IO_IN | GLib.IO_HUP, self.on_control)

    def on_output(self, fd, condition):
        try:
            data = os.read(fd, 65536)
        except BlockingIOError:
            return True
        if not data:
            self.closed = True
            self.ask_drawn()
            return False
        self.received += len(data)
        self.term.feed(data)
        if self.drawn_waiters:
            self.ask_drawn()
        return True

    def ask_drawn(self):
        self.sentinels += 1
        self.term.feed(SENTINEL)

    def on_commit(self, term, text, size):
        if text == SENTINEL_ANSWER and self.sentinels > 0:
            self.sentinels -= 1
            if self.sentinels == 0:
                waiters, self.drawn_waiters = self.drawn_waiters, []
                for bytes_needed, done in waiters:
                    if self.received >= bytes_needed and (self.closed or not self.ended()):
                        done()
                    else:
                        self.drawn_waiters.append((bytes_needed, done))
            return
        if self.child.poll() is None:
            try:
                self.child.stdin.write(text.encode("utf-8"))
            except BrokenPipeError:
                pass

    def ended(self):
        return self.child.poll() is not None

    def on_control(self, fd, condition):
        try:
            data = self.control.recv(4096)
        except OSError:
            data = b""
        if not data:
            for done in self.replies:
                done("exited %d %d" % (self.status(), self.received))
            self.replies = []
            return False
        self.control_buffer += data
        while b"\n" in self.control_buffer:
            line, self.control_buffer = self.control_buffer.split(b"\n", 1)
            if self.replies:
                self.replies.pop(0)(line.decode())
        return True

    def status(self):
        code = self.child.poll()
        if code is None:
            return -1
        return code if code >= 0 else 128 - code

    def ask(self, line, done):
        if self.ended() and self.closed:
            done("exited %d %d" % (self.status(), self.received))
            return
        self.replies.append(done)
        try:
            self.control.sendall((line + "\n").encode())
        except OSError:
            pass

    def when_drawn(self, bytes_needed, done):
        self.drawn_waiters.append((bytes_needed, done))
        self.ask_drawn()

    def screen(self):
        cols, rows = self.term.get_column_count(), self.term.get_row_count()
        adjustment = self.term.get_vadjustment()
        top = int(adjustment.get_upper()) - rows
        col, row = self.term.get_cursor_position()
        lines = []
        for r in range(top, top + rows):
            text = self.term.get_text_range(r, 0, r, cols, None)[0] or ""
            lines.append("x" + text.rstrip("\n").rstrip(" ").encode().hex())
        ended = 1 if self.ended() else 0
        return "screen %s %d %d %d %d %d %s" % (self.sid, ended, self.status(), col, row - top, rows, " ".join(lines))


sessions = {}
queue = []
busy = [False]


def reply(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


def finish(line):
    reply(line)
    busy[0] = False
    GLib.idle_add(run_next)


def run_next():
    while queue and not busy[0]:
        busy[0] = True
        handle(queue.pop(0).split())
    if not queue and not busy[0] and stdin_ended[0]:
        Gtk.main_quit()
    return False


class Drawing:
    """A fresh terminal with bytes fed to it, as `cat` of them on a
    pseudo-terminal would write them (its line feeds become CR LF there)."""

    def __init__(self, cols, rows, mode, data):
        self.window = Gtk.Window()
        self.term = Vte.Terminal()
        self.term.set_cjk_ambiguous_width(2 if mode == "wide" else 1)
        self.term.set_size(cols, rows)
        self.window.add(self.term)
        self.window.show_all()
        self.handler = self.term.connect("commit", self.on_commit)
        self.term.feed(data.replace(b"\n", b"\r\n") + SENTINEL)

    def on_commit(self, term, text, size):
        if text != SENTINEL_ANSWER:
            return
        self.term.disconnect(self.handler)
        cols, rows = self.term.get_column_count(), self.term.get_row_count()
        top = int(self.term.get_vadjustment().get_upper()) - rows
        col, row = self.term.get_cursor_position()
        lines = []
        for r in range(top, top + rows):
            text = self.term.get_text_range(r, 0, r, cols, None)[0] or ""
            lines.append("x" + text.rstrip("\n").rstrip(" ").encode().hex())
        # Not inside its own signal.
        GLib.idle_add(self.window.destroy)
        finish("screen - 1 0 %d %d %d %s" % (col, row - top, rows, " ".join(lines)))


def handle(words):
    op, sid = words[0], words[1]
    if op == "draw":
        data = bytes.fromhex(words[4]) if len(words) > 4 else b""
        Drawing(int(words[1]), int(words[2]), words[3], data)
        return
    if op == "open":
        argv = [bytes.fromhex(w).decode() for w in words[5:]]
        sessions[sid] = Session(sid, int(words[2]), int(words[3]), words[4], argv)
        return finish("opened " + sid)
    s = sessions.get(sid)
    if s is None:
        return finish("error no session " + sid)
    if op == "keys":
        data = bytes.fromhex(words[2]) if len(words) > 2 else b""
        s.keys += len(data)
        s.term.feed_child(data)
        return finish("ok " + sid)
    if op == "paste":
        before = s.keys
        text = bytes.fromhex(words[2]).decode() if len(words) > 2 else ""
        # paste_text sends through 'commit' as well: count what it sends.
        sent = []
        handler = s.term.connect("commit", lambda t, data, size: sent.append(data))
        s.term.paste_text(text)
        s.term.disconnect(handler)
        s.keys = before + sum(len(d.encode()) for d in sent)
        return finish("ok " + sid)
    if op == "resize":
        cols, rows = int(words[2]), int(words[3])
        s.term.set_size(cols, rows)
        waited, steady = [0], [0]

        # GTK gives the terminal its new size when it lays the window out,
        # and may pass through the old one on the way: the program hears of
        # it once the terminal has held the new size a few layouts long.
        def resized():
            waited[0] += 1
            while Gtk.events_pending():
                Gtk.main_iteration()
            same = (s.term.get_column_count(), s.term.get_row_count()) == (cols, rows)
            steady[0] = steady[0] + 1 if same else 0
            if steady[0] < 4 and waited[0] < 300:
                return True
            s.ask("resize %d %d" % (cols, rows), lambda line: finish("ok " + sid))
            return False

        GLib.timeout_add(10, resized)
        return
    if op == "sync":

        def synced(line):
            needed = int(line.split()[-1])
            s.when_drawn(needed, lambda: finish(s.screen()))

        return s.ask("sync %d" % s.keys, synced)
    if op == "close":
        if not s.ended():
            s.child.kill()
        s.child.wait()
        s.window.destroy()
        del sessions[sid]
        return finish("closed " + sid)
    return finish("error unknown " + op)


stdin_buffer = [b""]
stdin_ended = [False]


def on_stdin(fd, condition):
    data = os.read(fd, 65536)
    if not data:
        stdin_ended[0] = True
        run_next()
        return False
    stdin_buffer[0] += data
    while b"\n" in stdin_buffer[0]:
        line, stdin_buffer[0] = stdin_buffer[0].split(b"\n", 1)
        if line.strip():
            queue.append(line.decode().strip())
    run_next()
    return True


def main():
    # get_text_range's attributes are not wanted; VTE 0.70 warns all the same.
    GLib.log_set_handler("VTE", GLib.LogLevelFlags.LEVEL_WARNING, lambda *args: None)
    GLib.io_add_watch(sys.stdin.fileno(), GLib.IO_IN | GLib.IO_HUP, on_stdin)
    Gtk.main()


if __name__ == "__main__":
    main()
