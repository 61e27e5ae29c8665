/*
 * Checks the data dictionary four ways: direct lookups against the compiled table, name and VR
 * filling done by the CDicomTag constructor for repeating groups, a size that lookups never
 * change, and row-by-row agreement with pydicom. The pydicom test runs a Python script through
 * /usr/bin/python3 to dump pydicom's main and repeater dictionaries, parses each line into a
 * multimap keyed by (group << 16) | element, and compares every table row with it. Rows in
 * ListedDeviations are checked against their own expected name and VRs instead. ListedVrOrders
 * also fixes the VR order for some rows. A reverse pass then requires a table row for each covered
 * pydicom tag.
 */
#include "dataset/DicomDictionary.h"
#include "dataset/DicomTag.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// One expected lookup; an empty name and VR mark a key the lookup is expected not to know.
struct NameCase {
    uint16_t group, element;
    const wchar_t* name;
    const wchar_t* vr;
};

TEST(DicomDictionary, LookupsOfTheCompiledTable)
{
    // The cases include names with a trailing space, a non-ASCII name, names followed by a second
    // spelling, and the catch-all (FFFF,FFFF) row; (0012,0000) is empty here because the table has
    // no group-length row for 0012.
    const NameCase cases[] = {
        {0x0028, 0x0400, L"Transform Label", L"LO"},  // first of the duplicate keys wins
        {0x0028, 0x0404, L"Details of Coefficients", L"AT"},
        {0x7FE0, 0x0010, L"Pixel Data", L"OW"},
        {0xFFFF, 0xFFFF, L"Unparsed Data", L"OB"},
        {0x0074, 0x0718, L"Display Set Vertical Justification", L"CS"},
        {0x0018, 0x9722, L"Termination Time Threshold ", L"FD"},
        {0x0018, 0x1153, L"Exposure in \u00B5As", L"IS"},
        {0x0028, 0x0104, L"Smallest Valid Pixel Value", L"SS"},
        {0x0028, 0x1200, L"Gray Lookup Table Data GrayLookupTableData", L"US"},
        {0x0008, 0x0119, L"Long Code Value", L"UC"},
        {0x0008, 0x0120, L"URN Code Value", L"UR"},
        {0x0002, 0x0000, L"File Meta Information Group Length", L"UL"},
        {0x0008, 0x0000, L"Group Length", L"UL"},
        {0x0012, 0x0000, L"", L""},  // groups without a group-length row
        {0x0009, 0x0010, L"", L""},
    };
    const CDicomDictionary& dictionary = DataDictionary();
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.group << "," << c.element);
        EXPECT_EQ(dictionary.GetName(c.group, c.element), c.name);
        EXPECT_EQ(dictionary.GetVR(c.group, c.element), c.vr);
    }
    // Every "Group Length" row must be element 0000 and the first row of its group, meaning the
    // row before it belongs to another group.
    std::set<uint16_t> groupLengthGroups;
    for (size_t i = 0; i < DictionaryTableRowCount; ++i)
        if (std::string(DictionaryTable[i].name) == "Group Length") {
            EXPECT_EQ(DictionaryTable[i].element, 0);
            EXPECT_TRUE(i == 0 || DictionaryTable[i - 1].group != DictionaryTable[i].group);  // opens its group
            groupLengthGroups.insert(DictionaryTable[i].group);
        }
    const std::set<uint16_t> expectedGroups = {
        0x0004, 0x0008, 0x0010, 0x0014, 0x0018, 0x0020, 0x0028, 0x0032, 0x0038, 0x003A, 0x0040, 0x0042,
        0x0044, 0x0046, 0x0048, 0x0050, 0x0052, 0x0054, 0x0060, 0x0062, 0x0064, 0x0066, 0x0068, 0x0070,
        0x0072, 0x0074, 0x0076, 0x0078, 0x0088, 0x0100, 0x0400, 0x2000, 0x2010, 0x2020, 0x2030, 0x2040,
        0x2050, 0x2100, 0x2110, 0x2120, 0x2130, 0x2200, 0x3002, 0x3004, 0x3006, 0x3008, 0x300A, 0x300C,
        0x300E, 0x4000, 0x4008, 0x4010, 0x4FFE, 0x5000, 0x5600, 0x6000, 0x7FE0};
    // Set equality means no group may gain or lose a group-length row unnoticed.
    EXPECT_EQ(groupLengthGroups, expectedGroups);
    // The table must start at (0002,0000) and end at (FFFF,FFFF).
    EXPECT_EQ(DictionaryTable[0].group, 0x0002);
    EXPECT_EQ(DictionaryTable[0].element, 0x0000);
    const DictionaryRow& last = DictionaryTable[DictionaryTableRowCount - 1];
    EXPECT_EQ(last.group, 0xFFFF);
    EXPECT_EQ(last.element, 0xFFFF);
}

// Even groups 6002 to 601E resolve to the overlay rows, while odd groups, 6020 and curve group
// 5002 stay unknown; 5412 resolves to Waveform Sequence.
TEST(DicomDictionary, ElementsFoldRepeatingGroups)
{
    const NameCase cases[] = {
        {0x6002, 0x3000, L"Overlay Data", L"OB"},
        {0x601E, 0x0010, L"Overlay Rows", L"US"},
        {0x6001, 0x3000, L"", L""},  // odd groups are private
        {0x6020, 0x3000, L"", L""},  // outside the overlay range
        {0x5412, 0x0100, L"Waveform Sequence", L"SQ"},
        {0x5002, 0x3000, L"", L""},  // curve groups are not folded
        {0x0009, 0x0010, L"", L""},
        {0x0012, 0x0000, L"Group Length", L"UL"},  // element-0000 rule
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.group << "," << c.element);
        // The constructor fills name and VR, and GetName must agree with the name it stored.
        CDicomTag tag(c.group, c.element);
        EXPECT_EQ(tag.name, c.name);
        EXPECT_EQ(tag.vr.vr, c.vr);
        EXPECT_EQ(tag.GetName(), c.name);
    }
    // The tag gives (0012,0000) a Group Length name, but the dictionary lookup itself still
    // returns empty.
    EXPECT_EQ(DataDictionary().GetName(0x0012, 0x0000), L"");
}

TEST(DicomDictionary, UnknownLookupsAddNothing)
{
    const size_t size = DataDictionary().GetSize();
    // Each of the four keys stored twice in the table counts once in the dictionary.
    EXPECT_EQ(size, DictionaryTableRowCount - 4);  // the four duplicate keys
    // The cast to uint16_t wraps at 65536, so elements 0000 to 869F are asked twice; an unchanged
    // size shows that a miss inserts nothing.
    for (int i = 0; i < 100000; ++i)
        DataDictionary().GetName(0x0009, static_cast<uint16_t>(i));
    EXPECT_EQ(DataDictionary().GetSize(), size);
}

// Rows deliberately stored apart from the registry's wording (name, VRs).
const std::map<uint32_t, std::pair<std::string, std::vector<std::string>>>& ListedDeviations()
{
    // Keys pack (group << 16) | element, so 0x00181153 is (0018,1153); the byte 0xB5 is split from
    // a following "A" because a hex escape would otherwise read A as one more digit.
    static const std::map<uint32_t, std::pair<std::string, std::vector<std::string>>> rows = {
        {0x00081163, {"Time Range TimeRange", {"FD"}}},
        {0x00143070, {"Air Counts AirCounts", {"OB", "OW"}}},
        {0x00181240, {"Upper/Lower Pixel Values UpperLowerPixelValues", {"IS"}}},
        {0x00189427, {"Intensifier Active Shape IntensifierActiveShape", {"CS"}}},
        {0x00189445, {"No Name", {"UN"}}},
        {0x00189449, {"Beam Angle BeamAngle", {"FL"}}},
        {0x00189455, {"Calibration Sequence CalibrationSequence", {"SQ"}}},
        {0x00189456, {"Object Thickness Sequence ObjectThicknessSequence", {"SQ"}}},
        {0x00189457, {"Plane Identification PlaneIdentification", {"CS"}}},
        {0x00189466, {"Table X Position to Isocenter TableXPositionToIsocenter", {"FL"}}},
        {0x00189467, {"Table Y Position to Isocenter TableYPositionToIsocenter", {"FL"}}},
        {0x00189468, {"Table Z Position to Isocenter TableZPositionToIsocenter", {"FL"}}},
        {0x00189470, {"Table Head Tilt Angle TableHeadTiltAngle", {"FL"}}},
        {0x00189471, {"Table Cradle Tilt Angle TableCradleTiltAngle", {"FL"}}},
        {0x00189474, {"C-Arm Positioner TabletopRelationship", {"CS"}}},
        {0x00189722, {"Termination Time Threshold ", {"FD"}}},
        {0x00189727, {"Axial Detector Dimension ", {"FD"}}},
        {0x00189735, {"PET Position Sequence ", {"SQ"}}},
        {0x00189765, {"Randoms Corrected RandomsCorrected", {"CS"}}},
        {0x00200015, {"Phase Number PhaseNumber", {"IS"}}},
        {0x00280020, {"No Name", {"UN"}}},
        {0x00281200, {"Gray Lookup Table Data GrayLookupTableData", {"US", "SS", "OW"}}},
        {0x00400552, {"Specimen Description Sequence(Trial) SpecimenDescriptionSequenceTrial", {"SQ"}}},
        {0x00400553, {"Specimen Description(Trial) SpecimenDescriptionTrial", {"ST"}}},
        {0x00400554, {"Specimen UID SpecimenUID", {"UI"}}},
        {0x00404021, {"Input InformationSequence", {"SQ"}}},
        {0x00409212, {"Real World Value LUT Data RealWorldValueLUTData", {"FD"}}},
        {0x00720704, {"Pseudo-Color Type PseudoColorType", {"CS"}}},
        {0x00760003, {"Implant Assembly TemplateIssuer", {"LO"}}},
        {0x00780020, {"Implant Template GroupIssuer", {"LO"}}},
        {0x200000A8, {"Supported Image Display FormatsSequence", {"SQ"}}},
        {0x300A0388, {"Range Modulator Gating Stop Water Equivalent Thickness ", {"FL"}}},
        {0x00181153, {"Exposure in \xB5" "As", {"IS"}}},
        {0x00188150, {"Exposure Time in \xB5S", {"DS"}}},
        {0x00188151, {"X-Ray Tube Current in \xB5" "A", {"DS"}}},
    };
    return rows;
}

// VR lists whose order is ours; the registry may list the same VRs otherwise.
std::map<uint32_t, std::vector<std::string>> ListedVrOrders()
{
    // Rows whose VR list must appear in exactly this order; the comparison with pydicom uses sets
    // and would accept any order.
    std::map<uint32_t, std::vector<std::string>> rows;
    for (uint32_t key : {0x00143050u, 0x00143070u, 0x54000110u, 0x54000112u, 0x5400100Au, 0x54001010u,
                         0x60003000u, 0xFFFFFFFFu})
        rows[key] = {"OB", "OW"};
    for (uint32_t key : {0x5000200Cu, 0x50003000u, 0x7FE00010u})
        rows[key] = {"OW", "OB"};
    rows[0x00280104] = {"SS", "US"};
    std::vector<uint32_t> usss = {0x00280120, 0x00280121, 0x00283002, 0x00409211, 0x00409216, 0x00603004,
                                  0x00603006};
    // Ranges (0028,0105)-(0028,0111), (0028,1100)-(0028,1103) and (0028,1113) down to (0028,1111)
    // all take US before SS.
    for (uint32_t e = 0x0105; e <= 0x0111; ++e)
        usss.push_back(0x00280000 | e);
    for (uint32_t e = 0x1100; e <= 0x1103; ++e)
        usss.push_back(0x00280000 | e);
    for (uint32_t e = 0x1111; e <= 0x1113; ++e)
        usss.push_back(0x00280000 | e);
    for (uint32_t key : usss)
        rows[key] = {"US", "SS"};
    rows[0x00281200] = {"US", "SS", "OW"};
    rows[0x00283006] = {"US", "OW"};
    return rows;
}

// Unused VR slots start with a NUL character and are dropped; the kept VRs stay in table order.
std::vector<std::string> RowVrs(const DictionaryRow& row)
{
    std::vector<std::string> vrs;
    for (const auto& vr : row.vr)
        if (vr[0] != '\0')
            vrs.emplace_back(vr);
    return vrs;
}

// One pydicom entry; its VRs form a set because order is compared separately.
struct Reference {
    std::string name;
    std::set<std::string> vrs;
};

// pydicom's dictionary, taken at test time: "gggg eeee<TAB>VR or VR<TAB>name".
// Repeating tags are given with their x digits as 0.
std::multimap<uint32_t, Reference> LoadReferenceDictionary()
{
    // mkstemp creates a uniquely named file; its descriptor is closed and the name reused as a
    // stream for the script, and on failure the empty result fails the size assertion.
    char path[] = "/tmp/kestrova-dict-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0)
        return {};
    close(fd);
    {
        std::ofstream script(path);
        // The script writes one line per entry: eight hex digits, the VR text and the name as
        // Latin-1, where unencodable characters become '?'; repeater masks get 0 for x, so
        // "60xx3000" becomes 0x60003000.
        script << "import sys\n"
                  "from pydicom.datadict import DicomDictionary, RepeatersDictionary\n"
                  "out = sys.stdout.buffer\n"
                  "def put(key, e):\n"
                  "    out.write(('%08X\\t%s\\t' % (key, e[0])).encode() + e[2].encode('latin-1', 'replace') + b'\\n')\n"
                  "for k, e in DicomDictionary.items(): put(k, e)\n"
                  "for m, e in RepeatersDictionary.items(): put(int(m.replace('x', '0'), 16), e)\n";
    }
    std::multimap<uint32_t, Reference> result;
    const std::string command = "/usr/bin/python3 " + std::string(path);
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe != nullptr) {
        char line[1024];
        while (std::fgets(line, sizeof line, pipe) != nullptr) {
            std::string text(line);
            if (!text.empty() && text.back() == '\n')
                text.pop_back();
            const size_t tab1 = text.find('\t');
            const size_t tab2 = text.find('\t', tab1 + 1);
            // A line without two tabs is skipped.
            if (tab1 == std::string::npos || tab2 == std::string::npos)
                continue;
            Reference ref;
            ref.name = text.substr(tab2 + 1);
            std::string vrs = text.substr(tab1 + 1, tab2 - tab1 - 1);
            // Splits "US or SS" into {"US","SS"}: pos 0 finds " or " at 2 and takes "US", pos
            // becomes 6, the next search fails and substr(6, npos) takes "SS".
            for (size_t pos = 0; pos != std::string::npos;) {
                const size_t next = vrs.find(" or ", pos);
                ref.vrs.insert(vrs.substr(pos, next == std::string::npos ? next : next - pos));
                pos = next == std::string::npos ? next : next + 4;
            }
            // A multimap keeps every entry when a folded repeater key equals another key.
            result.emplace(static_cast<uint32_t>(std::stoul(text.substr(0, tab1), nullptr, 16)), ref);
        }
        pclose(pipe);
    }
    // The script file is removed even when python3 could not be started.
    std::remove(path);
    return result;
}

TEST(DicomDictionary, RowsAgreeWithPydicomExceptListedDeviations)
{
    const auto reference = LoadReferenceDictionary();
    // Fewer than 4000 entries means pydicom could not be run, and the assertion stops the test.
    ASSERT_GT(reference.size(), 4000u) << "pydicom's dictionary could not be read";
    const auto& deviations = ListedDeviations();
    const auto vrOrders = ListedVrOrders();

    size_t compared = 0;
    for (size_t i = 0; i < DictionaryTableRowCount; ++i) {
        const DictionaryRow& row = DictionaryTable[i];
        const uint32_t tag = (static_cast<uint32_t>(row.group) << 16) | row.element;
        // Zonal Map (1010,xxxx) stands as (1010,0006).
        const uint32_t lookup = tag == 0x10100006 ? 0x10100000 : tag;
        const std::vector<std::string> vrs = RowVrs(row);
        SCOPED_TRACE(testing::Message() << std::hex << tag << " " << row.name);

        // A listed row must match its expected name and exact VR order, and it is not compared
        // with pydicom.
        const auto listed = deviations.find(tag);
        if (listed != deviations.end()) {
            EXPECT_EQ(row.name, listed->second.first);
            EXPECT_EQ(vrs, listed->second.second);
            continue;
        }
        // A fixed VR order is checked here, and the row is then still compared with pydicom as a
        // set.
        if (auto order = vrOrders.find(tag); order != vrOrders.end()) {
            EXPECT_EQ(vrs, order->second);
        }

        const auto [begin, end] = reference.equal_range(lookup);
        // Such rows are skipped without counting toward compared.
        if (begin == end)
            continue;  // a row pydicom does not have (group lengths, extra rows)
        bool matched = false;
        // Any pydicom entry with this key passes if both its name and its VR set match; a failure
        // prints only the first entry's name.
        for (auto it = begin; it != end && !matched; ++it)
            matched = it->second.name == row.name &&
                      it->second.vrs == std::set<std::string>(vrs.begin(), vrs.end());
        EXPECT_TRUE(matched) << "pydicom: " << begin->second.name;
        ++compared;
    }
    // The minimum count keeps a broken or empty table from passing because nothing was compared.
    EXPECT_GT(compared, 4000u);

    // Every registry tag of pydicom's main table that the table covers is present.
    for (const auto& [key, ref] : reference) {
        const uint16_t group = static_cast<uint16_t>(key >> 16), element = static_cast<uint16_t>(key);
        // Not part of the table: commands, items, group lengths, repeating
        // waveform groups (7Fxx) and Source Image IDs (0020,31xx).
        if (group == 0x0000 || group == 0xFFFE || (element == 0 && group != 0x0002) ||
            (group & 0xFF00) == 0x7F00 || (group == 0x0020 && (element & 0xFF00) == 0x3100))
            continue;
        // The reverse check: FindRow must find a row for every pydicom tag that was not excluded
        // above.
        EXPECT_NE(DataDictionary().FindRow(group, element), nullptr) << std::hex << key << " " << ref.name;
    }
}

}  // namespace
