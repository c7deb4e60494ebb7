// The four exports that load and save camera files and stereo pairs.
//
// Saving renders every file's text and runs every check before anything is
// created on disk; each file then goes to a temporary name in its directory
// and is renamed over the final name only when it was written and closed,
// so a failed save never leaves a half-written file or damages an earlier one.
#include <cstring>
#include <new>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "api/c_export.h"
#include "api/import_camera.h"
#include "camerafile/camera_file.h"
#include "camerafile/stereo_pair.h"
#include "core/alloc.h"
#include "core/fs.h"
#include "kavri.h"

namespace kavri {
namespace {

class DirGuard {
public:
    explicit DirGuard(DirHandle& d) noexcept : d_(d) {}
    ~DirGuard() { closeDir(d_); }
    DirGuard(const DirGuard&) = delete;
    DirGuard& operator=(const DirGuard&) = delete;

private:
    DirHandle& d_;
};

// Creates the last component of `dir` (an existing directory is fine) and
// opens it.
Err createAndOpenDir(const char* dir, DirHandle* d) noexcept {
    KAVRI_TRY(makeDir(dir));
    return openDir(dir, d);
}

// The pair file must not take the place of a camera file it names: the
// save would report success with camera 0's or camera 1's data lost. A name
// without a directory part is judged by its text alone (before anything is
// created); one with a directory part by whether that directory is `dirfd`.
bool pairNameClashes(std::string_view file, const std::string& name0, const std::string& name1) noexcept {
    const std::size_t slash = file.rfind('/');
    const std::string_view base = slash == std::string_view::npos ? file : file.substr(slash + 1);
    return base == name0 || base == name1;
}

// True when the directory part of `file` names `dir` itself by its text:
// none at all, or only "." components ("./x", ".//x", "././x").
bool dirPartIsDot(std::string_view file) noexcept {
    const std::size_t slash = file.rfind('/');
    if (slash == std::string_view::npos) return true;
    if (file[0] == '/') return false;
    for (std::size_t i = 0; i < slash; ++i)
        if (file[i] != '.' && file[i] != '/') return false;
    for (std::size_t i = 0; i + 1 < slash; ++i)
        if (file[i] == '.' && file[i + 1] == '.') return false;
    return true;
}

Err checkPairFileApart(int dirfd, std::string_view file) noexcept {
    const std::size_t slash = file.rfind('/');
    if (slash == std::string_view::npos) return Err::BadPathName;
    int fd = -1;
    const Err open_err = openDirPart(dirfd, file, slash, &fd);
    if (open_err == Err::OutOfMemory) return open_err;
    // A directory that cannot be opened holds no camera file of the pair;
    // writing the pair file there reports the error.
    if (open_err != Err::Ok) return Err::Ok;
    struct stat a {}, b {};
    const bool same = ::fstat(fd, &a) == 0 && ::fstat(dirfd, &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
    ::close(fd);
    return same ? Err::BadPathName : Err::Ok;
}

Err loadCamera(const char* dir, const char* file, double* poly_buf, std::size_t poly_cap, KavriCamera* out) noexcept {
    if (!dir || !file || !out) return Err::NullPointer;
    Arena arena;
    DirHandle d;
    KAVRI_TRY(openDir(dir, &d));
    DirGuard dg(d);
    CameraFileResult r;
    KAVRI_TRY(parseCameraFile(arena, d.fd, std::string_view(file), &r));
    const Err e = exportCameraRecord(r.record, poly_buf, poly_cap, out);
    freeCameraFileResult(arena, r);
    return e;
}

Err saveCamera(const char* dir, const char* file, std::size_t camera_idx, const KavriCamera* camera) noexcept {
    if (!dir || !file || !camera) return Err::NullPointer;
    CameraRecord rec;
    KAVRI_TRY(importCamera(*camera, &rec));
    std::string text;
    KAVRI_TRY(formatCameraFile(camera_idx, rec, &text));
    KAVRI_TRY(checkOutputName(file));
    DirHandle d;
    KAVRI_TRY(createAndOpenDir(dir, &d));
    DirGuard dg(d);
    return writeTextFile(d.fd, file, text);
}

Err saveStereoPair(const char* dir, const char* file, const KavriCamera* cam0, const KavriCamera* cam1) noexcept {
    if (!dir || !file || !cam0 || !cam1) return Err::NullPointer;
    CameraRecord r0, r1;
    KAVRI_TRY(importCamera(*cam0, &r0));
    KAVRI_TRY(importCamera(*cam1, &r1));
    try {
        std::string name0, name1, text0, text1, pair;
        KAVRI_TRY(formStereoCameraNames(file, &name0, &name1));
        // The loader follows only plain names, so only those are written.
        if (!isPlainFileName(name0) || !isPlainFileName(name1)) return Err::BadPathName;
        KAVRI_TRY(checkOutputName(file));
        const bool clash = pairNameClashes(file, name0, name1);
        if (clash && dirPartIsDot(file)) return Err::BadPathName;
        KAVRI_TRY(formatCameraFile(0, r0, &text0));
        KAVRI_TRY(formatCameraFile(1, r1, &text1));
        KAVRI_TRY(formatStereoPairFile(name0, name1, r0, r1, &pair));
        DirHandle d;
        KAVRI_TRY(createAndOpenDir(dir, &d));
        DirGuard dg(d);
        if (clash) KAVRI_TRY(checkPairFileApart(d.fd, file));
        // The pair file is written last, once both files it names exist.
        KAVRI_TRY(writeTextFile(d.fd, name0, text0));
        KAVRI_TRY(writeTextFile(d.fd, name1, text1));
        return writeTextFile(d.fd, file, pair);
    } catch (const std::bad_alloc&) {
        return Err::OutOfMemory;
    }
}

Err loadStereoPair(const char* dir, const char* file, double* poly0, std::size_t cap0, double* poly1,
                   std::size_t cap1, KavriCamera* out0, KavriCamera* out1) noexcept {
    if (!dir || !file || !out0 || !out1) return Err::NullPointer;
    Arena arena;
    DirHandle d;
    KAVRI_TRY(openDir(dir, &d));
    DirGuard dg(d);
    CameraFileResult c0, c1;
    {
        KeyMap m;
        KAVRI_TRY(parseKeyValueFile(arena, d.fd, std::string_view(file), &m));
        KeyMapGuard mg(arena, m);
        std::string_view n0, n1;
        KAVRI_TRY(getRequiredKey(m, "cam0_file", &n0));
        KAVRI_TRY(getRequiredKey(m, "cam1_file", &n1));
        // The pair file is data, not the host's input: it may only name files
        // inside `dir`, never a path leading elsewhere.
        if (!isPlainFileName(n0) || !isPlainFileName(n1)) return Err::BadPathName;
        KAVRI_TRY(parseCameraFile(arena, d.fd, n0, &c0));
        if (Err e = parseCameraFile(arena, d.fd, n1, &c1); e != Err::Ok) {
            freeCameraFileResult(arena, c0);
            return e;
        }
    }
    Err e = exportCameraRecord(c0.record, poly0, cap0, out0);
    if (e == Err::Ok) e = exportCameraRecord(c1.record, poly1, cap1, out1);
    freeCameraFileResult(arena, c0);
    freeCameraFileResult(arena, c1);
    return e;
}

}  // namespace
}  // namespace kavri

extern "C" {

int kavriLoadCamera(const char* dir, const char* file, double* poly_buf, size_t poly_cap, KavriCamera* out) {
    return kavri::runExport([&] { return kavri::loadCamera(dir, file, poly_buf, poly_cap, out); });
}

int kavriSaveCamera(const char* dir, const char* file, size_t camera_idx, const KavriCamera* camera) {
    return kavri::runExport([&] { return kavri::saveCamera(dir, file, camera_idx, camera); });
}

int kavriLoadStereoPair(const char* dir, const char* file, double* poly0, size_t cap0, double* poly1, size_t cap1,
                        KavriCamera* out0, KavriCamera* out1) {
    return kavri::runExport(
        [&] { return kavri::loadStereoPair(dir, file, poly0, cap0, poly1, cap1, out0, out1); });
}

int kavriSaveStereoPair(const char* dir, const char* file, const KavriCamera* cam0, const KavriCamera* cam1) {
    return kavri::runExport([&] { return kavri::saveStereoPair(dir, file, cam0, cam1); });
}

}  // extern "C"
