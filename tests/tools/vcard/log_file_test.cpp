// The --log file of vcard (root's writes): what is taken and what refused,
// on a small tree of folders, links and special files.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "tools/vcard/log_file.h"

namespace {

namespace fs = std::filesystem;

std::string readAll(const fs::path& path)
{
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class VcardLogFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/vcard-log-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
        // root_/real/old.log (with content), root_/real/sub/, and links to
        // them: the kind of tree someone else could plant for root.
        fs::create_directories(root_ / "real" / "sub");
        std::ofstream(root_ / "real" / "old.log") << "earlier run\n";
        fs::create_directory_symlink(root_ / "real", root_ / "linked");
        fs::create_symlink(root_ / "real" / "old.log", root_ / "file-link.log");
        ASSERT_EQ(mkfifo((root_ / "fifo").c_str(), 0644), 0);
        std::ofstream(root_ / "real" / "linked-twice.log") << "someone else's\n";
        fs::create_hard_link(root_ / "real" / "linked-twice.log", root_ / "hard.log");
    }
    void TearDown() override { fs::remove_all(root_); }

    fs::path root_;
};

TEST_F(VcardLogFile, RefusedPaths)
{
    const std::string r = root_.string();
    const struct {
        std::string path;
        std::string error;
    } cases[] = {
        {r + "/file-link.log", "cannot write " + r + "/file-link.log: it is a symbolic link"},
        // A folder on the way that is a link: refused, whatever the name.
        {r + "/linked/new.log", "cannot write " + r + "/linked/new.log: " + r + "/linked is a symbolic link"},
        {r + "/linked/sub/new.log",
         "cannot write " + r + "/linked/sub/new.log: " + r + "/linked is a symbolic link"},
        {r + "/fifo", "cannot write " + r + "/fifo: not a regular file"},
        {r + "/hard.log", "cannot write " + r + "/hard.log: it has other hard links"},
        {r + "/missing/new.log", "cannot write " + r + "/missing/new.log: " + r + "/missing: No such file or directory"},
        {r + "/real/", "cannot write " + r + "/real/: not a file name"},
    };
    for (const auto& c : cases) {
        std::string error;
        const int fd = vcard::openLogFile(c.path, error);
        EXPECT_EQ(fd, -1) << c.path;
        if (fd >= 0) close(fd);
        EXPECT_EQ(error, c.error);
    }
    // Nothing was made behind the linked folder.
    EXPECT_FALSE(fs::exists(root_ / "real" / "new.log"));
    EXPECT_FALSE(fs::exists(root_ / "real" / "sub" / "new.log"));
    EXPECT_EQ(readAll(root_ / "real" / "old.log"), "earlier run\n");
}

TEST_F(VcardLogFile, TakenPathsAreNotEmptiedByTheOpen)
{
    // Through real folders, absolute and relative; an old log keeps its
    // content until the caller empties it.
    const fs::path cwd = fs::current_path();
    fs::current_path(root_);
    std::string error;
    const int relative = vcard::openLogFile("real/sub/new.log", error);
    fs::current_path(cwd);
    ASSERT_GE(relative, 0) << error;
    EXPECT_EQ(write(relative, "x\n", 2), 2);
    close(relative);
    EXPECT_EQ(readAll(root_ / "real" / "sub" / "new.log"), "x\n");

    const int old = vcard::openLogFile((root_ / "real" / "old.log").string(), error);
    ASSERT_GE(old, 0) << error;
    EXPECT_EQ(readAll(root_ / "real" / "old.log"), "earlier run\n");
    ASSERT_EQ(ftruncate(old, 0), 0);
    close(old);
    EXPECT_EQ(readAll(root_ / "real" / "old.log"), "");
}

} // namespace
