#pragma once

#include <string>

// The password as an item of the user's Secret Service keyring (libsecret).
// Every call fails fast, without prompting, where no session bus or no Secret
// Service answers, or where the default keyring is locked.

// The application an item belongs to, kept in its attributes.
struct KeyringOwner {
    std::string application;
    std::string vendor;
};

// Stores `secretUtf8` as a new item and returns its id (hex).
bool KeyringStore(const KeyringOwner& owner, const std::string& secretUtf8, std::string* id);
// The secret of the item with that id; false when there is none or it is locked.
bool KeyringLookup(const KeyringOwner& owner, const std::string& id, std::string* secretUtf8);
// Deletes the owner's password items except the one with `keepId` (which may be
// empty: delete them all). Locked items are left alone.
void KeyringForgetAllBut(const KeyringOwner& owner, const std::string& keepId);
