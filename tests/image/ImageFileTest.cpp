// SPDX-License-Identifier: GPL-3.0-or-later
// The word image's 128-byte file: layout, short and long files, the safe
// replacement on Save As, and the texts of the errors.
#include "tests/image/ImageTestSupport.h"

#include "commands/WordImage.h"
#include "tests/support/TestHelpers.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <ostream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// WordImage and the rest of the program state are global, so each test starts and ends with a
// reset; a test that leaves words behind would otherwise change what the next one saves. The
// scratch folder is a member, so each test gets its own.
class ImageFile : public ::testing::Test {
protected:
    void SetUp() override { ResetProgramState(); }
    void TearDown() override { ResetProgramState(); }
    ScratchFolder folder;
};

// Uses lstat, not stat: for a symbolic link it reports the link itself, which the S_ISLNK checks
// depend on. To look at the file behind a link, pass the target's own path.
struct stat StatOf(const std::string& path)
{
    // Zeroed first, because a failed lstat is only an EXPECT: the test goes on and compares
    // defined values.
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info;
}

TEST_F(ImageFile, WordsAreStoredLowByteFirst)
{
    // Word n lies in file bytes 2n (low) and 2n + 1 (high). Word 0 = 0x1234 gives 34 12 at the
    // start, and word 63 = 0xABCD gives CD AB in bytes 126 and 127, so both ends of the file are
    // pinned down.
    WordImage[0] = 0x1234;
    WordImage[63] = 0xABCD;
    SaveImageFile(folder.Path("image.bin"));
    const Bytes bytes = ReadBytes(folder.Path("image.bin"));
    // An ASSERT, since the indexes below would run past the end of a shorter file.
    ASSERT_EQ(bytes.size(), ImageFileSize);
    EXPECT_EQ(bytes[0], 0x34);
    EXPECT_EQ(bytes[1], 0x12);
    EXPECT_EQ(bytes[126], 0xCD);
    EXPECT_EQ(bytes[127], 0xAB);
}

TEST_F(ImageFile, TheImageAtStartSavesAs128ZeroBytes)
{
    // Nothing is put into the image here, so the zeros are those the reset in SetUp leaves.
    SaveImageFile(folder.Path("zero.bin"));
    EXPECT_EQ(ReadBytes(folder.Path("zero.bin")), Bytes(ImageFileSize, 0));
}

TEST_F(ImageFile, SaveThenOpenGivesTheSameImage)
{
    FillImage(0x8001);
    const auto saved = ImageWords();
    SaveImageFile(folder.Path("round.bin"));
    // Overwrites the image between save and load; without this the comparison would pass even if
    // the load did nothing.
    FillImage(0x0000);
    LoadImageFile(folder.Path("round.bin"));
    EXPECT_EQ(ImageWords(), saved);
}

struct LengthCase {
    const char* name;
    std::size_t fileSize;
};

// GoogleTest finds this overload through the argument's type and prints the case name in its
// messages instead of the struct's raw bytes.
void PrintTo(const LengthCase& c, std::ostream* os) { *os << c.name; }

class FileLengths : public ImageFile, public ::testing::WithParamInterface<LengthCase> {};

// File byte n replaces image byte n for the first 128 bytes the file has;
// the rest of the image keeps its bytes.
TEST_P(FileLengths, ReplaceTheImageFromOffsetZero)
{
    const Bytes file = CountingBytes(GetParam().fileSize, 0x41);
    WriteBytes(folder.Path("in.bin"), file);
    // The two fill bytes differ, 0xEE high and 0xDD low, so a kept byte also shows that it stayed
    // in its own half of the word.
    for (auto& word : WordImage)
        word = 0xEEDD;
    LoadImageFile(folder.Path("in.bin"));
    // Runs over the image, not the file: for a file of 200 bytes, bytes 128 to 199 have no place
    // in the image and are not looked at.
    for (std::size_t n = 0; n < ImageFileSize; ++n) {
        const std::uint16_t word = WordImage[n / 2];
        // Even n is the low half of word n / 2, odd n the high half. With the five-byte file, n =
        // 4 is the low byte of word 2 and must be file[4], while n = 5 is its high byte and must
        // still be 0xEE.
        const std::uint8_t byte = n % 2 == 0 ? word & 0xFF : word >> 8;
        const std::uint8_t kept = n % 2 == 0 ? 0xDD : 0xEE;
        EXPECT_EQ(byte, n < file.size() ? file[n] : kept) << "image byte " << n;
    }
}

// The lengths lie on both sides of the 128-byte boundary and include odd ones, where the file ends
// between the two halves of a word. With 127 bytes only the high byte of word 63 is kept.
INSTANTIATE_TEST_SUITE_P(Lengths, FileLengths,
                         ::testing::Values(LengthCase{"Empty", 0},
                                           // Ends inside word 2: its low byte replaced, its high byte kept.
                                           LengthCase{"FiveBytes", 5}, LengthCase{"TenBytes", 10},
                                           LengthCase{"OneShort", 127}, LengthCase{"Exact", 128},
                                           LengthCase{"TwoHundred", 200}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ImageFile, SaveAsOverAnyFileLeavesExactly128Bytes)
{
    // Old sizes below and above the image size: a short file has to grow and a long one must lose
    // its tail.
    for (std::size_t size : {0u, 5u, 200u, 4096u}) {
        WriteBytes(folder.Path("old.bin"), CountingBytes(size));
        FillImage(static_cast<std::uint16_t>(size));
        SaveImageFile(folder.Path("old.bin"));
        const Bytes bytes = ReadBytes(folder.Path("old.bin"));
        EXPECT_EQ(bytes.size(), ImageFileSize) << size;
        // The low byte of the fill value is the size modulo 256, so 200 gives 0xC8 and 4096
        // (0x1000) gives 0x00.
        EXPECT_EQ(bytes[0], static_cast<std::uint8_t>(size)) << size;
    }
    EXPECT_EQ(folder.Names(), std::vector<std::string>{"old.bin"}) << "no temporary file is left";
}

TEST_F(ImageFile, SaveAsKeepsTheTargetsPermissionsAndReplacesItWhole)
{
    const std::string path = folder.Path("kept.bin");
    WriteBytes(path, CountingBytes(200));
    // 0604 is a mode no ordinary umask yields for a new file, so finding it afterwards means it
    // was carried over from the old one. It is set by chmod because the mode given at creation is
    // cut by the umask.
    ASSERT_EQ(::chmod(path.c_str(), 0604), 0);
    const struct stat before = StatOf(path);
    SaveImageFile(path);
    const struct stat after = StatOf(path);
    // The mask 07777 drops the file type bits and keeps the permission, set-id and sticky bits.
    EXPECT_EQ(after.st_mode & 07777, 0604u);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_gid, before.st_gid);
    // Old and new file exist side by side until the rename, so they cannot share an inode number;
    // an equal number would mean the old file was written in place.
    EXPECT_NE(after.st_ino, before.st_ino) << "a new file was renamed over the old one";
    EXPECT_EQ(after.st_size, static_cast<off_t>(ImageFileSize));
}

TEST_F(ImageFile, ANewFileGetsTheUsualPermissions)
{
    // The umask belongs to the whole process, so it is fixed for this one save and put back before
    // the check. With 022, the usual creation mode 0666 becomes 0644.
    const mode_t mask = ::umask(022);
    SaveImageFile(folder.Path("new.bin"));
    ::umask(mask);
    EXPECT_EQ(StatOf(folder.Path("new.bin")).st_mode & 07777, 0644u);
}

TEST_F(ImageFile, ASymbolicLinkStaysALinkAndItsTargetIsReplaced)
{
    ASSERT_EQ(::mkdir(folder.Path("real").c_str(), 0755), 0);
    const std::string target = folder.Path("real/image.bin");
    WriteBytes(target, CountingBytes(200));
    ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
    // The link text is relative and is resolved from the folder holding the link, not from the
    // working directory.
    ASSERT_EQ(::symlink("real/image.bin", folder.Path("link.bin").c_str()), 0);
    // A link to a link, and one to a file that does not exist yet.
    ASSERT_EQ(::symlink("link.bin", folder.Path("link2.bin").c_str()), 0);
    // The folder "real" exists, only the file in it does not, so a save through this link has to
    // create the file at the link's target.
    ASSERT_EQ(::symlink("real/later.bin", folder.Path("dangling.bin").c_str()), 0);

    FillImage(0x1111);
    // Goes through two links, link2.bin to link.bin to real/image.bin. A rename straight onto the
    // given path would turn link2.bin into a plain file and leave the target with its old 200
    // bytes, which the checks below would show.
    SaveImageFile(folder.Path("link2.bin"));
    EXPECT_TRUE(S_ISLNK(StatOf(folder.Path("link.bin")).st_mode));
    EXPECT_TRUE(S_ISLNK(StatOf(folder.Path("link2.bin")).st_mode));
    EXPECT_EQ(ReadBytes(target).size(), ImageFileSize);
    EXPECT_EQ(ReadBytes(target)[0], 0x11);
    EXPECT_EQ(StatOf(target).st_mode & 07777, 0640u);

    SaveImageFile(folder.Path("dangling.bin"));
    EXPECT_TRUE(S_ISLNK(StatOf(folder.Path("dangling.bin")).st_mode));
    EXPECT_EQ(ReadBytes(folder.Path("real/later.bin")).size(), ImageFileSize);
    // Only the top level is listed here: "real" stands for its folder, and later.bin inside it
    // does not appear.
    EXPECT_EQ(folder.Names(), (std::vector<std::string>{"dangling.bin", "link.bin", "link2.bin", "real"}));
}

// In a sticky, world-writable folder, Save As follows a link only where the
// kernel would: the caller's own, or one the folder's owner made.
TEST_F(ImageFile, ALinkInAStickyFolderIsFollowedOnlyAsTheKernelWould)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root, to give links to another user";
    const std::string shared = folder.Path("shared");
    ASSERT_EQ(::mkdir(shared.c_str(), 01777), 0);
    ASSERT_EQ(::chown(shared.c_str(), 0, 0), 0);
    // The mode passed to mkdir is reduced by the umask, so chmod sets the sticky and
    // world-writable bits in full.
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    // Root runs the test and owns the folder, so a link owned by 0 meets the rule, while one owned
    // by UnprivilegedId belongs neither to the caller nor to the folder's owner.
    const struct {
        const char* name;
        unsigned owner;
        std::string outcome;
    } rows[] = {
        {"mine.bin", 0, "ok"},
        {"theirs.bin", UnprivilegedId, "File access denied"},
    };
    FillImage(0x2222);
    for (const auto& row : rows) {
        // The target lies outside the sticky folder, so the two rows differ only in who owns the
        // link.
        const std::string target = folder.Path(std::string("target-") + row.name);
        WriteBytes(target, CountingBytes(128));
        const std::string link = shared + "/" + row.name;
        ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
        // lchown changes the owner of the link itself; chown would follow it and change the
        // target.
        ASSERT_EQ(::lchown(link.c_str(), row.owner, row.owner), 0);
        EXPECT_EQ(Outcome([&] { SaveImageFile(link); }), row.outcome) << row.name;
        // The target must still hold its counting bytes exactly when the save was refused. After
        // "ok" it holds the image and the comparison must be false.
        EXPECT_EQ(ReadBytes(target) == CountingBytes(128), row.outcome != "ok") << row.name;
    }
}

TEST_F(ImageFile, AFileWithOtherHardLinksIsWrittenInPlace)
{
    const std::string path = folder.Path("one.bin");
    WriteBytes(path, CountingBytes(200));
    // With a second name on the same inode, a rename would replace only one.bin and leave two.bin
    // with the old content. So the inode must stay the same here, the opposite of the ordinary
    // save, and the old 200 bytes must be cut down to 128.
    ASSERT_EQ(::link(path.c_str(), folder.Path("two.bin").c_str()), 0);
    const ino_t inode = StatOf(path).st_ino;
    FillImage(0x2222);
    SaveImageFile(path);
    EXPECT_EQ(StatOf(path).st_ino, inode);
    EXPECT_EQ(ReadBytes(folder.Path("two.bin")), ReadBytes(path));
    EXPECT_EQ(ReadBytes(path).size(), ImageFileSize);
    EXPECT_EQ(ReadBytes(path)[0], 0x22);
}

struct MissingCase {
    const char* name;
    const char* path;  // inside the scratch folder, which holds the file "plain"
    const char* text;
};

void PrintTo(const MissingCase& c, std::ostream* os) { *os << c.name; }

class MissingPaths : public ImageFile, public ::testing::WithParamInterface<MissingCase> {};

TEST_P(MissingPaths, AreReportedAndChangeNothing)
{
    // Makes "plain/image.bin" run into a regular file where a folder is expected, which the system
    // reports as ENOTDIR and not as ENOENT.
    WriteBytes(folder.Path("plain"), CountingBytes(128));
    FillImage(0x3333);
    // A copy of the words taken before the load, to show that a failed load leaves the image as it
    // was.
    const auto before = ImageWords();
    const std::string path = folder.Path(GetParam().path);
    EXPECT_EQ(Outcome([&] { LoadImageFile(path); }), GetParam().text);
    EXPECT_EQ(ImageWords(), before);
}

// A missing file and a missing folder both give ENOENT from the system, yet the texts differ: the
// folder part of the path decides between them.
INSTANTIATE_TEST_SUITE_P(
    Paths, MissingPaths,
    ::testing::Values(MissingCase{"MissingFile", "missing.bin", "File not found"},
                      MissingCase{"MissingFolder", "nofolder/image.bin", "Invalid filename"},
                      MissingCase{"MissingFolders", "no/folder/image.bin", "Invalid filename"},
                      MissingCase{"FileAsFolder", "plain/image.bin", "Invalid filename"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ImageFile, SaveIntoAMissingFolderIsAnInvalidFilename)
{
    EXPECT_EQ(Outcome([&] { SaveImageFile(folder.Path("nofolder/image.bin")); }), "Invalid filename");
    EXPECT_TRUE(folder.Names().empty());
}

struct ErrnoCase {
    int error;
    const char* text;
};

TEST(ImageFileErrorTexts, MapTheOperatingSystemsErrors)
{
    // Errors without a text of their own are shown by number, which on Linux is 5 for EIO, 27 for
    // EFBIG and 28 for ENOSPC.
    const ErrnoCase cases[] = {
        {EACCES, "File access denied"},     {EPERM, "File access denied"},
        {EROFS, "File access denied"},      {EMFILE, "Too many open files"},
        {ENFILE, "Too many open files"},    {ENOTDIR, "Invalid filename"},
        {ENAMETOOLONG, "Invalid filename"}, {EIO, "I/O error 5"},
        {ENOSPC, "I/O error 28"},           {EFBIG, "I/O error 27"},
    };
    for (const ErrnoCase& c : cases)
        EXPECT_EQ(ImageFileErrorText(c.error, "/tmp/x.bin"), c.text) << c.error;
    // For ENOENT the path matters: /tmp exists, so the file is what is missing; in the next line
    // the folder is missing. A bare name such as "x.bin" has no folder part and counts as a
    // missing file.
    EXPECT_EQ(ImageFileErrorText(ENOENT, "/tmp/x.bin"), "File not found");
    EXPECT_EQ(ImageFileErrorText(ENOENT, "/tmp/no-such-folder-spi93c46/x.bin"), "Invalid filename");
    EXPECT_EQ(ImageFileErrorText(ENOENT, "x.bin"), "File not found");
}

TEST_F(ImageFile, TooManyOpenFilesIsReported)
{
    WriteBytes(folder.Path("image.bin"), CountingBytes(128));
    const std::string path = folder.Path("image.bin");
    // Runs in a child process, so the lowered limit and the used-up descriptors do not stay with
    // the test program.
    EXPECT_EQ(InChild(false,
                      [&] {
                          // Use up every descriptor the limit allows.
                          rlimit limit{64, 64};
                          ::setrlimit(RLIMIT_NOFILE, &limit);
                          int last = -1, beforeLast = -1;
                          // dup returns the lowest free descriptor until the limit is reached and
                          // it fails. With a limit of 64 the highest possible descriptor is 63,
                          // and the last two obtained are remembered for closing.
                          for (int fd; (fd = ::dup(0)) >= 0;) {
                              beforeLast = last;
                              last = fd;
                          }
                          // Give two back once the open has failed: the error
                          // is then looked at with descriptors free (the
                          // sanitizers' checks need one).
                          return Outcome([&] {
                              try {
                                  LoadImageFile(path);
                              } catch (...) {
                                  ::close(last);
                                  ::close(beforeLast);
                                  // Throws the same exception on, so that Outcome sees the error
                                  // of the load itself.
                                  throw;
                              }
                          });
                      }),
              "Too many open files");
}

// A save that fails while writing (here the file size limit) leaves the old
// file whole and no temporary file behind.
TEST_F(ImageFile, AFailedSaveLeavesTheOldFileWhole)
{
    const std::string path = folder.Path("old.bin");
    const Bytes old = CountingBytes(128, 0x90);
    WriteBytes(path, old);
    FillImage(0x4444);
    EXPECT_EQ(InChild(false,
                      [&] {
                          // By default SIGXFSZ ends the process when a write passes the file size
                          // limit. Ignored, it lets the write fail with EFBIG, which is the error
                          // under test.
                          std::signal(SIGXFSZ, SIG_IGN);
                          // 64 bytes is half an image, so the save fails after part of the data
                          // may already have been written.
                          rlimit limit{64, 64};
                          ::setrlimit(RLIMIT_FSIZE, &limit);
                          return Outcome([&] { SaveImageFile(path); });
                      }),
              "I/O error " + std::to_string(EFBIG));
    EXPECT_EQ(ReadBytes(path), old);
    EXPECT_EQ(folder.Names(), std::vector<std::string>{"old.bin"});
}

// Cases whose outcome depends on permissions, which root ignores: each runs
// as the unprivileged user, who owns the scratch folder.
class Permissions : public ImageFile {
protected:
    // The body returns its finding as a string because the child has its own memory: what it loads
    // into WordImage is not seen by the parent. Checks on the image therefore belong inside the
    // body, checks on files can follow outside.
    std::string AsUser(const std::function<std::string()>& body) { return InChild(true, body); }
};

TEST_F(Permissions, AFileWithoutReadPermissionIsNotLoaded)
{
    const std::string path = folder.Path("secret.bin");
    EXPECT_EQ(AsUser([&] {
                  // Written by the child, so the unprivileged user owns the file and may change
                  // its mode; 0200 then leaves the owner write permission only.
                  WriteBytes(path, CountingBytes(128));
                  ::chmod(path.c_str(), 0200);
                  FillImage(0x5555);
                  const auto before = ImageWords();
                  const std::string outcome = Outcome([&] { LoadImageFile(path); });
                  // A changed image adds a suffix, so the single string compared outside covers
                  // both the error text and the untouched image.
                  return outcome + (ImageWords() == before ? "" : " (image changed)");
              }),
              "File access denied");
}

TEST_F(Permissions, AReadOnlyFileLoads)
{
    const std::string path = folder.Path("readonly.bin");
    EXPECT_EQ(AsUser([&] {
                  WriteBytes(path, CountingBytes(128, 0x10));
                  ::chmod(path.c_str(), 0444);
                  const std::string outcome = Outcome([&] { LoadImageFile(path); });
                  // The file begins 10 11, which read low byte first is 0x1110.
                  return outcome + (WordImage[0] == 0x1110 ? "" : " (not loaded)");
              }),
              "ok");
}

TEST_F(Permissions, SavingIntoAFolderThatCannotBeWrittenIsDenied)
{
    const std::string sub = folder.Path("locked");
    EXPECT_EQ(AsUser([&] {
                  ::mkdir(sub.c_str(), 0555);
                  return Outcome([&] { SaveImageFile(sub + "/new.bin"); });
              }),
              "File access denied");
    // Looked at from the parent, after the child has ended: the refused save must not have created
    // the file.
    EXPECT_NE(::access((sub + "/new.bin").c_str(), F_OK), 0);
}

TEST_F(Permissions, AReadOnlyTargetIsLeftAsItIs)
{
    const std::string path = folder.Path("protected.bin");
    const Bytes old = CountingBytes(200, 0x60);
    EXPECT_EQ(AsUser([&] {
                  WriteBytes(path, old);
                  ::chmod(path.c_str(), 0444);
                  FillImage(0x6666);
                  return Outcome([&] { SaveImageFile(path); });
              }),
              "File access denied");
    EXPECT_EQ(ReadBytes(path), old);
    EXPECT_EQ(StatOf(path).st_mode & 07777, 0444u);
    EXPECT_EQ(folder.Names(), std::vector<std::string>{"protected.bin"});
}

TEST_F(Permissions, AReadOnlyTargetBehindALinkIsLeftAsItIs)
{
    const std::string path = folder.Path("protected.bin");
    // The same rule must hold for the file a link leads to, not just for the path that was given.
    EXPECT_EQ(AsUser([&] {
                  WriteBytes(path, CountingBytes(128));
                  ::chmod(path.c_str(), 0444);
                  ::symlink("protected.bin", folder.Path("link.bin").c_str());
                  return Outcome([&] { SaveImageFile(folder.Path("link.bin")); });
              }),
              "File access denied");
    EXPECT_EQ(ReadBytes(path), CountingBytes(128));
}

TEST_F(Permissions, AWritableFileInAFolderThatIsNotIsWrittenInPlace)
{
    const std::string sub = folder.Path("fixed");
    const std::string path = sub + "/image.bin";
    // The order counts: the file has to be created while the folder is still writable. Once the
    // folder is 0555 no temporary file can be made in it, but the file can still be opened for
    // writing, so the save falls back to writing in place.
    EXPECT_EQ(AsUser([&] {
                  ::mkdir(sub.c_str(), 0755);
                  WriteBytes(path, CountingBytes(200));
                  ::chmod(sub.c_str(), 0555);
                  FillImage(0x7777);
                  return Outcome([&] { SaveImageFile(path); });
              }),
              "ok");
    const Bytes bytes = ReadBytes(path);
    // The old file had 200 bytes, so writing in place must also shorten it.
    ASSERT_EQ(bytes.size(), ImageFileSize);
    EXPECT_EQ(bytes[0], 0x77);
}

TEST_F(Permissions, TheUnprivilegedRunIsReallyUnprivileged)
{
    // The cases above would pass for the wrong reason if the child kept root's powers.
    const std::string path = folder.Path("probe.bin");
    EXPECT_EQ(AsUser([&] {
                  WriteBytes(path, CountingBytes(4));
                  ::chmod(path.c_str(), 0000);
                  // Root could open a file of mode 0000, so EACCES shows that the child really
                  // gave up root's rights.
                  return std::string(::open(path.c_str(), O_RDONLY) < 0 && errno == EACCES ? "denied"
                                                                                           : "opened");
              }),
              "denied");
}

}  // namespace
