#!/usr/bin/env python3
"""Runs the Windows build of the program under Wine the way a user does, and checks what it
leaves behind.

    run_under_wine.py DIST-FOLDER MARK.EXE [ROW ...]

DIST-FOLDER is what `make windist` lays out (orvelle.exe with its DLLs); each row copies it
into a program folder of its own, serves an update site over HTTP on 127.0.0.1, and runs
the program with Wine (WINEPREFIX from the environment) on its own X display (Xvfb),
pressing the window with real pointer clicks (xdotool). MARK.EXE is a tiny Windows program
that notes that it ran and its working folder; the plugins and the updater are copies of it.

Rows: console, unattended, selfupdate, second_instance, window, offline, https (all by
default).
WINTEST_SHOTS=DIR saves a picture of each stage of the window row as DIR/windows-*.png.
Exit status: 0 passed, 1 failed.
"""

import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
from urllib.parse import quote

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
import run_as_user as e2e  # noqa: E402  (the X display, processes, the site and its files)

from run_as_user import CRLF, INSTALLED, Failure, Skip, gbk_lines, settings, wait_for  # noqa: E402

WINE = os.environ.get("WINE", "wine")
EXIT_PLUGIN_FAILED, EXIT_ALREADY_RUNNING = 5, 7


def windows_path(path):
    """How a Windows program under Wine names a file of this machine (drive Z: is /)."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def same_windows_path(a, b):
    return a.rstrip("\\").lower() == b.rstrip("\\").lower()


class Plugin:
    """A plugin as the list names it; its installer is MARK.EXE, or a batch file."""

    def __init__(self, name, file, body):
        self.name, self.file, self.body = name, file, body


def batch_installer(size):
    """A .bat plugin that leaves the same mark as MARK.EXE, padded past the kept size."""
    text = b"@echo off\r\necho %CD%>\"%ORVELLE_TEST_MARKS%\\setup.bat.mark\"\r\n"
    pad = b"rem the plugin's files would be unpacked here\r\n"
    return text + pad * ((size - len(text)) // len(pad) + 1)


class WineRow(e2e.Row):
    """One run of orvelle.exe in a program folder of its own."""

    marks_timeout, marks_grace = 20, 0.5

    def __init__(self, dist, marker, workdir, shots, processes, display):
        super().__init__(dist, workdir, shots, processes, display)
        self.exe = os.path.join(dist, "orvelle.exe")
        with open(marker, "rb") as f:
            self.marker = f.read()
        self.marks_path = os.path.join(workdir, "marks")
        os.makedirs(self.marks_path)
        self.env = {k: v for k, v in display.env.items() if k != "QT_QPA_PLATFORM"}
        self.env.update(ORVELLE_TEST_MARKS=windows_path(self.marks_path), WINEDEBUG="-all")

    def install(self, dist):
        shutil.copytree(dist, self.folder)

    def installer(self, tag):
        """MARK.EXE with a few bytes of its own after it, so no two plugins are equal."""
        return self.marker + f"\0{tag}\0".encode() * 64

    def command(self, *args):
        return [WINE, os.path.join(self.folder, "orvelle.exe"), *args]

    def start(self, base, prefix=(), env=None):
        log = open(os.path.join(self.workdir, "program.log"), "wb")
        self.program = self.processes.start([*prefix, *self.command("--server", base)],
                                            cwd=self.workdir, env=env or self.env,
                                            stdout=log, stderr=log)
        return self.program

    def run_console(self, *args, timeout=60):
        """Runs the program with its output on pipes; returns (status, stdout, stderr)."""
        try:
            result = subprocess.run(self.command(*args), cwd=self.workdir, env=self.env,
                                    capture_output=True, timeout=timeout)
        except subprocess.TimeoutExpired:
            raise Failure(f"orvelle.exe {' '.join(args)} did not end") from None
        return (result.returncode, result.stdout.decode("utf-8", errors="replace"),
                result.stderr.decode("utf-8", errors="replace"))

    def marks(self):
        """{program name: folder it was started in} of every stand-in that ran."""
        marks = {}
        for name in os.listdir(self.marks_path):
            with open(os.path.join(self.marks_path, name), encoding="utf-8", errors="replace") as f:
                marks[name[:-len(".mark")]] = f.read().strip()
        return marks

    def click_ok(self, box):
        """Presses a message box's button. Without a window manager Wine gives no window the
        keyboard, so the button is clicked: the box's only button, at its lower right."""
        size = self.display.geometry(box)
        if not size:
            raise Failure("the message box has no geometry")
        self.display.click(box, size[0] - 48, size[1] - 22)

    def shot(self, name):
        """A picture of every window on the display, cropped to them (the rest is black)."""
        if not self.shots:
            return
        boxes = []
        for window in self.display.visible("."):
            out = subprocess.run(["xdotool", "getwindowgeometry", "--shell", str(window)],
                                 env=self.display.env, capture_output=True, text=True).stdout
            values = dict(line.split("=", 1) for line in out.splitlines() if "=" in line)
            try:
                x, y, w, h = (int(values[k]) for k in ("X", "Y", "WIDTH", "HEIGHT"))
            except (KeyError, ValueError):
                continue
            boxes.append((x, y, x + w, y + h))
        if not boxes:
            raise Failure(f"no window to take {name} of")
        left, top = min(b[0] for b in boxes), min(b[1] for b in boxes)
        right, bottom = max(b[2] for b in boxes), max(b[3] for b in boxes)
        path = os.path.join(self.shots, name)
        subprocess.run(["import", "-window", "root", "-crop",
                        f"{right - left}x{bottom - top}+{left}+{top}", "+repage", path],
                       env=self.display.env, check=True, capture_output=True, timeout=30)
        print(f"  screenshot {path}")


def working_files(folder):
    """What the program's working folder in `folder` still holds."""
    work = os.path.join(folder, ".orvelle")
    return sorted(os.listdir(work)) if os.path.isdir(work) else []


def check_installed(row, plugins):
    names = [p.file for p in plugins]
    marks = row.installed_marks(names)
    if sorted(marks) != sorted(names):
        raise Failure(f"installers that ran: {sorted(marks)}, expected {sorted(names)}")
    for name, folder in marks.items():
        if not same_windows_path(folder, windows_path(row.plugins)):
            raise Failure(f"installer {name} ran in {folder}, not in Pelmora")


def plugins_of(row):
    return [
        Plugin("图片查看器", "viewer.exe", row.installer("viewer")),
        # A Chinese display name and a Chinese file name, code page 936 in the list.
        Plugin("中文插件", "中文安装.exe", row.installer("chinese")),
        Plugin("批处理插件", "setup.bat", batch_installer(12000)),
        Plugin("文本编辑器", "editor.exe", row.installer("editor")),
    ]


def row_unattended(row):
    plugins = plugins_of(row)
    base = e2e.plugin_site(row, plugins)
    # The settings ask for a choice; an unattended run installs everything all the same.
    row.write("setup2.ini", settings("1.0.0", "no", f"{base}/soft.ini"))
    status, _, err = row.run_console("--unattended", "--server", base)
    if status != 0:
        raise Failure(f"an unattended good run ended with status {status}:\n{err}")
    # Standard error is UTF-8 throughout: the log's lines and the last message alike.
    for expected in (INSTALLED, "| plugin | done | 中文插件 |", "| plugin | done | 批处理插件 |"):
        if expected not in err:
            raise Failure(f"standard error lacks {expected!r}:\n{err}")
    row.check_plugin_folder(plugins)
    check_installed(row, plugins)
    log = row.log_text()
    for p in plugins:
        # Unattended runs wait for each installer and note how it ended.
        if f"| installer | done | {p.name} |" not in log:
            raise Failure(f"no install line for {p.name} in the log:\n{log}")
    if "| end | exit code 0" not in log:
        raise Failure(f"the log does not end with exit code 0:\n{log}")


def row_window(row):
    """Start, a download under way, the choice panel, the end box: pressed as a user does."""
    plugins = plugins_of(row)
    big = Plugin("大型插件", "large.exe", row.installer("large") + b"\0" * 400000)
    files = {"/Pelmora/setup.ini": b"1.0.0" + CRLF}
    server = e2e.TricklingServer(files, "/p/large.exe")
    base = f"http://127.0.0.1:{server.server_address[1]}"
    listed = [big, *plugins]
    files["/soft.ini"] = gbk_lines(f"{p.name}|{base}/p/{p.file}" for p in listed)
    for p in listed:
        files[f"/p/{p.file}"] = p.body
    # This server gets the path as the program sends it: a Chinese name percent-encoded.
    for p in listed:
        files[quote(f"/p/{p.file}")] = p.body
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    try:
        row.write("setup2.ini", settings("1.0.0", "Yes", f"{base}/soft.ini"))
        program = row.start(base)
        main = wait_for("the main window", row.display.main_windows, program=program)[0]
        row.settle_for_paint()
        row.shot("windows-start.png")
        row.display.click(main, *e2e.START_BUTTON)
        wait_for("half of the large plugin", server.half_sent.is_set, program=program)
        wait_for("the download caption", lambda: row.display.window_name(main)
                 == e2e.CAPTION_DOWNLOADING + big.name, program=program)
        row.settle_for_paint()
        row.shot("windows-downloading.png")
        server.release.set()
        wait_for("the choice panel", lambda: row.display.window_name(main)
                 == e2e.CAPTION_DOWNLOADS_DONE, program=program)
        row.settle_for_paint()
        row.shot("windows-choices.png")
        # The first four are offered, all chosen: the first is cleared with two clicks
        # (checked, then clear), so it is not installed.
        x, y = e2e.FIRST_CHECK_BOX
        for click in range(2):
            row.display.click(main, x + 20 * click, y)
        if row.marks():
            raise Failure(f"installers ran before Next: {row.marks()}")
        row.display.click(main, *e2e.NEXT_BUTTON)
        box = row.message_box(main)
        text = row.box_text(box)
        row.settle_for_paint()
        row.shot("windows-done.png")
        row.click_ok(box)
        status = row.exit_status(timeout=30)
    finally:
        server.release.set()
        server.shutdown()
        server.server_close()
    if status != 0 or INSTALLED not in text:
        raise Failure(f"the window run ended with status {status} and said {text!r}")
    row.check_plugin_folder(listed)
    # Four are offered (the large one cleared); the fifth is kept but not offered.
    check_installed(row, listed[1:4])


def row_selfupdate(row):
    new_updater = row.installer("updater")
    base = row.serve_static()
    row.put("Pelmora/setup.ini", b"2.0.0" + CRLF)
    row.put("Pelmora/update.exe", new_updater)
    row.put("soft.ini", gbk_lines([f"图片查看器|{base}/p/viewer.exe"]))
    list_url = f"{base}/soft.ini"
    row.write("setup2.ini", settings("1.0.0", "no", list_url))
    status, _, err = row.run_console("--unattended", "--server", base)
    if status != 0:
        raise Failure(f"the self-update ended with status {status}:\n{err}")
    if row.read("update.exe") != new_updater:
        raise Failure("update.exe differs from what the server sent")
    # Rewritten through the rename into place: the new version, the rest as it was.
    if row.read("setup2.ini") != settings("2.0.0", "no", list_url):
        raise Failure(f"setup2.ini after the update: {row.read('setup2.ini')!r}")
    marks = row.installed_marks(["update.exe"])
    if list(marks) != ["update.exe"]:
        raise Failure(f"programs started: {marks}, expected the updater alone")
    if not same_windows_path(marks["update.exe"], windows_path(row.folder)):
        raise Failure(f"the updater ran in {marks['update.exe']}, not in the program folder")
    leftovers = [n for n in os.listdir(row.folder) if "orvelle-part" in n or n == "setup.ini"]
    leftovers += working_files(row.folder)
    if leftovers:
        raise Failure(f"left in the program folder: {leftovers}")


def row_offline(row):
    if subprocess.run(["unshare", "-n", "true"], capture_output=True).returncode != 0:
        raise Skip("no network namespace can be made here (unshare -n needs privileges)")
    # Wine asks its own services for the network's state: a prefix of its own, so that
    # they start inside the namespace too, with loopback alone.
    prefix = os.path.join(row.workdir, "prefix")
    shutil.copytree(os.environ["WINEPREFIX"], prefix, symlinks=True)
    env = dict(row.env, WINEPREFIX=prefix)
    row.write("setup2.ini", settings("1.0.0", "no", "http://127.0.0.1:9/soft.ini"))
    try:
        program = row.start("http://127.0.0.1:9", prefix=("unshare", "-n"), env=env)

        def box_alone():
            windows = row.display.visible(".")
            if any(row.display.geometry(w) == e2e.MAIN_SIZE for w in windows):
                raise Failure("the main window was shown before the offline message")
            return windows[0] if windows else None

        box = wait_for("the offline message", box_alone, program=program, timeout=60)
        row.settle_for_paint()
        if row.display.main_windows():
            raise Failure("the main window was shown while the offline message was open")
        row.shot("windows-offline.png")
        row.click_ok(box)
        wait_for("the main window after the offline message", row.display.main_windows,
                 program=program)
    finally:
        if row.program and row.program.poll() is None:
            row.program.kill()
            row.program.wait(10)
        subprocess.run(["wineserver", "-k"], env=env, capture_output=True, timeout=30)


def row_second_instance(row):
    plugins = plugins_of(row)[:1]
    base = e2e.plugin_site(row, plugins)
    row.write("setup2.ini", settings("1.0.0", "yes", f"{base}/soft.ini"))
    row.start(base)
    main = wait_for("the main window", row.display.main_windows, program=row.program)[0]
    before = sorted(os.listdir(row.folder))
    status, _, err = row.run_console("--unattended", "--server", base)
    if status != EXIT_ALREADY_RUNNING or "已在此文件夹中运行" not in err:
        raise Failure(f"a second instance on the folder ended with {status}: {err!r}")
    if sorted(os.listdir(row.folder)) != before or os.path.exists(row.plugins):
        raise Failure(f"the second instance changed the folder: {sorted(os.listdir(row.folder))}")
    # The first one runs on as if nothing happened.
    row.display.click(main, *e2e.START_BUTTON)
    box = row.message_box(main)
    text = row.box_text(box)
    row.click_ok(box)
    if row.exit_status(timeout=30) != 0 or INSTALLED not in text:
        raise Failure(f"the first instance after the second one tried: {text!r}")


def row_console(row):
    """A window program (no console of its own) that still answers on a terminal; its
    subsystem, manifest, icon and version resource."""
    status, out, err = row.run_console("--help")
    if status != 0 or "--unattended" not in out or "Exit codes" not in out:
        raise Failure(f"--help: status {status}\n{out}{err}")
    status, out, _ = row.run_console("--version")
    if status != 0 or out.strip() != "Orvelle 1.0.0":
        raise Failure(f"--version: status {status}, {out!r}")
    status, _, err = row.run_console("--no-such-option")
    if status != 2 or "no-such-option" not in err:
        raise Failure(f"a wrong option: status {status}, {err!r}")
    # On a console (here a terminal, through Wine's console) Chinese reads as Chinese: the
    # last message and the log's lines alike, whatever the console's code page.
    row.write("setup2.ini", settings("1.0.0", "no", "http://127.0.0.1:9/soft.ini"))
    program = windows_path(os.path.join(row.folder, "orvelle.exe"))
    command = f"{WINE} cmd /c '{program}' --unattended --server http://127.0.0.1:9"
    try:
        result = subprocess.run(["script", "-qec", command, "/dev/null"], cwd=row.workdir,
                                env=dict(row.env, LC_ALL="C.UTF-8"), capture_output=True,
                                stdin=subprocess.DEVNULL, timeout=90)
    except subprocess.TimeoutExpired:
        raise Failure("an unattended run on a console did not end") from None
    shown = result.stdout.decode("utf-8", errors="replace")
    if result.returncode != e2e.EXIT_UPDATE_FAILED:
        raise Failure(f"an unattended run on a console ended with {result.returncode}:\n{shown}")
    # The console wraps at 80 columns and moves its cursor: only whole words are looked for.
    shown = re.sub(r"\x1b\[[0-9;?]*[A-Za-z]", "", shown)
    if "| manifest | failed |" not in shown or "拒绝连接" not in shown or "无法连接更新服务器" not in shown:
        raise Failure(f"the console does not show the log's lines and the last message:\n{shown}")

    with open(row.exe, "rb") as f:
        image = f.read()
    header = int.from_bytes(image[0x3C:0x40], "little")
    if image[header + 0x5C] != 2:  # IMAGE_SUBSYSTEM_WINDOWS_GUI
        raise Failure("orvelle.exe is not a window (GUI subsystem) program")
    for expected in ("asInvoker", "PerMonitorV2", "longPathAware",
                     "8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a"):
        if expected.encode() not in image:
            raise Failure(f"the application manifest lacks {expected}")
    # The icon, under the name Qt's Windows platform takes for the windows' default icon.
    if "IDI_ICON1".encode("utf-16-le") not in image:
        raise Failure("orvelle.exe has no icon IDI_ICON1")
    # A version resource's strings are UTF-16, each key padded to four bytes.
    for key in ("FileVersion", "ProductVersion"):
        pattern = re.escape(key.encode("utf-16-le")) + b"(?:\0\0)+" + re.escape(
            "1.0.0".encode("utf-16-le")) + b"\0\0"
        if not re.search(pattern, image):
            raise Failure(f"the version resource has no {key} 1.0.0")

def row_https(row):
    """https goes through Windows' own TLS (the Schannel plugin in the folder): a server whose
    certificate no one vouches for is refused, with the reason in the log and the exit code."""
    if not shutil.which("openssl"):
        raise Skip("openssl is needed to make a test certificate")
    cert, key = os.path.join(row.workdir, "cert.pem"), os.path.join(row.workdir, "key.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key,
                    "-out", cert, "-days", "1", "-subj", "/CN=127.0.0.1",
                    "-addext", "subjectAltName=IP:127.0.0.1"], check=True, capture_output=True)
    tls_server = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "gui",
                              "tlsserver.py")
    server = row.processes.start([sys.executable, tls_server, cert, key, "http://127.0.0.1:9"],
                                 stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    port = server.stdout.readline().decode().strip()
    if not port.isdigit():
        raise Failure(f"the TLS server named no port: {port!r}")
    base = f"https://127.0.0.1:{port}"
    row.write("setup2.ini", settings("1.0.0", "no", f"{base}/soft.ini"))
    status, _, err = row.run_console("--unattended", "--server", base)
    if status != e2e.EXIT_UPDATE_FAILED:
        raise Failure(f"a run against an untrusted certificate ended with {status}:\n{err}")
    line = next((l for l in row.log_text().splitlines() if "| manifest | failed |" in l), "")
    # Refused for its certificate: TLS itself is there (without the plugin: "TLS 初始化失败").
    if "安全连接（TLS）失败" not in line or "证书" not in line:
        raise Failure(f"the log does not name the certificate:\n{row.log_text()}")


ROWS = {
    "console": row_console,
    "unattended": row_unattended,
    "selfupdate": row_selfupdate,
    "second_instance": row_second_instance,
    "window": row_window,
    "offline": row_offline,
    "https": row_https,
}


def main(argv):
    if len(argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    dist, marker = os.path.abspath(argv[1]), os.path.abspath(argv[2])
    names = argv[3:] or list(ROWS)
    unknown = [n for n in names if n not in ROWS]
    if unknown:
        print(f"unknown rows: {unknown}; known: {list(ROWS)}", file=sys.stderr)
        return 2
    if "WINEPREFIX" not in os.environ:
        print("WINEPREFIX is not set (scripts/wintest sets it)", file=sys.stderr)
        return 2
    shots = os.environ.get("WINTEST_SHOTS")
    if shots:
        os.makedirs(shots, exist_ok=True)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))

    passed, failed, skipped = [], [], []
    for name in names:
        began = time.monotonic()
        workdir = tempfile.mkdtemp(prefix=f"orvelle-wine-{name}-")
        processes = e2e.Processes()
        try:
            display = e2e.Display(processes, workdir)
            ROWS[name](WineRow(dist, marker, workdir, shots, processes, display))
            passed.append(name)
            print(f"PASS {name} ({time.monotonic() - began:.1f} s)")
        except Skip as why:
            skipped.append(name)
            print(f"SKIP {name}: {why}")
        except Failure as why:
            failed.append(name)
            print(f"FAIL {name}: {why}")
            e2e.show_logs(workdir)
        finally:
            processes.end_all()
            shutil.rmtree(workdir, ignore_errors=True)
        sys.stdout.flush()
    print(f"{len(passed)} passed, {len(failed)} failed, {len(skipped)} skipped")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
