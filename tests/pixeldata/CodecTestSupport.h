#pragma once
// Reference material for the JPEG 2000 and JPEG-LS tests: the sample frames written by
// codec_samples.py, and the check of our own streams by check_encoded.py.

#include "PythonFixture.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace codectest {

struct Sample {
    std::string name;
    std::string codec; // "j2k" or "jls"
    uint32_t frames = 0, rows = 0, cols = 0, samples = 0, bits = 0, planar = 0, lossless = 0, isSigned = 0;

    uint64_t FrameSize() const { return uint64_t(rows) * cols * (samples ? samples : 1) * bits / 8; }
};

// Runs codec_samples.py into dir and reads its manifest; empty (with a test failure)
// when the script fails.
inline std::vector<Sample> WriteSamples(const pyfixture::TempFolder& dir)
{
    std::vector<Sample> samples;
    if (!pyfixture::RunPythonScript("codec_samples.py", {dir.Path()}, dir / "log.txt")) {
        ADD_FAILURE() << pyfixture::ReadText(dir / "log.txt");
        return samples;
    }
    std::istringstream manifest(pyfixture::ReadText(dir / "manifest.txt"));
    std::string line;
    while (std::getline(manifest, line)) {
        std::istringstream f(line);
        Sample s;
        if (f >> s.name >> s.codec >> s.frames >> s.rows >> s.cols >> s.samples >> s.bits >> s.planar >>
            s.lossless >> s.isSigned)
            samples.push_back(s);
    }
    return samples;
}

// Collects streams of our encoders with their source samples, then lets GDCM (and
// dcmtk for JPEG-LS) decode them.
class IndependentCheck {
public:
    void Add(const std::string& name, const std::string& codec, uint32_t w, uint32_t h, int components, int bits,
             bool isSigned, const pyfixture::Bytes& stream, const pyfixture::Bytes& source)
    {
        pyfixture::WriteBytes(dir_ / (name + ".stream"), stream.data(), stream.size());
        pyfixture::WriteBytes(dir_ / (name + ".raw"), source.data(), source.size());
        manifest_ += name + " " + codec + " " + std::to_string(h) + " " + std::to_string(w) + " " +
                     std::to_string(components) + " " + std::to_string(bits) + " " + (isSigned ? "1" : "0") + "\n";
        expected_.push_back(name + " gdcmconv OK");
        if (codec == "jls")
            expected_.push_back(name + " dcmdjpls OK");
    }

    // Every stream decoded by every tool to exactly its source.
    void Run()
    {
        ASSERT_TRUE(dir_.Ok());
        pyfixture::WriteBytes(dir_ / "manifest.txt", manifest_.data(), manifest_.size());
        ASSERT_TRUE(pyfixture::RunPythonScript("check_encoded.py", {dir_.Path()}, dir_ / "log.txt"))
            << pyfixture::ReadText(dir_ / "log.txt");
        const std::string log = pyfixture::ReadText(dir_ / "log.txt");
        for (const std::string& line : expected_)
            EXPECT_NE(log.find(line + "\n"), std::string::npos) << "missing \"" << line << "\" in:\n" << log;
    }

private:
    pyfixture::TempFolder dir_;
    std::string manifest_;
    std::vector<std::string> expected_;
};

} // namespace codectest
