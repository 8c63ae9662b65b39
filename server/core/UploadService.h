#pragma once
// File upload: start, data, end and terminate, one upload per connection id.
// The check at the end reads the stored file, so it runs on a worker of its
// own; the file is recorded on the database thread, and the reply leaves
// once the record is on disk. Network thread.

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
    explicit UploadService(const ServiceContext& ctx);

    void onUploadFileStart(const Request& req);
    void onUploadFileData(const Request& req);
    void onUploadFileTerminate(const Request& req);
    void onUploadFileEnd(const Request& req);
    // The reply of an upload command that was not allowed.
    void refuse(const Request& req);

private:
    void reply(const std::string& connId, int code);
    void record(const std::shared_ptr<Connection>& conn,
                const std::shared_ptr<FileContext>& upload);

    const ServiceContext& ctx_;
    const std::string filesDir_;
    std::map<std::string, std::shared_ptr<FileContext>> uploads_;
    // Last, so that it is joined before anything its jobs use goes away.
    WorkerThread checker_;
};
