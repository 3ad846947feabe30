// The protected password. Built twice: against a real Secret Service (run by
// with-keyring.sh, BRM_EXPECT_KEYRING) and with no Secret Service within reach,
// where the per-user key file keeps it.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/base64.h>
#include <wx/log.h>

#include "config/ConfigTestSupport.h"
#include "config/ConnectionSettings.h"
#include "config/PasswordProtection.h"

namespace {

#ifdef BRM_EXPECT_KEYRING
constexpr bool kKeyring = true;
#else
constexpr bool kKeyring = false;
#endif

std::string KeyFile(const ScopedStore& store)
{
    return store.DataDir() + "/Brindlemoor/password.key";
}

std::string StoredPassword()
{
    return RawValue("/User/Password");
}

void SavePassword(const wxString& password)
{
    ConnectionSettings s;
    s.user = "someone";
    s.password = password;
    SaveConnectionSettings(s);
}

// Output of a shell command (the Secret Service's own command-line client).
[[maybe_unused]] std::string RunCommand(const std::string& command)
{
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return out;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        out.append(buffer, n);
    pclose(pipe);
    return out;
}

[[maybe_unused]] int KeyringItemCount()
{
    const std::string listing = RunCommand("secret-tool search --all application Brindlemoor 2>/dev/null");
    int count = 0;
    for (size_t at = listing.find("\n[/"); at != std::string::npos; at = listing.find("\n[/", at + 1))
        ++count;
    return count + (listing.rfind("[/", 0) == 0 ? 1 : 0);
}

}  // namespace

TEST(Password, RoundTripsProtectedThroughANewObject)
{
    const std::vector<std::string> passwords = {
        "s3cret",     "pässwörd ✓ 密码",      "  blanks around  ",         "$HOME and ${PATH}",
        "=;#[]\\\"'", std::string(2000, 'x'), "{brm-keyring}looks-tagged", "{brm-aes256gcm}AAAA",
    };
    ScopedStore store;
    for (const std::string& password : passwords) {
        const wxString plain = wxString::FromUTF8(password);
        SavePassword(plain);
        const std::string stored = StoredPassword();
        EXPECT_EQ(stored.rfind(kKeyring ? kKeyringTag : kSealedTag, 0), 0u) << stored;
        EXPECT_FALSE(AnyFileContains(store.Root(), password)) << password;
        ScopedStore::Reopen();
        EXPECT_EQ(ReadPassword(), plain) << password;
        EXPECT_EQ(LoadConnectionSettings().password, plain) << password;
    }
}

TEST(Password, EmptyPasswordStaysEmpty)
{
    ScopedStore store;
    SavePassword("was-set");
    SavePassword("");
    EXPECT_EQ(StoredPassword(), "");
    ScopedStore::Reopen();
    EXPECT_EQ(ReadPassword(), "");
}

TEST(Password, NeverReachesLogOrStandardStreams)
{
    ScopedStore store;
    const std::string secret = "log-leak-check-7Qz";
    LogRecorder log;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    SavePassword(wxString::FromUTF8(secret));
    ScopedStore::Reopen();
    const wxString read = LoadConnectionSettings().password;
    wxLog::FlushActive();
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(read, secret);
    EXPECT_EQ(out.find(secret), std::string::npos);
    EXPECT_EQ(err.find(secret), std::string::npos);
    EXPECT_EQ(log.text.find(secret), std::string::npos);
}

TEST(Password, DamagedProtectedValuesReadAsEmpty)
{
    const std::string keyringRef = std::string(kKeyringTag);
    const std::string sealed = std::string(kSealedTag);
    const std::vector<std::string> damaged = {
        keyringRef,                                    // no id
        keyringRef + "not-an-id",                      // not hex
        keyringRef + std::string(32, '0'),             // an id no keyring holds
        keyringRef + "../../" + std::string(26, 'a'),  // path-like junk
        sealed,                                        // nothing sealed
        sealed + "!!!not base64!!!",                   //
        sealed + "AAAA",                               // too short for nonce and tag
        sealed + std::string(80, 'A'),                 // right shape, wrong bytes
    };
    ScopedStore store;
    SavePassword("a-key-exists-now");  // so the key file path is not the only failure
    for (const std::string& value : damaged) {
        store.WriteConfig("[User]\nPassword=" + value + "\n");
        EXPECT_EQ(ReadPassword(), "") << value;
        EXPECT_EQ(LoadConnectionSettings().password, "") << value;
    }
}

#ifndef BRM_EXPECT_KEYRING

TEST(PasswordKeyFile, SealedValueUsesAUserOnlyKeyFile)
{
    ScopedStore store;
    SavePassword("sealed-pw");
    const std::string key = KeyFile(store);
    ASSERT_TRUE(Exists(key));
    EXPECT_EQ(ModeOf(key), 0600u);
    EXPECT_EQ(ModeOf(store.DataDir() + "/Brindlemoor") & 077, 0u);
    EXPECT_EQ(ReadFile(key).size(), 32u);
    // nonce (12) | ciphertext (one byte per byte here) | tag (16)
    const std::string stored = StoredPassword();
    const wxMemoryBuffer blob = wxBase64Decode(wxString(stored).Mid(strlen(kSealedTag)));
    EXPECT_EQ(blob.GetDataLen(), 12u + strlen("sealed-pw") + 16u);

    // The same password sealed twice gives two texts (fresh nonce), one key.
    const std::string keyBytes = ReadFile(key);
    SavePassword("sealed-pw");
    EXPECT_NE(StoredPassword(), stored);
    EXPECT_EQ(ReadFile(key), keyBytes);
}

TEST(PasswordKeyFile, AnotherUsersKeyOrAChangedTextReadsEmpty)
{
    ScopedStore store;
    SavePassword("only-mine");
    const std::string stored = StoredPassword();
    const std::string key = KeyFile(store);

    // A changed character in the sealed text fails the tag: nonce, ciphertext,
    // tag. (Not in the last group: beside "=" padding a character may carry
    // bits that decode to nothing.)
    for (size_t at : {strlen(kSealedTag) + 2, strlen(kSealedTag) + 20, stored.size() - 6}) {
        std::string changed = stored;
        changed[at] = changed[at] == 'A' ? 'B' : 'A';
        store.WriteConfig("[User]\nPassword=" + changed + "\n");
        EXPECT_EQ(ReadPassword(), "") << changed;
    }

    // The value as another user's key sealed it.
    store.WriteConfig("[User]\nPassword=" + stored + "\n");
    ASSERT_EQ(ReadPassword(), "only-mine");
    WriteFile(key, std::string(32, '\x5a'));
    EXPECT_EQ(ReadPassword(), "");

    // No key at all: empty; the next save makes a fresh key and works again.
    unlink(key.c_str());
    EXPECT_EQ(ReadPassword(), "");
    SavePassword("after-new-key");
    ScopedStore::Reopen();
    EXPECT_EQ(ReadPassword(), "after-new-key");
}

TEST(PasswordKeyFile, BrokenKeyFileIsReplacedOnSave)
{
    ScopedStore store;
    WriteFile(KeyFile(store), "short");
    SavePassword("fresh-key-pw");
    EXPECT_EQ(ReadFile(KeyFile(store)).size(), 32u);
    ScopedStore::Reopen();
    EXPECT_EQ(ReadPassword(), "fresh-key-pw");
}

TEST(PasswordKeyFile, NoPlaceForAKeyLeavesTheStoredValueAsItWas)
{
    ScopedStore store;
    SavePassword("kept-before");
    const std::string before = StoredPassword();
    // The data folder's place taken by a file: no key can be made or read.
    ScopedStore::Reopen();
    rename(store.DataDir().c_str(), (store.Root() + "/data-moved").c_str());
    WriteFile(store.DataDir(), "not a folder");
    SavePassword("cannot-be-kept");
    EXPECT_EQ(StoredPassword(), before);
    EXPECT_FALSE(AnyFileContains(store.Root(), "cannot-be-kept"));
}

#else  // BRM_EXPECT_KEYRING

TEST(PasswordKeyring, SecretLivesInTheKeyringUnderTheApplicationsName)
{
    ScopedStore store;
    SavePassword("in-the-keyring");
    const std::string stored = StoredPassword();
    ASSERT_EQ(stored.rfind(kKeyringTag, 0), 0u) << stored;
    const std::string id = stored.substr(strlen(kKeyringTag));
    EXPECT_EQ(RunCommand("secret-tool lookup application Brindlemoor vendor Quorvanta setting /User/Password id " + id),
              "in-the-keyring");
    EXPECT_FALSE(Exists(KeyFile(store)));  // the key file is for sessions without a keyring
}

TEST(PasswordKeyring, EarlierItemsAreRemovedByTheNextSave)
{
    ScopedStore store;
    SavePassword("first");
    SavePassword("second");
    SavePassword("third");
    EXPECT_EQ(KeyringItemCount(), 1);
    SavePassword("");
    EXPECT_EQ(KeyringItemCount(), 0);
}

TEST(PasswordKeyring, ItemMissingFromTheKeyringReadsEmpty)
{
    ScopedStore store;
    SavePassword("soon-gone");
    ASSERT_EQ(ReadPassword(), "soon-gone");
    RunCommand("secret-tool clear application Brindlemoor");
    EXPECT_EQ(ReadPassword(), "");
    EXPECT_EQ(LoadConnectionSettings().password, "");
}

// A locked keyring is never unlocked by prompting; the item reads as empty and a
// save falls back to the key file. It leaves the session's keyring locked, so it runs
// in a session of its own (see CMakeLists.txt), never beside the other keyring tests.
TEST(PasswordKeyring, LockedKeyringNeitherPromptsNorBlocks)
{
    ScopedStore store;
    SavePassword("locked-away");
    RunCommand("dbus-send --session --print-reply --dest=org.freedesktop.secrets /org/freedesktop/secrets "
               "org.freedesktop.Secret.Service.Lock array:objpath:/org/freedesktop/secrets/collection/login");
    ScopedStore::Reopen();
    EXPECT_EQ(ReadPassword(), "");
    SavePassword("while-locked");
    EXPECT_EQ(StoredPassword().rfind(kSealedTag, 0), 0u);
    ScopedStore::Reopen();
    EXPECT_EQ(ReadPassword(), "while-locked");
}

#endif
