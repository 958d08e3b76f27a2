// SPDX-License-Identifier: GPL-3.0-or-later
// Save As makes the new contents durable before they replace the old file:
// the temporary file is flushed to the disk before it is renamed over the
// target, so a power cut leaves either the old file or the whole new one.
//
// This executable defines fsync and rename itself. Its own definitions come
// before the C library's for every call in it, the program's included; each
// call is recorded, then passed on to the C library.
#include "tests/image/ImageTestSupport.h"

#include "commands/WordImage.h"
#include "tests/support/TestHelpers.h"

#include <algorithm>
#include <cerrno>
#include <utility>
#include <cstdio>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <ostream>
#include <sys/stat.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

struct FileCall {
    enum Kind { Fsync, Rename } kind;
    dev_t device;
    ino_t inode;         // the file synced, or the one renamed
    std::string target;  // where a rename put it
};

bool recording = false;
int renameFails = 0;  // errno the next rename fails with, 0: none
std::vector<FileCall> calls;

template <typename Function> Function Next(const char* name)
{
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" int fsync(int fd)
{
    static const auto next = Next<int (*)(int)>("fsync");
    struct stat info {};
    if (recording && ::fstat(fd, &info) == 0)
        calls.push_back({FileCall::Fsync, info.st_dev, info.st_ino, {}});
    return next(fd);
}

extern "C" int rename(const char* from, const char* to) noexcept
{
    static const auto next = Next<int (*)(const char*, const char*)>("rename");
    struct stat info {};
    if (recording && ::lstat(from, &info) == 0)
        calls.push_back({FileCall::Rename, info.st_dev, info.st_ino, to});
    if (recording && renameFails != 0) {
        errno = std::exchange(renameFails, 0);
        return -1;
    }
    return next(from, to);
}

namespace {

struct SyncCase {
    const char* name;
    bool targetExists;
};

void PrintTo(const SyncCase& c, std::ostream* os) { *os << c.name; }

class SaveSync : public ::testing::TestWithParam<SyncCase> {
protected:
    void SetUp() override
    {
        ResetProgramState();
        calls.clear();
    }
    void TearDown() override
    {
        recording = false;
        renameFails = 0;
        ResetProgramState();
    }
    ScratchFolder folder;
};

TEST_P(SaveSync, TheTemporaryFileIsFlushedBeforeItReplacesTheTarget)
{
    const std::string path = folder.Path("image.bin");
    if (GetParam().targetExists)
        WriteBytes(path, CountingBytes(200));
    FillImage(0x4242);
    recording = true;
    SaveImageFile(path);
    recording = false;
    const Bytes saved = ReadBytes(path);
    ASSERT_EQ(saved.size(), ImageFileSize);
    ASSERT_EQ(saved[0], 0x42);

    const auto renamed = std::find_if(calls.begin(), calls.end(), [&](const FileCall& call) {
        return call.kind == FileCall::Rename && call.target == path;
    });
    ASSERT_NE(renamed, calls.end()) << "the file was replaced by a rename";
    const bool synced = std::any_of(calls.begin(), renamed, [&](const FileCall& call) {
        return call.kind == FileCall::Fsync && call.device == renamed->device && call.inode == renamed->inode;
    });
    EXPECT_TRUE(synced) << "the renamed file was flushed before the rename";
}

// A rename that fails (the disk full, a read-only remount) is the save's
// failure: it is reported, the old file stays whole, and no temporary file is
// left beside it.
TEST_P(SaveSync, AFailedRenameIsReportedAndKeepsTheOldFile)
{
    const std::string path = folder.Path("image.bin");
    if (GetParam().targetExists)
        WriteBytes(path, CountingBytes(200));
    FillImage(0x4242);
    recording = true;
    renameFails = EIO;
    EXPECT_THROW(SaveImageFile(path), ImageFileError);
    recording = false;
    if (GetParam().targetExists)
        EXPECT_EQ(ReadBytes(path), CountingBytes(200));
    else
        EXPECT_NE(::access(path.c_str(), F_OK), 0);
    EXPECT_EQ(folder.Names(), std::vector<std::string>(GetParam().targetExists, "image.bin"));
}

INSTANTIATE_TEST_SUITE_P(Targets, SaveSync,
                         ::testing::Values(SyncCase{"NewFile", false}, SyncCase{"ExistingFile", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
