#include "gui/FileNames.h"

#include <wx/string.h>
#include <wx/strconv.h>
#include <wx/window.h>

#include <dlfcn.h>

std::string FileNameBytes(const wxString& name)
{
    const wxCharBuffer bytes = name.fn_str();
    // A character the file-name coding has no byte for (typed under a locale that is not UTF-8): the
    // name as UTF-8, which is what a terminal of the user would pass too.
    if (bytes.data() == nullptr || (bytes.length() == 0 && !name.empty())) {
        const wxScopedCharBuffer utf8 = name.utf8_str();
        return std::string(utf8.data(), utf8.length());
    }
    return std::string(bytes.data(), bytes.length());
}

wxString FileNameText(const std::string& bytes)
{
    const wxString text(bytes.data(), *wxConvFileName, bytes.size());
    if (text.empty() && !bytes.empty())
        return wxString::FromUTF8(bytes.data(), bytes.size());
    return text;
}

std::optional<wxString> AcceptedFileName(wxWindow& picker)
{
#ifdef __WXGTK__
    // GTK is loaded with the toolkit, which offers no way to its chooser's names as bytes; its two
    // functions are looked up there rather than linked, as the toolkit's build names no headers of it.
    using GetFilename = char* (*)(void* chooser);
    using Free = void (*)(void* memory);
    const auto getFilename = reinterpret_cast<GetFilename>(dlsym(RTLD_DEFAULT, "gtk_file_chooser_get_filename"));
    const auto release = reinterpret_cast<Free>(dlsym(RTLD_DEFAULT, "g_free"));
    if (getFilename == nullptr || release == nullptr || picker.GetHandle() == nullptr)
        return std::nullopt;
    char* name = getFilename(picker.GetHandle());
    if (name == nullptr)
        return std::nullopt;
    const std::string bytes(name);
    release(name);
    return FileNameText(bytes);
#else
    (void)picker;
    return std::nullopt;
#endif
}
