#pragma once
// What posix_spawn takes, owned: the file actions, the attributes and the argument vector of a program run
// without a shell.

#include <signal.h>
#include <spawn.h>

#include <string>
#include <vector>

struct MCSpawnActions {
    posix_spawn_file_actions_t actions;
    MCSpawnActions() { posix_spawn_file_actions_init(&actions); }
    ~MCSpawnActions() { posix_spawn_file_actions_destroy(&actions); }
    MCSpawnActions(const MCSpawnActions&) = delete;
    MCSpawnActions& operator=(const MCSpawnActions&) = delete;
};

// The program starts with SIGPIPE at its default whatever this process does with it (the toolkit's
// libraries ignore it): once its reader is gone, a run ends by the signal with its temporary files
// removed, as it does under a shell.
struct MCSpawnAttributes {
    posix_spawnattr_t attributes;
    MCSpawnAttributes()
    {
        posix_spawnattr_init(&attributes);
        sigset_t defaults;
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGPIPE);
        posix_spawnattr_setsigdefault(&attributes, &defaults);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    }
    ~MCSpawnAttributes() { posix_spawnattr_destroy(&attributes); }
    MCSpawnAttributes(const MCSpawnAttributes&) = delete;
    MCSpawnAttributes& operator=(const MCSpawnAttributes&) = delete;
};

// `program` then `arguments`, each reaching the program byte for byte, ended by a null pointer.
class MCArgumentVector {
public:
    MCArgumentVector(const std::string& program, const std::vector<std::string>& arguments) : m_storage{program}
    {
        m_storage.insert(m_storage.end(), arguments.begin(), arguments.end());
        for (std::string& text : m_storage)
            m_pointers.push_back(text.data());
        m_pointers.push_back(nullptr);
    }
    MCArgumentVector(const MCArgumentVector&) = delete;
    MCArgumentVector& operator=(const MCArgumentVector&) = delete;
    char* const* data() { return m_pointers.data(); }

private:
    std::vector<std::string> m_storage;
    std::vector<char*> m_pointers;
};
