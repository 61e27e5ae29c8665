#pragma once
// JPEG 2000 coding of frames held in memory through OpenJPEG. Every call builds its
// own library objects over its own MemoryStream, so frames of different files can be
// coded from several threads at once. A decode or an encode whose memory runs out, in
// the library (as its error messages say) or for a buffer of its own, throws
// std::bad_alloc once the library's objects are released; nothing is left to free.

#include <cstdint>
#include <vector>

#include "pixeldata/StreamBytes.h"

class CDicomFile;
class CDicomTag7FE0;
class MCImage;

// Message handler of every decompressor and compressor: the library's messages are
// never shown.
void IgnoreCodecMessage(const char* message, void* clientData);

// Where a decoded frame goes: the data set's geometry and the frame buffer.
struct Jpeg2000FrameTarget {
    uint32_t rows = 0;
    uint32_t columns = 0;
    uint16_t samplesPerPixel = 0; // 0 counts as 1
    uint16_t bitsAllocated = 0;
    // Pixel representation 1: an unsigned component of fewer than 16 bits holds two's
    // complement values of its precision and is sign-extended (as other readers do).
    bool isSigned = false;
    // Planar configuration 1: colour samples go one plane per component.
    bool planar = false;
    uint8_t* buffer = nullptr;    // zero-filled by the caller
    uint64_t capacity = 0;        // bytes in buffer; nothing is written past it
    // When set, receives whether the stream codes its components through the
    // reversible or irreversible colour transform (undone by the decoder).
    bool* componentTransform = nullptr;
};

// Decodes one code stream, trying the library's formats 0 (J2K code stream), 1, 2
// (JP2 file), 3 and 4 in turn, and copies component 0's rows (grey: 1 byte per pixel
// for 8 bits allocated, else the low 16 bits) or components 0..2 (3 or 4 samples: 3
// bytes per pixel) into the target. Returns the format that decoded the stream, or
// -1 when none did (the buffer is then untouched).
int Jpeg2000DecodeStream(const uint8_t* stream, uint64_t length, const Jpeg2000FrameTarget& target);

struct opj_image;

// A code stream the library has decoded, held in the library's own image until it is copied into a
// frame. A size marker gives no floor on the stream's length (an all-zero image codes to a few bytes),
// so a frame buffer is sized only once its stream has decoded: a header the data does not bear out
// then sizes nothing.
class Jpeg2000Image {
public:
    Jpeg2000Image() = default;
    Jpeg2000Image(const Jpeg2000Image&) = delete;
    Jpeg2000Image& operator=(const Jpeg2000Image&) = delete;
    ~Jpeg2000Image();

    // Decodes the stream as Jpeg2000DecodeStream does, as far as it lands in a frame of rows x columns,
    // and keeps the image. False when no format decodes it.
    bool Decode(const uint8_t* stream, uint64_t length, uint32_t rows, uint32_t columns);
    // Copies the decoded image into the target as Jpeg2000DecodeStream does; nothing before a decode.
    void CopyInto(const Jpeg2000FrameTarget& target) const;
    int Format() const { return format_; }
    // Whether the stream codes its components through the reversible or irreversible colour
    // transform (undone by the decoder).
    bool ComponentTransform() const { return componentTransform_; }

private:
    opj_image* image_ = nullptr;
    int format_ = -1;
    bool componentTransform_ = false;
};

// What the image and tile size marker (SIZ) of a code stream says: the image area, the component
// count and component 0's precision.
struct Jpeg2000Size {
    uint64_t width = 0;
    uint64_t height = 0;
    uint32_t components = 0;
    uint32_t precision = 0;
};

// Reads the SIZ marker of a raw code stream (SOC then SIZ) or of the first code stream box of a JP2
// file, found by the lengths of the boxes before it. False when the stream is neither or ends before
// the marker is whole.
bool Jpeg2000ReadSize(CStreamBytes& stream, Jpeg2000Size& size);
bool Jpeg2000ReadSize(const uint8_t* stream, uint64_t length, Jpeg2000Size& size);

// Encodes one frame as a raw J2K code stream. components 1: width x height 16-bit
// samples (machine order), signed or not; components 3: width x height R, G, B bytes.
// quality 100 (or above) codes lossless, any other value with compression ratio
// 100 - quality. On true *out is a malloc'ed stream of even length (an odd stream
// gets one 0x00 byte) that the caller frees, *outLength its length. False when the
// library refuses the frame; nothing is then left to free.
bool Jpeg2000EncodeFrame(const uint8_t* pixels, uint32_t width, uint32_t height, int components, bool isSigned,
                         uint8_t quality, uint8_t** out, uint64_t* outLength);

// The samples of one frame as Jpeg2000EncodeSamples takes them: interleaved by pixel, one or two bytes
// (machine order) per sample, coded at the given precision.
struct Jpeg2000Samples {
    uint32_t width = 0;
    uint32_t height = 0;
    int components = 1;            // 1 or 3
    int sampleBytes = 1;           // 1 or 2
    int precision = 8;             // bits per sample coded, up to 8 x sampleBytes
    bool isSigned = false;         // two's complement samples
    bool colourTransform = false;  // three components coded through a colour transform
    bool irreversible = false;     // lossy only: the irreversible wavelet and colour transform (YBR_ICT)
};

// Encodes one frame of those samples as a raw J2K code stream, as Jpeg2000EncodeFrame does; false for
// a form outside the table or when the library refuses the frame.
bool Jpeg2000EncodeSamples(const uint8_t* pixels, const Jpeg2000Samples& form, uint8_t quality, uint8_t** out,
                           uint64_t* outLength);

// The number of resolutions the encoder uses: the largest n <= 6 with width and height
// both at least 2^(n-1).
int Jpeg2000Resolutions(uint32_t width, uint32_t height);

// --- the glue between a file's encapsulated pixel data and the codec ---

// Decodes every frame of the file's (7FE0,0010) element (item i + 1 is frame i; the
// fragments of a single-frame file are joined) and appends one native frame buffer per
// frame to the element's frame buffers. A frame's buffer is sized only once its stream has
// decoded; a frame that does not decode stays zero in its place, but never more of them
// than the frames decoded. Records the format that decoded in j2kCodecFormat. False, with
// nothing appended and every claimed frame undecoded, when there is no pixel-data element
// or it has no item, or the streams do not bear the frame out (no frame decodes, or fewer
// than those that do not). 8-bit colour frames are R G B whatever the stream coded: the
// decoder undoes a colour transform, and YBR_FULL components coded without one are turned
// into RGB here.
bool Jpeg2000DecodeAll(CDicomFile* file);

// Decodes frame index into a new malloc'ed native buffer (*buffer, *size) that the
// caller frees, allocated once the stream has decoded. False, with nothing allocated,
// when the element, the item or its bytes are missing or the stream does not decode.
bool Jpeg2000DecodeFrame(CDicomFile* file, uint32_t index, uint8_t** buffer, uint64_t* size);

// Codes the frame images (entry j, else the file's frame j) of the file's data set into a new encapsulated
// (7FE0,0010) element owned by the caller, one J2K code stream per frame of the data
// set, after bringing the data set's attributes to what is coded: 8-bit grey and palette
// colour of any depth become three components (YBR_RCT lossless, YBR_ICT lossy), deeper
// grey one 16-bit component of the frames' values from bit 0 (High Bit Bits Stored - 1).
// quality 100 codes lossless. Null when a frame has no image or cannot be coded; the
// attribute changes stay.
CDicomTag7FE0* Jpeg2000EncodeAll(CDicomFile* file, const std::vector<MCImage*>& images, uint8_t quality);

// Codes the stored frames of the pixel-data element (one native frame buffer per frame, in the data
// set's layout) into a new encapsulated element owned by the caller: one or three samples of 8 or 16
// bits. Grey samples are coded as their values at Bits Stored (signed ones as signed numbers), and
// High Bit then names the values' place, Bits Stored - 1; colour samples at Bits Stored unless a
// sample needs more, through a colour transform when asked: the irreversible one when the frames were
// read from YBR_ICT and the coding is lossy, else the reversible one. quality 100 codes lossless.
// Null, with the data set as it was, when the frames cannot be coded.
CDicomTag7FE0* Jpeg2000EncodeStoredFrames(CDicomFile* file, uint8_t quality, bool colourTransform);
