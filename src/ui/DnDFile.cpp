#include "ui/DnDFile.h"

#include "app/NarrowText.h"
#include "app/UploadDirName.h"
#include "ui/BRMListCtrl.h"

bool DnDFile::OnDropFiles(wxCoord, wxCoord, const wxArrayString& filenames)
{
    for (const wxString& name : filenames)
        m_list->AddPath(FromNarrow(UploadDirName(name)) + "/", name);
    m_list->PostUploadNow();
    return true;
}
