// SPDX-License-Identifier: GPL-3.0-or-later
// CSysfsCardScanner: the card-reader slots of this machine as sysfs describes them.
//
// What counts as a card slot:
// - a SCSI disk (sdX) that is removable and sits behind USB: a slot of a USB card reader, one LUN
//   per slot; a size of 0 means the slot is empty;
// - an mmc host (class mmc_host): the slot of a built-in reader; its card is mmcblkN, of type "SD",
//   or "MMC" when the kernel calls the disk removable (a soldered eMMC is not, and is never listed;
//   a host whose card is such an eMMC or an SDIO device is not a card slot at all);
// - a memory-stick disk (mspblkN: MS PRO, msblkN: MS).
// Everything else is never a slot: fixed disks, loop, dm, md, zram, nvme, ram, optical drives.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "server/CardSlot.h"
#include "server/CardSlotScanner.h"

namespace pellor {

class CSysfsCardScanner final : public CCardSlotScanner {
public:
    // Opening a reader slot's device makes the kernel ask the reader whether a card is in (most
    // readers raise no event when a card comes or goes). The default opens and closes the node
    // read-only; tests put a function that does nothing.
    using Probe = void (*)(const std::string& devicePath);

    // The sysfs tree read is platform::Roots().sys, its devices listed by the device database
    // unless another source is set.
    CSysfsCardScanner();
    void SetProbe(Probe probe) { m_probe = probe; }

    // The slots, sorted by key. Slots whose devices are in skipProbe are not probed (a job is
    // writing to them).
    std::vector<CardSlot> Scan(const std::vector<std::string>& skipProbe = {}) const override;

    // The card type a USB reader's LUN reports through its model name ("USB SD Reader",
    // "CF Card", "SM/xD-Picture", "MS/MS-Pro"); Multi when it names none.
    static std::uint8_t TypeFromModel(const std::string& model);

    // One device of a subsystem as an enumeration lists it, before any rule of the scan is applied.
    struct DeviceEntry {
        std::filesystem::path syspath;
        std::string devtype;  // "disk" or "partition" for block devices
        bool initialized;     // udev has finished with it (its rules have run, its links exist)
    };
    struct DeviceListing {
        bool udevRuns = false;  // whether initialization means anything (no udev: nobody to wait for)
        std::vector<DeviceEntry> entries;
    };
    // The swappable part of the scan: every device of a subsystem ("block", "mmc_host") under a
    // sysfs root. The system's device database (sd-device) lists /sys, and is the default; a tree's
    // own folders list any other root (a fixture given to PellorServer); tests may feed their own.
    using DeviceSource = DeviceListing (*)(const std::string& sysRoot, const char* subsystem);
    static DeviceListing DatabaseDevices(const std::string& sysRoot, const char* subsystem);
    static DeviceListing FolderDevices(const std::string& sysRoot, const char* subsystem);
    void SetDeviceSource(DeviceSource source) { m_source = source; }

    // The sysfs folders of the devices of a subsystem the scan looks at: block disks without their
    // partitions, and, where udev runs, only devices it has finished with. The same rule whatever
    // the source.
    static std::vector<std::filesystem::path> Devices(const DeviceListing& listing, const char* subsystem);
    std::vector<std::filesystem::path> Devices(const char* subsystem) const;

    // A device was added or removed (an event of the device database or the kernel): the next scan
    // asks the database for the devices again instead of taking the ones it knows.
    void DevicesChanged() override { m_bDevicesKnown = false; }
    // Device events reach this process: the list is then asked for again only after one says a
    // device came or went, or after kRefreshPeriodWithEvents as a guard against an event lost.
    void DeviceEventsSeen() override { m_bEventsSeen = true; }

private:
    // The devices of the last enumeration. Asking the database costs several times what re-reading
    // a few attributes does, and the scan runs four times a second while a client polls; the list
    // changes only when a device comes or goes, which the events report. Every kRefreshPeriod it is
    // asked anyway, for machines where no event reaches this process; where events have been seen,
    // only every kRefreshPeriodWithEvents (formats a few seconds apart would otherwise each pay for
    // an enumeration that finds the same devices).
    static constexpr std::chrono::seconds kRefreshPeriod{10};
    static constexpr std::chrono::seconds kRefreshPeriodWithEvents{120};

    Probe m_probe;
    DeviceSource m_source = &DatabaseDevices;
    mutable bool m_bDevicesKnown = false;
    bool m_bEventsSeen = false;
    mutable std::chrono::steady_clock::time_point m_enumerated;
    mutable std::vector<std::filesystem::path> m_blockDevices;
    mutable std::vector<std::filesystem::path> m_mmcHosts;
};

}  // namespace pellor
