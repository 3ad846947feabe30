/*
 * Encrypts and decrypts a short text with AES-256-GCM under a random key held in a file. Sealing
 * gets its key through KeyForSealing, which may create the key file or replace one of the wrong
 * size; opening only reads it, so a failed open never changes the key. Both directions spell out
 * the same layout and the same associated data and must change together, or stored blobs stop
 * opening. Nothing is kept between calls: each one reads the key again, and Key wipes it on every
 * way out.
 */
#include "config/LocalCipher.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

namespace {

// These sizes are part of the stored form: AES-256 takes a 32-byte key, and the nonce and tag
// lengths fix where the ciphertext starts and ends. Changing one makes existing key files or blobs
// unusable.
constexpr size_t kKeySize = 32;
constexpr size_t kNonceSize = 12;
constexpr size_t kTagSize = 16;
// Binds a sealed value to what it is; a blob sealed for anything else will not open.
constexpr char kAssociatedData[] = "Brindlemoor /User/Password v1";

// Lets every early return free the context, which also clears the key schedule inside it.
struct CipherFree {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherFree>;

// The key bytes, wiped when they go out of scope.
struct Key {
    // Uninitialised until ReadKey or CreateKey has succeeded; use the bytes only after that.
    unsigned char bytes[kKeySize];
    ~Key() { OPENSSL_cleanse(bytes, sizeof bytes); }
};

// mkdir -p with mode 0700 for the folders it creates.
bool MakeFolders(const std::string& dir)
{
    if (dir.empty())
        return false;
    struct stat st;
    if (stat(dir.c_str(), &st) == 0)
        return S_ISDIR(st.st_mode);
    // Parents come first, as mkdir makes one level only. With just /a present, /a/b/c recurses to
    // /a/b, makes it, then makes c. A slash at position 0 ends the recursion, since the root needs
    // no making. EEXIST counts as success because another process may have made the folder since
    // the stat.
    const size_t slash = dir.find_last_of('/');
    if (slash != std::string::npos && slash > 0 && !MakeFolders(dir.substr(0, slash)))
        return false;
    return mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST;
}

std::string FolderOf(const std::string& path)
{
    // "/a/b.key" gives "/a"; a bare "b.key" gives ".", the current folder.
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

// Missing and Unusable are kept apart because KeyForSealing may freely create a missing key, but
// replaces an unusable one only under conditions.
enum class KeyRead { Ok, Missing, Unusable };

KeyRead ReadKey(const std::string& keyFile, Key* key)
{
    // O_NOFOLLOW makes a link at the final name fail to open, which counts as Unusable. Only
    // ENOENT means Missing.
    const int fd = open(keyFile.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return errno == ENOENT ? KeyRead::Missing : KeyRead::Unusable;
    // One byte more than a key, to tell a longer file apart.
    unsigned char buffer[kKeySize + 1];
    size_t total = 0;
    // A read may return fewer bytes than asked for, so this goes on until the end of the file, an
    // error or a full buffer.
    for (;;) {
        const ssize_t n = read(fd, buffer + total, sizeof buffer - total);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        total += static_cast<size_t>(n);
        if (total == sizeof buffer)
            break;
    }
    close(fd);
    // A 20-byte file ends with total 20 and a 40-byte one stops at 33; neither is 32, so both are
    // refused rather than padded or cut.
    const bool ok = total == kKeySize;
    if (ok)
        memcpy(key->bytes, buffer, kKeySize);
    // The stack copy is wiped whether or not it was a whole key.
    OPENSSL_cleanse(buffer, sizeof buffer);
    return ok ? KeyRead::Ok : KeyRead::Unusable;
}

// Writes a fresh random key beside the final name and moves it into place:
// readers never see a half-written key. With `replace` false an existing key
// (another process's, made a moment ago) wins.
bool CreateKey(const std::string& keyFile, bool replace, Key* key)
{
    if (!MakeFolders(FolderOf(keyFile)))
        return false;
    if (RAND_bytes(key->bytes, kKeySize) != 1)
        return false;
    // The temporary file has to be in the same folder, because rename and link work only within
    // one file system. mkstemp replaces the X's in place, so `temp` holds the real name
    // afterwards.
    std::string temp = keyFile + ".XXXXXX";
    const int fd = mkstemp(temp.data());  // mode 0600
    if (fd < 0)
        return false;
    bool ok = fchmod(fd, S_IRUSR | S_IWUSR) == 0;
    size_t written = 0;
    while (ok && written < kKeySize) {
        const ssize_t n = write(fd, key->bytes + written, kKeySize - written);
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        if (ok)
            written += static_cast<size_t>(n);
    }
    // The bytes must be on disk before the final name points to them, or a crash could leave an
    // empty or partial key under that name.
    ok = ok && fsync(fd) == 0;
    // close stands first in the expression so that the descriptor is released even when an earlier
    // step failed.
    ok = close(fd) == 0 && ok;
    // rename takes the place of an existing file, while link fails with EEXIST if the name is
    // taken. That difference is what `replace` selects.
    if (ok)
        ok = replace ? rename(temp.c_str(), keyFile.c_str()) == 0 : link(temp.c_str(), keyFile.c_str()) == 0;
    // After link the key has two names and this removes the temporary one; after a rename there is
    // nothing left under it.
    unlink(temp.c_str());
    // The process that lost the race loads the winner's key over its own random bytes. Sealing
    // with its own would give a blob that no key file could open.
    if (!ok && !replace && errno == EEXIST)
        return ReadKey(keyFile, key) == KeyRead::Ok;
    return ok;
}

bool KeyForSealing(const std::string& keyFile, Key* key)
{
    // A missing key is created with `replace` false, so two first saves at the same moment end up
    // sharing one key.
    switch (ReadKey(keyFile, key)) {
    case KeyRead::Ok: return true;
    case KeyRead::Missing: return CreateKey(keyFile, false, key);
    case KeyRead::Unusable: break;
    }
    // A key file of the wrong size opens nothing sealed before; a fresh key at
    // least lets the password be kept from now on. One that cannot be opened at
    // all (not ours, a folder, a link) is left alone.
    struct stat st;
    // lstat judges the name itself, so a link is not taken for the file it leads to.
    if (lstat(keyFile.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid())
        return CreateKey(keyFile, true, key);
    return false;
}

}  // namespace

bool SealWithLocalKey(const std::string& keyFile, const std::string& plainUtf8, std::string* sealed)
{
    Key key;
    if (!KeyForSealing(keyFile, &key))
        return false;
    unsigned char nonce[kNonceSize];
    // Each seal needs a new nonce: GCM loses its protection when one is used twice with the same
    // key. Sealing the same text twice therefore gives different blobs.
    if (RAND_bytes(nonce, sizeof nonce) != 1)
        return false;
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    if (!ctx)
        return false;
    // GCM adds no padding, so the ciphertext is as long as the text: a 10-byte password gives 12 +
    // 10 + 16 = 38 bytes.
    std::string out(kNonceSize + plainUtf8.size() + kTagSize, '\0');
    auto* outBytes = reinterpret_cast<unsigned char*>(out.data());
    memcpy(outBytes, nonce, kNonceSize);
    int len = 0;
    int finalLen = 0;
    // The order matters: cipher, nonce length, then key and nonce; associated data (null output)
    // before the text; the tag only after the final call. The && chain stops at the first failure.
    // `len` is overwritten by the text's update, so the associated data does not shift the output.
    // The "- 1" leaves out the terminating zero and must match OpenWithLocalKey.
    const bool ok =
        EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) == 1 &&
        EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.bytes, nonce) == 1 &&
        EVP_EncryptUpdate(ctx.get(), nullptr, &len, reinterpret_cast<const unsigned char*>(kAssociatedData),
                          sizeof kAssociatedData - 1) == 1 &&
        EVP_EncryptUpdate(ctx.get(), outBytes + kNonceSize, &len,
                          reinterpret_cast<const unsigned char*>(plainUtf8.data()),
                          static_cast<int>(plainUtf8.size())) == 1 &&
        EVP_EncryptFinal_ex(ctx.get(), outBytes + kNonceSize + len, &finalLen) == 1 &&
        static_cast<size_t>(len + finalLen) == plainUtf8.size() &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, outBytes + kNonceSize + plainUtf8.size()) == 1;
    // `*sealed` is assigned only after every step succeeded, so a failure leaves the caller's
    // value as it was.
    if (!ok)
        return false;
    *sealed = std::move(out);
    return true;
}

bool OpenWithLocalKey(const std::string& keyFile, const std::string& sealed, std::string* plainUtf8)
{
    // Also keeps the subtraction for `textSize` from wrapping around. Exactly 28 bytes is a valid
    // length: an empty text.
    if (sealed.size() < kNonceSize + kTagSize)
        return false;
    Key key;
    if (ReadKey(keyFile, &key) != KeyRead::Ok)
        return false;
    const auto* in = reinterpret_cast<const unsigned char*>(sealed.data());
    // For a 38-byte blob the text is 38 - 12 - 16 = 10 bytes and the tag starts at offset 22.
    const size_t textSize = sealed.size() - kNonceSize - kTagSize;
    unsigned char tag[kTagSize];
    memcpy(tag, in + kNonceSize + textSize, kTagSize);
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    if (!ctx)
        return false;
    std::string out(textSize, '\0');
    auto* outBytes = reinterpret_cast<unsigned char*>(out.data());
    int len = 0;
    int finalLen = 0;
    // Mirrors the sealing steps, but the tag is handed over before the final call, which compares
    // it and fails if the key, nonce, associated data or ciphertext differ.
    const bool ok = EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
                    EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) == 1 &&
                    EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.bytes, in) == 1 &&
                    EVP_DecryptUpdate(ctx.get(), nullptr, &len, reinterpret_cast<const unsigned char*>(kAssociatedData),
                                      sizeof kAssociatedData - 1) == 1 &&
                    EVP_DecryptUpdate(ctx.get(), outBytes, &len, in + kNonceSize, static_cast<int>(textSize)) == 1 &&
                    EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, tag) == 1 &&
                    EVP_DecryptFinal_ex(ctx.get(), outBytes + len, &finalLen) == 1;
    // By now `out` may hold decrypted bytes that failed the tag check, so they are wiped and never
    // reach the caller.
    if (!ok) {
        OPENSSL_cleanse(out.data(), out.size());
        return false;
    }
    *plainUtf8 = std::move(out);
    return true;
}
