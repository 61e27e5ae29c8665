#!/usr/bin/python3
"""Judges the files "-y"/"-Y" wrote, with pydicom.

Usage:
    uid_check.py check MANIFEST [UIDS]  prints one line per fault, nothing when every file is sound; with
                                        UIDS, writes there the new UIDs of every file, one a line

MANIFEST: one line per line the program printed, in its order: the original file (an untouched copy of
the input) and the written file, separated by a tab.

check: old and new Study and Series Instance UIDs map one to one; the SOP Instance UIDs of one instance
base are base.1, base.2, ... in line order, with Instance Numbers not decreasing; (0002,0003) equals
(0008,0018) exactly where the original had a meta group; every other element, pixel data included, and
the encoding are unchanged; every new UID is valid, at most 64 characters and unique; the UIDs made in
one run (studies, series and bases in order of first use) end in increasing numbers.
"""
import re
import sys
import warnings

import pydicom

warnings.simplefilter("ignore")
VALID = re.compile(r"^(0|[1-9][0-9]*)(\.(0|[1-9][0-9]*))*$")
CHANGED = {0x0020000D, 0x0020000E, 0x00080018}


def pairs(manifest):
    with open(manifest) as f:
        return [line.rstrip("\n").split("\t") for line in f if line.strip()]


def new_uids(ds):
    return str(ds.StudyInstanceUID), str(ds.SeriesInstanceUID), str(ds.SOPInstanceUID)


def check(manifest, listing=None):
    faults, listed = [], []
    studies, series, olds = {}, {}, set()
    reverse_studies, reverse_series = {}, {}
    counts, made, seen = {}, [], set()
    all_new = []
    last_number = {}
    for original, written in pairs(manifest):
        old = pydicom.dcmread(original, force=True)
        new = pydicom.dcmread(written, force=True)
        study, serie, instance = new_uids(new)
        listed += [study, serie, instance]
        olds.update(str(old.get(k, "")) for k in ("StudyInstanceUID", "SeriesInstanceUID", "SOPInstanceUID"))
        for mapping, reverse, key, value in ((studies, reverse_studies, "StudyInstanceUID", study),
                                             (series, reverse_series, "SeriesInstanceUID", serie)):
            was = str(old.get(key, ""))
            if was and mapping.setdefault(was, value) != value:
                faults.append("%s: old %s %s has two new UIDs" % (written, key, was))
            if was and reverse.setdefault(value, was) != was:
                faults.append("%s: new %s %s stands for two old ones" % (written, key, value))
        base, _, k = instance.rpartition(".")
        counts[base] = counts.get(base, 0) + 1
        if k != str(counts[base]):
            faults.append("%s: SOP Instance UID %s is not %s.%d" % (written, instance, base, counts[base]))
        number = int(old.get("InstanceNumber", 0) or 0) & 0xFFFFFFFF
        if number < last_number.get(base, 0):
            faults.append("%s: Instance Number %d after a larger one" % (written, number))
        last_number[base] = number
        for uid in (study, serie, base):
            if uid not in seen:
                seen.add(uid)
                made.append(uid)
        all_new.append(instance)
        if "MediaStorageSOPInstanceUID" in old.file_meta:
            if new.file_meta.get("MediaStorageSOPInstanceUID") != instance:
                faults.append("%s: (0002,0003) differs from (0008,0018)" % written)
        elif len(new.file_meta) != 0:
            faults.append("%s: a meta group was added" % written)
        if (old.is_implicit_VR, old.is_little_endian) != (new.is_implicit_VR, new.is_little_endian):
            faults.append("%s: encoding changed" % written)
        rest_old = [(e.tag, e.VR, e.value) for e in old if e.tag not in CHANGED]
        rest_new = [(e.tag, e.VR, e.value) for e in new if e.tag not in CHANGED]
        if rest_old != rest_new:
            faults.append("%s: other elements changed" % written)
        meta_old = [(e.tag, e.value) for e in old.file_meta if e.tag not in (0x00020000, 0x00020003)]
        meta_new = [(e.tag, e.value) for e in new.file_meta if e.tag not in (0x00020000, 0x00020003)]
        if meta_old != meta_new:
            faults.append("%s: meta group changed" % written)
    all_new += list(dict.fromkeys(studies.values())) + list(dict.fromkeys(series.values()))
    for uid in set(all_new):
        if len(uid) > 64 or not VALID.match(uid):
            faults.append("invalid UID %s" % uid)
        if uid in olds:
            faults.append("UID %s was there before" % uid)
    instances = all_new[:len(pairs(manifest))]
    if len(set(instances)) != len(instances):
        faults.append("SOP Instance UIDs repeat")
    if set(instances) & (set(studies.values()) | set(series.values())):
        faults.append("an instance UID is also a study or series UID")
    ends = [int(uid.rpartition(".")[2]) for uid in made]
    if any(b <= a for a, b in zip(ends, ends[1:])):
        faults.append("generated UIDs do not end in increasing numbers: %s" % ends[:10])
    for fault in faults:
        print(fault)
    if listing:
        with open(listing, "w") as out:
            out.writelines(uid + "\n" for uid in listed)


if __name__ == "__main__":
    if sys.argv[1] == "check":
        check(*sys.argv[2:4])
