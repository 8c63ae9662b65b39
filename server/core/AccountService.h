#pragma once
// Manager accounts and manager log-in. Accounts live only in table account,
// so that a password the configuration tool resets counts at the next
// log-in. Network thread.

class Request;
struct ServiceContext;

class AccountService {
public:
    explicit AccountService(const ServiceContext& ctx);

    // Logs, at start, that the admin account still has the password every
    // fresh database starts with; before the network thread runs.
    void warnOfDefaultPassword();

    void onManagerLogin(const Request& req);
    void onQueryAccount(const Request& req);
    void onAppendAccount(const Request& req);
    void onRemoveAccount(const Request& req);
    void onModifyAccount(const Request& req);
    // A logged-in manager's own password, given the current one.
    void onChangePassword(const Request& req);
    void refuseChangePassword(const Request& req);
    // The reply of a manager-login that was refused at the door.
    void refuseLogin(const Request& req);
    // The reply of an append-account that was not allowed.
    void refuseAppend(const Request& req);

private:
    const ServiceContext& ctx_;
};
