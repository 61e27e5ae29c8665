#pragma once
// Pixel data inside sequences (an Icon Image Sequence's, say) brought to the coding a file is written
// in: readers decode every pixel data element of a file by its transfer syntax, so an icon left in
// its old coding makes them refuse the whole file.

#include <cstddef>
#include <string>

class CDicomHeader;

// Brings every pixel data element inside a sequence of the data set to the coding of `targetSyntax`
// (the transfer syntax UID the file is written in): an encapsulated one coded by `sourceSyntax` (the
// UID the file was read in) is decoded, and for a JPEG lossless, baseline or extended target every
// one not already in that coding is coded as one JPEG frame (lossy at `quality`: 8-bit grey and colour
// only, and signed samples only where none of them would come back at the other end of its range). For an RLE, JPEG-LS or JPEG 2000 target other than the source, every one is coded as one
// lossless frame of it; with the source's own such syntax they stay as they are. The element's item
// takes the attributes of what it now holds (colour decoded or coded by JPEG is RGB or YBR_FULL_422,
// colour coded is interleaved). Any other encapsulated target keeps the elements as they are. An item
// whose pixel data cannot be decoded or coded is left out of its sequence. Returns how many items
// were left out.
std::size_t RecodeNestedPixelData(CDicomHeader& dataSet, const std::string& sourceSyntax,
                                  const std::string& targetSyntax, int quality);

// The transfer syntax UID of the data set's meta group; empty without one (a native data set).
std::string TransferSyntaxUid(const CDicomHeader& dataSet);
