// brm-drag-source X Y FILE...: a small window at X,Y that starts a drag of the given
// files when the left button goes down in it, as a file manager does, then prints how
// the drag ended ("copy", "none", "cancel", ...) and exits. Tests move the pointer with xdotool.
#include <cstdio>
#include <cstdlib>

#include <wx/app.h>
#include <wx/dataobj.h>
#include <wx/dnd.h>
#include <wx/frame.h>
#include <wx/panel.h>

namespace {

class SourcePanel : public wxPanel {
public:
    SourcePanel(wxWindow* parent, const wxArrayString& files) : wxPanel(parent), m_files(files)
    {
        SetBackgroundColour(*wxGREEN);
        Bind(wxEVT_LEFT_DOWN, &SourcePanel::OnLeftDown, this);
    }

private:
    void OnLeftDown(wxMouseEvent&)
    {
        wxFileDataObject data;
        for (const wxString& file : m_files)
            data.AddFile(file);
        wxDropSource source(data, this);
        const wxDragResult result = source.DoDragDrop(wxDrag_CopyOnly);
        const char* const names[] = {"error", "none", "copy", "move", "link", "cancel"};
        const char* name = result >= wxDragError && result <= wxDragCancel ? names[result - wxDragError] : "?";
        std::printf("%s\n", name);
        std::fflush(stdout);
        GetParent()->Close();
    }

    wxArrayString m_files;
};

class DragSourceApp : public wxApp {
public:
    bool OnInit() override
    {
        if (argc < 4)
            return false;
        wxArrayString files;
        for (int i = 3; i < argc; ++i)
            files.Add(argv[i]);
        auto* frame = new wxFrame(nullptr, wxID_ANY, "brm drag source", wxPoint(wxAtoi(argv[1]), wxAtoi(argv[2])),
                                  wxSize(160, 120));
        new SourcePanel(frame, files);
        frame->Show();
        return true;
    }
};

}  // namespace

wxIMPLEMENT_APP(DragSourceApp);
