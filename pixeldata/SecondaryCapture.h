#pragma once
// Secondary Capture files built around pixel material that did not come from DICOM
// (CDicomFile::CreateFromImages and CDicomFile::CreateFromJpegFrames).

#include <cstdint>

// One JPEG-compressed frame handed to CDicomFile::CreateFromJpegFrames.
struct JpegFrameRecord {
    uint32_t width = 0;       // not read: the frame's own size, as the producer knows it
    uint32_t height = 0;
    uint32_t length = 0;      // bytes of the stream
    uint8_t* bytes = nullptr; // malloc'ed stream, taken over by the file
};

// The text every imported file carries as (0008,0070) Manufacturer.
inline constexpr const char* kImportManufacturer = "QUILLMOOR ";
