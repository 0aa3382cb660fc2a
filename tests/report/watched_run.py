"""Running a program with a watch on its memory, for the tests that hostile
input ends in bounded memory: the program is killed once its resident
memory passes a bound (so that a fault shows as a failed test, not as a
machine out of memory), and its peak as the kernel counts it is returned
with what it wrote. The bounds are generous; nothing here measures speed
(the time limit only ends a program that would not end)."""

import os
import signal
import subprocess
import tempfile
import threading
import time


# What is kept of each output. The kernel counts the memory the test held
# when it started the program as the program's too, so the test holds little.
KEPT = 1 << 20


class Watched:
    def __init__(self, status, stdout, stdout_size, stderr, stderr_size, peak_mb, stopped):
        self.returncode = status
        self.stdout, self.stdout_size = stdout, stdout_size  # at most KEPT bytes of it, and its whole size
        self.stderr, self.stderr_size = stderr, stderr_size
        self.peak_mb = peak_mb
        self.stopped = stopped  # why the watch killed it, or None


def resident_kb(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def run_watched(args, limit_mb, env=None, stdout=None, preexec_fn=None, timeout=120):
    """Runs `args`; stdout into `stdout` when given (a file object), else
    kept (the first KEPT bytes) and returned, as stderr is."""
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        p = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=stdout if stdout is not None else out, stderr=err,
                             env=env, preexec_fn=preexec_fn)
        # Signalled through its pidfd: never another process that got its number.
        pidfd = os.pidfd_open(p.pid)
        ended = threading.Event()
        stopped = []

        def watch():
            deadline = time.monotonic() + timeout
            while not ended.wait(0.005):
                try:
                    kb = resident_kb(p.pid)
                except (OSError, ValueError):
                    continue
                if kb > limit_mb * 1024:
                    stopped.append("its memory passed %d MB" % limit_mb)
                elif time.monotonic() > deadline:
                    stopped.append("it had not ended after %d s" % timeout)
                else:
                    continue
                try:
                    signal.pidfd_send_signal(pidfd, signal.SIGKILL)
                except ProcessLookupError:
                    pass
                return

        watcher = threading.Thread(target=watch)
        watcher.start()
        _, status, usage = os.wait4(p.pid, 0)
        p.returncode = os.waitstatus_to_exitcode(status)
        ended.set()
        watcher.join()
        os.close(pidfd)
        sizes = [os.fstat(f.fileno()).st_size for f in (out, err)]
        out.seek(0)
        err.seek(0)
        return Watched(p.returncode, out.read(KEPT), sizes[0], err.read(KEPT), sizes[1], usage.ru_maxrss / 1024,
                       stopped[0] if stopped else None)
