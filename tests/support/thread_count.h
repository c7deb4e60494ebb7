// Counting the threads of the test process, to show that a call leaves no
// thread behind.
#pragma once

#include <dirent.h>

#include <chrono>
#include <cstddef>
#include <thread>

namespace kavri_test {

// Threads of the process now. Starting and joining one thread first makes
// sure any helper threads a sanitizer starts with the first thread are
// counted in every reading.
inline std::size_t threadCount() {
    std::thread([] {}).join();
    std::size_t n = 0;
    if (DIR* d = opendir("/proc/self/task")) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') ++n;
        closedir(d);
    }
    return n;
}

// The thread count once every joined thread has left the task list: the
// kernel wakes a joiner before it removes the exited thread's entry, so a
// reading right after a join can still see it. Waits at most ten seconds for
// the count to come down to `expected`, then returns whatever it reads.
inline std::size_t settledThreadCount(std::size_t expected) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::size_t n = threadCount();
    while (n > expected && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        n = threadCount();
    }
    return n;
}

}  // namespace kavri_test
