#pragma once
// A private folder under /tmp, removed with everything in it when the object goes.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

class TempFolder {
public:
    TempFolder()
    {
        char pattern[] = "/tmp/kestrova-gui-XXXXXX";
        path_ = mkdtemp(pattern) != nullptr ? pattern : "";
        EXPECT_FALSE(path_.empty());
    }
    ~TempFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};
