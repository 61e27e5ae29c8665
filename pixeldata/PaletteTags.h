#pragma once
// The Palette Color Lookup Table descriptors and data of a PALETTE COLOR data
// set, written from the palette of one of its frame images.

class CDicomHeader;
class MCImage;

// Puts (0028,1101..1103) and (0028,1201..1203) from the image's palette when
// the data set has no red table yet (plain or segmented). As many entries are
// written as the palette holds (256 for an 8-bit image, the entry count of a
// 16-bit palette image). True when the tables are present afterwards; false for a missing
// data set or image, a data set that is not PALETTE COLOR, or an image
// without palette.
bool WritePaletteTags(CDicomHeader* dataSet, const MCImage* image);

// Takes the palette descriptors, the palette UID and the plain and segmented
// tables out of the data set: for an image that was PALETTE COLOR and is no
// longer, whose tables would otherwise describe pixels it does not hold.
void RemovePaletteTags(CDicomHeader* dataSet);
