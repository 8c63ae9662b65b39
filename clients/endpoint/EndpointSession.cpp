/*
 * Drives one endpoint. run loops through connect, serve and a back-off wait until stop is set.
 * serve polls the connection and passes each message to handle, which turns away orders not from
 * the server and dispatches the rest. Audio schedules form a stack in audioSchedules_; the newest
 * is playingId_, and only its audio units are decoded and pushed to the player. Every lost
 * connection ends playback and empties the stack, so each connection starts from nothing.
 */
#include "clients/endpoint/EndpointSession.h"

#include <algorithm>
#include <thread>

#include "common/Logger.h"
#include "common/Platform.h"
#include "protocol/Commands.h"
#include "protocol/Frame.h"
#include "protocol/JsonText.h"

namespace {

// A string field is returned as is. A missing or null field, or a message that is not an object,
// gives an empty string. Any other value gives its styled JSON text, which callers pass through
// trimmed to drop trailing line feeds.
std::string text(const Json::Value& msg, const char* key) {
    if (!msg.isObject()) {
        return "";
    }
    const Json::Value& v = msg[key];
    if (v.isString()) {
        return v.asString();
    }
    return v.isNull() ? "" : v.toStyledString();
}

// Strips only trailing line feeds, carriage returns and spaces; leading whitespace is kept.
std::string trimmed(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) {
        s.pop_back();
    }
    return s;
}

// A schedule's content for a person: the file of an audio schedule, the text
// of a notice, else the content as one line of JSON.
std::string describeContent(const std::string& contentText) {
    // Content that does not parse as strict JSON is shown exactly as received.
    Json::Value content;
    if (!parseStrictJson(contentText, content)) {
        return contentText;
    }
    if (content.isObject() && content["file"].isString()) {
        return "file " + content["file"].asString();
    }
    if (content.isObject() && content["text"].isString()) {
        return "\"" + content["text"].asString() + "\"";
    }
    return compactJson(content);
}

// What a peer relays reaches us with its own id as "src"; the server's own
// messages carry the server id, and a schedule's traffic none.
bool fromServer(const ClientMessage& m) {
    return m.src.empty() || m.src == kServerId;
}

// The commands that change what the endpoint does. "stop-notice" is not one:
// the server passes on a manager's request under the manager's id, and it
// only ends notices.
bool isOrder(const std::string& cmd) {
    return cmd == wire::kDoSchedule || cmd == wire::kStopSchedule || cmd == wire::kAudioFrameData;
}

// Sleeps in short steps so that a stop request is not kept waiting.
void sleepUnlessStopped(int64_t ms, const std::atomic<bool>& stop) {
    // Sleeps in steps of at most 50 ms and at least 1 ms, checking stop between steps. For
    // example, ms = 120 sleeps about 50, 50 and 20.
    const int64_t until = gettime2() + ms;
    while (!stop && gettime2() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(
            std::min<int64_t>(50, std::max<int64_t>(1, until - gettime2()))));
    }
}

}  // namespace

EndpointSession::EndpointSession(const EndpointOptions& options, AudioPlayer& player)
    : options_(options), player_(player), backoff_(options.retryFirstMs, options.retryMaxMs) {}

std::string EndpointSession::address() const {
    return options_.host + ":" + std::to_string(options_.port);
}

// Logs the combined line only when it differs from the last one logged, so repeated calls in the
// same state stay quiet. playingId_ must already be updated for the line to show it.
void EndpointSession::setStatus(const std::string& connection) {
    connectionStatus_ = connection;
    std::string line = "status: " + connectionStatus_;
    if (!playingId_.empty()) {
        line += "; playing schedule " + playingId_;
    }
    if (line != lastStatus_) {
        lastStatus_ = line;
        gLogger().log("%s", line.c_str());
    }
}

int EndpointSession::run(const std::atomic<bool>& stop) {
    std::string error;
    // The decoder is opened once for the whole run; without it no audio could play, so the process
    // exits with status 1.
    if (!decoder_.open(error)) {
        gLogger().error("cannot play audio: %s", error.c_str());
        return 1;
    }
    while (!stop) {
        setStatus("connecting to " + address());
        std::string why;
        if (connect(why)) {
            serve(stop, why);
        }
        // Whatever ended the pass, the socket is closed, playback ends and every audio schedule is
        // forgotten before any retry.
        conn_.close();
        stopPlaying();
        audioSchedules_.clear();
        if (stop) {
            break;
        }
        // The delay grows with each failed attempt; onConnected resets it once the server
        // acknowledges this device.
        const int64_t delay = backoff_.next();
        setStatus("offline (" + why + "); trying again in " + std::to_string(delay) + " ms");
        sleepUnlessStopped(delay, stop);
    }
    setStatus("stopped");
    return 0;
}

bool EndpointSession::connect(std::string& why) {
    if (!conn_.open(options_.host, options_.port, 3000, why)) {
        return false;
    }
    Json::Value reg;
    reg["devId"] = options_.devId;
    Json::Value login;
    login["devName"] = options_.devName;
    // Success here means only that both messages were sent. The online status waits for the
    // server's notify-connected in onConnected.
    if (!conn_.send(wire::kRegister, reg) || !conn_.send(wire::kEndpointLogin, login)) {
        why = "connection lost while logging in";
        return false;
    }
    setStatus("connected to " + address() + ", logging in as " + options_.devId);
    return true;
}

void EndpointSession::serve(const std::atomic<bool>& stop, std::string& why) {
    ClientMessage message;
    while (!stop) {
        // The 100 passed to read bounds each wait, so stop and the heartbeat check below are
        // revisited even when nothing arrives.
        switch (conn_.read(100, message)) {
            case ClientConnection::ReadStatus::Message:
                handle(message);
                break;
            case ClientConnection::ReadStatus::Timeout:
                break;
            case ClientConnection::ReadStatus::Closed:
                why = "connection closed";
                return;
            case ClientConnection::ReadStatus::Malformed:
                why = "malformed data from the server";
                return;
        }
        // Any frame counts as a sign of life, not only heartbeats. With a 5000 ms timeout and a
        // last frame at t = 10000, serve gives up once the clock passes 15000.
        if (gettime2() - conn_.lastFrameMs() > options_.heartbeatTimeoutMs) {
            why = "no heartbeat for " + std::to_string(options_.heartbeatTimeoutMs) + " ms";
            return;
        }
    }
}

void EndpointSession::handle(const ClientMessage& m) {
    // An order that a peer relays is only logged and never reaches the handlers below.
    if (isOrder(m.cmd) && !fromServer(m)) {
        ignoreOrder(m);
        return;
    }
    if (m.cmd == wire::kAudioFrameData) {
        onAudio(m);
    } else if (m.cmd == wire::kHeartbeat) {
        return;
    } else if (m.cmd == wire::kNotifyConnected) {
        onConnected(m.msg);
    } else if (m.cmd == wire::kDoSchedule) {
        onDoSchedule(m.msg);
    } else if (m.cmd == wire::kStopSchedule) {
        onStopSchedule(m.msg);
    } else if (m.cmd == wire::kStopNotice) {
        gLogger().log("notices stopped");
    }
    // Everything else (lists and state changes meant for managers) is not ours.
}

void EndpointSession::ignoreOrder(const ClientMessage& m) {
    // A peer that registers under ever new ids must not grow the set without end.
    if (ignoredOrders_.size() >= kIgnoredOrdersKept) {
        ignoredOrders_.clear();
    }
    // emplace reports a new pair only the first time, so each sender and command pair warns once
    // until the set is next cleared.
    if (ignoredOrders_.emplace(m.src, m.cmd).second) {
        gLogger().warn("ignored \"%s\" from %s: only the server gives orders", m.cmd.c_str(),
                       m.src.c_str());
    }
}

void EndpointSession::onConnected(const Json::Value& msg) {
    // Connection notices about other devices are ignored; only our own acknowledgement resets the
    // back-off.
    if (text(msg, "devId") != options_.devId) {
        return;
    }
    backoff_.reset();
    const Json::Value info = msg.isObject() ? msg["serverInfo"] : Json::Value();
    std::string line =
        "online as " + options_.devId + " (" + options_.devName + ") at " + address();
    if (info.isObject()) {
        line += "; server version " + text(info, "version");
        if (info["httpPort"].isIntegral()) {
            line += ", web port " + std::to_string(info["httpPort"].asInt64());
        }
    }
    setStatus(line);
}

void EndpointSession::onDoSchedule(const Json::Value& msg) {
    const std::string id = text(msg, "id");
    const std::string type = text(msg, "type");
    const std::string content = describeContent(trimmed(text(msg, "content")));
    const std::string seconds = trimmed(text(msg, "duration"));
    const std::string duration = seconds.empty() ? "" : " for " + seconds + " s";
    if (type == "audio") {
        gLogger().log("audio schedule %s: %s%s", id.c_str(), content.c_str(), duration.c_str());
        // A schedule already on the stack is moved to the top rather than repeated, and play
        // restarts it even if it was the one playing.
        audioSchedules_.erase(std::remove(audioSchedules_.begin(), audioSchedules_.end(), id),
                              audioSchedules_.end());
        audioSchedules_.push_back(id);
        play(id);
    } else if (type == "notice") {
        gLogger().log("notice %s: %s", id.c_str(), content.c_str());
    } else if (type == "shutdown") {
        gLogger().log(
            "shutdown ordered by schedule %s%s", id.c_str(),
            options_.onShutdown.empty() ? " (no --on-shutdown command: nothing run)" : "");
        // A late join re-sends the same order; it is carried out once.
        if (!options_.onShutdown.empty() && shutdownsRun_.insert(id).second) {
            const pid_t pid = spawnDetached("/bin/sh", {"-c", options_.onShutdown}, "/");
            if (pid > 0) {
                gLogger().log("shutdown command started: %s", options_.onShutdown.c_str());
            } else {
                gLogger().error("shutdown command failed to start: %s",
                                options_.onShutdown.c_str());
            }
        }
    } else {
        gLogger().log("schedule %s of type %s: %s", id.c_str(), type.c_str(), content.c_str());
    }
}

void EndpointSession::onAudio(const ClientMessage& m) {
    // Units for any schedule other than the one playing are dropped without decoding.
    if (playingId_.empty() || text(m.msg, "id") != playingId_) {
        return;
    }
    pcm_.clear();
    if (!decoder_.decode(m.binary.data(), m.binary.size(), pcm_)) {
        // The counter is tested before it is incremented, so the 1st, 101st, 201st and later
        // damaged units warn; the first warning prints a count of 1.
        if (damagedUnits_++ % 100 == 0) {
            gLogger().warn("damaged audio unit of %zu bytes skipped (%llu so far)", m.binary.size(),
                           static_cast<unsigned long long>(damagedUnits_));
        }
        return;
    }
    // The decoded samples are interleaved stereo, so the sample count is halved to give frames;
    // 2048 samples make 1024 frames.
    player_.push(pcm_.data(), pcm_.size() / 2);
}

void EndpointSession::onStopSchedule(const Json::Value& msg) {
    const std::string id = text(msg, "id");
    // An id missing from the stack belongs to a notice, a shutdown or an unknown schedule; it is
    // only logged.
    const auto it = std::find(audioSchedules_.begin(), audioSchedules_.end(), id);
    if (it == audioSchedules_.end()) {
        gLogger().log("schedule %s stopped", id.c_str());
        return;
    }
    audioSchedules_.erase(it);
    gLogger().log("audio schedule %s stopped", id.c_str());
    // Stopping a schedule that is not playing only removes it from the stack.
    if (id != playingId_) {
        return;
    }
    if (audioSchedules_.empty()) {
        stopPlaying();
        setStatus(connectionStatus_);
    } else {
        // The newest remaining schedule takes over and is restarted through play.
        play(audioSchedules_.back());
    }
}

void EndpointSession::play(const std::string& scheduleId) {
    // The decoder is reset before the player begins so that state from the previous stream does
    // not carry into the new one.
    decoder_.reset();
    player_.begin();
    playingId_ = scheduleId;
    setStatus(connectionStatus_);
}

void EndpointSession::stopPlaying() {
    // Does nothing when nothing plays, so run may call it after every connection without ending
    // the player twice.
    if (!playingId_.empty()) {
        player_.end();
        playingId_.clear();
    }
}
