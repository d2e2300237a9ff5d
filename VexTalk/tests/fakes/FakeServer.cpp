/*
 * Runs a Python server as a child process for the life of one object. The constructor makes a
 * temporary folder, forks, and blocks until the child reports its port through a pipe; url() then
 * builds on that port, and requests() reads the log kept in the folder. stop() ends the child
 * before it deletes the folder, and serves both the destructor and a failed start.
 */
#include "fakes/FakeServer.h"
#include "test_paths.h"

#include <QDir>
#include <QTemporaryDir>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

FakeServer::FakeServer(const FakeServerOptions &options) : m_tls(options.tlsCertificate.has_value())
{
    char folderTemplate[] = "/tmp/vextalk-fake-XXXXXX";
    if (!::mkdtemp(folderTemplate))
        throw std::runtime_error("cannot create the fake server's folder");
    m_folder = folderTemplate;
    std::vector<std::string> args{VEXTALK_PYTHON3, VEXTALK_FAKE_SERVER, "--log", (m_folder / "requests.jsonl").string()};
    if (options.scenario)
        args.insert(args.end(), {"--scenario", options.scenario->string()});
    if (options.staticFolder)
        args.insert(args.end(), {"--static", options.staticFolder->string()});
    if (options.tlsCertificate)
        args.insert(args.end(), {"--tls-cert", options.tlsCertificate->string(), "--tls-key", options.tlsKey->string()});

    int pipeFds[2];
    if (::pipe(pipeFds) != 0)
        throw std::runtime_error("cannot create a pipe");
    m_pid = ::fork();
    if (m_pid == 0) {
        ::dup2(pipeFds[1], STDOUT_FILENO);
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        // These pointers lead into the strings of `args`, which must stay unchanged until execv().
        std::vector<char *> argv;
        for (std::string &arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(pipeFds[1]);
    // The first line is "LISTENING <port>"; wait at most 60 s for it (a loaded machine is slow).
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        pollfd p{pipeFds[0], POLLIN, 0};
        // A timeout and an interrupted poll both go back to check the deadline.
        if (::poll(&p, 1, 100) <= 0)
            continue;
        char buffer[256];
        const ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
        // End of file means that the child has closed its output, usually by exiting, so waiting
        // longer is pointless.
        if (n <= 0)
            break;
        line.append(buffer, size_t(n));
    }
    ::close(pipeFds[0]);
    if (line.rfind("LISTENING ", 0) != 0) {
        // The destructor doesn't run when a constructor throws, so the child and folder are
        // cleared here.
        stop();
        throw std::runtime_error("the fake server did not start: " + line);
    }
    // The prefix is 10 characters long: "LISTENING 8080\n" leaves "8080\n", and stoi() stops at
    // the newline.
    m_port = std::stoi(line.substr(10));
}

FakeServer::~FakeServer()
{
    stop();
}

void FakeServer::stop()
{
    if (m_pid > 0) {
        ::kill(m_pid, SIGTERM);
        int status = 0;
        // Up to 50 checks 20 ms apart give the child about a second to exit. Once it is reaped
        // here, the next waitpid() returns -1 rather than 0, which skips the SIGKILL.
        for (int i = 0; i < 50 && ::waitpid(m_pid, &status, WNOHANG) == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (::waitpid(m_pid, &status, WNOHANG) == 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, &status, 0);
        }
        m_pid = -1;
    }
    if (!m_folder.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(m_folder, ignored);
        m_folder.clear();
    }
}

QUrl FakeServer::url(const QString &path) const
{
    return QUrl(QStringLiteral("%1://127.0.0.1:%2%3").arg(m_tls ? QStringLiteral("https") : QStringLiteral("http")).arg(m_port).arg(path));
}

std::vector<nlohmann::json> FakeServer::requests() const
{
    std::vector<nlohmann::json> entries;
    std::ifstream log(m_folder / "requests.jsonl");
    for (std::string line; std::getline(log, line);) {
        // Parsing without exceptions lets a half-written line be dropped instead of failing the
        // test.
        auto entry = nlohmann::json::parse(line, nullptr, false);
        if (!entry.is_discarded())
            entries.push_back(std::move(entry));
    }
    return entries;
}

std::string ollamaChatLine(const QString &content, bool done, const QString &thinking)
{
    nlohmann::json line{{"model", "llama3"},
                        {"created_at", "2025-03-01T12:00:00.000000Z"},
                        {"message", {{"role", "assistant"}, {"content", content.toStdString()}}},
                        {"done", done}};
    if (!thinking.isEmpty())
        line["message"]["thinking"] = thinking.toStdString();
    if (done)
        line["done_reason"] = "stop";
    return line.dump();
}
