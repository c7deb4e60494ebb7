// Helpers of the camera-file tests: a scratch directory, whole-file reads
// and writes, and the last-error text.
#pragma once

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "kavri.h"

namespace kavri_test {

// Copies the text out, so a result stays valid after later calls. Call it before the next library
// call, which may change the text.
inline std::string lastError() {
    char buf[512];
    kavriGetLastError(buf, sizeof buf);
    return buf;
}

// Empties a directory before removing it, because rmdir refuses one with entries. Errors are
// ignored, so a missing path does nothing.
inline void removeTree(const std::string& path) {
    if (DIR* d = ::opendir(path.c_str())) {
        while (dirent* e = ::readdir(d)) {
            std::string n = e->d_name;
            // Following these entries would recurse into the directory itself or climb to its
            // parent.
            if (n == "." || n == "..") continue;
            std::string p = path + "/" + n;
            struct stat st;
            // lstat does not follow links, so a link to a directory is unlinked and its target is
            // kept.
            if (::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
                removeTree(p);
            else
                ::unlink(p.c_str());
        }
        ::closedir(d);
    }
    ::rmdir(path.c_str());
}

// A fresh directory below /tmp, removed with everything in it.
class ScratchDir {
public:
    ScratchDir() {
        // mkdtemp writes the final name into this array, so it cannot be a string literal.
        char tmpl[] = "/tmp/kavri_camfile_XXXXXX";
        const char* p = ::mkdtemp(tmpl);
        path_ = p ? p : "";
    }
    ~ScratchDir() { removeTree(path_); }
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// A missing file reads as empty text, so use exists to tell the two apart.
inline std::string readFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

inline void writeFile(const std::string& path, const std::string& text) {
    // Truncating lets a test rewrite the same file with shorter text.
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << text;
}

inline bool exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

// Names in a directory, "." and ".." left out.
inline int entryCount(const std::string& dir) {
    // Stays 0 if the directory cannot be opened; a subdirectory counts as one.
    int n = 0;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (dirent* e = ::readdir(d))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) ++n;
        ::closedir(d);
    }
    return n;
}

}  // namespace kavri_test
