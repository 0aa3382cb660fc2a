#!/usr/bin/env python3
"""The shipper's sysvinit script run as a PC without systemd runs it:
/etc/init.d/zepran-ship start, status and stop, in a mount namespace of its
own where the built zepran-ship, the script, its user and a configuration
whose database cannot be reached are laid over /usr/bin and /etc, and /run
and /var/log are empty. The shipper's messages must reach
/var/log/zepran-ship.log, and the package's logrotate file must rotate it
without losing the shipper's output or leaving a hole in the file.

Usage: e2e_ship_init.py CASE --ship PATH --source DIR
       e2e_ship_init.py --list
It needs root (to mount and to be the init system); as any other user it
exits 77, which CTest counts as skipped."""

import argparse
import grp
import os
import shutil
import subprocess
import sys
import tempfile
import time

from e2e_harness import Failure, check

USER, GROUP, UID, GID = "zepran-ship", "zepran", 61500, 61500
LOG = "/var/log/zepran-ship.log"
ARGS = None


def run(cmd, **kw):
    return subprocess.run(cmd, capture_output=True, text=True, timeout=60, **kw)


def wait_for(condition, timeout, what):
    deadline = time.time() + timeout
    while time.time() < deadline:
        if condition():
            return
        time.sleep(0.2)
    raise Failure("%s within %d s" % (what, timeout))


def lay_over(scratch):
    """The PC as the package leaves it, over this machine's files, seen in
    this mount namespace only."""
    etc, usr_bin = os.path.join(scratch, "etc"), os.path.join(scratch, "usr-bin")
    os.makedirs(os.path.join(etc, "zepran"))
    os.makedirs(os.path.join(etc, "init.d"))
    os.makedirs(os.path.join(etc, "logrotate.d"))
    os.makedirs(usr_bin)
    with open("/etc/passwd") as f, open(os.path.join(etc, "passwd"), "w") as out:
        out.write(f.read() + "%s:x:%d:%d::/nonexistent:/usr/sbin/nologin\n" % (USER, UID, GID))
    with open("/etc/group") as f, open(os.path.join(etc, "group"), "w") as out:
        out.write(f.read() + "%s:x:%d:\n" % (GROUP, GID))
    records = os.path.join(scratch, "records")
    os.mkdir(records)
    os.chmod(scratch, 0o755)
    with open(os.path.join(etc, "zepran", "ship.conf"), "w") as f:
        f.write("db = host=/nonexistent dbname=zepran user=zepran_ship\nrecord = %s\n" % records)
    source = ARGS.source
    shutil.copy(os.path.join(source, "packaging/line/zepran-ship.init"), os.path.join(etc, "init.d/zepran-ship"))
    os.chmod(os.path.join(etc, "init.d/zepran-ship"), 0o755)
    shutil.copy(os.path.join(source, "packaging/line/zepran-ship.logrotate"),
                os.path.join(etc, "logrotate.d/zepran-ship"))
    shutil.copy(ARGS.ship, os.path.join(usr_bin, "zepran-ship"))
    for name, lower, upper in (("etc", "/etc", etc), ("bin", "/usr/bin", usr_bin)):
        work = os.path.join(scratch, "work-" + name)
        os.mkdir(work)
        r = run(["mount", "-t", "overlay", "overlay", "-o",
                 "lowerdir=%s,upperdir=%s,workdir=%s" % (lower, upper, work), lower])
        check(r.returncode == 0, "mount over %s: %s" % (lower, r.stderr))
    for folder in ("/run", "/var/log"):
        r = run(["mount", "-t", "tmpfs", "-o", "mode=0755", "tmpfs", folder])
        check(r.returncode == 0, "tmpfs on %s: %s" % (folder, r.stderr))


def shipper_pid():
    with open("/run/zepran-ship.pid") as f:
        return int(f.read())


def log_text():
    try:
        with open(LOG, "rb") as f:
            return f.read()
    except FileNotFoundError:
        return b""


def inside():
    """In the namespace: the script started, its log looked at, rotated,
    the script stopped."""
    scratch = tempfile.mkdtemp(prefix="zepran-init-")
    lay_over(scratch)
    script = "/etc/init.d/zepran-ship"
    r = run([script, "start"])
    check(r.returncode == 0, "start: status %d\n%s%s" % (r.returncode, r.stdout, r.stderr))
    try:
        pid = shipper_pid()
        wait_for(lambda: b"cannot be reached" in log_text(), 15, "no message in %s" % LOG)
        check(run([script, "status"]).returncode == 0, "status: not running")
        with open("/proc/%d/status" % pid) as f:
            uids = [l.split()[1:] for l in f if l.startswith("Uid:")][0]
        check(uids[0] == str(UID), "the shipper runs as uid %s, not %s's" % (uids[0], USER))
        for fd in (1, 2):
            where = os.readlink("/proc/%d/fd/%d" % (pid, fd))
            check(where == LOG, "the shipper's fd %d is %s, not the log" % (fd, where))
        st = os.stat(LOG)
        check((st.st_uid, st.st_gid, st.st_mode & 0o777) == (0, grp.getgrnam("adm").gr_gid, 0o640),
              "the log is %d:%d %o, wanted root:adm 640" % (st.st_uid, st.st_gid, st.st_mode & 0o777))

        before = log_text()
        r = run(["logrotate", "-f", "-s", os.path.join(scratch, "logrotate.state"), "/etc/logrotate.d/zepran-ship"])
        check(r.returncode == 0, "logrotate: %d %s%s" % (r.returncode, r.stdout, r.stderr))
        with open(LOG + ".1", "rb") as f:
            rotated = f.read()
        check(rotated.startswith(before), "the rotated log lacks what was written:\n%r\n%r" % (before, rotated))
        check(log_text() == b"", "the log is not cut back: %r" % log_text())
    finally:
        r = run([script, "stop"])
    check(r.returncode == 0, "stop: status %d\n%s%s" % (r.returncode, r.stdout, r.stderr))
    # What the shipper says as it stops lands at the start of the cut-back
    # file, not past a hole where its old end was.
    after = log_text()
    check(after.startswith(b"zepran-ship: 0 record line(s) shipped") and b"\0" not in after,
          "the log after the rotation and the stop: %r" % after)
    check(not os.path.exists("/run/zepran-ship.pid"), "the pid file is left")
    check(not os.path.exists("/proc/%d" % pid) or open("/proc/%d/stat" % pid).read().split()[2] == "Z",
          "the shipper still runs after stop")


def init_script_logs_the_shippers_messages():
    r = subprocess.run(["unshare", "--mount", "--propagation", "private", sys.executable, os.path.abspath(__file__),
                        "--inside", "--ship", ARGS.ship, "--source", ARGS.source], capture_output=True, text=True,
                       timeout=120)
    sys.stdout.write(r.stdout + r.stderr)
    check(r.returncode == 0, "in the namespace: status %d" % r.returncode)


CASES = [init_script_logs_the_shippers_messages]


def main():
    global ARGS
    names = [c.__name__ for c in CASES]
    parser = argparse.ArgumentParser()
    parser.add_argument("case", nargs="?", choices=names)
    parser.add_argument("--list", action="store_true")
    parser.add_argument("--inside", action="store_true")
    parser.add_argument("--ship")
    parser.add_argument("--source")
    ARGS = parser.parse_args()
    if ARGS.list:
        print("\n".join(names))
        return 0
    if os.geteuid() != 0:
        print("skipped: needs root to mount and to run an init script")
        return 77
    try:
        if ARGS.inside:
            inside()
        else:
            CASES[names.index(ARGS.case)]()
    except Failure as failure:
        print("FAILED:", failure)
        return 1
    if not ARGS.inside:
        print("passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
