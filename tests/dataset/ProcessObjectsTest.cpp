/*
 * Tests the globals shared by the data set code. They cover the modality table's layout and its
 * case-insensitive look-up of storage SOP classes, the reentrancy of FrameCodecMutex, and whether
 * the data dictionary is filled. Each test reads or locks the globals directly, with no set-up or
 * teardown. FindModality scans ModalityTable so the look-up tests can check records by code.
 */
#include "dataset/ProcessObjects.h"

#include "dataset/DicomDictionary.h"

#include <gtest/gtest.h>

#include <strings.h>
#include <string>
#include <thread>

namespace {

// The first record whose code matches without regard to case, as the
// DICOMDIR builder looks modalities up.
const CDicomModality::CDicomModalityData* FindModality(const char* code)
{
    // A linear scan in table order, so when two records share a code the lower index wins.
    // strcasecmp compares whole strings, so "RTIMAGEX" finds no record and "ct" finds the "CT"
    // one.
    for (const auto& record : ModalityTable)
        if (strcasecmp(record.modality, code) == 0)
            return &record;
    return nullptr;
}

} // namespace

TEST(ModalityTable, RecordsAreIndexedAndRecordZeroIsEmpty)
{
    for (int i = 0; i < ModalityCount; ++i)
        EXPECT_EQ(ModalityTable[i].index, i);
    // Record 0 holds empty strings in every text field, which is why an empty code finds a record
    // instead of returning null.
    EXPECT_STREQ(ModalityTable[0].modality, "");
    EXPECT_STREQ(ModalityTable[0].description, "");
    EXPECT_STREQ(ModalityTable[0].storageSopClassUid, "");
    EXPECT_STREQ(ModalityTable[54].modality, "FS");
    EXPECT_STREQ(ModalityTable[54].description, "Fundoscopy (retired)");
}

TEST(ModalityTable, LookUpGivesStorageSopClass)
{
    const struct {
        const char* code;
        const char* uid;
    } cases[] = {
        {"RT", "1.2.840.10008.5.1.4.1.1.481.1"},
        {"RTIMAGE", "1.2.840.10008.5.1.4.1.1.481.1"},
        {"OT", "1.2.840.10008.5.1.4.1.1.7"},
        {"SC", "1.2.840.10008.5.1.4.1.1.7"},
        {"ct", "1.2.840.10008.5.1.4.1.1.2"},
        {"Mg", "1.2.840.10008.5.1.4.1.1.1.2.1"},
        {"US", "1.2.840.10008.5.1.4.1.1.6.1"},
        {"PT", "1.2.840.10008.5.1.4.1.1.128"},
        {"RTPLAN", "1.2.840.10008.5.1.4.1.1.481.5"},
        {"DX", ""},
        {"ES", ""},
        {"ECG", ""},
        {"", ""}, // an empty modality finds the empty record 0
    };
    for (const auto& c : cases) {
        const auto* record = FindModality(c.code);
        ASSERT_NE(record, nullptr) << c.code;
        EXPECT_STREQ(record->storageSopClassUid, c.uid) << c.code;
    }
    // Codes that are not in the table give null, not the empty record 0.
    EXPECT_EQ(FindModality("XY"), nullptr);
    EXPECT_EQ(FindModality("RTIMAGEX"), nullptr);
}

TEST(ProcessObjects, FrameCodecMutexCanBeReenteredByItsOwner)
{
    // The same thread takes the mutex twice, which works only if it is recursive. The second
    // thread's try_lock must then fail, and it unlocks only when it did get the lock, so the
    // guards' own unlocks stay balanced.
    std::lock_guard outer(FrameCodecMutex);
    std::lock_guard inner(FrameCodecMutex);
    bool otherGotIt = true;
    std::thread other([&] { otherGotIt = FrameCodecMutex.try_lock(); if (otherGotIt) FrameCodecMutex.unlock(); });
    other.join();
    EXPECT_FALSE(otherGotIt);
    // SeriesIdMutex is taken while FrameCodecMutex is still held twice. The guards release in
    // reverse order at the end of the scope.
    std::lock_guard series(SeriesIdMutex);
}

TEST(ProcessObjects, DictionaryIsReady)
{
    // The size and the wide-character name of (0010,0010) show the dictionary is already filled
    // when it is first asked.
    EXPECT_GT(DataDictionary().GetSize(), 3000u);
    EXPECT_EQ(DataDictionary().GetName(0x0010, 0x0010), L"Patient's Name");
}
