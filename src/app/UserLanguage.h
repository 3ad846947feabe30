#pragma once

#include <wx/string.h>

// The desktop's language for everything the window shows: the C library's locale
// from the session's variables (LANG, LC_ALL, LC_MESSAGES), so GTK's own dialogs
// follow it, and the toolkit's catalogue ("wxstd-3.2") and ours ("brmclient")
// loaded for the language the session asks for.
//
// Numbers stay in the C form (LC_NUMERIC "C"): the settings file, the requests and
// every store read back what was written, whatever the session's decimal mark.
//
// Catalogues are looked for under `localeDir` first (<dir>/<lang>/LC_MESSAGES/
// brmclient.mo), then the toolkit's usual places, /usr/share/locale among them.
// Returns the language whose catalogue of ours was loaded, empty for none (English).
wxString UseDesktopLanguage(const wxString& localeDir);

// Where the running program's own catalogues are: <exe>/locale in the build tree,
// <prefix>/share/locale once installed (<prefix>/bin/brmclient).
wxString OwnLocaleDir();
