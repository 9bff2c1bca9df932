// SPDX-License-Identifier: GPL-3.0-or-later
// The worker's wait for the window's answer to WM_JOB_BEGIN, and the checks before the warning.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "TestDialog.h"
#include "job/CardSession.h"
#include "platform/Messages.h"
#include "platform/Process.h"
#include "res/Resources.h"
#include "res/resource.h"

namespace {

// A window that takes its time over WM_JOB_BEGIN, as the dialog does while a box of its own is open.
class SlowWindow : public IMessageTarget {
public:
    LRESULT HandleMessage(UINT message, WPARAM, LPARAM lParam) override
    {
        if (message != WM_JOB_BEGIN) return 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(120));
        m_bAsked = true;  // BeginCardAccess, in the dialog
        AnswerJobBegin(lParam);
        return 0;
    }
    std::atomic<bool> m_bAsked{false};
};

TEST(CardSession, TheWorkerGoesOnOnlyOnceTheWindowHasAnswered)
{
    SlowWindow target;
    HWND window = platform::RegisterWindow(&target);
    std::atomic<int> answered{-1};
    std::atomic<bool> askedFirst{false};
    std::thread worker([&] {
        const bool ok = BeginJobAndAwaitAccess(window);
        askedFirst = target.m_bAsked.load();
        answered = ok ? 1 : 0;
    });
    auto& queue = platform::MessageQueue::ForCurrentThread();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (answered == -1 && std::chrono::steady_clock::now() < deadline) {
        queue.WaitForMessage(std::chrono::milliseconds(20));
        queue.DispatchPending();
    }
    worker.join();
    EXPECT_EQ(answered, 1);
    EXPECT_TRUE(askedFirst) << "the worker went on before the window had asked the service";

    // A window that is gone never answers: the worker gives up instead of waiting for ever.
    platform::UnregisterWindow(window);
    EXPECT_FALSE(BeginJobAndAwaitAccess(window));
}

TEST(CardSession, TheChecksBeforeTheWarningInTheirOrder)
{
    res::InstallResources();
    const std::filesystem::path root = MakeJobFolder("miravel-plan");
    ASSERT_FALSE(root.empty());
    const CString freeDos(platform::ToWindowsPath((root / "FreeDOS").string()));
    const CString missing(platform::ToWindowsPath((root / "none").string()));
    CardRecord card{};
    card.bPresent = 1;
    card.bCardType = 2;
    card.dwCapacity = 262144;  // 128 MiB
    CardRecord locked = card;
    locked.bFlags = CARD_FLAG_WRITE_PROTECTED;
    CardRecord tiny = card;
    tiny.dwCapacity = 64;
    CardRecord lockedTiny = tiny;
    lockedTiny.bFlags = CARD_FLAG_WRITE_PROTECTED;
    const struct {
        const char* what;
        const CardRecord& record;
        const char16_t* label;
        CString folder;
        UINT reason;
    } cases[] = {
        {"a card that may be written", card, u"DATA", CString(), 0},
        {"a start disk", card, u"", freeDos, 0},
        {"a label the card cannot hold comes first", locked, u"A\tB", missing, IDS_REASON_LABEL_CHARACTER},
        {"then a locked card", lockedTiny, u"", missing, IDS_REASON_LOCKED},
        {"then a size no format fits", tiny, u"", missing, IDS_REASON_CARD_TOO_SMALL},
        {"then the system files", card, u"", missing, IDS_REASON_FREEDOS_FILE_MISSING},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        int asked = 0;
        CardPlan plan;
        plan.strLabel = c.label;
        plan.strFreeDosDir = c.folder;
        plan.askDevicePath = [&] {
            ++asked;
            return CString(u"/dev/null");
        };
        EXPECT_EQ(CheckBeforeWarning(c.record, plan).m_nId, c.reason);
        // The device path (the service, in the window) is asked for only past the lock.
        EXPECT_EQ(asked, CardIsWriteProtected(c.record) || c.reason == IDS_REASON_LABEL_CHARACTER ? 0 : 1);
    }
    std::filesystem::remove_all(root);
}

}  // namespace
