// Runs a check in a forked child whose pipe has lost its reader, with
// SIGPIPE at its default action (which would end the process), so that a
// regression cannot take the test runner down.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace kavri_test {

// body(fd) gets the write end of a pipe whose read end is closed and
// returns true when the child saw what it should; the child's exit status
// is checked here.
template <class Body>
void expectInChildWithReaderGone(Body body) {
    std::fflush(stdout);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        signal(SIGPIPE, SIG_DFL);
        int fds[2];
        if (pipe(fds) != 0) _exit(2);
        close(fds[0]);
        _exit(body(fds[1]) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace kavri_test
