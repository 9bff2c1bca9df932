// SPDX-License-Identifier: GPL-3.0-or-later
// Causes that older texts misnamed, each with its own reason, in both UI languages.
#include <gtest/gtest.h>

#include <set>

#include "job/FailureReason.h"
#include "tests/support/TestSupport.h"
#include "res/Resources.h"

namespace {

// Follows a failure from its cause to the sentence the user reads: ReasonForSystemError,
// ReasonForOpenError and ReasonForEngine each make a CFailureReason, and FailureReasonText turns
// that into text. The first test compares whole sentences, the second checks that the formatter's
// causes stay distinguishable. Both install the resources before asking for a text and switch
// language with ScopedLanguage, rendering the same causes in English and Chinese.
TEST(FailureReason, EachCauseIsNamedAsItIs)
{
    res::InstallResources();
    const auto refusal = [](platform::RefusalKind kind, const std::string& subject) {
        // The detail, such as "/dev/sda: refused", appears in none of the expected texts, so a
        // reason that passed it on to the user would fail the comparison.
        return platform::Refusal{kind, subject, subject + ": refused"};
    };
    // The error code alone does not settle the text: ERROR_WRITE_PROTECT gives the read-only file
    // system with one refusal and the locked card with a default Refusal.
    const struct {
        const char* cause;
        // Built once, before either language below is set, so it must not carry wording of one
        // language.
        CFailureReason reason;
        const char16_t* english;
        const char16_t* chinese;
    } cases[] = {
        {"full file system", ReasonForSystemError(ERROR_DISK_FULL),
         u"No space is left on the file system that holds the card's image file.",
         u"存放记忆卡映像文件的文件系统已没有剩余空间。"},
        {"read-only file system",
         ReasonForOpenError(ERROR_WRITE_PROTECT, u"/mnt/card.img",
                            refusal(platform::RefusalKind::ReadOnlyFileSystem, "/mnt/card.img")),
         u"/mnt/card.img is on a read-only file system and cannot be written. Nothing was written to it.",
         u"/mnt/card.img 位于只读文件系统上，无法写入。未写入任何内容。"},
        {"drive-letter folder of another user",
         ReasonForOpenError(ERROR_ACCESS_DENIED, u"/dev/sdb",
                            refusal(platform::RefusalKind::ForeignFolder, "/run/user/1000/miravel")),
         u"The folder /run/user/1000/miravel, which holds the card-reader service's drive letters, belongs to "
         u"another user or may be changed by other users, so its drive letters are not used. Nothing was written "
         u"to the card.",
         u"存放读卡器服务盘符的文件夹 /run/user/1000/miravel 属于其他用户或可被其他用户修改，因此不使用其中的盘符。"
         u"记忆卡未被写入任何内容。"},
        {"not a card",
         ReasonForOpenError(ERROR_ACCESS_DENIED, u"/dev/sda", refusal(platform::RefusalKind::NotACard, "/dev/sda")),
         u"/dev/sda is not a memory card: only cards in card readers and image files are formatted. Nothing was "
         u"written to it.",
         u"/dev/sda 不是记忆卡：只能格式化读卡器中的记忆卡和映像文件。未写入任何内容。"},
        // What held before stays: a locked card is still a locked card.
        {"locked card", ReasonForOpenError(ERROR_WRITE_PROTECT, u"/dev/sdb", platform::Refusal{}),
         u"The card is write-protected. Slide its lock switch to the unlocked position and try again.",
         u"记忆卡处于写保护状态。请将卡上的写保护开关拨到解锁位置后重试。"},
    };
    for (const auto& c : cases) {
        {
            // The inner block ends this object's life before the Chinese one is created, so the
            // two never overlap.
            testsupport::ScopedLanguage language("en_US.UTF-8");
            EXPECT_EQ(FailureReasonText(c.reason).str(), c.english) << c.cause;
        }
        testsupport::ScopedLanguage language("zh_CN.UTF-8");
        EXPECT_EQ(FailureReasonText(c.reason).str(), c.chinese) << c.cause;
    }
}

// The formatter's own causes reach the user as texts of their own in both languages; "nothing went
// wrong" is no reason.
TEST(FailureReason, EachCauseOfTheFormatterHasAText)
{
    res::InstallResources();
    EXPECT_FALSE(ReasonForEngine(EngineFailure::None).IsSet());
    // Listed by hand: a new EngineFailure value goes untested until it is added here.
    const EngineFailure causes[] = {
        EngineFailure::ReadFailed,   EngineFailure::WriteFailed,  EngineFailure::NoDeviceSize,
        EngineFailure::OutOfMemory,  EngineFailure::CardTooSmall, EngineFailure::CardTooLarge,
        EngineFailure::FileTooLarge, EngineFailure::RootDirectoryFull, EngineFailure::HostFileFailed,
        EngineFailure::NoVolume,     EngineFailure::BadRequest,
    };
    for (const char* language : {"en_US.UTF-8", "zh_CN.UTF-8"}) {
        testsupport::ScopedLanguage scoped(language);
        // Fresh for each language, so texts are compared only within one language.
        std::set<std::u16string> texts;
        for (const EngineFailure why : causes) {
            const std::u16string text = FailureReasonText(ReasonForEngine(why)).str();
            EXPECT_FALSE(text.empty()) << language << ": cause " << static_cast<int>(why);
            // insert gives false for a text already in the set, so the message names the later of
            // the two causes.
            EXPECT_TRUE(texts.insert(text).second) << language << ": cause " << static_cast<int>(why) << " shares a text";
        }
    }
    // Distinct texts could still be swapped between causes; one exact sentence ties a cause to its
    // meaning.
    testsupport::ScopedLanguage chinese("zh_CN.UTF-8");
    EXPECT_EQ(FailureReasonText(ReasonForEngine(EngineFailure::OutOfMemory)).str(), u"电脑没有足够的内存完成格式化。");
}

}  // namespace
