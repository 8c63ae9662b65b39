#pragma once
// An in-process SonavelServer on an ephemeral loopback port, run on its own
// thread, with a private settings folder and document folder. Test thread.

#include <memory>
#include <string>
#include <thread>

#include "server/core/SonavelServer.h"
#include "tests/core/Peer.h"
#include "tests/support/TempDir.h"

// The stored password of the default account: MD5 of 907580, lower-case hex.
inline const std::string kAdminDigest = "0f3d58864d5e607b8809696a25dd9bf1";
// The digest tests give the accounts they make: MD5 of "p".
inline const std::string kUserDigest = "83878c91171338902e0fe0fb97a8c47a";

class CoreHarness {
public:
    // requireLogin closes management commands to anonymous connections; the
    // clock, when given, serves the server's commands and runner.
    explicit CoreHarness(bool requireLogin = false, WallClock* clock = nullptr);
    ~CoreHarness();

    void start();
    void stop();
    void restart() {
        stop();
        start();
    }

    SonavelServer& server() { return *server_; }
    // Runs a store job on the server's database thread and waits for it.
    bool stored(const DbThread::Job& job) { return server_->database().call(job); }
    uint16_t port() const { return port_; }
    // The thread that runs the server's event loop and answers its commands.
    std::thread::id serverThreadId() const { return thread_.get_id(); }
    const std::string& docDir() const { return doc_.path(); }
    std::string filesDir() const { return doc_.path() + "/Files"; }

    // A connection registered under id (empty: never registered).
    std::unique_ptr<Peer> connect(const std::string& id);
    // A registered connection logged in as userName; fails the test otherwise.
    std::unique_ptr<Peer> manager(const std::string& id, const std::string& userName = "admin",
                                  const std::string& password = kAdminDigest);
    // A registered connection that sent endpoint-login, after its notice came.
    std::unique_ptr<Peer> endpoint(const std::string& id, const std::string& devName = "dev");

private:
    ScopedConfigHome config_;
    TempDir doc_;
    std::unique_ptr<SonavelServer> server_;
    std::thread thread_;
    uint16_t port_ = 0;
    bool requireLogin_ = false;
    WallClock* clock_ = nullptr;
};

// Parses JSON text written in a test (any root).
Json::Value jsonOf(const std::string& text);

// Counts occurrences of needle in text, for log checks.
int countText(const std::string& text, const std::string& needle);
