#pragma once

// Runs a test program as an ordinary user. The tests run as root, and root reads any process's
// memory through /proc and traces any process whatever: what a helper could reach of the
// application's shows only where both run as a person does. Called first thing in main(): as root,
// it starts this program again as user and group 65534 (nobody) in a home folder of its own, with
// `secretVariable` set to `secretValue` in its environment (an environment as the application's holds the person's
// settings), waits for it and returns its exit status; otherwise it returns -1 and the test runs.
//
// The program is started afresh (not just switched to the user): a process whose user changes is
// made not dumpable by the kernel, which would hide the very faults these tests look for.
#include <QByteArray>

#include <cstdlib>
#include <grp.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace AsOrdinaryUser {

constexpr uid_t user = 65534;
constexpr gid_t group = 65534;

inline int restartAsOrdinaryUser(char **argv, const char *secretVariable, const char *secretValue)
{
    if (::geteuid() != 0)
        return -1;
    char home[] = "/tmp/kelvory-ordinary-XXXXXX";
    if (!::mkdtemp(home) || ::chown(home, user, group) != 0)
        return 1;
    const pid_t child = ::fork();
    if (child == 0) {
        const std::string folder(home);
        for (const char *name : {"runtime", "config", "data", "cache"}) {
            const std::string path = folder + '/' + name;
            if (::mkdir(path.c_str(), 0700) != 0 || ::chown(path.c_str(), user, group) != 0)
                ::_exit(1);
        }
        ::setenv("HOME", home, 1);
        ::setenv("TMPDIR", home, 1);
        ::setenv("XDG_RUNTIME_DIR", (folder + "/runtime").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (folder + "/config").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (folder + "/data").c_str(), 1);
        ::setenv("XDG_CACHE_HOME", (folder + "/cache").c_str(), 1);
        ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
        ::setenv(secretVariable, secretValue, 1);
        if (::setgroups(0, nullptr) != 0 || ::setresgid(group, group, group) != 0 || ::setresuid(user, user, user) != 0)
            ::_exit(1);
        ::execv("/proc/self/exe", argv);
        ::_exit(127);
    }
    int status = 0;
    while (child > 0 && ::waitpid(child, &status, 0) < 0) {
    }
    const std::string remove = std::string("rm -rf ") + home;
    (void)!std::system(remove.c_str());
    return child > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

} // namespace AsOrdinaryUser
