#!/usr/bin/python3
"""A FUSE file system that passes every call through to a folder, for the odd-disk tests.

It behaves as many FUSE and network file systems do: renameat2's RENAME_NOREPLACE fails with
EINVAL (libfuse 2 has no rename flags) and syncfs writes nothing through. Each fsync it
receives is logged as a line "fsync <path>", so a test can tell which files were synced.

    usage: fuse_passthrough.py SOURCE MOUNTPOINT LOG [--refuse-links] [--rival-on-link]
                               [--slow-fsync] [--name-max=BYTES]

--refuse-links: link() fails with EPERM, as on FAT-like file systems.
--rival-on-link: with --refuse-links, a refused link() first creates its new name holding
  "a rival's", as if another program made the file in that very moment.
--slow-fsync: each fsync takes 5 ms, as on a slow network disk.
--name-max=BYTES: names longer than BYTES fail with ENAMETOOLONG, and statfs says so, as in
  an eCryptfs home folder (143).
"""
import errno
import os
import sys
import time

from fusepy import FUSE, FuseOSError, Operations

STAT_FIELDS = ("st_atime", "st_ctime", "st_gid", "st_mode", "st_mtime", "st_nlink", "st_size",
               "st_uid", "st_ino")
STATVFS_FIELDS = ("f_bavail", "f_bfree", "f_blocks", "f_bsize", "f_favail", "f_ffree",
                  "f_files", "f_flag", "f_frsize", "f_namemax")


# The calls given two paths; every other call's path is its first argument.
TWO_PATHS = ("rename", "link")


class Passthrough(Operations):
    def __init__(self, root, log, refuse_links, slow_fsync, name_max, rival_on_link=False):
        self.root = root
        self.log = log
        self.refuse_links = refuse_links
        self.rival_on_link = rival_on_link
        self.slow_fsync = slow_fsync
        self.name_max = name_max

    def __call__(self, op, *args):
        if self.name_max is not None and op not in ("init", "destroy"):
            for path in args[:2 if op in TWO_PATHS else 1]:
                if any(len(os.fsencode(part)) > self.name_max for part in path.split("/")):
                    raise FuseOSError(errno.ENAMETOOLONG)
        return super().__call__(op, *args)

    def _path(self, path):
        return os.path.join(self.root, path.lstrip("/"))

    def getattr(self, path, fh=None):
        st = os.lstat(self._path(path))
        return {key: getattr(st, key) for key in STAT_FIELDS}

    def readdir(self, path, fh):
        return [".", ".."] + os.listdir(self._path(path))

    def statfs(self, path):
        st = os.statvfs(self._path(path))
        info = {key: getattr(st, key) for key in STATVFS_FIELDS}
        if self.name_max is not None:
            info["f_namemax"] = min(info["f_namemax"], self.name_max)
        return info

    def create(self, path, mode, fi=None):
        return os.open(self._path(path), os.O_RDWR | os.O_CREAT, mode)

    def open(self, path, flags):
        return os.open(self._path(path), flags)

    def read(self, path, size, offset, fh):
        return os.pread(fh, size, offset)

    def write(self, path, data, offset, fh):
        return os.pwrite(fh, data, offset)

    def truncate(self, path, length, fh=None):
        os.truncate(self._path(path), length)

    def flush(self, path, fh):
        return 0

    def release(self, path, fh):
        os.close(fh)

    def fsync(self, path, datasync, fh):
        if self.slow_fsync:
            time.sleep(0.005)
        self.log.write("fsync %s\n" % path)
        self.log.flush()
        os.fsync(fh)

    def fsyncdir(self, path, datasync, fh):
        return 0

    def rename(self, old, new):
        os.rename(self._path(old), self._path(new))

    def link(self, target, source):
        if self.refuse_links:
            if self.rival_on_link:
                with open(self._path(target), "xb") as rival:
                    rival.write(b"a rival's")
            raise FuseOSError(errno.EPERM)
        os.link(self._path(source), self._path(target))

    def unlink(self, path):
        os.unlink(self._path(path))

    def mkdir(self, path, mode):
        os.mkdir(self._path(path), mode)

    def rmdir(self, path):
        os.rmdir(self._path(path))

    def chmod(self, path, mode):
        os.chmod(self._path(path), mode)

    def utimens(self, path, times=None):
        os.utime(self._path(path), times)


def main():
    source, mountpoint, log_path = sys.argv[1:4]
    options = sys.argv[4:]
    name_max = None
    for option in options:
        if option.startswith("--name-max="):
            name_max = int(option.split("=", 1)[1])
    with open(log_path, "a", encoding="utf-8") as log:
        FUSE(Passthrough(source, log, "--refuse-links" in options, "--slow-fsync" in options,
                         name_max, "--rival-on-link" in options),
             mountpoint, foreground=True, nothreads=True)


if __name__ == "__main__":
    main()
