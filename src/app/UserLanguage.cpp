#include "app/UserLanguage.h"

#include <clocale>

#include <wx/filename.h>
#include <wx/stdpaths.h>
#include <wx/translation.h>
#include <wx/uilocale.h>

wxString UseDesktopLanguage(const wxString& localeDir)
{
    wxUILocale::UseDefault();
    // The locale's decimal comma would turn up in what printf and strtod make and read
    // for files and the wire; the window's numbers are whole ones, or say their decimal
    // mark themselves (FormatSize).
    std::setlocale(LC_NUMERIC, "C");

    if (!localeDir.empty())
        wxFileTranslationsLoader::AddCatalogLookupPathPrefix(localeDir);
    auto* translations = new wxTranslations;
    wxTranslations::Set(translations);  // owns it from here
    translations->AddStdCatalog();
    translations->AddCatalog("brmclient");
    return translations->IsLoaded("brmclient") ? translations->GetBestTranslation("brmclient") : wxString();
}

wxString OwnLocaleDir()
{
    const wxFileName exe(wxStandardPaths::Get().GetExecutablePath());
    const wxString beside = exe.GetPath() + "/locale";
    if (wxFileName::DirExists(beside))
        return beside;
    wxFileName installed(exe.GetPath(), wxString());
    installed.RemoveLastDir();
    installed.AppendDir("share");
    installed.AppendDir("locale");
    return installed.GetPath();
}
