/*
 * Gives a test a home folder and a trial server, then reads back what the program logged there.
 * WriteSettings copies the port of the server made in the constructor into the settings file,
 * which must be in place before Start launches the program. LogSays polls the log through LogLines
 * and LogText.
 */
#include "support/AppHome.h"

AppHome::AppHome(const std::string& prefix, TrialServer::Options options)
    : m_home(prefix + "-home"), m_root(prefix + "-root")
{
    options.root = m_root.path();
    m_server = std::make_unique<TrialServer>(options);
}

void AppHome::WriteSettings(const std::string& more) const
{
    WriteFile(m_home / "config/Brindlemoor.conf", "[Network]\nHost=127.0.0.1\nPort=" + std::to_string(m_server->port()) +
                                                      "\nHTTPS=0\n[User]\nUser=demo\nPassword=s3cret\nShare=Demo\n" +
                                                      more);
}

std::string AppHome::StateDir() const
{
    return m_home / ".local/state/Brindlemoor";
}

std::string AppHome::LogText() const
{
    return ReadFile(StateDir() + "/upload.log");
}

std::vector<std::string> AppHome::LogLines(const std::string& text) const
{
    std::vector<std::string> found;
    const std::string all = LogText();
    size_t start = 0;
    while (start < all.size()) {
        size_t end = all.find('\n', start);
        // The last line may lack its newline; it then runs to the end of the text, and start moves
        // past the size, which ends the loop.
        if (end == std::string::npos)
            end = all.size();
        const std::string line = all.substr(start, end - start);
        if (line.find(text) != std::string::npos)
            found.push_back(line);
        start = end + 1;
    }
    return found;
}

bool AppHome::LogSays(const std::string& text, size_t times, std::chrono::milliseconds timeout) const
{
    return WaitFor([&] { return LogLines(text).size() >= times; }, timeout);
}

std::unique_ptr<AppProcess> AppHome::Start(const std::vector<std::string>& paths, const Poco::Process::Env& extra) const
{
    // Port 0 means no settings file is written here, so the one from WriteSettings is used.
    auto app = std::make_unique<AppProcess>(m_home.path(), paths, 0, std::vector<std::string>{}, extra);
    if (app->Window(std::chrono::seconds(60)).empty())
        return nullptr;
    return app;
}
