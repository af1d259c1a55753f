#!/usr/bin/env python3
"""Unattended runs as a deployment tool starts them: no display, a real HTTP server on
127.0.0.1, real installers (shell scripts) that leave marks, and the program's exit code,
log and JSON report read afterwards.

    fleet.py PATH-TO-ORVELLE [ROW ...]

Rows: awaited, failing_installer, timeout, report_failing, old_working_names,
plugin_named_like_a_part, working_files_not_regular, working_folder_blocked,
settings_not_a_file (all when none is named).
Exit status: 0 passed, 1 failed.
"""

import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

from run_as_user import CRLF, SiteServer, gbk_lines, settings

EXIT_UPDATE_FAILED, EXIT_LIST_FAILED, EXIT_PLUGIN_FAILED, EXIT_INSTALLER_FAILED = 3, 4, 5, 6
# Every line of the log starts with a local time and its offset from UTC.
TIME = re.compile(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d \| ")


class Failure(Exception):
    pass


def installer(ident, script):
    """A plugin whose installer runs `script`; padded past the list's 10000-byte rule."""
    text = ("#!/bin/sh\n" + script.replace("@", ident) + "\n").encode()
    return text + b"#" * (12000 - len(text) - 1) + b"\n"


def large(ident, size=2 << 20):
    """A plugin of `size` bytes whose installer notes that it ran: large enough that a cut
    transfer keeps a part for resuming (when the server names its version)."""
    text = f"#!/bin/sh\necho \"ran {ident}\" >> ../marks\nexit 0\n".encode()
    return text + b"#" * (size - len(text) - 1) + b"\n"


def marking(ident_sleep="0.5", code=0):
    return (f"echo \"start @ $*\" >> ../marks\nsleep {ident_sleep}\n"
            f"echo \"end @\" >> ../marks\nexit {code}")


class Row:
    def __init__(self, exe, workdir):
        self.workdir = workdir
        self.folder = os.path.join(workdir, "program")
        os.makedirs(self.folder)
        shutil.copy2(exe, os.path.join(self.folder, "orvelle"))
        self.site = SiteServer({}).start()

    def close(self):
        self.site.close()

    def serve(self, plugins, automatic="no"):
        """plugins: (display name, file, body, extra fields)."""
        base = self.site.base
        self.site.files["/Pelmora/setup.ini"] = b"1.0.0" + CRLF
        self.site.files["/soft.ini"] = gbk_lines(
            "|".join([name, f"{base}/p/{file}", *extra]) for name, file, _, extra in plugins)
        for _, file, body, _ in plugins:
            self.site.files[f"/p/{file}"] = body
        with open(os.path.join(self.folder, "setup2.ini"), "wb") as f:
            f.write(settings("1.0.0", automatic, f"{base}/soft.ini"))

    def run(self, *args, env=None, timeout=40):
        environment = {k: v for k, v in os.environ.items()
                       if k not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM",
                                    "ORVELLE_LOG", "ORVELLE_PROXY")}
        environment.update(env or {})
        try:
            result = subprocess.run(
                [os.path.join(self.folder, "orvelle"), "--unattended", "--server",
                 self.site.base, *args],
                cwd=self.workdir, env=environment, capture_output=True, timeout=timeout)
        except subprocess.TimeoutExpired:
            raise Failure(f"orvelle {' '.join(args)} did not end within {timeout} s") from None
        return result.returncode, result.stderr.decode("utf-8", errors="replace")

    def text(self, path):
        with open(path, encoding="utf-8") as f:
            return f.read()

    def marks(self):
        path = os.path.join(self.folder, "marks")
        return self.text(path).splitlines() if os.path.exists(path) else []


def check_log(text, where):
    lines = text.splitlines()
    bad = [line for line in lines if not TIME.match(line)]
    if not lines or bad:
        raise Failure(f"{where}: lines without a time and offset: {bad or '(empty log)'}")
    return lines


def row_awaited(row):
    # One after the other, each awaited, its arguments split as a shell would; the log in
    # another folder; every request naming the program.
    row.serve([("第一个", "one.run", installer("one", marking()), ['args=/S "two words"']),
               ("第二个", "two.run", installer("two", marking()), [])])
    log = os.path.join(row.workdir, "logs", "deploy.log")
    status, err = row.run("--log", log, "--verbose")
    if status != 0:
        raise Failure(f"a good unattended run ended with {status}:\n{err}")
    marks = row.marks()
    expected = ["start one /S two words", "end one", "start two", "end two"]
    if [m.rstrip() for m in marks] != expected:
        raise Failure(f"the installers' marks {marks}, expected {expected}")
    if os.path.exists(os.path.join(row.folder, "orvelle.log")):
        raise Failure("with --log, orvelle.log was still written beside the program")
    lines = check_log(row.text(log), "--log")
    first = lines[0]
    for part in ("| start | run | Orvelle ", "| system ", "| Qt ", "--log", "| server "
                 + row.site.base, "| proxy system settings", "| signing off", "| folder "):
        if part not in first:
            raise Failure(f"the log's first line lacks {part!r}: {first}")
    if not any("| installer | done | 第二个 |" in l and "exit code 0" in l for l in lines):
        raise Failure("no log line for the second installer's end:\n" + "\n".join(lines))
    # --verbose: each request with its answer's deciding headers.
    if not any(re.search(r"\| request \| GET \S+/p/two\.run \| HTTP 200 \| Content-Length: 12000 "
                         r"\|.* proxy: \S+.* \| \d+ ms$", l) for l in lines):
        raise Failure("no verbose line for the second plugin's request:\n" + "\n".join(lines))
    agents = {agent for _, _, agent in row.site.seen}
    if len(agents) != 1 or not re.fullmatch(r"Orvelle/\S+ \(\S+ \S+; Qt \d+\.\d+\.\d+\)",
                                            next(iter(agents)) or ""):
        raise Failure(f"user agents seen by the server: {agents}")


def row_failing_installer(row):
    row.serve([("坏的", "bad.run", installer("bad", marking("0", 3)), []),
               ("好的", "good.run", installer("good", marking("0")), [])])
    report = os.path.join(row.workdir, "report.json")
    status, err = row.run("--report", report)
    if status != EXIT_INSTALLER_FAILED:
        raise Failure(f"an installer that exits 3 gave status {status}:\n{err}")
    if "| installer | failed | 坏的 |" not in err or "exit code 3" not in err:
        raise Failure(f"the log does not name the installer and its code:\n{err}")
    if [m.split()[1] for m in row.marks() if m.startswith("end")] != ["bad", "good"]:
        raise Failure(f"the installer after the failing one: {row.marks()}")
    data = json.loads(row.text(report))
    installers = [s for s in data["steps"] if s["step"] == "installer"]
    if [(s["name"], s["outcome"], s.get("exitCode")) for s in installers] != [
            ("坏的", "failed", 3), ("好的", "done", 0)]:
        raise Failure(f"the report's installers: {installers}")
    if data["exitCode"] != EXIT_INSTALLER_FAILED or data["succeeded"] or "3" not in \
            installers[0]["reason"]:
        raise Failure(f"the report: {data}")


def row_timeout(row):
    # The first never ends by itself: the run goes on past its limit and leaves it running.
    stuck = "echo $$ > ../stuck.pid\necho \"start @\" >> ../marks\nexec sleep 60"
    row.serve([("卡住的", "stuck.run", installer("stuck", stuck), []),
               ("之后的", "after.run", installer("after", marking("0")), [])])
    try:
        status, err = row.run("--installer-timeout", "1")
        if status != EXIT_INSTALLER_FAILED:
            raise Failure(f"an installer past its limit gave status {status}:\n{err}")
        if "| installer | timed-out | 卡住的 |" not in err:
            raise Failure(f"no timed-out line for the installer:\n{err}")
        if "end after" not in row.marks():
            raise Failure(f"the next installer did not run: {row.marks()}")
        pid = int(row.text(os.path.join(row.folder, "stuck.pid")))
        os.kill(pid, 0)  # still there: it was not killed
    finally:
        pid_file = os.path.join(row.folder, "stuck.pid")
        if os.path.exists(pid_file):
            try:
                os.kill(int(row.text(pid_file)), signal.SIGKILL)
            except (ProcessLookupError, ValueError):
                pass


def row_report_failing(row):
    # The list answers 404; the log's place comes from the environment.
    row.serve([])
    del row.site.files["/soft.ini"]
    log = os.path.join(row.workdir, "env.log")
    report = os.path.join(row.workdir, "out", "report.json")
    status, err = row.run("--report", report, env={"ORVELLE_LOG": log})
    if status != EXIT_LIST_FAILED:
        raise Failure(f"a run whose list answers 404 ended with {status}:\n{err}")
    data = json.loads(row.text(report))
    lists = [s for s in data["steps"] if s["step"] == "list"]
    if data["exitCode"] != EXIT_LIST_FAILED or not lists or lists[0]["outcome"] != "failed" \
            or lists[0].get("httpStatus") != 404 or "404" not in lists[0]["reason"]:
        raise Failure(f"the report of a failing run: {data}")
    if not data["steps"] or data["steps"][0]["step"] != "manifest" or \
            not TIME.match(data["started"] + " | ") or data["message"] not in row.text(log).replace(" / ", "\n"):
        raise Failure(f"the report's manifest step, times or message: {data}")
    # A report that cannot be written is a log line and leaves the exit code as it was.
    blocker = os.path.join(row.workdir, "a-file")
    open(blocker, "w").close()
    status, err = row.run("--report", os.path.join(blocker, "report.json"))
    if status != EXIT_LIST_FAILED or "| report | failed |" not in err:
        raise Failure(f"an unwritable report: status {status}\n{err}")


def ended_process_id():
    child = subprocess.Popen(["true"])
    child.wait()
    return child.pid


def contents(path):
    with open(path, "rb") as f:
        return f.read()


def row_old_working_names(row):
    # Files of the user's own named as the program's working files once were named beside
    # the plugins, a month old and of a process that has ended: start-up and two runs
    # (one of them keeping a part for a cut transfer) leave every one of them as it was.
    dead = ended_process_id()
    names = ["notes.orvelle-resume", "movie.mkv.orvelle-resume", "lone.orvelle-resume.meta",
             "big.bin.orvelle-resume", "big.bin.orvelle-resume.meta", f"report~{dead}-0123456789abcdef.orvelle-part",
             f"big.bin~{dead}-0123456789abcdef.orvelle-part", "setup.ini.orvelle-part"]
    month_ago = time.time() - 30 * 24 * 3600
    planted = {}
    os.makedirs(os.path.join(row.folder, "Pelmora"))
    for where in ("", "Pelmora"):
        for name in names:
            path = os.path.join(row.folder, where, name)
            planted[path] = f"the user's own {where}/{name}\n".encode()
            with open(path, "wb") as f:
                f.write(planted[path])
            os.utime(path, (month_ago, month_ago))
    row.serve([("大文件", "big.bin", large("big"), []),
               ("小的", "small.run", installer("small", marking("0")), [])])
    row.site.etags["/p/big.bin"] = '"v1"'
    for run in (1, 2):
        status, err = row.run()
        if status != 0:
            raise Failure(f"run {run} beside the user's files ended with {status}:\n{err}")
        changed = [p for p, b in planted.items() if not os.path.isfile(p) or contents(p) != b]
        if changed:
            raise Failure(f"run {run} removed or changed the user's files: {changed}")
    if contents(os.path.join(row.folder, "Pelmora", "big.bin")) != row.site.files["/p/big.bin"]:
        raise Failure("big.bin is not whole")


def row_plugin_named_like_a_part(row):
    # big.bin's part was once kept under the name of the first plugin: it destroyed it, and
    # start-up removed it again on every run. Both are ordinary plugins, whole after the
    # first run and kept by their length on the second.
    plugins = [("像部分的", "big.bin.orvelle-resume", large("part-named"), []),
               ("大文件", "big.bin", large("big"), []),
               ("像说明的", "big.bin.orvelle-resume.meta", large("note-named", 1 << 20), [])]
    row.serve(plugins)
    for _, file, _, _ in plugins:
        row.site.etags[f"/p/{file}"] = '"v1"'
    for run in (1, 2):
        row.site.seen.clear()
        status, err = row.run()
        if status != 0:
            raise Failure(f"run {run} ended with {status}:\n{err}")
        for _, file, body, _ in plugins:
            if contents(os.path.join(row.folder, "Pelmora", file)) != body:
                raise Failure(f"after run {run} the plugin {file} is not whole")
    fetched = [path for method, path, _ in row.site.seen if method == "GET" and "/p/" in path]
    if fetched:
        raise Failure(f"the second run fetched again: {fetched}")


def plant(path, kind, victims):
    if kind == "pipe":
        os.mkfifo(path)
    elif kind == "folder":
        os.makedirs(os.path.join(path, "inside"))
    elif kind == "file link":
        os.symlink(victims["file"], path)
    else:
        os.symlink(victims["folder"], path)


def row_working_files_not_regular(row):
    # In the working folder a pipe where a part or its note belongs would hold the run for
    # ever, a folder would block the plugin on every run, a link would be read or written
    # through. The run ends, the plugin arrives whole, and what a link leads to is untouched.
    body = large("big")
    row.serve([("大文件", "big.bin", body, [])])
    row.site.etags["/p/big.bin"] = '"v1"'
    work = os.path.join(row.folder, "Pelmora", ".orvelle")
    part = os.path.join(work, "big.bin.orvelle-resume")
    note = part + ".meta"
    victims = {"file": os.path.join(row.workdir, "victim.txt"),
               "folder": os.path.join(row.workdir, "victim")}
    os.makedirs(os.path.join(victims["folder"], "inside"))
    for path in (victims["file"], os.path.join(victims["folder"], "inside", "keep")):
        with open(path, "wb") as f:
            f.write(b"not the program's\n")
    saved = time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime())
    for at in (part, note):
        for kind in ("pipe", "folder", "file link", "folder link"):
            shutil.rmtree(os.path.join(row.folder, "Pelmora"), ignore_errors=True)
            os.makedirs(work)
            with open(part, "wb") as f:
                f.write(body[:1 << 20])
            with open(note, "wb") as f:
                f.write(f"orvelle-part 1\nurl: {row.site.base}/p/big.bin\netag: \"v1\"\n"
                        f"length: {len(body)}\nsaved: {saved}\n".encode())
            os.remove(at)
            plant(at, kind, victims)
            what = f"a {kind} at the {'note' if at == note else 'part'}"
            status, err = row.run(timeout=30)
            if status != 0:
                raise Failure(f"with {what} the run ended with {status}:\n{err}")
            if contents(os.path.join(row.folder, "Pelmora", "big.bin")) != body:
                raise Failure(f"with {what} big.bin is not whole")
            if os.listdir(work):
                raise Failure(f"with {what} the working folder still holds {os.listdir(work)}")
            for path in (victims["file"], os.path.join(victims["folder"], "inside", "keep")):
                if contents(path) != b"not the program's\n":
                    raise Failure(f"with {what} the run changed {path}")


def row_working_folder_blocked(row):
    # A file or a link where a working folder belongs is not the program's: it is left as
    # it is, and the writes that need the folder fail with a reason naming it.
    victim = os.path.join(row.workdir, "victim")
    os.makedirs(victim)
    theirs = os.path.join(victim, f"big.bin~{ended_process_id()}-0123456789abcdef.orvelle-part")
    with open(theirs, "wb") as f:
        f.write(b"theirs\n")
    os.makedirs(os.path.join(row.folder, "Pelmora"))
    row.serve([("大文件", "big.bin", large("big"), []),
               ("小的", "small.run", installer("small", marking("0")), [])])
    row.site.etags["/p/big.bin"] = '"v1"'
    cases = [("Pelmora", "file", EXIT_PLUGIN_FAILED), ("Pelmora", "link", EXIT_PLUGIN_FAILED),
             ("", "file", EXIT_UPDATE_FAILED)]
    for where, kind, code in cases:
        blocked = os.path.join(row.folder, where, ".orvelle")
        shutil.rmtree(blocked, ignore_errors=True)
        if kind == "file":
            with open(blocked, "wb") as f:
                f.write(b"a file of the user's\n")
        else:
            os.symlink(victim, blocked)
        status, err = row.run()
        if status != code or blocked not in err:
            raise Failure(f"with a {kind} at {blocked} the run ended with {status} "
                          f"(expected {code}, naming it):\n{err}")
        if kind == "file" and contents(blocked) != b"a file of the user's\n":
            raise Failure(f"the file at {blocked} changed")
        if kind == "link" and (os.readlink(blocked) != victim or os.listdir(victim) !=
                               [os.path.basename(theirs)] or contents(theirs) != b"theirs\n"):
            raise Failure(f"the link at {blocked} or what it leads to changed")
        for plugin in ("big.bin", "small.run"):
            if os.path.exists(os.path.join(row.folder, "Pelmora", plugin)) and where:
                raise Failure(f"{plugin} arrived without its working folder")
        os.remove(blocked)


def row_settings_not_a_file(row):
    # A setup2.ini that is a pipe would hold the run for ever, one that is a link would be
    # read through. It is not read: the run says so and ends, no update writes over it, and
    # what a link leads to is untouched.
    row.serve([])
    row.site.files["/Pelmora/update.exe"] = installer("updater", marking("0"))
    settings = os.path.join(row.folder, "setup2.ini")
    victim = os.path.join(row.workdir, "victim.ini")
    shutil.move(settings, victim)
    theirs = contents(victim)
    for kind in ("pipe", "file link", "folder"):
        plant(settings, kind, {"file": victim})
        status, err = row.run(timeout=30)
        message = err.splitlines()[-2]
        if status != EXIT_UPDATE_FAILED or f"{settings} 不是普通文件" not in message:
            raise Failure(f"with a {kind} at setup2.ini the run ended with {status}:\n{err}")
        if ("/Pelmora/update.exe" in [p for _, p, _ in row.site.seen] or row.marks() or
                os.path.isfile(settings) != (kind == "file link")):
            raise Failure(f"with a {kind} at setup2.ini an update was made: {row.site.seen}")
        if contents(victim) != theirs:
            raise Failure(f"with a {kind} at setup2.ini the run changed {victim}")
        shutil.rmtree(settings) if kind == "folder" else os.remove(settings)


ROWS = {
    "awaited": row_awaited,
    "failing_installer": row_failing_installer,
    "timeout": row_timeout,
    "report_failing": row_report_failing,
    "old_working_names": row_old_working_names,
    "plugin_named_like_a_part": row_plugin_named_like_a_part,
    "working_files_not_regular": row_working_files_not_regular,
    "working_folder_blocked": row_working_folder_blocked,
    "settings_not_a_file": row_settings_not_a_file,
}


def main(argv):
    if len(argv) < 2 or not os.path.isfile(argv[1]):
        print(__doc__, file=sys.stderr)
        return 2
    exe = os.path.abspath(argv[1])
    names = argv[2:] or list(ROWS)
    failed = []
    for name in names:
        workdir = tempfile.mkdtemp(prefix=f"orvelle-fleet-{name}-")
        row = Row(exe, workdir)
        try:
            ROWS[name](row)
            print(f"PASS {name}")
            shutil.rmtree(workdir, ignore_errors=True)
        except Failure as failure:
            print(f"FAIL {name}: {failure}\n  (kept {workdir})")
            failed.append(name)
        finally:
            row.close()
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
