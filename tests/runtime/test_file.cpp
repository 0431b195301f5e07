// Files and directories in a temporary folder of the test's own.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <thread>

#include "runtime/mox.h"
#include "tests/common/TestDirs.h"
#include "tests/common/TestPipe.h"
#include "tests/common/Wait.h"
#include "tests/runtime/RuntimePlatform.h"

namespace {

// Runs the MOX file and directory calls against a real temporary folder and checks what ends up on
// disk. Tests that need known content seed it through WriteFile, act through the calls under test,
// then read the result back through a separate handle with ReadFile. ReadFile turns a failed open
// into a marker text, so content and absence are checked by the same string comparison. Refused
// calls are tested beside accepted ones, often on the same path, so the order of steps within a
// test matters. The last test needs no folder and checks the program's own path.
class MoxFileTest : public ::testing::Test {
protected:
    std::string Path(const char* name) const { return m_dir.File(name); }

    // A failing ASSERT leaves only this helper, not the test that called it; the test then goes on
    // with whatever is on disk. These macros also need a void function, which is why nothing is
    // returned here.
    void WriteFile(const std::string& path, const std::string& text) {
        MOX_HANDLE h = MOX_OpenFile(path.c_str(), MOX_FILE_WRITE | MOX_FILE_CREATE | MOX_FILE_TRUNC, 0);
        ASSERT_NE(h, MOX_INVALID_FILE);
        uint32_t written = 0;
        ASSERT_EQ(MOX_WriteFile(h, text.data(), static_cast<uint32_t>(text.size()), &written), MOX_OK);
        ASSERT_EQ(written, text.size());
        ASSERT_EQ(MOX_CloseFile(h), MOX_OK);
    }

    // Gives the whole content, or "<missing>" when the open fails for whatever reason. It returns
    // a string, so it can't use ASSERT macros and reports failure through that text instead.
    std::string ReadFile(const std::string& path) {
        MOX_HANDLE h = MOX_OpenFile(path.c_str(), MOX_FILE_READ, MOX_MODE_READONLY);
        if (h == MOX_INVALID_FILE) return "<missing>";
        std::string out;
        char buf[256];
        uint32_t got = 0;
        // The end of the file is an MOX_OK read with zero bytes, so both conditions are needed:
        // without the count check the loop would never stop at the end.
        while (MOX_ReadFile(h, buf, sizeof(buf), &got) == MOX_OK && got > 0)
            out.append(buf, got);
        MOX_CloseFile(h);
        return out;
    }

    gftest::CTempDir m_dir{"mox-file"};
};

TEST_F(MoxFileTest, OpenFlagsDecideWhatHappensToExistingContent) {
    // Each expected text is the whole file after "XY" is written into a file that held "abcdef".
    struct Case {
        uint32_t flags;
        const char* expected;
    } cases[] = {
        {MOX_FILE_WRITE | MOX_FILE_CREATE | MOX_FILE_TRUNC, "XY"},         // emptied
        {MOX_FILE_WRITE | MOX_FILE_CREATE, "XYcdef"},                      // kept, written at 0
        {MOX_FILE_WRITE | MOX_FILE_CREATE | MOX_FILE_APPEND, "abcdefXY"},  // continued at the end
        {MOX_FILE_WRITE | MOX_FILE_TRUNC, "XY"},                           // truncate existing
        {MOX_FILE_WRITE, "XYcdef"},
    };
    for (const Case& c : cases) {
        const std::string p = Path("f.bin");
        // Seeding truncates, so the previous round's result, such as "abcdefXY", can't leak into
        // the next one.
        WriteFile(p, "abcdef");
        MOX_HANDLE h = MOX_OpenFile(p.c_str(), c.flags, 0);
        ASSERT_NE(h, MOX_INVALID_FILE) << c.flags;
        // The written count is optional: null is accepted here.
        ASSERT_EQ(MOX_WriteFile(h, "XY", 2, nullptr), MOX_OK);
        ASSERT_EQ(MOX_CloseFile(h), MOX_OK);
        EXPECT_EQ(ReadFile(p), c.expected) << "flags " << c.flags;
    }
}

TEST_F(MoxFileTest, ExclusiveAndMissingFilesAreRefused) {
    const std::string p = Path("x.bin");
    // Exclusive without create fails before the disk is touched.
    EXPECT_EQ(MOX_OpenFile(p.c_str(), MOX_FILE_WRITE | MOX_FILE_EXCL, 0), MOX_INVALID_FILE);
    // The refused open must not have left an empty file behind. The exclusive create further down
    // relies on that too.
    EXPECT_EQ(ReadFile(p), "<missing>");
    EXPECT_EQ(MOX_OpenFile(p.c_str(), MOX_FILE_WRITE, 0), MOX_INVALID_FILE);
    EXPECT_EQ(MOX_OpenFile(p.c_str(), MOX_FILE_WRITE | MOX_FILE_TRUNC, 0), MOX_INVALID_FILE);

    // Exclusive creation works once, while the name is free. The same call after the close fails
    // because the file now exists.
    MOX_HANDLE h = MOX_OpenFile(p.c_str(), MOX_FILE_WRITE | MOX_FILE_CREATE | MOX_FILE_EXCL, 0);
    ASSERT_NE(h, MOX_INVALID_FILE);
    EXPECT_EQ(MOX_CloseFile(h), MOX_OK);
    EXPECT_EQ(MOX_OpenFile(p.c_str(), MOX_FILE_WRITE | MOX_FILE_CREATE | MOX_FILE_EXCL, 0), MOX_INVALID_FILE);

    EXPECT_EQ(MOX_OpenFile(nullptr, MOX_FILE_READ, 0), MOX_INVALID_FILE);
    EXPECT_EQ(MOX_CloseFile(MOX_INVALID_FILE), MOX_ERROR);
    // 55 is a marker that shows whether the count is written. A failed read or write must set it
    // to 0, so a caller that looks only at the count doesn't use stale bytes.
    uint32_t n = 55;
    char buf[4];
    EXPECT_EQ(MOX_ReadFile(MOX_INVALID_FILE, buf, sizeof(buf), &n), MOX_ERROR);
    EXPECT_EQ(n, 0u);
    n = 55;
    EXPECT_EQ(MOX_WriteFile(MOX_INVALID_FILE, buf, sizeof(buf), &n), MOX_ERROR);
    EXPECT_EQ(n, 0u);
    // An invalid handle answers "not at the end" rather than an error, so a loop must not rely on
    // this call alone to stop.
    EXPECT_EQ(MOX_IsEndOfFile(MOX_INVALID_FILE), 0);
}

TEST_F(MoxFileTest, ReadAtTheEndGivesZeroAndSeekReachesBeyondFourGiB) {
    const std::string p = Path("big.bin");
    MOX_HANDLE h = MOX_OpenFile(p.c_str(), MOX_FILE_READ | MOX_FILE_WRITE | MOX_FILE_CREATE | MOX_FILE_TRUNC, 0);
    ASSERT_NE(h, MOX_INVALID_FILE);
    // 5 GiB is 5368709120. An offset cut to 32 bits would come out as 1073741824, and the position
    // check would catch it.
    const int64_t far = 5LL * 1024 * 1024 * 1024;
    int64_t pos = 0;
    // Seeking past the end of the empty file is allowed. The one-byte write after it sets the size
    // to 5368709121, which the seek to the end reports.
    ASSERT_EQ(MOX_FileSeek(h, far, MOX_SEEK_SET, &pos), MOX_OK);
    EXPECT_EQ(pos, far);
    ASSERT_EQ(MOX_WriteFile(h, "z", 1, nullptr), MOX_OK);
    ASSERT_EQ(MOX_FileSeek(h, 0, MOX_SEEK_END, &pos), MOX_OK);
    EXPECT_EQ(pos, far + 1);

    char c = 0;
    // Starts at 99 so that the zero checked below must come from the call. Reading at the end is a
    // success with no bytes, not an error.
    uint32_t got = 99;
    EXPECT_EQ(MOX_ReadFile(h, &c, 1, &got), MOX_OK);
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(MOX_IsEndOfFile(h), 1);
    ASSERT_EQ(MOX_FileSeek(h, -1, MOX_SEEK_CUR, &pos), MOX_OK);
    EXPECT_EQ(MOX_ReadFile(h, &c, 1, &got), MOX_OK);
    EXPECT_EQ(got, 1u);
    EXPECT_EQ(c, 'z');
    // The position is at the end again, yet the answer is 0: the flag is raised by a read that
    // finds nothing, not by reading the last byte.
    EXPECT_EQ(MOX_IsEndOfFile(h), 0);

    MOX_FILESTAT_T st;
    ASSERT_EQ(MOX_FileStat(h, &st), MOX_OK);
    EXPECT_EQ(st.kind, MOX_KIND_DISK);
    EXPECT_EQ(st.size, static_cast<uint64_t>(far + 1));
    EXPECT_EQ(st.mode, MOX_MODE_WRITABLE);
    EXPECT_EQ(st.owner, nullptr);
    EXPECT_GE(st.links, 1u);
    // A value in seconds or milliseconds would be far below this bound, so the check also pins the
    // unit.
    EXPECT_GT(st.writeTimeUs, 1600000000LL * 1000000);  // microseconds since 1970
    EXPECT_EQ(MOX_FileFlush(h), MOX_OK);
    EXPECT_EQ(MOX_FileStat(h, nullptr), MOX_ERROR);
    EXPECT_EQ(MOX_CloseFile(h), MOX_OK);
}

TEST_F(MoxFileTest, ReadOnlyCreationAndDeleteOnClose) {
    const std::string ro = Path("ro.bin");
    MOX_HANDLE h = MOX_OpenFile(ro.c_str(), MOX_FILE_WRITE | MOX_FILE_CREATE, MOX_MODE_READONLY);
    ASSERT_NE(h, MOX_INVALID_FILE);
    MOX_FILESTAT_T st;
    ASSERT_EQ(MOX_FileStat(h, &st), MOX_OK);
    // Masked, so other bits in the mode don't matter.
    EXPECT_EQ(st.mode & MOX_MODE_READONLY, MOX_MODE_READONLY);
    EXPECT_EQ(MOX_CloseFile(h), MOX_OK);

    const std::string tmp = Path("temp.bin");
    h = MOX_OpenFile(tmp.c_str(), MOX_FILE_READ | MOX_FILE_WRITE | MOX_FILE_CREATE | MOX_FILE_TRUNC,
                     MOX_MODE_DELETE_ON_CLOSE);
    ASSERT_NE(h, MOX_INVALID_FILE);
    ASSERT_EQ(MOX_WriteFile(h, "abc", 3, nullptr), MOX_OK);
    // This opens a second handle while the first is still open, so the delete-on-close file has to
    // stay readable by others until then.
    EXPECT_EQ(ReadFile(tmp), "abc");  // still there while open
    EXPECT_EQ(MOX_CloseFile(h), MOX_OK);
    EXPECT_EQ(ReadFile(tmp), "<missing>");
}

TEST_F(MoxFileTest, APipeIsNeverOpenedToBeReadButADeviceIs) {
    testenv::CUnwrittenPipe pipe;
    ASSERT_TRUE(pipe.Make(m_dir.Path(), "pipe.bin"));
    // Asking for creation as well must not change the answer for a pipe that already exists.
    for (uint32_t flags :
         {static_cast<uint32_t>(MOX_FILE_READ), static_cast<uint32_t>(MOX_FILE_READ | MOX_FILE_CREATE)}) {
        SCOPED_TRACE(flags);
        std::atomic<bool> bReturned{false};
        MOX_HANDLE h = MOX_INVALID_FILE;
        // The open runs on its own thread because opening a pipe to read can wait for a writer. A
        // wait then shows up as a failed check instead of a hung test.
        std::thread opener([&] {
            h = MOX_OpenFile(pipe.Path().c_str(), flags, MOX_MODE_READONLY);
            bReturned = true;
        });
        const bool bInTime = gftest::WaitUntil([&] { return bReturned.load(); });
        // Must come before the join, which would otherwise wait forever for an opener stuck in the
        // open.
        if (!bInTime) pipe.ReleaseWaitingReader();  // so that the test ends
        opener.join();
        EXPECT_TRUE(bInTime) << "the open waited for the pipe's other end";
        // Reading h without a lock is fine here: the join has ended the thread that wrote it.
        EXPECT_EQ(h, MOX_INVALID_FILE);
        if (h != MOX_INVALID_FILE) MOX_CloseFile(h);
    }

    // A device opened to be read reads as the usual, waiting handle.
    MOX_HANDLE h = MOX_OpenFile(rtplatform::kNullDevice, MOX_FILE_READ, 0);
    ASSERT_NE(h, MOX_INVALID_FILE);
    MOX_FILESTAT_T st;
    EXPECT_EQ(MOX_FileStat(h, &st), MOX_OK);
    EXPECT_EQ(st.kind, MOX_KIND_CHAR);
    char c = 0;
    uint32_t got = 99;
    EXPECT_EQ(MOX_ReadFile(h, &c, 1, &got), MOX_OK);
    // The null device has nothing to give, so the read succeeds with zero bytes, as at the end of
    // a file.
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(MOX_CloseFile(h), MOX_OK);
}

// A folder is never opened as a file, on either system; a handle the
// platform opens on one stats as a disk file, the kind the Windows kernel
// gives it.
TEST_F(MoxFileTest, AFolderIsNeverOpenedAsAFile) {
    const std::string sub = Path("sub");
    ASSERT_EQ(MOX_MakeDir(sub.c_str()), MOX_OK);
    // Reading alone is the telling case: POSIX open accepts a folder for reading, so the refusal
    // can't be left to the system there.
    for (uint32_t flags : {static_cast<uint32_t>(MOX_FILE_READ), static_cast<uint32_t>(MOX_FILE_WRITE),
                           static_cast<uint32_t>(MOX_FILE_READ | MOX_FILE_WRITE)}) {
        SCOPED_TRACE(flags);
        MOX_HANDLE hFile = MOX_OpenFile(sub.c_str(), flags, 0);
        EXPECT_EQ(hFile, MOX_INVALID_FILE);
        if (hFile != MOX_INVALID_FILE) MOX_CloseFile(hFile);
    }
    MOX_HANDLE h = rtplatform::OpenFolder(sub);
    ASSERT_NE(h, MOX_INVALID_FILE);
    MOX_FILESTAT_T st;
    EXPECT_EQ(MOX_FileStat(h, &st), MOX_OK);
    EXPECT_EQ(st.kind, MOX_KIND_DISK);
    EXPECT_EQ(st.mode & MOX_MODE_WRITABLE, MOX_MODE_WRITABLE);
    EXPECT_GT(st.writeTimeUs, 1600000000LL * 1000000);
    EXPECT_EQ(MOX_CloseFile(h), MOX_OK);
}

TEST_F(MoxFileTest, CopyMoveAndDelete) {
    const std::string a = Path("a.txt");
    const std::string b = Path("b.txt");
    const std::string c = Path("c.txt");
    WriteFile(a, "alpha");
    WriteFile(b, "beta");
    // The last argument set to 1 refuses an existing target and leaves it as it was; 0 replaces
    // its content.
    EXPECT_EQ(MOX_CopyFile(a.c_str(), b.c_str(), 1), MOX_ERROR);
    EXPECT_EQ(ReadFile(b), "beta");
    EXPECT_EQ(MOX_CopyFile(a.c_str(), b.c_str(), 0), MOX_OK);
    EXPECT_EQ(ReadFile(b), "alpha");
    EXPECT_EQ(MOX_CopyFile(a.c_str(), a.c_str(), 0), MOX_ERROR);  // onto itself: refused, kept
    EXPECT_EQ(ReadFile(a), "alpha");

    // After the copy both files hold "alpha". Resetting the target makes a wrongly replaced file
    // visible.
    WriteFile(b, "beta");
    EXPECT_EQ(MOX_MoveFile(a.c_str(), b.c_str()), MOX_ERROR);  // existing target kept
    EXPECT_EQ(ReadFile(a), "alpha");
    EXPECT_EQ(ReadFile(b), "beta");
    EXPECT_EQ(MOX_MoveFile(a.c_str(), c.c_str()), MOX_OK);
    EXPECT_EQ(ReadFile(a), "<missing>");
    EXPECT_EQ(ReadFile(c), "alpha");
    EXPECT_EQ(MOX_MoveFile(nullptr, c.c_str()), MOX_ERROR);

    EXPECT_EQ(MOX_DeleteFile(c.c_str()), MOX_OK);
    EXPECT_EQ(MOX_DeleteFile(c.c_str()), MOX_ERROR);
    EXPECT_EQ(MOX_DeleteFile(nullptr), MOX_ERROR);
}

TEST_F(MoxFileTest, DirectoriesListTheSameEntriesWithOrWithoutTrailingSlash) {
    const std::string sub = Path("sub");
    ASSERT_EQ(MOX_MakeDir(sub.c_str()), MOX_OK);
    EXPECT_EQ(MOX_MakeDir(sub.c_str()), MOX_ERROR);
    EXPECT_EQ(MOX_MakeDir(Path("no/such/parent").c_str()), MOX_ERROR);  // one level only
    WriteFile(sub + "/one.txt", "12345");
    ASSERT_EQ(MOX_MakeDir((sub + "/inner").c_str()), MOX_OK);

    for (const std::string& p : {sub, sub + "/"}) {
        MOX_DIR_T* d = MOX_OpenDir(p.c_str());
        ASSERT_NE(d, nullptr) << p;
        std::set<std::string> names;
        MOX_DIRENT_T e;
        // MOX_ERROR also marks the end of the listing, and further calls keep returning it.
        while (MOX_ReadDir(d, &e) == MOX_OK) {
            names.insert(e.name);
            if (std::strcmp(e.name, "one.txt") == 0) {
                EXPECT_EQ(e.stat.kind, MOX_KIND_ENTRY_FILE);
                EXPECT_EQ(e.stat.size, 5u);
            } else {
                EXPECT_EQ(e.stat.kind, MOX_KIND_ENTRY_DIR) << e.name;
            }
        }
        EXPECT_EQ(MOX_ReadDir(d, &e), MOX_ERROR);
        EXPECT_EQ(MOX_ReadDir(d, nullptr), MOX_ERROR);
        EXPECT_EQ(MOX_CloseDir(d), MOX_OK);
        // Comparing as a set leaves the order of entries open. The "." and ".." entries are part
        // of the listing, and callers that walk folders have to skip them.
        EXPECT_EQ(names, (std::set<std::string>{".", "..", "one.txt", "inner"})) << p;
    }
    EXPECT_EQ(MOX_OpenDir(Path("missing").c_str()), nullptr);
    EXPECT_EQ(MOX_OpenDir(""), nullptr);
    EXPECT_EQ(MOX_OpenDir(nullptr), nullptr);
    EXPECT_EQ(MOX_CloseDir(nullptr), MOX_ERROR);
    // Removal takes empty folders only: "sub" still holds a file and a folder, while "inner" is
    // empty and goes.
    EXPECT_EQ(MOX_RemoveDir(sub.c_str()), MOX_ERROR);  // not empty
    EXPECT_EQ(MOX_RemoveDir((sub + "/inner").c_str()), MOX_OK);
}

TEST(MoxExePath, NamesThisProgramAndRefusesAShortBuffer) {
    char buf[4096];
    ASSERT_EQ(MOX_GetExePath(buf, sizeof(buf)), MOX_OK);
    const std::string path = buf;
    MOX_HANDLE self = MOX_OpenFile(buf, MOX_FILE_READ, 0);  // a full path to this very program
    EXPECT_NE(self, MOX_INVALID_FILE);
    if (self != MOX_INVALID_FILE) MOX_CloseFile(self);
    EXPECT_NE(path.find("test_runtime"), std::string::npos);
    char shortBuf[4096];
    std::memset(shortBuf, 'q', sizeof(shortBuf));
    // The size counts the ending zero: a path of n characters is refused with n bytes and accepted
    // with n + 1.
    EXPECT_EQ(MOX_GetExePath(shortBuf, static_cast<uint32_t>(path.size())), MOX_ERROR);  // no room for the zero
    EXPECT_EQ(MOX_GetExePath(shortBuf, static_cast<uint32_t>(path.size() + 1)), MOX_OK);
    // The first argument is the high half: 1 shifted up by 32 bits, plus 2.
    EXPECT_EQ(MOX_MakeUint64(1, 2), 0x100000002ull);
}

}  // namespace
