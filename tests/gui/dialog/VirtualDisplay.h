#pragma once
// A display of the test program's own: an Xvfb server that picks a free display number itself, so that
// test programs run side by side never take one display or race for one number, and that ends with the
// test program, however it ends.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

class CVirtualDisplay {
public:
    // Starts the server and waits until it takes clients; Name() is empty when it did not start.
    CVirtualDisplay()
    {
        int ends[2];
        if (pipe2(ends, O_CLOEXEC) != 0) {
            m_error = "no pipe for the server's display number";
            return;
        }
        // Made before the fork: the child only calls what is safe there.
        const std::string descriptor = std::to_string(ends[1]);
        const pid_t parent = getpid();
        m_server = fork();
        if (m_server == 0) {
            // The server goes when the test program goes, also when a timeout kills it.
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (getppid() != parent)
                _exit(1);
            fcntl(ends[1], F_SETFD, 0);
            const int quiet = open("/dev/null", O_WRONLY);
            dup2(quiet, STDOUT_FILENO);
            dup2(quiet, STDERR_FILENO);
            // Without GLX, which nothing here draws with, the server starts in half the time.
            execlp("Xvfb", "Xvfb", "-displayfd", descriptor.c_str(), "-screen", "0", "1280x1024x24", "-nolisten",
                   "tcp", "-extension", "GLX", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(ends[1]);
        if (m_server < 0) {
            close(ends[0]);
            m_error = "Xvfb could not be started";
            return;
        }
        // The server writes its display number once it takes clients; a busy machine may take a while.
        std::string number;
        pollfd wait{ends[0], POLLIN, 0};
        char c = 0;
        while (poll(&wait, 1, 120000) == 1 && read(ends[0], &c, 1) == 1 && c != '\n')
            number += c;
        close(ends[0]);
        if (c != '\n' || number.empty())
            m_error = "Xvfb did not say which display it took";
        else
            m_name = ":" + number;
    }
    ~CVirtualDisplay()
    {
        if (m_server <= 0)
            return;
        kill(m_server, SIGTERM);
        waitpid(m_server, nullptr, 0);
    }
    CVirtualDisplay(const CVirtualDisplay&) = delete;
    CVirtualDisplay& operator=(const CVirtualDisplay&) = delete;

    const std::string& Name() const { return m_name; }
    const std::string& Error() const { return m_error; }

private:
    pid_t m_server = -1;
    std::string m_name;
    std::string m_error;
};
