#pragma once

#include <wx/dnd.h>

class BRMListCtrl;

// Files and directories dropped on the upload list join it as command-line paths do,
// and then the upload is started as by Upload Now.
class DnDFile : public wxFileDropTarget {
public:
    explicit DnDFile(BRMListCtrl* list) : m_list(list) {}

    bool OnDropFiles(wxCoord x, wxCoord y, const wxArrayString& filenames) override;

private:
    BRMListCtrl* m_list;  // not owned
};
