#include "cli/HelpDialog.h"

#include <dlfcn.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "cli/Console.h"

namespace {

bool DisplayPresent()
{
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return (x11 != nullptr && *x11 != '\0') || (wayland != nullptr && *wayland != '\0');
}

std::string ExecutableFolder()
{
    std::string buffer(4096, '\0');
    const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (length <= 0 || static_cast<std::size_t>(length) >= buffer.size())
        return {};
    buffer.resize(static_cast<std::size_t>(length));
    const std::size_t slash = buffer.rfind('/');
    return slash == std::string::npos ? std::string() : buffer.substr(0, slash + 1);
}

// Opens the module by its full path next to the executable, never through the library search path.
void* OpenDialogModule()
{
    const std::string folder = ExecutableFolder();
    if (folder.empty())
        return nullptr;
    const std::string path = folder + kDialogModuleName;
    void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        const char* error = ::dlerror();
        ConsoleError(std::string("kestrova: cannot load the dialog module: ") + (error != nullptr ? error : path));
    }
    return module;
}

// The toolkit ignores SIGPIPE once it is loaded; the rest of the run keeps what it had, so that a reader
// of the console that goes away still ends it (with its temporary files removed).
class SigpipeKept {
public:
    SigpipeKept() : saved_(::sigaction(SIGPIPE, nullptr, &disposition_) == 0) {}
    ~SigpipeKept()
    {
        if (saved_)
            ::sigaction(SIGPIPE, &disposition_, nullptr);
    }
    SigpipeKept(const SigpipeKept&) = delete;
    SigpipeKept& operator=(const SigpipeKept&) = delete;

private:
    struct sigaction disposition_ {};
    bool saved_;
};

template <typename Fn, typename... Args>
bool CallModule(const char* symbol, Args... args)
{
    if (!DisplayPresent())
        return false;
    const SigpipeKept sigpipe;
    void* module = OpenDialogModule();
    if (module == nullptr)
        return false;
    auto function = reinterpret_cast<Fn>(::dlsym(module, symbol));
    // The module stays loaded: the GUI toolkit it pulls in cannot be unloaded safely.
    if (function == nullptr)
        return false;
    if (function(args...) != 0) {
        ConsoleError("kestrova: the window could not be shown");
        return false;
    }
    return true;
}

}  // namespace

void ShowHelpDialog(const std::string& text)
{
    if (!CallModule<KestrovaShowTextDialogFn>("KestrovaShowTextDialog", text.c_str()))
        ConsoleWrite(text);
}

void ShowMessageBox(const std::string& text, const std::string& caption)
{
    if (!CallModule<KestrovaShowMessageBoxFn>("KestrovaShowMessageBox", text.c_str(), caption.c_str()))
        ConsoleWrite(text);
}
