#pragma once
// The header text export: one line per element, written as UTF-16LE.

#include <cstdio>
#include <string>

class CDicomHeader;
class CDicomTag;

// Writes the element's line and then, one level deeper, the lines of its
// children. Top-level callers pass depth -1 and the data set's Specific
// Character Set; items inherit it unless they carry their own (0008,0005).
// Write errors are not reported.
void DumpElementText(FILE* out, CDicomHeader* dataSet, CDicomTag* element, int depth, std::wstring charset);

// Text as UTF-16LE code units (characters above U+FFFF as surrogate pairs,
// code points that are not Unicode scalar values as U+FFFD). True when every
// byte was written.
bool WriteUtf16Text(FILE* out, const std::wstring& text);

// The byte-order mark FF FE that opens a UTF-16LE text file.
bool WriteUtf16ByteOrderMark(FILE* out);
