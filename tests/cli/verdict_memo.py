"""The sweeps' verdicts, made once: what a judge says of an output depends only on the bytes it judges
(the output and its input, whose references are made of it), on what it is asked (switch kind, syntaxes,
parameters), on the judges' code and on the installed readers. Each verdict is kept in the cache folder
under a digest of all of those, so a later run whose outputs are byte for byte the same (the sanitizer
build after the release build) takes it without running the readers again; an output that differs in any
byte is judged in full. What depends on the run itself (its lines, what it wrote or left, whether an input
changed) is no verdict: the sweeps check it in every run.
"""
import hashlib
import json
import os
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import sweep_inputs  # noqa: E402  (the digests of files, scripts and tools, shared)

# Every script whose code decides a verdict.
JUDGING_SCRIPTS = ("verdict_memo.py", "sweep_inputs.py", "variant_sweep.py", "transcode_check.py", "anon_sweep.py",
                   "anon_pixels.py", "anon_check.py", "split_merge.py", "dicomdir_check.py", "nested_pixel_data.py")


class VerdictMemo:
    def __init__(self, cache):
        self.folder = os.path.join(cache, "verdicts")
        self.salt = sweep_inputs.fingerprint(JUDGING_SCRIPTS)

    @staticmethod
    def digest(path):
        return sweep_inputs.digest_of(path) if os.path.exists(path) else "absent"

    def key(self, *asks):
        return hashlib.sha256(json.dumps([self.salt] + list(asks)).encode()).hexdigest()

    def _file(self, key):
        return os.path.join(self.folder, key[:2], key + ".json")

    def get(self, key, *paths):
        """The reasons kept under key (a list, empty when the output passed), or None. paths: the files
        judged, which a reason may name, where this run has them."""
        try:
            with open(self._file(key)) as f:
                reasons = json.load(f)
        except (OSError, ValueError):
            return None
        for i, path in enumerate(paths):
            reasons = [reason.replace("\0%d\0" % i, path) for reason in reasons]
        return reasons

    def put(self, key, reasons, *paths):
        # A reason that names a file judged names it by its place: the next run has it elsewhere.
        for i, path in enumerate(paths):
            reasons = [reason.replace(path, "\0%d\0" % i) for reason in reasons]
        file = self._file(key)
        os.makedirs(os.path.dirname(file), exist_ok=True)
        # Written whole, then renamed: a share that reads it at the same time sees all of it or nothing.
        handle, part = tempfile.mkstemp(dir=os.path.dirname(file), suffix=".part")
        with os.fdopen(handle, "w") as f:
            json.dump(reasons, f)
        os.replace(part, file)
