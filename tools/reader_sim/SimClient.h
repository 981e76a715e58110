#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <sys/types.h>
#include <vector>

namespace quorvel::testdoubles {

// A Python test double (reader simulator, fake discovery service) run as a child
// process with Debian's interpreter. The script prints one JSON "ready" line on
// standard output and then takes JSON-line commands on its control port.
class PythonService {
public:
    // Throws std::runtime_error when the script cannot start or does not get ready.
    PythonService(const std::string& script, const std::vector<std::string>& args);
    virtual ~PythonService();
    PythonService(const PythonService&) = delete;
    PythonService& operator=(const PythonService&) = delete;

    [[nodiscard]] const nlohmann::json& ready() const { return m_ready; }
    [[nodiscard]] pid_t pid() const { return m_pid; }
    // Sends one command and returns its answer; throws when the answer is not "ok".
    nlohmann::json control(const nlohmann::json& command);
    // Asks the script to quit and waits for it (killed after a grace time).
    void stop();

private:
    pid_t m_pid = -1;
    int m_control = -1;
    nlohmann::json m_ready;
    std::string m_pending;
};

// tools/reader_sim/reader_sim.py. The defaults give a QX3676WL reader on 127.0.0.1
// with a free port; `args` are further command-line options.
class ReaderSimulator : public PythonService {
public:
    explicit ReaderSimulator(const std::vector<std::string>& args = {}, const std::string& host = "127.0.0.1");

    [[nodiscard]] std::string host() const { return ready().value("host", std::string()); }
    [[nodiscard]] int port() const { return ready().value("port", 0); }
    [[nodiscard]] std::string pty() const { return ready().value("pty", std::string()); }

    void fault(nlohmann::json request);
    nlohmann::json stats();
    // Traffic log entries of the given kind ("" for all), from entry `since` on.
    std::vector<nlohmann::json> log(const std::string& kind = {}, int since = 0);
};

// tools/fake_discovery/fake_discovery.py on 127.0.0.1 with a free port.
class FakeDiscovery : public PythonService {
public:
    explicit FakeDiscovery(const std::vector<std::string>& args = {});
    [[nodiscard]] int port() const { return ready().value("port", 0); }
};

std::string readerSimScript();
std::string fakeDiscoveryScript();
// The session constant in the 96 hexadecimal digits the simulator takes.
std::string toHex(const std::string& bytes);

} // namespace quorvel::testdoubles
