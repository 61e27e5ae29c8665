/*
 * Tests GenerateUID, which is expected to write the root, then a thirty-digit component that stays
 * the same from one call to the next, then a counter that rises by one per call. NewUid wraps one
 * call, and the other helpers split a UID at its dots and check its characters, length and dots.
 * The cases cover the built-in roots, an empty root, a root ending in a dot, roots long enough to
 * be cut, a caller-given length limit, and 100,000 calls that must give no repeat.
 */
#include "dataset/UidGenerator.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

namespace {

std::string NewUid(const std::wstring& root)
{
    char out[64];
    // The 'x' fill means memchr finds a NUL only if GenerateUID wrote one within the 64 bytes.
    std::memset(out, 'x', sizeof out);
    GenerateUID(out, root);
    EXPECT_NE(std::memchr(out, '\0', sizeof out), nullptr);
    return out;
}

// Every dot splits, and empty parts are kept, so "1..2" gives three parts and a trailing dot gives
// an empty last part. When no dot is found, substr with npos - start takes the rest.
std::vector<std::string> Components(const std::string& uid)
{
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t dot = uid.find('.', start);
        parts.push_back(uid.substr(start, dot - start));
        if (dot == std::string::npos)
            return parts;
        start = dot + 1;
    }
}

void ExpectWellFormed(const std::string& uid)
{
    ASSERT_FALSE(uid.empty());
    EXPECT_LE(uid.size(), MaxUidLength) << uid;
    EXPECT_EQ(uid.find_first_not_of("0123456789."), std::string::npos) << uid;
    EXPECT_EQ(uid.find(".."), std::string::npos) << uid;
    EXPECT_NE(uid.back(), '.') << uid;
}

unsigned long LastComponent(const std::string& uid)
{
    // stoul throws on an empty last part, so a UID ending in a dot fails here too.
    return std::stoul(uid.substr(uid.rfind('.') + 1));
}

} // namespace

TEST(UidGenerator, DefaultRootsHaveTheirBuiltInValues)
{
    EXPECT_EQ(StudyUidRoot, L"1.2.300.80421356.72310.1.2");
    EXPECT_EQ(SeriesUidRoot, L"1.2.300.80421356.72310.1.3");
    EXPECT_EQ(InstanceUidRoot, L"1.2.300.80421356.72310.1.4");
}

TEST(UidGenerator, UidIsRootRunDigitsCounter)
{
    const std::string uid = NewUid(StudyUidRoot);
    ExpectWellFormed(uid);
    // The dot is part of the prefix, so what remains begins with the thirty digits.
    const std::string root = "1.2.300.80421356.72310.1.2.";
    ASSERT_EQ(uid.compare(0, root.size(), root), 0) << uid;
    const auto parts = Components(uid.substr(root.size()));
    ASSERT_EQ(parts.size(), 2u) << uid;
    // Thirty digits of the run, the same for every UID of the run.
    EXPECT_EQ(parts[0].size(), 30u) << uid;
    // A component may begin with zero only when it is "0" itself.
    EXPECT_NE(parts[0][0], '0') << uid;
    const std::string next = NewUid(StudyUidRoot);
    EXPECT_EQ(Components(next.substr(root.size()))[0], parts[0]) << next;
    EXPECT_EQ(LastComponent(next), std::stoul(parts[1]) + 1);
}

TEST(UidGenerator, EmptyRootMeansInstanceRoot)
{
    const std::string uid = NewUid(L"");
    EXPECT_EQ(uid.rfind("1.2.300.80421356.72310.1.4.", 0), 0u) << uid;
}

TEST(UidGenerator, RootEndingInDotLosesTheDot)
{
    const std::string uid = NewUid(L"1.2.3.");
    ExpectWellFormed(uid);
    EXPECT_EQ(uid.rfind("1.2.3.", 0), 0u) << uid;
    // "1.2.3." plus the digits and the counter gives five components; a doubled dot would give an
    // empty sixth.
    EXPECT_EQ(Components(uid).size(), 5u) << uid;
}

TEST(UidGenerator, LongRootsKeepTheCounterWhole)
{
    // These lengths come near to and pass 64. Each UID must still fit MaxUidLength and the counter
    // must still rise by one.
    for (size_t rootLength : {40u, 55u, 61u, 62u, 63u, 80u}) {
        std::wstring root = L"1.2";
        while (root.size() < rootLength)
            root += L'3';
        const std::string first = NewUid(root);
        const std::string second = NewUid(root);
        ExpectWellFormed(first);
        ExpectWellFormed(second);
        EXPECT_NE(first, second);
        EXPECT_EQ(LastComponent(second), LastComponent(first) + 1) << first << " " << second;
        // What is left of the root stays at the front.
        const std::string narrowRoot(root.begin(), root.end());
        // Only the part of the root up to the last dot is compared. For the 80-character root,
        // just its front fits.
        const size_t kept = std::min(narrowRoot.size(), first.rfind('.'));
        EXPECT_EQ(first.compare(0, kept, narrowRoot, 0, kept), 0) << first;
    }
}

TEST(UidGenerator, HundredThousandUidsArePairwiseDistinct)
{
    std::wstring root40 = L"1.2.826.0.1.3680043.10.543.";
    while (root40.size() < 40)
        root40 += L'7';
    for (const std::wstring& root : {InstanceUidRoot, root40}) {
        std::unordered_set<std::string> seen;
        seen.reserve(100000);
        for (int i = 0; i < 100000; ++i) {
            const std::string uid = NewUid(root);
            ASSERT_LE(uid.size(), MaxUidLength);
            ASSERT_NE(uid.back(), '.');
            ASSERT_TRUE(seen.insert(uid).second) << "repeated " << uid;
        }
    }
}

TEST(UidGenerator, ShorterLimitKeepsTheCounterAndValidComponents)
{
    std::wstring root52 = L"1.2.826.0.1.3680043.10.543.";
    while (root52.size() < 52)
        root52 += L'7';
    for (size_t limit : {12u, 40u, 57u, 59u, 62u, 63u, 80u}) {
        char out[64];
        // The third argument is the length limit. A limit of 12 is far below the 52-character
        // root, so the root itself must give way.
        GenerateUID(out, root52, limit);
        const std::string first = out;
        GenerateUID(out, root52, limit);
        const std::string second = out;
        for (const std::string& uid : {first, second}) {
            ExpectWellFormed(uid);
            // A limit above MaxUidLength, such as 80, still allows no more than MaxUidLength.
            EXPECT_LE(uid.size(), std::min(limit, MaxUidLength)) << uid;
            // No component but "0" itself begins with a zero.
            for (const std::string& part : Components(uid))
                EXPECT_TRUE(part == "0" || part[0] != '0') << uid;
        }
        EXPECT_EQ(LastComponent(second), LastComponent(first) + 1) << first << " " << second;
    }
}
