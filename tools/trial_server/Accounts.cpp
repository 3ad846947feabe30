/*
 * Turns account lines into records and finds the record that belongs to given credentials. Load
 * reads the whole file and hands it to Parse, which throws at the first malformed line, so a
 * caller gets the complete list or nothing. Records hold a digest of "user:password", not the
 * password. Match digests its argument the same way, so both sides must keep the same form and
 * hash.
 */
#include "Accounts.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

#include <openssl/crypto.h>
#include <openssl/sha.h>

namespace {

std::array<unsigned char, 32> Digest(const std::string& text)
{
    std::array<unsigned char, 32> out{};
    SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), out.data());
    return out;
}

}  // namespace

bool IsSafeComponent(const std::string& name)
{
    if (name.empty() || name == "." || name == "..")
        return false;
    // Taken as unsigned char because a signed one would make UTF-8 bytes from 0x80 up negative,
    // and the control character test would refuse them.
    for (unsigned char c : name) {
        if (c == '/' || c == '\\' || c < 0x20 || c == 0x7f)
            return false;
    }
    return true;
}

bool IsSafeFileName(const std::string& name)
{
    if (name.empty() || name == "." || name == "..")
        return false;
    for (unsigned char c : name) {
        if (c == '/' || c < 0x20 || c == 0x7f)
            return false;
    }
    return true;
}

Accounts Accounts::Load(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read accounts file " + path);
    std::ostringstream text;
    text << in.rdbuf();
    return Parse(text.str(), path);
}

Accounts Accounts::Parse(const std::string& text, const std::string& origin)
{
    Accounts accounts;
    std::istringstream lines(text);
    std::string line;
    int number = 0;
    while (std::getline(lines, line)) {
        // Skipped lines count too, so the number in an error matches the line in the file.
        ++number;
        // A file with CRLF line ends leaves a carriage return here, which would become part of the
        // share and be refused as a control character.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty() || line[0] == '#')
            continue;
        const auto first = line.find(':');
        const auto last = line.rfind(':');
        // Equal positions mean a single colon. "ann:a:b:docs" has its first at 3 and last at 7,
        // giving user "ann", share "docs" and a digest of "ann:a:b".
        if (first == std::string::npos || first == last || first == 0)
            throw std::runtime_error(origin + ":" + std::to_string(number) + ": expected user:password:share");
        Account account;
        account.user = line.substr(0, first);
        account.share = line.substr(last + 1);
        if (!IsSafeComponent(account.share))
            throw std::runtime_error(origin + ":" + std::to_string(number) + ": share is not a plain folder name");
        // This name passes the component check above, so it needs a test of its own.
        if (account.share == kTemporaryFolderName)
            throw std::runtime_error(origin + ":" + std::to_string(number) + ": share " + kTemporaryFolderName +
                                     " is the server's own folder for unfinished uploads");
        account.credentialDigest = Digest(line.substr(0, last));
        accounts.m_accounts.push_back(std::move(account));
    }
    return accounts;
}

const Account* Accounts::Match(const std::string& credentials) const
{
    // Fixed-length digests compared with CRYPTO_memcmp: neither the length nor the
    // content of a guess changes how long the check takes.
    const auto digest = Digest(credentials);
    const Account* found = nullptr;
    for (const auto& account : m_accounts) {
        const bool equal = CRYPTO_memcmp(digest.data(), account.credentialDigest.data(), digest.size()) == 0;
        // With duplicate entries the first in the file wins. The result points into m_accounts and
        // is valid only while that vector lives unchanged.
        if (equal && !found)
            found = &account;
    }
    return found;
}
