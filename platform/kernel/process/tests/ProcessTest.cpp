// SPDX-License-Identifier: GPL-3.0-or-later
// Command-line splitting and quoting, CreateProcessW with real children, the program's own file,
// CFileFind, and the private folder of the drive-letter links.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "platform/FileFind.h"
#include "platform/Handles.h"
#include "platform/PrivateFolder.h"
#include "platform/Process.h"
#include "platform/SystemCalls.h"

namespace {

namespace fs = std::filesystem;

// Checks the process layer mostly against the real system: command lines are split and quoted,
// shell children are started and waited for, and files are searched for in a scratch folder.
// TempDir gives each test using it an empty folder and removes it afterwards. Failures that are
// hard to provoke are made by replacing entries of the system-call table, with a scoped object
// declared first in the test. Several tests compare the number of open handles before and after.
class TempDir : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The pid and the test name keep tests that run at the same time out of each other's
        // folder.
        dir = fs::temp_directory_path() / ("miravel-process-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // An earlier run that broke off may have left a folder under the same pid.
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    std::u16string Win(const fs::path& path) const { return platform::ToWindowsPath(path.string()); }
    fs::path dir;
};

// In the fourth case three backslashes stand before a quote: 3 / 2 gives one backslash, and the
// odd one makes the quote literal. In the sixth, the first two of the three closing quotes make
// one literal quote and the third ends the quoting. Empty quotes are one empty word, but an empty
// line has no words.
TEST(CommandLine, SplitsByTheWindowsRuntimeRules)
{
    struct Case {
        std::u16string line;
        std::vector<std::u16string> words;
    } cases[] = {
        {u"/regserver", {u"/regserver"}},
        {u"  a\tb  c ", {u"a", u"b", u"c"}},
        {u"\"C:\\Program Files\\x.exe\" -v", {u"C:\\Program Files\\x.exe", u"-v"}},
        {u"a\\\\b \\\\\\\"q", {u"a\\\\b", u"\\\"q"}},     // backslashes are literal unless a quote follows
        {u"\"a b\\\\\" c", {u"a b\\", u"c"}},             // 2n backslashes before a quote: n, and the quote counts
        {u"\"say \"\"hi\"\"\"", {u"say \"hi\""}},         // a doubled quote inside quotes
        {u"\"\"", {u""}},
        {u"", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(platform::SplitCommandLine(c.line), c.words) << platform::Utf16ToUtf8(c.line);
}

// Quoting must be the exact inverse of splitting. The delicate arguments are the empty one, which
// needs quotes to exist at all, and "dir with\", whose final backslash is doubled so that it does
// not swallow the closing quote.
TEST(CommandLine, QuotedArgumentsSplitBackUnchanged)
{
    const std::u16string arguments[] = {u"plain", u"two words", u"", u"quote\"inside", u"ends\\", u"dir with\\",
                                        u"\\\\server\\share", u"tab\there"};
    std::u16string line;
    // The space after the last argument adds no word, as the splitter skips trailing blanks.
    for (const auto& argument : arguments) line += platform::QuoteArgument(argument) + u" ";
    EXPECT_EQ(platform::SplitCommandLine(line), std::vector<std::u16string>(std::begin(arguments), std::end(arguments)));
    // The first element, "miravel", does not appear in the result: the executable path takes its
    // place.
    EXPECT_EQ(platform::ComposeCommandLine("/usr/bin/miravel", {"miravel", "E:", "a b"}),
              u"\"\\usr\\bin\\miravel\" E: \"a b\"");
}

TEST_F(TempDir, CreateProcessRunsTheFileWithTheCommandLineAsItsArgv)
{
    fs::path script = dir / "args.sh";
    // The script appends each of its arguments as a line to a file beside itself. The exit code 3
    // differs from both success and the 1 reported for a lost child.
    std::ofstream(script) << "for a in \"$@\"; do printf '%s\\n' \"$a\" >> \"$(dirname \"$0\")/out\"; done\nexit 3\n";
    // The file in the Windows form; the words of the command line reach the child exactly.
    std::u16string app = Win("/bin/sh");
    // The shell takes "sh" as its argv[0] and the script path as $0, so only the last two words
    // arrive in "$@".
    std::u16string argsLine = u"sh " + platform::QuoteArgument(platform::Utf8ToUtf16(script.string())) +
                              u" \"two words\" \"quote\\\"in\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    // Taken before the start, so that the comparison at the end shows both handles released.
    std::size_t handlesBefore = platform::OpenHandleCount();
    ASSERT_TRUE(CreateProcessW(app.c_str(), argsLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info));
    EXPECT_EQ(WaitForSingleObject(info.hThread, 10000), WAIT_OBJECT_0);
    // The first wait has already collected the child, so this one has to answer from the
    // remembered state.
    EXPECT_EQ(WaitForSingleObject(info.hProcess, 10000), WAIT_OBJECT_0);
    DWORD code = 0;
    ASSERT_TRUE(GetExitCodeProcess(info.hProcess, &code));
    EXPECT_EQ(code, 3u);
    EXPECT_EQ(info.dwProcessId, info.dwThreadId);
    EXPECT_TRUE(CloseHandle(info.hThread));
    EXPECT_TRUE(CloseHandle(info.hProcess));
    EXPECT_EQ(platform::OpenHandleCount(), handlesBefore);
    std::ifstream out(dir / "out");
    std::vector<std::string> lines;
    for (std::string l; std::getline(out, l);) lines.push_back(l);
    EXPECT_EQ(lines, (std::vector<std::string>{"two words", "quote\"in"}));
}

TEST_F(TempDir, ARunningChildIsStillActiveUntilItEnds)
{
    // The quotes keep the whole script one word, as sh -c expects.
    std::u16string line = u"sh -c \"sleep 0.3; exit 7\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    ASSERT_TRUE(CreateProcessW(u"\\bin\\sh", line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info));
    DWORD code = 0;
    ASSERT_TRUE(GetExitCodeProcess(info.hProcess, &code));
    // Relies on the child still sleeping: its 300 milliseconds leave ample room for this check and
    // the 20 millisecond wait below.
    EXPECT_EQ(code, STILL_ACTIVE);
    EXPECT_EQ(WaitForSingleObject(info.hProcess, 20), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForSingleObject(info.hProcess, INFINITE), WAIT_OBJECT_0);
    // The child is gone by now, so the code comes from what the wait stored.
    GetExitCodeProcess(info.hProcess, &code);
    EXPECT_EQ(code, 7u);
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
}

TEST_F(TempDir, FailuresToStartAreReportedAndLeaveNoHandle)
{
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    std::size_t handlesBefore = platform::OpenHandleCount();
    // An array rather than a literal, because the command line parameter is a pointer to writable
    // text.
    WCHAR line[] = u"/regserver";
    std::u16string missing = Win(dir / "PellorServer");
    EXPECT_FALSE(CreateProcessW(missing.c_str(), line, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    // A file made by ofstream has no execute permission, so starting it fails with EACCES, even
    // for root.
    std::ofstream(dir / "notexec") << "x";
    std::u16string notExecutable = Win(dir / "notexec");
    EXPECT_FALSE(CreateProcessW(notExecutable.c_str(), line, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    // The flag is refused before anything is spawned, although the program named here could run.
    EXPECT_FALSE(CreateProcessW(u"\\bin\\true", line, nullptr, nullptr, FALSE, 0x10 /* CREATE_NEW_CONSOLE */, nullptr,
                                nullptr, &startup, &info));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(platform::OpenHandleCount(), handlesBefore);
}

TEST(ModuleFileName, IsThisProgramWithBackslashesAndIsCutToTheBuffer)
{
    WCHAR buffer[MAX_PATH];
    DWORD length = GetModuleFileNameW(nullptr, buffer, MAX_PATH);
    ASSERT_GT(length, 0u);
    std::u16string path(buffer, length);
    // The kernel's own link to the running program serves as the independent answer.
    EXPECT_EQ(path, platform::ToWindowsPath(fs::read_symlink("/proc/self/exe").string()));
    EXPECT_EQ(path.find(u'/'), std::u16string::npos);

    WCHAR small[5];
    // Four characters and the terminator fill the buffer, and the returned length equals its size.
    EXPECT_EQ(GetModuleFileNameW(nullptr, small, 5), 5u);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(small[4], 0);
    EXPECT_EQ(std::u16string(small), path.substr(0, 4));
}

TEST_F(TempDir, FileFindMatchesTheLastComponentWithoutRegardToCase)
{
    std::ofstream(dir / "KERNEL.SYS") << "k";
    std::ofstream(dir / "kernel.bak") << "b";
    std::ofstream(dir / "COMMAND.COM") << "c";
    fs::create_directory(dir / "sub");

    auto list = [&](const std::u16string& pattern) {
        std::vector<std::string> found;
        CFileFind finder;
        BOOL more = finder.FindFile(pattern.c_str());
        while (more) {
            // The entry is read even when this returns FALSE, since FALSE means that the current
            // entry is the last; a loop that stopped first would lose it.
            more = finder.FindNextFile();
            std::string name = finder.GetFileName().ToUtf8();
            if (finder.IsDirectory()) name += "/";
            if (finder.IsDots()) name = "dots:" + name;
            found.push_back(name);
        }
        return found;
    };
    // Both spellings match, and the upper-case name comes first because the sort compares bytes: K
    // is 0x4B and k is 0x6B.
    EXPECT_EQ(list(Win(dir) + u"\\kernel.*"), (std::vector<std::string>{"KERNEL.SYS", "kernel.bak"}));
    EXPECT_EQ(list(Win(dir) + u"\\*.*"),
              (std::vector<std::string>{"dots:./", "dots:../", "COMMAND.COM", "KERNEL.SYS", "kernel.bak", "sub/"}));
    EXPECT_EQ(list(Win(dir) + u"\\?OMMAND.COM"), std::vector<std::string>{"COMMAND.COM"});
    EXPECT_TRUE(list(Win(dir) + u"\\nothing*").empty());
    // A missing folder and a pattern without matches look alike here; they differ only in the last
    // error.
    EXPECT_TRUE(list(Win(dir) + u"\\missing\\*").empty());

    CFileFind finder;
    ASSERT_TRUE(finder.FindFile((Win(dir) + u"\\KERNEL.SYS").c_str()));
    EXPECT_EQ(finder.GetFilePath(), CString());  // nothing to read before the first FindNextFile
    EXPECT_FALSE(finder.FindNextFile());       // the only entry is also the last
    EXPECT_EQ(finder.GetFilePath().str(), Win(dir / "KERNEL.SYS"));
}

TEST_F(TempDir, PrivateFolderIsCreatedOwnerOnlyAndForeignOnesAreRefused)
{
    std::string error;
    fs::path links = dir / "miravel" / "dosdevices";
    ASSERT_TRUE(platform::PreparePrivateFolder(links.string(), &error)) << error;
    // Exactly 0700 is required: a bit for group or others, or a missing owner bit, fails the test.
    EXPECT_EQ(fs::status(links).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_TRUE(platform::PreparePrivateFolder(links.string(), &error));  // again: nothing changes

    // A symlink planted where the folder should be.
    fs::create_directories(dir / "elsewhere");
    fs::create_directories(dir / "planted");
    // The parent gets the right mode, so that the link alone is left as the cause of the refusal.
    fs::permissions(dir / "planted", fs::perms::owner_all, fs::perm_options::replace);
    fs::create_directory_symlink(dir / "elsewhere", dir / "planted" / "dosdevices");
    EXPECT_FALSE(platform::PreparePrivateFolder((dir / "planted" / "dosdevices").string(), &error));
    EXPECT_NE(error.find("not a folder"), std::string::npos);

    // A folder of another user (only root can make one to test with).
    if (::geteuid() == 0) {
        fs::create_directories(dir / "foreign" / "dosdevices");
        // Only the parent changes hands while the inner folder stays root's, so the check has to
        // look at the parent as well.
        ASSERT_EQ(::chown((dir / "foreign").c_str(), 65534, 65534), 0);
        fs::permissions(dir / "foreign", fs::perms::owner_all, fs::perm_options::replace);
        EXPECT_FALSE(platform::PreparePrivateFolder((dir / "foreign" / "dosdevices").string(), &error));
        EXPECT_NE(error.find("another user"), std::string::npos);
    }
    // An absolute path is required.
    EXPECT_FALSE(platform::PreparePrivateFolder("relative/dosdevices", &error));
}

TEST_F(TempDir, PrivateFolderFailsWithTheReasonWhenTheSystemRefuses)
{
    platform::ScopedSystemCallTable systemCalls;
    const fs::path links = dir / "miravel" / "dosdevices";
    struct Case {
        const char* name;
        // A plain function pointer is enough because the lambdas capture nothing.
        void (*fail)(platform::SystemCalls&);
        const char* reason;
    };
    const Case cases[] = {
        {"a folder cannot be made",
         [](platform::SystemCalls& c) { c.mkdir = [](const char*, mode_t) { errno = ENOSPC; return -1; }; },
         "No space left on device"},
        {"the folder cannot be looked at",
         [](platform::SystemCalls& c) { c.lstat = [](const char*, struct stat*) { errno = EIO; return -1; }; },
         "Input/output error"},
        // Without root no folder of another user can be made; another user running us shows the same.
        {"the folder is another user's", [](platform::SystemCalls& c) { c.geteuid = [] { return uid_t{65534}; }; },
         "belongs to another user"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own scope, so that one replaced call does not carry over into the
        // next case.
        platform::ScopedSystemCallTable scope;
        c.fail(platform::Sys());
        std::string error;
        EXPECT_FALSE(platform::PreparePrivateFolder(links.string(), &error));
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    }
    std::string error;
    // The same path works once the replacements are gone, which shows that the failures came from
    // them and left nothing that blocks a later attempt.
    EXPECT_TRUE(platform::PreparePrivateFolder(links.string(), &error)) << error;
}

TEST(PasswordHome, IsTheRealUsersAndEmptyForAUserTheDatabaseDoesNotKnow)
{
    platform::ScopedSystemCallTable systemCalls;
    // The real user id is replaced, not the effective one, so the answer must follow getuid.
    platform::Sys().getuid = [] { return uid_t{0}; };
    EXPECT_EQ(platform::PasswordHomeFolder(), "/root");
    // An id assumed to have no entry in the user database; the answer is then an empty string.
    platform::Sys().getuid = [] { return uid_t{3999999}; };
    EXPECT_EQ(platform::PasswordHomeFolder(), "");
}

TEST_F(TempDir, FileFindInAFolderThatCannotBeReadFindsNothing)
{
    platform::ScopedSystemCallTable systemCalls;
    // A matching file does exist, so finding nothing can only come from the failed listing.
    std::ofstream(dir / "KERNEL.SYS") << "k";
    platform::Sys().listFolder = [](const char*, std::vector<std::string>*) {
        // FindFile chooses its Windows error from this value, so the replacement must set it
        // before returning false.
        errno = EACCES;
        return false;
    };
    CFileFind finder;
    EXPECT_FALSE(finder.FindFile((Win(dir) + u"\\KERNEL.SYS").c_str()));
    // As Windows answers for a folder this user may not list: not that the path is missing.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
}

}  // namespace
