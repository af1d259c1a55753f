#!/usr/bin/env python3
"""Runs a command and reports what it cost.

    runstat.py <command> [<argument>...]

Prints one line once the command has ended:
    wall_us=<from start to exit> cpu_ms=<user + system of the command> peak_rss_kib=<its peak resident set> user_ms=<user> sys_ms=<system> start_epoch_us=<when it was started, wall clock>
The start is on the wall clock so that it can be set beside a server's log.
The command's own standard output goes to standard error. Exits with the command's status.
"""
import os
import subprocess
import sys
import time

if len(sys.argv) < 2:
    sys.exit("usage: runstat.py <command> [<argument>...]")
start_epoch_us = time.time_ns() // 1000
start = time.monotonic_ns()
child = subprocess.Popen(sys.argv[1:], stdout=sys.stderr)
_, status, usage = os.wait4(child.pid, 0)
wall_us = (time.monotonic_ns() - start) // 1000
cpu_ms = round((usage.ru_utime + usage.ru_stime) * 1000)
user_ms = round(usage.ru_utime * 1000)
sys_ms = round(usage.ru_stime * 1000)
print(f"wall_us={wall_us} cpu_ms={cpu_ms} peak_rss_kib={usage.ru_maxrss} "
      f"user_ms={user_ms} sys_ms={sys_ms} start_epoch_us={start_epoch_us}", flush=True)
sys.exit(os.waitstatus_to_exitcode(status))
