#pragma once

#include <string>

#include <wx/string.h>

// How the password is kept under "/User/Password". A stored value is one of:
//   kKeyringTag + item id     the secret is an item in the user's Secret Service
//                             keyring; the value only refers to it
//   kSealedTag + Base64 text  nonce | ciphertext | tag of AES-256-GCM under the
//                             per-user key file (used where no keyring answers)
//   anything else             a plain-text password from an older store
extern const char kKeyringTag[];
extern const char kSealedTag[];

bool IsProtectedPassword(const wxString& stored);

// The stored form of `plain`: the keyring first, the key file where no keyring
// answers. The empty password is stored as the empty text. False when neither
// can keep it; nothing is then to be written.
bool ProtectPassword(const wxString& plain, wxString* stored);

// The plain password for a stored value. A plain-text value comes back
// unchanged; a protected value that cannot be turned back (another user's key,
// a keyring without the item, a damaged text) comes back empty.
wxString UnprotectPassword(const wxString& stored);

// Removes this application's keyring items other than the one `storedInUse`
// refers to (left behind by earlier saves). Silent; does nothing without a keyring.
void ForgetUnusedPasswords(const wxString& storedInUse);

// Where the per-user key lives: $XDG_DATA_HOME/<app>/password.key.
std::string PasswordKeyFilePath();

// Wipes a buffer that held a secret.
void WipeSecret(std::string& secret);
