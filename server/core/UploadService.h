#pragma once
// File upload: start, data, end and terminate, one upload per connection.
// The bytes go to a partial file outside the served folder; the check at the
// end reads it, so it runs on a worker of its own, which then moves it under
// its name. The file is recorded on the database thread, and the reply leaves
// once the record is on disk. An upload ends with its connection. Network
// thread.

#include <map>
#include <memory>
#include <string>

#include "server/core/FileContext.h"
#include "server/core/WorkerThread.h"

class Connection;
class Request;
struct ServiceContext;

class UploadService {
public:
    // Makes the folder of partial files and empties it of what an earlier
    // run left; before the network thread runs.
    explicit UploadService(const ServiceContext& ctx);

    void onUploadFileStart(const Request& req);
    void onUploadFileData(const Request& req);
    void onUploadFileTerminate(const Request& req);
    void onUploadFileEnd(const Request& req);
    // The reply of an upload command that was not allowed.
    void refuse(const Request& req);
    // Drops the connection's upload with its partial file.
    void onClosed(const Connection& conn);

private:
    void reply(const std::shared_ptr<Connection>& conn, int code);
    void record(const std::shared_ptr<Connection>& conn, const std::string& actor,
                const std::shared_ptr<FileContext>& upload);
    // The audit line of a file that took its name.
    void audit(const std::string& actor, const char* cmd, const std::string& path);

    const ServiceContext& ctx_;
    const std::string filesDir_;
    const std::string partialDir_;
    std::map<const Connection*, std::shared_ptr<FileContext>> uploads_;
    // Last, so that it is joined before anything its jobs use goes away.
    WorkerThread checker_;
};
