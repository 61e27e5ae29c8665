#include "imaging/AnnotationTextMeasure.h"

#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "dataset/CharacterSet.h"
#include "dataset/PathDateTimeHelpers.h"

namespace {

constexpr wchar_t kSampleLine[] = L"Anonymous^Anonymous, M, 01/01/2000";

// Wide text to UTF-8 (the font layer's family names are fontconfig names).
std::string ToUtf8(const std::wstring& text)
{
    const std::unique_ptr<char, decltype(&std::free)> bytes(Utf16ToUtf8(text), &std::free);
    return bytes ? std::string(bytes.get()) : std::string();
}

// A fontconfig name for the face, weight (100-900 as on Windows) and italic flag.
std::string FontPattern(const std::wstring& face, int32_t weight, bool italic)
{
    std::string name;
    for (char c : ToUtf8(face)) {
        if (c == '\\' || c == '-' || c == ':' || c == ',') name += '\\';
        name += c;
    }
    const int fcWeight = FcWeightFromOpenType(weight <= 0 ? 400 : weight > 1000 ? 1000 : weight);
    name += ":weight=" + std::to_string(fcWeight < 0 ? FC_WEIGHT_REGULAR : fcWeight);
    name += italic ? ":slant=" + std::to_string(FC_SLANT_ITALIC) : ":slant=" + std::to_string(FC_SLANT_ROMAN);
    return name;
}

// Opening a face costs far more than measuring a line, and a series measures the same few fonts
// over and over: each thread keeps its last few open (a font belongs to one thread at a time).
const MCFont& CachedFont(const std::string& pattern, int size)
{
    constexpr std::size_t kKept = 8;
    thread_local std::list<std::pair<std::pair<std::string, int>, std::unique_ptr<MCFont>>> fonts;
    const auto key = std::make_pair(pattern, size);
    for (auto it = fonts.begin(); it != fonts.end(); ++it)
        if (it->first == key) {
            fonts.splice(fonts.begin(), fonts, it);
            return *fonts.front().second;
        }
    fonts.emplace_front(key, std::make_unique<MCFont>(pattern, size));
    if (fonts.size() > kKept) fonts.pop_back();
    return *fonts.front().second;
}

int32_t MeasureFitSize(int32_t width)
{
    const int64_t limit = int64_t(width) * 40 / 100;
    const std::string pattern = FontPattern(L"Verdana", 400, false);
    int32_t size = 144;
    for (;;) {
        const MCFont font(pattern, size);
        if (font.Measure(kSampleLine).cx <= limit) break;
        --size;
        if (size <= 3) break;
    }
    return size;
}

}  // namespace

int32_t FitAnnotationFontSize(int32_t width)
{
    static std::mutex mutex;
    static std::map<int32_t, int32_t> sizes;
    {
        std::lock_guard<std::mutex> lock(mutex);
        const auto found = sizes.find(width);
        if (found != sizes.end()) return found->second;
    }
    // Measured outside the lock: two threads may both measure a new width, with the same result.
    const int32_t size = MeasureFitSize(width);
    std::lock_guard<std::mutex> lock(mutex);
    sizes.emplace(width, size);
    return size;
}

TextExtent MeasureAnnotationText(const AnnotationRegion& region, const std::wstring& charset)
{
    if (!region.text || region.kind == AnnotationKind::Line || !region.font) return {};
    int32_t size = region.font->size;
    if (region.kind != AnnotationKind::Text) {
        const int32_t width = region.referenceWidth != 0
                                  ? region.referenceWidth
                                  : int32_t(int64_t(region.rect.right) - int64_t(region.rect.left));
        size = FitAnnotationFontSize(width);
    }
    if (size < 1) return {};
    const wchar_t* faceEnd = std::find(std::begin(region.font->faceName), std::end(region.font->faceName), L'\0');
    const std::wstring face(static_cast<const wchar_t*>(region.font->faceName), faceEnd);
    const std::wstring text = DecodeCharsetText(region.text, charset);
    const MCFont& font = CachedFont(FontPattern(face, region.font->weight, region.font->italic != 0), size);
    if (!font.IsOpen()) return {};
    return font.Measure(text);
}
