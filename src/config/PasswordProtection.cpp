/*
 * Turns a password into the text kept in the settings, and back. ProtectPassword tries the keyring
 * first and falls back to sealing under the key file. The tag in front of the result is the only
 * record of which way was taken, and UnprotectPassword chooses its path by it. The application
 * name from Owner() also names the key file's folder, so changing it makes earlier sealed values
 * unreadable.
 */
#include "config/PasswordProtection.h"

#include <cstdlib>
#include <string>

#include <openssl/crypto.h>
#include <wx/app.h>
#include <wx/base64.h>
#include <wx/buffer.h>

#include "config/KeyringSecret.h"
#include "config/LocalCipher.h"
#include "core/NarrowText.h"

// Both tags are written into stored values; with a changed tag, older values would be taken for
// plain text.
const char kKeyringTag[] = "{brm-keyring}";
const char kSealedTag[] = "{brm-aes256gcm}";

namespace {

wxString Name(const wxString& fromApp, const char* fallback)
{
    return fromApp.empty() ? wxString(fallback) : fromApp;
}

KeyringOwner Owner()
{
    // There may be no application object; the fixed names then stand in, as they do for empty
    // ones.
    wxAppConsole* app = wxAppConsole::GetInstance();
    KeyringOwner owner;
    owner.application = ToUtf8(Name(app ? app->GetAppName() : wxString(), "Brindlemoor"));
    owner.vendor = ToUtf8(Name(app ? app->GetVendorName() : wxString(), "Quorvanta"));
    return owner;
}

// Hex ids only: anything else in a reference is damage.
bool IsItemId(const std::string& id)
{
    // Exactly 32 lower-case hex digits; upper case is refused too.
    if (id.size() != 32)
        return false;
    for (char c : id)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    return true;
}

bool StartsWith(const wxString& text, const char* tag, wxString* rest)
{
    return text.StartsWith(tag, rest);
}

}  // namespace

void WipeSecret(std::string& secret)
{
    // clear() only sets the length and would leave the characters in memory, so the wipe has to
    // come first.
    if (!secret.empty())
        OPENSSL_cleanse(secret.data(), secret.size());
    secret.clear();
}

std::string PasswordKeyFilePath()
{
    // XDG: a relative $XDG_DATA_HOME is to be ignored.
    std::string base;
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    if (dataHome && dataHome[0] == '/') {
        base = dataHome;
    } else {
        // With HOME=/home/x the base is /home/x/.local/share. An empty HOME counts as unset, and
        // the path then starts at the working folder.
        const char* home = std::getenv("HOME");
        base = std::string(home && *home ? home : ".") + "/.local/share";
    }
    return base + "/" + Owner().application + "/password.key";
}

bool IsProtectedPassword(const wxString& stored)
{
    return stored.StartsWith(kKeyringTag) || stored.StartsWith(kSealedTag);
}

bool ProtectPassword(const wxString& plain, wxString* stored)
{
    // The empty text carries no tag, so UnprotectPassword hands it back unchanged.
    if (plain.empty()) {
        stored->clear();
        return true;
    }
    std::string secret = ToUtf8(plain);
    std::string id;
    if (KeyringStore(Owner(), secret, &id)) {
        WipeSecret(secret);
        *stored = wxString(kKeyringTag) + wxString::FromAscii(id.c_str());
        return true;
    }
    std::string sealed;
    // The result is held in `ok` so that the plain copy is wiped before either return.
    const bool ok = SealWithLocalKey(PasswordKeyFilePath(), secret, &sealed);
    WipeSecret(secret);
    if (!ok)
        return false;
    *stored = wxString(kSealedTag) + wxBase64Encode(sealed.data(), sealed.size());
    return true;
}

wxString UnprotectPassword(const wxString& stored)
{
    wxString rest;
    std::string secret;
    bool ok = false;
    if (StartsWith(stored, kKeyringTag, &rest)) {
        const std::string id = rest.ToStdString();
        // The form is checked first, so a damaged reference never reaches the keyring.
        ok = IsItemId(id) && KeyringLookup(Owner(), id, &secret);
    } else if (StartsWith(stored, kSealedTag, &rest)) {
        size_t errorAt = 0;
        // Strict decoding rejects stray characters, and failure shows as an empty buffer, hence
        // the length test.
        const wxMemoryBuffer sealed = wxBase64Decode(rest, wxBase64DecodeMode_Strict, &errorAt);
        ok = sealed.GetDataLen() > 0 &&
             OpenWithLocalKey(PasswordKeyFilePath(),
                              std::string(static_cast<const char*>(sealed.GetData()), sealed.GetDataLen()), &secret);
    } else {
        return stored;  // plain text from an older store
    }
    if (!ok) {
        WipeSecret(secret);
        return wxString();
    }
    // Bytes that are not UTF-8 give the empty text, as any other damage does.
    wxString plain = wxString::FromUTF8(secret.data(), secret.size());
    WipeSecret(secret);
    return plain;
}

void ForgetUnusedPasswords(const wxString& storedInUse)
{
    wxString rest;
    std::string keep;
    // A sealed, plain or empty value leaves `keep` empty, so all of the owner's unlocked items go.
    // Pass the value the store really holds: an item that only another value refers to is deleted.
    if (StartsWith(storedInUse, kKeyringTag, &rest))
        keep = rest.ToStdString();
    KeyringForgetAllBut(Owner(), keep);
}
