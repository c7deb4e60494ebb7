// Data flows one way through the library: every folder of src/ may include
// only the folders listed for it here (and itself). A new folder, or a new
// dependency, has to be added to this table and to docs/architecture.md.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace fs = std::filesystem;

// "include" stands for the public header kavri.h.
struct FolderRule {
    const char* folder;
    // Direct includes only, with no transitive step: a folder that may use "api" does not thereby
    // get "core". The folder itself is left out, because forbiddenIncludes accepts it before
    // looking here.
    std::vector<std::string> may_include;
};

const std::vector<FolderRule>& rules() {
    // Built once, on the first call, and kept until the program ends, so the pointers ruleOf hands
    // out into it stay valid.
    static const std::vector<FolderRule> kRules = {
        {"core", {}},
        {"camera", {"core"}},
        {"api", {"include", "core", "camera"}},
        {"element", {"core", "api"}},
        {"frame", {"core", "api", "camera"}},
        {"texture", {"core", "api"}},
        {"geometry", {"core", "api", "camera", "element", "frame"}},
        {"shading", {"core", "api", "camera", "element", "frame", "texture"}},
        {"raster", {"core", "api", "camera", "element", "frame", "geometry", "shading", "texture"}},
        {"output", {"core", "api", "camera", "frame"}},
        {"camerafile", {"include", "core", "api", "camera"}},
        {"placement", {"include", "core", "api", "camera"}},
        {"render",
         {"include", "core", "api", "camera", "element", "frame", "geometry", "shading", "texture", "raster",
          "output"}},
    };
    return kRules;
}

// Compares whole names, so "camera" and "camerafile" are separate rules. Null means the folder has
// no entry, which callers must check for.
const FolderRule* ruleOf(std::string_view folder) {
    for (const FolderRule& r : rules())
        if (folder == r.folder) return &r;
    return nullptr;
}

// The folder a quoted include names: the part before the first slash, or
// "include" for a header without one (the public header).
std::string includedFolder(const std::string& path) {
    // "core/alloc.h" gives "core", and "kavri.h" gives "include". With deeper paths only the first
    // part counts.
    const auto slash = path.find('/');
    return slash == std::string::npos ? "include" : path.substr(0, slash);
}

// Every quoted include of a source text that `folder` may not use.
std::vector<std::string> forbiddenIncludes(std::string_view folder, const std::string& text) {
    std::vector<std::string> bad;
    const FolderRule* rule = ruleOf(folder);
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        const auto start = line.find_first_not_of(" \t");
        // Blank lines must be dropped first, since compare throws when start is npos. Requiring #
        // as the first visible character also skips includes behind a // comment.
        if (start == std::string::npos || line.compare(start, 1, "#") != 0) continue;
        // Searching onward from the # rather than matching "#include" accepts spaces between the
        // two, as in "  #  include".
        const auto inc = line.find("include", start);
        if (inc == std::string::npos) continue;
        const auto q0 = line.find('"', inc);
        if (q0 == std::string::npos) continue;  // a system header <...>
        const auto q1 = line.find('"', q0 + 1);
        const std::string path = line.substr(q0 + 1, q1 - q0 - 1);
        const std::string target = includedFolder(path);
        // Comes before the table lookup, so even a folder without a rule may include its own
        // headers.
        if (target == folder) continue;
        // A folder without a rule may use no other folder: "unknown" including "core/alloc.h" is
        // reported. The null test has to come first, as the search reads through rule.
        if (!rule || std::find(rule->may_include.begin(), rule->may_include.end(), target) ==
                         rule->may_include.end())
            bad.push_back(path);
    }
    return bad;
}

std::string readFile(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

TEST(IncludeRules, CheckerFlagsOnlyWhatTheTableForbids) {
    const struct {
        const char* folder;
        const char* text;
        std::vector<std::string> expected;
    } cases[] = {
        {"geometry", "#include \"render/frame_job.h\"\n#include \"frame/mesh_prep.h\"\n", {"render/frame_job.h"}},
        {"raster", "  #  include \"render/parallel.h\"\n#include <vector>\n", {"render/parallel.h"}},
        {"core", "#include \"core/alloc.h\"\n#include \"api/enums.h\"\n", {"api/enums.h"}},
        {"output", "#include \"frame/frame_stats.h\"\n#include \"kavri.h\"\n", {"kavri.h"}},
        {"render", "#include \"kavri.h\"\n#include \"geometry/frame_geometry.h\"\n", {}},
        {"unknown", "#include \"core/alloc.h\"\n", {"core/alloc.h"}},
        {"frame", "// #include \"render/frame_job.h\" in a comment\n", {}},
    };
    // The trace names the folder under test, since the comparison alone would not tell which row
    // failed.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        EXPECT_EQ(forbiddenIncludes(c.folder, c.text), c.expected);
    }
}

TEST(IncludeRules, EverySourceFileKeepsToItsFolderRules) {
    const fs::path src = fs::path(KAVRI_SOURCE_DIR) / "src";
    ASSERT_TRUE(fs::is_directory(src));
    std::uint64_t files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(src)) {
        if (!entry.is_regular_file()) continue;
        const auto ext = entry.path().extension();
        if (ext != ".h" && ext != ".cpp") continue;
        // The first part of the path below src decides the rule, so nested subfolders share their
        // top folder's entry. A source file directly in src would yield its own file name here and
        // fail the next check.
        const std::string folder = fs::relative(entry.path(), src).begin()->string();
        // Non-fatal, like the failures added below, so one run lists every offending file and
        // include.
        EXPECT_NE(ruleOf(folder), nullptr) << "folder " << folder << " has no include rule";
        for (const std::string& bad : forbiddenIncludes(folder, readFile(entry.path())))
            ADD_FAILURE() << fs::relative(entry.path(), src).string() << " includes " << bad;
        ++files;
    }
    // Keeps the test from passing on an almost empty walk, where no include would have been
    // checked; at least 51 sources must be seen.
    EXPECT_GT(files, 50u);
}

}  // namespace
