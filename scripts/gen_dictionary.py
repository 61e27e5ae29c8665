#!/usr/bin/python3
"""Generates dataset/DictionaryTable.cpp from the DICOM data dictionary that
pydicom ships (PS3.6 facts only), with Kestrova's own table conventions applied
on top: group-length rows, folded repeating groups, the kept duplicate rows,
the extra rows and the stored names and VR orders listed below.

Run once and commit the output:
    /usr/bin/python3 scripts/gen_dictionary.py > dataset/DictionaryTable.cpp
"""

import sys

from pydicom.datadict import DicomDictionary, RepeatersDictionary

# Groups that open with a (gggg,0000) "Group Length" UL row.
GROUP_LENGTH_GROUPS = [
    0x0004, 0x0008, 0x0010, 0x0014, 0x0018, 0x0020, 0x0028, 0x0032, 0x0038, 0x003A,
    0x0040, 0x0042, 0x0044, 0x0046, 0x0048, 0x0050, 0x0052, 0x0054, 0x0060, 0x0062,
    0x0064, 0x0066, 0x0068, 0x0070, 0x0072, 0x0074, 0x0076, 0x0078, 0x0088, 0x0100,
    0x0400, 0x2000, 0x2010, 0x2020, 0x2030, 0x2040, 0x2050, 0x2100, 0x2110, 0x2120,
    0x2130, 0x2200, 0x3002, 0x3004, 0x3006, 0x3008, 0x300A, 0x300C, 0x300E, 0x4000,
    0x4008, 0x4010, 0x4FFE, 0x5000, 0x5600, 0x6000, 0x7FE0,
]

# Repeating tags of the registry and the single row each stands as.
def fold_repeater(mask):
    group, elem = mask[:4], mask[4:]
    if group == "50xx":
        return 0x5000, int(elem, 16)
    if group == "60xx":
        return 0x6000, int(elem, 16)
    if group == "0028" and elem[:2] in ("04", "08") and elem[2] == "x":
        return 0x0028, int(elem.replace("x", "0"), 16)
    if group == "1000" and elem.startswith("xxx"):
        return 0x1000, int(elem[3], 16)
    if mask == "1010xxxx":
        return 0x1010, 0x0006
    return None  # other repeaters are not part of the table

# Stored names (and VRs) that differ from the registry.
NAME_OVERRIDES = {
    (0x0008, 0x1163): ("Time Range TimeRange", ["FD"]),
    (0x0014, 0x3070): ("Air Counts AirCounts", ["OB", "OW"]),
    (0x0018, 0x1240): ("Upper/Lower Pixel Values UpperLowerPixelValues", ["IS"]),
    (0x0018, 0x9427): ("Intensifier Active Shape IntensifierActiveShape", ["CS"]),
    (0x0018, 0x9445): ("No Name", ["UN"]),
    (0x0018, 0x9449): ("Beam Angle BeamAngle", ["FL"]),
    (0x0018, 0x9455): ("Calibration Sequence CalibrationSequence", ["SQ"]),
    (0x0018, 0x9456): ("Object Thickness Sequence ObjectThicknessSequence", ["SQ"]),
    (0x0018, 0x9457): ("Plane Identification PlaneIdentification", ["CS"]),
    (0x0018, 0x9466): ("Table X Position to Isocenter TableXPositionToIsocenter", ["FL"]),
    (0x0018, 0x9467): ("Table Y Position to Isocenter TableYPositionToIsocenter", ["FL"]),
    (0x0018, 0x9468): ("Table Z Position to Isocenter TableZPositionToIsocenter", ["FL"]),
    (0x0018, 0x9470): ("Table Head Tilt Angle TableHeadTiltAngle", ["FL"]),
    (0x0018, 0x9471): ("Table Cradle Tilt Angle TableCradleTiltAngle", ["FL"]),
    (0x0018, 0x9474): ("C-Arm Positioner TabletopRelationship", ["CS"]),
    (0x0018, 0x9722): ("Termination Time Threshold ", ["FD"]),
    (0x0018, 0x9727): ("Axial Detector Dimension ", ["FD"]),
    (0x0018, 0x9735): ("PET Position Sequence ", ["SQ"]),
    (0x0018, 0x9765): ("Randoms Corrected RandomsCorrected", ["CS"]),
    (0x0020, 0x0015): ("Phase Number PhaseNumber", ["IS"]),
    (0x0028, 0x0020): ("No Name", ["UN"]),
    (0x0028, 0x1200): ("Gray Lookup Table Data GrayLookupTableData", ["US", "SS", "OW"]),
    (0x0040, 0x0552): ("Specimen Description Sequence(Trial) SpecimenDescriptionSequenceTrial", ["SQ"]),
    (0x0040, 0x0553): ("Specimen Description(Trial) SpecimenDescriptionTrial", ["ST"]),
    (0x0040, 0x0554): ("Specimen UID SpecimenUID", ["UI"]),
    (0x0040, 0x4021): ("Input InformationSequence", ["SQ"]),
    (0x0040, 0x9212): ("Real World Value LUT Data RealWorldValueLUTData", ["FD"]),
    (0x0072, 0x0704): ("Pseudo-Color Type PseudoColorType", ["CS"]),
    (0x0076, 0x0003): ("Implant Assembly TemplateIssuer", ["LO"]),
    (0x0078, 0x0020): ("Implant Template GroupIssuer", ["LO"]),
    (0x2000, 0x00A8): ("Supported Image Display FormatsSequence", ["SQ"]),
    (0x300A, 0x0388): ("Range Modulator Gating Stop Water Equivalent Thickness ", ["FL"]),
    # the registry's micro sign, which pydicom spells as "u"
    (0x0018, 0x1153): ("Exposure in \u00b5As", ["IS"]),
    (0x0018, 0x8150): ("Exposure Time in \u00b5S", ["DS"]),
    (0x0018, 0x8151): ("X-Ray Tube Current in \u00b5A", ["DS"]),
}

# VR lists whose order is fixed (only the first is ever returned).
VR_ORDER = {}
for tag in [(0x0014, 0x3050), (0x0014, 0x3070), (0x5400, 0x0110), (0x5400, 0x0112),
            (0x5400, 0x100A), (0x5400, 0x1010), (0x6000, 0x3000), (0xFFFF, 0xFFFF)]:
    VR_ORDER[tag] = ["OB", "OW"]
for tag in [(0x5000, 0x200C), (0x5000, 0x3000), (0x7FE0, 0x0010)]:
    VR_ORDER[tag] = ["OW", "OB"]
VR_ORDER[(0x0028, 0x0104)] = ["SS", "US"]
for tag in ([(0x0028, e) for e in range(0x0105, 0x0112)] +
            [(0x0028, 0x0120), (0x0028, 0x0121)] +
            [(0x0028, e) for e in range(0x1100, 0x1104)] +
            [(0x0028, e) for e in range(0x1111, 0x1114)] +
            [(0x0028, 0x3002), (0x0040, 0x9211), (0x0040, 0x9216), (0x0060, 0x3004), (0x0060, 0x3006)]):
    VR_ORDER[tag] = ["US", "SS"]
VR_ORDER[(0x0028, 0x1200)] = ["US", "SS", "OW"]
VR_ORDER[(0x0028, 0x3006)] = ["US", "OW"]


def split_vr(text):
    return [v.strip() for v in text.split(" or ") if v.strip()]


def build_rows():
    rows = []  # (sort key, group, element, name, [vr...])
    for key, entry in DicomDictionary.items():
        group, elem = key >> 16, key & 0xFFFF
        if group in (0x0000, 0xFFFE):
            continue  # command and item/delimitation elements are not part of the table
        if elem == 0x0000 and group != 0x0002:
            continue  # group-length rows are added below
        rows.append(((group, elem, 0), group, elem, entry[2], split_vr(entry[0])))
    for mask, entry in RepeatersDictionary.items():
        folded = fold_repeater(mask)
        if folded is None:
            continue
        group, elem = folded
        order = 0
        if group == 0x0028 and 0x0400 <= elem <= 0x0403:
            # the second set of these keys follows (0028,0404)
            order, sort_elem = 1, 0x0404
        else:
            sort_elem = elem
        rows.append(((group, sort_elem, 1 + order + elem), group, elem, entry[2], split_vr(entry[0])))
    for group in GROUP_LENGTH_GROUPS:
        rows.append(((group, 0, -1), group, 0x0000, "Group Length", ["UL"]))
    rows.append(((0x0074, 0x0718, 0), 0x0074, 0x0718, "Display Set Vertical Justification", ["CS"]))
    rows.append(((0xFFFF, 0xFFFF, 0), 0xFFFF, 0xFFFF, "Unparsed Data", ["OB", "OW"]))
    rows.sort(key=lambda r: r[0])

    result = []
    for _, group, elem, name, vrs in rows:
        tag = (group, elem)
        if tag in NAME_OVERRIDES and not (group == 0x0028 and 0x0400 <= elem <= 0x0403):
            name, vrs = NAME_OVERRIDES[tag]
        if tag in VR_ORDER:
            vrs = VR_ORDER[tag]
        # The row's fields hold 127 name bytes and three two-letter VR codes.
        assert len(name.encode("latin-1")) <= 127, name
        assert 1 <= len(vrs) <= 3 and all(len(v) == 2 for v in vrs), (tag, vrs)
        result.append((group, elem, name, vrs))
    return result


def c_string(text):
    out = []
    for byte in text.encode("latin-1"):
        if byte in (0x22, 0x5C):
            out.append("\\" + chr(byte))
        elif 0x20 <= byte < 0x7F:
            out.append(chr(byte))
        else:
            out.append("\\%03o" % byte)  # octal: never swallows a following digit
    return '"' + "".join(out) + '"'


def main():
    rows = build_rows()
    w = sys.stdout.write
    w("// Generated by scripts/gen_dictionary.py from the DICOM data dictionary; do not edit.\n")
    w("#include \"dataset/DicomDictionary.h\"\n\n")
    w("const DictionaryRow DictionaryTable[] = {\n")
    for group, elem, name, vrs in rows:
        vr_fields = ", ".join(c_string(v) for v in (vrs + ["", "", ""])[:3])
        w("    {0x%04X, 0x%04X, %s, {%s}},\n" % (group, elem, c_string(name), vr_fields))
    w("};\n\n")
    w("const size_t DictionaryTableRowCount = sizeof(DictionaryTable) / sizeof(DictionaryTable[0]);\n")


if __name__ == "__main__":
    main()
