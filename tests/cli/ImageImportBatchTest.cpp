// The picture import batch: which files it lists and how it groups studies and series.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/MCBatchConvertImagesToDICOM.h"
#include "media/ImageImportChecks.h"
#include "pixeldata/PythonFixture.h"

namespace fs = std::filesystem;

namespace {

// Each listed file holds one byte, so the listing can only depend on names and folders, not on
// content.
void Write(const std::string& path, const std::vector<std::uint8_t>& bytes)
{
    pyfixture::WriteBytes(path, bytes.data(), bytes.size());
}

// --- listing ---

TEST(CollectImageFiles, PassByPassInNameOrderThenSubFolders)
{
    pyfixture::TempFolder dir;
    ASSERT_TRUE(dir.Ok());
    const fs::path root = fs::canonical(dir.Path());
    // Mixed-case extensions are listed; ".txt", ".dcm" and "a.jpeg.txt" are not, and "dir.jpg" is
    // a folder, so only its inner picture appears, and only in the recursive pass.
    for (const char* name : {"b.JPG", "a.jpg", "c.jpeg", "a.JPE", "z.j2k", "y.jp2", "m.tiff", "k.TIF", "p.png", "q.bmp",
                             "notes.txt", "x.dcm", "a.jpeg.txt", "dir.jpg/inner.png", "sub/s.bmp", "sub/deeper/t.jpg"}) {
        fs::create_directories((root / name).parent_path());
        Write((root / name).string(), {1});
    }
    // The folder link never appears in the deep list while the file link "alias.png" does, so
    // directory links are not walked but linked files are listed.
    fs::create_directory_symlink(root / "sub", root / "link");
    fs::create_symlink(root / "p.png", root / "alias.png");
    const std::string r = root.string() + "/";
    // The expected order is one pass per extension (jpg, JPE, jpeg, j2k, jp2, TIF, tiff, png,
    // bmp), each in name order, with sub-folders added after all the top-level passes.
    const std::vector<std::string> flat = {r + "a.jpg",  r + "b.JPG",  r + "a.JPE",     r + "c.jpeg",
                                           r + "z.j2k",  r + "y.jp2",  r + "k.TIF",     r + "m.tiff",
                                           r + "alias.png", r + "p.png", r + "q.bmp"};
    std::vector<std::string> deep = flat;
    for (const char* name : {"dir.jpg/inner.png", "sub/s.bmp", "sub/deeper/t.jpg"})
        deep.push_back(r + name);

    const fs::path before = fs::current_path();
    MCBatchConvertImagesToDICOM job(r, 1, 1, 1, 0);
    job.CollectImageFiles(r, 0);
    EXPECT_EQ(job.fileList, flat);
    job.fileList.clear();
    // A relative target gives the same absolute paths, and the current folder stays.
    job.CollectImageFiles(fs::relative(root, before).string(), 1);
    EXPECT_EQ(job.fileList, deep);
    EXPECT_EQ(fs::current_path(), before);
    job.fileList.clear();
    // A missing folder and a file given as the target both add nothing to the list.
    job.CollectImageFiles(r + "missing", 1);
    job.CollectImageFiles(r + "a.jpg", 1);
    EXPECT_TRUE(job.fileList.empty());
}

// --- study and series rules of the flags the switches do not reach ---

TEST(MCBatchConvertImagesToDICOM, StudyAndSeriesFlags)
{
    struct Case {
        int sameStudy, seriesPerFolder;
        bool oneStudy, abSeries, cSeriesOfA;  // one study; a and b share a series; c shares a's series
    };
    // With one study and a series per folder, a and b share a series and c, in "s", gets its own;
    // with no series per folder every file has its own series; without a shared study nothing is
    // shared.
    for (const Case& c : {Case{1, 1, true, true, false}, Case{1, 0, true, false, false}, Case{0, 1, false, false, false}}) {
        pyfixture::TempFolder dir;
        ASSERT_TRUE(dir.Ok());
        fs::create_directory(dir / "s");
        ASSERT_EQ(std::system(("convert -size 7x5 xc:red " + dir / "a.png" + " && convert -size 7x5 xc:blue " +
                               dir / "b.bmp" + " && convert -size 3x3 xc:green " + dir / "s/c.png").c_str()),
                  0);
        MCBatchConvertImagesToDICOM job(dir.Path(), 1, c.sameStudy, c.seriesPerFolder, 1);
        job.Run();
        // The run leaves its file list empty once it has converted every picture.
        EXPECT_TRUE(job.fileList.empty());
        auto rows = DescribeDicomFiles({dir / "a.dcm", dir / "b.dcm", dir / "s/c.dcm"});
        ASSERT_EQ(rows.size(), 3u) << c.sameStudy << c.seriesPerFolder;
        const auto &a = rows["a.dcm"], &b = rows["b.dcm"], &cc = rows["c.dcm"];
        EXPECT_EQ(a[kStudy] == b[kStudy] && a[kStudy] == cc[kStudy], c.oneStudy);
        EXPECT_EQ(a[kSeries] == b[kSeries], c.abSeries);
        EXPECT_EQ(a[kSeries] == cc[kSeries], c.cSeriesOfA);
        // In all three cases b and c never share a series.
        EXPECT_NE(b[kSeries], cc[kSeries]);
    }
}

}  // namespace
