/*
 * Runs a program to its end and hands back its output and exit status. The child gets an empty
 * stdin, pipes for its output and an environment merged from this process's and the caller's
 * settings. The parent drains the pipes first and waits for the child afterwards, since a child
 * blocked on a full pipe would never exit.
 */
#include "tests/common/TestProcess.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

extern char** environ;

namespace testenv {

namespace {

enum : size_t { READ_CHUNK = 4096 };

// "A=b=c" gives "A"; a setting without '=' is its own name.
std::string NameOf(const std::string& strSetting) { return strSetting.substr(0, strSetting.find('=')); }

// This process's environment with the settings in place of the same names.
std::vector<std::string> ChildEnvironment(const std::vector<std::string>& vecSet) {
    std::vector<std::string> vecEnv;
    for (char** pp = environ; *pp; ++pp) {
        const std::string strName = NameOf(*pp);
        bool bReplaced = false;
        for (const std::string& strSet : vecSet)
            bReplaced = bReplaced || NameOf(strSet) == strName;
        if (!bReplaced) vecEnv.push_back(*pp);
    }
    vecEnv.insert(vecEnv.end(), vecSet.begin(), vecSet.end());
    return vecEnv;
}

// The pointers lead into vec's strings, so vec must stay alive and unchanged until the spawn is
// done.
std::vector<char*> Pointers(std::vector<std::string>& vec) {
    std::vector<char*> vecPtr;
    for (std::string& str : vec)
        vecPtr.push_back(&str[0]);
    vecPtr.push_back(nullptr);
    return vecPtr;
}

// Reads both pipes to their ends at once, so that a program filling one
// never waits for the other to be read.
void ReadBoth(int iOut, int iErr, std::string* pOut, std::string* pErr, size_t uMax) {
    // poll skips an entry whose descriptor is negative. That covers merged output, where iErr is
    // -1, and a pipe that has ended.
    struct pollfd afd[2] = {{iOut, POLLIN, 0}, {iErr, POLLIN, 0}};
    std::string* apText[2] = {pOut, pErr};
    int nOpen = iErr >= 0 ? 2 : 1;
    char buf[READ_CHUNK];
    while (nOpen > 0) {
        if (poll(afd, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (afd[i].fd < 0 || afd[i].revents == 0) continue;
            const ssize_t n = read(afd[i].fd, buf, sizeof(buf));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                afd[i].fd = -1;
                --nOpen;
                continue;
            }
            // Output past uMax is read but dropped, so the child never blocks on it. With uMax 10
            // and 8 bytes held, a read of 5 adds 2.
            const size_t uRoom = uMax - std::min(uMax, apText[i]->size());
            apText[i]->append(buf, std::min(uRoom, static_cast<size_t>(n)));
        }
    }
}

}  // namespace

PROGRAM_RUN RunProgram(const std::vector<std::string>& vecArgs, const PROGRAM_OPTIONS& options) {
    PROGRAM_RUN run;
    if (vecArgs.empty()) return run;
    int aiOut[2] = {-1, -1}, aiErr[2] = {-1, -1};
    // O_CLOEXEC keeps the pipe's own descriptors out of the child; only the copies made by dup2
    // stay open there.
    if (pipe2(aiOut, O_CLOEXEC) != 0) return run;
    if (!options.bMergeErr && pipe2(aiErr, O_CLOEXEC) != 0) {
        close(aiOut[0]);
        close(aiOut[1]);
        return run;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, aiOut[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, options.bMergeErr ? aiOut[1] : aiErr[1], STDERR_FILENO);
    std::vector<std::string> vecArgv = vecArgs, vecEnv = ChildEnvironment(options.vecEnv);
    std::vector<char*> vecArgp = Pointers(vecArgv), vecEnvp = Pointers(vecEnv);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, vecArgp[0], &actions, nullptr, vecArgp.data(), vecEnvp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent's write ends must be closed before reading, or the pipes would never reach their
    // end.
    close(aiOut[1]);
    if (aiErr[1] >= 0) close(aiErr[1]);
    if (rc == 0) ReadBoth(aiOut[0], aiErr[0], &run.strOut, &run.strErr, options.uMaxOutput);
    close(aiOut[0]);
    if (aiErr[0] >= 0) close(aiErr[0]);
    if (rc != 0) {
        run.iStartError = rc;
        return run;
    }
    run.bStarted = true;
    int iWait = 0;
    pid_t waited;
    while ((waited = waitpid(pid, &iWait, 0)) < 0 && errno == EINTR) {
    }
    // A child ended by a signal has no exit code, so iStatus keeps its initial value.
    if (waited == pid && WIFEXITED(iWait)) run.iStatus = WEXITSTATUS(iWait);
    return run;
}

}  // namespace testenv
