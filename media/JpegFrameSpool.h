#pragma once
// The temporary JPEG files of one video: a private folder made with mkdtemp in the temporary folder
// ($TMPDIR, else /tmp), one file per frame created exclusively with mode 0600. Nothing in the folder is
// ever reused, and no file outside it is ever opened or deleted, so two runs cannot touch each other's
// frames and a planted link cannot redirect a write. The folder and its files are removed when the
// spool is destroyed, and also when the process is ended by SIGINT, SIGTERM, SIGHUP or SIGPIPE while it
// exists.

#include <cstdint>
#include <string>
#include <vector>

class CJpegFrameSpool {
public:
    CJpegFrameSpool();
    ~CJpegFrameSpool();
    CJpegFrameSpool(const CJpegFrameSpool&) = delete;
    CJpegFrameSpool& operator=(const CJpegFrameSpool&) = delete;

    // False when the private folder could not be made (no temporary folder, no room, no permission).
    bool IsReady() const { return !folder_.empty(); }
    // The errno of the last failure: the folder not made, or a frame file not created or not written.
    int LastError() const { return error_; }

    // Writes one frame's stream to a new file of the spool and appends its path to the frame list.
    // Returns 0, or the reader error for a file not created (11) or not written completely (10); a file
    // not written completely is removed and not listed.
    int AddFrame(const uint8_t* bytes, uint64_t length);

    const std::vector<std::string>& Files() const { return files_; }
    uint64_t FileSize(size_t index) const { return sizes_[index]; }

    // Removes every file and the folder; the spool is then empty and not ready.
    void RemoveAll();

private:
    std::string folder_;  // ends with '/'
    std::vector<std::string> files_;
    std::vector<uint64_t> sizes_;
    int created_ = 0;     // files made so far, listed or not
    int error_ = 0;
};

// The folder temporary files go to: $TMPDIR when it is set and not empty, else /tmp; ends with '/'.
std::string TemporaryFolder();
