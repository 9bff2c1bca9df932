// SPDX-License-Identifier: GPL-3.0-or-later
// CFormatDlg's device list: the cards of the service's table as items, the preselected drive and the title.
#include "job/CardText.h"
#include "platform/Process.h"
#include "res/resource.h"
#include "ui/FormatDlg.h"

void CFormatDlg::InitControls()
{
    m_comboDevice.ResetContent();
    m_ctlProgress.SetRange(0, 100);
    UpdateFreeDosDir();
    UpdateData(FALSE);
}

void CFormatDlg::StartRefreshTimer()
{
    m_nRefreshTimer = static_cast<UINT>(SetTimer(TIMER_REFRESH, REFRESH_PERIOD_MS, nullptr));
}

void CFormatDlg::StopRefreshTimer()
{
    KillTimer(m_nRefreshTimer);
}

int CFormatDlg::DriveFromCommandLine(const CString& commandLine, const CString& modulePath)
{
    CString rest = commandLine;
    if (!modulePath.IsEmpty()) rest.Replace(modulePath, u"");
    rest.Remove(u'"');
    for (int i = rest.GetLength() - 1; i >= 0; --i) {
        WCHAR ch = rest[i];
        if (ch >= u'A' && ch <= u'Z') return ch - u'A';
        if (ch >= u'a' && ch <= u'z') return ch - u'a';
    }
    return -1;
}

void CFormatDlg::ParseCommandLine()
{
    CString modulePath;
    WCHAR* buffer = modulePath.GetBuffer(MAX_PATH);
    DWORD length = GetModuleFileNameW(nullptr, buffer, MAX_PATH);
    modulePath.ReleaseBuffer(length < MAX_PATH ? static_cast<int>(length) : 0);

    m_nPreselectedDrive = DriveFromCommandLine(CString(GetCommandLineW()), modulePath);
    SelectPreselected();
}

void CFormatDlg::SelectPreselected()
{
    if (m_nPreselectedDrive == -1) return;
    int count = m_comboDevice.GetCount();
    for (int i = 0; i < count; ++i) {
        if (static_cast<int>(m_comboDevice.GetItemData(i)) == m_nPreselectedDrive) {
            m_comboDevice.SetCurSel(i);
            UpdateTitle();
            return;
        }
    }
}

void CFormatDlg::RefreshDevices()
{
    RefreshCardTable();
    if (!m_pCardTable) return;
    for (int i = 0; i < CARD_TABLE_RECORDS; ++i) {
        CardRecord* r = CardRecordAt(m_pCardTable, i);
        bool present = r->bPresent == 1;
        if (present && !m_pRecords[i])
            AddDevice(i, r);
        else if (present)
            UpdateDevice(i, r);
        else if (m_pRecords[i])
            RemoveDevice(i);
    }
}

void CFormatDlg::AddDevice(int index, CardRecord* pRecord)
{
    m_pRecords[index] = pRecord;
    int item = m_comboDevice.AddString(DeviceItemText(index, pRecord));
    m_comboDevice.SetItemData(item, static_cast<DWORD_PTR>(index));
    if (m_nPreselectedDrive == -1) {
        if (m_comboDevice.GetCurSel() < 0) m_comboDevice.SetCurSel(item);
        UpdateTitle();
    } else {
        SelectPreselected();
    }
}

void CFormatDlg::RemoveDevice(int index)
{
    m_pRecords[index] = nullptr;
    int count = m_comboDevice.GetCount();
    if (count <= 0) return;
    int item = 0;
    while (item < count && static_cast<int>(m_comboDevice.GetItemData(item)) != index) ++item;
    if (item == count) return;

    int selected = m_comboDevice.GetCurSel();
    m_comboDevice.DeleteString(item);
    if (m_comboDevice.GetCount() == 0) {
        m_comboDevice.SetCurSel(-1);
        CString title;
        title.LoadString(IDS_APP_TITLE);
        SetWindowText(title);
        return;
    }
    if (selected == item) {
        if (m_nPreselectedDrive == -1) {
            m_comboDevice.SetCurSel(0);
            UpdateTitle();
        } else {
            SelectPreselected();
        }
    }
}

// An item keeps the text it was added with: a card whose type or capacity the service revises while
// it stays in its slot is not re-listed.
void CFormatDlg::UpdateDevice(int /*index*/, CardRecord* /*pRecord*/)
{
}

CString CFormatDlg::DeviceItemText(int index, const CardRecord* pRecord)
{
    // A count at its 32-bit limit may stand for a larger card: the item shows the device's own size.
    return CardItemText(index, pRecord, pRecord ? ListedCardBytes(*this, *pRecord) : 0);
}

void CFormatDlg::SizeToUnits(DWORD sectors, DWORD* pSize, BYTE* pUnit)
{
    CardSizeUnits(sectors, pSize, pUnit);
}

void CFormatDlg::UpdateFreeDosDir()
{
    ModuleDirectory(m_strFreeDosDir);
    if (m_bFreeDos == 1) m_strFreeDosDir += u"FreeDOS";
}

void CFormatDlg::UpdateTitle()
{
    int selected = m_comboDevice.GetCurSel();
    if (selected < 0) return;
    CString item;
    m_comboDevice.GetLBText(selected, item);
    // A locked card's item ends in "(write-protected)": the type is taken from in front of it, and
    // the title says it too.
    CString locked;
    locked.LoadString(IDS_CARD_WRITE_PROTECTED);
    const bool isLocked = item.GetLength() > locked.GetLength() && item.Right(locked.GetLength()) == locked;
    if (isLocked) item = item.Left(item.GetLength() - locked.GetLength());
    // Every item text has its first space at position 5 ("[E:\] "); what follows the last p - 1
    // characters is the card type with its surrounding spaces.
    int p = item.Find(u' ');
    CString title;
    title.LoadString(IDS_APP_TITLE);
    if (p > 0) title += item.Right(p - 1);
    if (isLocked) title += locked;
    SetWindowText(title);
}

void CFormatDlg::OnDeviceSelEndOk()
{
    UpdateTitle();
}
