"""A throwaway PostgreSQL cluster in a folder, reached only through its Unix
socket there (no TCP at all), for zepran-ship's tests and benchmark.

Debian's server programs refuse to run as root: as root they run as the
`postgres` user the package creates, on a folder handed to that user.

    with ScratchPostgres(folder) as pg:
        pg.psql("SELECT 1")
        pg.conninfo   # host=FOLDER user=postgres dbname=zepran

    with throwaway("zepran-ship-") as pg:   # in a temporary folder of its own
        ...
"""
import contextlib
import glob
import os
import pwd
import re
import shutil
import subprocess
import tempfile


def server_bin():
    found = sorted(glob.glob("/usr/lib/postgresql/*/bin/initdb"))
    if not found:
        raise RuntimeError("no PostgreSQL server installed (/usr/lib/postgresql/*/bin); run scripts/install-deps")
    return os.path.dirname(found[-1])


def schema_versions(source):
    """The versions of the schema's migrations in the source tree, in order
    (linedb/migrations.cpp), so that a test names the newest without a number
    of its own."""
    text = open(os.path.join(source, "linedb", "migrations.cpp")).read()
    return [int(v) for v in re.findall(r'^    \{(\d+), "', text, re.M)]


class ScratchPostgres:
    def __init__(self, folder, dbname="zepran"):
        self.folder = os.path.abspath(folder)
        self.data = os.path.join(self.folder, "data")
        self.log = os.path.join(self.folder, "server.log")
        self.dbname = dbname
        self.bin = server_bin()
        self.as_server = []
        if os.getuid() == 0:
            user = pwd.getpwnam("postgres")
            os.chown(self.folder, user.pw_uid, user.pw_gid)
            self.as_server = ["setpriv", "--reuid=%d" % user.pw_uid, "--regid=%d" % user.pw_gid, "--clear-groups"]

    @property
    def conninfo(self):
        return "host=%s user=postgres dbname=%s" % (self.folder, self.dbname)

    def _server(self, *args, check=True):
        r = subprocess.run(self.as_server + [os.path.join(self.bin, args[0])] + list(args[1:]),
                           cwd=self.folder, capture_output=True, text=True)
        if check and r.returncode != 0:
            raise RuntimeError("%s failed (%d):\n%s%s" % (args[0], r.returncode, r.stdout, r.stderr))
        return r

    def start(self):
        if not os.path.isdir(self.data):
            self._server("initdb", "-D", self.data, "-A", "trust", "-E", "UTF8", "--locale=C.UTF-8", "-U", "postgres")
            with open(os.path.join(self.data, "postgresql.conf"), "a") as conf:
                conf.write("listen_addresses = ''\nunix_socket_directories = '%s'\n" % self.folder)
            self._server("pg_ctl", "-D", self.data, "-l", self.log, "-w", "start")
            self.psql("CREATE DATABASE %s" % self.dbname, dbname="postgres")
        else:
            self._server("pg_ctl", "-D", self.data, "-l", self.log, "-w", "start")

    def stop(self, mode="fast"):
        self._server("pg_ctl", "-D", self.data, "-m", mode, "-w", "stop", check=False)

    def psql(self, sql, dbname=None):
        r = subprocess.run(["psql", "-X", "-At", "-v", "ON_ERROR_STOP=1", "-h", self.folder, "-U", "postgres",
                            "-d", dbname or self.dbname, "-c", sql], capture_output=True, text=True)
        if r.returncode != 0:
            raise RuntimeError("psql %r: %s" % (sql, r.stderr))
        return r.stdout

    def __enter__(self):
        self.start()
        return self

    def __exit__(self, *exc):
        self.stop("immediate")


@contextlib.contextmanager
def throwaway(prefix):
    """A cluster in a new temporary folder, stopped and removed at the end."""
    folder = tempfile.mkdtemp(prefix=prefix)
    try:
        with ScratchPostgres(folder) as pg:
            yield pg
    finally:
        shutil.rmtree(folder, ignore_errors=True)
