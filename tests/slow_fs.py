#!/usr/bin/python3
"""A read-only view of a folder through FUSE that waits before each open and
each read, as a network share or a disk that has not read a file lately makes
a program wait: the slow storage of the tests and the benchmark.

    slow_fs.py ROOT MOUNTPOINT [--delay SECONDS] [--delays FILE] [--log FILE] [--kinds] [--lookups]

--delay is the wait of every open and read (default 0.002); FILE holds lines
"NAME SECONDS" that give a file of ROOT a wait of its own. --log appends a
line "CALL NAME BEGAN ENDED" for each open and read once it is answered
(seconds on one clock), so that a test can tell which calls were in flight
at once. --kinds has the listing tell each entry's kind (a FIFO, a
directory), as most file systems' listings do; without it the listing tells
names alone, as many network file systems' do. --lookups makes every lookup
and every request for a file's attributes wait too, and has the kernel keep
no name or attribute, as SMB, sshfs or a bucket mounted through FUSE make
every program wait for them. Runs until the mount point
is unmounted (fusermount -u MOUNTPOINT, or umount as root), or until the
program that started it ends, however it ends. Needs Debian's
python3-fusepy (and fuse3 for fusermount3).
"""
import argparse
import errno
import os
import sys
import threading
import time

import fusepy as fuse


class SlowView(fuse.Operations):
    def __init__(self, root, delay, delays, log, kinds, lookups):
        self.root = os.path.realpath(root)
        self.delay = delay
        self.delays = delays
        self.log = open(log, "a", buffering=1) if log else None
        self.kinds = kinds
        self.lookups = lookups
        self.logging = threading.Lock()

    def _path(self, path):
        return os.path.join(self.root, path.lstrip("/"))

    def _wait(self, path):
        time.sleep(self.delays.get(os.path.basename(path), self.delay))

    def _logged(self, call, path, began):
        if self.log:
            with self.logging:
                self.log.write("%s %s %.6f %.6f\n" % (call, os.path.basename(path), began, time.monotonic()))

    def getattr(self, path, fh=None):
        began = time.monotonic()
        if self.lookups and path != "/":
            self._wait(path)
        try:
            st = os.lstat(self._path(path))
        except OSError as e:
            raise fuse.FuseOSError(e.errno)
        if self.lookups and path != "/":
            self._logged("getattr", path, began)
        keys = ("st_mode", "st_nlink", "st_uid", "st_gid", "st_size", "st_atime", "st_mtime", "st_ctime")
        return {key: getattr(st, key) for key in keys}

    def readdir(self, path, fh):
        names = [".", ".."] + os.listdir(self._path(path))
        if not self.kinds:
            return names
        return [(name, {"st_mode": os.lstat(os.path.join(self._path(path), name)).st_mode}, 0) for name in names]

    def readlink(self, path):
        return os.readlink(self._path(path))

    def statfs(self, path):
        st = os.statvfs(self._path(path))
        keys = ("f_bavail", "f_bfree", "f_blocks", "f_bsize", "f_favail", "f_ffree", "f_files", "f_flag",
                "f_frsize", "f_namemax")
        return {key: getattr(st, key) for key in keys}

    def open(self, path, flags):
        if flags & (os.O_WRONLY | os.O_RDWR):
            raise fuse.FuseOSError(errno.EROFS)
        began = time.monotonic()
        self._wait(path)
        fh = os.open(self._path(path), os.O_RDONLY)
        self._logged("open", path, began)
        return fh

    def read(self, path, size, offset, fh):
        began = time.monotonic()
        self._wait(path)
        data = os.pread(fh, size, offset)
        self._logged("read", path, began)
        return data

    def release(self, path, fh):
        os.close(fh)
        return 0


def end_with_parent():
    """Has the kernel send SIGTERM when the program that started this one
    ends, however it ends (a test killed for hanging, say): libfuse then
    unmounts as it does for any SIGTERM, so that no mount outlives its test."""
    try:
        import ctypes
        import signal
        libc = ctypes.CDLL(None, use_errno=True)
        PR_SET_PDEATHSIG = 1
        libc.prctl(PR_SET_PDEATHSIG, signal.SIGTERM, 0, 0, 0)
    except (OSError, AttributeError):
        pass


def main():
    end_with_parent()
    parser = argparse.ArgumentParser()
    parser.add_argument("root")
    parser.add_argument("mountpoint")
    parser.add_argument("--delay", type=float, default=0.002)
    parser.add_argument("--delays")
    parser.add_argument("--log")
    parser.add_argument("--kinds", action="store_true")
    parser.add_argument("--lookups", action="store_true")
    args = parser.parse_args()
    delays = {}
    if args.delays:
        with open(args.delays) as f:
            for line in f:
                name, _, seconds = line.rstrip("\n").rpartition(" ")
                if name:
                    delays[name] = float(seconds)
    kept = 0 if args.lookups else 60
    fuse.FUSE(SlowView(args.root, args.delay, delays, args.log, args.kinds, args.lookups), args.mountpoint,
              foreground=True, ro=True, nothreads=False, attr_timeout=kept, entry_timeout=kept, negative_timeout=kept)


if __name__ == "__main__":
    sys.exit(main())
