// SPDX-License-Identifier: GPL-3.0-or-later
// Drive letters, path indexes, the table bytes, card access and the clients of the service, without a bus.
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>
#include <cstdlib>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "server/CardTableModel.h"
#include "server/DosDevicesPublisher.h"
#include "server/PellorService.h"
#include "server/ServerConfig.h"
#include "server/ServerRegistration.h"

namespace {

namespace fs = std::filesystem;
using pellor::CardSlot;
using pellor::CCardTableModel;

CardSlot Reader(const std::string& key, std::uint8_t lun, bool present, std::uint64_t sectors, const std::string& device)
{
    CardSlot slot;
    slot.key = key;
    slot.lun = lun;
    slot.cardType = pellor::kTypeSD;
    slot.present = present;
    slot.sectors = sectors;
    slot.devicePath = device;
    return slot;
}

struct Record {
    int lun, present, type;
    std::uint32_t capacity, pathIndex;
    int flags;
};
Record RecordOf(const pellor::CardTable& table, char letter)
{
    // Read as the client reads it: the table's bytes taken in place as its records.
    CardRecord r;
    std::memcpy(&r, table.data() + (letter - 'A') * sizeof(CardRecord), sizeof r);
    return {r.bLun, r.bPresent, r.bCardType, r.dwCapacity, r.dwPathIndex, r.bFlags};
}

class TempFolder : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder = fs::temp_directory_path() / ("miravel-model-" + std::to_string(::getpid()));
        fs::remove_all(folder);
        fs::create_directories(folder);
    }
    void TearDown() override { fs::remove_all(folder); }
    // A 1 MiB image in the folder, inserted into the service as the virtual SD card F:.
    std::string InsertCardF(pellor::CPellorService& service, const std::string& name)
    {
        const std::string image = Image(name, 1 << 20);
        bool inserted = false;
        service.InsertCard("F:", "sd", image, &inserted);
        EXPECT_TRUE(inserted) << image;
        return image;
    }
    std::string Image(const std::string& name, std::uintmax_t bytes)
    {
        fs::path path = folder / name;
        std::ofstream(path).close();
        fs::resize_file(path, bytes);
        return path.string();
    }
    fs::path folder;
};

TEST(CardTableModel, ReaderSlotsTakeLettersFromDInKeyOrderAndKeepThem)
{
    CCardTableModel model;
    model.Update({Reader("usb:a#0", 0, true, 1000, "/dev/sdb"), Reader("usb:a#1", 1, false, 0, "/dev/sdc")});
    auto table = model.Table();
    EXPECT_EQ(RecordOf(table, 'D').present, 1);
    EXPECT_EQ(RecordOf(table, 'D').capacity, 1000u);
    EXPECT_EQ(RecordOf(table, 'E').lun, 1);
    EXPECT_EQ(RecordOf(table, 'E').present, 0);
    EXPECT_EQ(table[5 * 12 + 1], 0);

    // The reader is unplugged, another one comes, then the first returns: each keeps its letter.
    model.Update({});
    model.Update({Reader("usb:b#0", 0, true, 50, "/dev/sdd")});
    EXPECT_EQ(RecordOf(model.Table(), 'F').capacity, 50u);
    model.Update({Reader("usb:a#0", 0, true, 1000, "/dev/sdb"), Reader("usb:a#1", 1, false, 0, "/dev/sdc"),
                  Reader("usb:b#0", 0, true, 50, "/dev/sdd")});
    table = model.Table();
    EXPECT_EQ(RecordOf(table, 'D').capacity, 1000u);
    EXPECT_EQ(RecordOf(table, 'F').capacity, 50u);
    EXPECT_EQ(model.PresentCards(), (std::map<char, std::string>{{'D', "/dev/sdb"}, {'F', "/dev/sdd"}}));
}

TEST(CardTableModel, EachNewCardGetsANewPathIndexAndAGoneOneNamesNothing)
{
    CCardTableModel model;
    model.Update({Reader("usb:a#0", 0, true, 1000, "/dev/sdb")});
    std::uint32_t first = RecordOf(model.Table(), 'D').pathIndex;
    EXPECT_NE(first, 0u);
    EXPECT_EQ(model.DevicePath(first), "/dev/sdb");
    model.Update({Reader("usb:a#0", 0, true, 1000, "/dev/sdb")});
    EXPECT_EQ(RecordOf(model.Table(), 'D').pathIndex, first);  // same card, same index

    model.Update({Reader("usb:a#0", 0, false, 0, "/dev/sdb")});
    EXPECT_EQ(model.DevicePath(first), "");
    model.Update({Reader("usb:a#0", 0, true, 2000, "/dev/sdb")});
    std::uint32_t second = RecordOf(model.Table(), 'D').pathIndex;
    EXPECT_NE(second, first);
    EXPECT_EQ(model.DevicePath(first), "");
    EXPECT_EQ(model.DevicePath(second), "/dev/sdb");
}

TEST(CardTableModel, LargeCardsShowTheLargest32BitCount)
{
    CCardTableModel model;
    model.Update({Reader("usb:a#0", 0, true, 0x1'0000'0000ull, "/dev/sdb")});
    EXPECT_EQ(RecordOf(model.Table(), 'D').capacity, 0xFFFFFFFFu);
}

TEST(CardTableModel, ALockedCardIsFlaggedInItsRecord)
{
    CCardTableModel model;
    CardSlot locked = Reader("usb:a#0", 0, true, 131072, "/dev/sdb");
    locked.writeProtected = true;
    model.Update({locked, Reader("usb:a#1", 1, true, 131072, "/dev/sdc")});
    EXPECT_EQ(RecordOf(model.Table(), 'D').flags, CARD_FLAG_WRITE_PROTECTED);
    EXPECT_EQ(RecordOf(model.Table(), 'E').flags, 0);
    // More sectors than the record holds: the largest count, and the flag that says it was cut.
    CardSlot huge = Reader("usb:a#1", 1, true, 3ull << 31, "/dev/sdc");
    model.Update({locked, huge});
    EXPECT_EQ(RecordOf(model.Table(), 'E').capacity, 0xFFFFFFFFu);
    EXPECT_EQ(RecordOf(model.Table(), 'E').flags, CARD_FLAG_CAPACITY_CLIPPED);
    huge.sectors = 0xFFFFFFFFu;  // exactly the largest count is no cut
    model.Update({locked, huge});
    EXPECT_EQ(RecordOf(model.Table(), 'E').flags, 0);
}

TEST_F(TempFolder, VirtualCardsFollowTheirImageFiles)
{
    CCardTableModel model;
    std::string image = (folder / "card.img").string();
    EXPECT_EQ(model.AddVirtualCard('e', pellor::kTypeMMC, image), "");
    model.Update({});
    EXPECT_EQ(RecordOf(model.Table(), 'E').present, 0);  // no file yet
    Image("card.img", 64 << 20);
    model.Update({});
    Record record = RecordOf(model.Table(), 'E');
    EXPECT_EQ(record.present, 1);
    EXPECT_EQ(record.type, pellor::kTypeMMC);
    EXPECT_EQ(record.capacity, 131072u);
    EXPECT_EQ(model.DevicePath(record.pathIndex), image);
    EXPECT_EQ(record.flags, 0);
    // An image nobody may write is a locked card, and unlocked again when it may be written.
    fs::permissions(image, fs::perms::owner_read | fs::perms::group_read);
    model.Update({});
    EXPECT_EQ(RecordOf(model.Table(), 'E').flags, CARD_FLAG_WRITE_PROTECTED);
    fs::permissions(image, fs::perms::owner_write, fs::perm_options::add);
    model.Update({});
    EXPECT_EQ(RecordOf(model.Table(), 'E').flags, 0);
    fs::remove(image);
    model.Update({});
    EXPECT_EQ(RecordOf(model.Table(), 'E').present, 0);

    // Refusals: a letter taken, a relative path, a path the client's buffer cannot hold.
    EXPECT_NE(model.AddVirtualCard('E', pellor::kTypeSD, (folder / "other.img").string()), "");
    EXPECT_NE(model.AddVirtualCard('G', pellor::kTypeSD, "relative.img"), "");
    EXPECT_NE(model.AddVirtualCard('G', pellor::kTypeSD, "/" + std::string(255, 'x')), "");
    EXPECT_EQ(model.RemoveVirtualCard('E'), "");
    EXPECT_NE(model.RemoveVirtualCard('E'), "");
}

TEST_F(TempFolder, ClientsAccessAndTheFrozenCard)
{
    CCardTableModel model;
    pellor::CPellorService service(nullptr, &model, nullptr);
    std::string image = InsertCardF(service, "sd.img");

    EXPECT_EQ(service.RescanPeriod().count(), 0);  // nobody polls: nothing to do
    EXPECT_EQ(service.StartPolling(":1.7", 42, 1024), S_OK);
    std::uint8_t status = 0xFF;
    service.QueryReady(":1.7", 42, &status);
    EXPECT_NE(status, 0xFF);

    // An array of another size than the table is answered unchanged.
    std::vector<std::uint8_t> wrongSize(12, 0xEE);
    EXPECT_EQ(service.GetCardTable(":1.7", 42, &wrongSize), E_INVALIDARG);
    EXPECT_EQ(wrongSize, std::vector<std::uint8_t>(12, 0xEE));
    std::vector<std::uint8_t> table(312, 0xFF);
    EXPECT_EQ(service.GetCardTable(":1.7", 42, &table), S_OK);
    std::uint32_t index = table[5 * 12 + 8];
    std::vector<std::uint8_t> path(512, 0xFF);
    EXPECT_EQ(service.GetDevicePath(":1.7", 42, index, &path), S_OK);
    std::string text;
    for (std::size_t i = 0; path[i] || path[i + 1]; i += 2) text += static_cast<char>(path[i]);
    EXPECT_EQ(text, image);
    // An unknown index clears the buffer rather than leave an earlier card's path in it.
    EXPECT_EQ(service.GetDevicePath(":1.7", 42, 999, &path), E_INVALIDARG);
    EXPECT_EQ(std::count(path.begin(), path.end(), 0), 512);

    // While the client formats F:, the card stays as it was, even when its image goes away.
    service.GetDevicePath(":1.7", 42, index, &path);
    EXPECT_EQ(service.BeginCardAccess(":1.7", 42), S_OK);
    // A second client's access to the held card is refused and holds nothing; the holder may begin
    // again (the dialog and the job of one client both ask).
    EXPECT_EQ(service.GetDevicePath(":1.9", 44, index, &path), S_OK);
    EXPECT_EQ(service.BeginCardAccess(":1.9", 44), HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION));
    EXPECT_EQ(service.EndCardAccess(":1.9", 44), S_FALSE);
    EXPECT_EQ(service.BeginCardAccess(":1.7", 42), S_OK);
    fs::remove(image);
    service.Rescan();
    service.GetCardTable(":1.7", 42, &table);
    EXPECT_EQ(table[5 * 12 + 1], 1);
    bool removed = false;
    service.RemoveCard("F", &removed);
    EXPECT_FALSE(removed);
    // The client leaves the bus mid-job: the card is let go and seen as it is.
    service.ClientGone(":1.7");
    service.Rescan();
    std::string other = Image("g.img", 1 << 20);
    bool inserted = false;
    service.InsertCard("G", "SD", other, &inserted);
    ASSERT_TRUE(inserted);
    service.GetCardTable(":1.9", 44, &table);
    EXPECT_EQ(service.GetDevicePath(":1.9", 44, table[6 * 12 + 8], &path), S_OK);
    EXPECT_EQ(service.BeginCardAccess(":1.9", 44), S_OK);  // G: was never held
    EXPECT_EQ(service.EndCardAccess(":1.9", 44), S_OK);
    service.GetCardTable(":1.8", 43, &table);
    EXPECT_EQ(table[5 * 12 + 1], 0);
    EXPECT_EQ(service.RescanPeriod().count(), 0);
    EXPECT_EQ(service.EndPolling(":1.7", 42), E_UNEXPECTED);
}

// The slots are checked on a timer only for a client that watches the list (asks for it again); a
// card access that ends is answered without a look at the slots, which the next table or the
// caller's RescanIfStale takes.
TEST_F(TempFolder, OnlyWatchingClientsMakeTheServicePollAndEndedAccessIsLookedAtLater)
{
    CCardTableModel model;
    pellor::CPellorService service(nullptr, &model, nullptr);
    std::string image = InsertCardF(service, "sd.img");
    std::vector<std::uint8_t> path(512, 0);

    std::vector<std::uint8_t> table(312, 0);
    EXPECT_EQ(service.StartPolling(":1.5", 40, 1024), S_OK);  // a format from the command line
    EXPECT_EQ(service.GetCardTable(":1.5", 40, &table), S_OK);
    EXPECT_EQ(service.RescanPeriod().count(), 0);
    EXPECT_EQ(service.StartPolling(":1.7", 42, 1024), S_OK);  // the window, refreshing its list
    EXPECT_EQ(service.GetCardTable(":1.7", 42, &table), S_OK);
    EXPECT_EQ(service.RescanPeriod().count(), 0);
    EXPECT_EQ(service.GetCardTable(":1.7", 42, &table), S_OK);
    EXPECT_EQ(service.RescanPeriod().count(), 250);
    EXPECT_EQ(service.EndPolling(":1.7", 42), S_OK);
    EXPECT_EQ(service.RescanPeriod().count(), 0);

    ASSERT_EQ(service.GetDevicePath(":1.5", 40, table[5 * 12 + 8], &path), S_OK);
    ASSERT_EQ(service.BeginCardAccess(":1.5", 40), S_OK);
    fs::remove(image);  // the card goes while it is held
    EXPECT_EQ(service.EndCardAccess(":1.5", 40), S_OK);
    EXPECT_EQ(RecordOf(model.Table(), 'F').present, 1);  // not looked at yet
    service.RescanIfStale();
    EXPECT_EQ(RecordOf(model.Table(), 'F').present, 0);

    // A table asked for after an ended access is looked up afresh, without waiting for the caller.
    bool removed = false;
    service.RemoveCard("F", &removed);
    image = InsertCardF(service, "sd2.img");
    service.GetCardTable(":1.5", 40, &table);
    ASSERT_EQ(service.GetDevicePath(":1.5", 40, table[5 * 12 + 8], &path), S_OK);
    ASSERT_EQ(service.BeginCardAccess(":1.5", 40), S_OK);
    fs::remove(image);
    EXPECT_EQ(service.EndCardAccess(":1.5", 40), S_OK);
    service.GetCardTable(":1.5", 40, &table);
    EXPECT_EQ(table[5 * 12 + 1], 0);
}

TEST(ServerConfig, CardSpecificationsAndTheirErrors)
{
    pellor::VirtualCardEntry card;
    std::string error;
    ASSERT_TRUE(pellor::ParseCardEntry("e:MSPRO:/cards/a:b.img", &card, &error));
    EXPECT_EQ(card.letter, 'E');
    EXPECT_EQ(card.type, pellor::kTypeMSPRO);
    EXPECT_EQ(card.path, "/cards/a:b.img");
    for (const char* bad : {"E:SD", "1:SD:/x.img", "E:Floppy:/x.img", "E:SD:"}) {
        error.clear();
        EXPECT_FALSE(pellor::ParseCardEntry(bad, &card, &error)) << bad;
        EXPECT_FALSE(error.empty()) << bad;
    }
    EXPECT_FALSE(pellor::ParseCardEntry("E:SD:card.img", &card, &error, true));
}

TEST_F(TempFolder, ConfigurationFileLinesAndTheOnesThatAreSkipped)
{
    fs::path file = folder / "PellorServer.conf";
    std::ofstream(file) << "# virtual cards\n\ncard E:SD:/cards/e.img\n  card F:xd:/cards/f.img  \ncard G:SD:rel.img\n"
                           "sysfs none\nspeed 9\n";
    pellor::ServerConfig config;
    std::vector<std::string> errors;
    pellor::LoadConfigFile(file.string(), &config, &errors);
    ASSERT_EQ(config.cards.size(), 2u);
    EXPECT_EQ(config.cards[1].letter, 'F');
    EXPECT_EQ(config.cards[1].type, pellor::kTypeXD);
    EXPECT_FALSE(config.readers);
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_NE(errors[0].find(":5:"), std::string::npos);
    EXPECT_NE(errors[1].find(":7:"), std::string::npos);
}

TEST_F(TempFolder, LinksFollowThePresentCardsAndGoAtTheEnd)
{
    fs::path dosdevices = folder / "run" / "miravel" / "dosdevices";
    pellor::CDosDevicesPublisher publisher(dosdevices.string());
    fs::create_directories(dosdevices);
    fs::create_symlink("/dev/stale", dosdevices / "q:");  // left by an earlier run
    std::string error;
    ASSERT_TRUE(publisher.Publish({{'E', "/cards/e.img"}, {'F', "/dev/sdb"}}, &error)) << error;
    EXPECT_EQ(fs::read_symlink(dosdevices / "e:"), "/cards/e.img");
    EXPECT_EQ(fs::read_symlink(dosdevices / "f:"), "/dev/sdb");
    EXPECT_FALSE(fs::exists(fs::symlink_status(dosdevices / "q:")));

    ASSERT_TRUE(publisher.Publish({{'F', "/dev/sdc"}}, &error));
    EXPECT_FALSE(fs::exists(fs::symlink_status(dosdevices / "e:")));
    EXPECT_EQ(fs::read_symlink(dosdevices / "f:"), "/dev/sdc");

    // A link removed, or bent to another target, while the card stays is published again by the
    // next round, though the cards did not change.
    fs::remove(dosdevices / "f:");
    ASSERT_TRUE(publisher.Publish({{'F', "/dev/sdc"}}, &error)) << error;
    EXPECT_EQ(fs::read_symlink(dosdevices / "f:"), "/dev/sdc");
    fs::remove(dosdevices / "f:");
    fs::create_symlink("/dev/sda", dosdevices / "f:");
    ASSERT_TRUE(publisher.Publish({{'F', "/dev/sdc"}}, &error)) << error;
    EXPECT_EQ(fs::read_symlink(dosdevices / "f:"), "/dev/sdc");
    publisher.Withdraw();
    EXPECT_TRUE(fs::is_empty(dosdevices));
}

TEST_F(TempFolder, TheFolderIsMadePrivateAndOneOthersCanWriteIsNotUsed)
{
    fs::path fresh = folder / "fresh" / "miravel" / "dosdevices";
    pellor::CDosDevicesPublisher ours(fresh.string());
    std::string problem;
    ASSERT_TRUE(ours.Publish({}, &problem)) << problem;
    EXPECT_EQ(fs::status(fresh).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(fs::status(fresh.parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);

    fs::path shared = folder / "shared";
    fs::create_directories(shared / "dosdevices");
    fs::permissions(shared, fs::perms::all);
    pellor::CDosDevicesPublisher publisher((shared / "dosdevices").string());
    std::string error;
    EXPECT_FALSE(publisher.Publish({{'E', "/cards/e.img"}}, &error));
    EXPECT_NE(error.find("other users"), std::string::npos);
    EXPECT_TRUE(fs::is_empty(shared / "dosdevices"));
}

TEST(ServerRegistration, ActivationFileNamesTheBusNameAndTheQuotedExecutable)
{
    EXPECT_EQ(pellor::ActivationFileText("org.x.C1", "/opt/bin/PellorServer"),
              "[D-BUS Service]\nName=org.x.C1\nExec=/opt/bin/PellorServer\n");
    EXPECT_EQ(pellor::ActivationFileText("org.x.C1", "/home/it's me/PellorServer"),
              "[D-BUS Service]\nName=org.x.C1\nExec='/home/it'\\''s me/PellorServer'\n");
}

// The bus looks for activation files under XDG_DATA_HOME, else under the password database's home:
// a $HOME that differs from it (sudo -E, containers, CI) must not decide where the file goes.
TEST(ServerRegistration, ActivationFileGoesWhereTheBusLooks)
{
    struct Saved {
        const char* name;
        std::string value;
        bool set;
    } saved[] = {{"XDG_DATA_HOME", "", false}, {"HOME", "", false}};
    for (auto& s : saved) {
        if (const char* v = std::getenv(s.name)) s = {s.name, v, true};
    }
    const struct passwd* entry = ::getpwuid(::getuid());
    ASSERT_NE(entry, nullptr);
    const std::string name = "org.x.C1";

    ::setenv("XDG_DATA_HOME", "/srv/data", 1);
    ::setenv("HOME", "/nowhere/else", 1);
    EXPECT_EQ(pellor::ActivationFilePath(name), "/srv/data/dbus-1/services/org.x.C1.service");
    ::unsetenv("XDG_DATA_HOME");
    EXPECT_EQ(pellor::ActivationFilePath(name),
              std::string(entry->pw_dir) + "/.local/share/dbus-1/services/org.x.C1.service");

    for (auto& s : saved) {
        if (s.set) ::setenv(s.name, s.value.c_str(), 1); else ::unsetenv(s.name);
    }
}

}  // namespace
