// A scratch output directory for the file-writing benchmarks, removed with
// its files afterwards.
#pragma once

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/fs.h"

namespace kavri {

struct BenchOutDir {
    std::string path;
    DirHandle dir;

    // A memory file system when there is one: disk write-back would
    // otherwise throttle whichever writer happens to run when it starts.
    explicit BenchOutDir(const std::string& stem) {
        std::string shm = "/dev/shm/" + stem + "_XXXXXX", tmp = "/tmp/" + stem + "_XXXXXX";
        if (::mkdtemp(shm.data())) path = shm;
        else if (::mkdtemp(tmp.data())) path = tmp;
        (void)openDir(path.c_str(), &dir);
    }
    ~BenchOutDir() {
        for (const std::string& f : files()) ::unlinkat(dir.fd, f.c_str(), 0);
        closeDir(dir);
        ::rmdir(path.c_str());
    }
    BenchOutDir(const BenchOutDir&) = delete;
    BenchOutDir& operator=(const BenchOutDir&) = delete;

    std::vector<std::string> files() const {
        std::vector<std::string> out;
        if (DIR* d = ::opendir(path.c_str())) {
            while (dirent* e = ::readdir(d)) {
                const std::string n = e->d_name;
                if (n != "." && n != "..") out.push_back(n);
            }
            ::closedir(d);
        }
        return out;
    }
    // Bytes of the files whose names start with `prefix`.
    std::uint64_t bytes(const std::string& prefix) const {
        std::uint64_t total = 0;
        struct stat st;
        for (const std::string& f : files())
            if (f.rfind(prefix, 0) == 0 && ::fstatat(dir.fd, f.c_str(), &st, 0) == 0)
                total += static_cast<std::uint64_t>(st.st_size);
        return total;
    }
};

}  // namespace kavri
