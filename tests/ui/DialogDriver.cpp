/*
 * Drives windows with simulated input and manages their life around a test. ModalDriver works from
 * timer ticks because the modal loop holds up the code that opened the dialog.
 */
#include "ui/DialogDriver.h"

#include <wx/app.h>
#include <wx/radiobox.h>
#include <wx/stopwatch.h>
#include <wx/toplevel.h>
#include <wx/uiaction.h>

#include "config/ConnectionSettings.h"
#include "support/TestSupport.h"
#include "ui/SettingsDialog.h"

wxPoint CentreOf(wxWindow* window)
{
    const wxRect r = window->GetScreenRect();
    return wxPoint(r.x + r.width / 2, r.y + r.height / 2);
}

void ClickAt(const wxPoint& where)
{
    wxUIActionSimulator sim;
    sim.MouseMove(where);
    sim.MouseClick();
}

void PressKey(wxWindow* window, int key, int modifiers)
{
    wxUIActionSimulator sim;
    sim.MouseMove(CentreOf(window));
    sim.Char(key, modifiers);
}

wxPoint PointOfChoice(wxRadioBox* radio, int index)
{
    const wxRect r = radio->GetScreenRect();
    // Probes a grid 3 pixels apart, starting 2 inside the edge: a left edge at 100 gives x = 102,
    // 105, 108. The first hit wins.
    for (int y = r.y + 2; y < r.GetBottom(); y += 3)
        for (int x = r.x + 2; x < r.GetRight(); x += 3)
            if (radio->GetItemFromPoint(wxPoint(x, y)) == index)
                return wxPoint(x, y);
    return wxDefaultPosition;
}

ModalDriver::ModalDriver(std::function<void(SettingsDialog&)> act)
    : m_act(std::move(act)), m_startMs(wxGetLocalTimeMillis().GetValue())
{
    Start(50);
}

void ModalDriver::Notify()
{
    SettingsDialog* dialog = ShownDialog<SettingsDialog>();
    if (!dialog)
        return;
    // Set before the call, so a tick arriving while m_act processes events cannot start it again.
    if (!acted) {
        acted = true;
        m_act(*dialog);
        return;
    }
    // Counted from construction, not from when the dialog appeared.
    if (wxGetLocalTimeMillis().GetValue() - m_startMs > 20000) {
        timedOut = true;
        dialog->EndModal(wxID_ABORT);
    }
}

void WindowWithStoreTest::SetUp()
{
    wxTheApp->SetVendorName("Quorvanta");
    wxTheApp->SetAppName("Brindlemoor");
    PrepareConfigStore();
    m_store = std::make_unique<ScopedStore>();
    m_window = MakeWindow();
    m_window->Show(true);
    m_window->Raise();
    ASSERT_TRUE(WaitFor([&] { return m_window->IsShownOnScreen(); }));
}

void WindowWithStoreTest::TearDown()
{
    m_window->Destroy();
    // Destroy() defers deletion of a top-level window, so events run for up to two seconds before
    // the store is released.
    WaitFor([] { return wxTopLevelWindows.empty(); }, std::chrono::milliseconds(2000));
    m_store.reset();
}
