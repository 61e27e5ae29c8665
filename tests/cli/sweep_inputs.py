"""The sweeps' inputs, made once and shared: every file variant_sweep.make_inputs makes (the variants of the
anonymisation sweep's extra makers too), what header_info says of each, its digest, and the reference
decodes the judges take of it (dcmtk's and GDCM's native decodes), in a folder of a cache that every share
of the three sweeps, and both builds, read.

The cache folder is the one given, else KESTROVA_TEST_CACHE. Its inputs live in a folder named after a
digest of the scripts that make them and of the installed makers and readers, so a change to either makes
new ones (and the old ones go once no share uses them). The first share to need them makes them under an
exclusive lock while the others wait on it; a stamp written last says they are complete, and a folder
without it (a run stopped while making, or a run that wrote over an input) is made again.
"""
import concurrent.futures
import fcntl
import fnmatch
import glob
import hashlib
import importlib.util
import json
import os
import shutil
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import variant_sweep  # noqa: E402  (the inputs and the decoders, shared)

HERE = os.path.dirname(os.path.abspath(__file__))
# What makes the inputs and their references.
MAKING_SCRIPTS = ("sweep_inputs.py", "variant_sweep.py", "nested_pixel_data.py", "transcode_check.py")
# The programs and libraries that make, decode and judge the files: a new version of any makes new files
# and new verdicts.
TOOLS = ("python3", "dcmdump", "dcmconv", "dcmcjpeg", "dcmdjpeg", "dcmcjpls", "dcmdjpls", "dcmcrle", "dcmdrle", "gdcmconv")
LIBRARIES = ("libdcm*.so*", "libijg*.so*", "libof*.so*", "libgdcm*.so*", "libcharls*.so*", "libCharLS*.so*",
             "libopenjp2*.so*", "libjpeg*.so*", "libpng*.so*")
PACKAGES = ("pydicom", "numpy", "PIL", "gdcm")
STAMP = "complete"


def cores():
    """The cores this process may run on (fewer than the machine's under taskset)."""
    return len(os.sched_getaffinity(0)) or 1


def cache_folder(given=None):
    return given or os.environ.get("KESTROVA_TEST_CACHE") or None


def digest_of(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()


def fingerprint(scripts):
    """A digest of the scripts (named in this folder) and of the installed tools, libraries and packages."""
    h = hashlib.sha256()
    for name in scripts:
        h.update(name.encode() + b"\0" + digest_of(os.path.join(HERE, name)).encode())
    paths = [shutil.which(tool) or tool for tool in TOOLS]
    for folder in ("/usr/lib/x86_64-linux-gnu", "/lib/x86_64-linux-gnu", "/usr/lib"):
        for pattern in LIBRARIES:
            paths += sorted(glob.glob(os.path.join(folder, pattern)))
    for package in PACKAGES:
        spec = importlib.util.find_spec(package)
        paths.append(spec.origin if spec and spec.origin else package)
    for path in paths:
        try:
            st = os.stat(path)
            h.update(("%s %d %d\n" % (os.path.realpath(path), st.st_size, st.st_mtime_ns)).encode())
        except OSError:
            h.update(("%s absent\n" % path).encode())
    return h.hexdigest()


class Inputs:
    """The made inputs: files[name] is the path of each, entries[name] what is known of it."""

    def __init__(self, folder, lock):
        self.folder = folder
        self.lock = lock  # held (shared) while this process lives
        with open(os.path.join(folder, "manifest.json")) as f:
            manifest = json.load(f)
        self.entries = manifest["inputs"]
        self.skips = [tuple(skip) for skip in manifest["skips"]]  # (the file a maker refused, its tag)

    def path(self, name):
        return os.path.join(self.folder, "files", name)

    def references(self, name):
        """{decoder: (decoded file or None, why)} of the input, as variant_sweep.decode takes them."""
        return {decoder: (os.path.join(self.folder, "references", file) if file else None, why)
                for decoder, file, why in self.entries[name]["references"]}

    def names(self, tags=None, only=None):
        """The inputs, but the variants of makers not among tags (when given), and only those made of a
        sample or edge file that matches a pattern of only (when given)."""
        return sorted(n for n, e in self.entries.items()
                      if (tags is None or e["maker"] is None or e["maker"] in tags)
                      and (not only or any(fnmatch.fnmatch(e["origin"], p) for p in only)))

    def share(self, names, group):
        """The K-th of N shares (group (K, N)) of names: each input goes to the share that holds least so far,
        weighed by what it costs to run and judge (a share's files, their bytes)."""
        if not group:
            return list(names)
        k, n = group
        loads = [0] * n
        mine = []
        weight = {name: 1 + self.entries[name]["size"] / 262144 for name in names}
        for name in sorted(names, key=lambda name: (-weight[name], name)):
            lightest = loads.index(min(loads))
            loads[lightest] += weight[name]
            if lightest == k:
                mine.append(name)
        return sorted(mine)

    def skips_of(self, names, tags=None):
        """{tag: count} of the makers' refusals of the files named."""
        names = set(names)
        counts = {}
        for source, tag in self.skips:
            if source in names and (tags is None or tag in tags):
                counts[tag] = counts.get(tag, 0) + 1
        return counts

    def place(self, names, folder, copy=False):
        """Puts the inputs named into folder: hard links to the cache's files, which the program must not
        write over (it writes its outputs beside them); copies where it replaces its inputs (copy)."""
        os.makedirs(folder, exist_ok=True)
        for name in names:
            target = os.path.join(folder, name)
            if not copy:
                try:
                    os.link(self.path(name), target)
                    continue
                except OSError:  # another file system
                    pass
            shutil.copyfile(self.path(name), target)

    def changed(self, path, name):
        """Whether the file at path no longer holds the input's bytes."""
        return digest_of(path) != self.entries[name]["sha256"]

    def spoil(self):
        """Marks the inputs to be made again: one of the cache's files was written over."""
        try:
            os.remove(os.path.join(self.folder, STAMP))
        except FileNotFoundError:
            pass


def describe(job):
    """What the judges need of one input: header_info, digest, size, and each reference decode."""
    folder, name = job
    path = os.path.join(folder, "files", name)
    info = variant_sweep.header_info(path)
    decoded = os.path.join(folder, "references", name)
    os.makedirs(decoded)
    references = []
    for decoder in variant_sweep.decoders_for(info["syntax"], info["little"]):
        ref, why = variant_sweep.decode(path, decoder, decoded)
        references.append((decoder, os.path.relpath(ref["path"], os.path.join(folder, "references")) if ref else None,
                           why))
    return name, {"info": info, "sha256": digest_of(path), "size": os.path.getsize(path), "references": references}


def make(folder, all_samples, jobs):
    for entry in os.listdir(folder):
        if entry != "lock":
            path = os.path.join(folder, entry)
            shutil.rmtree(path) if os.path.isdir(path) and not os.path.islink(path) else os.remove(path)
    corpus = variant_sweep.make_corpus(os.path.join(folder, "files"), all_samples, jobs, None,
                                       variant_sweep.MAKERS + variant_sweep.EXTRA_MAKERS)
    os.makedirs(os.path.join(folder, "references"))
    entries = {}
    with concurrent.futures.ProcessPoolExecutor(jobs) as pool:
        for name, entry in pool.map(describe, [(folder, n) for n in corpus["names"]]):
            entry["origin"] = corpus["origin"][name]
            entry["maker"] = corpus["maker"].get(name)
            entries[name] = entry
    with open(os.path.join(folder, "manifest.json"), "w") as f:
        json.dump({"inputs": entries, "skips": corpus["skips"]}, f)


def prune(cache, keep):
    """Removes the inputs of other keys (older scripts or tools) that no share is using."""
    for folder in glob.glob(os.path.join(cache, "inputs-*")):
        if folder == keep:
            continue
        try:
            with open(os.path.join(folder, "lock"), "a") as lock:
                fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
                shutil.rmtree(folder)
        except OSError:  # in use, or gone
            pass


def inputs(cache, jobs, all_samples=False):
    """The inputs in cache, made first when they are not there (or only half made). Every share holds a
    shared lock on them while it lives: they are made, made again or removed only under an exclusive one,
    so never under a share that reads them."""
    key = fingerprint(MAKING_SCRIPTS) + ("-all" if all_samples else "")
    folder = os.path.join(cache, "inputs-" + hashlib.sha256(key.encode()).hexdigest()[:16])
    stamp = os.path.join(folder, STAMP)
    os.makedirs(folder, exist_ok=True)
    lock = open(os.path.join(folder, "lock"), "a")
    fcntl.flock(lock, fcntl.LOCK_SH)
    if not os.path.exists(stamp):
        fcntl.flock(lock, fcntl.LOCK_UN)
        fcntl.flock(lock, fcntl.LOCK_EX)
        if not os.path.exists(stamp):
            prune(cache, folder)
            make(folder, all_samples, jobs)
            with open(stamp + ".part", "w") as f:
                f.write("made\n")
            os.replace(stamp + ".part", stamp)
        fcntl.flock(lock, fcntl.LOCK_SH)
    return Inputs(folder, lock)
