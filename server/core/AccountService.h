#pragma once
// Manager accounts and manager log-in. Accounts live only in table account,
// so that a password the configuration tool resets counts at the next
// log-in. Network thread.

class Request;
struct ServiceContext;

class AccountService {
public:
    explicit AccountService(const ServiceContext& ctx);

    void onManagerLogin(const Request& req);
    void onQueryAccount(const Request& req);
    void onAppendAccount(const Request& req);
    void onRemoveAccount(const Request& req);
    void onModifyAccount(const Request& req);
    // The reply of an append-account that was not allowed.
    void refuseAppend(const Request& req);

private:
    const ServiceContext& ctx_;
};
