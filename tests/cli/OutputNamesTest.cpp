// Output names of the copies the batch commands write, and the per-file line.

#include <gtest/gtest.h>

#include <string>

#include "cli/OutputNames.h"

namespace {

struct SuffixCase {
    const char* path;
    const char* suffix;
    const char* expected;
};

TEST(AddNameSuffix, PutsTheSuffixBeforeTheExtensionOfTheFileNameOnly)
{
    const SuffixCase cases[] = {
        {"/data/IM0001.dcm", "_jp", "/data/IM0001_jp.dcm"},
        {"/data/IM0001", "_jp", "/data/IM0001_jp"},
        {"/scans.old/IM0001", "_jp", "/scans.old/IM0001_jp"},  // the folder's dot is not the extension
        {"/data/a.b.dcm", "_jp", "/data/a.b_jp.dcm"},
        {"/data/.dcm", "_jp", "/data/.dcm_jp"},                // a leading dot names the file
        {"/data/.hidden.dcm", "_jpl", "/data/.hidden_jpl.dcm"},
        {"IM0001.dcm", "_uc", "IM0001_uc.dcm"},
        {"rel/dir.x/IM", "_p10", "rel/dir.x/IM_p10"},
        {"/data/trailing.", "_be", "/data/trailing_be."},
        {"/data/back\\slash.dcm", "_le", "/data/back\\slash_le.dcm"},  // "\" is an ordinary character here
        {"", "_n2", "_n2"},
    };
    for (const SuffixCase& c : cases)
        EXPECT_EQ(AddNameSuffix(c.path, c.suffix), c.expected) << c.path;
}

TEST(PrintFileLine, WritesThePathAsPlainText)
{
    testing::internal::CaptureStdout();
    PrintFileLine("/d/100%s %n.dcm", " exported successfully.\r\n");
    PrintFileLine("/d/b.dcm", " copied to compressed file successfully.\r\n");
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "The file /d/100%s %n.dcm exported successfully.\r\n"
              "The file /d/b.dcm copied to compressed file successfully.\r\n");
}

}  // namespace
