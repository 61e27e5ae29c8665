#pragma once
// A DICOM image file as the batch commands handle it: a data set with its file
// state plus the decoded frames of its pixel data, one MCImage per frame.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "dataset/DicomHeader.h"
#include "imaging/MCImage.h"

class CDicomTag7FE0;
class PixelModuleSnapshot;
struct FramePalette;
struct JpegFrameRecord;

class CDicomFile : public CDicomHeader {
public:
    CDicomFile();
    // Copy of the source's data set without any element of group 7FE0 and
    // without frames; a null source gives an empty object.
    explicit CDicomFile(const CDicomFile* source);
    // The same copy without the top-level elements of group leftOut either.
    CDicomFile(const CDicomFile* source, uint16_t leftOut);
    CDicomFile(const CDicomFile&) = delete;
    CDicomFile& operator=(const CDicomFile&) = delete;
    ~CDicomFile() override;

    // Reads a whole file and, when asked, decodes every frame. False (object
    // cleared) when the file cannot be read or its bit depths contradict each
    // other; frames that fail to decode do not fail the load.
    bool LoadFile(const std::string& path, bool decodeFrames);
    bool LoadFileEager(const std::string& path, bool decodeFrames);

    // --- Secondary Capture files from images (SecondaryCapture.cpp) ---
    // A new Part 10 Secondary Capture file (owned by the caller) named path, whose
    // frames are the non-empty entries of images, each brought to the first one's
    // depth and size (resized with its aspect kept and centred). photometric: 2 grey
    // 16-bit, 3 RGB, 4 ARGB, any other value grey 8-bit; frameTimeMs > 0 gives Frame
    // Time. Its pixel data is left for the caller to encode. The images are taken
    // over in every case (images is emptied); null when one cannot be fitted.
    static CDicomFile* CreateFromImages(const std::string& path, const char* transferSyntax,
                                        const char* sopInstanceUid, const char* studyInstanceUid,
                                        const char* seriesInstanceUid, uint16_t columns, uint16_t rows,
                                        int photometric, double frameTimeMs, std::vector<MCImage*>& images);
    // The same colour Secondary Capture file (YBR_FULL_422, as baseline JPEG colour
    // frames are coded) in 1.2.840.10008.1.2.4.50 around frames that are already JPEG
    // streams, wrapped unchanged with a basic
    // offset table. Takes over (and frees) the records' byte blocks, not the record
    // array; records may be null (no pixel data then).
    static CDicomFile* CreateFromJpegFrames(const std::string& path, const char* sopInstanceUid,
                                            const char* studyInstanceUid, const char* seriesInstanceUid,
                                            uint16_t columns, uint16_t rows, double frameTimeMs,
                                            uint32_t frameCount, const JpegFrameRecord* records);

    // Writes the data set to path through a temporary file in the same folder
    // that is renamed over the target, so an existing file is either replaced
    // whole or left as it was. A header that contradicts the pixel data is never
    // written (AgreeHeaderWithPixelData): false, with saveRefusal saying why.
    bool SaveAs(const std::string& path);
    // Why the last SaveAs wrote nothing when the file system was not the cause; empty otherwise.
    std::string saveRefusal;

    // --- header and pixel data (PixelHeaderAgreement.cpp) ---
    // Brings the header in line with the pixel data before the file is written, or says why it cannot be:
    // an Extended Offset Table (7FE0,0001)/(7FE0,0002) that does not describe the fragments held (one a
    // frame, beside an empty Basic Offset Table), and a (7FE0,0003) that does not give their length, are
    // removed; a Number of Frames that counts no frames (0, negative, empty, not a number), which the
    // reader took for one frame, is written as the count read; a header that then contradicts the pixel
    // data (PixelDataContradiction) makes it false, with the reason in why.
    bool AgreeHeaderWithPixelData(std::string& why);

    // Deletes the owned frame images, empties the frame list, then clears the data set.
    void Clear();

    // Turns the pixel data into one image per frame (frames in parallel).
    // False only when Bits Stored exceeds Bits Allocated (nothing changed).
    bool DecodeAllFrames();

    // The image of one frame, decoded on first use; null for an index at or
    // beyond the number of frames or a frame that does not decode. The file
    // keeps ownership.
    MCImage* GetFrame(uint32_t index);

    // --- frame readers: new malloc'd buffers the caller frees, or null ---
    // Grey or palette bytes, R G B triplets, or four-byte pixels.
    uint8_t* GetFrameBytes(uint32_t index, uint64_t* outSize = nullptr) const;
    // Rows x Columns 16-bit samples in machine order.
    uint8_t* GetFrameWords(uint32_t index, uint64_t* outSize = nullptr) const;
    // 8-bit samples widened, packed 12-bit unpacked, 16-bit copied; frameSize is
    // the bytes the buffer holds.
    uint8_t* WidenFrameToWords(const uint8_t* frame, uint64_t frameSize, uint64_t* outSize = nullptr) const;
    // Copy of a 32-bit frame.
    uint8_t* GetFrameInts(uint32_t index, uint64_t* outSize = nullptr) const;

    // Reads the value of each sample of the frames, held in sampleBits (16 or 32) bits: Bits Stored bits
    // ending at High Bit, signed by Pixel Representation.
    GreyValueReader GreyValueReaderOf(unsigned sampleBits) const;
    // The Pixel Padding Value as the value of a sample holding its bits; false when there is none.
    bool GetPaddingSampleValue(const GreyValueReader& value, int64_t& padding) const;
    // Largest and smallest sample value leaving out padding; returns the max.
    int32_t GetFrameRange16(const uint16_t* samples, uint64_t byteLength, int32_t& max, int32_t& min,
                            bool& isSigned) const;
    // As GetFrameRange16 for 32-bit values; may clamp the values in place to
    // the Smallest/Largest Image Pixel Value.
    int32_t GetFrameRange32(int32_t* values, uint64_t byteLength, int32_t& max, int32_t& min,
                            bool& isSigned) const;

    // (0028,0106) Smallest Image Pixel Value, else (0028,0104); false when neither can be read.
    bool GetSmallestPixelValue(int& value) const;
    // (0028,0107) Largest Image Pixel Value, else (0028,0105).
    bool GetLargestPixelValue(int& value) const;

    // The first top-level (7FE0,0010) element, null when there is none.
    CDicomTag7FE0* PixelDataElement() const;

    // Gives frame `index` back: the image is deleted when the file owns its
    // frames, and the slot is empty again (a frame decoded on demand).
    void ReleaseFrame(uint32_t index);

    // --- pixel-data encoding (PixelDataEncoding.cpp) ---
    // Builds (7FE0,0010) from the images (frame i at position i; an empty entry
    // is decoded on demand) in the data set's transfer syntax: native data with
    // (0028,0004) rewritten to match the frames, or the encapsulating encoder
    // of the syntax. True when the new element was adopted; false with the
    // previous pixel data and photometric interpretation left in place.
    bool EncodeImagesToPixelData(const std::vector<MCImage*>& images);
    // True for a transfer syntax UID whose bytes this program writes as the UID names them: the
    // native syntaxes the writer lays out and the encapsulated ones its encoders code. A deflated data
    // set is read but never written, and the retired JPEG processes, high-throughput JPEG 2000 and the
    // video syntaxes have no coder here.
    static bool WritesTransferSyntax(const std::string& uid);
    // Recomputes the basic offset table of encapsulated RLE, JPEG and JPEG 2000
    // pixel data from its fragment items (one per frame).
    void RebuildBasicOffsetTable();

    // --- stored samples (StoredFrames.cpp) ---
    // The exact road of the transcoding commands: the pixel data is carried as the frames of its
    // stored samples, never as images.
    // Where the stored frames go.
    enum class StoredTarget {
        Native,        // any native syntax: every layout the data set or its codec gives as native frames
        JpegLossless,  // grey, RGB and YBR_FULL samples of 8 or 16 bits
        JpegBaseline,  // RGB deeper than 8 bits, reduced to its top 8 stored bits
        Rle,           // grey, RGB and YBR_FULL samples; native YBR_FULL_422 as YBR_FULL
        JpegLs,        // grey, RGB and YBR_FULL samples
        Jpeg2000       // grey deeper than 8 bits, RGB and YBR_FULL samples
    };
    // True when the frames, once decoded (DecodeStoredFrames), can go to the target without
    // passing through images.
    bool StoredFramesFit(StoredTarget target) const;
    // Brings the pixel data to native frames of its stored samples in the element's frame
    // buffers: native frames stay as read, encapsulated frames are decoded, and the
    // photometric interpretation and planar configuration then describe what the decoder
    // gave. False when there is no pixel data to carry or a frame does not decode.
    bool DecodeStoredFrames();
    // Builds (7FE0,0010) from those frames in the data set's transfer syntax: native pixel
    // data keeps them as they are; JPEG, RLE, JPEG-LS and JPEG 2000 code them (lossy syntaxes at
    // lossyQuality), and colour that was relabelled when decoded gets its label back where the
    // coding transforms it again. True when the new element was adopted; false with the
    // pixel-module attributes and the syntax as they were (a syntax without a coder here).
    bool EncodeStoredFrames();

    // --- multi-frame merge (MultiframeMerge.cpp) ---
    // Makes this data set (a copy of a series' first file) one multi-frame object of the images, in
    // list order, in its own transfer syntax; positions and orientations hold each frame's (0020,0032)
    // and (0020,0037) (null when its file has none). For CT, MR (0020,9113) and US (0020,930E) every
    // frame gets its item in (5200,9230), unless an element is missing. The result of the encoding.
    bool MergeIntoMultiframe(const std::vector<MCImage*>& images, const std::vector<const CDicomTag*>& positions,
                             const std::vector<const CDicomTag*>& orientations);
    // The same with pixel data the series' frames are carried in as they are (taken over, null for
    // none): native frames of stored samples, laid out as the data set's syntax writes them, or
    // encapsulated coded streams, one item per frame.
    bool MergeStoredIntoMultiframe(CDicomTag7FE0* pixelData, uint32_t count,
                                   const std::vector<const CDicomTag*>& positions,
                                   const std::vector<const CDicomTag*>& orientations);

    // --- attribute operations (AttributeOperations.cpp) ---
    // (0028,0008) = count; the cached frame count becomes count.
    void SetNumberOfFrames(uint32_t count);
    // (0020,0013) = number.
    void SetInstanceNumber(uint32_t number);
    // The file name of the full path without folder and extension, "Anonymous" when empty.
    std::string& GetFileTitle(std::string& title) const;
    // The study, series, acquisition and content dates (times); null does nothing.
    void SetDates(const char* date);
    void SetTimes(const char* time);

    // More frames than this is taken as a header that contradicts itself.
    static constexpr uint32_t kMaxFrames = 1u << 22;
    // The frames the file holds, never more than Number of Frames claims: in encapsulated pixel data
    // those whose coded bytes are there (an empty item, or a frame whose fragments are all empty,
    // holds no frame; see CountCodedFrames), one per frame buffer of native pixel data, the frame
    // images once the pixel data has been dropped for them. Nothing is allocated, decoded or viewed
    // past them, whatever the header claims.
    uint32_t FramesPresent() const;
    // The frames a decode gives a slot and a buffer: those up to the last frame present, a frame
    // without coded bytes before it standing as a zero frame in its place; none of pixel data in a
    // coding no decoder here reads (HoldsUndecodableCoding).
    uint32_t FramesToDecode() const;
    // The frames claimed past those present.
    uint32_t FramesMissing() const;

    std::vector<MCImage*> frames;          // one slot per frame; null = not decoded
    std::vector<uint8_t*> decodedBuffers;  // scratch list of the JPEG and JPEG-LS decoders
    std::vector<uint64_t> decodedSizes;
    bool ownsFrames = true;
    bool dropPixelData = true;
    // Frames are stretched to square pixels by (0028,0034) when they become images. Commands
    // that write the pixel data back keep the stored grid instead: stretching there and
    // squeezing back on encode would change the samples.
    bool applyPixelAspect = true;
    // Frames of the last full decode that stand as zero frames because their data
    // could not be decoded (set by the codec decoders); a file with any of them
    // holds images that are not its pixels and must not be written back.
    uint32_t undecodedFrames = 0;
    // (0028,0004) as read, when DecodeStoredFrames relabelled the decoded frames (empty otherwise).
    std::wstring photometricAsStored;
    // Set while DecodeStoredFrames decodes: the codecs give the samples the stream holds, so
    // JPEG 2000 YBR_FULL components stay YBR instead of turning into R, G, B.
    bool decodingStoredSamples = false;
    // Set by a lossy JPEG coding (JpegEncodeAll, JpegEncodeStoredFrames) whose signed samples would have
    // come back at the other end of their range: the pixel data was coded lossless instead, under
    // 1.2.840.10008.1.2.4.70, and the commands say so.
    bool signedSamplesCodedLossless = false;
    // The palette tables as the frame pipeline lays them out (FramePipeline.cpp), built once for all the
    // frames of one palette rather than for each frame, which are decoded side by side.
    std::mutex framePaletteMutex;
    std::shared_ptr<const FramePalette> framePalette;

private:
    // The attributes of one multi-frame object of count frames around the pixel data buildPixelData
    // puts in place, and the per-frame position groups.
    bool MergeFrames(uint32_t count, const std::function<bool()>& buildPixelData,
                     const std::vector<const CDicomTag*>& positions, const std::vector<const CDicomTag*>& orientations);
    // Deletes the owned images and empties the frame list.
    void ReleaseFrames();
    // FramesPresent, or with upToTheLast FramesToDecode.
    uint32_t FramesHeld(bool upToTheLast) const;
    // Adopts a new (7FE0,0010) built by an encoder (null when it failed); when there is
    // none, or it cannot be adopted, the attributes go back to the snapshot. True when adopted.
    bool AdoptEncodedPixelData(CDicomTag7FE0* encoded, PixelModuleSnapshot& before);
};
