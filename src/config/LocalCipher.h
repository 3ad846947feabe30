#pragma once

#include <string>

// Per-user encryption of the password where no keyring answers: AES-256-GCM with
// a random 256-bit key kept in a file only the user can read. The sealed form is
// nonce (12 bytes) | ciphertext | tag (16 bytes).

// Seals `plainUtf8` under the key in `keyFile`, creating the key (and its
// folder) on first use. False when no key can be had.
bool SealWithLocalKey(const std::string& keyFile, const std::string& plainUtf8, std::string* sealed);
// Opens a sealed blob; false for a missing or different key or damaged bytes.
bool OpenWithLocalKey(const std::string& keyFile, const std::string& sealed, std::string* plainUtf8);
