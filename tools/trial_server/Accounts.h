#pragma once

#include <array>
#include <string>
#include <vector>

// The folder below the storage root where uploads are written until complete;
// never a share.
inline const char* const kTemporaryFolderName = ".brm-trial-tmp";

// The accounts file: one "user:password:share" a line. The user name ends at the
// first colon and the share starts after the last one, so a password may hold
// colons. Empty lines and lines starting with "#" are skipped.
struct Account {
    std::string user;
    std::string share;
    std::array<unsigned char, 32> credentialDigest;  // SHA-256 of "user:password"
};

class Accounts {
public:
    // Throws std::runtime_error naming the file and line on a malformed entry.
    static Accounts Load(const std::string& path);
    static Accounts Parse(const std::string& text, const std::string& origin);

    // The account whose "user:password" equals `credentials`, or nullptr. Every
    // account is compared, in constant time, whether or not one matched.
    const Account* Match(const std::string& credentials) const;

    std::size_t size() const { return m_accounts.size(); }

private:
    std::vector<Account> m_accounts;
};

// A single path component that is safe to create under the storage root: not
// empty, not "." or "..", no slash, backslash, NUL or other control character.
bool IsSafeComponent(const std::string& name);

// A file name that is safe to store in a folder below the root: as above, except
// that a backslash is an ordinary byte (the name is stored as one component
// relative to its open folder; this server's file system has no other separator).
bool IsSafeFileName(const std::string& name);
