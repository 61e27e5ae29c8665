#pragma once
// What posix_spawn takes, owned: the file actions and the argument vector of a program run without a shell.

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
