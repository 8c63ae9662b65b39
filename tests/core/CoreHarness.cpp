/*
 * Runs the server inside the test process on its own thread, configured with the harness's
 * temporary document folder and login mode, and stops it by posting a stop onto its event loop and
 * then joining that thread. The connection helpers build on each other: connect registers a device
 * id, manager adds a manager-login that must answer err 0, and endpoint adds an endpoint-login and
 * waits for the connected notice. countText and jsonOf are the shared helpers for checking logs
 * and writing messages.
 */
#include "tests/core/CoreHarness.h"

#include <gtest/gtest.h>

#include <boost/asio/post.hpp>
#include <filesystem>

#include "common/Settings.h"
#include "server/host/AppSettings.h"

CoreHarness::CoreHarness(bool requireLogin, WallClock* clock)
    : requireLogin_(requireLogin), clock_(clock) {
    // The Files folder has to exist before the server starts.
    std::filesystem::create_directories(filesDir());
    start();
}

CoreHarness::~CoreHarness() {
    stop();
}

void CoreHarness::start() {
    ServerConfig config;
    config.docDir = doc_.path();
    config.httpPort = kDefaultHttpPort;
    config.requireLogin = requireLogin_;
    config.version = getAppVersion();
    // A clock given to the constructor replaces the system wall clock for this server and for
    // every one built by later restarts.
    server_ = std::make_unique<SonavelServer>(config, clock_ ? *clock_ : systemWallClock());
    // The port is read before run() starts, so connect can use it as soon as start returns.
    port_ = server_->localPort();
    thread_ = std::thread([this] { server_->run(); });
}

void CoreHarness::stop() {
    // Once the server is reset, a second stop returns here, so restart and the destructor can both
    // call it.
    if (!server_) {
        return;
    }
    // stop() is handed to the server's event-loop thread instead of being called from the test
    // thread; the join then waits for run() to return.
    boost::asio::post(server_->ioContext(), [this] { server_->stop(); });
    thread_.join();
    // The server is destroyed only after the join, when its thread no longer uses it.
    server_.reset();
}

std::unique_ptr<Peer> CoreHarness::connect(const std::string& id) {
    auto peer = std::make_unique<Peer>(port_);
    EXPECT_TRUE(peer->connected());
    // An empty id leaves the connection unregistered.
    if (!id.empty()) {
        Json::Value msg;
        msg["devId"] = id;
        peer->send("register", msg);
    }
    return peer;
}

std::unique_ptr<Peer> CoreHarness::manager(const std::string& id, const std::string& userName,
                                           const std::string& password) {
    auto peer = connect(id);
    Json::Value msg;
    msg["userName"] = userName;
    msg["password"] = password;
    peer->send("manager-login", msg);
    PeerFrame reply;
    // A failed log-in fails the test, but the peer is still returned.
    EXPECT_TRUE(peer->take("response-manager-login", reply));
    EXPECT_EQ(reply.msg["err"].asInt(), 0) << userName;
    return peer;
}

std::unique_ptr<Peer> CoreHarness::endpoint(const std::string& id, const std::string& devName) {
    auto peer = connect(id);
    Json::Value msg;
    msg["devName"] = devName;
    peer->send("endpoint-login", msg);
    PeerFrame notice;
    EXPECT_TRUE(peer->take("notify-connected", notice));
    return peer;
}

int countText(const std::string& text, const std::string& needle) {
    int n = 0;
    // Searching again from p + 1 counts overlapping matches, so "aa" is found twice in "aaa".
    for (size_t p = text.find(needle); p != std::string::npos; p = text.find(needle, p + 1)) {
        ++n;
    }
    return n;
}

Json::Value jsonOf(const std::string& text) {
    Json::Value v;
    std::string errors;
    std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
    // A parse error fails the test and prints the text; the value is returned either way.
    EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &v, &errors)) << text;
    return v;
}
