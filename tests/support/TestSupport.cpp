// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/TestSupport.h"

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>

namespace fs = std::filesystem;

namespace testsupport {

namespace {
// Does two jobs: being set marks the child process, and its value can carry the session folder to
// it.
constexpr const char* kPrivateBusVariable = "MIRAVEL_TEST_PRIVATE_BUS";
}

int Shell(const std::string& command, std::string* output)
{
    output->clear();
#ifdef _WIN32
    // The Windows test programs run under Wine: the command goes to its command interpreter as it is.
    FILE* pipe = ::_popen((command + " 2>&1").c_str(), "r");
#else
    // The braces make 2>&1 cover a whole list: with "a; b" it would otherwise apply to b alone.
    // The newline ends the command even when its last line is a shell comment, which would swallow
    // a closing brace on the same line.
    FILE* pipe = ::popen(("{ " + command + "\n} 2>&1").c_str(), "r");
#endif
    if (pipe == nullptr) return -1;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output->append(buffer, n);
#ifdef _WIN32
    return ::_pclose(pipe);
#else
    const int status = ::pclose(pipe);
    // pclose returns a wait status, not an exit code, so it has to be unpacked; a shell ended by a
    // signal has no exit code and gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
}

std::string ShellText(const std::string& command)
{
    std::string output;
    const int status = Shell(command, &output);
    return (status == 0 ? "" : "exit " + std::to_string(status) + ": ") + output;
}

std::string Quoted(const std::string& text)
{
    std::string quoted = "'";
    // A single quote cannot be escaped inside single quotes, so it closes the string, adds an
    // escaped quote and reopens it: it's becomes 'it'\''s'.
    for (char ch : text) quoted += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
    return quoted + "'";
}

std::string ProgramPath()
{
    std::error_code ignored;
    return fs::read_symlink("/proc/self/exe", ignored).string();
}

std::string MissingTool(std::initializer_list<const char*> tools)
{
    const char* path = std::getenv("PATH");
    std::vector<std::string> folders;
    std::stringstream list(path ? path : "/usr/bin:/bin");
    // An empty PATH entry means the current folder: "/usr/bin::/bin" gives "/usr/bin", "." and
    // "/bin".
    for (std::string folder; std::getline(list, folder, ':');) folders.push_back(folder.empty() ? "." : folder);
    for (const char* tool : tools) {
        auto runnable = [](const std::string& file) {
#ifdef _WIN32
            std::error_code ignored;
            return fs::is_regular_file(file, ignored);
#else
            return ::access(file.c_str(), X_OK) == 0;
#endif
        };
        // A name containing a slash is first tried as a path of its own, before the PATH folders.
        bool found = std::strchr(tool, '/') != nullptr && runnable(tool);
        for (const std::string& folder : folders) {
            if (found) break;
            found = runnable(folder + "/" + tool);
        }
        if (!found) return tool;
    }
    return {};
}

bool InCi()
{
    const char* ci = std::getenv("CI");
    return ci && std::strcmp(ci, "true") == 0;
}

ScopedDosDevices::ScopedDosDevices(const fs::path& root) : m_folder(root / "run" / "miravel" / "dosdevices")
{
    fs::create_directories(m_folder);
    // Permissions are set outright because create_directories leaves folders that already exist as
    // they are and gives new ones a mode that depends on the umask.
    for (const fs::path& folder : {root / "run", root / "run" / "miravel", m_folder})
        fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace);
    m_environment.Set("XDG_RUNTIME_DIR", (root / "run").string().c_str());
}

void ScopedDosDevices::Publish(char letter, const fs::path& target) const
{
    const fs::path link = m_folder / (std::string(1, letter) + ":");
    // create_symlink fails on an existing name, so the old link goes first; remove takes away the
    // link, not its target, and accepts that there is none.
    fs::remove(link);
    fs::create_symlink(target, link);
}

bool RerunOnPrivateBus(const std::vector<std::pair<std::string, std::string>>& environment)
{
    // Stops the recursion: the child runs the same test and reaches this call again.
    if (PrivateBusValue()) return false;
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string name = std::string(test->test_suite_name()) + "." + test->name();
    std::string command = "env " + std::string(kPrivateBusVariable) + "=1";
    // These follow the "=1" above, and env lets the last assignment win, so a caller can replace
    // that value. Only the values are quoted; the names must be plain identifiers.
    for (const auto& [variable, value] : environment) command += " " + variable + "=" + Quoted(value);
    command += " dbus-run-session -- " + Quoted(ProgramPath()) + " " + Quoted("--gtest_filter=" + name);
    std::string output;
    const int status = Shell(command, &output);
    std::cout << output << std::flush;
    EXPECT_EQ(status, 0) << "the run of " << name << " on a private bus failed; its output is above";
    // A test the child skipped is skipped here too, with the child's reason above; GoogleTest also
    // passes a filter that selects nothing, which tested nothing.
    if (status == 0 && output.find("[  SKIPPED ] " + name + " (") != std::string::npos) {
        // GTEST_SKIP returns from the function it stands in without a value, which a bool function
        // does not allow; the lambda takes that return.
        [] { GTEST_SKIP() << "skipped on the private bus; the reason is above"; }();
        return true;
    }
    // Exit status 0 is not enough, since a filter matching no test gives it too. The " (" after
    // the name keeps a test from matching a longer name that begins with it.
    EXPECT_NE(output.find("[       OK ] " + name + " ("), std::string::npos)
        << name << " did not run to its end on the private bus; its output is above";
    return true;
}

const char* PrivateBusValue() { return std::getenv(kPrivateBusVariable); }

fs::path RerunInServiceSession(const std::function<std::string(const fs::path& home)>& prepare)
{
    if (const char* inside = PrivateBusValue()) return inside;
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    // The process id keeps test programs running at the same time apart; a folder left under the
    // same name is cleared next.
    const fs::path home = fs::temp_directory_path() / ("miravel-session-" + std::string(test->name()) + "-" +
                                                        std::to_string(::getpid()));
    fs::remove_all(home);
    fs::create_directories(home / "config" / "miravel");
    fs::create_directories(home / "data");
    fs::create_directories(home / "run");
    fs::permissions(home / "run", fs::perms::owner_all);
    const std::string config = prepare(home);
    // The temporary stream closes at the end of this statement, so the configuration is on disk
    // before the child starts.
    std::ofstream(home / "config" / "miravel" / "PellorServer.conf") << config;
    // Passing the folder as the marker's value is how the child's own call, at the top of this
    // function, learns its path. The result can be ignored: outside the child it is true.
    RerunOnPrivateBus({{kPrivateBusVariable, home.string()},
                       {"XDG_DATA_HOME", (home / "data").string()},
                       {"XDG_CONFIG_HOME", (home / "config").string()},
                       {"XDG_RUNTIME_DIR", (home / "run").string()}});
    fs::remove_all(home);
    return {};
}

}  // namespace testsupport
