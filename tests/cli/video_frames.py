"""Prints the Number of Frames and the SOP Class UID of a DICOM file, as "N UID"."""
import sys

import pydicom

ds = pydicom.dcmread(sys.argv[1])
print(ds.NumberOfFrames, ds.SOPClassUID)
