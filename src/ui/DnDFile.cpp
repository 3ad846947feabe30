/*
 * Passes the dropped paths to the list, then posts the upload request.
 */
#include "ui/DnDFile.h"

#include "ui/BRMListCtrl.h"

bool DnDFile::OnDropFiles(wxCoord, wxCoord, const wxArrayString& filenames)
{
    m_list->AddPaths(filenames);
    m_list->PostUploadNow();
    return true;
}
