#pragma once
// An in-memory DICOM data set with the state of the file it came from or goes
// to, and the element operations that keep group lengths, the pixel-module
// cache, text encodings and ultrasound regions consistent.

#include "dataset/FileDescriptor.h"
#include "dataset/InputFile.h"
#include "dataset/TagArray.h"
#include "dataset/UsRegion.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class CDicomHeader : public CTagArray {
public:
    CDicomHeader();
    // Deep copy of source's elements and file state; a null source gives an empty data set.
    explicit CDicomHeader(const CDicomHeader* source);
    ~CDicomHeader() override;
    CDicomHeader(const CDicomHeader&) = delete;
    CDicomHeader& operator=(const CDicomHeader&) = delete;

    // --- file state ---
    // Length fields are held in the implicit-VR form (every length in the 32-bit field).
    bool loadedImplicit = false;
    // Some value that other readers take for a sequence (a UN value, or a private value read in implicit
    // VR, beginning with an item tag) is not a well-formed item list and was kept as bytes: whatever it
    // holds cannot be reached element by element.
    bool holdsUnreadItemList = false;
    // Why the last open failed (empty after one that succeeded); Clear keeps it, so it outlives the
    // failed read for the caller's note.
    InputFailure readFailure;
    // Transfer Syntax UID and Group Length of the meta group as a deflated file holds them: the data
    // set read holds those of its inflated copy, which is what it is written as. Empty for any other file.
    TagList deflatedMeta;
    // Puts deflatedMeta back in the data set, for a listing of the file as it is.
    void RestoreStoredMeta();
    // The Transfer Syntax UID of the file read, unpadded: its meta group's as the file holds it (a
    // deflated file's, not its inflated copy's), else, for a file without one, that of the encoding the
    // reader found.
    std::string StoredTransferSyntax() const;
    // Paths are UTF-8 byte strings; '/' separates folders.
    std::string fileName;
    std::string folder; // ends with '/'
    std::string fullPath;
    uint8_t* fileBuffer = nullptr; // malloc'd copy of (a window of) the file during a read; freed by Clear
    uint64_t fileSize = 0;
    uint64_t bufferedBytes = 0;
    uint64_t windowStart = 0;      // file offset of fileBuffer[0]
    uint64_t readPosition = 0;
    int fileKind = 0;
    uint8_t preamble[128] = {};
    char magic[5] = {};
    bool headerOnly = false;
    // Set before a read whose pixel data goes back untouched: native pixel data stays whole as the
    // element's value, as stored, instead of being cut into frame buffers, so frames a header
    // describes but the file does not hold neither cost memory nor stop the read.
    bool keepNativePixelDataWhole = false;
    // Set before a read whose private block (the top-level elements of group `block`) only feeds
    // readers that keep at most `items` items of each of its sequences of group `list`: the items
    // past that many are read and let go, so the block costs what its readers can use, not what it
    // claims. 0 items: every item is kept. The block's sequences of group `frameList` (one item per
    // frame) keep as many items as the file claims frames, at least one: its readers look no further.
    struct ItemBound {
        uint16_t block = 0;
        uint16_t list = 0;
        uint32_t items = 0;
        uint16_t frameList = 0;
        bool reached = false;  // set by a read that let items go
    };
    ItemBound itemBound;
    // Set as well when the data set is written to a new file and its pixel data never read in memory:
    // a top-level native value of even length in a little-endian data set read straight from its file
    // (not inflated) stays there, the element keeping its length without bytes, and the writer copies
    // the bytes from the file, which the element holds open (CDicomTag7FE0::valueFile).
    bool leavePixelValueInFile = false;
    // Set before a read for a command that decodes the frames one at a time (the exports): the frames of
    // the top-level pixel data stay in the file, which the element holds open (CDicomTag7FE0::framesFile),
    // and each is read when it is decoded, so the data set costs its header, never its frames. Native
    // frames whose big-endian units a frame boundary cuts, and an inflated data set, are read as usual.
    // Such a data set serves single-frame decoding only (DecodeOneFrame).
    bool leaveFramesInFile = false;
    uint16_t lossyQuality = 96;
    uint64_t memoryEstimate = 0;
    // The part of memoryEstimate one decoded frame takes.
    uint64_t frameMemoryEstimate = 0;
    UsRegionList usRegions;
    double pixelSpacingX = 0.0;
    double pixelSpacingY = 0.0;
    double sliceThickness = 0.0;
    uint32_t j2kCodecFormat = 0;
    // Guards the window block of the pixel module against the parallel frame workers.
    std::mutex dataMutex;

    // --- element operations ---
    void Clear();
    void SetFilePath(std::string path);
    bool PutTag(const CDicomTag* tag);
    bool PutTagWithoutRefresh(const CDicomTag* tag);
    bool AdoptTag(CDicomTag* tag);
    bool RemoveTagAt(size_t index);
    // Removes the element as RemoveTagAt does and hands it over (nullptr past the end).
    std::unique_ptr<CDicomTag> TakeTagAt(size_t index);
    // The changes of a batch of elements, in one pass over the data set whatever their number: copies of
    // the set's elements that the data set lacks (InsertMissingTags) or holds (ReplacePresentTags), or
    // removal of the data set's elements that the set names (RemoveNamedTags). They refresh as PutTag and
    // RemoveTagAt do, each touched group length once. The set is in tag order.
    void InsertMissingTags(const CTagArray& set);
    void ReplacePresentTags(const CTagArray& set);
    void RemoveNamedTags(const CTagArray& set);
    void ReencodeTextValues(const std::wstring& oldCharset, const std::wstring& newCharset);
    void ReencodeSequenceText(CDicomTag* sequence, const std::wstring& oldCharset, const std::wstring& newCharset);
    void RecomputeLengthsUpward(CDicomTag* tag);

    // --- image-plane attributes ---
    bool GetPixelPaddingValue(int32_t& value) const;
    bool ParseImageOrientation(unsigned frame, double& rowX, double& rowY, double& rowZ,
                               double& colX, double& colY, double& colZ) const;
    // Side letters at the left, right, top and bottom edges of the frame.
    bool GetOrientationLabels(unsigned frame, std::array<std::wstring, 4>& labels) const;
    bool SetPlanarConfiguration(uint16_t value);
    bool HasVoiLut() const;
    bool GetVoiLut(unsigned item, std::vector<int32_t>& entries, int32_t& firstMapped) const;
    void ReadPixelSpacing();
    void ReadSliceThickness();

    // ==== reader and writer (maintained with the reader/writer code) ====
    // Deepest nesting of sequences that is read, written or dumped.
    static constexpr int MaxNestingDepth = 64;

    // Reading (paths are UTF-8). Every failure leaves the data set cleared;
    // files of 2 GiB or more are refused.
    bool OpenHeaderOnly(std::string path, bool buffered);
    bool ReadHeaderOnly(FILE* stream, bool buffered);
    bool OpenFile(std::string path);
    bool OpenRawDataSet(std::string path);
    // The whole data set read straight from the file, except the value of native pixel data: the
    // top-level (7FE0,0010) of defined length is kept empty and its bytes are never read. For callers
    // that only list the data set.
    bool OpenWithoutPixelData(std::string path);
    bool ReadWithoutPixelData(FILE* stream);
    bool ReadWholeFile(FILE* stream);
    bool ReadRawDataSet(FILE* stream);

    // Transfer syntax and file meta group.
    void ApplyTransferSyntaxFlags();
    void EnsurePart10Header();
    void MakePart10(std::wstring syntax);
    void ConvertToBigEndian();
    void ConvertToNema2();
    // On the top-level list these also refresh the group lengths.
    void ConvertLengthsToExplicit(const TagList& list);
    void ToImplicitLengths(const TagList& list);
    void BuildFileMetaGroup(const char* syntax, const char* sopClass, const char* sopInstance);
    // The meta group's copies of the SOP Class and Instance UIDs, (0002,0002) and (0002,0003), where it
    // has them, take the values of (0008,0016) and (0008,0018), so that a written file names one identity.
    // A data set element that is absent or empty takes its copy away only when the caller changed it (the
    // flags): a file read with its UID in the meta group alone keeps it.
    void MetaFollowsDataSet(bool classChanged = false, bool instanceChanged = false);

    // Writing; false at the first short write (a full disk included).
    bool WriteFile(FILE* stream);
    bool WriteMetaGroup(FILE* stream);
    bool WriteElement(FILE* stream, CDicomTag* tag);

    // File kind, memory estimate and DICOMDIR record offsets.
    void ClassifyFile();
    void EstimateMemoryUse();
    void FixDicomdirOffsets();

private:
    // Element stream parser.
    bool ParseDataSet(FILE* stream);
    bool EnsureAvailable(FILE* stream, uint64_t count);
    bool PeekBytes(FILE* stream, uint64_t count, const uint8_t*& bytes);
    bool ReadTag(FILE* stream, uint16_t& group, uint16_t& element);
    bool ReadLength32(FILE* stream, uint32_t& length);
    bool PeekDelimiter(FILE* stream, uint16_t element);
    bool ReadVrAndLength(FILE* stream, CDicomTag* tag);
    bool ReadValue(FILE* stream, CDicomTag* tag);
    bool ReadNativeFrames(FILE* stream, CDicomTag7FE0* pixelData);
    // With leavePixelValueInFile: leaves the value of native pixel data in the file when it may stay
    // there; false when it is to be read.
    bool LeaveValueInFile(FILE* stream, CDicomTag7FE0* pixelData);
    bool IsSequenceElement(CDicomTag* tag, uint32_t length, bool obAsSequence) const;
    bool MayHoldItemList(const CDicomTag* tag) const;
    bool ReadValueAsItems(FILE* stream, CDicomTag* tag);
    bool LastTagIsPixelData() const;
    bool ReadSequence(FILE* stream, CDicomTag* sequence);
    bool ReadSequenceItems(FILE* stream, CDicomTag* sequence);
    bool ReadItemContents(FILE* stream, CDicomTag* item);
    bool ReadItemTag(FILE* stream);
    bool ReadItemDelimiter(FILE* stream);
    std::unique_ptr<CDicomTag> ReadItemHeader(FILE* stream);
    bool ReadRawItemValue(FILE* stream, CDicomTag* item);
    bool ReadOffsetTableItem(FILE* stream, CDicomTag* pixelData);
    bool ReadFragmentItem(FILE* stream, CDicomTag* pixelData, uint64_t* consumed);
    bool ReadFragments(FILE* stream, CDicomTag* pixelData);
    // With leaveFramesInFile: a fragment item of top-level pixel data, its value left in the file.
    bool StepOverFragmentItem(FILE* stream, CDicomTag7FE0* pixelData, uint64_t* consumed);
    // The fragment items after the offset table, read, or stepped over when inFile is given.
    bool ReadFragmentItems(FILE* stream, CDicomTag* pixelData, CDicomTag7FE0* inFile);
    // With leaveFramesInFile: native frames left in the file when they may stay there.
    bool LeaveFramesInFile(FILE* stream, CDicomTag7FE0* pixelData, uint64_t frameSize, uint64_t valueBytes,
                           int unit);

    // Reader.
    bool OpenWith(std::string path, bool (CDicomHeader::*read)(FILE*, bool), bool buffered);
    bool ReadWholeFileMode(FILE* stream, bool);
    bool ReadRawDataSetMode(FILE* stream, bool);
    bool ReadWithoutPixelDataMode(FILE* stream, bool);
    bool LoadWholeFile(FILE* stream, uint64_t size);
    // The first count bytes of the file (all of a smaller one) as the window.
    bool LoadFileStart(FILE* stream, uint64_t size, uint64_t count);
    void ReleaseFileBuffer();
    bool FailRead();
    // The reason of a read that failed on an opened stream.
    std::string ReadProblemText(FILE* stream) const;
    bool FinishRead();
    bool ReadFileBytes(FILE* stream, uint64_t offset, size_t count, uint8_t* out);
    bool ParseFile(FILE* stream);
    // The data set from readPosition in the VR form the flags say, else in the other one, whose
    // transfer syntax is then recorded in (0002,0010); a third try repeats the first form.
    bool ParseDataSetInEitherForm(FILE* stream);
    // Whether the VR bytes of the data set's first element (at readPosition) say the other VR form.
    bool FirstElementNamesOtherForm(FILE* stream);
    // Deletes the top-level elements a header-only read does not hold (groups above 0040).
    void KeepHeaderGroups();
    bool IsPapyrusFile(FILE* stream);
    bool ProbeByteOrder(FILE* stream, bool little);
    bool ProbeLittleEndian(FILE* stream);
    bool ProbeBigEndian(FILE* stream);
    bool ReadMetaGroup(FILE* stream);
    // The meta group, the flags its transfer syntax gives, and a deflated data set inflated.
    bool ReadMetaGroupAndSyntax(FILE* stream);
    bool InflateDeflatedDataSet(FILE* stream);
    std::vector<const CDicomTag*> TopLevelElements() const;
    // Deletes every top-level element not in kept (the list before a failed attempt).
    void KeepOnly(const std::vector<const CDicomTag*>& kept, bool sorted);
    void FinishParse();
    void ResolveUsOrSsVRs();

    // Transfer-syntax changes.
    void DeleteLeadingMetaElements();
    void ChooseSopIdentity(std::string& sopClass, std::string& sopInstance);
    bool PixelDataReencoded() const;
    void LengthToExplicit(CDicomTag* tag);
    void LengthToImplicit(CDicomTag* tag);
    void RecomputeSequenceLength(CDicomTag* tag);
    void UpdateGroupLengthsOf(const TagList& list);

    // Writer.
    void RefreshStoredGroupLengths();
    bool WritePreamble(FILE* stream);
    bool WriteElementBody(FILE* stream, CDicomTag* tag);
    bool WriteTag(FILE* stream, CDicomTag* tag);
    bool WriteTagNumbers(FILE* stream, uint16_t group, uint16_t element);
    bool WriteUInt32(FILE* stream, uint32_t value);
    bool WriteVr(FILE* stream, CDicomTag* tag);
    bool WriteVrAndLength(FILE* stream, CDicomTag* tag, uint32_t length);
    bool WriteValue(FILE* stream, CDicomTag* tag);
    bool WriteSequenceDelimiter(FILE* stream);
    bool WriteSequence(FILE* stream, CDicomTag* sequence);
    bool WriteEncapsulatedPixelData(FILE* stream, CDicomTag* pixelData);
    bool WriteJoinedPixelData(FILE* stream, CDicomTag7FE0* pixelData);
    bool WriteValueFromFile(FILE* stream, CDicomTag7FE0* pixelData, uint32_t length);

    int parseDepth = 0;
    int writeDepth = 0;
    const char* readProblem = nullptr;  // what stopped the current read, when it can be told
    // The problem of a read whose memory ran out: never told as a damaged file.
    static constexpr const char* kMemoryRanOut = "memory ran out";
    bool skipPixelData = false;  // set by ReadWithoutPixelData for its parse
    bool strictItemLengths = false;  // set while a value is read as items: no item may claim more bytes
    bool insideBoundedBlock = false;  // set while an element of itemBound's block is read
    uint32_t boundedFrameItems = 1;   // items kept in itemBound's frame lists: the frames claimed
    bool inflatedDataSet = false;    // the data set read is the inflated copy of a deflated one
    // Set while fragments left in the file are stepped over: the window keeps only the bytes from the
    // reading position on, so it never grows over the values it does not hold.
    bool slideWindow = false;
    std::vector<uint8_t> readScratch;  // bytes read from the stream without a buffer
    // The file being read as it was opened, during the read: what frames left in it keep, to tell
    // whether it is still that file when they are read.
    std::optional<OpenedFileState> openedFile;
public:
    // ==== end reader and writer ====

private:
    void ApplyWindowDefaults();
    // PutTag (refresh: frame buffers copied, pixel-module cache updated) and PutTagWithoutRefresh.
    bool StoreCopy(const CDicomTag* tag, bool refresh);
    // Regions point into (0018,6011): rebuild them whenever that element changes.
    void RefreshUsRegions();
    // InsertMissingTags (insert) and ReplacePresentTags.
    void MergeTags(const CTagArray& set, bool insert);
    // The group lengths of the touched groups (in any order, repeats allowed) that the data set keeps.
    void UpdateTouchedGroupLengths(std::vector<uint16_t> groups);
    // The refresh that follows a stored element: text re-encoding for
    // (0008,0005), the group length, the ultrasound regions for (0018,6011).
    void AfterElementChange(uint16_t group, uint16_t element, const std::wstring& oldCharset);
    bool ReencodeValue(CDicomTag* tag, const std::wstring& oldCharset, const std::wstring& newCharset);
    // True when tag lies in (or is) a "UN" sequence, whose contents are written in implicit VR.
    bool ImplicitContext(const CDicomTag* tag);
};
