/*
 * Queues every dropped path before posting a single upload start.
 */
#include "ui/DnDFile.h"

#include "ui/BRMListCtrl.h"

bool DnDFile::OnDropFiles(wxCoord, wxCoord, const wxArrayString& filenames)
{
    for (const wxString& name : filenames)
        m_list->AddPath(name);
    m_list->PostUploadNow();
    return true;
}
