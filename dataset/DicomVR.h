#pragma once
// The value representation of one data element, the VR-family tests and the
// guess of a VR from value bytes.

#include <cstdint>
#include <string>

class CDicomVR {
public:
    CDicomVR() = default;
    virtual ~CDicomVR() = default;
    CDicomVR(const CDicomVR&) = default;
    CDicomVR& operator=(const CDicomVR&) = default;

    // The effective VR: the VR when non-empty, else the guessed VR (maybe empty).
    const std::wstring& GetEffective() const { return vr.empty() ? guessedVR : vr; }

    // Sets guessedVR from the value bytes; always true.
    bool GuessFromValue(const unsigned char* bytes, uint32_t length, bool longForm);
    // Signed little-endian 1-, 2- or 4-byte value when the VR is empty or an
    // integer VR; 0 otherwise.
    int32_t ReadInteger(const unsigned char* bytes, uint32_t length) const;

    // IsText compares the text as given; the others compare it upper-cased.
    static bool IsText(std::wstring vr);
    static bool IsNumeric(std::wstring vr);
    static bool IsFloat(std::wstring vr);
    static bool IsFloat32(std::wstring vr);
    static bool IsFD(std::wstring vr);
    static bool IsInteger(std::wstring vr);
    static bool IsInteger16(std::wstring vr);
    static bool IsInteger32(std::wstring vr);
    static bool IsIS(std::wstring vr);
    static bool IsDS(std::wstring vr);
    static bool IsAT(std::wstring vr);
    static bool IsDA(std::wstring vr);
    static bool IsTM(std::wstring vr);
    static bool IsPN(std::wstring vr);

    std::wstring vr;         // two upper-case letters or empty
    std::wstring guessedVR;  // filled once, when a VR is needed and vr is empty
};

// True for the VRs whose explicit-VR encoding has a 32-bit length after two
// reserved bytes, and for an empty VR. Case-sensitive.
bool IsLongLengthVR(const std::wstring& vr);
