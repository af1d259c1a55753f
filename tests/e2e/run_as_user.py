#!/usr/bin/env python3
"""Runs the built program the way a user does and checks what it leaves behind.

Each row gets its own X server (Xvfb), a fresh program folder holding a copy of the
executable, and an update site served over HTTP on 127.0.0.1. The window is driven with
real pointer clicks and key presses through the X server (xdotool).

    run_as_user.py PATH-TO-ORVELLE [ROW ...]

Rows: manual, automatic, selfupdate, offline, slow, allwell, failing, unreachable,
unstartable, unattended, unattended_failing, second_instance, wrong_server_box, terminal,
dead_display, hostile_text, proxy_password, log_not_a_file (all when none is named).
Screenshots go to $ORVELLE_E2E_SHOTS when it is set; otherwise to a temporary folder
that is kept only when a row fails.
Exit status: 0 passed, 1 failed, 77 skipped (a tool this needs is missing).
"""

import base64
import ctypes
import http.server
import json
import os
import random
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

SKIPPED = 77

MAIN_SIZE = (403, 256)
START_BUTTON = (204, 172)  # centre of the start button, window-relative
NEXT_BUTTON = (308, 224)  # centre of the Next button inside the plugin panel
FIRST_CHECK_BOX = (30, 116)  # inside the first check box; each further one is 25 px lower
CHECK_BOX_PITCH = 25

CAPTION_DOWNLOADING = "插件下载......"
CAPTION_DOWNLOADS_DONE = "插件下载结束！"
CAPTION_INSTALLING = "插件安装...."

CRLF = b"\r\n"

INSTALLED = "安装完成！"
# Exit codes (orvelle --help lists them).
EXIT_UPDATE_FAILED, EXIT_PLUGIN_FAILED, EXIT_INSTALLER_FAILED = 3, 5, 6


class Failure(Exception):
    pass


class Skip(Exception):
    pass


# ---------------------------------------------------------------------------------------
# Processes. Everything started here is listed and ended at the end of its row, also on
# failure; long-lived ones also die with this script if it is killed outright.

_libc = ctypes.CDLL(None, use_errno=True)
PR_SET_PDEATHSIG = 1


def _die_with_parent():
    _libc.prctl(PR_SET_PDEATHSIG, signal.SIGKILL)


class Processes:
    def __init__(self):
        self._started = []

    def start(self, args, **kwargs):
        proc = subprocess.Popen(args, preexec_fn=_die_with_parent, **kwargs)
        self._started.append(proc)
        return proc

    def end_all(self):
        for proc in reversed(self._started):
            if proc.poll() is None:
                proc.kill()
            try:
                proc.wait(timeout=5)
            except subprocess.TimeoutExpired:
                pass
        self._started.clear()


def wait_for(what, probe, timeout=20.0, interval=0.03, program=None):
    """Polls `probe` until it returns something true and returns that."""
    deadline = time.monotonic() + timeout
    while True:
        value = probe()
        if value:
            return value
        if program is not None and program.poll() is not None:
            raise Failure(f"the program ended (status {program.returncode}) while waiting for {what}")
        if time.monotonic() > deadline:
            raise Failure(f"timed out after {timeout:.0f} s waiting for {what}")
        time.sleep(interval)


# ---------------------------------------------------------------------------------------
# The X server and what a user does on it.

class Display:
    def __init__(self, processes, workdir):
        # Two servers started at the same moment (rows run side by side, other test runs
        # on the machine) can both take the same free display number and name it, though
        # only one of them listens there. Each begins its search at a random number, and a
        # display is taken only when its own server listens and a client is answered.
        # -noreset: by default the server starts over whenever its last client leaves (each
        # xdotool call here), and a program that connects just then is turned away.
        for attempt in range(5):
            self.server, self.name = self._start(processes, workdir)
            if self._answers() and not self._lost_the_number(workdir):
                break
            self.server.kill()
            self.server.wait()
        else:
            raise Failure(f"no virtual display answered (see {workdir}/xvfb.log)")
        runtime = os.path.join(workdir, "runtime")
        os.makedirs(runtime, mode=0o700, exist_ok=True)
        self.env = {k: v for k, v in os.environ.items()
                    if k not in ("WAYLAND_DISPLAY", "XAUTHORITY", "QT_QPA_PLATFORM")}
        self.env.update(DISPLAY=self.name, QT_QPA_PLATFORM="xcb", XDG_RUNTIME_DIR=runtime)

    @staticmethod
    def _start(processes, workdir):
        read_end, write_end = os.pipe()
        log = open(os.path.join(workdir, "xvfb.log"), "ab")
        server = processes.start(
            ["Xvfb", f":{random.randrange(100, 30000)}", "-displayfd", str(write_end),
             "-screen", "0", "1024x768x24", "-nolisten", "tcp", "-noreset"],
            pass_fds=(write_end,), stdout=log, stderr=log)
        os.close(write_end)
        number = b""
        deadline = time.monotonic() + 15
        try:
            while not number.endswith(b"\n"):
                left = deadline - time.monotonic()
                if left <= 0 or not select.select([read_end], [], [], left)[0]:
                    raise Failure("Xvfb named no display number")
                piece = os.read(read_end, 16)
                if not piece:
                    raise Failure("Xvfb ended before naming its display")
                number += piece
        finally:
            os.close(read_end)
        return server, ":" + number.decode().strip()

    @staticmethod
    def _lost_the_number(workdir):
        with open(os.path.join(workdir, "xvfb.log"), encoding="utf-8", errors="replace") as f:
            return "server already running" in f.read()

    def _answers(self):
        env = {k: v for k, v in os.environ.items() if k != "XAUTHORITY"}
        env["DISPLAY"] = self.name
        for _ in range(3):
            if self.server.poll() is not None:
                return False
            probe = subprocess.run(["xdpyinfo"], env=env, capture_output=True, timeout=15)
            if probe.returncode == 0:
                return True
            time.sleep(0.1)
        return False

    def xdotool(self, *args, check=True):
        result = subprocess.run(["xdotool", *map(str, args)], env=self.env,
                                capture_output=True, timeout=15)
        if check and result.returncode != 0:
            raise Failure(f"xdotool {' '.join(map(str, args))} failed: "
                          f"{result.stderr.decode(errors='replace').strip()}")
        return result.stdout.decode("utf-8", errors="replace")

    def visible(self, name_pattern="^Orvelle$"):
        out = self.xdotool("search", "--onlyvisible", "--name", name_pattern, check=False)
        return [int(w) for w in out.split()]

    def geometry(self, window):
        out = self.xdotool("getwindowgeometry", "--shell", window, check=False)
        values = dict(line.split("=", 1) for line in out.splitlines() if "=" in line)
        try:
            return int(values["WIDTH"]), int(values["HEIGHT"])
        except (KeyError, ValueError):
            return None

    def window_name(self, window):
        result = subprocess.run(["xdotool", "getwindowname", str(window)], env=self.env,
                                capture_output=True, timeout=15)
        if result.returncode != 0:
            return None
        return result.stdout.decode("utf-8", errors="replace").rstrip("\n")

    def main_windows(self):
        return [w for w in self.visible() if self.geometry(w) == MAIN_SIZE]

    def click(self, window, x, y):
        self.xdotool("mousemove", "--window", window, x, y, "click", "1")

    def press_return(self, window):
        self.xdotool("windowfocus", window, "key", "Return")

    def screenshot(self, path):
        if not shutil.which("import"):
            print(f"  (no screenshot {os.path.basename(path)}: ImageMagick's import is missing)")
            return
        subprocess.run(["import", "-window", "root", path], env=self.env, check=True,
                       capture_output=True, timeout=30)
        print(f"  screenshot {path}")


class CaptionLog(threading.Thread):
    """Records each caption the window shows, in order, as often as it can look."""

    def __init__(self, display, window):
        super().__init__(daemon=True)
        self._display = display
        self._window = window
        self._halt = threading.Event()
        self._lock = threading.Lock()
        self._seen = []

    def run(self):
        while not self._halt.is_set():
            name = self._display.window_name(self._window)
            if name is not None:
                with self._lock:
                    if not self._seen or self._seen[-1] != name:
                        self._seen.append(name)
            self._halt.wait(0.015)

    def seen(self):
        with self._lock:
            return list(self._seen)

    def latest(self):
        with self._lock:
            return self._seen[-1] if self._seen else None

    def stop(self):
        self._halt.set()
        self.join(5)


QT_WARNING = re.compile(r"^(qt\.|Q[A-Za-z]+(::|:)|This application failed|Reinstalling)", re.M)


def check_terminal_text(name, data, help_text=False):
    """What reaches a terminal: no control character but the line end (and the help's
    layout), and none of Qt's own warnings."""
    allowed = {0x0A, 0x09} if help_text else {0x0A}
    text = data.decode("utf-8", errors="replace")
    bad = sorted({hex(ord(c)) for c in text
                  if (ord(c) < 0x20 or 0x7F <= ord(c) < 0xA0) and ord(c) not in allowed})
    if bad:
        raise Failure(f"control characters {bad} on {name}: {text!r}")
    match = QT_WARNING.search(text)
    if match:
        raise Failure(f"a Qt warning on {name}: {text!r}")


def check_caption_order(seen, expected):
    """Every caption seen must be one the run shows, in the order it shows them."""
    position = 0
    for caption in seen:
        try:
            position = expected.index(caption, position) + 1
        except ValueError:
            raise Failure(f"caption {caption!r} out of place; seen {seen}, expected an "
                          f"ordered selection of {expected}") from None


# ---------------------------------------------------------------------------------------
# What is served and installed.

def installer(ident, size):
    """A plugin: a shell script that notes its name and working folder, padded to `size`."""
    text = ("#!/bin/sh\n"
            f"# Test plugin {ident}: notes that it ran, and where.\n"
            f"printf '%s %s\\n' {ident} \"$PWD\" >> ../installed.log\n"
            # What its standard streams are: none of the program's own.
            f"echo {ident} $(readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2) >> ../streams.log\n"
            # The program's own event-loop setting is not passed on.
            f"[ -z \"${{QT_NO_GLIB+set}}\" ] || echo {ident} >> ../inherited.log\n"
            "exit 0\n").encode()
    body = bytearray(text)
    line = 0
    while len(body) < size:
        body += f"# {ident} {line:05d} {'-' * (line % 53)}\n".encode()
        line += 1
    return bytes(body[:size - 1]) + b"\n"


def updater(size):
    text = ("#!/bin/sh\n"
            "printf 'updater %s\\n' \"$PWD\" >> updater.log\n"
            "exit 0\n").encode()
    body = bytearray(text)
    while len(body) < size:
        body += b"# the new version would be unpacked here\n"
    return bytes(body[:size - 1]) + b"\n"


def gbk_lines(lines):
    return b"".join(line.encode("gbk") + CRLF for line in lines)


def settings(version, automatic, list_url):
    return CRLF.join([version.encode(), automatic.encode(), f"list={list_url}".encode()]) + CRLF


class Plugin:
    def __init__(self, name, file, size):
        self.name, self.file, self.size = name, file, size
        self.ident = file.split(".")[0]
        self.body = installer(self.ident, size) if size else None

    @property
    def downloaded(self):
        """Served with a length of at least five digits: the updater keeps it."""
        return self.body is not None and len(str(self.size)) >= 5


# The plugin list of the plugin rows, in list order.
PLUGINS = [
    Plugin("图片查看器", "viewer.run", 10000),   # the smallest size kept
    Plugin("文本编辑器", "editor.run", 12345),
    Plugin("小工具", "tiny.run", 9999),          # four-digit length: passed over
    Plugin("缺失插件", "missing.run", 0),         # not on the server
    Plugin("Hello 示例", "hello.run", 20000),
    Plugin("备份工具", "backup.run", 10500),
    Plugin("主题包", "theme.run", 11000),         # fifth kept: no check box for it
]


class Row:
    """One run of the program in a program folder of its own."""

    # Seconds to wait for the installers' marks, and then for any that should not run.
    marks_timeout, marks_grace = 10, 0.3

    def __init__(self, exe, workdir, shots, processes, display):
        self.exe = exe
        self.workdir = workdir
        self.shots = shots
        self.processes = processes
        self.display = display
        self.folder = os.path.join(workdir, "program")
        self.plugins = os.path.join(self.folder, "Pelmora")
        self.site = os.path.join(workdir, "site")
        os.makedirs(self.site)
        self.install(exe)
        self.program = None
        self.server_log = os.path.join(workdir, "server.log")

    def install(self, exe):
        """Lays out the program folder."""
        os.makedirs(self.folder)
        shutil.copy2(exe, os.path.join(self.folder, "orvelle"))

    # The site ---------------------------------------------------------------------------
    def serve_static(self):
        """python's own file server over the site folder; returns its base address."""
        log = open(self.server_log, "wb")
        server = self.processes.start(
            [sys.executable, "-u", "-m", "http.server", "--bind", "127.0.0.1",
             "--directory", self.site, "0"],
            stdout=subprocess.PIPE, stderr=log)
        ready, _, _ = select.select([server.stdout], [], [], 15)
        first = server.stdout.readline().decode() if ready else ""
        match = re.search(r" port (\d+) ", first)
        if not match:
            raise Failure(f"http.server named no port: {first!r}")
        return f"http://127.0.0.1:{match.group(1)}"

    def requested(self):
        with open(self.server_log, encoding="utf-8", errors="replace") as log:
            return re.findall(r'"GET (\S+) HTTP', log.read())

    def put(self, relative, data):
        path = os.path.join(self.site, relative)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)

    # The program ------------------------------------------------------------------------
    def write(self, relative, data):
        path = os.path.join(self.folder, relative)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)

    def read(self, relative):
        with open(os.path.join(self.folder, relative), "rb") as f:
            return f.read()

    def start(self, base, prefix=()):
        log = open(os.path.join(self.workdir, "program.log"), "wb")
        self.program = self.processes.start(
            [*prefix, os.path.join(self.folder, "orvelle"), "--server", base],
            cwd=self.workdir, env=self.display.env, stdout=log, stderr=log)
        return self.program

    def run_headless(self, *args, timeout=30, env=None):
        """Runs the program with no display at all (or the environment `env` adds); returns
        (status, stdout, stderr). Whatever it writes must be fit for a terminal."""
        full_env = {k: v for k, v in os.environ.items()
                    if k not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM")}
        full_env["XDG_CACHE_HOME"] = os.path.join(self.workdir, "cache")
        full_env.update(env or {})
        try:
            result = subprocess.run([os.path.join(self.folder, "orvelle"), *args], cwd=self.workdir,
                                    env=full_env, capture_output=True, timeout=timeout)
        except subprocess.TimeoutExpired:
            raise Failure(f"orvelle {' '.join(args)} did not end without a display") from None
        for name, data in (("standard output", result.stdout), ("standard error", result.stderr)):
            check_terminal_text(name, data, help_text=name == "standard output")
        return (result.returncode, result.stdout.decode("utf-8", errors="replace"),
                result.stderr.decode("utf-8", errors="replace"))

    def box_text(self, box):
        """What the last box says: a box's text cannot be read through X, so it is read from
        the log, which keeps it word for word (lines joined by " / ")."""
        wait_for("the last message in the log", lambda: "| message |" in self.log_text(),
                 program=self.program)
        line = [l for l in self.log_text().splitlines() if "| message |" in l][-1]
        return line.split("| message | ", 1)[1]

    def log_text(self):
        path = os.path.join(self.folder, "orvelle.log")
        if not os.path.exists(path):
            return ""
        with open(path, encoding="utf-8", errors="replace") as f:
            return f.read()

    def main_window(self):
        """Waits for the window; a connectivity box in front of it is answered."""
        def probe():
            sizes = {w: self.display.geometry(w) for w in self.display.visible()}
            for window, size in sizes.items():
                if size == MAIN_SIZE:
                    return window
            for box, size in sizes.items():
                if size is not None:
                    print("  (this machine counts as offline: answering the box before the window)")
                    self.display.press_return(box)
            return None
        return wait_for("the main window", probe, program=self.program)

    def message_box(self, main):
        return wait_for("a message box", lambda: next(
            (w for w in self.display.visible() if w != main), None), program=self.program)

    def exit_status(self, timeout=15):
        try:
            return self.program.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            raise Failure("the program did not end") from None

    def shot(self, name):
        self.display.screenshot(os.path.join(self.shots, name))

    def settle_for_paint(self):
        # Only for screenshots: lets the window paint what it has just been given.
        time.sleep(0.3)

    def marks(self):
        """{installer: folder it ran in} of every installer that ran."""
        log = os.path.join(self.folder, "installed.log")
        if not os.path.exists(log):
            return {}
        with open(log, encoding="utf-8") as f:
            lines = [line.split(" ", 1) for line in f.read().splitlines()]
        return {ident: where for ident, where in lines}

    def installed_marks(self, expected):
        """Waits for the marks of `expected` installers; returns all marks left."""
        if expected:
            try:
                wait_for("the installers' marks", lambda: set(expected) <= set(self.marks()),
                         timeout=self.marks_timeout)
            except Failure:
                pass  # the caller names what is missing
        # Installers run on their own; any that should not have run has had its moment too.
        time.sleep(self.marks_grace)
        return self.marks()

    def check_plugin_folder(self, expected_plugins):
        present = sorted(os.listdir(self.plugins)) if os.path.isdir(self.plugins) else []
        # The program's working folder: nothing may be left in it.
        if ".orvelle" in present:
            present.remove(".orvelle")
            left = os.listdir(os.path.join(self.plugins, ".orvelle"))
            if left:
                raise Failure(f"left in Pelmora/.orvelle: {left}")
        wanted = sorted(p.file for p in expected_plugins)
        if present != wanted:
            raise Failure(f"Pelmora holds {present}, expected {wanted}")
        for p in expected_plugins:
            if self.read(os.path.join("Pelmora", p.file)) != p.body:
                raise Failure(f"Pelmora/{p.file} differs from what the server sent")


# ---------------------------------------------------------------------------------------
# Rows.

def plugin_site(row, plugins=PLUGINS):
    base = row.serve_static()
    row.put("Pelmora/setup.ini", b"1.0.0" + CRLF)
    row.put("soft.ini", gbk_lines(f"{p.name}|{base}/p/{p.file}" for p in plugins))
    for p in plugins:
        if p.body is not None:
            row.put(f"p/{p.file}", p.body)
    return base


def run_plugin_row(row, flag, choose):
    """Downloads every plugin, installs the chosen ones; `choose` acts on the choice panel.

    One plugin of the list is too small and one is missing on the server: the run says so
    in its last box, its log and its exit code."""
    base = plugin_site(row)
    setup2 = settings("1.0.0", flag, f"{base}/soft.ini")
    row.write("setup2.ini", setup2)
    program = row.start(base)
    main = row.main_window()
    captions = CaptionLog(row.display, main)
    captions.start()
    try:
        installed_names = choose(row, main, captions, program)
        box = row.message_box(main)
        final_caption = captions.latest()
        text = row.box_text(box)
        row.display.press_return(box)
        status = row.exit_status()
    finally:
        captions.stop()

    if status != EXIT_PLUGIN_FAILED:
        raise Failure(f"the program ended with status {status}, expected {EXIT_PLUGIN_FAILED}")
    for expected in ("插件“小工具”被跳过", "插件“缺失插件”未能下载：服务器回答 HTTP 404",
                     "orvelle.log"):
        if expected not in text:
            raise Failure(f"the last box does not say {expected!r}: {text!r}")
    if INSTALLED in text:
        raise Failure(f"a run with failures reported {INSTALLED}: {text!r}")
    log = row.log_text()
    if not re.search(r"\| plugin \| failed \| 缺失插件 \| \S+/p/missing.run \| HTTP 404", log):
        raise Failure(f"no log line for the missing plugin:\n{log}")
    kept = [p for p in PLUGINS if p.downloaded]
    row.check_plugin_folder(kept)
    if row.read("setup2.ini") != setup2:
        raise Failure(f"setup2.ini changed: {row.read('setup2.ini')!r}")
    if os.path.exists(os.path.join(row.folder, "setup.ini")):
        raise Failure("the manifest was left in the program folder")

    chosen = [p for p in kept if p.name in installed_names]
    marks = row.installed_marks([p.ident for p in chosen])
    if set(marks) != {p.ident for p in chosen}:
        raise Failure(f"installers that ran: {sorted(marks)}, "
                      f"expected {sorted(p.ident for p in chosen)}")
    for ident, where in marks.items():
        if os.path.realpath(where) != os.path.realpath(row.plugins):
            raise Failure(f"installer {ident} ran in {where}, not in Pelmora")
    if os.path.exists(os.path.join(row.folder, "inherited.log")):
        raise Failure("an installer inherited QT_NO_GLIB from the program")

    # Each plugin is named while it is asked for, also one that is then passed over or
    # fails: the captions seen are those of some of them, in list order.
    expected_captions = (["Orvelle"]
                         + [CAPTION_DOWNLOADING + p.name for p in PLUGINS]
                         + [CAPTION_DOWNLOADS_DONE, CAPTION_INSTALLING]
                         + [CAPTION_INSTALLING + p.name for p in chosen])
    check_caption_order(captions.seen(), expected_captions)
    if final_caption != expected_captions[-1]:
        raise Failure(f"caption under the completion box: {final_caption!r}, "
                      f"expected {expected_captions[-1]!r}")
    print(f"  captions seen: {captions.seen()}")


def row_manual(row):
    def choose(row, main, captions, program):
        row.settle_for_paint()
        row.shot("manual-1-start.png")
        row.display.click(main, *START_BUTTON)
        wait_for("the choice panel", lambda: captions.latest() == CAPTION_DOWNLOADS_DONE,
                 program=program)
        row.settle_for_paint()
        row.shot("manual-2-choices.png")
        # Boxes start grayed (chosen). The second is clicked twice: checked, then clear;
        # the third once: checked, still chosen. The first and fourth stay grayed.
        x, y = FIRST_CHECK_BOX
        for box, clicks in ((1, 2), (2, 1)):
            for click in range(clicks):
                # Each click a little further right: two clicks, never one double click.
                row.display.click(main, x + 20 * click, y + box * CHECK_BOX_PITCH)
        row.settle_for_paint()
        row.shot("manual-3-ticked.png")
        # Nothing is installed before Next.
        if os.path.exists(os.path.join(row.folder, "installed.log")):
            raise Failure("an installer ran before Next was clicked")
        row.display.click(main, *NEXT_BUTTON)
        row.message_box(main)
        row.settle_for_paint()
        row.shot("manual-4-done.png")
        return {"图片查看器", "Hello 示例", "备份工具"}

    # "Yes" is not "yes": the choice is the user's.
    run_plugin_row(row, "Yes", choose)


def row_automatic(row):
    # An older copy of a plugin is replaced by the one on the server.
    row.write("Pelmora/editor.run", b"#!/bin/sh\n# old editor\n")

    def choose(row, main, captions, program):
        row.display.click(main, *START_BUTTON)
        # Every kept plugin is installed, also beyond the four the panel can show.
        return {p.name for p in PLUGINS if p.downloaded}

    run_plugin_row(row, "install=yes", choose)


def row_selfupdate(row):
    base = row.serve_static()
    row.put("Pelmora/setup.ini", b"2.0.0" + CRLF)
    new_updater = updater(15000)
    row.put("Pelmora/update.exe", new_updater)
    row.put("soft.ini", gbk_lines([f"图片查看器|{base}/p/viewer.run"]))
    list_url = f"{base}/soft.ini"
    row.write("setup2.ini", settings("1.0.0", "no", list_url))

    row.start(base)
    main = row.main_window()
    row.display.click(main, *START_BUTTON)
    status = row.exit_status()
    if status != 0:
        raise Failure(f"the program ended with status {status}")
    if row.read("update.exe") != new_updater:
        raise Failure("update.exe differs from what the server sent")
    if row.read("setup2.ini") != settings("2.0.0", "no", list_url):
        raise Failure(f"setup2.ini after the update: {row.read('setup2.ini')!r}")
    log = os.path.join(row.folder, "updater.log")
    wait_for("the updater's mark", lambda: os.path.exists(log) and os.path.getsize(log) > 0,
             timeout=10)
    with open(log, encoding="utf-8") as f:
        where = f.read().split(" ", 1)[1].strip()
    if os.path.realpath(where) != os.path.realpath(row.folder):
        raise Failure(f"the updater ran in {where}, not in the program folder")
    requests = row.requested()
    if requests != ["/Pelmora/setup.ini", "/Pelmora/update.exe"]:
        raise Failure(f"requests made: {requests}")
    if os.path.isdir(row.plugins) and os.listdir(row.plugins):
        raise Failure(f"plugins fetched during a self-update: {os.listdir(row.plugins)}")


def row_offline(row):
    probe = subprocess.run(["unshare", "-n", "true"], capture_output=True)
    if probe.returncode != 0:
        raise Skip("no network namespace can be made here (unshare -n needs privileges)")
    row.write("setup2.ini", settings("1.0.0", "no", "http://127.0.0.1:9/soft.ini"))
    program = row.start("http://127.0.0.1:9", prefix=("unshare", "-n"))

    def box_alone():
        windows = row.display.visible()
        if any(row.display.geometry(w) == MAIN_SIZE for w in windows):
            raise Failure("the main window was shown before the offline message")
        return windows[0] if windows else None

    box = wait_for("the offline message", box_alone, program=program)
    row.settle_for_paint()
    # Still alone after painting: the window waits for the answer.
    if row.display.main_windows():
        raise Failure("the main window was shown while the offline message was open")
    row.shot("offline-1-message.png")
    row.display.press_return(box)
    wait_for("the main window after the offline message", row.display.main_windows,
             program=program)
    if box in row.display.visible():
        raise Failure("the offline message stayed open")


class TricklingServer(http.server.ThreadingHTTPServer):
    """Serves a few files; the large one only half, until released."""

    daemon_threads = True

    def __init__(self, files, slow_path):
        self.files = files
        self.slow_path = slow_path
        self.half_sent = threading.Event()
        self.release = threading.Event()
        super().__init__(("127.0.0.1", 0), TricklingHandler)


class TricklingHandler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"

    def do_GET(self):
        body = self.server.files.get(self.path)
        if body is None:
            self.send_error(404)
            return
        self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.path != self.server.slow_path:
            self.wfile.write(body)
            return
        half = len(body) // 2
        for at in range(0, half, 4096):
            self.wfile.write(body[at:min(at + 4096, half)])
            self.wfile.flush()
            time.sleep(0.01)
        self.server.half_sent.set()
        self.server.release.wait(30)
        self.wfile.write(body[half:])

    def log_message(self, *args):
        pass


def row_slow(row):
    big = Plugin("大型插件", "large.run", 400000)
    files = {"/Pelmora/setup.ini": b"1.0.0" + CRLF, "/p/large.run": big.body}
    server = TricklingServer(files, "/p/large.run")
    base = f"http://127.0.0.1:{server.server_address[1]}"
    files["/soft.ini"] = gbk_lines([f"{big.name}|{base}/p/large.run"])
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    try:
        setup2 = settings("1.0.0", "yes", f"{base}/soft.ini")
        row.write("setup2.ini", setup2)
        program = row.start(base)
        main = row.main_window()
        row.display.click(main, *START_BUTTON)
        wait_for("half of the large plugin to be sent", server.half_sent.is_set,
                 program=program)
        wait_for("the download caption",
                 lambda: row.display.window_name(main) == CAPTION_DOWNLOADING + big.name,
                 program=program)
        row.settle_for_paint()
        row.shot("slow-1-downloading.png")
        # Half arrived: only the staged file exists, in the working folder, never a partial
        # plugin under its name.
        if big.file in os.listdir(row.plugins):
            raise Failure("the plugin took its name before it had arrived whole")
        staged = os.listdir(os.path.join(row.plugins, ".orvelle"))
        if not any(name.startswith(big.file) for name in staged):
            raise Failure(f"nothing is being written in Pelmora/.orvelle: {staged}")
        server.release.set()
        box = row.message_box(main)
        text = row.box_text(box)
        row.display.press_return(box)
        status = row.exit_status()
        if INSTALLED not in text:
            raise Failure(f"the last box after a good run says {text!r}")
        if status != 0:
            raise Failure(f"the program ended with status {status}")
        row.check_plugin_folder([big])
        marks = row.installed_marks([big.ident])
        if set(marks) != {big.ident}:
            raise Failure(f"installers that ran: {sorted(marks)}")
    finally:
        server.release.set()
        server.shutdown()
        server.server_close()


def good_site(row, plugins, extra=()):
    """A site with the same version and the given plugins, each served whole."""
    base = row.serve_static()
    row.put("Pelmora/setup.ini", b"1.0.0" + CRLF)
    row.put("soft.ini", gbk_lines([f"{p.name}|{base}/p/{p.file}" for p in plugins]
                                  + [f"{name}|{base}/p/{file}" for name, file in extra]))
    for p in plugins:
        row.put(f"p/{p.file}", p.body)
    row.write("setup2.ini", settings("1.0.0", "yes", f"{base}/soft.ini"))
    return base


def last_box(row, base):
    """Starts the program, presses Start and reads the last box; returns (text, status)."""
    row.start(base)
    main = row.main_window()
    row.display.click(main, *START_BUTTON)
    box = row.message_box(main)
    row.settle_for_paint()
    text = row.box_text(box)
    row.display.press_return(box)
    status = row.exit_status()
    # Nothing on standard error in a run with a window, failed transfers included.
    with open(os.path.join(row.workdir, "program.log"), encoding="utf-8", errors="replace") as f:
        output = f.read().strip()
    if output:
        raise Failure(f"the program wrote to standard error: {output!r}")
    return text, status


GOOD = [Plugin("图片查看器", "viewer.run", 10000), Plugin("文本编辑器", "editor.run", 12345)]


def row_allwell(row):
    text, status = last_box(row, good_site(row, GOOD))
    if INSTALLED not in text or "未" in text:
        raise Failure(f"a run where all went well says {text!r}")
    if status != 0:
        raise Failure(f"the program ended with status {status}")
    marks = row.installed_marks([p.ident for p in GOOD])
    if set(marks) != {p.ident for p in GOOD}:
        raise Failure(f"installers that ran: {sorted(marks)}")


def row_failing(row):
    text, status = last_box(row, good_site(row, GOOD, extra=[("坏插件", "broken.run")]))
    row.shot("failing-box.png")
    if INSTALLED in text or "插件“坏插件”未能下载：服务器回答 HTTP 404" not in text:
        raise Failure(f"the box after a 404 says {text!r}")
    if status != EXIT_PLUGIN_FAILED:
        raise Failure(f"the program ended with status {status}")
    marks = row.installed_marks([p.ident for p in GOOD])
    if set(marks) != {p.ident for p in GOOD}:
        raise Failure(f"the good plugins were not all installed: {sorted(marks)}")
    if "| plugin | failed | 坏插件 |" not in row.log_text():
        raise Failure("no log line for the failed plugin")


def row_unreachable(row):
    row.write("setup2.ini", settings("1.0.0", "yes", "http://127.0.0.1:9/soft.ini"))
    text, status = last_box(row, "http://127.0.0.1:9")
    row.shot("unreachable-box.png")
    if INSTALLED in text or "127.0.0.1:9" not in text or "拒绝连接" not in text:
        raise Failure(f"the box for an unreachable server says {text!r}")
    if status != EXIT_UPDATE_FAILED:
        raise Failure(f"the program ended with status {status}")


def row_unstartable(row):
    broken = Plugin("坏安装程序", "broken.run", 12000)
    broken.body = b"#!/nonexistent/interpreter\n" + b"#" * 11972 + b"\n"
    text, status = last_box(row, good_site(row, [GOOD[0], broken]))
    if "插件“坏安装程序”的安装程序未能启动" not in text:
        raise Failure(f"the box for an installer that cannot start says {text!r}")
    if status != EXIT_INSTALLER_FAILED:
        raise Failure(f"the program ended with status {status}")
    marks = row.installed_marks([GOOD[0].ident])
    if set(marks) != {GOOD[0].ident}:
        raise Failure(f"installers that ran: {sorted(marks)}")


def row_unattended(row):
    base = good_site(row, GOOD)
    row.write("setup2.ini", settings("1.0.0", "no", f"{base}/soft.ini"))
    status, _, err = row.run_headless("--unattended", "--server", base)
    if status != 0:
        raise Failure(f"an unattended good run ended with status {status}:\n{err}")
    if INSTALLED not in err or "| plugin | done | 图片查看器 |" not in err:
        raise Failure(f"standard error of an unattended run:\n{err}")
    if err.count(INSTALLED) != 1:
        raise Failure(f"the last message is not said exactly once:\n{err}")
    # Installed as the automatic setting would, though the settings ask for a choice.
    marks = row.installed_marks([p.ident for p in GOOD])
    if set(marks) != {p.ident for p in GOOD}:
        raise Failure(f"installers that ran: {sorted(marks)}")
    check_installer_streams(row, GOOD)


def check_installer_streams(row, plugins):
    """Each installer started with none of the program's standard streams."""
    with open(os.path.join(row.folder, "streams.log"), encoding="utf-8") as f:
        streams = dict(line.split(" ", 1) for line in f.read().splitlines())
    for p in plugins:
        if streams.get(p.ident, "").split() != ["/dev/null"] * 3:
            raise Failure(f"installer {p.ident} had the streams {streams.get(p.ident)!r}")


def row_unattended_failing(row):
    row.write("setup2.ini", settings("1.0.0", "no", "http://127.0.0.1:9/soft.ini"))
    status, _, err = row.run_headless("--unattended", "--server", "http://127.0.0.1:9")
    if status != EXIT_UPDATE_FAILED:
        raise Failure(f"an unattended run against a closed port ended with {status}:\n{err}")
    if "拒绝连接" not in err or INSTALLED in err:
        raise Failure(f"standard error of a failed unattended run:\n{err}")
    if "| manifest | failed |" not in row.log_text():
        raise Failure("no log line for the failed manifest")


def row_second_instance(row):
    base = good_site(row, GOOD)
    row.start(base)
    row.main_window()
    before = sorted(os.listdir(row.folder))
    report = os.path.join(row.workdir, "second-instance.json")
    status, _, err = row.run_headless("--unattended", "--server", base, "--report", report)
    if status != 7 or "已在此文件夹中运行" not in err:
        raise Failure(f"a second instance on the folder ended with {status}: {err!r}")
    # A deployment tool reads the refusal from the report it asked for.
    with open(report, encoding="utf-8") as f:
        data = json.load(f)
    if data["exitCode"] != 7 or data["succeeded"] or "已在此文件夹中运行" not in data["message"]:
        raise Failure(f"the second instance's report: {data}")
    if sorted(os.listdir(row.folder)) != before or os.path.exists(row.plugins):
        raise Failure(f"the second instance changed the folder: {sorted(os.listdir(row.folder))}")
    # The first one runs on as if nothing happened.
    main = row.main_window()
    row.display.click(main, *START_BUTTON)
    box = row.message_box(main)
    text = row.box_text(box)
    row.display.press_return(box)
    if row.exit_status() != 0 or INSTALLED not in text:
        raise Failure(f"the first instance after the second one tried: {text!r}")


def row_wrong_server_box(row):
    # Started from a desktop shortcut nobody reads a terminal: a wrong --server shows a box.
    row.start("ftp://example")
    box = wait_for("a box about --server", lambda: next(iter(row.display.visible()), None),
                   program=row.program)
    row.settle_for_paint()
    row.shot("wrong-server-box.png")
    row.display.press_return(box)
    status = row.exit_status()
    if status != 2:
        raise Failure(f"a wrong --server in a window ended with status {status}")


def row_terminal(row):
    status, out, err = row.run_headless("--help", timeout=10)
    if status != 0 or "--unattended" not in out or "Exit codes" not in out:
        raise Failure(f"--help without a display: status {status}\n{out}{err}")
    status, out_all, err = row.run_headless("--help-all", timeout=10)
    if status != 0 or out_all != out:
        raise Failure(f"--help-all without a display: status {status}\n{out_all}{err}")
    # A plain start, where no window can be shown: a sentence, never an abort.
    status, out, err = row.run_headless(timeout=10)
    if status != 2 or "--unattended" not in err or out:
        raise Failure(f"a plain start without a display: status {status}, {out!r}, {err!r}")
    if os.path.exists(os.path.join(row.folder, "orvelle.log")):
        raise Failure("a start that could not show its window began a log")
    status, out, _ = row.run_headless("--version", timeout=10)
    if status != 0 or not out.startswith("Orvelle "):
        raise Failure(f"--version without a display: status {status}, {out!r}")
    status, _, err = row.run_headless("--no-such-option", timeout=10)
    if status != 2 or "no-such-option" not in err:
        raise Failure(f"a wrong option without a display: status {status}, {err!r}")
    status, _, err = row.run_headless("--server", "ftp://x", timeout=10)
    if status != 2 or "--server" not in err:
        raise Failure(f"a wrong --server without a display: status {status}, {err!r}")
    # Escapes typed or pasted into a command line come back harmless (run_headless checks).
    status, _, err = row.run_headless("--server", "http://\x1b[2J\x1b]0;T\x07", timeout=10)
    if status != 2 or "--server" not in err:
        raise Failure(f"--server with escapes: status {status}, {err!r}")


def row_dead_display(row):
    # DISPLAY names a display that is not there: an unattended run goes on without it, a
    # window says it cannot be shown. Qt's complaint about the display goes to the log.
    dead = {"DISPLAY": ":" + str(free_display_number())}
    base = good_site(row, GOOD)
    status, _, err = row.run_headless("--unattended", "--server", base, env=dead)
    if status != 0 or err.count(INSTALLED) != 1:
        raise Failure(f"an unattended run with a dead DISPLAY ended with {status}:\n{err}")
    if "| qt | warning | qt.qpa.xcb |" not in row.log_text():
        raise Failure(f"Qt's words about the display are not in the log:\n{row.log_text()}")
    marks = row.installed_marks([p.ident for p in GOOD])
    if set(marks) != {p.ident for p in GOOD}:
        raise Failure(f"installers that ran with a dead DISPLAY: {sorted(marks)}")
    status, out, err = row.run_headless("--server", base, env=dead, timeout=10)
    if status != 2 or "--unattended" not in err:
        raise Failure(f"a window for a dead DISPLAY: status {status}, {out!r}, {err!r}")


def free_display_number():
    """A display number nothing listens on."""
    for number in range(4000, 4100):
        if not os.path.exists(f"/tmp/.X11-unix/X{number}") and \
                not os.path.exists(f"/tmp/.X{number}-lock"):
            return number
    raise Skip("no free display number")


class SiteServer(http.server.ThreadingHTTPServer):
    """Serves `files` by path, naming the ETag `etags` holds for it; a path in `reasons`
    answers 404 with that reason phrase. With `credentials` it is a forward proxy that asks
    for them (407) and then serves the files itself, whatever host the request names. Every
    request is noted in `seen` as (method, path, user agent)."""

    daemon_threads = True

    def __init__(self, files, reasons=None, credentials=None):
        self.files = files
        self.reasons = reasons or {}
        self.credentials = credentials
        self.on_request = None
        self.etags = {}
        self.seen = []
        self.lock = threading.Lock()
        super().__init__(("127.0.0.1", 0), SiteHandler)

    @property
    def base(self):
        return f"http://127.0.0.1:{self.server_address[1]}"

    def start(self):
        threading.Thread(target=self.serve_forever, daemon=True).start()
        return self

    def close(self):
        self.shutdown()
        self.server_close()

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.close()


class SiteHandler(http.server.BaseHTTPRequestHandler):
    def answer(self, with_body):
        server = self.server
        with server.lock:
            server.seen.append((self.command, self.path, self.headers.get("User-Agent")))
        if server.credentials is not None:
            expected = "Basic " + base64.b64encode(server.credentials.encode()).decode()
            if self.headers.get("Proxy-Authorization") != expected:
                self.send_response(407)
                self.send_header("Proxy-Authenticate", 'Basic realm="deploy"')
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
        if server.on_request:
            server.on_request(self)
        path = urllib.parse.urlsplit(self.path).path
        if path in server.reasons:
            self.send_response(404, server.reasons[path])
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        body = server.files.get(path)
        if body is None:
            self.send_error(404)
            return
        self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        if path in server.etags:
            self.send_header("ETag", server.etags[path])
        self.end_headers()
        if with_body:
            self.wfile.write(body)

    def do_GET(self):
        self.answer(True)

    def do_HEAD(self):
        self.answer(False)

    def log_message(self, *args):
        pass


def row_hostile_text(row):
    # What a server says reaches a terminal and the log as one harmless, bounded line: its
    # escapes cannot clear the screen or set a title, and one long reason phrase cannot push
    # the run's earlier lines or the previous log out.
    escapes = "Not Found \x1b[31mRED\x1b]0;TITLE\x07\x1b[2J"
    files = {"/Pelmora/setup.ini": b"1.0.0" + CRLF, "/p/viewer.run": GOOD[0].body}
    reasons = {"/p/escapes.run": escapes, "/p/long.run": "R" * 60000}
    with SiteServer(files, reasons) as server:
        base = server.base
        files["/soft.ini"] = gbk_lines([f"{GOOD[0].name}|{base}/p/viewer.run",
                                        f"转义\x1b[2J插件|{base}/p/escapes.run",
                                        f"长插件|{base}/p/long.run"])
        row.write("setup2.ini", settings("1.0.0", "no", f"{base}/soft.ini"))
        row.write("orvelle.log", b"the run before\n")
        row.write("orvelle.log.1", b"the run before that\n")
        status, _, err = row.run_headless("--unattended", "--server", base)
    if status != EXIT_PLUGIN_FAILED or "RED" not in err or err.count("详情见日志") != 1:
        raise Failure(f"an unattended run with hostile reasons ended with {status}:\n{err}")
    log = row.log_text()
    if not log.startswith("the run before\n") or \
            row.read("orvelle.log.1") != b"the run before that\n":
        raise Failure(f"the earlier log lines are gone:\n{log[:2000]}")
    if "\x1b" in log or "\x07" in log:
        raise Failure("control characters in the log")
    if max(len(line.encode()) for line in log.splitlines()) > 4096 or "已截断" not in log:
        raise Failure(f"a long reason phrase was not cut:\n{log[:3000]}")


def row_proxy_password(row):
    # The proxy's password given with --proxy: the run uses it, and nobody reading the
    # process list sees it.
    password = "s3cr3t-pass"
    files = {"/Pelmora/setup.ini": b"1.0.0" + CRLF, "/p/viewer.run": GOOD[0].body,
             "/soft.ini": gbk_lines([f"{GOOD[0].name}|http://updates.test/p/viewer.run"])}
    seen = []
    started = threading.Event()
    program = {}

    def on_request(handler):
        started.wait(10)
        with open(f"/proc/{program['pid']}/cmdline", "rb") as f:
            seen.append(f.read())

    row.write("setup2.ini", settings("1.0.0", "no", "http://updates.test/soft.ini"))
    with SiteServer(files, credentials=f"deploy:{password}") as proxy:
        proxy.on_request = on_request
        env = {k: v for k, v in os.environ.items()
               if k not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "ORVELLE_PROXY")}
        proc = row.processes.start(
            [os.path.join(row.folder, "orvelle"), "--unattended", "--server", "http://updates.test",
             "--proxy", f"http://deploy:{password}@127.0.0.1:{proxy.server_address[1]}"],
            cwd=row.workdir, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        program["pid"] = proc.pid
        started.set()
        try:
            out, err = proc.communicate(timeout=30)
        except subprocess.TimeoutExpired:
            raise Failure("the run behind the proxy did not end") from None
    check_terminal_text("standard error", err)
    err = err.decode("utf-8", errors="replace")
    if proc.returncode != 0 or err.count(INSTALLED) != 1:
        raise Failure(f"the run behind the proxy ended with {proc.returncode}:\n{err}")
    if not seen:
        raise Failure("the proxy was never asked with the right password")
    for cmdline in seen:
        if password.encode() in cmdline or b"deploy:***@127.0.0.1" not in cmdline:
            raise Failure(f"the command line others read: {cmdline!r}")
    if password in row.log_text() or password in err:
        raise Failure("the password reached the log or standard error")


def row_log_not_a_file(row):
    # orvelle.log that is a pipe would hold start-up for ever; one that is a link would have
    # the run's lines written into someone else's file. Either way the log goes to the
    # user's cache folder and says why.
    base = good_site(row, GOOD)
    victim = os.path.join(row.workdir, "victim.txt")
    with open(victim, "wb") as f:
        f.write(b"not the program's\n")
    log = os.path.join(row.folder, "orvelle.log")
    cached = os.path.join(row.workdir, "cache", "Orvelle", "orvelle.log")
    for make in (lambda: os.mkfifo(log), lambda: os.symlink(victim, log)):
        make()
        status, _, err = row.run_headless("--unattended", "--server", base)
        if status != 0 or cached not in err:
            raise Failure(f"a run with orvelle.log not a file ended with {status}:\n{err}")
        with open(cached, encoding="utf-8") as f:
            if "不是普通文件" not in f.read():
                raise Failure("the log in the cache folder does not say why it is there")
        # Each case's run must say so itself, not find the words the one before left.
        os.remove(cached)
        os.remove(log)
    with open(victim, "rb") as f:
        if f.read() != b"not the program's\n":
            raise Failure("the run wrote into the file the link led to")


ROWS = {
    "manual": row_manual,
    "automatic": row_automatic,
    "selfupdate": row_selfupdate,
    "offline": row_offline,
    "slow": row_slow,
    "allwell": row_allwell,
    "failing": row_failing,
    "unreachable": row_unreachable,
    "unstartable": row_unstartable,
    "unattended": row_unattended,
    "unattended_failing": row_unattended_failing,
    "second_instance": row_second_instance,
    "wrong_server_box": row_wrong_server_box,
    "terminal": row_terminal,
    "dead_display": row_dead_display,
    "hostile_text": row_hostile_text,
    "proxy_password": row_proxy_password,
    "log_not_a_file": row_log_not_a_file,
}


def show_logs(workdir):
    """Prints what a failed row's program and display wrote."""
    for what, log in (("program output", "program.log"), ("its log", "program/orvelle.log"),
                      ("the display's output", "xvfb.log")):
        path = os.path.join(workdir, log)
        if os.path.exists(path):
            with open(path, encoding="utf-8", errors="replace") as f:
                print(f"  {what}:\n    " + f.read().strip().replace("\n", "\n    "))


def main(argv):
    if len(argv) < 2 or not os.path.isfile(argv[1]):
        print(__doc__, file=sys.stderr)
        return 2
    exe = os.path.abspath(argv[1])
    names = argv[2:] or list(ROWS)
    unknown = [n for n in names if n not in ROWS]
    if unknown:
        print(f"unknown rows: {unknown}; known: {list(ROWS)}", file=sys.stderr)
        return 2
    missing = [tool for tool in ("Xvfb", "xdotool", "xdpyinfo") if not shutil.which(tool)]
    if missing:
        print(f"SKIP: {', '.join(missing)} missing (scripts/setup installs them)")
        return SKIPPED

    shots = os.environ.get("ORVELLE_E2E_SHOTS")
    keep_shots = bool(shots)
    if keep_shots:
        os.makedirs(shots, exist_ok=True)
    else:
        shots = tempfile.mkdtemp(prefix="orvelle-e2e-shots-")

    # A test runner's termination ends this script through its cleanup.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))

    failed, skipped = [], []
    for name in names:
        began = time.monotonic()
        workdir = tempfile.mkdtemp(prefix=f"orvelle-e2e-{name}-")
        processes = Processes()
        try:
            display = Display(processes, workdir)
            ROWS[name](Row(exe, workdir, shots, processes, display))
            # Whatever a windowed run wrote to its terminal: fit for one, none of Qt's own.
            output = os.path.join(workdir, "program.log")
            if os.path.exists(output):
                processes.end_all()
                with open(output, "rb") as f:
                    check_terminal_text("the windowed run's terminal", f.read())
            print(f"PASS {name} ({time.monotonic() - began:.1f} s)")
        except Skip as why:
            skipped.append(name)
            print(f"SKIP {name}: {why}")
        except Failure as why:
            failed.append(name)
            print(f"FAIL {name}: {why}")
            show_logs(workdir)
        finally:
            processes.end_all()
            shutil.rmtree(workdir, ignore_errors=True)
        sys.stdout.flush()

    if failed:
        print(f"screenshots kept in {shots}")
        return 1
    if not keep_shots:
        shutil.rmtree(shots, ignore_errors=True)
    return SKIPPED if skipped and len(skipped) == len(names) else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
