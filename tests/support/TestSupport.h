// SPDX-License-Identifier: GPL-3.0-or-later
// Helpers shared by the test programs: running shell commands, the tools they check with, the UI
// language, a private D-Bus session and a private folder of drive-letter links.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

// Runs command under /bin/sh; its output and error output go to *output (a redirection inside
// command still wins). The result is its exit status, -1 when it could not be run or did not exit
// normally.
int Shell(const std::string& command, std::string* output);

// The command's output (and error output), preceded by "exit N: " when it failed.
std::string ShellText(const std::string& command);

// text quoted for the shell.
std::string Quoted(const std::string& text);

// The path of the running test program.
std::string ProgramPath();

// The first of tools that is not on PATH, or an empty string.
std::string MissingTool(std::initializer_list<const char*> tools);

// Whether the tests run in CI (CI=true), where a missing tool is a failure rather than a skip.
bool InCi();

// Sets environment variables for one scope and puts back what was there before (set or not).
class ScopedEnvironment {
public:
    ScopedEnvironment() = default;
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;
    ~ScopedEnvironment();

    // value null unsets the variable.
    void Set(const char* name, const char* value);

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};

// The UI language for one scope: LANG set to lang (null: unset), the variables that would override it
// (LANGUAGE, LC_ALL, LC_MESSAGES) unset; all four are put back afterwards.
class ScopedLanguage {
public:
    ScopedLanguage() = default;  // changes nothing until Use
    explicit ScopedLanguage(const char* lang);
    // Switches to another language within the same scope.
    void Use(const char* lang);

private:
    ScopedEnvironment m_environment;
};

// A private runtime folder for one test: XDG_RUNTIME_DIR points at ROOT/run, where the owner-only
// folder miravel/dosdevices of the drive-letter links exists; XDG_RUNTIME_DIR is put back afterwards.
class ScopedDosDevices {
public:
    explicit ScopedDosDevices(const std::filesystem::path& root);

    const std::filesystem::path& Folder() const { return m_folder; }
    // Links the drive letter to target, replacing a link it had.
    void Publish(char letter, const std::filesystem::path& target) const;

private:
    ScopedEnvironment m_environment;
    std::filesystem::path m_folder;
};

// The running test again, in a child on a D-Bus session of its own (dbus-run-session), with the
// variables of environment set there. Returns false inside that child, which then runs the test's body;
// outside it returns true once the child is done, and the test fails unless the child ran it to its
// end and passed (a test the child skipped is skipped here too).
bool RerunOnPrivateBus(const std::vector<std::pair<std::string, std::string>>& environment = {});

// Inside the child of RerunOnPrivateBus: the value given there to the variable MIRAVEL_TEST_PRIVATE_BUS
// ("1" unless the caller set another), or null outside.
const char* PrivateBusValue();

// RerunOnPrivateBus for a test of the card service, in a session of its own: outside, a fresh folder
// with data/, run/ (owner only) and config/miravel/PellorServer.conf holding what prepare returns
// (prepare may put files in the folder first); the test runs again with XDG_DATA_HOME,
// XDG_CONFIG_HOME and XDG_RUNTIME_DIR there, and the folder is removed afterwards. Returns the
// folder inside the child, an empty path outside (where the test is then done).
std::filesystem::path RerunInServiceSession(const std::function<std::string(const std::filesystem::path& home)>& prepare);

}  // namespace testsupport

// Skips the test when one of the tools is missing, naming it; in CI (CI=true) that is a failure.
#define MIRAVEL_REQUIRE_TOOLS(...)                                                                           \
    do {                                                                                                     \
        const std::string miravel_missing_tool = ::testsupport::MissingTool({__VA_ARGS__});                 \
        if (!miravel_missing_tool.empty()) {                                                                 \
            if (::testsupport::InCi())                                                                       \
                FAIL() << miravel_missing_tool << " is missing (scripts/setup.sh installs it)";              \
            else                                                                                             \
                GTEST_SKIP() << miravel_missing_tool << " is missing (scripts/setup.sh installs it)";        \
        }                                                                                                    \
    } while (false)
