/*
 * Gives tests temporary folders, whole-file reading and writing, digests, repeatable bytes and a
 * polling wait. Reading, writing and hashing throw when the file cannot be opened, while removing
 * a temporary folder passes over errors. WaitFor() runs a pump shared by the whole process before
 * it asks its condition; with no pump set it only asks and sleeps.
 */
#include "support/TestSupport.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

#include <Poco/DigestStream.h>
#include <Poco/SHA2Engine.h>
#include <Poco/StreamCopier.h>
#include <Poco/TemporaryFile.h>

namespace fs = std::filesystem;

TempDir::TempDir(const std::string& prefix)
{
    std::string pattern = (fs::temp_directory_path() / (prefix + "-XXXXXX")).string();
    // mkdtemp() replaces the X's in place and creates the folder in the same step, so tests
    // running side by side get different ones.
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("cannot make a temporary folder");
    m_path = pattern;
}

TempDir::~TempDir()
{
    std::error_code ec;
    // Make everything writable again first: tests take rights away.
    for (auto it = fs::recursive_directory_iterator(m_path, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // Setting permissions follows links, so links are skipped: their targets may lie outside
        // this folder.
        if (it->is_directory(ec) && !it->is_symlink(ec))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    // The walk does not visit the top folder itself. Once that is open again, the passes below can
    // reach what it hid.
    fs::permissions(m_path, fs::perms::owner_all, fs::perm_options::add, ec);
    // A second pass catches folders that were unreadable during the first.
    for (int pass = 0; pass < 2; ++pass) {
        for (auto it = fs::recursive_directory_iterator(m_path, ec); !ec && it != fs::recursive_directory_iterator();
             it.increment(ec))
            if (!it->is_symlink(ec))
                fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
        ec.clear();
    }
    fs::remove_all(m_path, ec);
}

void WriteFile(const std::string& path, const std::string& bytes)
{
    fs::path p(path);
    if (p.has_parent_path())
        fs::create_directories(p.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out)
        throw std::runtime_error("cannot write " + path);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    std::string bytes;
    Poco::StreamCopier::copyToString(in, bytes);
    return bytes;
}

// Names come in directory order, which is unspecified, so sort before comparing lists. A folder
// that cannot be opened gives an empty list.
std::vector<std::string> FilesBelow(const std::string& dir)
{
    std::vector<std::string> files;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        if (it->is_regular_file(ec))
            files.push_back(fs::relative(it->path(), dir).string());
    return files;
}

std::string Sha256OfFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    Poco::SHA2Engine engine(Poco::SHA2Engine::SHA_256);
    Poco::DigestOutputStream digest(engine);
    Poco::StreamCopier::copyStream(in, digest, 1 << 20);
    // Hands the bytes still buffered in the stream to the engine; without it the digest could miss
    // the end of the file.
    digest.close();
    return Poco::DigestEngine::digestToHex(engine.digest());
}

namespace {
std::function<void()>& Pump()
{
    static std::function<void()> pump;
    return pump;
}
}  // namespace

void SetWaitPump(std::function<void()> pump)
{
    Pump() = std::move(pump);
}

bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout,
             std::chrono::milliseconds interval)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // Pumped before the condition is asked, so that it sees the effect of events already
        // waiting.
        if (Pump())
            Pump()();
        if (condition())
            return true;
        // Asked once more, since the condition may have come true after the check above.
        if (std::chrono::steady_clock::now() >= deadline)
            return condition();
        std::this_thread::sleep_for(interval);
    }
}

static std::string EnvOr(const char* name, const std::string& fallback)
{
    const char* value = std::getenv(name);
    return value && *value ? value : fallback;
}

std::string SourceDir()
{
    // The guess takes the working directory to be a build folder directly below the sources.
    return EnvOr("BRM_SOURCE_DIR", fs::current_path().parent_path().string());
}

std::string BuildDir()
{
    return EnvOr("BRM_BUILD_DIR", fs::current_path().string());
}

std::string RandomBytes(size_t size, unsigned seed)
{
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) {
        // A linear congruential step, where unsigned overflow simply wraps. The byte comes from
        // bits 16 to 23 because the lowest bits repeat after short periods. Seed 1 becomes
        // 0x41C67EA6, so the first byte is 0xC6.
        seed = seed * 1103515245u + 12345u;
        bytes[i] = static_cast<char>(seed >> 16);
    }
    return bytes;
}
