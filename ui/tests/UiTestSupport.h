// SPDX-License-Identifier: GPL-3.0-or-later
// What the dialog tests share: a scripted card service on the COM transport, a dialog whose thread
// body the test writes, and a fixture that opens it on the headless backend.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/TestSupport.h"
#include "platform/Afx.h"
#include "platform/CardContents.h"
#include "platform/ComTransport.h"
#include "platform/UiDriver.h"
#include "service/CardRecord.h"
#include "ui/FormatDlg.h"

namespace uitest {

// The card-reader service as the client meets it over the bus, answering from a table the test
// writes. onCall runs on every call, before the answer, so a test can look at the dialog mid start-up.
class ScriptedCardService final : public platform::IComTransport {
public:
    ScriptedCardService();

    void Insert(int drive, BYTE type, DWORD capacity, BYTE lun = 0);
    void Remove(int drive);
    void SetRecord(int drive, BYTE type, DWORD capacity);
    void SetFlags(int drive, BYTE flags);
    // The device path GetDevicePath answers for a drive's card.
    static std::u16string PathOf(int drive);

    int Calls(const std::string& method) const;
    std::vector<std::string> CallLog() const;
    std::function<void(const std::string& method)> onCall;
    // What BeginCardAccess answers (another client holding the card answers a failure).
    HRESULT beginCardAccessAnswer = S_OK;

    HRESULT Connect(const std::string& busName, std::shared_ptr<platform::IComChannel>* channel) override;

    HRESULT Answer(const char* interfaceName, const char* method, const std::vector<platform::BusValue>& in,
                   std::vector<platform::BusValue>* out);

private:
    mutable std::mutex m_lock;
    std::array<std::uint8_t, CARD_TABLE_BYTES> m_table;
    std::vector<std::string> m_calls;
};

// The main dialog with its internals in reach and a thread body of the test's choosing.
class TestFormatDlg : public CFormatDlg {
public:
    using CFormatDlg::AddDevice;
    using CFormatDlg::m_bFreeDos;
    using CFormatDlg::m_btnFreeDos;
    using CFormatDlg::m_btnStart;
    using CFormatDlg::m_btnEraseFirst;
    using CFormatDlg::m_btnOverwriteFirst;
    using CFormatDlg::m_passOutcome;
    using CFormatDlg::m_comboDevice;
    using CFormatDlg::m_comboFileSystem;
    using CFormatDlg::m_jobLayout;
    using CFormatDlg::m_ctlProgress;
    using CFormatDlg::m_editLabel;
    using CFormatDlg::m_hIcon;
    using CFormatDlg::m_hStopEvent;
    using CFormatDlg::m_nJobDrive;
    using CFormatDlg::m_nPreselectedDrive;
    using CFormatDlg::m_pThread;
    using CFormatDlg::m_strDevicePath;
    using CFormatDlg::m_strFreeDosDir;
    using CFormatDlg::OnCancel;
    using CFormatDlg::OnOK;

    std::function<void(TestFormatDlg&)> body;
    // The dialog's own thread body, for a test body that runs it.
    void DialogRun() { CFormatDlg::Run(); }
    void Run() override
    {
        if (body) body(*this);
    }

    // The drive of the selected item, -1 when nothing is selected.
    int SelectedDrive() const;
    std::vector<std::u16string> ItemTexts() const;
    std::u16string Title() const;
};

// One string-table entry in the current UI language.
std::u16string Text(UINT id);

class DialogTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Opens the dialog without a modal loop; the test pumps and advances the clock itself.
    void Open();
    // One refresh period of the headless clock, so that timer 17 fires once.
    void Tick();
    // Waits (in real time) for the worker to end and the messages it posted to be handled.
    void FinishJob();

    // UI language for the test: "en" or "zh"; the environment is put back after the test.
    void UseLanguage(const char* language);

    testsupport::ScopedLanguage m_language;
    // What a card holds, as a test describes it, goes back to the system's own reads after the test.
    platform::ScopedTable<platform::CardContentsCalls> m_cardContents;
    // The user's own service registrations (a stale one would add a box of its own) are out of sight:
    // the data folders point at a folder that does not exist.
    testsupport::ScopedEnvironment m_registrations;
    ScriptedCardService m_service;
    TestFormatDlg m_dlg;
};

}  // namespace uitest
