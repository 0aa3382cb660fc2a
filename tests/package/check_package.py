#!/usr/bin/env python3
"""The Debian packages, the manual pages and the bash completion, one case per run.

Two packages come from one build: zepran (the updater and zepran-devsim) and
zepran-line (the line tools, which need libpq). Each case is a function
below; the package cases build both packages afresh with CPack into a
scratch folder (a scratch `dpkg -i` cannot configure a package, so the
contents are checked with `dpkg-deb -c` and `-x`)."""
import argparse
import gzip
import os
import re
import shutil
import subprocess
import sys
import tempfile

ARGS = None


def fail(message):
    print("FAIL: " + message)
    sys.exit(1)


def run(cmd, **kw):
    return subprocess.run(cmd, capture_output=True, text=True, **kw)


PACKAGES = ("zepran", "zepran-line")


def programs():
    """Each program: its name, its package, its manual page, the path built.
    A line tool joins here with its package zepran-line."""
    return [("zepran", "zepran", "zepran.1", ARGS.zepran),
            ("zepran-devsim", "zepran", "zepran-devsim.1", ARGS.devsim),
            ("zepran-ship", "zepran-line", "zepran-ship.1", ARGS.ship),
            ("zepran-report", "zepran-line", "zepran-report.1", ARGS.report),
            ("zepran-board", "zepran-line", "zepran-board.1", ARGS.board)]


def build_packages(scratch):
    """Both packages, by name."""
    r = run(["cpack", "--config", os.path.join(ARGS.build, "CPackConfig.cmake"), "-B", scratch])
    if r.returncode != 0:
        fail("cpack failed:\n" + r.stdout + r.stderr)
    debs = sorted(f for f in os.listdir(scratch) if f.endswith(".deb"))
    found = {run(["dpkg-deb", "-f", os.path.join(scratch, d), "Package"]).stdout.strip(): os.path.join(scratch, d)
             for d in debs}
    if sorted(found) != sorted(PACKAGES) or len(debs) != len(PACKAGES):
        fail("expected the packages %s, found %s" % (PACKAGES, debs))
    return found


def package_passes_lintian():
    """lintian with every tag, the informational and pedantic ones too: the
    package is clean when it prints none (the hardening tags say that the
    programs were built without Debian's build flags)."""
    with tempfile.TemporaryDirectory() as scratch:
        for name, deb in sorted(build_packages(scratch).items()):
            r = run(["lintian", "-I", "--pedantic", "--fail-on", "error", deb])
            print(name + ":\n" + r.stdout + r.stderr)
            errors = [l for l in r.stdout.splitlines() if l.startswith("E:")]
            if errors or r.returncode != 0:
                fail("lintian reports errors for %s: %s (status %d)" % (name, errors, r.returncode))
            tags = [l for l in r.stdout.splitlines() if re.match(r"^[A-Z]: ", l)]
            hardening = [l for l in tags if ": hardening-" in l]
            if hardening:
                fail("%s built without Debian's hardening flags: %s" % (name, hardening))
            if tags:
                fail("lintian tags for %s: %s" % (name, tags))


EXPECTED_FILES = {
    "./usr/bin/zepran": 0o755,
    "./usr/bin/zepran-devsim": 0o755,
    "./usr/share/man/man1/zepran.1.gz": 0o644,
    "./usr/share/man/man1/zepran-devsim.1.gz": 0o644,
    "./lib/udev/rules.d/70-zepran-ft232r.rules": 0o644,
    "./usr/share/bash-completion/completions/zepran": 0o644,
    "./usr/share/bash-completion/completions/zepran-devsim": 0o644,
    "./usr/share/doc/zepran/README.md": 0o644,
    "./usr/share/doc/zepran/record.md": 0o644,
    "./usr/share/doc/zepran/linux-access.md": 0o644,
    "./usr/share/doc/zepran/trace.md": 0o644,
    "./usr/share/doc/zepran/hooks.md": 0o644,
    "./usr/share/metainfo/example.c_seed_04b32e1e.zepran.metainfo.xml": 0o644,
    "./usr/share/doc/zepran/copyright": 0o644,
    "./usr/share/doc/zepran/changelog.gz": 0o644,
}


LINE_FILES = {
    "./usr/bin/zepran-ship": 0o755,
    "./usr/bin/zepran-report": 0o755,
    "./usr/share/man/man1/zepran-ship.1.gz": 0o644,
    "./usr/share/man/man1/zepran-report.1.gz": 0o644,
    "./usr/share/bash-completion/completions/zepran-ship": 0o644,
    "./usr/share/bash-completion/completions/zepran-report": 0o644,
    "./usr/bin/zepran-board": 0o755,
    "./usr/share/man/man1/zepran-board.1.gz": 0o644,
    "./usr/share/bash-completion/completions/zepran-board": 0o644,
    "./lib/systemd/system/zepran-board.service": 0o644,
    "./etc/init.d/zepran-board": 0o755,
    "./etc/logrotate.d/zepran-board": 0o644,
    "./etc/zepran/board.conf": 0o644,
    "./usr/share/doc/zepran-line/report.md": 0o644,
    "./usr/share/doc/zepran-line/record.md": 0o644,
    "./lib/systemd/system/zepran-ship.service": 0o644,
    "./etc/init.d/zepran-ship": 0o755,
    "./etc/logrotate.d/zepran-ship": 0o644,
    "./etc/zepran/ship.conf": 0o644,
    "./etc/zepran/report.conf": 0o644,
    "./usr/share/doc/zepran-line/fleet.md": 0o644,
    "./usr/share/doc/zepran-line/copyright": 0o644,
    "./usr/share/doc/zepran-line/changelog.gz": 0o644,
}


def mode_of(text):
    bits = 0
    for i, ch in enumerate(text[1:10]):
        if ch != "-":
            bits |= 1 << (8 - i)
    return bits


def listed_files(deb, expected):
    """The package's files with their modes and owners, checked against `expected`."""
    files = {}
    for line in run(["dpkg-deb", "-c", deb]).stdout.splitlines():
        parts = line.split()
        if parts[0].startswith("-"):
            files[parts[-1]] = (mode_of(parts[0]), parts[1])
    for path, mode in expected.items():
        if path not in files:
            fail("%s missing from %s; it holds %s" % (path, os.path.basename(deb), sorted(files)))
        if files[path][0] != mode or files[path][1] != "root/root":
            fail("%s is %o %s, wanted %o root/root" % (path, files[path][0], files[path][1], mode))
    extra = set(files) - set(expected)
    if extra:
        fail("files nobody asked for in %s: %s" % (os.path.basename(deb), sorted(extra)))
    return files


def package_holds_what_debian_expects():
    with tempfile.TemporaryDirectory() as scratch:
        debs = build_packages(scratch)
        deb = debs["zepran"]
        files = listed_files(deb, EXPECTED_FILES)

        root = os.path.join(scratch, "root")
        if run(["dpkg-deb", "-x", deb, root]).returncode != 0:
            fail("dpkg-deb -x failed")
        # The rule: the FT232R's tty, tagged for the seat, sorted before systemd's
        # 73-seat-late.rules, with the word for remote users.
        rule_name = "70-zepran-ft232r.rules"
        if not rule_name < "73-seat-late.rules":
            fail("the rule does not sort before 73-seat-late.rules")
        rule = open(os.path.join(root, "lib/udev/rules.d", rule_name)).read()
        if rule != open(os.path.join(ARGS.source, "packaging/udev", rule_name)).read():
            fail("the packaged %s is not the one in packaging/udev" % rule_name)
        rules = [l for l in rule.splitlines() if l.strip() and not l.startswith("#")]
        if len(rules) != 2:
            fail("expected two rules, the FT232R's IDs and its product string, found %s" % rules)
        for line, parts in zip(rules, (('SUBSYSTEM=="tty"', 'ATTRS{idVendor}=="0403"', 'ATTRS{idProduct}=="6001"',
                                        'TAG+="uaccess"'),
                                       ('SUBSYSTEM=="tty"', 'KERNEL=="ttyUSB[0-9]*"',
                                        'ATTRS{product}=="%s"' % program_product(), 'TAG+="uaccess"'))):
            for part in parts:
                if part not in line:
                    fail("the rule lacks %s: %s" % (part, line))
        if "dialout" not in rule:
            fail("the rule's comment does not tell remote users about the dialout group")
        # gzip -9n: no name, no time stamp; the best compression flag.
        for gz in ("usr/share/man/man1/zepran.1.gz", "usr/share/man/man1/zepran-devsim.1.gz",
                   "usr/share/doc/zepran/changelog.gz"):
            head = open(os.path.join(root, gz), "rb").read(10)
            if head[:2] != b"\x1f\x8b" or head[3] & 0x08 or head[4:8] != b"\0\0\0\0" or head[8] != 2:
                fail("%s is not compressed as gzip -9n does: %s" % (gz, head.hex()))
        man = gzip.decompress(open(os.path.join(root, "usr/share/man/man1/zepran.1.gz"), "rb").read())
        if man != open(os.path.join(ARGS.source, "docs/man/zepran.1"), "rb").read():
            fail("the packaged zepran.1 is not the one in docs/man")
        changelog = gzip.decompress(open(os.path.join(root, "usr/share/doc/zepran/changelog.gz"), "rb").read())
        version = run(["dpkg-deb", "-f", deb, "Version"]).stdout.strip()
        if not changelog.decode().startswith("zepran (%s)" % version):
            fail("the changelog's first entry is not version %s" % version)
        # The package's version is the program's, or the program's with a
        # suffix for a change of the package alone.
        program_version = re.search(r"Version ([0-9.]+)", run([os.path.join(root, "usr/bin/zepran"),
                                                                "--version"]).stdout)
        if not program_version or not re.fullmatch(re.escape(program_version.group(1)) + r"([+~-].+)?",
                                                   version):
            fail("the package version %s is not the program's %s"
                 % (version, program_version.group(1) if program_version else "(none found)"))
        versions = re.findall(r"^zepran \(([^)]+)\) ", changelog.decode(), re.M)
        if len(set(versions)) != len(versions):
            fail("the changelog has two entries for one version: %s" % versions)
        # The completions are each program's own file.
        for program in ("zepran", "zepran-devsim"):
            packaged = open(os.path.join(root, "usr/share/bash-completion/completions", program)).read()
            if packaged != open(os.path.join(ARGS.source, "packaging/completion", program)).read():
                fail("the packaged completion for %s is not packaging/completion/%s" % (program, program))
        # The documents --help and the manual pages name are where they say.
        wide = dict(os.environ, MANWIDTH="200", LC_ALL="C.UTF-8")
        named = set(re.findall(r"/usr/share/doc/zepran/[A-Za-z0-9_.-]*[A-Za-z0-9]",
                               run([ARGS.zepran, "--help"]).stdout + "".join(
                                   run(["man", "-l", os.path.join(ARGS.source, "docs/man", page)],
                                       env=wide).stdout
                                   for page in ("zepran.1", "zepran-devsim.1"))))
        if not named:
            fail("--help and the manual pages name no installed document")
        for path in sorted(named):
            if "." + path not in files:
                fail("%s is named by --help or a manual page but not in the package" % path)
        metainfo(root)
        # Dependencies worked out from the binaries, libc among them; a PC
        # that does not ship needs no database client.
        depends = run(["dpkg-deb", "-f", deb, "Depends"]).stdout
        if "libc6" not in depends:
            fail("no libc6 dependency: %r" % depends)
        if "libpq" in depends:
            fail("the updater's package depends on libpq: %r" % depends)
        # Station mode reads its record with the record's reader; the key
        # of a record (OpenSSL) is the line tools' alone.
        if "libsimdjson14" not in depends or "libssl" in depends:
            fail("the updater's package should depend on libsimdjson14 and not on libssl: %r" % depends)
        # The postinst reloads and triggers udev, and may run.
        control = os.path.join(scratch, "control")
        run(["dpkg-deb", "-e", deb, control])
        postinst = os.path.join(control, "postinst")
        text = open(postinst).read()
        if "udevadm control --reload" not in text or "udevadm trigger" not in text:
            fail("the postinst does not reload and trigger udev:\n" + text)
        if not os.access(postinst, os.X_OK):
            fail("the postinst is not executable")
        # The programs run from where the package puts them.
        r = run([os.path.join(root, "usr/bin/zepran"), "--check-adapter", "--simulate"])
        if r.returncode != 0 or "echo: the probe came back" not in r.stdout:
            fail("the packaged zepran --check-adapter --simulate: %d\n%s" % (r.returncode, r.stdout))
        line_package(scratch, debs["zepran-line"], version)


def line_package(scratch, deb, version):
    """zepran-line: the line tools with libpq, the shipper's service (not
    enabled), its system user in the zepran group, the record folder that group
    owns, the configuration as a conffile, the documents it names."""
    files = listed_files(deb, LINE_FILES)
    listing = run(["dpkg-deb", "-c", deb]).stdout
    if not re.search(r"^drwxr-xr-x root/root .* \./var/lib/zepran/records/$", listing, re.M):
        fail("the record folder /var/lib/zepran/records/ is not in zepran-line:\n" + listing)
    root = os.path.join(scratch, "line-root")
    control = os.path.join(scratch, "line-control")
    if run(["dpkg-deb", "-x", deb, root]).returncode != 0 or run(["dpkg-deb", "-e", deb, control]).returncode != 0:
        fail("dpkg-deb -x/-e zepran-line failed")
    if run(["dpkg-deb", "-f", deb, "Version"]).stdout.strip() != version:
        fail("the two packages' versions differ")
    depends = run(["dpkg-deb", "-f", deb, "Depends"]).stdout
    for needed in ("libpq5", "libmicrohttpd12", "libc6", "adduser"):
        if needed not in depends:
            fail("zepran-line does not depend on %s: %r" % (needed, depends))
    conffiles = open(os.path.join(control, "conffiles")).read().split()
    if sorted(conffiles) != ["/etc/init.d/zepran-board", "/etc/init.d/zepran-ship", "/etc/logrotate.d/zepran-board",
                             "/etc/logrotate.d/zepran-ship", "/etc/zepran/board.conf", "/etc/zepran/report.conf",
                             "/etc/zepran/ship.conf"]:
        fail("conffiles: %s" % conffiles)
    postinst = open(os.path.join(control, "postinst")).read()
    for must in ("addgroup --system --quiet zepran", "--ingroup zepran", "zepran-ship\n",
                 "dpkg-statoverride --update --add root zepran 2775 /var/lib/zepran/records",
                 "update-rc.d zepran-ship defaults-disabled", "--group", "zepran-board\n",
                 "update-rc.d zepran-board defaults-disabled"):
        if must not in postinst:
            fail("the postinst lacks %r:\n%s" % (must, postinst))
    if re.search(r"\benable\b", postinst.replace("defaults-disabled", "")):
        fail("the postinst enables the service:\n" + postinst)
    for script in ("postinst", "prerm", "postrm"):
        if not os.access(os.path.join(control, script), os.X_OK):
            fail("zepran-line's %s is not executable" % script)
    unit = open(os.path.join(root, "lib/systemd/system/zepran-ship.service")).read()
    for must in ("User=zepran-ship", "Group=zepran", "ExecStart=/usr/bin/zepran-ship --config /etc/zepran/ship.conf",
                 "PGPASSFILE=/etc/zepran/ship.pgpass", "WantedBy=multi-user.target"):
        if must not in unit:
            fail("zepran-ship.service lacks %r" % must)
    unit = open(os.path.join(root, "lib/systemd/system/zepran-board.service")).read()
    for must in ("User=zepran-board", "ExecStart=/usr/bin/zepran-board --config /etc/zepran/board.conf",
                 "PGPASSFILE=/etc/zepran/board.pgpass", "WantedBy=multi-user.target"):
        if must not in unit:
            fail("zepran-board.service lacks %r" % must)
    # The board's packaged configuration is one it reads: its --help after it.
    r = run([os.path.join(root, "usr/bin/zepran-board"), "--config", os.path.join(root, "etc/zepran/board.conf"),
             "--help"])
    if r.returncode != 0:
        fail("the packaged zepran-board --help: %d %r" % (r.returncode, r.stderr))
    r = run([os.path.join(root, "usr/bin/zepran-board"), "--config", os.path.join(root, "etc/zepran/board.conf"),
             "--listen", "nowhere:1"])
    if r.returncode != 2 or "--listen: not an IP address: nowhere" not in r.stderr:
        fail("the packaged board configuration is not taken: %d %r" % (r.returncode, r.stderr))
    # The packaged configuration is one the program reads.
    shipped = os.path.join(root, "usr/bin/zepran-ship")
    r = run([shipped, "--config", os.path.join(root, "etc/zepran/ship.conf"), "--init-db", "--help"])
    if r.returncode != 0:
        fail("the packaged zepran-ship --help: %d %r" % (r.returncode, r.stderr))
    r = run([shipped, "--config", os.path.join(root, "etc/zepran/ship.conf"), "--db", "host=/nonexistent",
             "--once"])
    if r.returncode != 3 or "cannot be reached" not in r.stderr:
        fail("the packaged configuration is not taken: %d %r" % (r.returncode, r.stderr))
    if not run([shipped, "--version"]).stdout.startswith("zepran-ship "):
        fail("the packaged zepran-ship --version")
    # With the packaged report.conf, all of it comments: it reads as no setting.
    r = run([os.path.join(root, "usr/bin/zepran-report"), "--config", os.path.join(root, "etc/zepran/report.conf"),
             os.path.join(ARGS.source, "tests/report/shift.jsonl")], env=dict(os.environ, TZ="UTC"))
    if r.returncode != 0 or "Devices: 11; worked 9: first pass 6 (66.7 %), final 8 (88.9 %);" not in r.stdout:
        fail("the packaged zepran-report: %d\n%s%s" % (r.returncode, r.stdout, r.stderr))
    for gz, source in (("usr/share/man/man1/zepran-ship.1.gz", "docs/man/zepran-ship.1"),
                       ("usr/share/man/man1/zepran-report.1.gz", "docs/man/zepran-report.1"),
                       ("usr/share/man/man1/zepran-board.1.gz", "docs/man/zepran-board.1")):
        data = open(os.path.join(root, gz), "rb").read()
        if data[:2] != b"\x1f\x8b" or data[3] & 0x08 or data[4:8] != b"\0\0\0\0" or data[8] != 2:
            fail("%s is not compressed as gzip -9n does" % gz)
        if gzip.decompress(data) != open(os.path.join(ARGS.source, source), "rb").read():
            fail("the packaged %s is not %s" % (gz, source))
    for program in ("zepran-ship", "zepran-report", "zepran-board"):
        if open(os.path.join(root, "usr/share/bash-completion/completions", program)).read() != \
                open(os.path.join(ARGS.source, "packaging/completion", program)).read():
            fail("the packaged completion for %s is not packaging/completion/%s" % (program, program))
    wide = dict(os.environ, MANWIDTH="200", LC_ALL="C.UTF-8")
    for program, page in ((ARGS.ship, "zepran-ship.1"), (ARGS.report, "zepran-report.1"),
                          (ARGS.board, "zepran-board.1")):
        named = set(re.findall(r"/usr/share/doc/zepran-line/[A-Za-z0-9_.-]*[A-Za-z0-9]",
                               run([program, "--help"]).stdout +
                               run(["man", "-l", os.path.join(ARGS.source, "docs/man", page)], env=wide).stdout))
        if not named:
            fail("%s's --help and manual page name no installed document" % page)
        for path in sorted(named):
            if "." + path not in files:
                fail("%s is named by %s but not in zepran-line" % (path, page))


def program_product():
    """The USB product string the Linux program finds its adapter by."""
    header = open(os.path.join(ARGS.source, "platform/linux/adapters.h")).read()
    return re.search(r'constexpr char Ft232rProduct\[\] = "([^"]+)";', header).group(1)


# Ports as the kernel shows them to udev: the tty's name, the USB device's IDs
# and product string, and whether the rule tags the tty for the seat.
UDEV_PORTS = [
    ("ttyUSB0", "0403", "6001", "FT232R USB UART", True),   # the FT232R as it comes
    ("ttyUSB1", "1d50", "6150", "FT232R USB UART", True),   # a maker's own IDs bound to ftdi_sio
    ("ttyUSB2", "0403", "6001", "ACME Flash Cable", True),  # the FT232R's IDs, for --port
    ("ttyUSB3", "10c4", "ea60", "CP2102 USB to UART Bridge Controller", False),
    ("ttyACM0", "1d50", "6150", "FT232R USB UART", False),  # not a USB serial port zepran looks at
]

UDEV_SCRIPT = r"""
set -e
tree=$1 rules=$2
mount --bind "$tree" /sys
mount -t tmpfs none /run
mount -t tmpfs none /dev
mount --bind "$rules" "$(realpath /lib/udev/rules.d)"
[ -d /etc/udev/rules.d ] && mount --bind "$rules" /etc/udev/rules.d
shift 2
for tty in "$@"; do
  echo "== $tty"
  udevadm test --action=add "$(realpath /sys/class/tty/$tty)" 2>/dev/null | grep -E '^(DEVPATH|TAGS)=' || true
done
"""


def udev_rule_tags_the_adapters():
    """udevadm applies the rule to a made-up sysfs tree: the adapter by its
    product string whatever its IDs, the FT232R by its IDs, nothing else.
    It runs in a mount namespace of its own (root, unshare), with /sys, /run
    and /dev of its own, so the machine's devices are not touched."""
    if os.geteuid() != 0 or run(["unshare", "-m", "true"]).returncode != 0 or not shutil.which("udevadm"):
        print("SKIP: udevadm in a mount namespace of its own needs root, unshare and udevadm")
        sys.exit(77)
    rule_name = "70-zepran-ft232r.rules"
    with tempfile.TemporaryDirectory() as scratch:
        tree, rules = os.path.join(scratch, "sys"), os.path.join(scratch, "rules")
        os.makedirs(rules)
        shutil.copy(os.path.join(ARGS.source, "packaging/udev", rule_name), rules)
        for folder in ("bus/usb", "bus/usb-serial", "class/tty"):
            os.makedirs(os.path.join(tree, folder))
        for n, (tty, vendor, product_id, product, _) in enumerate(UDEV_PORTS):
            usb = "devices/pci0000:00/usb1/1-%d" % (n + 1)
            iface = usb + "/1-%d:1.0" % (n + 1)
            port = iface + ("/" + tty if tty.startswith("ttyUSB") else "")
            node = port + "/tty/" + tty
            for folder, subsystem, uevent in ((usb, "bus/usb", "DEVTYPE=usb_device\n"),
                                              (iface, "bus/usb", "DEVTYPE=usb_interface\n"),
                                              (port, "bus/usb-serial", ""),
                                              (node, "class/tty", "MAJOR=188\nMINOR=%d\nDEVNAME=%s\n" % (n, tty))):
                path = os.path.join(tree, folder)
                os.makedirs(path, exist_ok=True)
                open(os.path.join(path, "uevent"), "w").write(uevent)
                if not os.path.lexists(os.path.join(path, "subsystem")):
                    os.symlink("/sys/" + subsystem, os.path.join(path, "subsystem"))
            for name, value in (("idVendor", vendor), ("idProduct", product_id), ("product", product)):
                open(os.path.join(tree, usb, name), "w").write(value + "\n")
            open(os.path.join(tree, node, "dev"), "w").write("188:%d\n" % n)
            os.symlink("/sys/" + node, os.path.join(tree, "class/tty", tty))
        env = dict(os.environ, SYSTEMD_DEVICE_VERIFY_SYSFS="0")
        r = run(["unshare", "-m", "sh", "-c", UDEV_SCRIPT, "sh", tree, rules] + [p[0] for p in UDEV_PORTS],
                env=env)
        if r.returncode != 0:
            fail("udevadm test failed:\n" + r.stdout + r.stderr)
        said = {block.split("\n")[0]: block for block in r.stdout.split("== ")[1:]}
        for tty, vendor, product_id, product, tagged in UDEV_PORTS:
            if "\nDEVPATH=" not in said.get(tty, ""):
                fail("udevadm did not take %s:\n%s" % (tty, r.stdout))
            tags = re.search(r"^TAGS=(.*)$", said[tty], re.M)
            if (tags is not None and "uaccess" in tags.group(1)) != tagged:
                fail("%s (%s:%s, %r): %s, expected %s" % (tty, vendor, product_id, product,
                                                         tags.group(0) if tags else "no TAGS",
                                                         "uaccess" if tagged else "no tag"))


def metainfo(root):
    """The AppStream metadata: valid, and declaring the adapter the udev rule
    is for as its modalias."""
    folder = os.path.join(root, "usr/share/metainfo")
    (name,) = os.listdir(folder)
    r = run(["appstreamcli", "validate", "--no-net", os.path.join(folder, name)])
    if r.returncode != 0:
        fail("appstreamcli validate %s:\n%s%s" % (name, r.stdout, r.stderr))
    text = open(os.path.join(folder, name)).read()
    rule = open(os.path.join(root, "lib/udev/rules.d/70-zepran-ft232r.rules")).read()
    vendor = re.search(r'ATTRS\{idVendor\}=="([0-9a-f]{4})"', rule).group(1)
    product = re.search(r'ATTRS\{idProduct\}=="([0-9a-f]{4})"', rule).group(1)
    modalias = "<modalias>usb:v%sp%sd*</modalias>" % (vendor.upper(), product.upper())
    if modalias not in text:
        fail("%s does not provide %s" % (name, modalias))
    if not name.startswith(re.search(r"<id>([^<]+)</id>", text).group(1) + "."):
        fail("%s is not named for its component id" % name)
    release = re.search(r'<release version="([^"]+)"', text)
    program = run([os.path.join(root, "usr/bin/zepran"), "--version"]).stdout
    if not release or "Version %s\n" % release.group(1) not in program + "\n":
        fail("%s's newest release %s is not the program's: %r" % (name, release and release.group(1), program))


OPTION = r"(?:-[A-Za-z]|--[a-z][a-z-]*)"


def help_options(program):
    """The options the help lists: each line's forms ("-h, --help")."""
    text = run([program, "--help"]).stdout
    options = set()
    for line in text.splitlines():
        m = re.match(r"^  (%s(?:, %s)*)" % (OPTION, OPTION), line)
        if m:
            options.update(o.strip() for o in m.group(1).split(","))
    return options, text


def man_options(page):
    """The options the page describes: each .TP item's tag that is an option."""
    lines = open(page).read().splitlines()
    options = set()
    for i, line in enumerate(lines):
        if line == ".TP" and i + 1 < len(lines):
            tag = lines[i + 1].replace("\\-", "-")
            for m in re.finditer(r"(?<![\w-])(%s)" % OPTION, tag):
                options.add(m.group(1))
    return options


def help_statuses(text):
    part = text.split("Exit status:")[1] if "Exit status:" in text else ""
    found = set()
    for line in part.splitlines():
        m = re.match(r"^  ([0-9]+(?:, [0-9]+)*)\s", line)
        if m:
            found.update(m.group(1).split(", "))
    return found


def man_statuses(page):
    text = open(page).read()
    part = text.split(".SH EXIT STATUS")[1].split(".SH ")[0]
    lines = part.splitlines()
    found = set()
    for i, line in enumerate(lines):
        if line == ".TP":
            found.update(re.findall(r"[0-9]+", lines[i + 1]))
    return found


def manual_pages_match_help():
    for _, _, page, program in programs():
        path = os.path.join(ARGS.source, "docs/man", page)
        in_help, text = help_options(program)
        in_man = man_options(path)
        if not in_help:
            fail("no options found in %s --help" % program)
        if in_help - in_man:
            fail("%s: options in --help but not in the manual: %s" % (page, sorted(in_help - in_man)))
        if in_man - in_help:
            fail("%s: options in the manual but not in --help: %s" % (page, sorted(in_man - in_help)))
        print("%s: %s" % (page, " ".join(sorted(in_help))))
    for program, page in ((ARGS.zepran, "zepran.1"), (ARGS.ship, "zepran-ship.1"), (ARGS.report, "zepran-report.1"),
                          (ARGS.board, "zepran-board.1")):
        text = run([program, "--help"]).stdout
        page = os.path.join(ARGS.source, "docs/man", page)
        if help_statuses(text) != man_statuses(page) or not help_statuses(text):
            fail("%s: exit statuses differ: help %s, manual %s" % (page, sorted(help_statuses(text)),
                                                                    sorted(man_statuses(page))))
    text = run([ARGS.zepran, "--help"]).stdout
    page = os.path.join(ARGS.source, "docs/man/zepran.1")
    # The scenarios of --simulate, as the program knows them.
    man = open(page).read()
    for name in re.findall(r"^ {25}([a-z]+) {2,}", text, re.M):
        if "\n.B %s\n" % name not in man:
            fail("scenario %s is not in the manual" % name)


def help_forms(program):
    """Each option form the help lists, as it writes it ("--port PATH"): the
    words of an option line up to the gap before its description."""
    forms = []
    for line in run([program, "--help"]).stdout.splitlines():
        m = re.match(r"^  (-{1,2}[A-Za-z]\S*(?: \S+)*?)(?: {2,}|$)", line)
        if m:
            forms.append(m.group(1))
    return forms


def indent(line):
    return len(line) - len(line.lstrip(" ")) if line.strip() else -1


def man_tags(page):
    """The tag of each item under OPTIONS as `man -l` prints it. With the
    indentation set to 2 every tag is wider than it, so each stands alone on
    its line at column 2 with its text from column 4 below: a tag is read
    whole, as printed, whatever its length."""
    env = dict(os.environ, MANWIDTH="200", LC_ALL="C.UTF-8", MANROFFOPT="-rIN=2n")
    r = run(["man", "-l", page], env=env)
    if r.returncode != 0:
        fail("man -l %s: status %d\n%s" % (page, r.returncode, r.stderr))
    lines = r.stdout.splitlines()
    if "OPTIONS" not in lines:
        fail("%s renders no OPTIONS section" % page)
    section = lines[lines.index("OPTIONS") + 1:]
    for i, line in enumerate(section):
        if line and not line.startswith(" "):  # the next heading
            section = section[:i]
            break
    return [line.strip() for line, below in zip(section, section[1:])
            if indent(line) == 2 and indent(below) == 4]


def manual_tags_are_the_help_forms():
    for _, _, page, program in programs():
        forms = help_forms(program)
        tags = man_tags(os.path.join(ARGS.source, "docs/man", page))
        if not forms or not tags:
            fail("%s: no option forms in --help (%s) or no tags in the manual (%s)" % (page, forms, tags))
        # Compared as printed, so a glued or a missing word shows; an option
        # listed twice (--port, and --port again for station mode) is two tags.
        missing = sorted(set(f for f in forms if forms.count(f) > tags.count(f)))
        extra = sorted(set(t for t in tags if tags.count(t) > forms.count(t)))
        if missing or extra:
            fail("%s: --help lists %s that the manual does not print as a tag; the manual prints %s "
                 "that --help does not list" % (page, missing, extra))
        print("%s: %s" % (page, " | ".join(tags)))


def manual_pages_render():
    for name, _, page, _ in programs():
        title = name.upper() + "(1)"
        path = os.path.join(ARGS.source, "docs/man", page)
        env = dict(os.environ, MANWIDTH="80", LC_ALL="C.UTF-8")
        r = run(["man", "--warnings", "-l", path], env=env)
        if r.returncode != 0 or r.stderr.strip():
            fail("man -l %s: status %d, warnings:\n%s" % (page, r.returncode, r.stderr))
        for heading in ("NAME", "SYNOPSIS", "OPTIONS", "EXIT STATUS", "EXAMPLES"):
            if "\n" + heading + "\n" not in r.stdout:
                fail("%s has no %s section:\n%s" % (page, heading, r.stdout[:400]))
        if not r.stdout.startswith(title):
            fail("%s renders without its title %s" % (page, title))
    text = run(["man", "-l", os.path.join(ARGS.source, "docs/man/zepran.1")],
               env=dict(os.environ, MANWIDTH="200")).stdout
    for must in ("70-zepran-ft232r.rules", "dialout", "--once", "--yes", "--check-adapter --port"):
        if must not in text:
            fail("the manual does not mention %s" % must)


def completion_script(program):
    return os.path.join(ARGS.source, "packaging/completion", program)


def complete(words, cword):
    """What the program's own completion file offers, through the function it
    registers for the program."""
    code = ('source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=%d; '
            'eval "$(complete -p "$1" | sed -n "s/.* -F \\([^ ]*\\) .*/\\1/p")"; '
            'printf "%%s\\n" "${COMPREPLY[@]}"' % cword)
    r = run(["bash", "-c", code, "bash", completion_script(words[0])] + words)
    if r.returncode != 0:
        fail("completion failed: " + r.stderr)
    return set(l for l in r.stdout.splitlines() if l)


def completion_registers_only_its_program():
    for program, _, _, _ in programs():
        r = run(["bash", "-c", 'source "$1"; complete -p', "bash", completion_script(program)])
        names = [l.split()[-1] for l in r.stdout.splitlines()]
        if r.returncode != 0 or names != [program]:
            fail("packaging/completion/%s completes %s, wanted only %s: %s"
                 % (program, names, program, r.stderr))


def completion_offers_the_options():
    # What each program offers for a word that starts an option (an empty
    # word may also offer files, as the report's record files).
    for name, _, _, program in programs():
        in_help, _ = help_options(program)
        offered = complete([name, "-"], 1)
        if offered != in_help:
            fail("%s completion offers %s, --help lists %s" % (name, sorted(offered), sorted(in_help)))
    if complete(["zepran", "--ch"], 1) != {"--check-adapter"}:
        fail("--ch does not complete to --check-adapter")
    _, text = help_options(ARGS.zepran)
    scenarios = set(re.findall(r"^ {25}([a-z]+) {2,}", text, re.M))
    # '=' is a word of its own to bash.
    if complete(["zepran", "--simulate", "=", ""], 3) != scenarios:
        fail("--simulate= does not offer the scenarios %s" % sorted(scenarios))
    if complete(["zepran", "--simulate", "=", "no"], 3) != {"noecho", "noidentity"}:
        fail("--simulate=no does not complete to noecho and noidentity")
    # The faults of --mix-rates, the pairs before the last one kept ('=' is a
    # word of its own, and the percent after it the user's).
    faults = {"flaky=", "uptodate=", "unsupported=", "noidentity=", "badrecord=", "no-final-ack="}
    for program in ("zepran", "zepran-devsim"):
        for words, cword, wanted in (([program, "--mix-rates", ""], 2, faults),
                                     ([program, "--mix-rates", "no"], 2, {"noidentity=", "no-final-ack="}),
                                     ([program, "--mix-rates", "flaky", "=", "5,up"], 4, {"5,uptodate="}),
                                     ([program, "--mix-rates", "flaky", "="], 3, set()),
                                     ([program, "--mix", ""], 2, set())):
            if complete(words, cword) != wanted:
                fail("%s offers %s, wanted %s" % (" ".join(words), sorted(complete(words, cword)), sorted(wanted)))
    # The station counts the program takes, from its own refusal of 0.
    r = run([ARGS.zepran, "--simulate", "--stations", "0"])
    m = re.search(r"from 1 to ([0-9]+)", r.stderr)
    if r.returncode != 2 or not m:
        fail("--stations 0: status %d, %r" % (r.returncode, r.stderr))
    counts = set(str(n) for n in range(1, int(m.group(1)) + 1))
    for words, cword in ((["zepran", "--simulate", "--stations", ""], 3),
                         (["zepran", "--stations", "=", ""], 3)):
        if complete(words, cword) != counts:
            fail("%s offers %s, wanted %s" % (" ".join(words), sorted(complete(words, cword)),
                                              sorted(counts, key=int)))
    if complete(["zepran", "--stations", "2"], 2) != {"2"} | {c for c in counts if c.startswith("2")}:
        fail("--stations 2 offers %s" % sorted(complete(["zepran", "--stations", "2"], 2)))
    completion_registers_only_its_program()
    with tempfile.TemporaryDirectory() as d:
        for f in ("ttyX1", "ttyX2", "other"):
            open(os.path.join(d, f), "w").close()
        got = complete(["zepran", "--port", d + "/tty"], 2)
        if got != {d + "/ttyX1", d + "/ttyX2"}:
            fail("--port does not complete paths: %s" % sorted(got))
        for option in ("--record", "--config"):
            got = complete(["zepran-ship", option, d + "/tty"], 2)
            if got != {d + "/ttyX1", d + "/ttyX2"}:
                fail("zepran-ship %s does not complete paths: %s" % (option, sorted(got)))
        if complete(["zepran-ship", "--db", ""], 2):
            fail("zepran-ship --db offers words for a connection string")
    report_completion()
    board_completion()


def board_completion():
    """zepran-board: files for --config and --report-config, nothing for a
    connection string, an address or a number."""
    with tempfile.TemporaryDirectory() as d:
        for f in ("board.conf", "board.old", "other"):
            open(os.path.join(d, f), "w").close()
        for option in ("--config", "--report-config"):
            if complete(["zepran-board", option, d + "/bo"], 2) != {d + "/board.conf", d + "/board.old"}:
                fail("zepran-board %s does not complete paths" % option)
    for option in ("--db", "--listen", "--target-fpy", "--poll", "--max-streams"):
        if complete(["zepran-board", option, ""], 2):
            fail("zepran-board %s offers words" % option)


def report_completion():
    """zepran-report: its options (short and long), files for --csv, --html
    and the record files, nothing for a time or a name."""
    in_help, _ = help_options(ARGS.report)
    if complete(["zepran-report", "-"], 1) != in_help:
        fail("zepran-report completion offers %s, --help lists %s"
             % (sorted(complete(["zepran-report", "-"], 1)), sorted(in_help)))
    if not in_help <= complete(["zepran-report", ""], 1):
        fail("zepran-report offers no options for an empty word")
    if complete(["zepran-report", "--cs"], 1) != {"--csv"}:
        fail("--cs does not complete to --csv")
    with tempfile.TemporaryDirectory() as d:
        for f in ("shift-1.jsonl", "shift-2.jsonl", "notes.txt"):
            open(os.path.join(d, f), "w").close()
        wanted = {d + "/shift-1.jsonl", d + "/shift-2.jsonl"}
        for words in ((["zepran-report", d + "/sh"], 1), (["zepran-report", "--html", d + "/sh"], 2),
                      (["zepran-report", "--csv", "=", d + "/sh"], 3),
                      (["zepran-report", "--station", "sim-1", d + "/sh"], 3)):
            if complete(*words) != wanted:
                fail("%s offers %s" % (" ".join(words[0]), sorted(complete(*words))))
        for option in ("--since", "--until", "--host", "--station", "--lot", "--operator", "--work-order", "--device",
                       "--last", "--target-fpy", "--title", "--db"):
            if complete(["zepran-report", option, d + "/sh"], 2):
                fail("%s offers files" % option)


def main():
    global ARGS
    p = argparse.ArgumentParser()
    p.add_argument("case")
    p.add_argument("--build", required=True)
    p.add_argument("--source", required=True)
    p.add_argument("--zepran", required=True)
    p.add_argument("--devsim", required=True)
    p.add_argument("--ship", required=True)
    p.add_argument("--report", required=True)
    p.add_argument("--board", required=True)
    ARGS = p.parse_args()
    globals()[ARGS.case]()
    print("PASS: " + ARGS.case)


if __name__ == "__main__":
    main()
